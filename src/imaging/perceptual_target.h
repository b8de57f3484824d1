// A perceptual quality target: the lowest quality of a format whose decoded
// result stays within a Butteraugli distance of the fitted picture.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/bitmap.h"
#include "imaging/butteraugli_distance.h"

namespace tamblor {

// The largest Butteraugli distance (3-norm) an output may have from the fitted
// picture, by name or as a number.
struct PerceptualLevel {
    double distance = 0;
    // The name of a named level ("high"); empty for a number.
    std::string name;
    // How the level is written back: the name, or the number ("1.2").
    std::string Text() const;
    bool operator==(const PerceptualLevel&) const = default;
};

// The named levels and the range of a distance given as a number.
struct NamedPerceptualLevel {
    const char* name;
    double distance;
};
inline constexpr NamedPerceptualLevel kPerceptualLevels[] = {
    {"lossless-looking", 1.0},
    {"high", 1.5},
    {"web", 2.5},
};
inline constexpr double kMinPerceptualDistance = 0.3;
inline constexpr double kMaxPerceptualDistance = 10.0;

// Reads a level as the user writes it: "lossless-looking", "high", "web"
// (any ASCII case) or a decimal number from 0.3 to 10 ("1.2"). Throws
// std::invalid_argument with a message saying what was expected.
PerceptualLevel ParsePerceptualLevel(std::string_view text);

// One encode at a quality, and the picture a decoder makes of it.
struct CandidateEncode {
    std::vector<uint8_t> bytes;
    Bitmap decoded;
    // The decoded picture's fourth byte is straight alpha.
    bool decodedHasAlpha = false;
};

// What the search asks of one output format.
struct QualityCodec {
    // The format's name in messages ("JPEG").
    std::string name;
    // Encodes the fitted picture at a quality of 1..100 and decodes the result.
    std::function<CandidateEncode(int quality)> encode;
    // The lossless encode, for a format that has one (empty otherwise): taken
    // when even quality 100 is too far, since it is the fitted picture itself
    // (colours under fully transparent pixels aside, which no background shows).
    std::function<std::vector<uint8_t>()> encodeLossless;
};

struct PerceptualResult {
    // 1..100; 0 for the lossless encode.
    int quality = 0;
    bool lossless = false;
    // The chosen encode's distances (0 for the lossless one).
    ButteraugliDistances distances;
    std::vector<uint8_t> bytes;
    // The work done: lossy and lossless encodes, comparisons.
    int encodes = 0;
    int comparisons = 0;
};

// At most this many encodes and comparisons per format.
inline constexpr int kMaxPerceptualEncodes = 8;

// Finds the lowest quality in 1..100 whose decoded encode is within
// `maxDistance` of the reference (over white and over black for a picture with
// transparency), by bisection: at most 7 lossy encodes and comparisons, and a
// lossless encode when quality 100 is too far. The result passes, and quality
// - 1 was tried and does not (or the result is quality 1). With `maxBytes` > 0
// the result's bytes plus `extraBytes` must be at most `maxBytes` too.
// Throws EPerceptualUnreachable when no quality passes and the format has no
// lossless encode, EPerceptualOverSize when the passing encode is too big.
PerceptualResult FindLowestPassingQuality(const ButteraugliReference& reference, double maxDistance,
                                          const QualityCodec& codec, int64_t maxBytes = 0, int64_t extraBytes = 0);

// Even quality 100 of a format without a lossless encode is too far from the
// picture. what(): "cannot reach Butteraugli distance 0.3 with JPEG: 0.52 at
// quality 100".
class EPerceptualUnreachable : public std::runtime_error {
  public:
    EPerceptualUnreachable(double maxDistance, const std::string& format, double bestDistance);
    double MaxDistance() const { return maxDistance_; }
    double BestDistance() const { return bestDistance_; }

  private:
    double maxDistance_;
    double bestDistance_;
};

// The size limit and the distance conflict: the smallest encode within the
// distance is over the byte size. what(): "Butteraugli distance 1.5 needs
// 231 KB with JPEG (quality 87), over the target size of 200 KB".
class EPerceptualOverSize : public std::runtime_error {
  public:
    EPerceptualOverSize(double maxDistance, int64_t maxBytes, const std::string& format, int quality,
                        int64_t neededBytes);
    double MaxDistance() const { return maxDistance_; }
    int64_t MaxBytes() const { return maxBytes_; }
    int64_t NeededBytes() const { return neededBytes_; }

  private:
    double maxDistance_;
    int64_t maxBytes_;
    int64_t neededBytes_;
};

// A distance as messages and --verbose write it: at most three decimals, no
// trailing zeros ("1.5", "0.873").
std::string FormatDistance(double distance);

}  // namespace tamblor
