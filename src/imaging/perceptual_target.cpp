/*
 * Reads and writes perceptual quality levels and finds the lowest encoder quality that stays
 * within a distance. The search knows nothing of real formats: it calls the codec's callbacks,
 * compares each decoded picture with the reference and narrows a range of qualities. If no quality
 * passes it falls back on the lossless encode, and the size limit is checked only on the final
 * result. The text helpers build the messages of the two exceptions.
 */
#include "imaging/perceptual_target.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "imaging/compress_rules.h"

namespace tamblor {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Three decimals at most, trailing zeros dropped; `roundUp` for a figure that
// must never read as smaller than it is.
std::string Decimals(double value, bool roundUp) {
    // Against a limit of 1, a distance of 1.0004 would otherwise print as "1" and seem to meet it;
    // rounded up it reads "1.001". Subtracting 1e-9 keeps floating-point noise from lifting an
    // exact figure by a step.
    if (roundUp) value = std::ceil(value * 1000.0 - 1e-9) / 1000.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    // "10.000" loses its decimals, then the point, and becomes "10". The point stops the loop
    // above before it can reach the zero of the 10.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string KilobytesRoundedUp(int64_t bytes) {
    // 204801 bytes read as 201 KB, not 200, so a file just over a 200 KB limit does not appear to
    // fit it.
    return std::to_string(bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0)) + " KB";
}

std::string UnreachableText(double maxDistance, const std::string& format, double bestDistance) {
    return "cannot reach Butteraugli distance " + FormatDistance(maxDistance) + " with " + format + ": " +
           Decimals(bestDistance, true) + " at quality 100";
}

std::string OverSizeText(double maxDistance, int64_t maxBytes, const std::string& format, int quality,
                         int64_t neededBytes) {
    // Quality 0 stands for the lossless encode, as in PerceptualResult.
    const std::string how = quality > 0 ? "quality " + std::to_string(quality) : std::string("lossless");
    return "Butteraugli distance " + FormatDistance(maxDistance) + " needs " + KilobytesRoundedUp(neededBytes) +
           " with " + format + " (" + how + "), over the target size of " + FormatByteSize(maxBytes);
}

}  // namespace

std::string FormatDistance(double distance) { return Decimals(distance, false); }

std::string PerceptualLevel::Text() const { return name.empty() ? FormatDistance(distance) : name; }

PerceptualLevel ParsePerceptualLevel(std::string_view text) {
    for (const NamedPerceptualLevel& level : kPerceptualLevels)
        if (EqualsIgnoringCase(text, level.name)) return PerceptualLevel{level.distance, level.name};
    const std::string expected = "expected lossless-looking, high, web or a Butteraugli distance from " +
                                 FormatDistance(kMinPerceptualDistance) + " to " +
                                 FormatDistance(kMaxPerceptualDistance);
    // Plain decimals only: digits with at most one point, no sign or exponent.
    bool digit = false;
    // This scan comes first because std::from_chars would itself accept a minus sign, "inf" or
    // "nan". "1.2.3" fails with two points, and an empty text or a lone "." fails for want of a
    // digit.
    int points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.') {
            ++points;
        } else {
            digit = false;
            points = 2;
            break;
        }
    }
    double value = 0;
    if (!digit || points > 1 ||
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed).ptr !=
            text.data() + text.size())
        throw std::invalid_argument("'" + std::string(text) + "' is no quality level (" + expected + ")");
    // A number too large for a double leaves `value` at 0, so it is refused here too.
    if (!(value >= kMinPerceptualDistance && value <= kMaxPerceptualDistance))
        throw std::invalid_argument("distance " + std::string(text) + " is out of range (" + expected + ")");
    return PerceptualLevel{value, std::string()};
}

EPerceptualUnreachable::EPerceptualUnreachable(double maxDistance, const std::string& format, double bestDistance)
    : std::runtime_error(UnreachableText(maxDistance, format, bestDistance)),
      maxDistance_(maxDistance),
      bestDistance_(bestDistance) {}

EPerceptualOverSize::EPerceptualOverSize(double maxDistance, int64_t maxBytes, const std::string& format, int quality,
                                         int64_t neededBytes)
    : std::runtime_error(OverSizeText(maxDistance, maxBytes, format, quality, neededBytes)),
      maxDistance_(maxDistance),
      maxBytes_(maxBytes),
      neededBytes_(neededBytes) {}

// Bisection relies on the distance falling as quality rises. Where it does not, the result still
// passes and the quality just below it fails, but a still lower quality might have passed.
PerceptualResult FindLowestPassingQuality(const ButteraugliReference& reference, double maxDistance,
                                          const QualityCodec& codec, int64_t maxBytes, int64_t extraBytes) {
    PerceptualResult result;
    // lo: the highest quality known to fail (0: none yet); hi: the lowest known
    // to pass (101: none). Each probe halves the open range, so 1..100 takes at
    // most 7 probes, and the answer hi has hi - 1 probed and failing.
    int lo = 0, hi = 101;
    double distanceAt100 = 0;
    while (hi - lo > 1) {
        // If 87 is the lowest passing quality, the probes are 50, 75, 88, 81, 84, 86 and 87. If
        // none passes they are 50, 75, 88, 94, 97, 99 and 100.
        const int mid = (lo + hi) / 2;
        CandidateEncode candidate = codec.encode(mid);
        ++result.encodes;
        const ButteraugliDistances distances = reference.Compare(candidate.decoded, candidate.decodedHasAlpha);
        ++result.comparisons;
        if (distances.Worst() <= maxDistance) {
            hi = mid;
            // `hi` only ever falls, so each pass replaces a higher quality, and the bytes kept at
            // the end belong to the final `hi` without encoding again.
            result.bytes = std::move(candidate.bytes);
            result.distances = distances;
        } else {
            lo = mid;
            // `hi` can stay at 101 only after 100 was probed and failed, so this value is set
            // whenever the error below needs it.
            if (mid == 100) distanceAt100 = distances.Worst();
        }
    }
    if (hi <= 100) {
        result.quality = hi;
    } else {
        // An empty callback means the format has no lossless encode to fall back on.
        if (!codec.encodeLossless) throw EPerceptualUnreachable(maxDistance, codec.name, distanceAt100);
        result.bytes = codec.encodeLossless();
        ++result.encodes;
        result.lossless = true;
        // The distances are set to zero, not measured, so `comparisons` does not rise; `quality`
        // keeps its 0.
        result.distances = ButteraugliDistances{};
    }
    const int64_t needed = static_cast<int64_t>(result.bytes.size()) + extraBytes;
    // A size equal to the limit passes, and a limit of 0 or less turns the check off. No lower
    // quality is tried, since the one below is already too far from the picture.
    if (maxBytes > 0 && needed > maxBytes)
        throw EPerceptualOverSize(maxDistance, maxBytes, codec.name, result.quality, needed);
    return result;
}

}  // namespace tamblor
