// Small value types shared by the whole picture model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tamblor {

// A colour value laid out 0x00BBGGRR (red in the low byte). -1 marks "no fill".
using TColor = int32_t;
constexpr TColor clNone = -1;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlack = 0x000000;

constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }
constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) { return static_cast<TColor>(r | (g << 8) | (b << 16)); }

struct Rect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const Rect&) const = default;
};

// One palette entry; the same byte order as a 32-bit pixel (blue first).
struct PaletteEntry {
    uint8_t Blue = 0, Green = 0, Red = 0, Flags = 0;
    bool operator==(const PaletteEntry&) const = default;
};

// A logical palette. Handles are shared and compared by identity, like the
// platform's palette handles they stand for.
struct Palette {
    std::vector<PaletteEntry> Entries;
};
using PaletteHandle = std::shared_ptr<const Palette>;

}  // namespace tamblor
