// Every TIFF sample layout a user meets, decoded through the normal loading
// path (drawn over white) and compared with an independent decoder's picture
// over white (tests/fixtures/parts/tiff_layouts.sh): exact where the decoders
// agree on every rounding, a PSNR floor where 16-to-8-bit rounding, alpha
// blending or a colour conversion differs by a step. Then damaged and refused
// layouts: a clear error, never a crash.
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formats/tiff_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/loading.h"
#include "test_support.h"

using namespace tamblor;
using tamblor::test::Fixture;
using tamblor::test::Netpbm;

namespace {

constexpr double kExact = std::numeric_limits<double>::infinity();

std::filesystem::path LayoutFixture(const std::string& name) { return Fixture("tifflayouts/" + name); }

// The reference at 8 bits: 16-bit samples rounded as the readers round them,
// v8 = (v16 * 255 + 32767) / 65535.
Netpbm Reference8(const std::string& name) {
    Netpbm ref = test::ReadNetpbm(LayoutFixture(name));
    if (ref.maxval != 255)
        for (unsigned& v : ref.samples) v = (v * 255u + ref.maxval / 2) / ref.maxval;
    ref.maxval = 255;
    return ref;
}

struct LayoutCase {
    const char* name;
    double minPsnr;         // kExact: every pixel equal
    bool alpha;             // the decoded picture has an alpha sample
    const char* reference;  // "ref" (tiff2rgba, ImageMagick or the source) or "gm" (GraphicsMagick)
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

class TiffLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TiffLayout, MatchesAnIndependentDecodeOverWhite) {
    const LayoutCase& c = GetParam();
    const std::unique_ptr<Bitmap> decoded = LoadBitmapFromFile(LayoutFixture(std::string(c.name) + ".tif"));
    const Netpbm ref = Reference8(std::string(c.name) + "." + c.reference + ".ppm");
    ASSERT_EQ(decoded->Width(), ref.width);
    ASSERT_EQ(decoded->Height(), ref.height);
    const double psnr = test::Psnr(*decoded, ref);
    RecordProperty(c.name, std::to_string(psnr));
    if (c.minPsnr == kExact)
        EXPECT_EQ(psnr, kExact) << c.name << ": " << psnr << " dB";
    else
        EXPECT_GE(psnr, c.minPsnr) << c.name;

    auto tiff = std::make_unique<TTIFFGraphic>();
    const std::vector<uint8_t> bytes = test::ReadFile(LayoutFixture(std::string(c.name) + ".tif"));
    MemoryStream stream(bytes);
    tiff->LoadFromStream(stream);
    EXPECT_EQ(tiff->HasAlpha(), c.alpha);
}

// Read by libtiff's RGBA interface (pixels as before this reader existed),
// then by the sample reader: 12-bit and other odd depths, 16-bit CMYK, CMYK and
// 16-bit gray with alpha, 16-bit palettes, 32-bit integers, signed integers
// and floats.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffLayout,
    ::testing::Values(
        // libtiff's RGBA interface; the references are tiff2rgba's up to 8
        // bits, else ImageMagick's at 16 bits.
        LayoutCase{"gray1", kExact, false, "ref"}, LayoutCase{"gray1-none", kExact, false, "ref"},
        LayoutCase{"gray2", kExact, false, "ref"}, LayoutCase{"gray4", kExact, false, "ref"},
        LayoutCase{"gray8", kExact, false, "ref"}, LayoutCase{"gray16", kExact, false, "ref"},
        LayoutCase{"gray4-white", kExact, false, "ref"}, LayoutCase{"gray8-white", kExact, false, "ref"},
        LayoutCase{"gray16-white", kExact, false, "ref"}, LayoutCase{"graya8", kExact, true, "ref"},
        LayoutCase{"palette1", kExact, false, "ref"}, LayoutCase{"palette2", kExact, false, "ref"},
        LayoutCase{"palette4", kExact, false, "ref"}, LayoutCase{"palette8", kExact, false, "ref"},
        LayoutCase{"rgb8", kExact, false, "ref"}, LayoutCase{"rgb16", kExact, false, "ref"},
        LayoutCase{"rgb16-bigendian", kExact, false, "ref"}, LayoutCase{"rgba8", kExact, true, "ref"},
        LayoutCase{"rgba8-associated", kExact, true, "ref"}, LayoutCase{"rgba16", 50, true, "ref"},
        LayoutCase{"rgba16-associated", 50, true, "ref"}, LayoutCase{"rgba16-planes", 50, true, "ref"},
        LayoutCase{"cmyk8", kExact, false, "ref"}, LayoutCase{"cmyk8-planes", kExact, false, "ref"},
        // The sample reader.
        LayoutCase{"gray10", kExact, false, "ref"}, LayoutCase{"gray12", kExact, false, "ref"},
        LayoutCase{"gray12-white", 50, false, "gm"}, LayoutCase{"graya12", 50, true, "gm"},
        LayoutCase{"graya16", 50, true, "ref"}, LayoutCase{"graya16-associated", 50, true, "ref"},
        LayoutCase{"palette16", kExact, false, "ref"}, LayoutCase{"rgb2", kExact, false, "ref"},
        LayoutCase{"rgb4", kExact, false, "ref"}, LayoutCase{"rgb10", kExact, false, "ref"},
        LayoutCase{"rgb12", kExact, false, "ref"}, LayoutCase{"rgb12-bigendian", kExact, false, "ref"},
        LayoutCase{"rgb12-planes", kExact, false, "ref"}, LayoutCase{"rgb12-tiles", kExact, false, "ref"},
        LayoutCase{"rgb12-orient6", kExact, false, "ref"}, LayoutCase{"rgba12", 50, true, "ref"},
        LayoutCase{"rgba12-associated", 50, true, "ref"}, LayoutCase{"rgba12-tiles-planes", 50, true, "ref"},
        LayoutCase{"cmyk12", 50, false, "ref"}, LayoutCase{"cmyk16", 50, false, "ref"},
        LayoutCase{"cmyk16-planes", 50, false, "ref"}, LayoutCase{"cmyk16-tiles", 50, false, "ref"},
        LayoutCase{"cmyka8", 50, true, "ref"}, LayoutCase{"cmyka16", 50, true, "ref"},
        // Through the press profile, as the other CMYK profile tests.
        LayoutCase{"cmyk16-profile", 40, false, "ref"},
        // 32-bit integers: the full unsigned range; floats: the stated 0..1;
        // signed integers: lowest to highest sample.
        LayoutCase{"gray32", kExact, false, "ref"}, LayoutCase{"rgb32", kExact, false, "ref"},
        LayoutCase{"gray-float32", kExact, false, "ref"}, LayoutCase{"rgb-float16", kExact, false, "ref"},
        LayoutCase{"rgb-float32", kExact, false, "ref"}, LayoutCase{"rgb-float64", kExact, false, "ref"},
        LayoutCase{"rgba-float32", 50, true, "ref"}, LayoutCase{"gray16-signed", kExact, false, "ref"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---- damaged files -------------------------------------------------------------

// Loads the bytes; true when they decode, false when they fail with a TIFF
// error. Any other outcome (another exception, a crash under the sanitizers)
// fails the test.
bool LoadsOrFailsCleanly(const std::vector<uint8_t>& bytes, const std::string& what) {
    TTIFFGraphic tiff;
    MemoryStream stream(bytes);
    try {
        tiff.LoadFromStream(stream);
        return true;
    } catch (const EInvalidGraphic& error) {
        EXPECT_EQ(std::string(error.what()).rfind("TIFF file: ", 0), 0u) << what << ": " << error.what();
        return false;
    }
}

// Cut short anywhere, and with bytes of the header and its directory changed
// at random: every sample-reader layout either decodes or fails with a TIFF
// error; nothing is read outside the file or a buffer (run under ASan too).
TEST(TiffLayoutDamage, CutOrChangedFilesFailCleanly) {
    std::mt19937 random(14);
    for (const char* name : {"rgb12-tiles", "rgba12-tiles-planes", "cmyk16-planes", "graya12", "rgb-float16",
                             "gray16-signed", "rgb10", "cmyka8"}) {
        const std::vector<uint8_t> bytes = test::ReadFile(LayoutFixture(std::string(name) + ".tif"));
        int cutFailures = 0;
        for (size_t length = 8; length < bytes.size(); length += bytes.size() / 23 + 1)
            cutFailures += !LoadsOrFailsCleanly({bytes.begin(), bytes.begin() + length}, name);
        EXPECT_GT(cutFailures, 0) << name;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> changed = bytes;
            // The directory is at the end in ImageMagick's files; the header at the start.
            for (int k = 0; k < 3; ++k) {
                const size_t at = random() % 2 ? random() % 16 : bytes.size() - 1 - random() % 400;
                changed[at] = static_cast<uint8_t>(random());
            }
            LoadsOrFailsCleanly(changed, name);
        }
    }
}

}  // namespace
