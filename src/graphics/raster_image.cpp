/*
 * Draws decoded B,G,R,A pictures onto canvases and copies them to other graphics. Converting to a
 * Bitmap goes through the same drawing code, so both treat alpha alike.
 */
#include "graphics/raster_image.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace tamblor {

void RasterImage::Draw(Bitmap& canvas, const Rect& rect) {
    if (Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
    if (canvas.GetPixelFormat() == PixelFormat::pf8bit) return;  // no colour matching into palettes
    const int w = pixels_.Width(), h = pixels_.Height();
    // Only the loop bounds are clipped. Source positions still count from the unclipped rectangle,
    // so a partly hidden picture keeps its scale and place.
    const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, canvas.Width()), bottom = std::min(rect.Bottom, canvas.Height());
    if (left >= right || top >= bottom) return;
    const int outBpp = canvas.BytesPerPixel();
    const bool sameSize = rect.Width() == w && rect.Height() == h;
    for (int y = top; y < bottom; ++y) {
        // Nearest-sample scaling, rounded down: 100 source rows drawn 50 high take row 20 for
        // output row 10. The 64-bit product keeps large sizes from overflowing.
        const int sy =
            sameSize ? y - rect.Top : static_cast<int>((static_cast<int64_t>(y - rect.Top) * h) / rect.Height());
        const uint8_t* in = pixels_.ScanLine(sy);
        uint8_t* out = canvas.ScanLine(y);
        for (int x = left; x < right; ++x) {
            const int sx =
                sameSize ? x - rect.Left : static_cast<int>((static_cast<int64_t>(x - rect.Left) * w) / rect.Width());
            const uint8_t* s = in + 4 * sx;
            uint8_t* d = out + outBpp * x;
            const unsigned a = hasAlpha_ ? s[3] : 255u;
            if (a == 255) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            } else if (a != 0) {
                // Adding 127 rounds to nearest: 200 over 100 at alpha 128 gives 38427 / 255 = 150.
                // A 32-bit canvas keeps its own fourth byte.
                for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
            }
        }
    }
}

void RasterImage::Assign(Graphic& source) {
    if (&source == this) return;
    // The exact class must match, since AssignExtra may rely on the source having the derived
    // class's fields.
    if (typeid(source) == typeid(*this)) {
        auto& other = static_cast<RasterImage&>(source);
        pixels_ = other.pixels_;
        hasAlpha_ = other.hasAlpha_;
        toneMapped_ = other.toneMapped_;
        palette_ = other.palette_;
        SetTransparent(other.Transparent());
        AssignExtra(other);
        Changed();
        return;
    }
    Graphic::Assign(source);
}

void RasterImage::AssignTo(Graphic& dest) {
    if (auto* bitmap = dynamic_cast<Bitmap*>(&dest)) {
        // Drawing into a temporary leaves the destination alone until the picture is complete.
        Bitmap result(Width(), Height(), PixelFormat::pf32bit);
        result.SetPalette(palette_);
        Draw(result, Rect{0, 0, Width(), Height()});
        bitmap->Assign(result);
        return;
    }
    Graphic::AssignTo(dest);
}

}  // namespace tamblor
