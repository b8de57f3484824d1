// The perceptual target over the output formats: for each format the lowest
// quality within the distance (checked by encoding again and reading back as
// the reference decoder does), PNG as its lossless encode, and the smallest
// passing file over several formats, never a JPEG for a picture with
// transparency.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "imaging/butteraugli_distance.h"
#include "imaging/loading.h"
#include "imaging/output_decode.h"
#include "imaging/perceptual_encode.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"
#include "writers/output_registry.h"

namespace tamblor {
namespace {

using test::Fixture;

// The photo-like fixture, 32-bit, opaque; with `alpha` a soft round hole.
Bitmap Picture(bool alpha) {
    // The bitmap is owned by the pointer here and moved out at the end, so callers get it by
    // value.
    std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(Fixture("size_rules/plasma.png"));
    // The conversion has to come before the loop, which addresses four bytes per pixel and writes
    // the fourth as alpha.
    picture->SetPixelFormat(PixelFormat::pf32bit);
    const int w = picture->Width(), h = picture->Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = x - w / 2, dy = y - h / 2;
            const int r2 = dx * dx + dy * dy;
            // Both radii are kept squared, so no square root is needed. With the 360 x 270 fixture
            // the radii are 54 and 90, which gives inner = 2916 and outer = 8100.
            const int inner = (h / 5) * (h / 5), outer = (h / 3) * (h / 3);
            // Alpha is 0 inside the inner circle, 255 beyond the outer one, and a ramp in the
            // squared distance between them. A pixel 70 away from the centre has r2 = 4900 and
            // gets (4900 - 2916) * 255 / 5184 = 97.
            const int a = r2 <= inner ? 0 : r2 >= outer ? 255 : (r2 - inner) * 255 / (outer - inner);
            picture->ScanLine(y)[4 * x + 3] = alpha ? static_cast<uint8_t>(a) : 255;
        }
    return std::move(*picture);
}

// The JPEG settings start from the same JPEGDefaults as in EncodeAt. The tests compare bytes
// between the two paths, so a setting changed in one place must change in the other.
PerceptualEncoding Encoding() {
    PerceptualEncoding encoding;
    encoding.jpeg = JPEGDefaults();
    return encoding;
}

// The format's output at a quality, as the search makes it.
std::vector<uint8_t> EncodeAt(const OutputFormat& format, const Bitmap& picture, bool alpha, int quality) {
    // A format without an Encode function takes the JPEG path, which has its own settings type and
    // is not told about alpha.
    if (!format.Encode) {
        JPEGSettings settings = JPEGDefaults();
        settings.JPEGQuality = static_cast<uint8_t>(quality);
        return EncodeJPEG(picture, settings);
    }
    EncodeSettings settings;
    settings.quality = quality;
    return format.Encode(EncoderInput{picture, alpha}, settings);
}

// Encodes afresh and decodes the bytes again instead of using the distances the search reports, so
// a wrong report from the search can't hide itself. Worst() reduces the two backgrounds to one
// number to hold against the target.
double DistanceAt(const ButteraugliReference& reference, const OutputFormat& format, const Bitmap& picture, bool alpha,
                  int quality) {
    const DecodedOutput decoded = DecodeOutput(format, EncodeAt(format, picture, alpha, quality));
    return reference.Compare(decoded.pixels, decoded.hasAlpha).Worst();
}

TEST(PerceptualEncode, EachFormatAtItsLowestPassingQuality) {
    for (const bool alpha : {false, true}) {
        const Bitmap picture = Picture(alpha);
        const ButteraugliReference reference(picture, alpha);
        for (const char* name : {"jpeg", "webp", "avif", "jxl"}) {
            const OutputFormat& format = *FindOutputFormat(name);
            // With transparency, a format that can't hold alpha is left to the JPEG test below,
            // which needs a reference blended over white.
            if (alpha && !format.HoldsAlpha) continue;
            SCOPED_TRACE(std::string(name) + (alpha ? " with alpha" : ""));
            const PerceptualEncode found = EncodeForPerceptualTarget(format, picture, alpha, Encoding(), 1.5);
            EXPECT_EQ(found.format, &format);
            const PerceptualResult& result = found.result;
            ASSERT_FALSE(result.lossless);
            EXPECT_LE(result.encodes, kMaxPerceptualEncodes);
            // Equality of bytes relies on an encoder giving the same output for the same picture
            // and settings.
            EXPECT_EQ(result.bytes, EncodeAt(format, picture, alpha, result.quality));
            EXPECT_LE(DistanceAt(reference, format, picture, alpha, result.quality), 1.5);
            // Quality 1 is the bottom of the range, so there is no lower neighbour that could be
            // shown to fail.
            if (result.quality > 1) {
                EXPECT_GT(DistanceAt(reference, format, picture, alpha, result.quality - 1), 1.5);
            }
        }
    }
}

TEST(PerceptualEncode, PngIsItsLosslessEncode) {
    const OutputFormat& png = *FindOutputFormat("png");
    const Bitmap picture = Picture(true);
    const PerceptualEncode found = EncodeForPerceptualTarget(png, picture, true, Encoding(), 1.0);
    EXPECT_TRUE(found.result.lossless);
    // One encode and no comparison: the target distance plays no part in a lossless result, so
    // nothing is measured.
    EXPECT_EQ(found.result.encodes, 1);
    EXPECT_EQ(found.result.comparisons, 0);
    // The expected bytes come from default EncodeSettings, so the lossless path must not pass on a
    // quality or another changed setting.
    EXPECT_EQ(found.result.bytes, png.Encode(EncoderInput{picture, true}, EncodeSettings{}));
}

TEST(PerceptualEncode, AJpegOfATransparentPictureIsMeasuredOverWhite) {
    const Bitmap picture = Picture(true);
    const OutputFormat& jpeg = JpegOutput();
    const PerceptualEncode found = EncodeForPerceptualTarget(jpeg, picture, true, Encoding(), 1.5);
    // The encode is of the picture over white, which is also what it is measured against.
    Bitmap overWhite(picture.Width(), picture.Height(), PixelFormat::pf24bit);
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const uint8_t* p = picture.ScanLine(y) + 4 * x;
            // Adding 127 before the division rounds to the nearest value. A channel of 100 at
            // alpha 128 gives (12800 + 32385 + 127) / 255 = 177, and alpha 0 gives 255 whatever
            // the colour.
            for (int c = 0; c < 3; ++c)
                overWhite.ScanLine(y)[3 * x + c] = static_cast<uint8_t>((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
        }
    // For the bytes to match, the blend above must round exactly as the blend inside the encode
    // does; a difference of one level in a pixel could change the JPEG.
    EXPECT_EQ(found.result.bytes, EncodeAt(jpeg, overWhite, false, found.result.quality));
    const ButteraugliReference reference(overWhite, false);
    EXPECT_LE(DistanceAt(reference, jpeg, overWhite, false, found.result.quality), 1.5);
}

TEST(PerceptualEncode, SmallestIsNoLargerThanAnySingleFormat) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Bitmap picture = Picture(alpha);
        const std::vector<const OutputFormat*> all(OutputFormats().begin(), OutputFormats().end());
        const std::vector<const OutputFormat*> candidates = SmallestCandidates(all, picture, alpha);
        // Formats are compared by address, so the candidates must point at the registry's own
        // entries and not at copies.
        const bool hasJpeg = std::find(candidates.begin(), candidates.end(), &JpegOutput()) != candidates.end();
        EXPECT_EQ(hasJpeg, !alpha);
        // Transparency removes exactly one format, JPEG. A new output format without alpha would
        // break this count.
        EXPECT_EQ(candidates.size(), all.size() - (alpha ? 1 : 0));
        const PerceptualEncode smallest = EncodeSmallestForPerceptualTarget(all, picture, alpha, Encoding(), 1.5);
        // One line covers two cases: with alpha the winner must not be JPEG, and for an opaque
        // picture it just has to be set.
        EXPECT_NE(smallest.format, alpha ? &JpegOutput() : nullptr);
        for (const OutputFormat* format : candidates) {
            SCOPED_TRACE(format->Name);
            const PerceptualEncode single = EncodeForPerceptualTarget(*format, picture, alpha, Encoding(), 1.5);
            EXPECT_LE(smallest.result.bytes.size(), single.result.bytes.size());
            // When the single search is for the winning format, both calls must end at the same
            // encode, so the bytes match and not just their size.
            if (single.format == smallest.format) {
                EXPECT_EQ(single.result.bytes, smallest.result.bytes);
            }
        }
    }
}

TEST(PerceptualEncode, SmallestAmongTheFormatsGiven) {
    const Bitmap picture = Picture(false);
    const OutputFormat* jpegAndWebp[] = {&JpegOutput(), FindOutputFormat("webp")};
    const PerceptualEncode found = EncodeSmallestForPerceptualTarget(jpegAndWebp, picture, false, Encoding(), 2.5);
    // Which of the two wins depends on the encoders, so the test accepts either but nothing
    // outside the list.
    EXPECT_TRUE(found.format == jpegAndWebp[0] || found.format == jpegAndWebp[1]);
    // Only JPEG for a picture with transparency: nothing holds it.
    const OutputFormat* jpegOnly[] = {&JpegOutput()};
    // The error must come from the choice of candidates: the list is not empty, but dropping JPEG
    // for a transparent picture leaves nothing to encode.
    EXPECT_THROW(EncodeSmallestForPerceptualTarget(jpegOnly, Picture(true), true, Encoding(), 2.5),
                 EInvalidGraphicOperation);
}

TEST(PerceptualEncode, SmallestWithASizeNoFormatReachesGivesEveryReason) {
    const Bitmap picture = Picture(false);
    const OutputFormat* formats[] = {&JpegOutput(), FindOutputFormat("webp")};
    try {
        // The last argument is the size limit in bytes, set so low that both formats pass the
        // distance but miss the size.
        EncodeSmallestForPerceptualTarget(formats, picture, false, Encoding(), 1.0, 500);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        // The text is checked in pieces because the sizes and qualities between them depend on the
        // encoders. Both format names must appear, so the error has to gather the failures of the
        // whole list instead of stopping at the first.
        EXPECT_NE(text.find("Butteraugli distance 1 needs "), std::string::npos) << text;
        EXPECT_NE(text.find(" with JPEG (quality "), std::string::npos) << text;
        EXPECT_NE(text.find(" with WebP (quality "), std::string::npos) << text;
        EXPECT_NE(text.find("over the target size of 500 bytes"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tamblor
