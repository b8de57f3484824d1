// The perceptual quality target: the Butteraugli comparison against
// butteraugli_main, the lowest-quality search with the JPEG encoder, levels as
// the user writes them, a conflicting byte size, and pictures with alpha.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "imaging/butteraugli_distance.h"
#include "imaging/loading.h"
#include "imaging/perceptual_target.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::DecodedJpeg;
using test::Fixture;
using test::Quote;
using test::ScratchDir;

// The photo-like fixture (plasma, blurred), 360 x 270, as a 32-bit bitmap.
const Bitmap& Plasma() {
    // Loaded on first use and then shared by the tests. It must stay unchanged, and since it lives
    // until the program ends, codecs may keep a reference to it.
    static const std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(Fixture("size_rules/plasma.png"));
    return *picture;
}

// The yardstick for the search's bytes: defaults with nothing but the quality changed. JpegCodec
// encodes through it too, so the search and the checks can't drift apart in their settings.
std::vector<uint8_t> JpegAt(const Bitmap& picture, int quality) {
    JPEGSettings settings = JPEGDefaults();
    settings.JPEGQuality = static_cast<uint8_t>(quality);
    return EncodeJPEG(picture, settings);
}

// The JPEG output path as the search's codec: our encoder, decoded as the
// program opens JPEG files.
QualityCodec JpegCodec(const Bitmap& picture) {
    // No lossless encode is set, so a search that fails at quality 100 has to report an error. A
    // test that wants the fallback adds one itself.
    QualityCodec codec;
    codec.name = "JPEG";
    // The picture is captured by reference and must outlive the codec.
    codec.encode = [&picture](int quality) {
        CandidateEncode candidate;
        candidate.bytes = JpegAt(picture, quality);
        candidate.decoded = DecodedJpeg(candidate.bytes);
        return candidate;
    };
    return codec;
}

// Measures one quality independently of the search. The false says that the decoded JPEG has no
// alpha.
double WorstDistance(const ButteraugliReference& reference, const Bitmap& picture, int quality) {
    return reference.Compare(DecodedJpeg(JpegAt(picture, quality)), false).Worst();
}

// Writes the picture as an 8-bit RGB PNG without colour chunks (sRGB, as
// butteraugli_main assumes); with `background` >= 0 a 32-bit picture's
// fourth byte is taken as alpha and blended over that grey level.
void WritePng(const fs::path& path, const Bitmap& picture, int background = -1) {
    const int bytes = picture.BytesPerPixel();
    std::vector<uint8_t> rgb(static_cast<size_t>(picture.Width()) * picture.Height() * 3);
    for (int y = 0; y < picture.Height(); ++y) {
        const uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < picture.Width(); ++x) {
            uint8_t* out = &rgb[(static_cast<size_t>(y) * picture.Width() + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // Bitmap rows hold blue, green, red, while the PNG wants red first: c = 0 reads
                // byte 2 and c = 2 reads byte 0.
                int v = row[x * bytes + 2 - c];
                if (background >= 0) {
                    // Reads a fourth byte per pixel, so a background may be given for 32-bit
                    // pictures only.
                    const int a = row[x * bytes + 3];
                    // Blends with rounding to the nearest level. A value of 200 at alpha 51
                    // becomes (10200 + 52020 + 127) / 255 = 244 over white and (10200 + 127) / 255
                    // = 40 over black.
                    v = (v * a + background * (255 - a) + 127) / 255;
                }
                out[c] = static_cast<uint8_t>(v);
            }
        }
    }
    // libpng's simplified interface expects the struct zeroed and its version set before the write
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.Width());
    image.height = static_cast<png_uint_32>(picture.Height());
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are packed without padding, as the rgb buffer
    // is. ASSERT_TRUE can be used here because the function returns void; on failure it leaves
    // this helper but not the calling test.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) << image.message;
}

// The "3-norm" butteraugli_main prints for the pair.
double ToolDistance(const fs::path& reference, const fs::path& distorted) {
    // The paths are quoted because popen passes the command to a shell. Error output is dropped,
    // so what is read below is the tool's standard output.
    const std::string command = "butteraugli_main " + Quote(reference) + " " + Quote(distorted) + " 2>/dev/null";
    // pclose as the deleter closes the pipe on each way out of the function.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return -1;
    char line[256];
    // Stays -1 if the tool doesn't run or prints no such line. That is no possible distance, so
    // the caller's comparison fails instead of passing by chance.
    double norm = -1;
    // Skips lines until one matches; sscanf leaves norm alone on the others.
    while (std::fgets(line, sizeof line, pipe.get()))
        if (std::sscanf(line, "3-norm: %lf", &norm) == 1) break;
    return norm;
}

// The fixture's colours with a given colour everywhere or its own colours, and
// an alpha made from its green channel (0..255, so some pixels are fully
// transparent and some opaque).
Bitmap WithAlpha(const Bitmap& source, int colour) {
    // The source must be 32-bit too, since both rows are indexed with four bytes per pixel.
    Bitmap picture(source.Width(), source.Height(), PixelFormat::pf32bit);
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* in = source.ScanLine(y);
        uint8_t* out = picture.ScanLine(y);
        for (int x = 0; x < source.Width(); ++x) {
            // A negative colour keeps the source's own colours; 0 or 255 fills all three channels
            // with that value.
            for (int c = 0; c < 3; ++c) out[4 * x + c] = colour >= 0 ? static_cast<uint8_t>(colour) : in[4 * x + c];
            // Byte 1 is green in the blue, green, red order.
            out[4 * x + 3] = in[4 * x + 1];
        }
    }
    return picture;
}

// A codec that keeps the colours exact and loses only in the alpha plane,
// coded as a grey JPEG at the quality: its loss shows over one background
// more than over the other.
QualityCodec AlphaJpegCodec(const Bitmap& picture) {
    QualityCodec codec;
    codec.name = "alpha JPEG";
    // Captures the picture by reference, so it has to outlive the codec.
    codec.encode = [&picture](int quality) {
        Bitmap alpha(picture.Width(), picture.Height(), PixelFormat::pf24bit);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                for (int c = 0; c < 3; ++c) alpha.ScanLine(y)[3 * x + c] = picture.ScanLine(y)[4 * x + 3];
        CandidateEncode candidate;
        candidate.bytes = JpegAt(alpha, quality);
        const Bitmap decodedAlpha = DecodedJpeg(candidate.bytes);
        // Starts from a full copy, so the colours stay exact, and the loop below replaces the
        // fourth byte alone.
        candidate.decoded = picture;
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                candidate.decoded.ScanLine(y)[4 * x + 3] =
                    decodedAlpha.ScanLine(y)[x * decodedAlpha.BytesPerPixel() + 1];
        // Without this flag the comparison would treat the decoded picture as opaque, and the loss
        // in alpha would go unmeasured.
        candidate.decodedHasAlpha = true;
        return candidate;
    };
    return codec;
}

TEST(ButteraugliDistance, EqualsButteraugliMainOnTheSamePair) {
    const fs::path dir = ScratchDir("butteraugli_tool");
    const fs::path referencePng = dir / "reference.png";
    WritePng(referencePng, Plasma());
    // Built once and compared with several encodes, as the search does it.
    const ButteraugliReference reference(Plasma(), false);
    for (const int quality : {20, 60, 90}) {
        SCOPED_TRACE("JPEG quality " + std::to_string(quality));
        const Bitmap decoded = DecodedJpeg(JpegAt(Plasma(), quality));
        const fs::path distortedPng = dir / ("q" + std::to_string(quality) + ".png");
        WritePng(distortedPng, decoded);
        const ButteraugliDistances ours = reference.Compare(decoded, false);
        // An opaque pair shows no background, so both distances must be exactly the same number.
        EXPECT_EQ(ours.overWhite, ours.overBlack);
        // The tool prints six decimals.
        EXPECT_NEAR(ours.overWhite, ToolDistance(referencePng, distortedPng), 2e-6);
    }
}

TEST(ButteraugliDistance, AlphaPicturesAreComparedOverWhiteAndOverBlackAsTheToolSeesThem) {
    const fs::path dir = ScratchDir("butteraugli_alpha");
    // The -1 keeps the fixture's colours, so the blended pictures differ between the two
    // backgrounds in colour as well as in brightness.
    const Bitmap picture = WithAlpha(Plasma(), -1);
    // Quality 30 is low enough to leave a visible loss in alpha for both sides to measure.
    const CandidateEncode candidate = AlphaJpegCodec(picture).encode(30);
    const ButteraugliReference reference(picture, true);
    EXPECT_TRUE(reference.Transparent());
    const ButteraugliDistances ours = reference.Compare(candidate.decoded, true);
    // The tool is given flattened RGB files. Blending the reference and the encode over the same
    // grey level reproduces one of the two comparisons that Compare makes in a single call.
    for (const int background : {255, 0}) {
        SCOPED_TRACE("background " + std::to_string(background));
        const fs::path referencePng = dir / ("reference" + std::to_string(background) + ".png");
        const fs::path distortedPng = dir / ("distorted" + std::to_string(background) + ".png");
        WritePng(referencePng, picture, background);
        WritePng(distortedPng, candidate.decoded, background);
        EXPECT_NEAR(background == 255 ? ours.overWhite : ours.overBlack, ToolDistance(referencePng, distortedPng),
                    2e-6);
    }
    // An opaque encode of a transparent picture is compared over both as well:
    // over black it is far off.
    Bitmap overWhite = candidate.decoded;
    for (int y = 0; y < overWhite.Height(); ++y)
        for (int x = 0; x < overWhite.Width(); ++x) {
            uint8_t* p = overWhite.ScanLine(y) + 4 * x;
            // Blends in place over white. The fourth byte keeps its old alpha, but the picture is
            // passed as opaque below.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
        }
    const ButteraugliDistances opaque = reference.Compare(overWhite, false);
    EXPECT_NEAR(opaque.overWhite, ours.overWhite, 0.05);
    // Where alpha is 0 the reference turns black over black, while the flattened encode stays at
    // 255. An encode that drops transparency must therefore fail by a wide margin, even though it
    // matches over white.
    EXPECT_GT(opaque.overBlack, 5.0);
}

TEST(ButteraugliDistance, RefusesAPictureOfAnotherSize) {
    const ButteraugliReference reference(Plasma(), false);
    // One column narrower is enough: the sizes must be equal, and the message names the encode's
    // size first and the picture's second.
    const Bitmap other(Plasma().Width() - 1, Plasma().Height(), PixelFormat::pf24bit);
    try {
        reference.Compare(other, false);
        FAIL() << "no error";
    } catch (const EInvalidGraphic& error) {
        EXPECT_STREQ(error.what(),
                     "Butteraugli comparison: the encode decodes to 359 x 270 pixels, the picture has 360 x 270");
    }
}

TEST(PerceptualTarget, ChoosesTheLowestQualityThatPasses) {
    const ButteraugliReference reference(Plasma(), false);
    const QualityCodec codec = JpegCodec(Plasma());
    // One above the highest quality, so the first, strictest distance passes the order check
    // below.
    int previousQuality = 101;
    // The distances must stay in rising order, because each result is checked against the one
    // before it.
    for (const double distance : {0.8, 1.0, 1.5, 2.5, 4.0, 10.0}) {
        SCOPED_TRACE("distance " + FormatDistance(distance));
        const PerceptualResult result = FindLowestPassingQuality(reference, distance, codec);
        ASSERT_GE(result.quality, 1);
        EXPECT_FALSE(result.lossless);
        EXPECT_LE(result.encodes, kMaxPerceptualEncodes);
        EXPECT_LE(result.comparisons, kMaxPerceptualEncodes);
        // The written bytes are the plain encode at that quality, and it passes
        // when measured again.
        EXPECT_EQ(result.bytes, JpegAt(Plasma(), result.quality));
        const double atQuality = WorstDistance(reference, Plasma(), result.quality);
        // Exact equality of doubles is meant: the same bytes, decoded and compared in the same
        // way, must give the same number.
        EXPECT_EQ(result.distances.Worst(), atQuality);
        EXPECT_LE(atQuality, distance);
        // One quality less is too far.
        if (result.quality > 1) {
            EXPECT_GT(WorstDistance(reference, Plasma(), result.quality - 1), distance);
        }
        // A looser target never asks for more.
        EXPECT_LE(result.quality, previousQuality);
        previousQuality = result.quality;
    }
    // The loosest level lets the quality drop a long way.
    EXPECT_LT(previousQuality, 50);
}

TEST(PerceptualTarget, QualityOneWhenEverythingPasses) {
    // A flat grey picture looks the same at any quality.
    Bitmap flat(64, 48, PixelFormat::pf24bit);
    for (int y = 0; y < flat.Height(); ++y)
        for (int x = 0; x < flat.Width() * 3; ++x) flat.ScanLine(y)[x] = 128;
    const ButteraugliReference reference(flat, false);
    const PerceptualResult result = FindLowestPassingQuality(reference, 1.0, JpegCodec(flat));
    // The search must go down to the end of the range and not stop at a quality that merely
    // passes.
    EXPECT_EQ(result.quality, 1);
    EXPECT_LE(result.distances.Worst(), 1.0);
}

TEST(PerceptualTarget, BeyondQuality100TheLosslessEncodeOrAReason) {
    // Red and blue columns one pixel wide: JPEG's halved colour resolution
    // blurs them into purple at any quality.
    Bitmap stripes(64, 48, PixelFormat::pf24bit);
    for (int y = 0; y < stripes.Height(); ++y)
        for (int x = 0; x < stripes.Width(); ++x) {
            uint8_t* p = stripes.ScanLine(y) + 3 * x;
            // In blue, green, red order, odd columns become pure blue and even columns pure red.
            p[0] = x % 2 ? 255 : 0, p[1] = 0, p[2] = x % 2 ? 0 : 255;
        }
    const ButteraugliReference reference(stripes, false);
    const double at100 = WorstDistance(reference, stripes, 100);
    // A precondition of the test: if quality 100 passed, neither the error nor the lossless
    // fallback below would be reached.
    ASSERT_GT(at100, 1.0) << "the stripes must be out of JPEG's reach";
    QualityCodec codec = JpegCodec(stripes);
    try {
        FindLowestPassingQuality(reference, 1.0, codec);
        FAIL() << "no error";
    } catch (const EPerceptualUnreachable& error) {
        // The exception carries the exact distance; the message alone is rounded.
        EXPECT_EQ(error.BestDistance(), at100);
        // The message rounds up to three decimals, so a miss can't read as a hit: 1.0001 is shown
        // as 1.001 and not as 1.
        const std::string rounded = FormatDistance(std::ceil(at100 * 1000) / 1000);
        EXPECT_EQ(std::string(error.what()),
                  "cannot reach Butteraugli distance 1 with JPEG: " + rounded + " at quality 100");
    }
    // A format with a lossless encode takes it, within the budget.
    const std::vector<uint8_t> losslessBytes(1234, 7);
    codec.encodeLossless = [&] { return losslessBytes; };
    const PerceptualResult result = FindLowestPassingQuality(reference, 1.0, codec);
    EXPECT_TRUE(result.lossless);
    // Quality 0 lies outside the 1 to 100 range and goes with a lossless result.
    EXPECT_EQ(result.quality, 0);
    EXPECT_EQ(result.bytes, losslessBytes);
    EXPECT_EQ(result.distances.Worst(), 0.0);
    EXPECT_LE(result.encodes, kMaxPerceptualEncodes);
    EXPECT_LE(result.comparisons, kMaxPerceptualEncodes);
}

TEST(PerceptualTarget, ATargetSizeMustHoldToo) {
    const ButteraugliReference reference(Plasma(), false);
    const QualityCodec codec = JpegCodec(Plasma());
    // Run without a limit first, because the size at the lowest passing quality depends on the
    // encoder. The cases below are built around it.
    const PerceptualResult free = FindLowestPassingQuality(reference, 1.5, codec);
    const int64_t needed = static_cast<int64_t>(free.bytes.size());
    struct Case {
        int64_t maxBytes, extraBytes;
        bool fits;
    };
    // The limit is inclusive and applies to the encode plus the extra bytes. needed with 0 extra
    // fits exactly, needed + 100 leaves just enough room for 100 extra, and needed - 1, or one
    // extra byte at needed, is already too much.
    for (const Case& c : {Case{needed, 0, true}, Case{needed + 100, 100, true}, Case{needed - 1, 0, false},
                          Case{needed, 1, false}, Case{1000, 0, false}}) {
        SCOPED_TRACE("max " + std::to_string(c.maxBytes) + " extra " + std::to_string(c.extraBytes));
        if (c.fits) {
            const PerceptualResult result = FindLowestPassingQuality(reference, 1.5, codec, c.maxBytes, c.extraBytes);
            // A limit that holds must not change the choice: the quality isn't raised to use up
            // spare room.
            EXPECT_EQ(result.quality, free.quality);
            EXPECT_EQ(result.bytes, free.bytes);
            continue;
        }
        try {
            FindLowestPassingQuality(reference, 1.5, codec, c.maxBytes, c.extraBytes);
            FAIL() << "no error";
        } catch (const EPerceptualOverSize& error) {
            EXPECT_EQ(error.NeededBytes(), needed + c.extraBytes);
            // Kilobytes are rounded up, so 20481 bytes are shown as 21 KB and the stated size is
            // never below the real one. The limit itself is printed in bytes.
            const int64_t kb = (needed + c.extraBytes + 1023) / 1024;
            EXPECT_EQ(std::string(error.what()), "Butteraugli distance 1.5 needs " + std::to_string(kb) +
                                                     " KB with JPEG (quality " + std::to_string(free.quality) +
                                                     "), over the target size of " + std::to_string(c.maxBytes) +
                                                     " bytes");
        }
    }
}

TEST(PerceptualTarget, AlphaMustPassOverWhiteAndOverBlack) {
    // White colours: alpha loss is invisible over white, so only the comparison
    // over black can ask for a quality above 1; black colours the other way round.
    for (const int colour : {255, 0}) {
        SCOPED_TRACE("colour " + std::to_string(colour));
        // With one colour everywhere the background of the same colour hides alpha completely:
        // white over white blends to 255 at any alpha, black over black to 0.
        const Bitmap picture = WithAlpha(Plasma(), colour);
        const ButteraugliReference reference(picture, true);
        const QualityCodec codec = AlphaJpegCodec(picture);
        const PerceptualResult result = FindLowestPassingQuality(reference, 1.5, codec);
        // The check at one quality less needs a quality to go down to, so the test stops here if
        // the search ended at 1.
        ASSERT_GT(result.quality, 1);
        auto at = [&](int quality) {
            const CandidateEncode candidate = codec.encode(quality);
            return reference.Compare(candidate.decoded, candidate.decodedHasAlpha);
        };
        const ButteraugliDistances chosen = at(result.quality);
        const ButteraugliDistances below = at(result.quality - 1);
        // The background that matches the colour hides the loss and the other one shows it. The
        // references point into chosen, which lives to the end of this pass.
        const double& hidden = colour == 255 ? chosen.overWhite : chosen.overBlack;
        const double& shown = colour == 255 ? chosen.overBlack : chosen.overWhite;
        EXPECT_LT(hidden, 0.01);
        EXPECT_LE(shown, 1.5);
        // One quality less fails over the revealing background alone, which shows that this
        // comparison decided the result. A search that looked at the hiding background would have
        // gone on down to quality 1.
        EXPECT_GT((colour == 255 ? below.overBlack : below.overWhite), 1.5);
        EXPECT_LT((colour == 255 ? below.overWhite : below.overBlack), 0.01);
    }
}

TEST(PerceptualLevel, ParsesNamesAndDistances) {
    struct Case {
        const char* text;
        double distance;
        const char* name;
        const char* written;
    };
    // Names are matched without regard to case and come back in lower case. A plain number leaves
    // the name empty, and Text() writes it in its shortest form: 10.0 becomes 10 and .5 becomes
    // 0.5. Both ends of the range, 0.3 and 10, are accepted.
    for (const Case& c :
         {Case{"lossless-looking", 1.0, "lossless-looking", "lossless-looking"}, Case{"high", 1.5, "high", "high"},
          Case{"web", 2.5, "web", "web"}, Case{"HIGH", 1.5, "high", "high"}, Case{"0.3", 0.3, "", "0.3"},
          Case{"10", 10, "", "10"}, Case{"10.0", 10, "", "10"}, Case{"2", 2, "", "2"}, Case{"1.25", 1.25, "", "1.25"},
          Case{".5", 0.5, "", "0.5"}}) {
        SCOPED_TRACE(c.text);
        const PerceptualLevel level = ParsePerceptualLevel(c.text);
        // Compared exactly, so the parser must arrive at the same double as the compiler does for
        // the literal.
        EXPECT_EQ(level.distance, c.distance);
        EXPECT_EQ(level.name, c.name);
        EXPECT_EQ(level.Text(), c.written);
    }
}

TEST(PerceptualLevel, RefusesOtherTextWithTheReason) {
    const std::string expected = "(expected lossless-looking, high, web or a Butteraugli distance from 0.3 to 10)";
    struct Case {
        const char* text;
        const char* message;
    };
    // Two kinds of refusal. Signs, exponents, spaces, nan and trailing letters are rejected as
    // text, even where a C number parser would take them, as with 1e0 or +1. Plain decimals
    // outside the limits get the range message, tested just beyond each end with 0.29 and 10.01.
    for (const Case& c :
         {Case{"", "'' is no quality level "}, Case{"abc", "'abc' is no quality level "},
          Case{"1.5x", "'1.5x' is no quality level "}, Case{"-1", "'-1' is no quality level "},
          Case{"+1", "'+1' is no quality level "}, Case{"1e0", "'1e0' is no quality level "},
          Case{"nan", "'nan' is no quality level "}, Case{"inf", "'inf' is no quality level "},
          Case{" 1", "' 1' is no quality level "}, Case{"1..2", "'1..2' is no quality level "},
          Case{".", "'.' is no quality level "}, Case{"highest", "'highest' is no quality level "},
          Case{"0", "distance 0 is out of range "}, Case{"0.29", "distance 0.29 is out of range "},
          Case{"10.01", "distance 10.01 is out of range "}, Case{"1000000", "distance 1000000 is out of range "}}) {
        SCOPED_TRACE(c.text);
        try {
            ParsePerceptualLevel(c.text);
            // Records the failure without leaving the test, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // The whole message is compared, including the quoted input and the shared hint about
            // what is accepted, so a change in wording must be made here too.
            EXPECT_EQ(std::string(error.what()), std::string(c.message) + expected);
        }
    }
}

}  // namespace
}  // namespace tamblor
