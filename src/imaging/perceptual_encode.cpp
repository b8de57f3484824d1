/*
 * Runs the quality search of FindLowestPassingQuality on real output formats. CodecFor wraps a
 * format's encoder and decoder in callbacks, Search drives them against a Butteraugli reference,
 * and the two public encode functions choose the picture and the reference. JPEG takes its own
 * path throughout, because it is encoded by EncodeJPEG and holds no alpha. The smallest-file
 * variant repeats the search for each usable format against one shared reference and keeps the
 * result with the fewest bytes.
 */
#include "imaging/perceptual_encode.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "graphics/errors.h"
#include "imaging/output_decode.h"

namespace tamblor {
namespace {

// A format entry with a null Encode is the mark of JPEG here, so format.Encode may be called only
// after this test has said no.
bool IsJpeg(const OutputFormat& format) { return format.Encode == nullptr; }

// The fitted picture drawn over white, as a JPEG holds it.
Bitmap OverWhite(const Bitmap& fitted) {
    Bitmap out(fitted.Width(), fitted.Height(), PixelFormat::pf24bit);
    for (int y = 0; y < fitted.Height(); ++y) {
        const uint8_t* in = fitted.ScanLine(y);
        uint8_t* row = out.ScanLine(y);
        for (int x = 0; x < fitted.Width(); ++x, in += 4, row += 3) {
            const int a = in[3];
            // Adding 127 before the division rounds to the nearest value. A channel of 100 at
            // alpha 128 gives (12800 + 32385 + 127) / 255 = 177; alpha 255 leaves the channel as
            // it was and alpha 0 gives 255.
            for (int c = 0; c < 3; ++c) row[c] = static_cast<uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    return out;
}

// Stops at the first pixel that is not fully opaque. A picture that has an alpha channel but is
// opaque throughout counts as not transparent, so JPEG stays possible for it.
bool HasTransparency(const Bitmap& fitted, bool hasAlpha) {
    if (!hasAlpha || fitted.GetPixelFormat() != PixelFormat::pf32bit) return false;
    for (int y = 0; y < fitted.Height(); ++y) {
        const uint8_t* row = fitted.ScanLine(y);
        for (int x = 0; x < fitted.Width(); ++x)
            if (row[4 * x + 3] != 255) return true;
    }
    return false;
}

// The codec the search drives for one format over one picture.
QualityCodec CodecFor(const OutputFormat& format, const Bitmap& picture, bool hasAlpha,
                      const PerceptualEncoding& encoding) {
    // The callbacks hold references to `format`, `picture` and `encoding`, so the codec must not
    // outlive them. Search keeps it as a local for that reason.
    QualityCodec codec;
    codec.name = format.DisplayName;
    if (IsJpeg(format)) {
        codec.encode = [&format, &picture, &encoding](int quality) {
            JPEGSettings settings = encoding.jpeg;
            settings.JPEGQuality = static_cast<uint8_t>(quality);
            CandidateEncode candidate;
            candidate.bytes = EncodeJPEG(picture, settings);
            // The distance is measured on what a decoder makes of the bytes, so the losses of the
            // format itself are counted. decodedHasAlpha keeps its default of false.
            candidate.decoded = DecodeOutput(format, candidate.bytes).pixels;
            return candidate;
        };
        // encodeLossless stays empty, which makes the search throw EPerceptualUnreachable when
        // even quality 100 is too far.
        return codec;
    }
    const EncoderInput input{picture, hasAlpha};
    codec.encode = [&format, input, &encoding](int quality) {
        EncodeSettings settings = encoding.other;
        settings.quality = quality;
        // Overrides whatever the caller left in `other`; a lossless encode here would make the
        // probed quality meaningless.
        settings.lossless = false;
        CandidateEncode candidate;
        candidate.bytes = format.Encode(input, settings);
        DecodedOutput decoded = DecodeOutput(format, candidate.bytes);
        candidate.decoded = std::move(decoded.pixels);
        candidate.decodedHasAlpha = decoded.hasAlpha;
        return candidate;
    };
    // Search calls encodeLossless without testing it when a format has no lossy mode, so such a
    // format must have HasLossless set.
    if (format.HasLossless) {
        codec.encodeLossless = [&format, input, &encoding] {
            EncodeSettings settings = encoding.other;
            settings.lossless = true;
            return format.Encode(input, settings);
        };
    }
    return codec;
}

// The search for one format against a reference made once per picture.
PerceptualEncode Search(const OutputFormat& format, const ButteraugliReference& reference, const Bitmap& picture,
                        bool hasAlpha, const PerceptualEncoding& encoding, double maxDistance, int64_t maxBytes) {
    PerceptualEncode encode;
    encode.format = &format;
    const QualityCodec codec = CodecFor(format, picture, hasAlpha, encoding);
    if (!format.HasLossy) {
        // Lossless only (PNG): the picture itself, nothing to compare.
        PerceptualResult& result = encode.result;
        result.bytes = codec.encodeLossless();
        // The quality stays 0 and the distances stay at their defaults, the same shape
        // FindLowestPassingQuality gives a lossless result.
        result.lossless = true;
        result.encodes = 1;
        const int64_t needed = static_cast<int64_t>(result.bytes.size());
        // The search's own size check is not reached on this path, so it is repeated here. Quality
        // 0 makes the message say "lossless".
        if (maxBytes > 0 && needed > maxBytes) throw EPerceptualOverSize(maxDistance, maxBytes, codec.name, 0, needed);
        return encode;
    }
    // Only a JPEG gets bytes added later, so for the other formats nothing extra counts against
    // the limit.
    encode.result =
        FindLowestPassingQuality(reference, maxDistance, codec, maxBytes, IsJpeg(format) ? encoding.jpegExtraBytes : 0);
    return encode;
}

}  // namespace

PerceptualEncode EncodeForPerceptualTarget(const OutputFormat& format, const Bitmap& fitted, bool hasAlpha,
                                           const PerceptualEncoding& encoding, double maxDistance, int64_t maxBytes) {
    if (IsJpeg(format)) {
        std::optional<Bitmap> overWhite;
        // Blending is skipped when the caller supplied a picture or when every pixel is opaque;
        // `fitted` is then encoded directly.
        if (!encoding.jpegPicture && HasTransparency(fitted, hasAlpha)) overWhite = OverWhite(fitted);
        const Bitmap& picture = encoding.jpegPicture ? *encoding.jpegPicture : overWhite ? *overWhite : fitted;
        // The reference is made from the very picture that is encoded, so the blending over white
        // is not counted as a coding loss.
        const ButteraugliReference reference(picture, false);
        return Search(format, reference, picture, false, encoding, maxDistance, maxBytes);
    }
    const ButteraugliReference reference(fitted, hasAlpha);
    return Search(format, reference, fitted, hasAlpha, encoding, maxDistance, maxBytes);
}

std::vector<const OutputFormat*> SmallestCandidates(std::span<const OutputFormat* const> candidates,
                                                    const Bitmap& fitted, bool hasAlpha) {
    const bool transparent = HasTransparency(fitted, hasAlpha);
    std::vector<const OutputFormat*> formats;
    // A format that cannot be decoded is left out as well, because the search has to measure its
    // output.
    for (const OutputFormat* format : candidates)
        if (!(transparent && !format->HoldsAlpha) && CanDecodeOutput(*format)) formats.push_back(format);
    return formats;
}

PerceptualEncode EncodeSmallestForPerceptualTarget(std::span<const OutputFormat* const> candidates,
                                                   const Bitmap& fitted, bool hasAlpha,
                                                   const PerceptualEncoding& encoding, double maxDistance,
                                                   int64_t maxBytes) {
    const std::vector<const OutputFormat*> formats = SmallestCandidates(candidates, fitted, hasAlpha);
    if (formats.empty()) throw EInvalidGraphicOperation("none of the formats given holds a picture with transparency");
    // One reference for every format: JPEG is tried only for an opaque
    // picture, whose picture over white is the picture itself.
    const ButteraugliReference reference(fitted, hasAlpha);
    auto search = [&](const OutputFormat& format) {
        const Bitmap& picture = IsJpeg(format) && encoding.jpegPicture ? *encoding.jpegPicture : fitted;
        // Alpha is switched off for JPEG.
        return Search(format, reference, picture, hasAlpha && !IsJpeg(format), encoding, maxDistance, maxBytes);
    };
    // With one format its exception reaches the caller with its own type, instead of being folded
    // into the joined text below.
    if (formats.size() == 1) return search(*formats.front());
    // The bytes written: a JPEG's metadata is added after the search.
    auto written = [&](const PerceptualEncode& found) {
        // Without the extra bytes a JPEG of 100000 bytes with 5000 of metadata would beat a
        // 103000-byte rival, though 105000 bytes get written.
        return static_cast<int64_t>(found.result.bytes.size()) + (IsJpeg(*found.format) ? encoding.jpegExtraBytes : 0);
    };
    std::optional<PerceptualEncode> best;
    std::string reasons;
    for (const OutputFormat* format : formats) {
        try {
            PerceptualEncode found = search(*format);
            // The strict comparison keeps the earlier format on a tie, so the order of
            // `candidates` matters.
            if (!best || written(found) < written(*best)) best = std::move(found);
        } catch (const EPerceptualOverSize& e) {
            // A format that misses the target only adds its reason, and the others are still
            // tried. Exceptions of other types, such as an encoder's failure, end the whole call.
            reasons += std::string(reasons.empty() ? "" : "; ") + e.what();
        } catch (const EPerceptualUnreachable& e) {
            reasons += std::string(reasons.empty() ? "" : "; ") + e.what();
        }
    }
    // Reasons collected from failed formats are dropped once any format has passed.
    if (!best) throw std::runtime_error(reasons);
    // `*best` is an lvalue, so without the move the encoded bytes would be copied.
    return std::move(*best);
}

}  // namespace tamblor
