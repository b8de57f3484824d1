#include "imaging/output_encode.h"

#include <algorithm>
#include <string>

#include "graphics/errors.h"
#include "imaging/metadata.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/output_names.h"
#include "writers/output_registry.h"

namespace tamblor {

FittedPicture::FittedPicture(const Bitmap& fitted, bool hasAlpha) : pixels_(fitted), hasAlpha_(hasAlpha) {
    pixels_.SetTransparent(false);
    if (pixels_.GetPixelFormat() != PixelFormat::pf32bit) pixels_.SetPixelFormat(PixelFormat::pf32bit);
}

const Bitmap& FittedPicture::OverWhite() const {
    if (overWhiteMade_) return overWhite_;
    overWhite_.ResetUninitialized(pixels_.Width(), pixels_.Height(), PixelFormat::pf24bit);
    for (int y = 0; y < pixels_.Height(); ++y) {
        const uint8_t* in = pixels_.ScanLine(y);
        uint8_t* out = overWhite_.ScanLine(y);
        for (int x = 0; x < pixels_.Width(); ++x, in += 4, out += 3) {
            // The readers' own blend over white (RasterImage::Draw).
            const unsigned a = hasAlpha_ ? in[3] : 255u;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    overWhiteMade_ = true;
    return overWhite_;
}

std::vector<uint8_t> EncodeFitted(const FittedPicture& picture, const OutputFormat& format,
                                  const EncodeSettings& settings, const JPEGSettings& jpeg) {
    if (!format.Encode) {
        JPEGSettings choice = jpeg;
        choice.JPEGQuality = static_cast<uint8_t>(std::clamp(settings.quality, 1, 100));
        std::vector<uint8_t> stream = EncodeJPEG(picture.OverWhite(), choice);
        if (!settings.exif.empty() || !settings.xmp.empty())
            if (auto with = RewriteJpegMetadata(stream, settings.exif, settings.xmp)) stream = std::move(*with);
        return stream;
    }
    return format.Encode(EncoderInput{picture.Pixels(), picture.HasAlpha()}, settings);
}

std::string OutputFormatChoices() { return OutputFormatNames("|") + "|" + kSameFormat; }

std::string OutputChoiceProblem(const CompressRules& rules) {
    const bool same = rules.format == kSameFormat;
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

const OutputFormat& OutputFormatFor(const std::filesystem::path& source, const CompressRules& rules) {
    if (const std::string problem = OutputChoiceProblem(rules); !problem.empty())
        throw EInvalidGraphicOperation(problem);
    if (rules.format != kSameFormat) return *FindOutputFormat(rules.format);
    const OutputFormat* own = OutputFormatOfExtension(ExtractFileExtension(source));
    return own ? *own : JpegOutput();
}

EncodeSettings EncodeSettingsFor(const OutputFormat& format, int quality, const CompressRules& rules) {
    EncodeSettings settings;
    const int q = quality == 0 ? 90 : quality & 0xFF;
    settings.quality = std::clamp(q, 1, 100);
    settings.effort = rules.effort;
    settings.lossless = rules.lossless && format.HasLossless && format.HasLossy;
    return settings;
}

LoadedPicture DecodeEncoded(const OutputFormat& format, std::span<const uint8_t> bytes) {
    return LoadPictureFromBytes(std::string(format.Extension).substr(1), bytes);
}

}  // namespace tamblor
