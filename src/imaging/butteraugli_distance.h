// The Butteraugli distance of a decoded encode to the fitted picture, through
// libjxl's Butteraugli API, with the viewing conditions butteraugli_main uses
// (an intensity target of 80 nits, HF asymmetry 0.8), so that a figure here
// is the "3-norm" that tool prints for the same two pictures.
#pragma once

#include <memory>
#include <vector>

#include "graphics/bitmap.h"

namespace tamblor {

// The viewing conditions of butteraugli_main's defaults.
inline constexpr float kButteraugliIntensityTarget = 80.0f;
inline constexpr float kButteraugliHfAsymmetry = 0.8f;
// The norm of the distance map reported as "the distance".
inline constexpr float kButteraugliNorm = 3.0f;

// A picture's Butteraugli distances: over a white and over a black background.
// A picture without transparency has the same figure for both.
struct ButteraugliDistances {
    double overWhite = 0;
    double overBlack = 0;
    double Worst() const { return overWhite > overBlack ? overWhite : overBlack; }
};

// The fitted picture, ready to be compared with candidates of the same size.
//
// libjxl's API takes both pictures on every comparison and transforms both, so
// the reference's own transform is repeated each time; what can be done once
// is done here: the reference is converted once to the linear-light floats the
// API takes (over white and over black when it has transparency).
class ButteraugliReference {
  public:
    // `fitted`: 8-, 24- or 32-bit; with `hasAlpha` a 32-bit bitmap whose fourth
    // byte is straight alpha. Throws EInvalidGraphic for an empty picture.
    ButteraugliReference(const Bitmap& fitted, bool hasAlpha);
    ~ButteraugliReference();
    ButteraugliReference(const ButteraugliReference&) = delete;
    ButteraugliReference& operator=(const ButteraugliReference&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Whether some pixel of the reference is not fully opaque.
    bool Transparent() const { return transparent_; }

    // The distances of `candidate` (a decoded encode of the reference, same
    // size; alpha as for the constructor). Where either picture has a pixel
    // that is not fully opaque, both are composited over white and over black
    // (as 8-bit sRGB, as a display shows them) and compared on each; otherwise
    // once. Throws EInvalidGraphic for a size that differs or a failed comparison.
    ButteraugliDistances Compare(const Bitmap& candidate, bool candidateHasAlpha) const;

  private:
    struct Api;
    int width_ = 0;
    int height_ = 0;
    bool transparent_ = false;
    std::unique_ptr<Api> api_;
    // Linear sRGB floats, R,G,B per pixel: over white, and over black when the
    // reference is transparent (else empty: the same as over white).
    std::vector<float> overWhite_;
    std::vector<float> overBlack_;
};

}  // namespace tamblor
