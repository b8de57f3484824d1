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

}  // namespace tamblor
