// Shared pieces of the small hand-written readers (BMP, ICO, TGA, PCX, PNM):
// a bounds-checked cursor over the file's bytes, one palette accessor that
// never indexes past the palette, and the sample scaling they all use.
// Every failure is an EInvalidGraphic that names the format and what was wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/stream.h"

namespace tamblor {

// "<format> file: <what>; the file may be damaged".
[[noreturn]] void ThrowDamaged(const char* format, const std::string& what);

// The bytes from the stream's position to its end.
std::vector<uint8_t> ReadRestOfStream(Stream& stream);

class ByteCursor {
  public:
    ByteCursor(const uint8_t* data, size_t size, const char* format) : data_(data), size_(size), format_(format) {}

    size_t Position() const { return pos_; }
    size_t Size() const { return size_; }
    size_t Remaining() const { return size_ - pos_; }
    bool AtEnd() const { return pos_ >= size_; }
    const char* Format() const { return format_; }
    const uint8_t* Data() const { return data_; }

    // `what` names the part being read in the "ends early" message.
    void Seek(size_t position, const char* what) {
        if (position > size_) EndsEarly(what);
        pos_ = position;
    }
    void Skip(size_t count, const char* what) {
        Need(count, what);
        pos_ += count;
    }
    // Pointer to the next `count` bytes; the cursor moves past them.
    const uint8_t* Take(size_t count, const char* what) {
        Need(count, what);
        const uint8_t* p = data_ + pos_;
        pos_ += count;
        return p;
    }
    uint8_t U8(const char* what) { return *Take(1, what); }
    uint16_t U16LE(const char* what) {
        const uint8_t* p = Take(2, what);
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t U32LE(const char* what) {
        const uint8_t* p = Take(4, what);
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
    }
    int32_t I32LE(const char* what) { return static_cast<int32_t>(U32LE(what)); }
    uint16_t U16BE(const char* what) {
        const uint8_t* p = Take(2, what);
        return static_cast<uint16_t>((p[0] << 8) | p[1]);
    }

    void Need(size_t count, const char* what) const {
        if (count > size_ - pos_) EndsEarly(what);
    }
    [[noreturn]] void EndsEarly(const char* what) const;

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    const char* format_;
};

// Little-endian reads from a pointer the caller has already bounds-checked.
inline uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The one way a reader turns a file's palette index into a colour: an index
// outside the palette is an error, never a read past its end.
class PaletteLookup {
  public:
    explicit PaletteLookup(const char* format) : format_(format) {}
    void Add(uint8_t red, uint8_t green, uint8_t blue) { entries_.push_back(PaletteEntry{blue, green, red, 0}); }
    size_t Count() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    const PaletteEntry& operator[](uint32_t index) const {
        if (index >= entries_.size()) OutOfRange(index);
        return entries_[index];
    }
    PaletteHandle Handle() const;

  private:
    [[noreturn]] void OutOfRange(uint32_t index) const;
    std::vector<PaletteEntry> entries_;
    const char* format_;
};

// A sample of 0..maxValue as 8 bits: round(v * 255 / maxValue). Used for
// 5-bit colour fields, bit-field masks of any width and PNM maxvals.
inline uint8_t ScaleToByte(uint32_t value, uint32_t maxValue) {
    if (maxValue == 255) return static_cast<uint8_t>(value);
    return static_cast<uint8_t>((static_cast<uint64_t>(value) * 255 + maxValue / 2) / maxValue);
}

inline void PutPixel(uint8_t* p, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255) {
    p[0] = blue, p[1] = green, p[2] = red, p[3] = alpha;
}
inline void PutPixel(uint8_t* p, const PaletteEntry& e) { PutPixel(p, e.Red, e.Green, e.Blue); }

// A 32-bit picture for a reader to fill; the header must have been validated.
Bitmap NewReaderBitmap(int width, int height, const char* format);

}  // namespace tamblor
