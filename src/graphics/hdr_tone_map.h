// High dynamic range to SDR: pictures coded with the PQ or HLG transfer
// (BT.2100) become linear light for an SDR display whose white is the HDR
// reference white, their highlights rolled off by BT.2390's EETF.
//
// The formulas (luminances L in cd/m2):
//   PQ EOTF (SMPTE ST 2084), signal E' to L:
//     L = 10000 * (max(E'^(1/m2) - c1, 0) / (c2 - c3 E'^(1/m2)))^(1/m1)
//     m1 = 2610/16384, m2 = 2523/4096 * 128, c1 = 3424/4096,
//     c2 = 2413/4096 * 32, c3 = 2392/4096 * 32; PQinv is its inverse.
//   HLG (BT.2100), signal E' to scene light E (0..1), then display light:
//     E = E'^2 / 3 for E' <= 1/2, else (exp((E' - c) / a) + b) / 12,
//     a = 0.17883277, b = 1 - 4a, c = 0.5 - a ln(4a);
//     F = Lw Ys^(gamma - 1) E per channel, Ys = 0.2627 R + 0.6780 G + 0.0593 B,
//     for the nominal display Lw = 1000 cd/m2, gamma = 1.2 (HDR reference
//     white, HLG signal 0.75, lands at 203 cd/m2).
//   BT.2390 EETF, source peak Lw (the file's mastering display peak or
//   content light level, else 1000 cd/m2) onto the SDR peak Lt = 203 cd/m2
//   (BT.2408 reference white), black 0 on both sides, in the PQ domain:
//     E1 = PQinv(L) / PQinv(Lw), maxLum = PQinv(Lt) / PQinv(Lw),
//     KS = 1.5 maxLum - 0.5; below KS E2 = E1, above it the Hermite spline
//     T = (E1 - KS) / (1 - KS),
//     E2 = (2T^3 - 3T^2 + 1) KS + (T^3 - 2T^2 + T)(1 - KS) + (-2T^3 + 3T^2) maxLum;
//     L' = PQ(E2 * PQinv(Lw)). A source peak at or below Lt maps unchanged.
//   Applied to each of R, G and B (BT.2390's R'G'B' form: bright colours
//   roll off towards white, as on film), then SDR light = L' / 203, 1 being
//   SDR white. Below the knee (about 100 cd/m2 for a 1000 cd/m2 source)
//   nothing changes; HDR reference white lands at 159 cd/m2 (SDR level 229
//   of 255), leaving the rest of the range to the highlights.
#pragma once

#include <cstdint>
#include <vector>

namespace tamblor {

// The HDR reference white (BT.2408) that becomes SDR white, and the source
// peak assumed when the file states none, in cd/m2.
constexpr double kHdrReferenceWhite = 203.0;
constexpr double kDefaultHdrPeak = 1000.0;

// PQ signal (0..1) to display luminance in cd/m2, and back.
double PqToLuminance(double signal);
double LuminanceToPq(double luminance);
// HLG signal (0..1) to scene light (0..1).
double HlgToSceneLight(double signal);
// BT.2390's EETF: display luminance (cd/m2) of a source mastered for
// `sourcePeak` onto a display whose peak is `targetPeak`.
double Bt2390Eetf(double luminance, double sourcePeak, double targetPeak);

// Coded PQ or HLG samples to SDR linear light, for one picture.
class HdrToSdr {
  public:
    // `transfer`: kTransferPq or kTransferHlg; `maxCode`: the largest sample
    // value (255, 1023, ...); `sourcePeak`: the mastering peak in cd/m2 (PQ;
    // HLG always uses its nominal 1000 cd/m2).
    HdrToSdr(int transfer, uint32_t maxCode, double sourcePeak);
    // Three coded samples (red, green, blue) to SDR linear light, 0..1 each.
    void Map(const uint32_t code[3], float out[3]) const;
    double SourcePeak() const { return peak_; }

  private:
    bool hlg_;
    uint32_t maxCode_;
    double peak_;
    std::vector<float> light_;  // per code: display luminance (PQ) or scene light (HLG)
    std::vector<float> ratio_;  // L'(L) / L / 203 over L = 0..peak in equal steps
    float RatioFor(float luminance) const;
};

}  // namespace tamblor
