// RasterImage: the common base of the format readers. A reader decodes its
// file into a 32-bit B,G,R,A picture; drawing honours the alpha byte when the
// picture has one (0 leaves the canvas, 255 covers it, values between blend).
#pragma once

#include <string>

#include "graphics/bitmap.h"
#include "graphics/errors.h"

namespace tamblor {

class RasterImage : public Graphic {
  public:
    int Width() const override { return pixels_.Width(); }
    int Height() const override { return pixels_.Height(); }
    bool Empty() const override { return pixels_.Empty(); }
    PaletteHandle GetPalette() override { return palette_; }
    void SetPalette(PaletteHandle palette) override { palette_ = std::move(palette); }

    // Blends over the canvas: out = (src * a + dst * (255 - a) + 127) / 255 per channel.
    void Draw(Bitmap& canvas, const Rect& rect) override;
    // From another reader of the same class: a copy of its picture and state.
    void Assign(Graphic& source) override;
    // To a Bitmap: the picture drawn over white, 32-bit.
    void AssignTo(Graphic& dest) override;

    // The decoded picture: 32-bit, fourth byte alpha when HasAlpha().
    const Bitmap& Pixels() const { return pixels_; }
    bool HasAlpha() const { return hasAlpha_; }
    // The picture was tone-mapped from high dynamic range (PQ or HLG) to SDR.
    bool ToneMapped() const { return toneMapped_; }

  protected:
    // Readers call this once they have decoded a picture.
    void SetPixels(Bitmap&& pixels, bool hasAlpha) {
        pixels_ = std::move(pixels);
        hasAlpha_ = hasAlpha;
    }
    void SetToneMapped(bool toneMapped) { toneMapped_ = toneMapped; }
    // Copies what a derived class adds; called by Assign with a source of the same class.
    virtual void AssignExtra(const RasterImage&) {}

  private:
    Bitmap pixels_{0, 0, PixelFormat::pf32bit};
    bool hasAlpha_ = false;
    bool toneMapped_ = false;
    PaletteHandle palette_;
};

// Concrete readers derive from this to get their class name and NewInstance.
template <typename Derived>
class RasterReader : public RasterImage {
  public:
    std::unique_ptr<Graphic> NewInstance() const override { return std::make_unique<Derived>(); }
};

}  // namespace tamblor
