/*
 * Measures how far an encoded picture is from its reference with libjxl's Butteraugli, once over
 * white and once over black, so that errors in alpha show up against at least one background. The
 * constructor converts the reference to linear floats once and keeps them, and each Compare
 * converts only the candidate. When neither picture has transparency, one measurement serves for
 * both backgrounds.
 */
#include "imaging/butteraugli_distance.h"

#include <jxl/butteraugli.h>

#include <array>
#include <cmath>
#include <string>

#include "graphics/checked_size.h"
#include "graphics/errors.h"

namespace tamblor {

// Defined here so that the libjxl handle type stays inside this source file; the deleter ties the
// handle's life to the reference object.
struct ButteraugliReference::Api {
    struct Free {
        void operator()(JxlButteraugliApi* api) const { JxlButteraugliApiDestroy(api); }
    };
    std::unique_ptr<JxlButteraugliApi, Free> handle;
};

namespace {

struct ResultFree {
    void operator()(JxlButteraugliResult* result) const { JxlButteraugliResultDestroy(result); }
};
using ResultPtr = std::unique_ptr<JxlButteraugliResult, ResultFree>;

// The API reads 8- and 16-bit samples as sRGB and floats as linear sRGB;
// floats made here through this table spare it the transform of the samples.
const std::array<float, 256>& LinearFromSrgb() {
    // Built on the first call and shared from then on; initialisation of a static local is
    // thread-safe.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            // The sRGB decoding curve: levels 0 to 10 fall on the straight part, the rest on the
            // power curve, where 128 becomes about 0.216.
            values[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return values;
    }();
    return table;
}

// Whether some pixel's alpha (the fourth byte of a 32-bit bitmap) is below 255.
bool HasTransparentPixel(const Bitmap& pixels, bool hasAlpha) {
    // Without a used alpha byte the picture counts as opaque, whatever its fourth byte holds.
    if (!hasAlpha || pixels.GetPixelFormat() != PixelFormat::pf32bit) return false;
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x)
            if (row[4 * x + 3] != 255) return true;
    }
    return false;
}

// The picture as linear R,G,B floats; transparent pixels composited over the
// grey level `background` with the 8-bit rounding of the readers' own blend.
std::vector<float> LinearRgb(const Bitmap& pixels, bool hasAlpha, int background) {
    const auto& linear = LinearFromSrgb();
    const int width = pixels.Width();
    const int height = pixels.Height();
    // 96 bits per pixel are three 32-bit floats; dividing the byte count by the float size gives
    // the number of elements.
    std::vector<float> out(CheckedImageBytes(width, height, 96, "the Butteraugli comparison") / sizeof(float));
    const bool alpha = hasAlpha && pixels.GetPixelFormat() == PixelFormat::pf32bit;
    float* dst = out.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < width; ++x, dst += 3) {
            uint8_t bgr[3] = {0, 0, 0};
            switch (pixels.GetPixelFormat()) {
                case PixelFormat::pf8bit: {
                    const PaletteEntry entry = pixels.PaletteColor(row[x]);
                    bgr[0] = entry.Blue, bgr[1] = entry.Green, bgr[2] = entry.Red;
                    break;
                }
                case PixelFormat::pf24bit:
                    bgr[0] = row[3 * x], bgr[1] = row[3 * x + 1], bgr[2] = row[3 * x + 2];
                    break;
                case PixelFormat::pf32bit:
                    bgr[0] = row[4 * x], bgr[1] = row[4 * x + 1], bgr[2] = row[4 * x + 2];
                    break;
            }
            if (alpha) {
                const int a = row[4 * x + 3];
                // The blend happens on the coded 8-bit values, before linearisation, as it does
                // when a reader draws. Level 200 at alpha 128 over black gives (25600 + 127) / 255
                // = 100; alpha 0 gives exactly the background.
                for (uint8_t& c : bgr) c = static_cast<uint8_t>((c * a + background * (255 - a) + 127) / 255);
            }
            // Bitmaps store blue first while the comparison takes red first, so the order is
            // reversed here.
            dst[0] = linear[bgr[2]];
            dst[1] = linear[bgr[1]];
            dst[2] = linear[bgr[0]];
        }
    }
    return out;
}

}  // namespace

ButteraugliReference::ButteraugliReference(const Bitmap& fitted, bool hasAlpha)
    : width_(fitted.Width()), height_(fitted.Height()), api_(std::make_unique<Api>()) {
    if (fitted.Empty()) throw EInvalidGraphic("Butteraugli comparison: the picture is empty");
    api_->handle.reset(JxlButteraugliApiCreate(nullptr));
    if (!api_->handle) throw EInvalidGraphic("Butteraugli comparison: libjxl could not set it up");
    // Both settings are made once here, so every Compare on this object measures on the same
    // scale.
    JxlButteraugliApiSetIntensityTarget(api_->handle.get(), kButteraugliIntensityTarget);
    JxlButteraugliApiSetHFAsymmetry(api_->handle.get(), kButteraugliHfAsymmetry);
    transparent_ = HasTransparentPixel(fitted, hasAlpha);
    overWhite_ = LinearRgb(fitted, hasAlpha, 255);
    // An opaque picture looks the same over any background, so the second buffer stays empty and
    // Compare uses the white one in its place.
    if (transparent_) overBlack_ = LinearRgb(fitted, hasAlpha, 0);
}

// Defined here, where Api is a complete type, as deleting it through the unique_ptr requires.
ButteraugliReference::~ButteraugliReference() = default;

ButteraugliDistances ButteraugliReference::Compare(const Bitmap& candidate, bool candidateHasAlpha) const {
    // Equal sizes are also a precondition for the call below, which passes the reference's byte
    // count for both buffers.
    if (candidate.Width() != width_ || candidate.Height() != height_)
        throw EInvalidGraphic("Butteraugli comparison: the encode decodes to " + std::to_string(candidate.Width()) +
                              " x " + std::to_string(candidate.Height()) + " pixels, the picture has " +
                              std::to_string(width_) + " x " + std::to_string(height_));
    // Three native-endian floats per pixel with no row alignment, matching the tightly packed
    // output of LinearRgb.
    const JxlPixelFormat format{3, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    auto distance = [&](const std::vector<float>& reference, const std::vector<float>& distorted) {
        const size_t bytes = reference.size() * sizeof(float);
        ResultPtr result(JxlButteraugliCompute(api_->handle.get(), static_cast<uint32_t>(width_),
                                               static_cast<uint32_t>(height_), &format, reference.data(), bytes,
                                               &format, distorted.data(), bytes));
        if (!result) throw EInvalidGraphic("Butteraugli comparison: libjxl could not compare the pictures");
        return static_cast<double>(JxlButteraugliResultGetDistance(result.get(), kButteraugliNorm));
    };
    if (!transparent_ && !HasTransparentPixel(candidate, candidateHasAlpha)) {
        // Alpha is ignored here because every pixel is opaque and blending would change nothing.
        const double d = distance(overWhite_, LinearRgb(candidate, false, 255));
        return ButteraugliDistances{d, d};
    }
    // Reached when either side has transparency. If only the candidate does, the opaque
    // reference's one buffer stands for both backgrounds.
    const std::vector<float>& referenceOverBlack = transparent_ ? overBlack_ : overWhite_;
    ButteraugliDistances distances;
    distances.overWhite = distance(overWhite_, LinearRgb(candidate, candidateHasAlpha, 255));
    distances.overBlack = distance(referenceOverBlack, LinearRgb(candidate, candidateHasAlpha, 0));
    return distances;
}

}  // namespace tamblor
