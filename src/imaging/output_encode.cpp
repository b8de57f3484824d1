/*
 * Encodes a fitted picture under the user's rules. OutputChoiceProblem checks the rules,
 * OutputFormatFor or SmallestFormatsFor turns them into formats, and EncodeSettingsFor gives the
 * settings for one format. EncodeFitted then makes the bytes, and EncodeWithinSize calls it
 * repeatedly to search for a quality. FittedPicture keeps the converted pixels between such
 * encodes, so a search pays for the conversion once.
 */
#include "imaging/output_encode.h"

#include <algorithm>
#include <string>
#include <utility>

#include "graphics/errors.h"
#include "imaging/metadata.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/output_names.h"
#include "imaging/perceptual_target.h"
#include "writers/output_registry.h"

namespace tamblor {

FittedPicture::FittedPicture(const Bitmap& fitted, bool hasAlpha) : pixels_(fitted), hasAlpha_(hasAlpha) {
    pixels_.SetTransparent(false);
    if (pixels_.GetPixelFormat() != PixelFormat::pf32bit) pixels_.SetPixelFormat(PixelFormat::pf32bit);
}

// The first call fills mutable members without a lock, so threads sharing one picture need this
// called once beforehand. The reference stays good as long as the picture lives.
const Bitmap& FittedPicture::OverWhite() const {
    if (overWhiteMade_) return overWhite_;
    overWhite_.ResetUninitialized(pixels_.Width(), pixels_.Height(), PixelFormat::pf24bit);
    for (int y = 0; y < pixels_.Height(); ++y) {
        const uint8_t* in = pixels_.ScanLine(y);
        uint8_t* out = overWhite_.ScanLine(y);
        for (int x = 0; x < pixels_.Width(); ++x, in += 4, out += 3) {
            // The readers' own blend over white (RasterImage::Draw).
            const unsigned a = hasAlpha_ ? in[3] : 255u;
            // Adding 127 rounds to the nearest value. Colour 100 at alpha 128 gives (12800 + 32385
            // + 127) / 255 = 177; alpha 255 gives the colour back unchanged and alpha 0 gives 255.
            for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    // Set last, so that a failed allocation above leaves the picture unmade and the next call
    // tries again.
    overWhiteMade_ = true;
    return overWhite_;
}

std::vector<uint8_t> EncodeFitted(const FittedPicture& picture, const OutputFormat& format,
                                  const EncodeSettings& settings, const JPEGSettings& jpeg) {
    // A format without an Encode function is taken to be JPEG. Effort and lossless are not looked
    // at on this path.
    if (!format.Encode) {
        JPEGSettings choice = jpeg;
        // Clamped before the cast, because a value such as 256 would otherwise wrap to 0 in eight
        // bits.
        choice.JPEGQuality = static_cast<uint8_t>(std::clamp(settings.quality, 1, 100));
        std::vector<uint8_t> stream = EncodeJPEG(picture.OverWhite(), choice);
        // When the metadata cannot be put in, the stream is kept as encoded, without it; the
        // encode does not fail.
        if (!settings.exif.empty() || !settings.xmp.empty())
            if (auto with = RewriteJpegMetadata(stream, settings.exif, settings.xmp)) stream = std::move(*with);
        return stream;
    }
    return format.Encode(EncoderInput{picture.Pixels(), picture.HasAlpha()}, settings);
}

std::pair<int, std::vector<uint8_t>> EncodeWithinSize(const FittedPicture& picture, const OutputFormat& format,
                                                      EncodeSettings settings, int64_t targetSize) {
    const int longerSide = std::max(picture.Pixels().Width(), picture.Pixels().Height());
    // With no quality to vary a second encode would change nothing, so the one result either fits
    // or is reported as too big.
    if (settings.lossless || !format.QualityApplies) {
        std::vector<uint8_t> bytes = EncodeFitted(picture, format, settings);
        const auto size = static_cast<int64_t>(bytes.size());
        if (size > targetSize) throw ETargetUnreachable(targetSize, longerSide, size);
        return {0, std::move(bytes)};
    }
    // `lo` is the highest quality known to fit and `hi` the lowest known to be too big; 0 and 101
    // stand for none found yet. If 60 is the highest that fits, the tries are 50, 75, 62, 56, 59,
    // 60, 61. The search takes size to grow with quality; where it does not, the result still fits
    // but a higher quality might too.
    int lo = 0, hi = 101;
    std::vector<uint8_t> best;
    int64_t smallest = 0;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        settings.quality = mid;
        std::vector<uint8_t> bytes = EncodeFitted(picture, format, settings);
        const auto size = static_cast<int64_t>(bytes.size());
        // When nothing fits, the tries run 50, 25, 12, 6, 3, 1, so quality 1 has been measured
        // whenever `lo` is still 0 at the end.
        if (mid == 1) smallest = size;
        if (size <= targetSize) {
            lo = mid;
            best = std::move(bytes);
        } else {
            hi = mid;
        }
    }
    if (lo == 0) throw ETargetUnreachable(targetSize, longerSide, smallest);
    return {lo, std::move(best)};
}

std::string OutputFormatChoices() { return OutputFormatNames("|") + "|" + kSameFormat; }

namespace {

// The single-format choice: --format, --effort, --lossless.
std::string FormatChoiceProblem(const CompressRules& rules) {
    const bool same = rules.format == kSameFormat;
    // For kSameFormat the format depends on each source, so the lossless check below is passed
    // over; EncodeSettingsFor later turns lossless off where the format lacks it.
    const OutputFormat* format = same ? nullptr : FindOutputFormat(rules.format);
    if (!same && !format)
        return "invalid value '" + rules.format + "' for --format (expected " + OutputFormatChoices() + ")";
    if (rules.effort < 0 || rules.effort > 9)
        return "invalid value '" + std::to_string(rules.effort) + "' for --effort (expected 1..9)";
    if (rules.lossless && format && !format->HasLossless)
        return std::string("--lossless is not available for ") + format->DisplayName +
               " (lossless output: --format webp, jxl or png)";
    return {};
}

}  // namespace

std::string OutputChoiceProblem(const CompressRules& rules) {
    const bool smallest = rules.format == kSmallestFormat;
    if (!smallest) {
        if (std::string problem = FormatChoiceProblem(rules); !problem.empty()) return problem;
    } else if (rules.effort < 0 || rules.effort > 9) {
        return "invalid value '" + std::to_string(rules.effort) + "' for --effort (expected 1..9)";
    }
    const bool target = rules.targetDistance != 0;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (target && !(rules.targetDistance >= kMinPerceptualDistance && rules.targetDistance <= kMaxPerceptualDistance))
        return "invalid value '" + FormatDistance(rules.targetDistance) + "' for --target-quality (expected " +
               FormatDistance(kMinPerceptualDistance) + ".." + FormatDistance(kMaxPerceptualDistance) + ")";
    if (smallest && !target) return "--format smallest needs --target-quality";
    if (smallest && rules.lossless) return "--lossless is not available for --format smallest";
    if (target && rules.lossless)
        return "--lossless and --target-quality exclude each other (the target quality searches a lossy quality)";
    if (smallest) {
        // An empty list passes, since SmallestFormatsFor reads it as every format.
        for (const std::string& name : rules.smallestFormats)
            if (!FindOutputFormat(name))
                return "invalid value '" + JoinFormatList(rules.smallestFormats) +
                       "' for --formats (expected a comma list of " + OutputFormatNames(",") + ")";
    }
    return {};
}

std::vector<const OutputFormat*> SmallestFormatsFor(const CompressRules& rules) {
    if (rules.smallestFormats.empty()) return {OutputFormats().begin(), OutputFormats().end()};
    std::vector<const OutputFormat*> formats;
    for (const std::string& name : rules.smallestFormats) {
        const OutputFormat* format = FindOutputFormat(name);
        // Repeats are found by comparing registry pointers, and the first mention sets the place:
        // jpeg,webp,jpeg gives JPEG, then WebP.
        if (format && std::find(formats.begin(), formats.end(), format) == formats.end()) formats.push_back(format);
    }
    return formats;
}

// Empty names are kept: "a,,b" gives three names, and an empty list gives one empty name, not
// none.
std::vector<std::string> SplitFormatList(std::string_view list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        names.emplace_back(
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return names;
        start = comma + 1;
    }
}

std::string JoinFormatList(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ",") + names[i];
    return list;
}

const OutputFormat& OutputFormatFor(const std::filesystem::path& source, const CompressRules& rules) {
    if (const std::string problem = OutputChoiceProblem(rules); !problem.empty())
        throw EInvalidGraphicOperation(problem);
    if (rules.format == kSmallestFormat)
        throw EInvalidGraphicOperation("--format smallest has no single format; the search chooses one per picture");
    // The lookup needs no null check, because OutputChoiceProblem has already refused a name that
    // is not found.
    if (rules.format != kSameFormat) return *FindOutputFormat(rules.format);
    const OutputFormat* own = OutputFormatOfExtension(ExtractFileExtension(source));
    return own ? *own : JpegOutput();
}

EncodeSettings EncodeSettingsFor(const OutputFormat& format, int quality, const CompressRules& rules) {
    EncodeSettings settings;
    // For example 150 becomes 100 and 300 becomes 44, while 256 has low bits of 0 and is raised to
    // 1, not to the 90 that a plain 0 means.
    const int q = quality == 0 ? 90 : quality & 0xFF;
    settings.quality = std::clamp(q, 1, 100);
    settings.effort = rules.effort;
    // A format that is lossless only has no choice to make, so the flag stays false for it too.
    settings.lossless = rules.lossless && format.HasLossless && format.HasLossy;
    return settings;
}

LoadedPicture DecodeEncoded(const OutputFormat& format, std::span<const uint8_t> bytes) {
    // The extension is stored with its leading dot, which the loader's type name goes without:
    // ".webp" becomes "webp". It must not be empty, or substr throws.
    return LoadPictureFromBytes(std::string(format.Extension).substr(1), bytes);
}

}  // namespace tamblor
