// Conversion of the picture model's bitmaps to Qt images for drawing.
#pragma once

#include <QImage>

#include "graphics/bitmap.h"

namespace tamblor {

// A QImage showing `bitmap`'s pixels. 24-bit and 8-bit bitmaps are wrapped
// without copying (the result is valid only while the bitmap is unchanged);
// 32-bit bitmaps are copied because Qt wants the fourth byte set to 0xFF.
QImage WrapBitmap(const Bitmap& bitmap);
// A deep copy that owns its pixels.
QImage BitmapToQImage(const Bitmap& bitmap);

// The bitmap scaled to `size` for display (Format_RGB32, owning its pixels).
// A large reduction first averages whole blocks of pixels in one pass over the
// bitmap, so a 20-megapixel photo is not converted and smoothed at full size;
// the small rest is Qt's smooth scaling.
QImage ScaleForView(const Bitmap& bitmap, const QSize& size);

}  // namespace tamblor
