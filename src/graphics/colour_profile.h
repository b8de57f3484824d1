// Colour profiles: pictures whose file embeds an ICC profile other than sRGB are
// converted to sRGB when decoded (Little CMS, relative colorimetric with black
// point compensation), so that the profile-less JPEG we write shows the same
// colours. Gray profiles, sRGB look-alikes and broken profiles convert nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "graphics/bitmap.h"

namespace tamblor {

// The layout of the samples a converter takes.
enum class ProfileInput {
    Bgr,           // 3 bytes a pixel, blue first (a 24-bit bitmap's row)
    Bgrx,          // 4 bytes a pixel, blue first, the fourth byte kept (a 32-bit row)
    Cmyk,          // 4 bytes a pixel, 0 = no ink
    CmykInverted,  // 4 bytes a pixel, 255 = no ink (Adobe's JPEG habit)
    Lab,           // CIELab D50, L* 0..255 for 0..100, a* and b* as signed bytes
};

// A transform from one embedded profile (or from CIELab) to sRGB, built once
// and applied row by row. Output rows are blue first, 3 or 4 bytes a pixel
// like the input (4 for Bgrx, 3 for the others).
class SrgbConverter {
  public:
    ~SrgbConverter();
    SrgbConverter(const SrgbConverter&) = delete;
    SrgbConverter& operator=(const SrgbConverter&) = delete;

    // A converter for the profile, or nullptr when no conversion is due: no or
    // a broken profile, a gray profile, a profile whose colour space does not
    // fit `input`, or an RGB profile that matches sRGB. Never throws for the
    // profile's contents.
    static std::unique_ptr<SrgbConverter> ForProfile(std::span<const uint8_t> icc, ProfileInput input);
    // CIELab (D50) to sRGB.
    static std::unique_ptr<SrgbConverter> FromLab();

    // Converts `pixels` samples from `in` to `out` (which may be the same row
    // for the Bgr and Bgrx layouts).
    void Convert(const uint8_t* in, uint8_t* out, size_t pixels) const;

    ProfileInput Input() const { return input_; }

  private:
    SrgbConverter(void* transform, ProfileInput input) : transform_(transform), input_(input) {}
    void* transform_;  // cmsHTRANSFORM
    ProfileInput input_;
};

// Converts a 24- or 32-bit bitmap in place from the profile to sRGB. Does
// nothing when no conversion is due (see SrgbConverter::ForProfile).
void ConvertBitmapToSrgb(Bitmap& bitmap, std::span<const uint8_t> icc);

}  // namespace tamblor
