// The output writers (writers/): each format's output decoded by the format's
// own library (libwebp, libpng, libavif, libjxl) against the picture that went
// in: size, PSNR at quality 90 within the range measured for it, alpha kept
// (exactly where the format keeps it exactly), no alpha channel for an
// all-opaque picture, EXIF and XMP found in the container, clear errors for
// pictures and settings a format cannot take, the same bytes as the format's
// own command-line tool at quality 80, JPEG XL from a JPEG's own coefficients
// giving the JPEG back through djxl, and the output registry's lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/errors.h"
#include "imaging/metadata.h"
#include "imaging/webp_metadata.h"
#include "reference_decoders.h"
#include "test_support.h"
#include "writers/avif_writer.h"
#include "writers/jxl_from_jpeg.h"
#include "writers/jxl_writer.h"
#include "writers/output_registry.h"
#include "writers/png_writer.h"
#include "writers/webp_writer.h"
#include "writers/writer_support.h"

using namespace tamblor;
using namespace tamblor::test;
namespace fs = std::filesystem;

namespace {

constexpr double kExact = std::numeric_limits<double>::infinity();

// ------------------------------------------------------------ the pictures

enum class AlphaPattern {
    None,      // no alpha
    Opaque,    // alpha present, every pixel 255
    Gradient,  // alpha 0..255 across the picture
    Holes,     // opaque with fully transparent squares
};

const char* Name(AlphaPattern pattern) {
    switch (pattern) {
        case AlphaPattern::None:
            return "no alpha";
        case AlphaPattern::Opaque:
            return "opaque alpha";
        case AlphaPattern::Gradient:
            return "alpha gradient";
        case AlphaPattern::Holes:
            return "transparent holes";
    }
    return "?";
}

bool HasTransparency(AlphaPattern pattern) {
    return pattern == AlphaPattern::Gradient || pattern == AlphaPattern::Holes;
}

// A photo-like picture of odd size: smooth colour gradients, a disc, a few
// hard edges and a little deterministic texture; `grey` makes R = G = B.
Bitmap TestPicture(int width, int height, AlphaPattern alpha, bool grey = false) {
    Bitmap bitmap(width, height, PixelFormat::pf32bit);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            const int dx = x - width / 2, dy = y - height / 3;
            const bool disc = dx * dx + dy * dy < (height / 4) * (height / 4);
            int r = 40 + 180 * x / width + noise, g = 60 + 150 * y / height + noise,
                b = disc ? 200 + noise : 90 + 40 * ((x / 16 + y / 16) % 2) + noise;
            if (grey) r = g = b = (r + g + b) / 3;
            uint8_t* p = row + 4 * x;
            p[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
            switch (alpha) {
                case AlphaPattern::None:
                    p[3] = 0;
                    break;  // not alpha: must be ignored
                case AlphaPattern::Opaque:
                    p[3] = 255;
                    break;
                case AlphaPattern::Gradient:
                    p[3] = static_cast<uint8_t>(255 * x / (width - 1));
                    break;
                case AlphaPattern::Holes:
                    p[3] = ((x / 20) % 3 == 1 && (y / 20) % 3 == 1) ? 0 : 255;
                    break;
            }
        }
    }
    return bitmap;
}

// Where the writer's decoding library and reference tools are.
struct FormatUnderTest {
    const OutputFormat* format;
    Decoded (*decode)(const std::vector<uint8_t>&);
};

const FormatUnderTest kWebp{&kWebpOutput, DecodeWebp};
const FormatUnderTest kPng{&kPngOutput, DecodePng};
const FormatUnderTest kAvif{&kAvifOutput, DecodeAvif};
const FormatUnderTest kJxl{&kJxlOutput, DecodeJxl};

// ------------------------------------------------------------ comparing

// PSNR in dB of the colours over the pixels the input shows mostly (alpha at
// least 128, or every pixel without alpha); infinity when equal. Lossy codecs
// spend fewer bits on the colour of pixels that hardly show.
double ColourPsnr(const Bitmap& input, bool inputAlpha, const Decoded& decoded) {
    double sum = 0;
    size_t count = 0;
    for (int y = 0; y < input.Height(); ++y)
        for (int x = 0; x < input.Width(); ++x) {
            const uint8_t* a = input.ScanLine(y) + 4 * x;
            if (inputAlpha && a[3] < 128) continue;
            const uint8_t* b = decoded.bgra.data() + (size_t(y) * decoded.width + x) * 4;
            for (int c = 0; c < 3; ++c, ++count) sum += double(a[c] - b[c]) * (a[c] - b[c]);
        }
    if (sum == 0) return kExact;
    return 10 * std::log10(255.0 * 255.0 * count / sum);
}

// The largest difference of an alpha value; exact colours of every visible pixel.
int AlphaError(const Bitmap& input, const Decoded& decoded) {
    int worst = 0;
    for (int y = 0; y < input.Height(); ++y)
        for (int x = 0; x < input.Width(); ++x)
            worst = std::max(
                worst, std::abs(input.ScanLine(y)[4 * x + 3] - decoded.bgra[(size_t(y) * decoded.width + x) * 4 + 3]));
    return worst;
}

bool VisibleColoursEqual(const Bitmap& input, bool inputAlpha, const Decoded& decoded) {
    for (int y = 0; y < input.Height(); ++y)
        for (int x = 0; x < input.Width(); ++x) {
            const uint8_t* a = input.ScanLine(y) + 4 * x;
            const uint8_t* b = decoded.bgra.data() + (size_t(y) * decoded.width + x) * 4;
            if (inputAlpha && a[3] == 0) continue;
            if (std::memcmp(a, b, 3) != 0) return false;
        }
    return true;
}

// ------------------------------------------------------------ round trips

struct RoundTripCase {
    const FormatUnderTest* format;
    const char* what;
    EncodeSettings settings;
    AlphaPattern alpha;
    bool grey;
    // PSNR of the colours: the encode is neither worse nor better than its
    // settings make it (kExact for lossless). Measured on this picture (its
    // texture costs bits): WebP q90 35.1-35.4 dB, q30 29.1, grey q90 41.6;
    // AVIF q90 36.7-36.9 (4:4:4 44.9), q30 29.6, grey 46.7; JPEG XL q90
    // 37.1-37.6, q30 31.5, grey 41.9. Alpha errors: AVIF 1, JPEG XL 1 (4 at
    // hard edges).
    double minPsnr, maxPsnr;
    // Largest alpha difference (0: alpha kept exactly).
    int alphaTolerance;
};

EncodeSettings Quality(int quality, int effort = 0) { return {.quality = quality, .effort = effort}; }
EncodeSettings Lossless(int effort = 0) { return {.effort = effort, .lossless = true}; }

const RoundTripCase kRoundTrips[] = {
    // WebP lossy: alpha is compressed losslessly (cwebp's default alpha quality 100).
    {&kWebp, "lossy q90", Quality(90), AlphaPattern::None, false, 34, 37.5, 0},
    {&kWebp, "lossy q90, opaque alpha", Quality(90), AlphaPattern::Opaque, false, 34, 37.5, 0},
    {&kWebp, "lossy q90, alpha gradient", Quality(90), AlphaPattern::Gradient, false, 34, 37.5, 0},
    {&kWebp, "lossy q90, holes, effort 1", Quality(90, 1), AlphaPattern::Holes, false, 34, 37.5, 0},
    {&kWebp, "lossy q90, effort 9", Quality(90, 9), AlphaPattern::None, false, 34, 37.5, 0},
    {&kWebp, "lossy q30", Quality(30), AlphaPattern::None, false, 27.5, 31, 0},
    {&kWebp, "lossy q90 grey", Quality(90), AlphaPattern::None, true, 40, 43.5, 0},
    {&kWebp, "lossless", Lossless(), AlphaPattern::None, false, kExact, kExact, 0},
    {&kWebp, "lossless, alpha gradient", Lossless(), AlphaPattern::Gradient, false, kExact, kExact, 0},
    {&kWebp, "lossless, holes, effort 1", Lossless(1), AlphaPattern::Holes, false, kExact, kExact, 0},
    // AVIF: alpha through the same quantizer as the colour; 4:2:0 unless asked.
    {&kAvif, "q90", Quality(90), AlphaPattern::None, false, 35.5, 39, 0},
    {&kAvif, "q90, opaque alpha", Quality(90), AlphaPattern::Opaque, false, 35.5, 39, 0},
    {&kAvif, "q90, alpha gradient", Quality(90), AlphaPattern::Gradient, false, 35.5, 39, 3},
    {&kAvif, "q90, holes, effort 9", Quality(90, 9), AlphaPattern::Holes, false, 35, 38.5, 3},
    {&kAvif, "q90 4:4:4", {.quality = 90, .subsampleChroma = false}, AlphaPattern::None, false, 43.5, 47, 0},
    {&kAvif, "q30, effort 1", Quality(30, 1), AlphaPattern::None, false, 28, 31.5, 0},
    {&kAvif, "q90 grey", Quality(90), AlphaPattern::None, true, 45, 49, 0},
    // JPEG XL: lossy alpha; quality 100 is lossless, as in cjxl.
    {&kJxl, "q90", Quality(90), AlphaPattern::None, false, 36, 39.5, 0},
    {&kJxl, "q90, opaque alpha", Quality(90), AlphaPattern::Opaque, false, 36, 39.5, 0},
    {&kJxl, "q90, alpha gradient", Quality(90), AlphaPattern::Gradient, false, 36, 39.5, 3},
    {&kJxl, "q90, holes, effort 3", Quality(90, 3), AlphaPattern::Holes, false, 35.5, 39, 8},
    {&kJxl, "q30", Quality(30), AlphaPattern::None, false, 30, 33.5, 0},
    {&kJxl, "q90 grey", Quality(90), AlphaPattern::None, true, 40.5, 44, 0},
    {&kJxl, "lossless", Lossless(), AlphaPattern::None, false, kExact, kExact, 0},
    {&kJxl, "q100", Quality(100), AlphaPattern::Holes, false, kExact, kExact, 0},
    {&kJxl, "lossless, alpha gradient, effort 1", Lossless(1), AlphaPattern::Gradient, false, kExact, kExact, 0},
    // PNG: always exact.
    {&kPng, "rgb", {}, AlphaPattern::None, false, kExact, kExact, 0},
    {&kPng, "opaque alpha", {}, AlphaPattern::Opaque, false, kExact, kExact, 0},
    {&kPng, "alpha gradient", {}, AlphaPattern::Gradient, false, kExact, kExact, 0},
    {&kPng, "holes, effort 3", Quality(90, 3), AlphaPattern::Holes, false, kExact, kExact, 0},
    {&kPng, "grey", {}, AlphaPattern::None, true, kExact, kExact, 0},
    {&kPng, "grey with alpha", {}, AlphaPattern::Gradient, true, kExact, kExact, 0},
};

TEST(Writers, RoundTripThroughTheFormatsOwnDecoder) {
    for (const RoundTripCase& c : kRoundTrips) {
        SCOPED_TRACE(std::string(c.format->format->Name) + " " + c.what + ", " + Name(c.alpha));
        const Bitmap picture = TestPicture(161, 97, c.alpha, c.grey);
        const bool inputAlpha = c.alpha != AlphaPattern::None;
        const std::vector<uint8_t> bytes = c.format->format->Encode({picture, inputAlpha}, c.settings);
        const Decoded decoded = c.format->decode(bytes);
        ASSERT_EQ(decoded.width, 161);
        ASSERT_EQ(decoded.height, 97);
        EXPECT_EQ(decoded.alpha, HasTransparency(c.alpha)) << "alpha channel written";
        const double psnr = ColourPsnr(picture, inputAlpha, decoded);
        EXPECT_GE(psnr, c.minPsnr);
        EXPECT_LE(psnr, c.maxPsnr);
        if (c.minPsnr == kExact) {
            EXPECT_TRUE(VisibleColoursEqual(picture, HasTransparency(c.alpha), decoded));
        }
        if (HasTransparency(c.alpha)) {
            EXPECT_LE(AlphaError(picture, decoded), c.alphaTolerance);
        }
    }
}

// Lossless, effort trades time for bytes alone: the slowest setting is not
// larger than the fastest. (Lossy, a slower encode may spend its time on
// quality instead: libaom's and libjxl's do; the tool comparisons below check
// the lossy efforts' mappings.)
TEST(Writers, LosslessEffortNineIsNoLargerThanEffortOne) {
    const Bitmap picture = TestPicture(161, 97, AlphaPattern::None);
    for (const OutputFormat* format : OutputFormats()) {
        if (!format->HasLossless || !format->EffortApplies) continue;
        SCOPED_TRACE(format->Name);
        const EncodeSettings fast{.effort = 1, .lossless = true};
        EncodeSettings slow = fast;
        slow.effort = 9;
        EXPECT_LE(format->Encode({picture, false}, slow).size(), format->Encode({picture, false}, fast).size());
    }
}

// Quality orders the lossy sizes; the same call gives the same bytes.
TEST(Writers, QualityOrdersSizesAndEncodingIsRepeatable) {
    const Bitmap picture = TestPicture(161, 97, AlphaPattern::None);
    for (const FormatUnderTest* f : {&kWebp, &kAvif, &kJxl}) {
        SCOPED_TRACE(f->format->Name);
        size_t previous = 0;
        for (const int quality : {10, 50, 90, 100}) {
            const std::vector<uint8_t> bytes = f->format->Encode({picture, false}, Quality(quality));
            EXPECT_GT(bytes.size(), previous) << "quality " << quality;
            EXPECT_EQ(bytes, f->format->Encode({picture, false}, Quality(quality)));
            previous = bytes.size();
        }
    }
}

// ------------------------------------------------------------ metadata

// The TIFF structure of a small EXIF (orientation 1) and an XMP packet.
const std::vector<uint8_t> kExif = OrientationOnlyExif(1);
const std::string kXmpText =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>tamblor</dc:format>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
const std::vector<uint8_t> kXmp(kXmpText.begin(), kXmpText.end());

// PNG: the eXIf payload and the iTXt "XML:com.adobe.xmp" text, and the chunk types in order.
struct PngChunks {
    std::vector<std::string> types;
    std::vector<uint8_t> exif, xmp;
};

PngChunks ReadPngChunks(const std::vector<uint8_t>& png) {
    PngChunks out;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | png[at + 2] << 8 | png[at + 3];
        if (length > png.size() - at - 12) break;
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        const uint8_t* data = png.data() + at + 8;
        out.types.push_back(type);
        if (type == "eXIf") out.exif.assign(data, data + length);
        static const char kKey[] = "XML:com.adobe.xmp";
        // keyword, NUL, compression flag 0, method 0, empty language, NUL, empty translated keyword, NUL
        if (type == "iTXt" && length >= sizeof kKey + 4 && std::memcmp(data, kKey, sizeof kKey) == 0 &&
            data[sizeof kKey] == 0 && data[sizeof kKey + 2] == 0 && data[sizeof kKey + 3] == 0)
            out.xmp.assign(data + sizeof kKey + 4, data + length);
        at += 12 + size_t(length);
    }
    return out;
}

TEST(Writers, MetadataGoesIntoTheContainer) {
    const Bitmap picture = TestPicture(40, 30, AlphaPattern::Holes);
    for (const bool withExif : {false, true})
        for (const bool withXmp : {false, true}) {
            SCOPED_TRACE(std::string(withExif ? "EXIF" : "no EXIF") + ", " + (withXmp ? "XMP" : "no XMP"));
            EncodeSettings settings = Quality(80);
            if (withExif) settings.exif = kExif;
            if (withXmp) settings.xmp = kXmp;
            const std::vector<uint8_t> none;

            const std::vector<uint8_t> webp = EncodeWebp({picture, true}, settings);
            const PictureMetadata inWebp = WebpMetadata(webp);
            EXPECT_EQ(inWebp.exif, withExif ? kExif : none);
            EXPECT_EQ(inWebp.xmp, withXmp ? kXmp : none);
            EXPECT_EQ(DecodeWebp(webp).width, 40) << "still decodes";
            // The extended header's flags: alpha 0x10, EXIF 0x08, XMP 0x04.
            ASSERT_EQ(std::memcmp(webp.data() + 12, "VP8X", 4), 0);
            EXPECT_EQ(webp[20], 0x10 | (withExif ? 0x08 : 0) | (withXmp ? 0x04 : 0));

            const std::vector<uint8_t> png = EncodePng({picture, true}, settings);
            const PngChunks chunks = ReadPngChunks(png);
            EXPECT_EQ(chunks.exif, withExif ? kExif : none);
            EXPECT_EQ(chunks.xmp, withXmp ? kXmp : none);
            EXPECT_EQ(DecodePng(png).width, 40) << "still decodes";

            const std::vector<uint8_t> avif = EncodeAvif({picture, true}, settings);
            const PictureMetadata inAvif = AvifMetadata(avif);
            EXPECT_EQ(inAvif.exif, withExif ? kExif : none);
            EXPECT_EQ(inAvif.xmp, withXmp ? kXmp : none);
            EXPECT_EQ(DecodeAvif(avif).width, 40) << "still decodes";

            const std::vector<uint8_t> jxl = EncodeJxl({picture, true}, settings);
            const auto boxes = JxlBoxes(jxl);
            std::vector<uint8_t> exifBox = {0, 0, 0, 0};  // the TIFF header's offset, then the EXIF
            exifBox.insert(exifBox.end(), kExif.begin(), kExif.end());
            EXPECT_EQ(boxes.contains("Exif") ? boxes.at("Exif") : none, withExif ? exifBox : none);
            EXPECT_EQ(boxes.contains("xml ") ? boxes.at("xml ") : none, withXmp ? kXmp : none);
            EXPECT_EQ(jxl[0] == 0xFF && jxl[1] == 0x0A, !withExif && !withXmp) << "a bare code stream without metadata";
            EXPECT_EQ(DecodeJxl(jxl).width, 40) << "still decodes";
        }
}

// One sRGB chunk and no gamma or chromaticity chunks; IDAT in one piece for a small picture.
TEST(Writers, PngStatesSrgbOnly) {
    const PngChunks chunks = ReadPngChunks(EncodePng({TestPicture(40, 30, AlphaPattern::None), false}, {}));
    EXPECT_EQ(chunks.types, (std::vector<std::string>{"IHDR", "sRGB", "IDAT", "IEND"}));
}

// ------------------------------------------------------------ errors

struct ErrorCase {
    const char* what;
    std::function<void()> encode;
    bool settingsError;  // EInvalidGraphicOperation, else EInvalidGraphic
    const char* message;
};

TEST(Writers, BadPicturesAndSettingsGiveClearErrors) {
    static const Bitmap empty(0, 0, PixelFormat::pf32bit);
    static const Bitmap rgb24(8, 8, PixelFormat::pf24bit);
    static const Bitmap wide(16384, 1, PixelFormat::pf32bit);
    static const Bitmap small = TestPicture(8, 8, AlphaPattern::None);
    static const std::vector<uint8_t> notExif = {'n', 'o', 't', ' ', 'E', 'X', 'I', 'F'};
    const ErrorCase cases[] = {
        {"AVIF of 0 x 0", [] { EncodeAvif({empty}, {}); }, false, "AVIF output: the picture is empty (0 x 0 pixels)"},
        {"JPEG XL of 0 x 0", [] { EncodeJxl({empty}, {}); }, false,
         "JPEG XL output: the picture is empty (0 x 0 pixels)"},
        {"lossless AVIF", [] { EncodeAvif({small}, Lossless()); }, true,
         "AVIF output: lossless is not offered; AVIF is written lossy only"},
        {"AVIF quality 0", [] { EncodeAvif({small}, Quality(0)); }, true,
         "AVIF output: quality 0 is out of range (1 to 100)"},
        {"JPEG XL effort 10", [] { EncodeJxl({small}, Quality(90, 10)); }, true,
         "JPEG XL output: effort 10 is out of range (1 to 9, or 0 for the default)"},
        {"AVIF with EXIF without a TIFF header", [] { EncodeAvif({small}, {.exif = notExif}); }, false,
         "AVIF output: the encoder failed: Invalid Exif payload"},
        {"JPEG XL from bytes that are no JPEG", [] { JxlFromJpeg(notExif); }, false,
         "JPEG XL output: the bytes to keep are not a JPEG file"},
        {"JPEG XL from a JPEG cut short",
         [] {
             const std::vector<uint8_t> jpeg = test::ReadFile(test::Fixture("jpeg-photo.jpg"));
             JxlFromJpeg(std::span(jpeg).first(jpeg.size() / 2));
         },
         false, "JPEG XL output: the JPEG could not be kept as it is (the input was refused)"},
        {"WebP of 0 x 0", [] { EncodeWebp({empty}, {}); }, false, "WebP output: the picture is empty (0 x 0 pixels)"},
        {"PNG of 0 x 0", [] { EncodePng({empty}, {}); }, false, "PNG output: the picture is empty (0 x 0 pixels)"},
        {"WebP of 24-bit", [] { EncodeWebp({rgb24}, {}); }, false,
         "WebP output: the picture must be 32-bit, not 24-bit"},
        {"WebP wider than 16383", [] { EncodeWebp({wide}, {}); }, false,
         "The picture is too large: 16384 x 1 pixels for the WebP output (WebP holds at most 16383 per side)"},
        {"WebP quality 0", [] { EncodeWebp({small}, Quality(0)); }, true,
         "WebP output: quality 0 is out of range (1 to 100)"},
        {"WebP quality 101", [] { EncodeWebp({small}, Quality(101)); }, true,
         "WebP output: quality 101 is out of range (1 to 100)"},
        {"WebP effort 10", [] { EncodeWebp({small}, Quality(80, 10)); }, true,
         "WebP output: effort 10 is out of range (1 to 9, or 0 for the default)"},
        {"PNG effort -1", [] { EncodePng({small}, Quality(80, -1)); }, true,
         "PNG output: effort -1 is out of range (1 to 9, or 0 for the default)"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.encode();
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_TRUE(c.settingsError) << e.what();
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const EInvalidGraphic& e) {
            EXPECT_FALSE(c.settingsError) << e.what();
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Quality is not a lossless or PNG setting: out of range there, it is not looked at.
    EXPECT_NO_THROW(EncodePng({small}, Quality(0)));
    EXPECT_NO_THROW(EncodeWebp({small}, {.quality = 0, .lossless = true}));
}

// ------------------------------------------------------------ reference tools

// The format's own tool on the same pixels (written as PNG by our writer)
// gives the same bytes as the writer at quality 80.
struct ToolCase {
    const OutputFormat* format;
    const char* tool;     // "cwebp"
    const char* command;  // {in} and {out} replaced
    EncodeSettings settings;
    AlphaPattern alpha;
};

TEST(Writers, SameBytesAsTheReferenceTool) {
    const ToolCase cases[] = {
        {&kWebpOutput, "cwebp", "cwebp -quiet -q 80 {in} -o {out}", Quality(80), AlphaPattern::None},
        {&kWebpOutput, "cwebp", "cwebp -quiet -q 80 {in} -o {out}", Quality(80), AlphaPattern::Gradient},
        {&kWebpOutput, "cwebp", "cwebp -quiet -q 80 -m 6 {in} -o {out}", Quality(80, 9), AlphaPattern::Holes},
        {&kWebpOutput, "cwebp", "cwebp -quiet -lossless {in} -o {out}", Lossless(), AlphaPattern::Gradient},
        {&kWebpOutput, "cwebp", "cwebp -quiet -z 3 {in} -o {out}", Lossless(3), AlphaPattern::None},
        {&kJxlOutput, "cjxl", "cjxl -q 80 {in} {out} >/dev/null 2>&1", Quality(80), AlphaPattern::None},
        {&kJxlOutput, "cjxl", "cjxl -q 80 {in} {out} >/dev/null 2>&1", Quality(80), AlphaPattern::Gradient},
        {&kJxlOutput, "cjxl", "cjxl -q 80 -e 3 {in} {out} >/dev/null 2>&1", Quality(80, 3), AlphaPattern::None},
        {&kJxlOutput, "cjxl", "cjxl -d 0 {in} {out} >/dev/null 2>&1", Lossless(), AlphaPattern::Holes},
        {&kJxlOutput, "cjxl", "cjxl -q 10 {in} {out} >/dev/null 2>&1", Quality(10), AlphaPattern::None},
        // cjxl 0.7 refuses -q 1..4 (beyond libjxl's distance 25): they are written at distance 25.
        {&kJxlOutput, "cjxl", "cjxl -d 25 {in} {out} >/dev/null 2>&1", Quality(1), AlphaPattern::None},
        {&kAvifOutput, "avifenc",
         "avifenc -y 420 --min 13 --max 13 --minalpha 13 --maxalpha 13 --cicp 1/13/6 {in} {out} >/dev/null",
         Quality(80), AlphaPattern::None},
        {&kAvifOutput,
         "avifenc",
         "avifenc --min 13 --max 13 --minalpha 13 --maxalpha 13 --cicp 1/13/6 -s 4 {in} {out} >/dev/null",
         {.quality = 80, .effort = 6, .subsampleChroma = false},
         AlphaPattern::Gradient},
    };
    const fs::path dir = test::ScratchDir("writers_tools");
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(std::string(c.command) + ", " + Name(c.alpha));
        if (test::Run(std::string("command -v ") + c.tool + " >/dev/null") != 0) {
            ADD_FAILURE() << c.tool << " is not installed (scripts/packages.txt lists it)";
            continue;
        }
        const Bitmap picture = TestPicture(161, 97, c.alpha);
        const bool alpha = c.alpha != AlphaPattern::None;
        const fs::path in = dir / "in.png", out = dir / (std::string("out") + c.format->Extension);
        test::WriteFile(in, EncodePng({picture, alpha}, {}));
        fs::remove(out);
        std::string command = c.command;
        command.replace(command.find("{in}"), 4, test::Quote(in.string()));
        command.replace(command.find("{out}"), 5, test::Quote(out.string()));
        ASSERT_EQ(test::Run(command), 0) << command;
        EXPECT_EQ(test::ReadFile(out), c.format->Encode({picture, alpha}, c.settings));
    }
}

// ------------------------------------------------------------ JPEG XL from a JPEG

// djxl turns the JPEG XL back into the JPEG it was made from, byte for byte,
// for baseline, progressive, 4:4:4, grey, restart-marker and EXIF/XMP JPEGs.
TEST(JxlFromJpeg, DjxlGivesBackTheSameJpeg) {
    const fs::path dir = test::ScratchDir("jxl_from_jpeg");
    for (const char* name : {"jpeg-photo.jpg", "jpeg-progressive.jpg", "jpeg-444.jpg", "jpeg-gray.jpg",
                             "jpeg-restart.jpg", "metadata/camera.jpg", "phone/orient-6.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> jpeg = test::ReadFile(test::Fixture(name));
        const std::vector<uint8_t> jxl = JxlFromJpeg(jpeg);
        EXPECT_TRUE(JxlBoxes(jxl).contains("jbrd")) << "reconstruction data";
        test::WriteFile(dir / "out.jxl", jxl);
        fs::remove(dir / "back.jpg");
        ASSERT_EQ(test::Run("djxl " + test::Quote((dir / "out.jxl").string()) + " " +
                            test::Quote((dir / "back.jpg").string()) + " >/dev/null 2>&1"),
                  0);
        EXPECT_EQ(test::ReadFile(dir / "back.jpg"), jpeg);
        // The pixels decode too.
        EXPECT_GT(DecodeJxl(jxl).width, 0);
    }
}

// The same file as cjxl makes from the JPEG (its default for a JPEG input).
TEST(JxlFromJpeg, SameBytesAsCjxl) {
    const fs::path dir = test::ScratchDir("jxl_from_jpeg_cjxl");
    const fs::path in = test::Fixture("metadata/camera.jpg"), out = dir / "cjxl.jxl";
    ASSERT_EQ(test::Run("cjxl " + test::Quote(in.string()) + " " + test::Quote(out.string()) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(test::ReadFile(out), JxlFromJpeg(test::ReadFile(in)));
}

// ------------------------------------------------------------ the registry

TEST(OutputRegistry, ListsEveryFormatOnceWithItsFacts) {
    const std::string names = OutputFormatNames("|");
    EXPECT_EQ(names.substr(0, 5), "jpeg|");
    EXPECT_EQ(&JpegOutput(), OutputFormats().front());
    EXPECT_EQ(JpegOutput().Encode, nullptr);
    for (const OutputFormat* format : OutputFormats()) {
        SCOPED_TRACE(format->Name);
        EXPECT_EQ(FindOutputFormat(format->Name), format);
        EXPECT_EQ(format->Extension[0], '.');
        EXPECT_EQ(OutputFormatOfExtension(format->Extension), format);
        EXPECT_EQ(std::string(format->MimeType).rfind("image/", 0), 0u);
        EXPECT_TRUE(format->HasLossy || format->HasLossless);
        EXPECT_EQ(format->QualityApplies, format->HasLossy);
        if (format != &JpegOutput()) {
            EXPECT_NE(format->Encode, nullptr);
        }
    }
}

TEST(OutputRegistry, FindsNamesAndExtensionsWithoutRegardToCase) {
    const struct {
        const char* text;
        const OutputFormat* byName;
        const OutputFormat* byExtension;
    } cases[] = {
        {"jpeg", &JpegOutput(), &JpegOutput()},
        {"JPG", nullptr, &JpegOutput()},
        {".jpe", nullptr, &JpegOutput()},
        {"WebP", &kWebpOutput, &kWebpOutput},
        {".PNG", nullptr, &kPngOutput},
        {"png", &kPngOutput, &kPngOutput},
        {"avif", &kAvifOutput, &kAvifOutput},
        {".JXL", nullptr, &kJxlOutput},
        {"jxl", &kJxlOutput, &kJxlOutput},
        {"gif", nullptr, nullptr},
        {"", nullptr, nullptr},
        {".", nullptr, nullptr},
        {"same", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindOutputFormat(c.text), c.byName);
        EXPECT_EQ(OutputFormatOfExtension(c.text), c.byExtension);
    }
}

}  // namespace
