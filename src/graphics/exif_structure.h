// The TIFF structure inside EXIF data, read and patched with bounds checks:
// its byte order and its first directory (IFD0). Shared by the orientation
// reader and the metadata cleaner, so both agree on what a valid EXIF is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tamblor::exif {

// The mark a JPEG APP1 segment (and some WebP chunks) puts before the TIFF structure.
inline constexpr uint8_t kExifMark[] = {'E', 'x', 'i', 'f', 0, 0};

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntrySize = 12;

// 16- and 32-bit values of either byte order; the caller checks bounds.
class TiffBytes {
  public:
    TiffBytes(std::span<const uint8_t> bytes, bool littleEndian) : bytes_(bytes), little_(littleEndian) {}
    uint16_t U16(size_t at) const {
        const uint8_t* p = bytes_.data() + at;
        return little_ ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
    uint32_t U32(size_t at) const {
        return little_ ? (static_cast<uint32_t>(U16(at + 2)) << 16 | U16(at))
                       : (static_cast<uint32_t>(U16(at)) << 16 | U16(at + 2));
    }
    bool Little() const { return little_; }
    size_t Size() const { return bytes_.size(); }

  private:
    std::span<const uint8_t> bytes_;
    bool little_;
};

// Writes a value in the given byte order; the caller checks bounds.
inline void PutU16(uint8_t* p, uint16_t value, bool little) {
    p[little ? 0 : 1] = static_cast<uint8_t>(value);
    p[little ? 1 : 0] = static_cast<uint8_t>(value >> 8);
}
inline void PutU32(uint8_t* p, uint32_t value, bool little) {
    PutU16(p + (little ? 0 : 2), static_cast<uint16_t>(value), little);
    PutU16(p + (little ? 2 : 0), static_cast<uint16_t>(value >> 16), little);
}

// The TIFF structure without the "Exif\0\0" mark, if it has one.
inline std::span<const uint8_t> WithoutMark(std::span<const uint8_t> exif) {
    if (exif.size() >= sizeof kExifMark && std::equal(kExifMark, kExifMark + sizeof kExifMark, exif.begin()))
        return exif.subspan(sizeof kExifMark);
    return exif;
}

// The byte order and IFD0 of a TIFF structure (no mark), when the header is
// valid and IFD0's entry count lies inside. `entries` counts only the entries
// that lie wholly inside; `complete` tells whether all of them and the
// next-directory offset do.
struct Layout {
    bool little = true;
    size_t directory = 0;
    size_t entries = 0;
    bool complete = false;
    // Offset of entry i and of the next-directory field.
    size_t Entry(size_t i) const { return directory + 2 + kEntrySize * i; }
    size_t NextField() const { return Entry(entries); }
};

inline std::optional<Layout> ReadLayout(std::span<const uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    Layout layout;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        layout.little = true;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        layout.little = false;
    } else {
        return std::nullopt;
    }
    const TiffBytes bytes(tiff, layout.little);
    if (bytes.U16(2) != 42) return std::nullopt;
    layout.directory = bytes.U32(4);
    // IFD0 inside the 8-byte header would share bytes with it: no valid writer
    // does that, and rewriting such a directory would corrupt the header.
    if (layout.directory < 8 || layout.directory > tiff.size() - 2) return std::nullopt;
    const size_t stated = bytes.U16(layout.directory);
    const size_t room = (tiff.size() - layout.directory - 2) / kEntrySize;
    layout.entries = stated < room ? stated : room;
    layout.complete = stated <= room && layout.NextField() + 4 <= tiff.size();
    return layout;
}

}  // namespace tamblor::exif
