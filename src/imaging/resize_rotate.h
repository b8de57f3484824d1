// Bitmap geometry: target sizes, fitting and resizing, quarter turns.
// Every operation works in place and releases its temporaries on every path.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

namespace tamblor {

// a * b / c in 64 bits, rounded to nearest with halves away from zero;
// -1 when c is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// How ScaledSize derives a size from N. Values above smPercent are accepted
// and leave the rectangle unchanged.
enum TScaleMode : uint8_t { smToHeight = 0, smToWidth = 1, smLongerSide = 2, smPercent = 3 };

// The resize filter that selects the area-averaging (halftone) resampler.
constexpr uint8_t kHalftoneFilter = 7;

// Writes (0, 0, width, height) of the scaled size of the graphic into `rect`.
// No lower bound: a side may come out 0 (or -1 for a graphic without pixels).
void ScaledSize(const Graphic& graphic, TScaleMode mode, int32_t n, Rect& rect);

// Resizes the bitmap so that its longer side is N pixels (24-bit result). A
// bitmap with pixels keeps at least one pixel per side when N > 0; N <= 0
// leaves a bitmap without pixels. An empty bitmap is left alone.
void FitBitmapToSize(Bitmap& bitmap, int32_t n);

// FitBitmapToSize for a 32-bit picture whose fourth byte is straight alpha:
// the same area weights applied to colour premultiplied by alpha, then divided
// by the averaged alpha, so the colour of transparent pixels never bleeds into
// their neighbours (no dark fringes). The result is 32-bit with its alpha.
void FitBitmapToSizeKeepingAlpha(Bitmap& bitmap, int32_t n);

// HalftoneResize for a 32-bit straight-alpha picture, premultiplied as above.
void HalftoneResizeKeepingAlpha(int32_t width, int32_t height, Bitmap& bitmap);

// Resizes a bitmap that has pixels to the rectangle's width and height.
void ResizeBitmapToRect(Bitmap& bitmap, const Rect& rect, uint8_t filter);

// Replaces the graphic's content by a resized copy of its 32-bit rendering over
// white (its own transparency honoured). Only kHalftoneFilter is supported.
void ResizeBitmap(Graphic* graphic, int32_t width, int32_t height, uint8_t filter);

// Replaces the bitmap by an area-averaged copy of the given size: 24-bit, not
// transparent, automatic transparent mode. Note the order: size first.
void HalftoneResize(int32_t width, int32_t height, Bitmap* bitmap);

// Quarter turns. The result is 32-bit, not transparent, with the source's
// transparent colour as its fixed transparent colour.
void RotateBitmapCW(Bitmap& bitmap);
void RotateBitmapCCW(Bitmap& bitmap);

// Quarter turns of any graphic that can be assigned to and from a bitmap.
void RotateGraphicCW(Graphic& graphic);
void RotateGraphicCCW(Graphic& graphic);

}  // namespace tamblor
