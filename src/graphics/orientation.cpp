#include "graphics/orientation.h"

#include <cstring>

namespace tamblor {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// Reads 16- and 32-bit values of either byte order; the caller checks bounds.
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

  private:
    std::span<const uint8_t> bytes_;
    bool little_;
};

// Where the source pixel of destination (x, y) is, as a start and steps in bytes:
// source = start + x * stepX + y * stepY.
struct SourceWalk {
    ptrdiff_t start, stepX, stepY;
};

SourceWalk WalkFor(Orientation orientation, int width, int height, ptrdiff_t stride, ptrdiff_t pixel) {
    const ptrdiff_t lastRow = (height - 1) * stride;
    const ptrdiff_t lastColumn = (width - 1) * pixel;
    switch (orientation) {
        case 2: return {lastColumn, -pixel, stride};                 // mirrored left-right
        case 3: return {lastRow + lastColumn, -pixel, -stride};      // turned 180°
        case 4: return {lastRow, pixel, -stride};                    // mirrored top-bottom
        case 5: return {0, stride, pixel};                           // transposed
        case 6: return {lastRow, -stride, pixel};                    // turn 90° clockwise
        case 7: return {lastRow + lastColumn, -stride, -pixel};      // transversed
        case 8: return {lastColumn, stride, -pixel};                 // turn 90° counter-clockwise
        default: return {0, pixel, stride};
    }
}

}  // namespace

Orientation ValidOrientation(long value) { return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : 1; }

Orientation ExifOrientation(std::span<const uint8_t> exif) {
    static constexpr uint8_t kExifMark[] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= sizeof kExifMark && std::memcmp(exif.data(), kExifMark, sizeof kExifMark) == 0)
        exif = exif.subspan(sizeof kExifMark);
    if (exif.size() < 8) return kOrientationAsStored;
    bool little;
    if (exif[0] == 'I' && exif[1] == 'I') {
        little = true;
    } else if (exif[0] == 'M' && exif[1] == 'M') {
        little = false;
    } else {
        return kOrientationAsStored;
    }
    const TiffBytes tiff(exif, little);
    if (tiff.U16(2) != 42) return kOrientationAsStored;
    const size_t directory = tiff.U32(4);
    if (directory > exif.size() - 2) return kOrientationAsStored;
    const size_t entries = tiff.U16(directory);
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        if (entry + 12 > exif.size()) break;
        if (tiff.U16(entry) != kOrientationTag) continue;
        const uint16_t type = tiff.U16(entry + 2);
        if (tiff.U32(entry + 4) != 1) return kOrientationAsStored;
        if (type == kTypeShort) return ValidOrientation(tiff.U16(entry + 8));
        if (type == kTypeLong) return ValidOrientation(static_cast<long>(tiff.U32(entry + 8)));
        return kOrientationAsStored;
    }
    return kOrientationAsStored;
}

void OrientBitmap(Bitmap& bitmap, Orientation orientation) {
    if (orientation < 2 || orientation > 8 || bitmap.Empty()) return;
    const Bitmap source(bitmap);
    const int width = source.Width(), height = source.Height();
    const bool swap = OrientationSwapsSides(orientation);
    bitmap.ResetUninitialized(swap ? height : width, swap ? width : height, source.GetPixelFormat());

    const ptrdiff_t pixel = source.BytesPerPixel();
    const SourceWalk walk = WalkFor(orientation, width, height, static_cast<ptrdiff_t>(source.Stride()), pixel);
    const uint8_t* origin = source.ScanLine(0) + walk.start;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* from = origin + y * walk.stepY;
        uint8_t* to = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x, from += walk.stepX, to += pixel) std::memcpy(to, from, pixel);
    }
}

}  // namespace tamblor
