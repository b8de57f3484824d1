// The orientation a file states for its picture (EXIF tag 0x0112, TIFF's
// Orientation tag), read with a bounded parser, and the turn or flip that makes
// a stored picture upright.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/bitmap.h"

namespace tamblor {

// 1 as stored, 2 mirrored left-right, 3 turned 180°, 4 mirrored top-bottom,
// 5 transposed, 6 to be turned 90° clockwise, 7 transversed, 8 to be turned 90°
// counter-clockwise.
using Orientation = int;
constexpr Orientation kOrientationAsStored = 1;

// The orientation in EXIF data: a TIFF structure ("II*\0" or "MM\0*" ...),
// optionally behind the "Exif\0\0" mark of a JPEG APP1 segment or a WebP chunk.
// Missing, zero, out-of-range or malformed data gives kOrientationAsStored,
// never an error. Reads nothing outside `exif`.
Orientation ExifOrientation(std::span<const uint8_t> exif);

// A stated orientation made safe: values outside 1..8 mean "as stored".
Orientation ValidOrientation(long value);

// Whether the orientation swaps width and height (5-8).
inline bool OrientationSwapsSides(Orientation orientation) { return orientation >= 5 && orientation <= 8; }

// Turns and flips the bitmap so that a picture stored with `orientation` is
// upright. Keeps format, palette and transparency settings.
void OrientBitmap(Bitmap& bitmap, Orientation orientation);

}  // namespace tamblor
