// The readers that decode through a format library: PNG (libpng), GIF
// (giflib), TIFF (libtiff) and JPEG 2000 (OpenJPEG). Pixels are compared with
// the decode of the format's own tools (reference PAM/PNM files made by
// tests/fixtures/parts/library_readers.sh).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include <zlib.h>

#include "formats/gif_reader.h"
#include "formats/jpeg2000_reader.h"
#include "formats/png_reader.h"
#include "formats/tiff_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "test_support.h"

using namespace tamblor;
using tamblor::test::Fixture;
using tamblor::test::LoadBytes;

namespace {

std::string LibFixture(const std::string& name) { return "libreaders/" + name; }

using test::Netpbm;

Netpbm ReadNetpbm(const std::string& name) { return test::ReadNetpbm(Fixture(LibFixture(name))); }

// Reference samples to 8 bits: 16-bit ones by (v * 255 + 32767) / 65535, the
// scaling the readers state; small maxvals (1, 3, 15) are exact multiples.
uint8_t To8(unsigned v, unsigned maxval) {
    // Samples that are already 8-bit pass unchanged.
    if (maxval == 255) return static_cast<uint8_t>(v);
    // Adding half of maxval rounds to nearest. With maxval 3, a sample of 2 gives (510 + 1) / 3 =
    // 170; with maxval 65535, 32768 gives 8388607 / 65535 = 128. The largest 16-bit product fits
    // in 32 bits.
    return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
}

// The fields stand in the byte order of a decoded 32-bit row, blue first. References are converted
// to the same form, so one comparison covers all four channels.
struct Bgra {
    uint8_t b, g, r, a;
    bool operator==(const Bgra&) const = default;
};

// GoogleTest uses this to print both pixels of a failed comparison. The int casts matter because a
// uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& out, const Bgra& p) {
    return out << "B" << int(p.b) << " G" << int(p.g) << " R" << int(p.r) << " A" << int(p.a);
}

// Ink to light as the TIFF reader states it: r = (255 - k) * (255 - c) / 255, truncated.
Bgra CmykReferencePixel(const Netpbm& ref, int x, int y) {
    const unsigned k = 255 - ref.Sample(x, y, 3);
    // With a black ink of 55, k is 200; a cyan ink of 55 then gives 200 * 200 / 255 = 156 after
    // truncation.
    auto light = [&](int ink) { return static_cast<uint8_t>(k * (255 - ref.Sample(x, y, ink)) / 255); };
    // Cyan, magenta and yellow hold back red, green and blue, so ink 2 yields blue and ink 0
    // yields red.
    return {light(2), light(1), light(0), 255};
}

Bgra ReferencePixel(const Netpbm& ref, int x, int y) {
    // This has to come before the depth tests: CMYK also has four samples, and its black ink would
    // otherwise be taken for alpha.
    if (ref.tupleType == "CMYK") return CmykReferencePixel(ref, x, y);
    const bool color = ref.depth >= 3;
    // Depth 1 is gray, 2 is gray with alpha, 3 is RGB and 4 is RGB with alpha, so alpha, when
    // there is one, is the last sample. Gray is repeated in all three colour channels.
    const bool alpha = ref.depth == 2 || ref.depth == 4;
    const uint8_t r = To8(ref.Sample(x, y, 0), ref.maxval);
    const uint8_t g = color ? To8(ref.Sample(x, y, 1), ref.maxval) : r;
    const uint8_t b = color ? To8(ref.Sample(x, y, 2), ref.maxval) : r;
    const uint8_t a = alpha ? To8(ref.Sample(x, y, ref.depth - 1), ref.maxval) : 255;
    return {b, g, r, a};
}

Bgra DecodedPixel(const RasterImage& image, int x, int y) {
    const uint8_t* p = image.Pixels().ScanLine(y) + 4 * x;
    // The fourth byte counts only if the image reports alpha. Otherwise 255 is put in its place,
    // which equals the alpha that a reference without an alpha sample gets.
    return {p[0], p[1], p[2], image.HasAlpha() ? p[3] : uint8_t{255}};
}

// Every pixel equal to the reference (alpha too); stops at the first difference.
void ExpectSamePixels(const RasterImage& image, const Netpbm& ref) {
    // The sizes are checked first because the loops run over the reference's size and would read
    // outside a smaller image. A failed ASSERT leaves only this helper; the calling test carries
    // on with its next statement.
    ASSERT_EQ(image.Width(), ref.width);
    ASSERT_EQ(image.Height(), ref.height);
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x)
            ASSERT_EQ(DecodedPixel(image, x, y), ReferencePixel(ref, x, y)) << "at " << x << "," << y;
}

// Drawn onto white: out = (src * a + 255 * (255 - a) + 127) / 255 per channel.
void ExpectDrawnOverWhite(RasterImage& image, const Netpbm& ref, int tolerance = 0) {
    // Nothing fills the canvas here, while the expected values are blended over 255, so the check
    // relies on a new bitmap starting out white.
    Bitmap canvas(image.Width(), image.Height(), PixelFormat::pf32bit);
    image.Draw(canvas, Rect{0, 0, image.Width(), image.Height()});
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const Bgra s = ReferencePixel(ref, x, y);
            // The 127 rounds to nearest. A channel of 10 with alpha 128 gives (1280 + 32385 + 127)
            // / 255 = 132; alpha 0 gives 255 and alpha 255 gives the channel itself.
            auto over = [&](unsigned c) { return static_cast<uint8_t>((c * s.a + 255 * (255 - s.a) + 127) / 255); };
            const uint8_t* d = canvas.ScanLine(y) + 4 * x;
            // The canvas's fourth byte is not part of the check, so both sides of the exact
            // comparison carry 0 there.
            const Bgra expected{over(s.b), over(s.g), over(s.r), 0};
            if (tolerance == 0) {
                ASSERT_EQ((Bgra{d[0], d[1], d[2], 0}), expected) << "at " << x << "," << y;
            } else {
                // With a tolerance each channel is compared by itself, since the pixel type only
                // knows exact equality.
                ASSERT_NEAR(d[0], expected.b, tolerance) << "at " << x << "," << y;
                ASSERT_NEAR(d[1], expected.g, tolerance) << "at " << x << "," << y;
                ASSERT_NEAR(d[2], expected.r, tolerance) << "at " << x << "," << y;
            }
        }
}

template <typename Reader>
std::unique_ptr<Reader> LoadFixture(const std::string& name) {
    // The reader type appears only in the result, so callers have to name it:
    // LoadFixture<TPNGObject>(...).
    return LoadBytes<Reader>(test::ReadFile(Fixture(LibFixture(name))));
}

// ---------------------------------------------------------------- PNG

constexpr TColor kFromReference = -2;  // the colour of the reference's transparent pixels

// The name gives the fixture's file name, the reference's file name and the test's name. A file
// with an alpha channel is also expected to count as transparent, but with colour 0; only the
// cases with a single transparent colour expect a particular one.
struct PngCase {
    const char* name;
    bool transparent;
    TColor trnsColor;  // TransparentColor(), or kFromReference
};

class PngReader : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngReader, MatchesTheToolDecode) {
    const PngCase& c = GetParam();
    auto png = LoadFixture<TPNGObject>(std::string("png-") + c.name + ".png");
    const Netpbm ref = ReadNetpbm(std::string("png-") + c.name + ".ref.pam");
    ExpectSamePixels(*png, ref);
    EXPECT_EQ(png->Transparent(), c.transparent);
    EXPECT_EQ(png->HasAlpha(), c.transparent);
    TColor expected = c.trnsColor;
    // The expected colour is taken from the first reference pixel with alpha 0, whose colour
    // samples are still present in the PAM file. Both loop conditions test the marker, so the
    // search ends as soon as a colour is found.
    if (expected == kFromReference) {
        for (int y = 0; y < ref.height && expected == kFromReference; ++y)
            for (int x = 0; x < ref.width && expected == kFromReference; ++x)
                if (ReferencePixel(ref, x, y).a == 0) {
                    const Bgra p = ReferencePixel(ref, x, y);
                    expected = RGB(p.r, p.g, p.b);
                }
        // The marker is negative and RGB() of three bytes never yields it, so finding it unchanged
        // means that the search met no transparent pixel.
        ASSERT_NE(expected, kFromReference) << "the fixture has no transparent pixel";
    }
    EXPECT_EQ(png->TransparentColor(), expected);
    // Drawing is checked only where alpha can change the result; for opaque fixtures the pixel
    // comparison above has to do.
    if (c.transparent) ExpectDrawnOverWhite(*png, ref);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PngReader,
    ::testing::Values(PngCase{"gray1", false, 0}, PngCase{"gray2", false, 0}, PngCase{"gray4", false, 0},
                      PngCase{"gray8", false, 0}, PngCase{"gray16", false, 0}, PngCase{"graya8", true, 0},
                      PngCase{"graya16", true, 0}, PngCase{"rgb8", false, 0}, PngCase{"rgb16", false, 0},
                      PngCase{"rgba8", true, 0}, PngCase{"rgba16", true, 0}, PngCase{"pal1", false, 0},
                      PngCase{"pal2", false, 0}, PngCase{"pal4", false, 0}, PngCase{"pal8", false, 0},
                      PngCase{"rgb8-interlaced", false, 0}, PngCase{"gray16-interlaced", false, 0},
                      PngCase{"pal8-interlaced", false, 0}, PngCase{"pal-trns", true, kFromReference},
                      PngCase{"gray-trns", true, RGB(128, 128, 128)}, PngCase{"rgb-trns", true, kFromReference},
                      PngCase{"rgb-trns-black", true, 0}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "pal-trns" becomes "pal_trns".
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

TEST(PngReaderPalette, PaletteImagesExposeTheirPalette) {
    auto pal = LoadFixture<TPNGObject>("png-pal2.png");
    // ASSERT rather than EXPECT, because the next line dereferences the palette.
    ASSERT_TRUE(pal->GetPalette());
    EXPECT_EQ(pal->GetPalette()->Entries.size(), 4u);
    EXPECT_FALSE(LoadFixture<TPNGObject>("png-rgb8.png")->GetPalette());
}

// ---------------------------------------------------------------- GIF

struct GifCase {
    const char* name;
    // True where some screen pixels stay undrawn, either through a transparent index or because
    // the frame does not cover the whole screen. The reader is expected to report these through
    // alpha.
    bool hasUndrawnPixels;
};

class GifReader : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifReader, MatchesTheToolDecode) {
    const GifCase& c = GetParam();
    auto gif = LoadFixture<TGIFImage>(std::string("gif-") + c.name + ".gif");
    const Netpbm ref = ReadNetpbm(std::string("gif-") + c.name + ".ref.pam");
    ExpectSamePixels(*gif, ref);
    // Transparent() stays false even for the fixtures with undrawn pixels; unlike in the PNG
    // tests, only HasAlpha() tells them apart.
    EXPECT_FALSE(gif->Transparent());
    EXPECT_EQ(gif->HasAlpha(), c.hasUndrawnPixels);
    ASSERT_TRUE(gif->GetPalette());
    ExpectDrawnOverWhite(*gif, ref);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GifReader,
                         ::testing::Values(GifCase{"basic", false}, GifCase{"two-colours", false},
                                           GifCase{"interlaced", false}, GifCase{"local-map", false},
                                           GifCase{"transparent", true}, GifCase{"transparent-interlaced", true},
                                           GifCase{"animated", true}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST(GifReaderFrames, TheFirstFrameSitsOnItsScreenWithUndrawnSurroundings) {
    auto gif = LoadFixture<TGIFImage>("gif-animated.gif");
    ASSERT_EQ(gif->Width(), 90);
    ASSERT_EQ(gif->Height(), 60);
    // Offset 4 * x + 3 is the alpha byte of pixel x. The four probes fit a frame from (10, 7) to
    // (79, 52), that is 70 x 46 pixels, on the 90 x 60 screen: alpha is 255 at both corners and 0
    // just outside them.
    EXPECT_EQ(gif->Pixels().ScanLine(6)[4 * 10 + 3], 0);  // above the frame
    EXPECT_EQ(gif->Pixels().ScanLine(7)[4 * 10 + 3], 255);
    EXPECT_EQ(gif->Pixels().ScanLine(52)[4 * 79 + 3], 255);
    EXPECT_EQ(gif->Pixels().ScanLine(53)[4 * 80 + 3], 0);  // past the frame's corner
}

// ---------------------------------------------------------------- TIFF

struct TiffCase {
    // Both names are complete, since neither extension follows from the other: the references come
    // as PPM, PGM, PBM or PAM, depending on the samples they hold.
    const char* file;
    const char* reference;
    bool hasAlpha;
};

class TiffReader : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffReader, MatchesTheSourcePixels) {
    const TiffCase& c = GetParam();
    auto tiff = LoadFixture<TTIFFGraphic>(c.file);
    const Netpbm ref = ReadNetpbm(c.reference);
    ExpectSamePixels(*tiff, ref);
    EXPECT_EQ(tiff->HasAlpha(), c.hasAlpha);
    // Alpha in a TIFF does not make the graphic Transparent(), so this holds for the fixtures with
    // alpha as well.
    EXPECT_FALSE(tiff->Transparent());
    if (c.hasAlpha) ExpectDrawnOverWhite(*tiff, ref);
}

std::string TestName(std::string name) {
    // The extension stays part of the result, which keeps "j2k-rgb.jp2" and "j2k-rgb.jpc" apart as
    // j2k_rgb_jp2 and j2k_rgb_jpc; GoogleTest requires unique names within a suite. The cast is
    // needed because isalnum is undefined for negative char values.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffReader,
    ::testing::Values(TiffCase{"tif-rgb-none.tif", "tif-rgb-none.ref.ppm", false},
                      TiffCase{"tif-rgb-lzw.tif", "tif-rgb-lzw.ref.ppm", false},
                      TiffCase{"tif-rgb-zip.tif", "tif-rgb-zip.ref.ppm", false},
                      TiffCase{"tif-rgb-packbits.tif", "tif-rgb-packbits.ref.ppm", false},
                      TiffCase{"tif-rgb-bigendian-predictor.tif", "tif-rgb-bigendian-predictor.ref.ppm", false},
                      TiffCase{"tif-rgb-tiled.tif", "tif-rgb-tiled.ref.ppm", false},
                      TiffCase{"tif-rgb-planar.tif", "tif-rgb-planar.ref.ppm", false},
                      TiffCase{"tif-two-pages.tif", "tif-two-pages.ref.ppm", false},
                      TiffCase{"tif-rgb16.tif", "tif-rgb16.ref.ppm", false},
                      TiffCase{"tif-gray8.tif", "tif-gray8.ref.pgm", false},
                      TiffCase{"tif-gray16.tif", "tif-gray16.ref.pgm", false},
                      TiffCase{"tif-mono.tif", "tif-mono.ref.pbm", false},
                      TiffCase{"tif-g3.fax", "tif-g3.ref.pbm", false}, TiffCase{"tif-g4.tif", "tif-g4.ref.pbm", false},
                      TiffCase{"tif-palette.tif", "tif-palette.ref.ppm", false},
                      TiffCase{"tif-rgba-unassociated.tif", "tif-rgba-unassociated.ref.pam", true},
                      TiffCase{"tif-rgb-jpeg.tif", "tif-rgb-jpeg.ref.pam", false},
                      TiffCase{"tif-cmyk.tif", "tif-cmyk.ref.pam", false}),
    [](const auto& info) { return TestName(info.param.file); });

// Premultiplied samples lose precision where alpha is small; drawn over white
// the picture stays within one step of the straight-alpha source.
TEST(TiffReaderAlpha, AssociatedAlphaIsUndoneForDrawing) {
    // The exact pixel comparison is left out here: dividing the colour by a small alpha cannot
    // restore the source value, while the drawn result hides most of that loss.
    auto tiff = LoadFixture<TTIFFGraphic>("tif-rgba-associated.tif");
    EXPECT_TRUE(tiff->HasAlpha());
    ExpectDrawnOverWhite(*tiff, ReadNetpbm("tif-rgba-associated.ref.pam"), 1);
}

TEST(TiffReaderPalette, PaletteImagesExposeTheirPalette) {
    auto tiff = LoadFixture<TTIFFGraphic>("tif-palette.tif");
    ASSERT_TRUE(tiff->GetPalette());
    EXPECT_EQ(tiff->GetPalette()->Entries.size(), 256u);
}

// ---------------------------------------------------------------- JPEG 2000

struct Jpeg2000Case {
    const char* file;
    const char* reference;
    bool hasAlpha;
};

class Jpeg2000Reader : public ::testing::TestWithParam<Jpeg2000Case> {};

// The .jp2 fixtures wrap the code stream in boxes, while .j2k and .jpc hold it bare, so the suite
// takes the reader through both kinds of input.
TEST_P(Jpeg2000Reader, MatchesTheSourceOrTheToolDecode) {
    const Jpeg2000Case& c = GetParam();
    auto j2k = LoadFixture<TJpeg2000Bitmap>(c.file);
    ExpectSamePixels(*j2k, ReadNetpbm(c.reference));
    EXPECT_EQ(j2k->HasAlpha(), c.hasAlpha);
    EXPECT_FALSE(j2k->Transparent());
    if (c.hasAlpha) ExpectDrawnOverWhite(*j2k, ReadNetpbm(c.reference));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Jpeg2000Reader,
                         ::testing::Values(Jpeg2000Case{"j2k-rgb.jp2", "j2k-rgb-jp2.ref.ppm", false},
                                           Jpeg2000Case{"j2k-rgb.jpc", "j2k-rgb-jpc.ref.ppm", false},
                                           Jpeg2000Case{"j2k-gray.j2k", "j2k-gray-j2k.ref.pgm", false},
                                           Jpeg2000Case{"j2k-gray.jp2", "j2k-gray-jp2.ref.pgm", false},
                                           Jpeg2000Case{"j2k-gray12.j2k", "j2k-gray12-j2k.ref.pgm", false},
                                           Jpeg2000Case{"j2k-rgb16.jp2", "j2k-rgb16-jp2.ref.ppm", false},
                                           Jpeg2000Case{"j2k-rgba.jp2", "j2k-rgba-jp2.ref.pam", true},
                                           Jpeg2000Case{"j2k-lossy.jp2", "j2k-lossy-jp2.ref.ppm", false}),
                         [](const auto& info) { return TestName(info.param.file); });

// Components sampled every second pixel on a 139 x 91 grid: each sample
// covers the grid pixels that fall on it.
TEST(Jpeg2000ReaderSubsampling, SamplesSpreadOverTheGrid) {
    auto j2k = LoadFixture<TJpeg2000Bitmap>("j2k-subsampled.j2k");
    const Netpbm ref = ReadNetpbm("j2k-subsampled-j2k.ref.ppm");
    ASSERT_EQ(j2k->Width(), 139);
    ASSERT_EQ(j2k->Height(), 91);
    // The reference holds one pixel per sample, so grid pixels 2n and 2n + 1 share sample n in
    // both directions. The last grid pixel, (138, 90), reads sample (69, 45); the reference
    // therefore needs at least 70 x 46 pixels.
    for (int y = 0; y < 91; ++y)
        for (int x = 0; x < 139; ++x)
            ASSERT_EQ(DecodedPixel(*j2k, x, y), ReferencePixel(ref, x / 2, y / 2)) << "at " << x << "," << y;
}

// ---------------------------------------------------------------- bad input

struct BadInput {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string expected;  // a part of the error text
};

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t count) {
    // A count beyond the end is clamped and yields the whole input.
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size()))};
}

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so the same seed yields the same
    // bytes on every platform and a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Cuts `bytes` at several points (inside the header, early and late in the data).
std::vector<BadInput> Truncations(const std::string& name, const std::vector<uint8_t>& bytes,
                                  std::initializer_list<size_t> headerCuts, const std::string& expected) {
    std::vector<BadInput> cases;
    // These cuts are chosen by the caller to fall on or inside the structures at the start of its
    // format.
    for (size_t cut : headerCuts)
        cases.push_back({name + " cut at " + std::to_string(cut), Prefix(bytes, cut), expected});
    // For 1000 bytes these cuts fall at 333, 500 and 900. An input under 10 bytes would not be
    // shortened by the last one, as size / 10 is then 0.
    for (size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - bytes.size() / 10})
        cases.push_back({name + " cut at " + std::to_string(cut), Prefix(bytes, cut), expected});
    return cases;
}

template <typename Reader>
void ExpectClearErrors(const std::vector<BadInput>& cases, const std::string& always) {
    // Each case has to end in EInvalidGraphic, and its text must hold both the common part and the
    // part the case asks for. Another exception type is not caught here, so it leaves the loop and
    // the remaining cases do not run.
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LoadBytes<Reader>(c.bytes);
            // Reached only when the load succeeds. It records a failure and lets the loop go on to
            // the next case.
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(always), std::string::npos) << text;
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        }
    }
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
    // The shift has to be signed: the loop ends when it drops from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutPngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    PutBigEndian32(png, static_cast<uint32_t>(data.size()));
    // Marks the place after the length field, because a chunk's checksum covers its type and data
    // but not its length.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    // The checksum is computed as an argument, before its own four bytes are appended, so it does
    // not include them.
    PutBigEndian32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A PNG with the given header, palette (RGB triples) and unfiltered rows.
std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                             const std::vector<uint8_t>& palette, const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBigEndian32(ihdr, width);
    PutBigEndian32(ihdr, height);
    // The three zeros are the compression method, the filter method and no interlacing.
    ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, 0});
    PutPngChunk(png, "IHDR", ihdr);
    if (!palette.empty()) PutPngChunk(png, "PLTE", palette);
    std::vector<uint8_t> raw;
    // The rows are not checked against the header. Callers use this to claim a huge picture and
    // supply a single short row.
    for (const auto& row : rows) {
        // Each PNG row begins with its filter type; 0 means that the bytes are stored as they are.
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    // The size goes in as the room available and comes back as the length used, to which the
    // buffer is then cut. The chunk would otherwise carry unused bytes after the zlib stream.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    PutPngChunk(png, "IDAT", packed);
    PutPngChunk(png, "IEND", {});
    return png;
}

TEST(BadInput, Png) {
    const auto good = test::ReadFile(Fixture(LibFixture("png-rgb8.png")));
    // The signature ends at byte 8 and the IHDR chunk at 8 + 4 + 4 + 13 + 4 = 33. The cuts thus
    // fall after the signature, inside IHDR, right after it and within the start of the next
    // chunk.
    auto cases = Truncations("rgb8", good, {8, 20, 33, 40}, "PNG");
    cases.push_back({"zero bytes", {}, "the file is empty"});
    cases.push_back({"random bytes", RandomBytes(3000, 1), "PNG signature"});
    auto noise = RandomBytes(3000, 2);
    // Copies the signature and the complete IHDR chunk, so the reader gets past the header and
    // meets the noise where the next chunk should start.
    std::copy(good.begin(), good.begin() + 33, noise.begin());
    cases.push_back({"random data after a good header", noise, "PNG"});
    cases.push_back({"100000 x 100000", MakePng(100000, 100000, 8, 2, {}, {{1, 2, 3}}), "too large"});
    // This size has to pass the limit that stops 100000 x 100000, and is then refused because so
    // few bytes cannot hold 256 million pixels. The expected texts keep the two checks apart.
    cases.push_back(
        {"16000 x 16000 from a tiny file", MakePng(16000, 16000, 8, 2, {}, {{1, 2, 3}}), "cannot come from"});
    // Colour type 3 stores palette indices, and the empty palette makes MakePng leave out the PLTE
    // chunk.
    cases.push_back({"palette image without a palette", MakePng(2, 1, 8, 3, {}, {{0, 1}}), "PLTE"});
    ExpectClearErrors<TPNGObject>(cases, "PNG");
}

void PutLittleEndian16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A GIF89a with a 2-entry global table and one frame whose LZW data (code
// size 2) is `lzw`, stored in one sub-block.
std::vector<uint8_t> MakeGif(unsigned screenWidth, unsigned screenHeight, unsigned width, unsigned height,
                             const std::vector<uint8_t>& lzw) {
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    PutLittleEndian16(gif, screenWidth);
    PutLittleEndian16(gif, screenHeight);
    // 0x80 announces a global table, and its zero size bits mean 2 entries. The background index
    // and the aspect byte follow, then black and white.
    gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // global table of 2 entries
    gif.push_back(',');
    PutLittleEndian16(gif, 0);
    PutLittleEndian16(gif, 0);
    PutLittleEndian16(gif, width);
    PutLittleEndian16(gif, height);
    // A flag byte of 0 means no local table and no interlacing; then come the code size and the
    // block length. One length byte allows at most 255 bytes of LZW data.
    gif.insert(gif.end(), {0, 2, static_cast<uint8_t>(lzw.size())});
    gif.insert(gif.end(), lzw.begin(), lzw.end());
    // The zero-length block ends the picture data and the semicolon ends the file.
    gif.insert(gif.end(), {0, ';'});
    return gif;
}

TEST(BadInput, Gif) {
    const auto good = test::ReadFile(Fixture(LibFixture("gif-basic.gif")));
    auto cases = Truncations("basic", good, {6, 10, 13, 400, 790, 800}, "GIF");
    cases.push_back({"zero bytes", {}, "the file is empty"});
    cases.push_back({"random bytes", RandomBytes(3000, 3), "GIF signature"});
    auto noise = RandomBytes(3000, 4);
    // 13 bytes cover the signature and the screen descriptor, so the noise begins where the colour
    // table would.
    std::copy(good.begin(), good.begin() + 13, noise.begin());
    cases.push_back({"random data after a good header", noise, "GIF"});
    // LZW (code size 2): clear (4), index 3, index 0, end (5) in 3-bit codes.
    const std::vector<uint8_t> indexThree = {0x1C, 0x0A};
    // GIF packs codes from the low bit up: 4 + (3 << 3) + (0 << 6) + (5 << 9) = 0x0A1C, stored low
    // byte first as 1C 0A.
    cases.push_back({"100000 x 100000 is not expressible; 65535 x 65535 screen",
                     MakeGif(65535, 65535, 1, 1, indexThree), "too large"});
    cases.push_back(
        {"16000 x 16000 screen from a tiny file", MakeGif(16000, 16000, 1, 1, indexThree), "cannot come from"});
    // The screen itself is valid here, so the error has to come from the size of the frame.
    cases.push_back({"zero-width frame", MakeGif(1, 1, 0, 1, indexThree), "Invalid picture size"});
    ExpectClearErrors<TGIFImage>(cases, "GIF");
}

// The one rule for a colour index outside the palette: the pixel is opaque
// black, never an error and never a read past the palette.
TEST(LibraryReaders, IndexOutsideThePaletteIsOpaqueBlack) {
    // LZW (code size 2): clear (4), index 3, index 0, end (5) in 3-bit codes.
    const std::vector<uint8_t> indexThree = {0x1C, 0x0A};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool png;
    } cases[] = {
        {"PNG, index 200 of 2", MakePng(2, 1, 8, 3, {255, 0, 0, 0, 255, 0}, {{1, 200}}), true},
        {"GIF, index 3 of a 2-colour table", MakeGif(1, 1, 1, 1, indexThree), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RasterImage> image;
        if (c.png)
            image = LoadBytes<TPNGObject>(c.bytes);
        else
            image = LoadBytes<TGIFImage>(c.bytes);
        // The last pixel of the row holds the bad index in both cases: x = 1 in the PNG, and x = 0
        // in the GIF, whose single pixel takes index 3, the first one in its data.
        const uint8_t* outside = image->Pixels().ScanLine(0) + 4 * (image->Width() - 1);
        EXPECT_EQ((std::vector<uint8_t>(outside, outside + 4)), (std::vector<uint8_t>{0, 0, 0, 255}));
    }
    // The PNG's inside pixel keeps its palette colour (green, blue first).
    const auto png = LoadBytes<TPNGObject>(cases[0].bytes);
    EXPECT_EQ((std::vector<uint8_t>(png->Pixels().ScanLine(0), png->Pixels().ScanLine(0) + 4)),
              (std::vector<uint8_t>{0, 255, 0, 255}));
}

struct TiffTag {
    uint16_t tag, type;
    uint32_t count, value;  // value, or the offset of the values
};

void PutLittleEndian32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A little-endian TIFF: the header, one IFD at offset 8 with the given tags
// (sorted by the caller; a value of kDataOffset is replaced by where `data` starts), then `data`.
constexpr uint32_t kDataOffset = 0xFFFFFFFF;

std::vector<uint8_t> MakeTiff(const std::vector<TiffTag>& tags, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
    PutLittleEndian32(tiff, 8);
    // The header takes 8 bytes, the entry count 2, each entry 12 and the offset of the next
    // directory 4. Nine tags put the data at 8 + 2 + 108 + 4 = 122.
    const uint32_t dataOffset = static_cast<uint32_t>(8 + 2 + 12 * tags.size() + 4);
    PutLittleEndian16(tiff, static_cast<unsigned>(tags.size()));
    for (const TiffTag& t : tags) {
        PutLittleEndian16(tiff, t.tag);
        PutLittleEndian16(tiff, t.type);
        PutLittleEndian32(tiff, t.count);
        // A 16-bit value sits in the first two bytes of the four-byte field. In little-endian
        // order, writing it as 32 bits puts it there, so both types share this line.
        PutLittleEndian32(tiff, t.value == kDataOffset ? dataOffset : t.value);
    }
    // A next-directory offset of 0 marks this directory as the last one.
    PutLittleEndian32(tiff, 0);
    tiff.insert(tiff.end(), data.begin(), data.end());
    return tiff;
}

// An uncompressed 8-bit gray (photometric 1) or palette (3) image in one strip.
std::vector<uint8_t> MakeGrayTiff(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                                  uint16_t photometric = 1) {
    constexpr uint16_t kShort = 3, kLong = 4;
    // The entries stand in ascending tag order, as TIFF requires. One strip holds all rows, so a
    // single offset (273) and a single byte count (279) are enough and both fit in their entries.
    // The pixels may be fewer than the size claims, which the bad-input cases use.
    return MakeTiff({{256, kLong, 1, width},
                     {257, kLong, 1, height},
                     {258, kShort, 1, 8},
                     {259, kShort, 1, 1},
                     {262, kShort, 1, photometric},
                     {273, kLong, 1, kDataOffset},
                     {277, kShort, 1, 1},
                     {278, kLong, 1, height},
                     {279, kLong, 1, width * height}},
                    pixels);
}

TEST(BadInput, Tiff) {
    const auto good = test::ReadFile(Fixture(LibFixture("tif-rgb-lzw.tif")));
    auto cases = Truncations("rgb-lzw", good, {4, 8, 100}, "TIFF");
    // The tools write the directory last; here it comes first, so a cut leaves a good header.
    const auto headerFirst = MakeGrayTiff(64, 64, std::vector<uint8_t>(64 * 64, 7));
    // The directory ends at byte 122. The cut at 200 therefore keeps 78 of the 4096 pixels, while
    // the other one, at 4217, loses only the last pixel.
    for (size_t cut : {size_t{200}, headerFirst.size() - 1})
        cases.push_back({"header first, cut at " + std::to_string(cut), Prefix(headerFirst, cut), "TIFF"});
    cases.push_back({"zero bytes", {}, "the file is empty"});
    cases.push_back({"random bytes", RandomBytes(3000, 5), "TIFF signature"});
    auto noise = RandomBytes(3000, 6);
    // Only the four signature bytes are kept, so the directory offset that follows them is already
    // noise.
    std::copy(good.begin(), good.begin() + 4, noise.begin());
    cases.push_back({"random data after a good signature", noise, "TIFF"});
    cases.push_back({"100000 x 100000", MakeGrayTiff(100000, 100000, {1, 2, 3, 4}), "too large"});
    cases.push_back({"16000 x 16000 from a tiny file", MakeGrayTiff(16000, 16000, {1, 2, 3, 4}), "cannot come from"});
    ExpectClearErrors<TTIFFGraphic>(cases, "TIFF");
}

// A palette index cannot leave a TIFF colour map, which always holds 2^bits
// entries; without one libtiff reads the indices as gray levels, by design.
TEST(TiffReaderPalette, WithoutAColourMapIndicesReadAsGray) {
    // MakeGrayTiff writes no colour map, even for photometric 3. Index 4 in the row is the blue
    // byte of the second pixel, which has to equal its index, 200.
    auto tiff = LoadBytes<TTIFFGraphic>(MakeGrayTiff(2, 1, {0, 200}, 3));
    EXPECT_EQ(tiff->Pixels().ScanLine(0)[4], 200);
    EXPECT_FALSE(tiff->GetPalette());
}

// A code stream whose SIZ marker claims the given size in one tile; the rest as in `good`.
std::vector<uint8_t> WithCodestreamSize(std::vector<uint8_t> good, uint32_t width, uint32_t height) {
    // SOC (2), SIZ marker (2), Lsiz (2), Rsiz (2), then big-endian Xsiz, Ysiz,
    // XOsiz, YOsiz, XTsiz, YTsiz.
    auto put = [&](size_t at, uint32_t v) {
        // The highest byte comes first: i = 0 shifts by 24 and i = 3 by 0.
        for (int i = 0; i < 4; ++i) good[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // Xsiz follows four 2-byte fields and so starts at 8; the two offsets at 16 and 20 keep their
    // values. The tile size at 24 and 28 grows along with the picture, since the old tile size
    // would split the claimed area into a great many tiles.
    put(8, width);
    put(12, height);
    put(24, width);
    put(28, height);
    return good;
}

TEST(BadInput, Jpeg2000) {
    const auto jp2 = test::ReadFile(Fixture(LibFixture("j2k-rgb.jp2")));
    const auto codestream = test::ReadFile(Fixture(LibFixture("j2k-gray.j2k")));
    // The first box of a JP2 file, its signature, is 12 bytes long, so the shortest cut leaves
    // nothing but that box.
    auto cases = Truncations("rgb.jp2", jp2, {12, 40, 90}, "JPEG 2000");
    const auto more = Truncations("gray.j2k", codestream, {4, 20, 60}, "JPEG 2000");
    cases.insert(cases.end(), more.begin(), more.end());
    cases.push_back({"zero bytes", {}, "the file is empty"});
    cases.push_back({"random bytes", RandomBytes(3000, 7), "does not start with the JPEG 2000 signature"});
    auto noise = RandomBytes(3000, 8);
    // The four bytes kept are the SOC and SIZ markers; the noise starts with the length of the SIZ
    // segment.
    std::copy(codestream.begin(), codestream.begin() + 4, noise.begin());
    cases.push_back({"random data after a code stream start", noise, "JPEG 2000"});
    // The bare code stream is used because WithCodestreamSize counts from its first byte; in the
    // .jp2 file boxes come before it. The function edits its own copy, so the same input serves
    // the next case too.
    cases.push_back({"100000 x 100000", WithCodestreamSize(codestream, 100000, 100000), "too large"});
    cases.push_back(
        {"16000 x 16000 from a small file", WithCodestreamSize(codestream, 16000, 16000), "cannot come from"});
    ExpectClearErrors<TJpeg2000Bitmap>(cases, "JPEG 2000");
}

}  // namespace
