/*
 * Maps PQ or HLG code values to linear light in which 1 is the reference white. The constructor
 * tabulates the signal curve for each code value and the tone curve as a gain over luminance, so
 * that Map need not evaluate either per pixel. HLG takes one more step in Map, from scene to
 * display light, before the gain is applied.
 */
#include "graphics/hdr_tone_map.h"

#include <algorithm>
#include <cmath>

#include "graphics/colour_profile.h"

namespace tamblor {
namespace {

constexpr double kPqM1 = 2610.0 / 16384, kPqM2 = 2523.0 / 4096 * 128;
constexpr double kPqC1 = 3424.0 / 4096, kPqC2 = 2413.0 / 4096 * 32, kPqC3 = 2392.0 / 4096 * 32;
constexpr double kHlgA = 0.17883277, kHlgB = 1 - 4 * kHlgA;
const double kHlgC = 0.5 - kHlgA * std::log(4 * kHlgA);
constexpr double kHlgPeak = 1000.0, kHlgGamma = 1.2;
constexpr double kLumaR = 0.2627, kLumaG = 0.6780, kLumaB = 0.0593;  // BT.2020
constexpr int kRatioSteps = 4096;

}  // namespace

double PqToLuminance(double signal) {
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / kPqM2);
    // The max keeps the base of pow from going negative for very small signals. A signal of 1
    // gives p = 1 and the quotient 0.1640625 / 0.1640625, hence 10000.
    return 10000 * std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1 / kPqM1);
}

double LuminanceToPq(double luminance) {
    const double p = std::pow(std::clamp(luminance / 10000, 0.0, 1.0), kPqM1);
    return std::pow((kPqC1 + kPqC2 * p) / (1 + kPqC3 * p), kPqM2);
}

double HlgToSceneLight(double signal) {
    const double e = std::clamp(signal, 0.0, 1.0);
    // Both branches meet at 0.5: the square gives 0.25 / 3 = 1/12, the exponential (4 kHlgA +
    // kHlgB) / 12 = 1/12.
    return e <= 0.5 ? e * e / 3 : (std::exp((e - kHlgC) / kHlgA) + kHlgB) / 12;
}

double Bt2390Eetf(double luminance, double sourcePeak, double targetPeak) {
    if (luminance <= 0) return 0;
    if (sourcePeak <= targetPeak) return std::min(luminance, targetPeak);
    const double top = LuminanceToPq(sourcePeak);
    const double e1 = std::min(LuminanceToPq(luminance) / top, 1.0);
    const double maxLum = LuminanceToPq(targetPeak) / top;
    // Below the knee ks the signal passes unchanged; above it a Hermite spline leaves with slope 1
    // and flattens out at maxLum. With maxLum 0.8 the knee is 0.7, and e1 = 1 comes out as 0.8.
    const double ks = 1.5 * maxLum - 0.5;
    double e2 = e1;
    if (e1 >= ks) {
        const double t = (e1 - ks) / (1 - ks), t2 = t * t, t3 = t2 * t;
        e2 = (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * maxLum;
    }
    return PqToLuminance(e2 * top);
}

HdrToSdr::HdrToSdr(int transfer, uint32_t maxCode, double sourcePeak)
    : hlg_(transfer == kTransferHlg), maxCode_(std::max<uint32_t>(maxCode, 1)) {
    // HLG ignores sourcePeak and uses the nominal display's peak.
    peak_ = hlg_ ? kHlgPeak : std::clamp(sourcePeak, 1.0, 10000.0);
    light_.resize(size_t{maxCode_} + 1);
    for (uint32_t v = 0; v <= maxCode_; ++v) {
        const double signal = double(v) / maxCode_;
        light_[v] = static_cast<float>(hlg_ ? HlgToSceneLight(signal) : PqToLuminance(signal));
    }
    ratio_.resize(kRatioSteps + 1);
    // Set by hand, because the loop's formula would divide 0 by 0.
    ratio_[0] = static_cast<float>(1 / kHdrReferenceWhite);
    for (int i = 1; i <= kRatioSteps; ++i) {
        const double m = peak_ * i / kRatioSteps;
        ratio_[i] = static_cast<float>(Bt2390Eetf(m, peak_, kHdrReferenceWhite) / m / kHdrReferenceWhite);
    }
}

float HdrToSdr::RatioFor(float luminance) const {
    // Above the source peak the EETF gives the target peak.
    if (luminance >= peak_)
        return static_cast<float>(std::min(peak_, kHdrReferenceWhite) / kHdrReferenceWhite / luminance);
    const float at = luminance / static_cast<float>(peak_) * kRatioSteps;
    // The cap keeps i + 1 inside the table. With a peak of 1000, luminance 100 gives at = 409.6,
    // so entries 409 and 410 weigh 0.4 and 0.6.
    const int i = std::min(static_cast<int>(at), kRatioSteps - 1);
    const float f = at - static_cast<float>(i);
    return ratio_[i] + (ratio_[i + 1] - ratio_[i]) * f;
}

void HdrToSdr::Map(const uint32_t code[3], float out[3]) const {
    float light[3];
    for (int c = 0; c < 3; ++c) light[c] = light_[std::min(code[c], maxCode_)];
    if (hlg_) {
        // BT.2100's OOTF: scene light to display light for the nominal display.
        const double ys = kLumaR * light[0] + kLumaG * light[1] + kLumaB * light[2];
        // One factor for all three channels keeps their ratios.
        const float scale = ys > 0 ? static_cast<float>(kHlgPeak * std::pow(ys, kHlgGamma - 1)) : 0.0f;
        for (float& c : light) c *= scale;
    }
    // The EETF on each channel's display light.
    for (int c = 0; c < 3; ++c) out[c] = light[c] > 0 ? std::min(light[c] * RatioFor(light[c]), 1.0f) : 0.0f;
}

}  // namespace tamblor
