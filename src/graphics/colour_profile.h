// Colour profiles: pictures whose file embeds an ICC profile other than sRGB are
// converted to sRGB when decoded (Little CMS, relative colorimetric with black
// point compensation), so that the profile-less JPEG we write shows the same
// colours. Gray profiles, sRGB look-alikes and broken profiles convert nothing.
// Pictures described by H.273 code points instead (an AVIF or HEIF file's nclx
// box) are converted the same way, through a profile built from the stated
// primaries and transfer.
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
    Rgb16,         // 3 16-bit words a pixel in the machine's order, red first, 0..65535
    RgbLinear,     // 3 floats a pixel, red first, linear light: 0 black, 1 white
};

// A picture's H.273 (ISO/IEC 23091-2) colour description: its colour
// primaries and transfer characteristics. 2 is "unspecified".
struct CodingPoints {
    int primaries = 2;
    int transfer = 2;
};

// The H.273 transfer characteristics of high dynamic range: SMPTE ST 2084
// (PQ) and ARIB STD-B67 (HLG), both of BT.2100.
constexpr int kTransferPq = 16;
constexpr int kTransferHlg = 18;

// Whether the description calls for a conversion to sRGB: primaries this
// program knows other than BT.709's (BT.470 M and B/G, BT.601, SMPTE 240M,
// generic film, BT.2020, DCI-P3, Display P3, EBU 3213), or a transfer it
// knows other than sRGB's (BT.709's, gamma 2.2 and 2.8, SMPTE 240M, linear,
// PQ, HLG). Unspecified and unknown values count as sRGB's.
bool NeedsConversion(const CodingPoints& points);

// A transform from one embedded profile (or from CIELab, or from a colour
// description) to sRGB, built once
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
    // Samples described by H.273 code points to sRGB: `input` Rgb16 for coded
    // samples (the transfer's inverse applies), RgbLinear for linear light in
    // the stated primaries (the transfer is not used). Output: Bgr. nullptr
    // for other inputs or when Little CMS refuses the profile.
    static std::unique_ptr<SrgbConverter> ForCodingPoints(const CodingPoints& points, ProfileInput input);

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
