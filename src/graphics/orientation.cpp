/*
 * Reads a picture's stated turn or flip from its EXIF data and applies it to a bitmap. Anything
 * the parser can't use ends as "as stored", so callers need no error path. The pixel work reduces
 * all seven changes to one copying loop, driven by a start offset and two byte steps.
 */
#include "graphics/orientation.h"

#include <cstring>
#include <optional>

#include "graphics/exif_structure.h"

namespace tamblor {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;

// Where the source pixel of destination (x, y) is, as a start and steps in bytes:
// source = start + x * stepX + y * stepY.
struct SourceWalk {
    ptrdiff_t start, stepX, stepY;
};

// Strides are signed because several walks run backwards through the source. For a 3 x 2 picture
// with 4-byte pixels and a 12-byte stride, orientation 6 gives {12, -12, 4}: output (0, 0) comes
// from the bottom-left pixel at byte 12, and (1, 0) from the one above it at byte 0.
SourceWalk WalkFor(Orientation orientation, int width, int height, ptrdiff_t stride, ptrdiff_t pixel) {
    const ptrdiff_t lastRow = (height - 1) * stride;
    const ptrdiff_t lastColumn = (width - 1) * pixel;
    switch (orientation) {
        case 2:
            return {lastColumn, -pixel, stride};  // mirrored left-right
        case 3:
            return {lastRow + lastColumn, -pixel, -stride};  // turned 180°
        case 4:
            return {lastRow, pixel, -stride};  // mirrored top-bottom
        case 5:
            return {0, stride, pixel};  // transposed
        case 6:
            return {lastRow, -stride, pixel};  // turn 90° clockwise
        case 7:
            return {lastRow + lastColumn, -stride, -pixel};  // transversed
        case 8:
            return {lastColumn, stride, -pixel};  // turn 90° counter-clockwise
        default:
            return {0, pixel, stride};
    }
}

}  // namespace

Orientation ValidOrientation(long value) { return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : 1; }

Orientation ExifOrientation(std::span<const uint8_t> exif) {
    const std::span<const uint8_t> tiff = exif::WithoutMark(exif);
    const std::optional<exif::Layout> layout = exif::ReadLayout(tiff);
    if (!layout) return kOrientationAsStored;
    const exif::TiffBytes bytes(tiff, layout->little);
    for (size_t i = 0; i < layout->entries; ++i) {
        const size_t entry = layout->Entry(i);
        // The first entry with the tag decides; later duplicates are not looked at.
        if (bytes.U16(entry) != kOrientationTag) continue;
        const uint16_t type = bytes.U16(entry + 2);
        if (bytes.U32(entry + 4) != 1) return kOrientationAsStored;
        // A single SHORT or LONG fits in the entry's own four-byte value field, so it is read at
        // offset 8 without following a pointer.
        if (type == exif::kTypeShort) return ValidOrientation(bytes.U16(entry + 8));
        if (type == exif::kTypeLong) return ValidOrientation(static_cast<long>(bytes.U32(entry + 8)));
        return kOrientationAsStored;
    }
    return kOrientationAsStored;
}

void OrientBitmap(Bitmap& bitmap, Orientation orientation) {
    if (orientation < 2 || orientation > 8 || bitmap.Empty()) return;
    // The bitmap's sides and contents are reset below, so the pixels must come from a copy.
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
