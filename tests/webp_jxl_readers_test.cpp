// The WebP (libwebp) and JPEG XL (libjxl) readers. Pixels are compared with the
// decode of the formats' own tools, dwebp and djxl (reference files made by
// tests/fixtures/parts/webp_jxl.sh), alpha pictures also as the loader draws
// them onto white; damaged files fail with a message naming the format, in the
// library and through tamblor-batch.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/jxl_reader.h"
#include "formats/webp_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/loading.h"
#include "imaging/recognising_reader.h"
#include "test_support.h"

using namespace tamblor;
namespace fs = std::filesystem;
using test::LoadBytes;
using test::Netpbm;

namespace {

constexpr double kExact = std::numeric_limits<double>::infinity();

fs::path Fixture(const std::string& name) { return test::Fixture("webpjxl/" + name); }

// PSNR over the samples of a 32-bit B,G,R,A picture and the reference (alpha
// too when `withAlpha`); infinity when they are equal.
double Psnr(const Bitmap& bitmap, const Netpbm& ref, bool withAlpha) {
    EXPECT_EQ(bitmap.Width(), ref.width);
    EXPECT_EQ(bitmap.Height(), ref.height);
    return test::Compare(bitmap, ref, withAlpha).psnr;
}

std::unique_ptr<RasterImage> LoadFixture(const std::string& name) {
    const auto bytes = test::ReadFile(Fixture(name));
    if (name.ends_with(".webp")) return LoadBytes<TWebPGraphic>(bytes);
    return LoadBytes<TJXLGraphic>(bytes);
}

// The decoded picture with an opaque fourth byte where the picture has no alpha.
Bitmap Decoded(const RasterImage& image) {
    Bitmap copy = image.Pixels();
    if (!image.HasAlpha())
        for (int y = 0; y < copy.Height(); ++y)
            for (int x = 0; x < copy.Width(); ++x) copy.ScanLine(y)[4 * x + 3] = 255;
    return copy;
}

// ------------------------------------------------ pixels against the tools

struct ToolCase {
    const char* file;
    const char* reference;
    bool alpha;      // the picture has alpha
    double minPsnr;  // kExact: every sample equal
};

std::ostream& operator<<(std::ostream& out, const ToolCase& c) { return out << c.file; }

class MatchesTheToolDecode : public ::testing::TestWithParam<ToolCase> {};

TEST_P(MatchesTheToolDecode, SamplesAndAlpha) {
    const ToolCase& c = GetParam();
    const auto image = LoadFixture(c.file);
    EXPECT_EQ(image->HasAlpha(), c.alpha);
    const double psnr = Psnr(Decoded(*image), test::ReadNetpbm(Fixture(c.reference)), true);
    if (c.minPsnr == kExact)
        EXPECT_EQ(psnr, kExact);
    else
        EXPECT_GE(psnr, c.minPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    WebP, MatchesTheToolDecode,
    ::testing::Values(ToolCase{"webp-lossy.webp", "webp-lossy.ref.pam", false, kExact},
                      ToolCase{"webp-lossless.webp", "webp-lossless.ref.pam", false, kExact},
                      ToolCase{"webp-odd-lossy.webp", "webp-odd-lossy.ref.pam", false, kExact},
                      ToolCase{"webp-odd-lossless.webp", "webp-odd-lossless.ref.pam", false, kExact},
                      ToolCase{"webp-alpha-lossy.webp", "webp-alpha-lossy.ref.pam", true, kExact},
                      ToolCase{"webp-alpha-lossless.webp", "webp-alpha-lossless.ref.pam", true, kExact},
                      // The first frame, not the second; lossless, so equal to its source.
                      ToolCase{"webp-animated.webp", "webp-animated.ref.pam", false, kExact},
                      // EXIF orientation 6: turned 90° clockwise, 33 x 17 becomes 17 x 33.
                      ToolCase{"webp-exif6.webp", "webp-exif6.ref.pam", false, kExact}));

INSTANTIATE_TEST_SUITE_P(JpegXl, MatchesTheToolDecode,
                         ::testing::Values(ToolCase{"jxl-lossy.jxl", "jxl-lossy.ref.pam", false, kExact},
                                           ToolCase{"jxl-lossless.jxl", "jxl-lossless.ref.pam", false, kExact},
                                           ToolCase{"jxl-odd-lossy.jxl", "jxl-odd-lossy.ref.pam", false, kExact},
                                           ToolCase{"jxl-odd-lossless.jxl", "jxl-odd-lossless.ref.pam", false, kExact},
                                           ToolCase{"jxl-gray.jxl", "jxl-gray.ref.pam", false, kExact},
                                           ToolCase{"jxl-alpha-lossy.jxl", "jxl-alpha-lossy.ref.pam", true, kExact},
                                           ToolCase{"jxl-alpha-lossless.jxl", "jxl-alpha-lossless.ref.pam", true,
                                                    kExact},
                                           // 16-bit samples: djxl keeps 16 bits, the reader rounds to 8.
                                           ToolCase{"jxl-rgb16.jxl", "jxl-rgb16.ref.pam", false, 50},
                                           // The header's orientation 6, applied by the decoder.
                                           ToolCase{"jxl-orient6.jxl", "jxl-orient6.ref.pam", false, kExact},
                                           // From a GIF: an alpha channel, opaque in the first frame.
                                           ToolCase{"jxl-animated.jxl", "jxl-animated.ref.pam", true, kExact}));

// Through the loader, as every way in reads a file: the extension is an image
// file's, and alpha is drawn onto white as ImageMagick flattens it.
TEST(WebpJxlLoading, AlphaOverWhiteLikeTheToolsFlatten) {
    for (const char* name : {"webp-alpha-lossy", "webp-alpha-lossless", "jxl-alpha-lossy", "jxl-alpha-lossless"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(name) + (name[0] == 'w' ? ".webp" : ".jxl");
        ASSERT_TRUE(IsImageFile(Fixture(file)));
        const auto bitmap = LoadBitmapFromFile(Fixture(file));
        EXPECT_GE(Psnr(*bitmap, test::ReadNetpbm(Fixture(std::string(name) + ".white.ppm")), false), 50);
    }
}

TEST(WebpJxlLoading, TheNewExtensionsAreImageFilesOutsideTheOriginalList) {
    for (const char* path : {"a.webp", "a.WEBP", "dir/photo.jxl", "photo.JXL"}) EXPECT_TRUE(IsImageFile(path)) << path;
    for (const char* path : {"a.web", "a.webpx", "a.jx", "a.xl"}) EXPECT_FALSE(IsImageFile(path)) << path;
    EXPECT_EQ(FindRegisteredClass("webp"), &kWebpFormat);
    EXPECT_EQ(FindRegisteredClass("JXL"), &kJxlFormat);
    const std::string mask = RegisteredFormatMask();
    EXPECT_EQ(mask.find("webp"), std::string::npos);
    EXPECT_EQ(mask.find("jxl"), std::string::npos);
    for (const RegisteredFormat& format : RegisteredFormats())
        EXPECT_TRUE(format.Class != &kWebpFormat && format.Class != &kJxlFormat) << format.Extension;
}

// A file without a usable extension is recognised by its content.
TEST(WebpJxlLoading, RecognisedByContent) {
    const fs::path dir = test::ScratchDir("webp-jxl-content");
    for (const auto& [file, className] :
         {std::pair{"webp-lossy.webp", "TWebPGraphic"}, std::pair{"jxl-lossy.jxl", "TJXLGraphic"},
          std::pair{"jxl-orient6.jxl", "TJXLGraphic"}}) {
        SCOPED_TRACE(file);
        fs::copy_file(Fixture(file), dir / "picture", fs::copy_options::overwrite_existing);
        TTNTPicture picture;
        picture.LoadFromFile(dir / "picture");
        const auto* recognising = dynamic_cast<const TOleGraphic*>(picture.GetGraphic());
        ASSERT_NE(recognising, nullptr);
        EXPECT_EQ(recognising->RecognisedAs(), className);
    }
}

TEST(WebpJxlMagic, SignaturesOnly) {
    const std::pair<std::vector<uint8_t>, bool> webp[] = {
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, true},
        {{'R', 'I', 'F', 'F', 9, 9, 9, 9, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, true},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, false},
        {{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, false},
    };
    for (const auto& [bytes, expected] : webp) EXPECT_EQ(TWebPGraphic::CanRead(bytes.data(), bytes.size()), expected);
    const std::pair<std::vector<uint8_t>, bool> jxl[] = {
        {{0xFF, 0x0A}, true},
        {{0xFF, 0x0A, 0xFA}, true},
        {{0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, true},
        {{0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87}, false},
        {{0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, false},  // JPEG 2000
        {{0xFF, 0xD8, 0xFF}, false},
        {{0xFF}, false},
    };
    for (const auto& [bytes, expected] : jxl) EXPECT_EQ(TJXLGraphic::CanRead(bytes.data(), bytes.size()), expected);
}

// ------------------------------------------------ colour profiles

// Pixels stored in Adobe RGB (1998) with the profile embedded come out as
// ImageMagick's relative colorimetric conversion (with black point
// compensation) to sRGB of what the tools decode; the stored values
// themselves are far from it, so a reader that ignores the profile fails. The
// lossy JPEG XL is coded as XYB, which the decoder gives in sRGB itself.
TEST(WebpJxlProfiles, AdobeRgbBecomesSrgb) {
    const Netpbm stored = test::ReadNetpbm(Fixture("webp-adobe-rgb.ref.pam"));
    Bitmap storedPixels(stored.width, stored.height, PixelFormat::pf32bit);
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x)
            for (int c = 0; c < 3; ++c) storedPixels.ScanLine(y)[4 * x + 2 - c] = stored.Sample8(x, y, c);
    for (const auto& [file, reference] : {std::pair{"webp-adobe-rgb.webp", "webp-adobe-rgb.srgb.ppm"},
                                          std::pair{"jxl-adobe-rgb-lossless.jxl", "jxl-adobe-rgb-lossless.srgb.ppm"},
                                          std::pair{"jxl-adobe-rgb-lossy.jxl", "jxl-adobe-rgb-lossy.srgb.ppm"}}) {
        SCOPED_TRACE(file);
        const Netpbm srgb = test::ReadNetpbm(Fixture(reference));
        ASSERT_LT(Psnr(storedPixels, srgb, false), 35);
        EXPECT_GE(Psnr(Decoded(*LoadFixture(file)), srgb, false), 40);
    }
}

// ------------------------------------------------ bad input

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t count) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size()))};
}

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An extended WebP file that has nothing but its VP8X header, stating a canvas.
std::vector<uint8_t> WebpCanvasOnly(uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    PutLittleEndian(file, 4 + 8 + 10, 4);
    file.insert(file.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'});
    PutLittleEndian(file, 10, 4);
    PutLittleEndian(file, 0, 4);  // no features
    PutLittleEndian(file, width - 1, 3);
    PutLittleEndian(file, height - 1, 3);
    return file;
}

// A JPEG XL code stream that has nothing but its size header (a square of
// `side` pixels, 18-bit field) and all-default image metadata.
std::vector<uint8_t> JxlHeaderOnly(uint32_t side) {
    std::vector<uint8_t> file = {0xFF, 0x0A};
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint64_t value, int n) {
        bits |= value << count;
        count += n;
    };
    put(0, 1);  // not a small size
    put(2, 2);  // height: 18 bits + 1
    put(side - 1, 18);
    put(1, 3);  // width: 1:1 with the height
    put(1, 1);  // image metadata: all default
    for (int i = 0; i < count; i += 8) file.push_back(static_cast<uint8_t>(bits >> i));
    return file;
}

struct BadInput {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string expected;  // part of the message
};

// Cuts in the header and early, halfway and late in the data.
std::vector<BadInput> Truncations(const std::string& file, std::initializer_list<size_t> headerCuts,
                                  const std::string& expected) {
    const auto bytes = test::ReadFile(Fixture(file));
    std::vector<BadInput> cases;
    std::vector<size_t> cuts(headerCuts);
    for (size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - bytes.size() / 10, bytes.size() - 1})
        cuts.push_back(cut);
    for (size_t cut : cuts) cases.push_back({file + " cut at " + std::to_string(cut), Prefix(bytes, cut), expected});
    return cases;
}

template <typename Reader>
void ExpectClearErrors(const std::vector<BadInput>& cases, const std::string& always) {
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader;
        try {
            MemoryStream stream(c.bytes);
            reader.LoadFromStream(stream);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(always), std::string::npos) << text;
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        }
        EXPECT_TRUE(reader.Empty());
    }
}

TEST(BadInput, WebP) {
    std::vector<BadInput> cases;
    for (const char* file : {"webp-lossy.webp", "webp-alpha-lossless.webp", "webp-animated.webp", "webp-exif6.webp"})
        for (BadInput& c : Truncations(file, {12, 20, 30}, "WebP file: the file ends early"))
            cases.push_back(std::move(c));
    cases.push_back({"zero bytes", {}, "WebP file: the file is empty"});
    cases.push_back(
        {"random bytes", RandomBytes(3000, 1), "WebP file: the file does not start with the WebP signature"});
    auto noise = RandomBytes(3000, 2);
    const auto good = test::ReadFile(Fixture("webp-lossy.webp"));
    std::copy(good.begin(), good.begin() + 20, noise.begin());
    cases.push_back({"random data after a good header", noise, "WebP file: "});
    cases.push_back({"100000 x 100000", WebpCanvasOnly(100000, 100000), "too large"});
    cases.push_back({"16000 x 16000 from a tiny file", WebpCanvasOnly(16000, 16000), "cannot come from"});
    ExpectClearErrors<TWebPGraphic>(cases, "WebP");
}

TEST(BadInput, JpegXl) {
    std::vector<BadInput> cases;
    for (const char* file : {"jxl-lossy.jxl", "jxl-alpha-lossless.jxl", "jxl-orient6.jxl"})
        for (BadInput& c : Truncations(file, {14, 40}, "JPEG XL file: the file ends early"))
            cases.push_back(std::move(c));
    // An animation cut inside its first frame (an animation cut after it still
    // gives that frame: see JxlAnimationCutAfterItsFirstFrame).
    const auto animation = test::ReadFile(Fixture("jxl-animated.jxl"));
    for (size_t cut : {14, 40, 400, 1200})
        cases.push_back(
            {"animation cut at " + std::to_string(cut), Prefix(animation, cut), "JPEG XL file: the file ends early"});
    cases.push_back({"the code stream's signature alone", {0xFF, 0x0A}, "JPEG XL file: the file ends early"});
    cases.push_back({"zero bytes", {}, "JPEG XL file: the file is empty"});
    cases.push_back(
        {"random bytes", RandomBytes(3000, 3), "JPEG XL file: the file does not start with the JPEG XL signature"});
    auto noise = RandomBytes(3000, 4);
    noise[0] = 0xFF, noise[1] = 0x0A;
    cases.push_back({"random data after the signature", noise, "JPEG XL file: "});
    cases.push_back({"100000 x 100000", JxlHeaderOnly(100000), "too large"});
    cases.push_back({"16000 x 16000 from a tiny file", JxlHeaderOnly(16000), "cannot come from"});
    ExpectClearErrors<TJXLGraphic>(cases, "JPEG XL");
}

// Only the first frame is decoded, so what comes after it is never read.
TEST(BadInput, JxlAnimationCutAfterItsFirstFrame) {
    const auto animation = test::ReadFile(Fixture("jxl-animated.jxl"));
    const auto image = LoadBytes<TJXLGraphic>(Prefix(animation, animation.size() * 3 / 4));
    EXPECT_EQ(Psnr(Decoded(*image), test::ReadNetpbm(Fixture("jxl-animated.ref.pam")), true), kExact);
}

// Through tamblor-batch: each bad file fails with its reason, nothing is
// written for it, and a good file beside them still gives its JPEG.
TEST(BadInput, BatchToolWritesNothingForThem) {
    const fs::path dir = test::ScratchDir("webp-jxl-batch");
    const auto webp = test::ReadFile(Fixture("webp-lossless.webp"));
    const auto jxl = test::ReadFile(Fixture("jxl-lossless.jxl"));
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"cut.webp", Prefix(webp, webp.size() / 2)},
        {"empty.webp", {}},
        {"huge.webp", WebpCanvasOnly(100000, 100000)},
        {"cut.jxl", Prefix(jxl, jxl.size() / 2)},
        {"noise.jxl", RandomBytes(500, 5)},
        {"huge.jxl", JxlHeaderOnly(100000)},
    };
    std::string command = "cd '" + dir.string() + "' && '" TAMBLOR_BINARY_DIR "/tamblor-batch' good.webp";
    for (const auto& [name, bytes] : files) {
        test::WriteFile(dir / name, bytes);
        command += std::string(" ") + name;
    }
    fs::copy_file(Fixture("webp-lossless.webp"), dir / "good.webp");
    command += " >out.txt 2>err.txt";
    EXPECT_EQ(test::Run(command), 1);
    std::ifstream out(dir / "out.txt"), err(dir / "err.txt");
    std::stringstream outText, errText;
    outText << out.rdbuf();
    errText << err.rdbuf();
    EXPECT_EQ(outText.str(), "good.jpg\n");
    // Debian's libjxl prints its own failure trace ("./lib/jxl/...: ...") to
    // standard error; nothing turns it off at run time.
    std::vector<std::string> lines;
    for (std::string line; std::getline(errText, line);)
        if (line.rfind("./lib/jxl/", 0) != 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size(files)) << errText.str();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string name = files[i].first;
        EXPECT_EQ(lines[i].rfind(name + ": failed: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(name.ends_with(".webp") ? "WebP" : "JPEG XL"), std::string::npos) << lines[i];
    }
    size_t jpegs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) jpegs += entry.path().extension() == ".jpg";
    EXPECT_EQ(jpegs, 1u);
}

}  // namespace
