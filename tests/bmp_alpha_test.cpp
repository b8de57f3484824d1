// BMP alpha: files whose header declares an alpha mask (bit fields with a V3,
// V4 or V5 header, BI_ALPHABITFIELDS, 16-bit 4-4-4-4 and 1-5-5-5) are loaded
// blended over white; an alpha that is zero everywhere, alpha bytes without a
// mask and broken masks give the colours as stored. The fixtures and their
// references come from tests/fixtures/parts/bmp_alpha.sh: the decoded colours
// and alpha must equal the reference exactly; over white, ImageMagick and
// GraphicsMagick round the blend down where the program rounds to the
// nearest, so each sample may be one level above theirs (PSNR >= 50 dB). The
// icon reader, whose entries are DIBs, is checked on the same pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/bmp_reader.h"
#include "formats/ico_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/loading.h"
#include "test_support.h"

using namespace tamblor;
using Bytes = std::vector<uint8_t>;
using tamblor::test::LoadBytes;

namespace {

std::filesystem::path AlphaFixture(const std::string& name) { return test::Fixture("bmp_alpha/" + name); }

// Pixels of a 24- or 32-bit bitmap that differ from an 8-bit RGB netpbm
// picture, the first few described in `report`. With `blended` a sample may
// be one level above the reference's (a blend rounded down there).
int Mismatches(const Bitmap& bitmap, const test::Netpbm& ref, std::string& report, bool blended = false) {
    int count = 0;
    const auto same = [blended](unsigned got, unsigned expected) {
        return got == expected || (blended && got == expected + 1);
    };
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const TColor got = bitmap.Pixel(x, y);
            const unsigned r = got & 0xFF, g = (got >> 8) & 0xFF, b = (got >> 16) & 0xFF;
            if (same(r, ref.Sample(x, y, 0)) && same(g, ref.Sample(x, y, 1)) && same(b, ref.Sample(x, y, 2))) continue;
            if (++count <= 3)
                report += " (" + std::to_string(x) + "," + std::to_string(y) + "): got " + std::to_string(r) + "," +
                          std::to_string(g) + "," + std::to_string(b) + " expected " +
                          std::to_string(ref.Sample(x, y, 0)) + "," + std::to_string(ref.Sample(x, y, 1)) + "," +
                          std::to_string(ref.Sample(x, y, 2)) + ";";
        }
    return count;
}

// Decoded B,G,R,A pixels that differ from an 8-bit RGBA netpbm picture.
int RawMismatches(const RasterImage& image, const test::Netpbm& ref, std::string& report) {
    if (image.Width() != ref.width || image.Height() != ref.height || ref.depth != 4) return -1;
    int count = 0;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* p = image.Pixels().ScanLine(y) + 4 * x;
            const unsigned got[4] = {p[2], p[1], p[0], p[3]};
            bool same = true;
            for (int c = 0; c < 4; ++c) same = same && got[c] == ref.Sample(x, y, c);
            if (!same && ++count <= 3)
                report += " (" + std::to_string(x) + "," + std::to_string(y) + "): got RGBA " + std::to_string(got[0]) +
                          "," + std::to_string(got[1]) + "," + std::to_string(got[2]) + "," + std::to_string(got[3]) +
                          " expected " + std::to_string(ref.Sample(x, y, 0)) + "," +
                          std::to_string(ref.Sample(x, y, 1)) + "," + std::to_string(ref.Sample(x, y, 2)) + "," +
                          std::to_string(ref.Sample(x, y, 3)) + ";";
        }
    return count;
}

uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The whole picture drawn at its own size onto white.
Bitmap OverWhite(Graphic& graphic) {
    Bitmap canvas(graphic.Width(), graphic.Height(), PixelFormat::pf32bit);
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) canvas.SetPixel(x, y, clWhite);
    graphic.Draw(canvas, Rect{0, 0, graphic.Width(), graphic.Height()});
    return canvas;
}

struct AlphaCase {
    const char* file;
    bool hasAlpha;  // the reader keeps the file's alpha
};

// Written by ImageMagick, then byte by byte. The reference over white is
// ImageMagick's (see the script for the files it cannot read or reads
// otherwise); GraphicsMagick's where the script made one.
const AlphaCase kAlphaCases[] = {
    {"bmp_im_v5_8888.bmp", true},
    {"bmp_im_v5_4444.bmp", true},
    {"bmp_im_v5_1555.bmp", true},
    {"bmp_v3_8888.bmp", true},
    {"bmp_v4_rgba_topdown.bmp", true},
    {"bmp_v5_2_10_10_10.bmp", true},
    {"bmp_alphabitfields_8888.bmp", true},
    {"bmp_alphabitfields_4444.bmp", true},
    {"bmp_v3_4444.bmp", true},
    // No usable alpha: the colours as stored.
    {"bmp_im_bmp3_32.bmp", false},
    {"bmp_v5_zero_alpha.bmp", false},
    {"bmp_v5_no_alpha_mask.bmp", false},
    {"bmp_v5_rgb_alpha_mask.bmp", false},
    {"bmp_v5_alpha_overlaps_green.bmp", false},
    {"bmp_v3_16_alpha_past_16_bits.bmp", false},
};

}  // namespace

TEST(BmpAlpha, LoadsOverWhiteAsImageMagickDoes) {
    for (const AlphaCase& c : kAlphaCases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path file = AlphaFixture(c.file);
        TBMPGraphic bmp;
        bmp.LoadFromFile(file);
        EXPECT_EQ(bmp.HasAlpha(), c.hasAlpha);
        EXPECT_FALSE(bmp.Transparent());  // a bitmap never reports itself transparent
        if (c.hasAlpha) {
            std::string report;
            EXPECT_EQ(RawMismatches(bmp, test::ReadNetpbm(file.string() + ".ref.pam"), report), 0)
                << "colours and alpha" << report;
        }

        // The program's own road: reader chosen by the extension, drawn over white.
        const std::unique_ptr<Bitmap> loaded = LoadBitmapFromFile(file);
        EXPECT_FALSE(loaded->Transparent());
        for (const char* kind : {".ref.ppm", ".gm.ppm"}) {
            const std::filesystem::path refPath = file.string() + kind;
            if (std::string(kind) == ".gm.ppm" && !std::filesystem::exists(refPath)) continue;
            const test::Netpbm ref = test::ReadNetpbm(refPath);
            ASSERT_EQ(loaded->Width(), ref.width);
            ASSERT_EQ(loaded->Height(), ref.height);
            std::string report;
            EXPECT_EQ(Mismatches(*loaded, ref, report, c.hasAlpha), 0) << kind << report;
            if (c.hasAlpha)
                EXPECT_GE(test::Psnr(*loaded, ref), 50.0) << kind;
            else
                EXPECT_TRUE(std::isinf(test::Psnr(*loaded, ref))) << kind;
        }
    }
}

TEST(BmpAlpha, TransparentPixelsKeepTheirStoredColoursInThePicture) {
    // The decoded picture holds the colours as stored and the alpha beside
    // them; only drawing makes the transparent pixels white.
    TBMPGraphic withAlpha, zeroAlpha;
    withAlpha.LoadFromFile(AlphaFixture("bmp_v3_8888.bmp"));
    zeroAlpha.LoadFromFile(AlphaFixture("bmp_v5_zero_alpha.bmp"));
    const test::Netpbm stored = test::ReadNetpbm(AlphaFixture("src.stored.ppm"));
    int transparent = 0, opaque = 0;
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x) {
            const uint8_t* a = withAlpha.Pixels().ScanLine(y) + 4 * x;
            const uint8_t* z = zeroAlpha.Pixels().ScanLine(y) + 4 * x;
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(a[2 - c], stored.Sample(x, y, c)) << x << "," << y;
                EXPECT_EQ(z[2 - c], stored.Sample(x, y, c)) << x << "," << y;
            }
            EXPECT_EQ(z[3], 255) << x << "," << y;  // an all-zero alpha becomes opaque
            transparent += a[3] == 0;
            opaque += a[3] == 255;
        }
    // The source runs its alpha from 0 at the top left to 255 at the bottom right.
    EXPECT_EQ(withAlpha.Pixels().ScanLine(0)[3], 0);
    EXPECT_EQ(transparent, 1);
    EXPECT_EQ(opaque, 1);
}

// Icon entries are DIBs: an alpha mask in an entry's bit fields is used like
// the fourth byte of a 32-bit entry; without one (or zero everywhere) the AND
// mask gives the transparency.
TEST(BmpAlpha, IconEntriesUseAnAlphaMaskOrElseTheirAndMask) {
    // An icon of one entry: the DIB of a fixture (bytes from 14 on), its height
    // doubled, then an AND mask with every third pixel transparent.
    const auto icon = [](const std::string& name) {
        const Bytes bmp = test::ReadFile(AlphaFixture(name));
        Bytes dib(bmp.begin() + 14, bmp.end());
        const int width = static_cast<int>(Get32(dib, 4)), height = static_cast<int>(Get32(dib, 8));
        Put32(dib, 8, static_cast<uint32_t>(height * 2));
        // The fixtures have no gap before the pixels, so the DIB is header, masks, pixels.
        const size_t maskStride = (static_cast<size_t>(width) + 31) / 32 * 4;
        Bytes mask(maskStride * height, 0);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x)
                if ((x + (height - 1 - r)) % 3 == 0) mask[r * maskStride + x / 8] |= 0x80 >> (x % 8);
        dib.insert(dib.end(), mask.begin(), mask.end());
        Bytes ico = {0, 0, 1, 0, 1, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(height), 0, 0, 1, 0, 32, 0};
        const size_t header = ico.size() + 8;
        for (uint32_t v : {static_cast<uint32_t>(dib.size()), static_cast<uint32_t>(header)})
            for (int i = 0; i < 4; ++i) ico.push_back(static_cast<uint8_t>(v >> (8 * i)));
        ico.insert(ico.end(), dib.begin(), dib.end());
        return ico;
    };
    for (const char* name : {"bmp_v3_8888.bmp", "bmp_alphabitfields_4444.bmp"}) {
        SCOPED_TRACE(name);
        auto ico = LoadBytes<TIcon>(icon(name));
        const test::Netpbm ref = test::ReadNetpbm(AlphaFixture(std::string(name) + ".ref.ppm"));
        std::string report;
        EXPECT_EQ(Mismatches(OverWhite(*ico), ref, report, true), 0) << report;
    }
    for (const char* name : {"bmp_v5_zero_alpha.bmp", "bmp_v5_no_alpha_mask.bmp"}) {
        SCOPED_TRACE(name);
        auto ico = LoadBytes<TIcon>(icon(name));
        const Bitmap drawn = OverWhite(*ico);
        const test::Netpbm stored = test::ReadNetpbm(AlphaFixture("src.stored.ppm"));
        for (int y = 0; y < stored.height; ++y)
            for (int x = 0; x < stored.width; ++x) {
                const TColor expected =
                    (x + y) % 3 == 0 ? clWhite
                                     : RGB(stored.Sample(x, y, 0), stored.Sample(x, y, 1), stored.Sample(x, y, 2));
                EXPECT_EQ(drawn.Pixel(x, y), expected) << x << "," << y;
            }
    }
}

// Masks no sane writer makes: each file loads (or fails with a clear error),
// with no read outside the pixel and an alpha that follows the rules above.
TEST(BmpAlpha, BrokenMasksAreHandledSafely) {
    const Bytes v3 = test::ReadFile(AlphaFixture("bmp_v3_8888.bmp"));
    constexpr size_t kMasks = 14 + 40;  // red, green, blue, alpha
    struct MaskCase {
        const char* name;
        uint32_t masks[4];
        bool hasAlpha;
    };
    const MaskCase cases[] = {
        {"alpha mask of all 32 bits, no colours", {0, 0, 0, 0xFFFFFFFF}, true},
        {"alpha mask with gaps", {0xFF0000, 0xFF00, 0xFF, 0xC3000000}, true},
        {"alpha equal to red", {0xFF0000, 0xFF00, 0xFF, 0xFF0000}, false},
        {"colour masks that overlap, no alpha", {0xFFFF00, 0xFFFF, 0xFF, 0}, false},
        {"every mask zero", {0, 0, 0, 0}, false},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = v3;
        for (int i = 0; i < 4; ++i) Put32(b, kMasks + 4 * i, c.masks[i]);
        auto bmp = LoadBytes<TBMPGraphic>(b);
        EXPECT_EQ(bmp->HasAlpha(), c.hasAlpha);
        OverWhite(*bmp);
    }
    // BI_ALPHABITFIELDS needs its four masks and 16 or 32 bits.
    const Bytes abf = test::ReadFile(AlphaFixture("bmp_alphabitfields_8888.bmp"));
    const auto expectError = [](const Bytes& bytes, const std::string& expected) {
        try {
            LoadBytes<TBMPGraphic>(bytes);
            ADD_FAILURE() << "loaded without an error; expected \"" << expected << "\"";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    };
    expectError(Bytes(abf.begin(), abf.begin() + 14 + 40 + 12), "ends early, in the colour masks");
    Bytes deep = abf;
    deep[28] = 24;
    expectError(deep, "bit fields need 16 or 32 bits, not 24");
}
