// The hand-written readers (BMP, ICO, TGA, PCX, PNM) against ImageMagick's own
// decode of fixtures made by tests/fixtures/parts/own_readers.sh, hand-made
// files for the variants no tool writes, and a table of broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>

#include "formats/bmp_reader.h"
#include "formats/ico_reader.h"
#include "formats/pcx_reader.h"
#include "formats/pnm_reader.h"
#include "formats/targa_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "test_support.h"

using namespace tamblor;
using tamblor::test::Fixture;
using tamblor::test::LoadBytes;
using Bytes = std::vector<uint8_t>;

namespace {

// A reference picture: ImageMagick's P6 or P7 output, 8-bit samples.
struct RefImage {
    // Samples lie row by row without padding. The cast to size_t comes before the multiplication,
    // so the offset is not computed in int. At checks no bounds: callers must keep x and y inside
    // width and height.
    int width = 0, height = 0, depth = 0;  // depth 3 (RGB) or 4 (RGBA)
    Bytes samples;
    const uint8_t* At(int x, int y) const { return samples.data() + (static_cast<size_t>(y) * width + x) * depth; }
};

// The check on maxval is an EXPECT because a function that returns a value cannot use ASSERT. With
// another maxval the test is marked as failed, but the picture is still returned and compared.
RefImage ReadRef(const std::filesystem::path& path) {
    const tamblor::test::Netpbm n = tamblor::test::ReadNetpbm(path);
    EXPECT_EQ(n.maxval, 255u) << path;
    return RefImage{n.width, n.height, n.depth, Bytes(n.samples.begin(), n.samples.end())};
}

// The caller names the reader class and owns the result; `name` is relative to the fixtures' own/
// directory.
template <typename Reader>
std::unique_ptr<Reader> LoadFixture(const std::string& name) {
    return LoadBytes<Reader>(tamblor::test::ReadFile(Fixture("own/" + name)));
}

// ImageMagick widens an n-bit colour field by repeating its top bits; the
// readers use round(v * 255 / (2^n - 1)). Both keep the field's value in the
// top n bits, so the expected byte is computed from those.
uint8_t FieldExpected(uint8_t imageMagick, int bits) {
    // A width of 0 means the channel is compared as it stands. This return also keeps 0 away from
    // the formula below, where max would be 0 and the division would fail.
    if (bits == 0 || bits == 8) return imageMagick;
    const uint32_t max = (1u << bits) - 1;
    // Adding max / 2 rounds to nearest. For 5 bits and the value 3, ImageMagick gives 24; 24 >> 3
    // is 3 again, and (3 * 255 + 15) / 31 = 25 is what the reader must produce.
    return static_cast<uint8_t>(((imageMagick >> (8 - bits)) * 255u + max / 2) / max);
}

// Widths of the colour fields in the file. The default of 0 stands for a channel that needs no
// conversion.
struct FieldBits {
    int red = 0, green = 0, blue = 0;
};

// Compares a reader's 32-bit pixels (B,G,R,A) with a reference picture; with
// an RGBA reference the alpha is compared too.
void ExpectPixels(const RasterImage& image, const RefImage& ref, const std::string& name, FieldBits bits = {}) {
    // A wrong size ends this function before the loop can read outside either picture. ASSERT
    // returns from here alone; the calling test goes on.
    ASSERT_EQ(image.Width(), ref.width) << name;
    ASSERT_EQ(image.Height(), ref.height) << name;
    int mismatches = 0;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* p = image.Pixels().ScanLine(y) + 4 * x;
            const uint8_t* r = ref.At(x, y);
            // The reader stores blue first and the reference red first, hence p[2] against r[0].
            // An RGB reference has no r[3], so the fourth byte must then be 255, unless the image
            // reports no alpha, in which case its value does not matter.
            const bool same = p[2] == FieldExpected(r[0], bits.red) && p[1] == FieldExpected(r[1], bits.green) &&
                              p[0] == FieldExpected(r[2], bits.blue) &&
                              (ref.depth == 3 ? p[3] == 255 || !image.HasAlpha() : p[3] == r[3]);
            // The counter limits the output to three pixels for each picture; a wrong stride or
            // row order would otherwise report nearly every pixel.
            if (!same && ++mismatches <= 3)
                ADD_FAILURE() << name << " pixel " << x << "," << y << ": got B,G,R,A " << int(p[0]) << "," << int(p[1])
                              << "," << int(p[2]) << "," << int(p[3]) << " expected R,G,B(,A) " << int(r[0]) << ","
                              << int(r[1]) << "," << int(r[2]) << (ref.depth == 4 ? "," + std::to_string(r[3]) : "");
        }
}

// Packs a pixel as 0xRRGGBB, the notation of the palettes given to MakeBmp, so expected values can
// be written the same way. The fourth byte is dropped, and tests that care about it read the scan
// line themselves.
uint32_t PixelRGB(const RasterImage& image, int x, int y) {
    const uint8_t* p = image.Pixels().ScanLine(y) + 4 * x;
    return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
}

// The Put functions overwrite bytes in place, low byte first, as BMP, ICO, TGA and PCX store
// numbers. The buffer must already reach past the field, since nothing here grows it.
void Put16(Bytes& b, size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; }
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The Append functions write the same byte order as Put16 and Put32 but extend the buffer, so the
// order of the calls is the layout of the file.
void Append16(Bytes& b, uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
void Append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const Bytes& b, size_t at) {
    // A byte is promoted to int before it is shifted, and a top byte of 0x80 or more would not fit
    // in a signed int after a shift by 24; hence the cast on that one.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A BMP file with a 40-byte header; `palette` as 0xRRGGBB values; `extra`
// after the header (bit-field masks); `pixels` as stored.
Bytes MakeBmp(int width, int height, int bits, uint32_t compression, const std::vector<uint32_t>& palette,
              const Bytes& pixels, const std::vector<uint32_t>& masks = {}) {
    Bytes b = {'B', 'M'};
    // Masks and palette entries take 4 bytes each, so two palette colours without masks put the
    // pixels at 14 + 40 + 8 = 62.
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(masks.size() + palette.size());
    Append32(b, offset + static_cast<uint32_t>(pixels.size()));
    Append32(b, 0);
    Append32(b, offset);
    Append32(b, 40);
    Append32(b, static_cast<uint32_t>(width));
    // A positive height means that the rows in `pixels` run from the bottom up. The caller also
    // has to pad each uncompressed row to 4 bytes.
    Append32(b, static_cast<uint32_t>(height));
    Append16(b, 1);
    Append16(b, static_cast<uint16_t>(bits));
    Append32(b, compression);
    Append32(b, static_cast<uint32_t>(pixels.size()));
    Append32(b, 2835), Append32(b, 2835);
    // The number of colours used is written out, so a palette may be shorter than the bit count
    // allows, such as 2 entries for 8 bits.
    Append32(b, static_cast<uint32_t>(palette.size()));
    Append32(b, 0);
    // The masks must come before the palette, directly after the 40 header bytes, where a
    // BITMAPINFOHEADER file with bit fields keeps them.
    for (uint32_t m : masks) Append32(b, m);
    // Written low byte first, 0xRRGGBB becomes blue, green, red and a zero byte, which is the
    // order of a BMP palette entry.
    for (uint32_t c : palette) Append32(b, c & 0xFFFFFF);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Expects an EInvalidGraphic whose text contains `expected`.
template <typename Reader>
void ExpectInvalid(const Bytes& bytes, const std::string& expected, const std::string& name) {
    try {
        LoadBytes<Reader>(bytes);
        ADD_FAILURE() << name << ": loaded without an error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos)
            << name << ": the message \"" << e.what() << "\" lacks \"" << expected << "\"";
    } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": not an EInvalidGraphic but \"" << e.what() << "\"";
    }
}

// The copy is cut and the caller's bytes stay whole for the next size. The std::min keeps resize
// from growing a short file with zeros.
Bytes Truncated(Bytes bytes, size_t size) {
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform
// and a failure can be repeated from the seed in its message.
Bytes RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes b(count);
    for (auto& v : b) v = static_cast<uint8_t>(random());
    return b;
}

}  // namespace

// ---------------------------------------------------------------- BMP

TEST(BmpReader, MatchesImageMagickOnEveryVariant) {
    // `bits` is filled in for the two 16-bit files alone, where ImageMagick's widening and the
    // reader's rounding can differ by one. `palette` says whether GetPalette must return
    // something.
    const struct {
        const char* file;
        FieldBits bits;
        bool palette;
    } cases[] = {
        {"bmp24.bmp", {}, false},         {"bmp_core24.bmp", {}, false},    {"bmp_core8.bmp", {}, true},
        {"bmp4.bmp", {}, true},           {"bmp8.bmp", {}, true},           {"bmp_rle8.bmp", {}, true},
        {"bmp565.bmp", {5, 6, 5}, false}, {"bmp555.bmp", {5, 5, 5}, false}, {"bmp1.bmp", {}, true},
        {"bmp_os2_4.bmp", {}, true},      {"bmp_os2_8.bmp", {}, true},      {"bmp_win8.bmp", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto bmp = LoadFixture<TBMPGraphic>(c.file);
        ExpectPixels(*bmp, ReadRef(Fixture(std::string("own/") + c.file + ".ref.ppm")), c.file, c.bits);
        EXPECT_FALSE(bmp->Transparent());
        // Together with this check the fourth byte is left open in ExpectPixels, because the
        // references are RGB and the image reports no alpha.
        EXPECT_FALSE(bmp->HasAlpha());
        EXPECT_EQ(bmp->GetPalette() != nullptr, c.palette);
        EXPECT_STREQ(bmp->ClassName(), "TBitmap");
    }
}

TEST(BmpReader, ThirtyTwoBitKeepsItsColoursWhereTheFourthByteIsZero) {
    // Two pixels whose fourth byte is 0: drawn onto white they keep their colours.
    auto bmp = LoadBytes<TBMPGraphic>(MakeBmp(2, 1, 32, 0, {}, {0x10, 0x20, 0x30, 0x00, 0xFF, 0x00, 0x00, 0x00}));
    Bitmap canvas(2, 1, PixelFormat::pf32bit);
    bmp->Draw(canvas, Rect{0, 0, 2, 1});
    // The stored bytes 10 20 30 are blue, green, red. Were the zero fourth byte taken as alpha,
    // the pixel would vanish and the canvas would show through.
    EXPECT_EQ(canvas.Pixel(0, 0), RGB(0x30, 0x20, 0x10));
    EXPECT_EQ(canvas.Pixel(1, 0), RGB(0, 0, 0xFF));
    EXPECT_FALSE(bmp->Transparent());
}

// Variants made from the fixtures by rewriting their headers.
TEST(BmpReader, TopDownOs2HeaderAndBareDibGiveTheSamePicture) {
    const RefImage ref24 = ReadRef(Fixture("own/bmp24.bmp.ref.ppm"));
    const Bytes bmp24 = tamblor::test::ReadFile(Fixture("own/bmp24.bmp"));
    // The file header keeps the position of the pixels at byte 10; the rewrites below depend on
    // it.
    const uint32_t offset = Get32(bmp24, 10);
    const size_t stride = 40;  // 13 pixels of 3 bytes, padded

    Bytes topDown = bmp24;
    // The height is at byte 22, and a negative one says that the first stored row is the top row.
    Put32(topDown, 22, static_cast<uint32_t>(-7));
    // The rows have to be reversed along with the sign, or the picture would come out upside down.
    // They are copied from the untouched bmp24, since reversing within topDown would overwrite
    // rows still to be read.
    for (int r = 0; r < 7; ++r)
        std::copy_n(bmp24.begin() + offset + (6 - r) * stride, stride, topDown.begin() + offset + r * stride);
    ExpectPixels(*LoadBytes<TBMPGraphic>(topDown), ref24, "top-down");

    // The OS/2 2.x 64-byte header: the first 40 bytes as BITMAPINFOHEADER, then 24 more.
    Bytes os2 = bmp24;
    // The first field of the header is its own length, by which a reader tells the header kinds
    // apart.
    Put32(os2, 14, 64);
    os2.insert(os2.begin() + 14 + 40, 24, 0);
    // The inserted 24 bytes push the pixels back, so the offset must follow; the old value would
    // make the tail of the header count as pixels.
    Put32(os2, 10, offset + 24);
    ExpectPixels(*LoadBytes<TBMPGraphic>(os2), ref24, "OS/2 2.x header");

    const Bytes bmp8 = tamblor::test::ReadFile(Fixture("own/bmp8.bmp"));
    // Without the file header the reader has no stored pixel offset and must work it out from the
    // header and the palette length at byte 46. That finds the pixels only if they follow the
    // palette directly, which this line makes sure of for the fixture.
    ASSERT_EQ(Get32(bmp8, 10), 14 + 40 + 4 * Get32(bmp8, 46));
    ExpectPixels(*LoadBytes<TBMPGraphic>(Bytes(bmp8.begin() + 14, bmp8.end())),
                 ReadRef(Fixture("own/bmp8.bmp.ref.ppm")), "bare DIB");
}

TEST(BmpReader, Rle4WithDeltaEndOfLineAndEndOfBitmap) {
    // 6 x 3, bottom-up; skipped pixels take palette entry 0.
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // In an encoded run the two nibbles alternate, so 4, 0x12 gives 1 2 1 2. The row ends there
    // with two columns unwritten. The delta moves from column 3 of the middle row to column 4 of
    // the top row.
    const Bytes rle = {
        4, 0x12,              // bottom row: 1 2 1 2
        0, 0,                 // end of line
        0, 3,    0x31, 0x20,  // absolute run of 3: 3 1 2, padded to 16 bits
        0, 2,    1,    1,     // delta: right 1, up 1 row
        2, 0x33,              // top row from column 4: 3 3
        0, 1,                 // end of bitmap
    };
    auto bmp = LoadBytes<TBMPGraphic>(MakeBmp(6, 3, 4, 2, palette, rle));
    // Listed from the top row down, the reverse of the stream above. The zeros are the pixels that
    // the end of line, the delta and the end of bitmap skipped.
    const uint32_t expected[3][6] = {
        {0, 0, 0, 0, 0x0000FF, 0x0000FF},
        {0x0000FF, 0xFF0000, 0x00FF00, 0, 0, 0},
        {0xFF0000, 0x00FF00, 0xFF0000, 0x00FF00, 0, 0},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelRGB(*bmp, x, y), expected[y][x]) << x << "," << y;
}

TEST(BmpReader, BitFieldsOfAnyWidth) {
    // 32-bit 10-10-10 masks, and 16-bit 4-4-4: each field scaled by round(v * 255 / max).
    const Bytes pixels32 = {0xFF, 0x03, 0x00, 0x00,   // blue 1023
                            0x00, 0x00, 0xF0, 0x3F};  // red 1023, green 0
    // Compression 3 means bit fields. The second pixel reads as 0x3FF00000, which fills the red
    // mask, so red is 1023 and becomes 1023 * 255 / 1023 = 255.
    auto wide = LoadBytes<TBMPGraphic>(MakeBmp(2, 1, 32, 3, {}, pixels32, {0x3FF00000, 0x000FFC00, 0x000003FF}));
    EXPECT_EQ(PixelRGB(*wide, 0, 0), 0x0000FFu);
    EXPECT_EQ(PixelRGB(*wide, 1, 0), 0xFF0000u);
    const Bytes pixels16 = {0x21, 0x03, 0x00, 0x00};  // r=3, g=2, b=1 in 4 bits each
    auto narrow = LoadBytes<TBMPGraphic>(MakeBmp(2, 1, 16, 3, {}, pixels16, {0x0F00, 0x00F0, 0x000F}));
    // With 4 bits the largest value is 15 and each step is 255 / 15 = 17, so 3, 2 and 1 become 51,
    // 34 and 17.
    EXPECT_EQ(PixelRGB(*narrow, 0, 0), (51u << 16) | (34u << 8) | 17u);
}

TEST(BmpReader, BrokenFilesGiveClearErrors) {
    const Bytes bmp24 = tamblor::test::ReadFile(Fixture("own/bmp24.bmp"));
    const Bytes rle8 = tamblor::test::ReadFile(Fixture("own/bmp_rle8.bmp"));
    // The first cuts fall inside the 14-byte file header, inside the info header and right behind
    // it. The last one takes two bytes because a row of 39 bytes is padded to 40, and losing the
    // padding alone could leave the picture whole.
    for (size_t size : {size_t(1), size_t(13), size_t(30), size_t(54), bmp24.size() / 2, bmp24.size() - 2})
        ExpectInvalid<TBMPGraphic>(Truncated(bmp24, size), "may be damaged", "bmp24 cut at " + std::to_string(size));
    for (size_t size : {size_t(60), rle8.size() / 2, rle8.size() - 3})
        ExpectInvalid<TBMPGraphic>(Truncated(rle8, size), "ends early", "rle8 cut at " + std::to_string(size));
    ExpectInvalid<TBMPGraphic>({}, "empty", "zero bytes");
    Bytes huge = bmp24;
    Put32(huge, 18, 100000), Put32(huge, 22, 100000);
    ExpectInvalid<TBMPGraphic>(huge, "too large", "100000 x 100000");
    Bytes wide = bmp24;
    // Both sides still fit in 16 bits, so this case aims at the total: 65535 * 65535 pixels of 4
    // bytes are about 17 * 10^9 bytes.
    Put32(wide, 18, 65535), Put32(wide, 22, 65535);
    ExpectInvalid<TBMPGraphic>(wide, "too large", "65535 x 65535 (over 1 GiB)");
    // A run of 40 pixels in a row of 4. The error must name the row, counted in stored order.
    ExpectInvalid<TBMPGraphic>(MakeBmp(4, 1, 8, 1, {0, 0xFFFFFF}, {40, 1, 0, 1}), "passes the end of row 0",
                               "run past the row end");
    // After a 0, a count of 3 or more announces literal pixels. Six are an even number of bytes,
    // so no padding follows and the excess over 4 pixels is the one error.
    ExpectInvalid<TBMPGraphic>(MakeBmp(4, 1, 8, 1, {0, 0xFFFFFF}, {0, 6, 1, 1, 1, 1, 1, 1}), "passes the end of row 0",
                               "absolute run past the row end");
    // The delta goes right 1 and up 5 in a picture of two rows, so the target row does not exist.
    ExpectInvalid<TBMPGraphic>(MakeBmp(4, 2, 8, 1, {0, 0xFFFFFF}, {0, 2, 1, 5, 0, 1}), "outside the 4 x 2",
                               "delta past the picture");
    ExpectInvalid<TBMPGraphic>(MakeBmp(4, 1, 7, 0, {}, {0, 0, 0, 0}), "bit count 7", "bit count");
    ExpectInvalid<TBMPGraphic>(MakeBmp(4, 1, 24, 4, {}, Bytes(12)), "JPEG compression", "JPEG inside");
    ExpectInvalid<TBMPGraphic>(MakeBmp(0, 1, 24, 0, {}, Bytes(4)), "Invalid picture size", "zero width");
    // Bytes without any recognisable header must still give an error that names the format.
    for (unsigned seed = 1; seed <= 8; ++seed)
        ExpectInvalid<TBMPGraphic>(RandomBytes(300, seed), "BMP file", "random bytes " + std::to_string(seed));
}

// ---------------------------------------------------------------- ICO

namespace {

// The reference picture scaled up by a whole factor to size x size and
// blended over white: (c * a + 255 * (255 - a) + 127) / 255.
void ExpectIconOnWhite(TIcon& icon, const RefImage& ref, int size, const std::string& name) {
    // Nothing fills the canvas before the icon is drawn, so the expected blend relies on a new
    // Bitmap being white.
    Bitmap canvas(size, size, PixelFormat::pf32bit);
    icon.DrawIcon(canvas, size);
    // The reference width must divide the size, because the loop maps each canvas pixel back to
    // one reference pixel by whole division.
    ASSERT_EQ(size % ref.width, 0);
    const int factor = size / ref.width;
    int mismatches = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Needs an RGBA reference: with three samples per pixel, r[3] would be the red of the
            // next pixel.
            const uint8_t* r = ref.At(x / factor, y / factor);
            uint8_t expected[3];
            // The 127 rounds to nearest. For c = 200 and a = 128 the sum is 25600 + 32385 + 127 =
            // 58112, and divided by 255 it gives 227. An alpha of 0 gives exactly 255.
            for (int k = 0; k < 3; ++k)
                expected[k] = static_cast<uint8_t>((r[k] * r[3] + 255 * (255 - r[3]) + 127) / 255);
            const TColor got = canvas.Pixel(x, y);
            const TColor want = RGB(expected[0], expected[1], expected[2]);
            if (got != want && ++mismatches <= 3)
                ADD_FAILURE() << name << " at " << x << "," << y << ": got " << std::hex << got << " expected " << want;
        }
}

}  // namespace

TEST(IcoReader, ChoosesTheLargestImageAndDrawsItWithItsMaskOnWhite) {
    const struct {
        const char* file;
        const char* ref;
        int width;
        bool palette;
    } cases[] = {
        {"ico_alpha.ico", "ico_alpha.ico.ref.pam", 32, false},  // 16 and 32, 32-bit alpha
        {"ico_mask4.ico", "ico_mask4.ico.ref.pam", 16, true},   // 4-bit with an AND mask
        {"ico_png.ico", "icon64.png.ref.pam", 256, false},      // 256 as PNG, and 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto icon = LoadFixture<TIcon>(c.file);
        const RefImage ref = ReadRef(Fixture(std::string("own/") + c.ref));
        EXPECT_EQ(icon->Width(), c.width);
        EXPECT_EQ(icon->Height(), c.width);
        // The reference of the PNG icon is smaller than the 256-pixel image, so that icon is
        // checked by drawing alone.
        if (c.width == ref.width) ExpectPixels(*icon, ref, c.file);
        // At 64 the 16 and 32 pixel icons are enlarged by 4 and 2, while the 256 pixel one is
        // shrunk by 4, so one size exercises both directions.
        ExpectIconOnWhite(*icon, ref, 64, c.file);
        EXPECT_TRUE(icon->Transparent());
        EXPECT_EQ(icon->GetPalette() != nullptr, c.palette);
        EXPECT_STREQ(icon->ClassName(), "TIcon");
    }
}

TEST(IcoReader, DrawingLeavesMaskedPixelsAndAveragesWhenShrinking) {
    auto icon = LoadFixture<TIcon>("ico_mask4.ico");
    const RefImage ref = ReadRef(Fixture("own/ico_mask4.ico.ref.pam"));
    // Onto a red canvas at 16 x 16: masked pixels stay red.
    Bitmap canvas(16, 16, PixelFormat::pf32bit);
    canvas.SetBrushColor(RGB(255, 0, 0));
    canvas.FillRect(Rect{0, 0, 16, 16});
    icon->DrawIcon(canvas, 16);
    // Confirms that the corner is a masked pixel in the fixture; otherwise the red found there
    // would prove nothing about the mask.
    EXPECT_EQ(ref.At(0, 0)[3], 0);
    EXPECT_EQ(canvas.Pixel(0, 0), RGB(255, 0, 0));
    // A 2 x 2 block onto 1 x 1: the alpha-weighted mean.
    Bytes block = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0};  // one 2 x 2 image of 32 bits
    // The image takes 40 header bytes, 4 pixels of 4 bytes and a mask of two rows padded to 4
    // bytes. It starts at 22, behind the 6-byte directory header and one 16-byte entry.
    Append32(block, 40 + 16 + 8), Append32(block, 22);
    // The height is 4 for a 2 x 2 image because an icon's header counts the colour rows and the
    // mask rows together.
    Append32(block, 40), Append32(block, 2), Append32(block, 4), Append16(block, 1), Append16(block, 32);
    // The fields written so far take 16 bytes, and 24 zeros complete the 40-byte header.
    block.resize(block.size() + 24, 0);
    // bottom row: blue opaque, white opaque; top row: black half, red clear; then the mask
    const Bytes pixels = {255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 128, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    block.insert(block.end(), pixels.begin(), pixels.end());
    auto small = LoadBytes<TIcon>(block);
    Bitmap one(1, 1, PixelFormat::pf32bit);
    small->DrawIcon(one, 1);
    // alpha sum 638 of 1020; blue (255*255 + 255*255) and green/red 255*255, over white:
    // (c + 255 * (1020 - 638) + 510) / 1020
    const auto mix = [](uint64_t c) { return static_cast<uint8_t>((c + 255 * 382 + 510) / 1020); };
    // Green and red give (65025 + 97410 + 510) / 1020 = 159, blue (130050 + 97410 + 510) / 1020 =
    // 223. The clear red pixel must add nothing; a mean without alpha weights would let its colour
    // in.
    EXPECT_EQ(one.Pixel(0, 0), RGB(mix(255 * 255), mix(255 * 255), mix(2 * 255 * 255)));
}

TEST(IcoReader, BrokenFilesGiveClearErrors) {
    const Bytes alpha = tamblor::test::ReadFile(Fixture("own/ico_alpha.ico"));
    const Bytes mask4 = tamblor::test::ReadFile(Fixture("own/ico_mask4.ico"));
    const Bytes png = tamblor::test::ReadFile(Fixture("own/ico_png.ico"));
    // Skips the 6-byte directory header and the first 16-byte entry, then reads the image offset
    // at byte 12 of the second.
    const size_t second = Get32(alpha, 6 + 16 + 12);  // the 32 x 32 image, the one chosen
    for (size_t size : {size_t(3), size_t(6), size_t(30), second + 30, second + 1000})
        ExpectInvalid<TIcon>(Truncated(alpha, size), "may be damaged", "cut at " + std::to_string(size));
    // A 16 x 16 mask has 16 rows of 4 bytes, 64 in all, so with the mask last in the file a cut of
    // 20 bytes stays within it and leaves the colours whole.
    ExpectInvalid<TIcon>(Truncated(mask4, mask4.size() - 20), "ends early, in the AND mask", "mask cut");
    // The PNG entry alone in a directory of one, cut in its middle.
    Bytes pngCut(png.begin(), png.begin() + 22);
    // The count becomes 1 and the offset points right behind the single entry. The entry's size
    // field keeps the full length of the PNG, more than the 400 bytes copied below.
    Put16(pngCut, 4, 1), Put32(pngCut, 6 + 12, 22);
    pngCut.insert(pngCut.end(), png.begin() + Get32(png, 6 + 12), png.begin() + Get32(png, 6 + 12) + 400);
    ExpectInvalid<TIcon>(pngCut, "PNG", "PNG entry cut");
    ExpectInvalid<TIcon>({}, "empty", "zero bytes");
    Bytes huge = alpha;
    // Both images are patched, so the case does not depend on which one the reader chooses. The
    // height is twice 100000 because it includes the mask.
    for (int i = 0; i < 2; ++i) {
        const size_t at = Get32(alpha, 6 + 16 * i + 12);
        Put32(huge, at + 4, 100000), Put32(huge, at + 8, 200000);
    }
    ExpectInvalid<TIcon>(huge, "too large", "100000 x 100000");
    Bytes farOffset = alpha;
    // This is the entry of the smaller image, not of the one chosen, so the test also demands that
    // a bad offset is refused in an entry that would not be drawn.
    Put32(farOffset, 6 + 12, 1u << 30);
    ExpectInvalid<TIcon>(farOffset, "outside the", "image offset");
    // The type is right but the count is 0, and the test expects that to be reported as a missing
    // signature.
    ExpectInvalid<TIcon>({0, 0, 1, 0, 0, 0}, "does not start with the ICO signature", "empty directory");
    for (unsigned seed = 1; seed <= 8; ++seed)
        ExpectInvalid<TIcon>(RandomBytes(300, seed), "ICO file", "random bytes " + std::to_string(seed));
}

// ---------------------------------------------------------------- TGA

namespace {

// The defaults describe a picture without colour map or image ID. The caller appends the ID, the
// map and the pixels in that order, matching the lengths given here.
Bytes TgaHeader(uint8_t type, int width, int height, int bits, uint8_t descriptor, int mapFirst = 0, int mapLength = 0,
                int mapBits = 0, int idLength = 0) {
    Bytes b(18, 0);
    b[0] = static_cast<uint8_t>(idLength);
    b[1] = mapLength ? 1 : 0;
    b[2] = type;
    Put16(b, 3, static_cast<uint16_t>(mapFirst)), Put16(b, 5, static_cast<uint16_t>(mapLength));
    b[7] = static_cast<uint8_t>(mapBits);
    Put16(b, 12, static_cast<uint16_t>(width)), Put16(b, 14, static_cast<uint16_t>(height));
    // In the descriptor, 0x20 means that the top row comes first, 0x10 that rows run from right to
    // left, and the low four bits count the attribute bits.
    b[16] = static_cast<uint8_t>(bits), b[17] = descriptor;
    return b;
}

// Takes the first part by value, so calls can be nested to join header, map and pixels without
// changing any of them.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(TargaReader, MatchesImageMagickOnEveryVariant) {
    const struct {
        const char* file;
        bool alpha;
        bool palette;
    } cases[] = {
        {"tga24.tga", false, false},       {"tga24_rle.tga", false, false},      {"tga_map.tga", false, true},
        {"tga_map_rle.tga", false, true},  {"tga_gray.tga", false, false},       {"tga_gray_rle.tga", false, false},
        {"tga32_alpha.tga", true, false},  {"tga32_alpha_rle.tga", true, false}, {"tga_ppm_map.tga", false, true},
        {"tga_ppm_rgb.tga", false, false}, {"tga_ppm_gray.tga", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto tga = LoadFixture<TTargaGraphic>(c.file);
        // Files with alpha are compared with an RGBA reference, which makes ExpectPixels check the
        // fourth byte too.
        ExpectPixels(*tga, ReadRef(Fixture(std::string("own/") + c.file + (c.alpha ? ".ref.pam" : ".ref.ppm"))),
                     c.file);
        EXPECT_EQ(tga->HasAlpha(), c.alpha);
        EXPECT_FALSE(tga->Transparent());
        EXPECT_EQ(tga->GetPalette() != nullptr, c.palette);
        EXPECT_STREQ(tga->ClassName(), "TTargaGraphic");
    }
}

TEST(TargaReader, OriginCornersFromTheDescriptor) {
    const RefImage ref = ReadRef(Fixture("own/tga24.tga.ref.ppm"));
    const Bytes bottomUp = tamblor::test::ReadFile(Fixture("own/tga24.tga"));
    // Both direction bits must be clear at the start, or setting one below would not produce the
    // variant that is meant.
    ASSERT_EQ(bottomUp[17] & 0x30, 0);
    // Targa rows have no padding, so 13 pixels take exactly 39 bytes. The copies below take the
    // pixels to start at 18, which needs a fixture without image ID or colour map.
    const size_t row = 13 * 3;
    Bytes topDown = bottomUp, rightToLeft = bottomUp;
    topDown[17] |= 0x20;
    rightToLeft[17] |= 0x10;
    for (int r = 0; r < 7; ++r) {
        std::copy_n(bottomUp.begin() + 18 + (6 - r) * row, row, topDown.begin() + 18 + r * row);
        // Pixel c moves to 12 - c as a group of three bytes; reversing single bytes would swap red
        // and blue.
        for (int c = 0; c < 13; ++c)
            std::copy_n(bottomUp.begin() + 18 + r * row + c * 3, 3, rightToLeft.begin() + 18 + r * row + (12 - c) * 3);
    }
    ExpectPixels(*LoadBytes<TTargaGraphic>(topDown), ref, "top-down");
    ExpectPixels(*LoadBytes<TTargaGraphic>(rightToLeft), ref, "right-to-left");
}

TEST(TargaReader, HandMadeVariants) {
    // 16-bit pixels, 5-5-5 scaled by round(v * 255 / 31), top bit ignored; an image ID to skip.
    auto tc16 = LoadBytes<TTargaGraphic>(
        Cat(TgaHeader(2, 2, 1, 16, 0x20, 0, 0, 0, 3), {'I', 'D', '!', 0x1F, 0x80, 0xE0, 0x03}));
    // The pixel is 0x801F: the low five bits are blue 31, which becomes 255, and the set top bit
    // must not matter. Without skipping the three ID bytes, the pixels would start at the letter
    // I.
    EXPECT_EQ(PixelRGB(*tc16, 0, 0), 0x0000FFu);
    EXPECT_EQ(PixelRGB(*tc16, 1, 0), 0x00FF00u);
    // A 15-bit colour map whose first index is 5, 8-bit indices.
    auto mapped = LoadBytes<TTargaGraphic>(Cat(TgaHeader(1, 2, 1, 8, 0x20, 5, 2, 15), {0x00, 0x7C, 0x01, 0x00, 6, 5}));
    // Index 6 minus the first index 5 selects the second map entry, 0x0001, which is blue 1: (255
    // + 15) / 31 = 8. The next pixel's index 5 selects 0x7C00, full red.
    EXPECT_EQ(PixelRGB(*mapped, 0, 0), 0x000008u);  // 1 of 31 -> 8
    EXPECT_EQ(PixelRGB(*mapped, 1, 0), 0xFF0000u);
    // Runs may cross rows: one packet of 4 fills a 2 x 2 picture.
    auto rle = LoadBytes<TTargaGraphic>(Cat(TgaHeader(10, 2, 2, 24, 0), {0x83, 0x10, 0x20, 0x30}));
    // In 0x83 the top bit marks a run and the low seven bits hold the count less one, so it covers
    // 4 pixels.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PixelRGB(*rle, i % 2, i / 2), 0x302010u);
    // 32 bits without attribute bits: the fourth byte is not alpha.
    auto noAlpha = LoadBytes<TTargaGraphic>(Cat(TgaHeader(2, 1, 1, 32, 0), {1, 2, 3, 0}));
    EXPECT_FALSE(noAlpha->HasAlpha());
    // The file holds 0 here; the reader must replace it, so that code using the fourth byte sees
    // an opaque pixel.
    EXPECT_EQ(noAlpha->Pixels().ScanLine(0)[3], 255);
    // 32 bits with 8 attribute bits, but an extension area that calls the alpha undefined.
    Bytes extension = Cat(TgaHeader(2, 1, 1, 32, 8), {1, 2, 3, 0});
    const uint32_t extensionAt = static_cast<uint32_t>(extension.size());
    // The extension area is 495 bytes long, and its first two bytes state that length: 0x01EF, low
    // byte first. The attributes type is its last byte, at 494.
    extension.resize(extension.size() + 495, 0);
    extension[2] = 2, extension[extensionAt] = 0xEF, extension[extensionAt + 1] = 0x01;
    extension.back() = 2;  // attributes type: undefined, retain
    // The 26-byte footer starts with the offset of the extension area and that of the developer
    // area, here 0 for none.
    Append32(extension, extensionAt), Append32(extension, 0);
    const char signature[] = "TRUEVISION-XFILE.";
    // The signature has 17 characters, and the array's closing zero is the eighteenth byte that
    // the footer needs.
    extension.insert(extension.end(), signature, signature + 18);
    EXPECT_FALSE(LoadBytes<TTargaGraphic>(extension)->HasAlpha());
    // The footer now follows the extension area, so back() no longer reaches the type and it is
    // addressed by its offset.
    extension[extensionAt + 494] = 3;  // useful alpha
    EXPECT_TRUE(LoadBytes<TTargaGraphic>(extension)->HasAlpha());
}

TEST(TargaReader, BrokenFilesGiveClearErrors) {
    const Bytes tga = tamblor::test::ReadFile(Fixture("own/tga24.tga"));
    const Bytes rle = tamblor::test::ReadFile(Fixture("own/tga_map_rle.tga"));
    for (size_t size : {size_t(1), size_t(17), size_t(18), size_t(100), tga.size() - 1})
        ExpectInvalid<TTargaGraphic>(Truncated(tga, size), "may be damaged", "cut at " + std::to_string(size));
    for (size_t size : {size_t(30), rle.size() / 2, rle.size() - 1})
        ExpectInvalid<TTargaGraphic>(Truncated(rle, size), "ends early", "RLE cut at " + std::to_string(size));
    ExpectInvalid<TTargaGraphic>({}, "empty", "zero bytes");
    Bytes huge = tga;
    // Width and height are the 16-bit fields at 12 and 14, so this is the largest size a Targa
    // header can state.
    Put16(huge, 12, 65535), Put16(huge, 14, 65535);
    ExpectInvalid<TTargaGraphic>(huge, "too large", "65535 x 65535");
    // 0x84 is a run of 5 in a picture of 2 pixels. Since runs may cross rows, the end of the
    // picture is the limit tested here.
    ExpectInvalid<TTargaGraphic>(Cat(TgaHeader(10, 2, 1, 24, 0), {0x84, 1, 2, 3}), "passes the end of the picture",
                                 "run past the end");
    // A packet covers at most 128 pixels in 4 bytes, so 16 million pixels need at least 500000
    // bytes, and this file has none behind its header.
    ExpectInvalid<TTargaGraphic>(TgaHeader(10, 4000, 4000, 24, 0), "ends early", "RLE too short for its size");
    ExpectInvalid<TTargaGraphic>(Cat(TgaHeader(2, 1, 1, 12, 0), {0, 0}), "do not fit", "12 bits");
    ExpectInvalid<TTargaGraphic>(Cat(TgaHeader(0, 1, 1, 24, 0), {0, 0, 0}), "no picture", "type 0");
    ExpectInvalid<TTargaGraphic>(Cat(TgaHeader(2, 0, 1, 24, 0), {0, 0, 0}), "Invalid picture size", "zero width");
    for (unsigned seed = 1; seed <= 8; ++seed) {
        Bytes random = RandomBytes(300, seed);
        random[2] = 2, random[16] = 24;  // a plausible header, random sizes
        // With random sizes either result is accepted: a picture or an EInvalidGraphic. Any other
        // exception escapes and fails the test.
        try {
            LoadBytes<TTargaGraphic>(random);
        } catch (const EInvalidGraphic&) {
        }
        // The offset of 100 gives bytes different from those above, and here the header stays
        // random, so an error is required.
        ExpectInvalid<TTargaGraphic>(RandomBytes(300, seed + 100), "Targa file",
                                     "random bytes " + std::to_string(seed));
    }
}

// ---------------------------------------------------------------- PCX

TEST(PcxReader, MatchesImageMagickOnEveryVariant) {
    const struct {
        const char* file;
        bool palette;
    } cases[] = {
        {"pcx24.pcx", false}, {"pcx_ega.pcx", true}, {"pcx_4bit.pcx", true},  {"pcx8.pcx", true},
        {"pcx1.pcx", true},   {"pcx_im8.pcx", true}, {"pcx_im24.pcx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto pcx = LoadFixture<TPCXGraphic>(c.file);
        ExpectPixels(*pcx, ReadRef(Fixture(std::string("own/") + c.file + ".ref.ppm")), c.file);
        EXPECT_FALSE(pcx->Transparent());
        EXPECT_EQ(pcx->GetPalette() != nullptr, c.palette);
        EXPECT_STREQ(pcx->ClassName(), "TPCXGraphic");
    }
}

TEST(PcxReader, EightBitsWithoutAnEndPaletteAreGray) {
    Bytes pcx = tamblor::test::ReadFile(Fixture("own/pcx8.pcx"));
    // The end palette is the marker 0x0C and 256 entries of 3 bytes, 769 bytes in all. The check
    // makes sure that the next line removes exactly that.
    ASSERT_EQ(pcx[pcx.size() - 769], 0x0C);
    pcx.resize(pcx.size() - 769);
    auto gray = LoadBytes<TPCXGraphic>(pcx);
    auto coloured = LoadFixture<TPCXGraphic>("pcx8.pcx");
    // Each pixel is its own index as a gray level.
    for (int x = 0; x < 13; ++x) {
        const uint8_t* p = gray->Pixels().ScanLine(0) + 4 * x;
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x;
    }
    // The gray level is the index into the coloured file's palette.
    const auto& entries = coloured->GetPalette()->Entries;
    // In a gray pixel the three colour bytes are equal, so the blue byte at column 5 of row 3 is
    // the index itself.
    const uint8_t index = gray->Pixels().ScanLine(3)[4 * 5];
    const uint8_t* c = coloured->Pixels().ScanLine(3) + 4 * 5;
    // The entry is built from blue, green and red in scan line order with a zero fourth byte, so
    // the comparison depends on PaletteEntry having its members in that order.
    EXPECT_EQ((PaletteEntry{c[0], c[1], c[2], 0}), entries[index]);
}

TEST(PcxReader, BrokenFilesGiveClearErrors) {
    const Bytes pcx = tamblor::test::ReadFile(Fixture("own/pcx24.pcx"));
    for (size_t size : {size_t(1), size_t(64), size_t(127), size_t(140), pcx.size() - 1})
        ExpectInvalid<TPCXGraphic>(Truncated(pcx, size), "may be damaged", "cut at " + std::to_string(size));
    ExpectInvalid<TPCXGraphic>({}, "empty", "zero bytes");
    Bytes huge = pcx;
    // The PCX window includes both corners, so 0 to 65534 makes 65535 columns and rows.
    Put16(huge, 4, 0), Put16(huge, 6, 0), Put16(huge, 8, 65534), Put16(huge, 10, 65534);
    // The bytes per line are raised with the width, so that the size and not a short line is what
    // is wrong with this file.
    Put16(huge, 66, 65535);
    ExpectInvalid<TPCXGraphic>(huge, "too large", "65535 x 65535");
    Bytes runs = pcx;  // a run of 63 bytes where the picture has fewer left
    runs.resize(runs.size() - 3);
    // The top two bits of 0xFF mark a run and the low six give its length, 63; the 0 is the value
    // repeated.
    runs.push_back(0xFF), runs.push_back(0);
    ExpectInvalid<TPCXGraphic>(runs, "passes the end of the picture", "run past the end");
    Bytes fewBytes = pcx;
    // Two bytes per line hold two 8-bit samples of a plane, less than one row of the picture
    // needs.
    Put16(fewBytes, 66, 2);
    ExpectInvalid<TPCXGraphic>(fewBytes, "too few", "bytes per line");
    Bytes layout = pcx;
    // Byte 65 is the number of planes.
    layout[65] = 2;
    ExpectInvalid<TPCXGraphic>(layout, "not a known layout", "8 bits in 2 planes");
    Bytes bigLine = pcx;  // a huge line width in a tiny file: refused before allocating
    // Three planes of 65535 bytes over about 5000 lines come to nearly 10^9 bytes, which the few
    // bytes of this file cannot supply.
    Put16(bigLine, 66, 65535), Put16(bigLine, 10, 4999);
    ExpectInvalid<TPCXGraphic>(bigLine, "ends early", "bomb");
    for (unsigned seed = 1; seed <= 8; ++seed)
        ExpectInvalid<TPCXGraphic>(RandomBytes(300, seed), "PCX file", "random bytes " + std::to_string(seed));
}

// ---------------------------------------------------------------- PNM

namespace {

// A string literal ends at its first zero byte on the way into std::string, so test files that
// contain zeros are written as Bytes instead.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(PnmReader, MatchesImageMagickOnEveryVariant) {
    for (const char* file : {"pnm_p1.pbm", "pnm_p2.pgm", "pnm_p3.ppm", "pnm_p4.pbm", "pnm_p5.pgm", "pnm_p6.ppm",
                             "pnm_p5_16.pgm", "pnm_p6_16.ppm"}) {
        SCOPED_TRACE(file);
        auto pnm = LoadFixture<TPPMGraphic>(file);
        ExpectPixels(*pnm, ReadRef(Fixture(std::string("own/") + file + ".ref.ppm")), file);
        EXPECT_FALSE(pnm->Transparent());
        EXPECT_EQ(pnm->GetPalette(), nullptr);
        EXPECT_STREQ(pnm->ClassName(), "TPPMGraphic");
    }
}

// Known bytes: every sample becomes round(v * 255 / maxval).
TEST(PnmReader, KnownBytesCommentsAndMaxvals) {
    // Returns the top row alone, which is enough because the pictures in the table are one row
    // high.
    const auto row = [](const RasterImage& image) {
        std::vector<uint32_t> out;
        for (int x = 0; x < image.Width(); ++x) out.push_back(PixelRGB(image, x, 0));
        return out;
    };
    // In P1 and P4 a 1 is black. With a maxval above 255, raw samples take two bytes, high byte
    // first: 0x01F4 is 500, and 500 of 1000 is 127.5, rounded up to 0x80. One whitespace byte ends
    // a raw header, here also a carriage return. Nine P4 pixels take two bytes, so the second 0x80
    // is the ninth pixel.
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"P1 without spaces", Text("P1\n# a comment\n3 1\n101"), {0, 0xFFFFFF, 0}},
        {"P2 maxval 4", Text("P2 3 1 4\n0 2 4\n"), {0, 0x808080, 0xFFFFFF}},  // 127.5 -> 128
        {"P3 maxval 1000", Text("P3 1 1 #c\n1000 #in the middle\n 1000 500 2"), {0xFF8001}},
        {"P5 maxval 15", Text("P5 2 1 15\n\x07\x0f"), {0x777777, 0xFFFFFF}},
        {"P5 maxval 65535",
         Bytes{'P', '5', ' ', '2', ' ', '1', ' ', '6', '5', '5', '3', '5', '\n', 1, 1, 0x80, 0x00},
         {0x010101, 0x808080}},
        {"P6 maxval 1000",
         Bytes{'P', '6', ' ', '1', ' ', '1', ' ', '1', '0', '0', '0', '\r', 0x03, 0xE8, 0x01, 0xF4, 0, 0},
         {0xFF8000}},
        {"P4 padded rows",
         Bytes{'P', '4', ' ', '9', ' ', '1', '\n', 0x80, 0x80},
         {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row(*LoadBytes<TPPMGraphic>(c.bytes)), c.expected);
    }
}

TEST(PnmReader, BrokenFilesGiveClearErrors) {
    const Bytes p6 = tamblor::test::ReadFile(Fixture("own/pnm_p6.ppm"));
    const Bytes p3 = tamblor::test::ReadFile(Fixture("own/pnm_p3.ppm"));
    for (size_t size : {size_t(1), size_t(2), size_t(5), size_t(11), p6.size() - 1})
        ExpectInvalid<TPPMGraphic>(Truncated(p6, size), "may be damaged", "P6 cut at " + std::to_string(size));
    for (size_t size : {size_t(12), p3.size() / 2})
        ExpectInvalid<TPPMGraphic>(Truncated(p3, size), "may be damaged", "P3 cut at " + std::to_string(size));
    ExpectInvalid<TPPMGraphic>({}, "empty", "zero bytes");
    ExpectInvalid<TPPMGraphic>(Text("P6 100000 100000 255\n"), "too large", "100000 x 100000");
    // The width does not fit in 32 bits, so it must be refused while its digits are read, not
    // after it has wrapped to a smaller number.
    ExpectInvalid<TPPMGraphic>(Text("P6 99999999999 1 255\n"), "width is above", "overflowing width");
    ExpectInvalid<TPPMGraphic>(Text("P2 2 1 10\n3 11\n"), "sample 11 is above the maximum value 10", "sample");
    // The raw byte 0x0b is 11. It fits in a byte but exceeds the maxval of 10, so binary samples
    // need the same check as text.
    ExpectInvalid<TPPMGraphic>(Text("P5 1 1 10\n\x0b"), "sample 11 is above", "raw sample");
    ExpectInvalid<TPPMGraphic>(Text("P2 1 1 0\n0\n"), "maximum value is 0", "maxval 0");
    ExpectInvalid<TPPMGraphic>(Text("P2 1 1 70000\n0\n"), "maximum value is above 65535", "maxval 70000");
    ExpectInvalid<TPPMGraphic>(Text("P3 1 x 255\n"), "height is not a number", "garbage");
    ExpectInvalid<TPPMGraphic>(Text("P1 2 1\n1 2"), "neither 0 nor 1", "bitmap digit");
    // 4000 x 4000 pixels need 48 million numbers, and the text holds three.
    ExpectInvalid<TPPMGraphic>(Text("P3 4000 4000 255\n1 2 3"), "ends early", "plain text too short");
    // A PAM header has P7 alone on its first line, so sizes on that line must be refused, with the
    // line quoted in the message.
    ExpectInvalid<TPPMGraphic>(Text("P7 1 1 255\n"), "\"P7 1 1 255\" is not a PAM header", "P7 on the magic's line");
    for (unsigned seed = 1; seed <= 8; ++seed)
        ExpectInvalid<TPPMGraphic>(RandomBytes(300, seed), "PNM file", "random bytes " + std::to_string(seed));
}

// The one rule for a colour index outside the palette: the pixel is opaque
// black, never an error and never a read past the palette.
TEST(OwnReaders, IndexOutsideThePaletteIsOpaqueBlack) {
    // Targa colour map of two entries from index 5: blue-first 10,20,30 and 40,50,60.
    const Bytes map = {10, 20, 30, 40, 50, 60};
    const struct {
        const char* name;
        // Loading is put off until the loop below, so that a failure is reported under the case's
        // trace. The function type also lets different reader classes share one table through
        // their common base.
        std::function<std::unique_ptr<RasterImage>()> load;
        int x;                          // the pixel whose index is outside
        std::array<uint8_t, 4> inside;  // B, G, R, A of the pixel beside it (x ^ 1)
    } cases[] = {
        {"BMP 4-bit, index 5 of 2",
         [] {
             // The high nibble of 0x15 is the left pixel, index 1 and white; the low nibble is
             // index 5 in a palette of 2. The zeros pad the row to 4 bytes.
             return LoadBytes<TBMPGraphic>(MakeBmp(2, 1, 4, 0, {0, 0xFFFFFF}, {0x15, 0, 0, 0}));
         },
         1,
         {255, 255, 255, 255}},
        {"Targa, index 7 past a map of 2 from 5",
         [&] {
             // Index 5 is the first map entry; 7 - 5 = 2 is one past the last.
             return LoadBytes<TTargaGraphic>(Cat(Cat(TgaHeader(1, 2, 1, 8, 0, 5, 2, 24), map), {5, 7}));
         },
         1,
         {10, 20, 30, 255}},
        {"Targa, index 4 before a map from 5",
         [&] {
             // 4 - 5 is below zero, which a check against the upper end alone would miss in signed
             // arithmetic.
             return LoadBytes<TTargaGraphic>(Cat(Cat(TgaHeader(1, 2, 1, 8, 0, 5, 2, 24), map), {4, 6}));
         },
         0,
         {40, 50, 60, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RasterImage> image = c.load();
        const uint8_t* row = image->Pixels().ScanLine(0);
        EXPECT_EQ((std::array<uint8_t, 4>{row[4 * c.x], row[4 * c.x + 1], row[4 * c.x + 2], row[4 * c.x + 3]}),
                  (std::array<uint8_t, 4>{0, 0, 0, 255}));
        // Both pictures' rows are two pixels wide, so the exclusive or turns 0 into 1 and 1 into
        // 0. The neighbour must keep its own colour, which shows that the black comes from the
        // index and not from a failed picture.
        const int other = c.x ^ 1;
        EXPECT_EQ((std::array<uint8_t, 4>{row[4 * other], row[4 * other + 1], row[4 * other + 2], row[4 * other + 3]}),
                  c.inside);
    }
}
