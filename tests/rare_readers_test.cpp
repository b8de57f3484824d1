// The SGI, Photoshop, EPS, RLA, CUT, PCD, Animator, Paint Shop Pro, GED and
// content-recognising readers. SGI, Photoshop, PCD and EPS are checked against
// ImageMagick's decode of fixtures from tests/fixtures/parts/rare_readers.sh.
// RLA, CUT, Animator and Paint Shop Pro files are written by no Debian tool:
// the builders below make them from the formats' published layouts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "formats/autodesk_reader.h"
#include "formats/cut_reader.h"
#include "formats/eps_reader.h"
#include "formats/ged_reader.h"
#include "formats/pcd_reader.h"
#include "formats/psd_reader.h"
#include "formats/psp_reader.h"
#include "formats/rla_reader.h"
#include "formats/sgi_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/loading.h"
#include "imaging/recognising_reader.h"
#include "test_support.h"

using namespace tamblor;
using tamblor::test::Fixture;
using tamblor::test::LoadBytes;
using Bytes = std::vector<uint8_t>;
using RGBA = std::array<uint8_t, 4>;  // red, green, blue, alpha

namespace {

// ---- helpers ---------------------------------------------------------------

// ImageMagick's PAM output: 8-bit RGBA.
struct RefImage {
    // Samples are row-major, top row first, four bytes to a pixel, so samples holds width * height
    // * 4 bytes.
    int width = 0, height = 0;
    Bytes samples;
    // Checks no bounds, so x and y must lie inside the picture. In a picture 9 wide, pixel (2, 1)
    // starts at byte (9 + 2) * 4 = 44.
    RGBA At(int x, int y) const {
        const uint8_t* p = samples.data() + (static_cast<size_t>(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// The depth check matters because RefImage::At steps four samples per pixel; a reference saved
// with three channels would shift all pixels after the first.
RefImage ReadRef(const std::filesystem::path& path) {
    const tamblor::test::Netpbm n = tamblor::test::ReadNetpbm(path);
    EXPECT_EQ(n.depth, 4) << path;
    RefImage ref{n.width, n.height, {}};
    // Adding 32767, half of 65535 rounded down, before dividing turns truncation into rounding:
    // sample 128 gives 65407 / 65535 = 0, sample 129 gives 65662 / 65535 = 1. Samples with another
    // maximum are copied unscaled, so such a reference must already be 8-bit.
    for (unsigned v : n.samples)  // 16-bit samples: the readers keep round(v * 255 / 65535)
        ref.samples.push_back(static_cast<uint8_t>(n.maxval == 65535 ? (v * 255u + 32767) / 65535 : v));
    return ref;
}

// Scan lines hold blue, green, red, alpha, and this swaps them into the order of RGBA. Without an
// alpha channel the fourth byte is ignored and 255 returned, so opaque pictures compare equal to
// expectations written with alpha 255.
RGBA PixelAt(const RasterImage& image, int x, int y) {
    const uint8_t* p = image.Pixels().ScanLine(y) + 4 * x;
    return {p[2], p[1], p[0], image.HasAlpha() ? p[3] : uint8_t(255)};
}

using Loader = std::function<std::unique_ptr<RasterImage>(const Bytes&)>;

// Loads the bytes and passes only if EInvalidGraphic is thrown with `fragment` in its message. An
// empty fragment is found in any string, so passing "" checks the error type alone. A successful
// load or another std::exception is recorded as a failure, and the calling test carries on with
// its next case.
template <typename Reader>
void ExpectInvalid(const Bytes& bytes, const std::string& fragment, const std::string& label) {
    try {
        LoadBytes<Reader>(bytes);
        ADD_FAILURE() << label << ": loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << label << ": " << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << label << ": wrong error type: " << e.what();
    }
}

// The generator is specified by the C++ standard, so a seed gives the same bytes on all platforms
// and a failing seed can be run again.
Bytes RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}
// `size` must not exceed bytes.size(), since the end iterator is formed without a check.
Bytes Truncated(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }
// The Put functions overwrite bytes that already exist, so the buffer must reach past `at`; the
// Append functions grow it. BE writes the high byte first (0x1234 becomes 12 34) and LE the low
// byte first (34 12). The two must not be mixed up within a format's builder.
void Put16BE(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
void Put32BE(Bytes& b, size_t at, uint32_t v) {
    // The shift runs 24, 16, 8, 0, so the highest byte lands at the lowest address.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void Put16LE(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Append16LE(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Append32LE(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Append16BE(Bytes& b, uint16_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A small test picture whose pixels all differ: w x h, top row first.
std::vector<RGBA> TestPicture(int w, int h, bool alpha) {
    // Red grows with x and green with y, so a swapped axis or a flipped row order shows up as
    // wrong pixels; blue steps from 200 to 90 at the middle column. Alpha may wrap past 255: at
    // (8, 3) it is 270, stored as 14. That does no harm, because the same pixels feed the builder
    // and the expectation.
    std::vector<RGBA> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back({uint8_t(20 * x + 3), uint8_t(40 * y + 7), uint8_t(x < w / 2 ? 200 : 90),
                              uint8_t(alpha ? 30 * x + 10 * y : 255)});
    // Runs of one colour, for the run-length coders.
    for (int x = 0; x < w / 2; ++x) pixels[x] = {9, 9, 9, 255};
    return pixels;
}

// The size is asserted first so that the loops stay inside the image. `expected` needs w * h
// entries, top row first. An ASSERT leaves just this function, so the first wrong channel ends the
// comparison while the calling test goes on. The tolerance covers alpha as well as colour.
void ExpectPixels(const RasterImage& image, int w, int h, const std::vector<RGBA>& expected, const std::string& label,
                  int tolerance = 0) {
    ASSERT_EQ(image.Width(), w) << label;
    ASSERT_EQ(image.Height(), h) << label;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The channels are promoted to int before the subtraction, so a difference may be
            // negative and std::abs sees its true size.
            const RGBA got = PixelAt(image, x, y), want = expected[static_cast<size_t>(y) * w + x];
            for (int c = 0; c < 4; ++c)
                ASSERT_LE(std::abs(got[c] - want[c]), tolerance) << label << " at " << x << "," << y << " channel " << c
                                                                 << ": " << int(got[c]) << " vs " << int(want[c]);
        }
}

// ---- fixtures against ImageMagick -------------------------------------------

struct FixtureCase {
    // `file` is the name under rare/ of the fixtures; the reference picture has the same name with
    // .ref.pam added.
    const char* file;
    Loader load;
    bool alpha;     // the reader keeps an alpha channel
    int tolerance;  // per sample; 0 where the format is lossless
};

TEST(RareReaders, MatchImageMagickOnEveryFixture) {
    // Storing the template instances as Loader values lets one table mix readers of different
    // classes.
    const Loader sgi = LoadBytes<TSGIGraphic>, psd = LoadBytes<TPSDGraphic>, eps = LoadBytes<TEPSGraphic>;
    const FixtureCase cases[] = {
        {"sgi_rgb_verbatim.sgi", sgi, false, 0},
        {"sgi_rgb_rle.rgb", sgi, false, 0},
        {"sgi_rgba_rle.rgba", sgi, true, 0},
        {"sgi_rgba_verbatim.sgi", sgi, true, 0},
        {"sgi_gray_rle.bw", sgi, false, 0},
        {"sgi_graya.sgi", sgi, true, 0},
        {"sgi_rgb16_rle.sgi", sgi, false, 0},
        {"sgi_rgb16_verbatim.sgi", sgi, false, 0},
        {"sgi_netpbm_rle.sgi", sgi, false, 0},
        {"sgi_netpbm_gray.bw", sgi, false, 0},
        {"psd_rgb_rle.psd", psd, false, 0},
        {"psd_rgb_raw.psd", psd, false, 0},
        {"psd_rgba.psd", psd, true, 0},
        {"psd_gray.psd", psd, false, 0},
        {"psd_indexed.psd", psd, false, 0},
        {"psd_bitmap.psd", psd, false, 0},
        // CMYK to RGB: ImageMagick rounds at 16 bits, the reader at 8.
        {"psd_cmyk.psd", psd, false, 1},
        {"psd_rgb16.pdd", psd, false, 0},
        {"psd_rgb16_raw.psd", psd, false, 0},
        {"eps_tiff_preview.eps", eps, false, 0},
    };
    for (const FixtureCase& c : cases) {
        // Names the fixture in the output of the checks below that print no label of their own.
        SCOPED_TRACE(c.file);
        const auto image = c.load(tamblor::test::ReadFile(Fixture(std::string("rare/") + c.file)));
        const RefImage ref = ReadRef(Fixture(std::string("rare/") + c.file + ".ref.pam"));
        // The pixel comparison can't replace this check: PixelAt returns 255 for a picture without
        // alpha, so a reader that kept a needless, fully opaque channel would still match.
        EXPECT_EQ(image->HasAlpha(), c.alpha);
        EXPECT_FALSE(image->Transparent());
        std::vector<RGBA> expected;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x) expected.push_back(ref.At(x, y));
        ExpectPixels(*image, ref.width, ref.height, expected, c.file, c.tolerance);
    }
}

// Draws the picture with alpha through GraphicToBitmap and compares one pixel with a hand-computed
// blend over white, then checks that an indexed file still offers its palette after loading.
TEST(RareReaders, PsdAlphaBlendsOverWhiteAndIndexedKeepsItsPalette) {
    auto rgba = LoadBytes<TPSDGraphic>(tamblor::test::ReadFile(Fixture("rare/psd_rgba.psd")));
    const std::unique_ptr<Bitmap> drawn = GraphicToBitmap(rgba.get(), true);
    const RGBA p = PixelAt(*rgba, 6, 3);
    // The same pixel (6, 3) as p, but in the drawn bitmap, where offset 2 is red.
    const uint8_t* d = drawn->ScanLine(3) + 4 * 6;
    // Source over white, with + 127 to round to nearest. For red 100 at alpha 128: (100 * 128 +
    // 255 * 127 + 127) / 255 = 45312 / 255 = 177.
    EXPECT_EQ(d[2], (p[0] * p[3] + 255 * (255 - p[3]) + 127) / 255);
    EXPECT_FALSE(drawn->Transparent());
    auto indexed = LoadBytes<TPSDGraphic>(tamblor::test::ReadFile(Fixture("rare/psd_indexed.psd")));
    // Asserted, not merely expected, because the next line dereferences the palette.
    ASSERT_TRUE(indexed->GetPalette());
    EXPECT_EQ(indexed->GetPalette()->Entries.size(), 256u);
}

// A PCD pack with the base picture only: colour blocks encoded with the
// published YCC transform (chroma shared by 2 x 2 pixels).
Bytes MakePcd(const std::vector<RGBA>& colours, int blockWidth) {
    // The picture data starts at 0x30000, straight after this zeroed area. The zeros also leave
    // the orientation byte at 0x0E02 unset, so the picture comes out unturned.
    Bytes b(0x30000, 0);
    std::memcpy(b.data() + 2048, "PCD_IPI", 7);
    auto encode = [](const RGBA& c) {
        const double r = c[0] / 255.0, g = c[1] / 255.0, bl = c[2] / 255.0;
        const double y = 0.299 * r + 0.587 * g + 0.114 * bl;
        // White has y = 1 and no colour difference, so it becomes 255 / 1.402 rounded to 182, with
        // chroma at its zero points 156 and 137. Rounding to whole bytes here is why the test
        // allows a small error.
        return std::array<uint8_t, 3>{uint8_t(std::lround(y * 255 / 1.402)),
                                      uint8_t(std::lround(111.40 * (bl - y) + 156)),
                                      uint8_t(std::lround(135.64 * (r - y) + 137))};
    };
    // Maps a column to its colour band. With six colours and bands of 128, column 700 falls in
    // band 5, the last. The clamp stretches the last colour to the right edge if the bands don't
    // fill 768 columns.
    auto at = [&](int x) { return encode(colours[std::min<size_t>(x / blockWidth, colours.size() - 1)]); };
    // Two rows are written per turn: 2 * 768 luma bytes, then 384 bytes of each chroma plane, 2304
    // in all. 256 turns make 512 rows and 589824 bytes, which is 768 * 512 * 3 / 2.
    for (int pair = 0; pair < 256; ++pair) {
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 768; ++x) b.push_back(at(x)[0]);
        // Chroma is taken from the even column of each pair, so blockWidth should be even; an odd
        // one would put two colours under one chroma sample.
        for (int x = 0; x < 768; x += 2) b.push_back(at(x)[1]);
        for (int x = 0; x < 768; x += 2) b.push_back(at(x)[2]);
    }
    return b;
}

TEST(RareReaders, PcdBasePictureYccToRgbAndOrientation) {
    const std::vector<RGBA> colours = {{192, 79, 64, 255}, {255, 255, 255, 255}, {0, 0, 0, 255},
                                       {30, 200, 90, 255}, {40, 60, 230, 255},   {128, 128, 128, 255}};
    // Six bands of 128 columns fill the 768 exactly.
    const Bytes pack = MakePcd(colours, 128);
    auto image = LoadBytes<TPCDGraphic>(pack);
    ASSERT_EQ(image->Width(), 768);
    ASSERT_EQ(image->Height(), 512);
    for (size_t i = 0; i < colours.size(); ++i)
        for (int y : {0, 255, 511}) {
            // Samples the middle of a band, 64 columns from its edges, so smoothing of chroma
            // between neighbours can't mix in another colour. The rows are the first, a middle one
            // and the last.
            const RGBA got = PixelAt(*image, static_cast<int>(i) * 128 + 64, y);
            for (int c = 0; c < 3; ++c)  // 8-bit YCC keeps about 1 in 255
                EXPECT_LE(std::abs(got[c] - colours[i][c]), 2) << "colour " << i << " channel " << c;
        }
    // The orientation field turns the picture: 1 a quarter turn counter-clockwise, 3 clockwise.
    const Bytes file = tamblor::test::ReadFile(Fixture("rare/pcd_base.pcd"));
    // The file as it stands serves as the reference for the turned copies, which differ from it in
    // the orientation byte alone.
    auto base = LoadBytes<TPCDGraphic>(file);
    ASSERT_EQ(base->Width(), 768);
    for (uint8_t turn : {1, 2, 3}) {
        Bytes turned = file;
        turned[0x0E02] = turn;
        auto t = LoadBytes<TPCDGraphic>(turned);
        SCOPED_TRACE(int(turn));
        // Quarter turns swap the sides, giving 512 x 768; a half turn keeps them.
        ASSERT_EQ(t->Width(), turn == 2 ? 768 : 512);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{767, 0}, std::pair{100, 400}}) {
            // Where pixel (x, y) of the unturned picture must land. For turn 1 the top right
            // corner (767, 0) goes to (0, 0), and (100, 400) goes to (400, 667). For turn 3, (0,
            // 0) goes to (511, 0) and (100, 400) to (111, 100).
            const int tx = turn == 1 ? y : turn == 2 ? 767 - x : 511 - y;
            const int ty = turn == 1 ? 767 - x : turn == 2 ? 511 - y : x;
            EXPECT_EQ(PixelAt(*t, tx, ty), PixelAt(*base, x, y));
        }
    }
}

// Covers an EPS with a binary header but no preview and a plain one. Both have to fail with this
// exact wording, so neither may load as an empty picture.
TEST(RareReaders, EpsWithoutPreviewSaysSo) {
    for (const char* name : {"eps_binary_no_preview.eps", "eps_plain.eps"})
        ExpectInvalid<TEPSGraphic>(tamblor::test::ReadFile(Fixture(std::string("rare/") + name)),
                                   "has no TIFF preview, and PostScript is not run", name);
}

// ---- RLA ---------------------------------------------------------------------

// Run-length codes bytes: a count n >= 0 repeats the next byte n + 1 times,
// n < 0 copies -n bytes.
Bytes RlaPack(const Bytes& in) {
    // Alternates between runs and literal stretches until the input is used up. The bytes 9 9 9 9
    // 23 43 become 3, 9 for the run of four, then 0xFE (-2), 23, 43 for the literals. Empty input
    // gives empty output.
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        // A run stops at 128 because the count byte holds run - 1, and 127 is the largest positive
        // signed byte.
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 128) ++run;
        if (run >= 2) {
            out.push_back(uint8_t(run - 1)), out.push_back(in[i]);
            i += run;
            continue;
        }
        // No run starts at i, so the first byte is literal in any case and the loop below moves
        // forward. It stops just before two equal bytes, leaving them to be coded as a run, and at
        // 127 bytes, which is stored as -127.
        size_t lit = 1;
        while (i + lit < in.size() && lit < 127 && !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1])) ++lit;
        out.push_back(uint8_t(-static_cast<int>(lit)));
        out.insert(out.end(), in.begin() + i, in.begin() + i + lit);
        i += lit;
    }
    return out;
}

// An RLA file: the full window is larger than the active window (5,3)-(5+w-1,3+h-1).
Bytes MakeRla(int w, int h, int colours, bool matte, const std::vector<RGBA>& pixels) {
    // The header takes 740 bytes, followed by a table of h row offsets and then the rows. Header
    // fields are big-endian, and those not set below stay zero.
    Bytes b(740, 0);
    Put16BE(b, 0, 0), Put16BE(b, 2, uint16_t(w + 20)), Put16BE(b, 4, 0), Put16BE(b, 6, uint16_t(h + 20));
    // Edges are inclusive, hence the - 1: a picture 9 x 4 spans columns 5 to 13 and rows 3 to 6. A
    // reader that took the full window instead would report the wrong size.
    Put16BE(b, 8, 5), Put16BE(b, 10, uint16_t(5 + w - 1)), Put16BE(b, 12, 3), Put16BE(b, 14, uint16_t(3 + h - 1));
    // The matte is counted apart from the colour channels; the row loop below has to write exactly
    // colours + matte channels to agree with these fields.
    Put16BE(b, 20, uint16_t(colours)), Put16BE(b, 22, matte ? 1 : 0), Put16BE(b, 26, 0xFFFE);
    Put16BE(b, 658, 8), Put16BE(b, 662, 8);
    // The offset table is reserved before any row is appended, so that b.size() gives a row's
    // final position while the loop runs. Its first entry is at byte 740, which the test for a bad
    // row offset relies on.
    const size_t table = b.size();
    b.resize(b.size() + 4 * h);
    for (int row = 0; row < h; ++row) {  // bottom row first
        // Must come before the row's data is appended. With h = 4 the first row starts at 740 + 16
        // = 756.
        Put32BE(b, table + 4 * row, uint32_t(b.size()));
        // Row 0 of the file is the lowest row of the picture: with h = 4 it takes y = 3.
        const int y = h - 1 - row;
        for (int ch = 0; ch < colours + (matte ? 1 : 0); ++ch) {
            Bytes line;
            for (int x = 0; x < w; ++x) {
                const RGBA& p = pixels[static_cast<size_t>(y) * w + x];
                // With one colour channel only red is stored, so callers that expect gray must
                // pass pixels whose three colours are equal. The matte comes last, from the alpha.
                line.push_back(ch < colours ? p[ch] : p[3]);
            }
            const Bytes packed = RlaPack(line);
            // The length counts packed bytes, not pixels, and lets a reader step to the next
            // channel of the row.
            Append16BE(b, uint16_t(packed.size()));
            AppendBytes(b, packed);
        }
    }
    return b;
}

// Loads the same 9 x 4 picture with and without a matte and then with a single channel, which must
// come back as gray.
TEST(RareReaders, RlaActiveWindowBottomUpRowsAndMatte) {
    const std::vector<RGBA> picture = TestPicture(9, 4, true);
    ExpectPixels(*LoadBytes<TRLAGraphic>(MakeRla(9, 4, 3, true, picture)), 9, 4, picture, "rgb + matte");
    // A file without a matte has to be compared with alpha 255 throughout, as PixelAt reports for
    // a picture without alpha.
    std::vector<RGBA> opaque = TestPicture(9, 4, false);
    ExpectPixels(*LoadBytes<TRLAGraphic>(MakeRla(9, 4, 3, false, opaque)), 9, 4, opaque, "rgb");
    std::vector<RGBA> gray = opaque;
    // MakeRla writes just the red values for one channel, so the expected green and blue are made
    // equal to them.
    for (RGBA& p : gray) p[1] = p[2] = p[0];
    ExpectPixels(*LoadBytes<TRLAGraphic>(MakeRla(9, 4, 1, false, gray)), 9, 4, gray, "one channel");
}

// ---- CUT ---------------------------------------------------------------------

Bytes MakeCut(int w, int h, const Bytes& indices) {
    // Writes a 6-byte header of width, height and zero, then for each line a 16-bit length and its
    // packets. The indices 1 2 3 4 in one line become 01 01 01 02 01 03 01 04 00, nine bytes, with
    // the first packet count at file offset 8.
    Bytes b;
    Append16LE(b, uint16_t(w)), Append16LE(b, uint16_t(h)), Append16LE(b, 0);
    for (int y = 0; y < h; ++y) {
        Bytes line;
        int x = 0;
        while (x < w) {
            const uint8_t v = indices[static_cast<size_t>(y) * w + x];
            // A run may be at most 127 long, since the top bit of the count byte marks a repeat.
            int run = 1;
            while (x + run < w && run < 127 && indices[static_cast<size_t>(y) * w + x + run] == v) ++run;
            // Equal stretches of one or two are written as literals, longer ones as a repeat: five
            // equal indices give 0x85 and the value.
            if (run >= 3) {
                line.push_back(uint8_t(0x80 | run)), line.push_back(v);
            } else {
                line.push_back(uint8_t(run));
                for (int i = 0; i < run; ++i) line.push_back(indices[static_cast<size_t>(y) * w + x + i]);
            }
            x += run;
        }
        // A zero count closes the line and is included in the length written next.
        line.push_back(0);
        Append16LE(b, uint16_t(line.size()));
        AppendBytes(b, line);
    }
    return b;
}

// A palette file: 40-byte header, then 16-bit red, green, blue per entry,
// never an entry across a 512-byte block.
Bytes MakeCutPalette(int count, uint16_t maxValue, std::function<std::array<uint16_t, 3>(int)> colour) {
    // Values may range from 0 to maxValue, which is stored once per colour so that a reader can
    // scale them to 8 bits.
    Bytes b{'A', 'H'};
    b.resize(40, 0);
    // The header holds the highest index, not the number of entries: 100 entries are stored as 99.
    Put16LE(b, 12, uint16_t(count - 1));
    Put16LE(b, 14, maxValue), Put16LE(b, 16, maxValue), Put16LE(b, 18, maxValue);
    for (int i = 0; i < count; ++i) {
        // An entry takes 6 bytes. After the header, 78 entries fit and end at byte 508; the 79th
        // would reach 514, so zeros fill up to 512 and it starts the second block. A reader that
        // ignored the gap would get the colours wrong from index 78 on.
        if (b.size() % 512 + 6 > 512) b.resize((b.size() / 512 + 1) * 512, 0);
        for (uint16_t v : colour(i)) Append16LE(b, v);
    }
    return b;
}

// Writes the same CUT data twice, once with a .pal of the same stem beside it and once without, so
// any difference between the two pictures comes from the palette lookup.
TEST(RareReaders, CutUsesThePaletteBesideItOrGray) {
    const int w = 150, h = 3;  // wider than one run of 127
    Bytes indices(w * h);
    for (int i = 0; i < w * h; ++i) indices[i] = uint8_t(i < 140 ? 7 : (i * 7) % 100);
    const Bytes cut = MakeCut(w, h, indices);
    // Red rises and green falls with the index, and none exceeds the maximum of 1000. The blue of
    // 500 is constant.
    auto colour = [](int i) { return std::array<uint16_t, 3>{uint16_t(10 * i), uint16_t(1000 - 10 * i), 500}; };
    const auto dir = tamblor::test::ScratchDir("cut");
    tamblor::test::WriteFile(dir / "pic.cut", cut);
    tamblor::test::WriteFile(dir / "pic.pal", MakeCutPalette(100, 1000, colour));  // 100 entries: two blocks
    tamblor::test::WriteFile(dir / "gray.cut", cut);

    const std::unique_ptr<Bitmap> coloured = LoadBitmapFromFile(dir / "pic.cut");
    const std::unique_ptr<Bitmap> gray = LoadBitmapFromFile(dir / "gray.cut");
    ASSERT_EQ(coloured->Width(), w);
    ASSERT_EQ(coloured->Height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = indices[static_cast<size_t>(y) * w + x];
            const auto c = colour(i);
            const uint8_t* p = coloured->ScanLine(y) + 4 * x;
            // Scales 0..1000 to 0..255 with rounding: index 7 has red 70, and (17850 + 500) / 1000
            // = 18.
            ASSERT_EQ(p[2], (c[0] * 255 + 500) / 1000) << x << "," << y;
            ASSERT_EQ(p[1], (c[1] * 255 + 500) / 1000) << x << "," << y;
            ASSERT_EQ(p[0], (c[2] * 255 + 500) / 1000) << x << "," << y;
            const uint8_t* g = gray->ScanLine(y) + 4 * x;
            ASSERT_EQ(g[0], i);  // gray level = index
            ASSERT_EQ(g[0], g[2]);
        }
    // Without a path (a stream only) the picture is gray as well.
    auto streamOnly = LoadBytes<TCUTGraphic>(cut);
    // The last pixel, index (449 * 7) % 100 = 43, has to match the gray that was loaded from a
    // file.
    EXPECT_EQ(PixelAt(*streamOnly, 149, 2)[0], gray->ScanLine(2)[4 * 149]);
    // Indices 0 and 1 only: black and white.
    const Bytes bilevel = MakeCut(4, 1, Bytes{0, 1, 1, 0});
    // Index 1 becomes 255 here, while in the larger picture above an index was its own gray level.
    // The choice depends on which indices the picture uses.
    auto twoLevels = LoadBytes<TCUTGraphic>(bilevel);
    EXPECT_EQ(PixelAt(*twoLevels, 0, 0)[0], 0);
    EXPECT_EQ(PixelAt(*twoLevels, 1, 0)[0], 255);
}

// ---- Animator cel / picture --------------------------------------------------

Bytes MakeCel(int w, int h, const Bytes& indices) {
    // A 32-byte header, a palette of 256 three-byte entries and then one index byte per pixel, so
    // the pixels begin at byte 800. The depth of 8 lands at offset 10, where a later test replaces
    // it.
    Bytes b;
    Append16LE(b, 0x9119), Append16LE(b, uint16_t(w)), Append16LE(b, uint16_t(h));
    Append16LE(b, 0), Append16LE(b, 0);
    b.push_back(8), b.push_back(0);
    Append32LE(b, uint32_t(w * h));
    b.resize(32, 0);
    // Palette components stay within 0..63. Entry 100, for example, is 36, 27, 25.
    for (int i = 0; i < 256; ++i)
        b.push_back(uint8_t(i % 64)), b.push_back(uint8_t(63 - i % 64)), b.push_back(uint8_t(i / 4));
    AppendBytes(b, indices);
    return b;
}

// The 35 indices run from 0 to 238 in steps of 7, all different, so a wrong palette entry or a
// shifted row can't go unnoticed.
TEST(RareReaders, AnimatorCelAndPictureWithTheirPalette) {
    Bytes indices;
    for (int i = 0; i < 7 * 5; ++i) indices.push_back(uint8_t(i * 7));
    auto image = LoadBytes<TAutodeskGraphic>(MakeCel(7, 5, indices));
    std::vector<RGBA> expected;
    // Widens 0..63 to 0..255 with rounding: 63 gives 255 and 32 gives 8191 / 63 = 130.
    auto six = [](int v) { return uint8_t((v * 255 + 31) / 63); };
    // Repeats the palette formula of MakeCel; a change to one has to be made in the other.
    for (uint8_t i : indices) expected.push_back({six(i % 64), six(63 - i % 64), six(i / 4), 255});
    ExpectPixels(*image, 7, 5, expected, "cel");
    ASSERT_TRUE(image->GetPalette());
    EXPECT_EQ(image->GetPalette()->Entries.size(), 256u);
}

// ---- Paint Shop Pro ----------------------------------------------------------

Bytes PspBlock(uint16_t id, const Bytes& content) {
    // The stored length covers the content without this 10-byte block header.
    Bytes b{'~', 'B', 'K', 0};
    Append16LE(b, id), Append32LE(b, uint32_t(content.size()));
    AppendBytes(b, content);
    return b;
}
// Unlike a block's length, a chunk's length counts its own four bytes: 6 bytes of content are
// stored as 10.
Bytes PspChunk(const Bytes& content) {
    Bytes b;
    Append32LE(b, uint32_t(content.size() + 4));
    AppendBytes(b, content);
    return b;
}
// A count above 128 repeats the next byte count - 128 times; a smaller one copies that many bytes.
// Four equal bytes v give 132, v. Runs stop at 127 so that 128 + run still fits in a byte, and
// stretches of one or two are copied.
Bytes PspRle(const Bytes& in) {
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 127) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(128 + run)), out.push_back(in[i]);
        } else {
            out.push_back(uint8_t(run));
            out.insert(out.end(), in.begin() + i, in.begin() + i + run);
        }
        i += run;
    }
    return out;
}
// 1 is run-length coding and 2 a zlib stream; any other value returns the data unchanged.
Bytes Pack(uint16_t compression, const Bytes& data) {
    if (compression == 1) return PspRle(data);
    if (compression == 2) {
        // compressBound gives the worst-case size for the buffer. compress then overwrites `size`
        // with the length really used, so the vector has to be shrunk afterwards or the channel
        // would carry trailing bytes.
        uLongf size = compressBound(data.size());
        Bytes out(size);
        compress(out.data(), &size, data.data(), data.size());
        out.resize(size);
        return out;
    }
    return data;
}
Bytes PspChannel(uint16_t bitmapType, uint16_t channelType, const Bytes& data, uint16_t compression) {
    const Bytes packed = Pack(compression, data);
    Bytes info;
    // Packed size first, then plain size. With compression 0 the two are equal.
    Append32LE(info, uint32_t(packed.size())), Append32LE(info, uint32_t(data.size()));
    Append16LE(info, bitmapType), Append16LE(info, channelType);
    Bytes content = PspChunk(info);
    AppendBytes(content, packed);
    return PspBlock(5, content);
}
// The channels of `pixels` (w x h): red, green, blue, and a transparency mask when `mask`.
Bytes PspRgbChannels(int w, int h, const std::vector<RGBA>& pixels, uint16_t compression, bool mask) {
    Bytes out;
    // Each channel is a separate block holding a whole plane. Colours use bitmap type 0 with
    // channel types 1 to 3, and the mask, taken from the alpha, uses bitmap type 1 with channel
    // type 0.
    for (int c = 0; c < (mask ? 4 : 3); ++c) {
        Bytes plane;
        for (int i = 0; i < w * h; ++i) plane.push_back(pixels[i][c]);
        AppendBytes(out, PspChannel(c == 3 ? 1 : 0, c == 3 ? 0 : uint16_t(c + 1), plane, compression));
    }
    return out;
}
// Starts a file that callers extend with layer or composite blocks. The version is at byte 32, and
// the width and height at bytes 50 and 54, after the block header and the chunk length; the tests
// for broken files patch these offsets.
Bytes PspHeader(int w, int h, uint16_t compression, uint16_t depth) {
    Bytes b(32, 0);
    // 27 bytes without the closing zero; the remaining five of the 32 stay zero.
    std::memcpy(b.data(), "Paint Shop Pro Image File\n\x1a", 27);
    Append16LE(b, 6), Append16LE(b, 0);  // format version 6.0
    Bytes image;
    Append32LE(image, uint32_t(w)), Append32LE(image, uint32_t(h));
    image.resize(image.size() + 8 + 1, 0);  // resolution, unit
    Append16LE(image, compression), Append16LE(image, depth), Append16LE(image, 1);
    Append32LE(image, depth == 24 ? 1u << 24 : 256u);
    image.push_back(0);  // not gray
    Append32LE(image, 0), Append32LE(image, 0), Append16LE(image, 1), Append32LE(image, 1);
    AppendBytes(b, PspBlock(0, PspChunk(image)));
    return b;
}
Bytes PspRect(int l, int t, int r, int bt) {
    Bytes b;
    for (int v : {l, t, r, bt}) Append32LE(b, uint32_t(v));
    return b;
}
// `channels` must hold planes of (r - l) x (bt - t) pixels, since right and bottom are exclusive:
// the rectangle 2, 1, 5, 3 is 3 x 2. Pass a channelCount of 4 exactly when the channels were built
// with a mask.
Bytes PspLayer(int canvasW, int canvasH, int l, int t, int r, int bt, uint8_t opacity, bool visible,
               const Bytes& channels, int channelCount) {
    Bytes info;
    // The length of the layer name that follows; it must match the five letters of "Layer".
    Append16LE(info, 5);
    for (char c : std::string("Layer")) info.push_back(uint8_t(c));
    info.push_back(1);  // raster
    AppendBytes(info, PspRect(0, 0, canvasW, canvasH));
    AppendBytes(info, PspRect(l, t, r, bt));
    info.push_back(opacity), info.push_back(0), info.push_back(visible ? 1 : 0), info.push_back(0), info.push_back(0);
    AppendBytes(info, PspRect(0, 0, 0, 0)), AppendBytes(info, PspRect(0, 0, 0, 0));
    info.push_back(0), info.push_back(0), info.push_back(0);
    Append16LE(info, 0);
    Bytes bitmapInfo;
    // Bitmaps: the image, and the transparency mask when there is a fourth channel.
    Append16LE(bitmapInfo, channelCount == 4 ? 2 : 1), Append16LE(bitmapInfo, uint16_t(channelCount));
    // Layer information, bitmap counts and channel blocks have to follow in this order, all inside
    // the one layer block.
    Bytes content = PspChunk(info);
    AppendBytes(content, PspChunk(bitmapInfo));
    AppendBytes(content, channels);
    return PspBlock(4, content);
}

TEST(RareReaders, PspCompositeImageInEveryCompression) {
    const int w = 6, h = 4;
    const std::vector<RGBA> picture = TestPicture(w, h, false);
    for (uint16_t compression : {0, 1, 2}) {
        Bytes file = PspHeader(w, h, compression, 24);
        Bytes attributes;
        Append32LE(attributes, w), Append32LE(attributes, h);
        Append16LE(attributes, 24), Append16LE(attributes, compression), Append16LE(attributes, 1);
        Append32LE(attributes, 1u << 24), Append16LE(attributes, 0);  // pixel composite
        Bytes composite;
        Append16LE(composite, 1), Append16LE(composite, 3);
        Bytes bank;
        // `bank` first holds only the number of composites, and is wrapped as a chunk before the
        // attribute and image blocks are appended behind it.
        Append32LE(bank, 1);
        bank = PspChunk(bank);
        AppendBytes(bank, PspBlock(17, PspChunk(attributes)));
        Bytes compositeBlock = PspChunk(composite);
        AppendBytes(compositeBlock, PspRgbChannels(w, h, picture, compression, false));
        AppendBytes(bank, PspBlock(9, compositeBlock));
        // A layer that the composite wins over.
        std::vector<RGBA> other(w * h, RGBA{1, 2, 3, 255});
        // Covers the whole canvas with one other colour. If the reader used the layers instead of
        // the composite, no pixel would match.
        Bytes layers = PspLayer(w, h, 0, 0, w, h, 255, true, PspRgbChannels(w, h, other, compression, false), 3);
        // The layers are put ahead of the composite, so taking the first picture found in the file
        // isn't enough to pass.
        AppendBytes(file, PspBlock(3, layers));
        AppendBytes(file, PspBlock(16, bank));
        auto image = LoadBytes<TPSPGraphic>(file);
        ExpectPixels(*image, w, h, picture, "composite, compression " + std::to_string(compression));
        EXPECT_FALSE(image->HasAlpha());
    }
}

// Stacks three layers, bottom one first: an opaque one, a small masked one at opacity 128, and a
// hidden one. The result is compared with a blend computed here.
TEST(RareReaders, PspLayersCompositedInOrderWithMaskAndOpacity) {
    const int w = 6, h = 4;
    const std::vector<RGBA> bottom = TestPicture(w, h, false);
    // Top layer: 3 x 2 at (2, 1), half its pixels masked out, at opacity 128.
    std::vector<RGBA> top;
    // The mask alternates 0, 255, so pixels 1, 3 and 5 of the small layer show and the others must
    // leave the bottom layer untouched.
    for (int i = 0; i < 6; ++i) top.push_back({250, 10, 40, uint8_t(i % 2 ? 255 : 0)});
    Bytes layers = PspLayer(w, h, 0, 0, w, h, 255, true, PspRgbChannels(w, h, bottom, 2, false), 3);
    AppendBytes(layers, PspLayer(w, h, 2, 1, 5, 3, 128, true, PspRgbChannels(3, 2, top, 2, true), 4));
    // A black, fully opaque layer on top of the stack; if its visibility flag were ignored the
    // whole picture would turn black.
    std::vector<RGBA> hidden(w * h, RGBA{0, 0, 0, 255});
    AppendBytes(layers, PspLayer(w, h, 0, 0, w, h, 255, false, PspRgbChannels(w, h, hidden, 2, false), 3));
    Bytes file = PspHeader(w, h, 2, 24);
    AppendBytes(file, PspBlock(3, layers));
    auto image = LoadBytes<TPSPGraphic>(file);
    std::vector<RGBA> expected = bottom;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            if (!((y * 3 + x) % 2)) continue;
            // Moves from layer to canvas coordinates by the layer's corner (2, 1).
            RGBA& e = expected[static_cast<size_t>(1 + y) * w + 2 + x];
            const RGBA& s = top[y * 3 + x];
            // Opacity 128 leaves 127 parts of the layer below. Layer pixel (1, 0) lands on canvas
            // (3, 1), where red 63 becomes (250 * 128 + 63 * 127 + 127) / 255 = 157. The
            // comparison allows 1 for a different order of rounding.
            for (int c = 0; c < 3; ++c) e[c] = uint8_t((s[c] * 128 + e[c] * 127 + 127) / 255);
        }
    ExpectPixels(*image, w, h, expected, "layers", 1);
    // The bottom layer is opaque and fills the canvas, so the composited picture has no use for
    // alpha.
    EXPECT_FALSE(image->HasAlpha());
    // One half-transparent layer alone keeps its alpha.
    Bytes single = PspHeader(w, h, 1, 24);
    AppendBytes(single, PspBlock(3, PspLayer(w, h, 0, 0, w, h, 128, true, PspRgbChannels(w, h, bottom, 1, false), 3)));
    auto half = LoadBytes<TPSPGraphic>(single);
    EXPECT_TRUE(half->HasAlpha());
    // Pixel (5, 3) is entry 3 * 6 + 5 = 23. Its colour must come back unchanged, neither blended
    // with a background nor multiplied by the opacity, which appears as alpha 128 alone.
    EXPECT_EQ(PixelAt(*half, 5, 3), (RGBA{bottom[23][0], bottom[23][1], bottom[23][2], 128}));
}

// ---- wiring and content recognition -----------------------------------------

TEST(RareReaders, RegisteredExtensionsReachTheReaders) {
    const struct {
        const char* extension;
        const char* className;
    } cases[] = {{"sgi", "TSGIGraphic"},      {"rgb", "TSGIGraphic"}, {"rgba", "TSGIGraphic"},
                 {"bw", "TSGIGraphic"},       {"psd", "TPSDGraphic"}, {"pdd", "TPSDGraphic"},
                 {"eps", "TEPSGraphic"},      {"rla", "TRLAGraphic"}, {"rpf", "TRLAGraphic"},
                 {"cut", "TCUTGraphic"},      {"pcd", "TPCDGraphic"}, {"cel", "TAutodeskGraphic"},
                 {"pic", "TAutodeskGraphic"}, {"psp", "TPSPGraphic"}, {"pfr", "TPSPGraphic"},
                 {"tub", "TPSPGraphic"},      {"ged", "TGEDGraphic"}, {"", "TOleGraphic"}};
    for (const auto& c : cases) {
        // Extensions are looked up without a dot, and the empty one leads to the reader that goes
        // by content.
        TGraphicClass graphicClass = FindRegisteredClass(c.extension);
        ASSERT_TRUE(graphicClass) << c.extension;
        const std::unique_ptr<Graphic> graphic = graphicClass->Create();
        EXPECT_STREQ(graphic->ClassName(), c.className);
        EXPECT_TRUE(dynamic_cast<RasterImage*>(graphic.get())) << c.extension << ": still the placeholder";
        EXPECT_FALSE(graphic->Transparent());
    }
}

TEST(RareReaders, GedCannotBeReadAndSaysWhy) {
    // The content is irrelevant here: random bytes must bring up the explanation that the format
    // can't be read.
    ExpectInvalid<TGEDGraphic>(RandomBytes(100, 1), "Arts & Letters GED files (.ged) cannot be read", "ged");
}

// A name ending in "." has the extension "." : the content decides the reader.
TEST(RareReaders, ContentRecognitionForANameEndingInADot) {
    const auto dir = tamblor::test::ScratchDir("ole");
    const struct {
        const char* fixture;
        const char* reader;
    } cases[] = {{"rare/sgi_rgba_rle.rgba", "TSGIGraphic"},
                 {"rare/psd_rgb_rle.psd", "TPSDGraphic"},
                 {"rare/eps_tiff_preview.eps", "TEPSGraphic"},
                 {"rare/pcd_base.pcd", "TPCDGraphic"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Bytes bytes = tamblor::test::ReadFile(Fixture(c.fixture));
        // The same file is overwritten on each pass, so its name tells the loader nothing about
        // the format.
        tamblor::test::WriteFile(dir / "photo.", bytes);
        ASSERT_TRUE(IsImageFile(dir / "photo."));
        const std::unique_ptr<Bitmap> viaContent = LoadBitmapFromFile(dir / "photo.");
        // Loading the fixture under its own extension gives the picture that recognition by
        // content has to reproduce.
        const std::unique_ptr<Bitmap> viaName = LoadBitmapFromFile(Fixture(c.fixture));
        EXPECT_EQ(tamblor::test::PixelHash(*viaContent), tamblor::test::PixelHash(*viaName));
        EXPECT_FALSE(viaContent->Transparent());
        // Equal pixels alone wouldn't show which reader was picked, so its name is checked too.
        EXPECT_EQ(std::string(static_cast<TOleGraphic&>(*LoadBytes<TOleGraphic>(bytes)).RecognisedAs()), c.reader);
    }
    // Formats without a fixture, made by the builders. The PSP entry is a bare header with neither
    // layer nor composite, and still has to be recognised.
    for (const auto& [name, bytes] : {std::pair<const char*, Bytes>{"cel", MakeCel(3, 2, Bytes(6, 1))},
                                      {"rla", MakeRla(3, 2, 3, false, TestPicture(3, 2, false))},
                                      {"psp", PspHeader(2, 2, 0, 24)}}) {
        auto image = LoadBytes<TOleGraphic>(bytes);
        EXPECT_NE(static_cast<TOleGraphic&>(*image).RecognisedAs(), "") << name;
    }
    // Plain text matches none of the formats, so the load has to fail with the general message
    // instead of one from a particular reader.
    tamblor::test::WriteFile(dir / "notes.", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    try {
        LoadBitmapFromFile(dir / "notes.");
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find("Unknown picture format"), std::string::npos) << e.what();
    }
}

// ---- bad input ---------------------------------------------------------------

struct BadCase {
    // The arguments of `expect` are those of ExpectInvalid: bytes, message fragment, label. `huge`
    // and `hugeMessage` may be null together, and the test then skips that step.
    const char* reader;
    std::function<void(const Bytes&, const std::string&, const std::string&)> expect;
    Bytes good;                   // a valid file to cut short
    std::function<Bytes()> huge;  // the same file claiming 100000 x 100000 (or the largest it can)
    const char* hugeMessage;
};

TEST(RareReaders, BrokenFilesGiveClearErrors) {
    const auto fixture = [](const char* name) { return tamblor::test::ReadFile(Fixture(std::string("rare/") + name)); };
    const Bytes sgi = fixture("sgi_rgb_rle.rgb"), psd = fixture("psd_rgb_rle.psd");
    // Data after the base picture isn't needed to load it, so it is dropped here. Otherwise
    // cutting off the last byte would not have to cause an error.
    const Bytes pcd = Truncated(fixture("pcd_base.pcd"), 0x30000 + 768 * 512 * 3 / 2);  // ends with the base picture
    const Bytes eps = fixture("eps_tiff_preview.eps");
    const Bytes rla = MakeRla(9, 4, 3, true, TestPicture(9, 4, true));
    Bytes cutIndices(40 * 3, 5);
    const Bytes cut = MakeCut(40, 3, cutIndices), cel = MakeCel(7, 5, Bytes(35, 3));
    Bytes psp = PspHeader(6, 4, 1, 24);
    AppendBytes(psp, PspBlock(3, PspLayer(6, 4, 0, 0, 6, 4, 255, true,
                                          PspRgbChannels(6, 4, TestPicture(6, 4, false), 1, false), 3)));
    const BadCase cases[] = {
        {"SGI", ExpectInvalid<TSGIGraphic>, sgi,
         [&] {
             Bytes b = sgi;
             // SGI keeps its sides in 16 bits, so 65535 is the most it can claim.
             Put16BE(b, 6, 65535), Put16BE(b, 8, 65535);
             return b;
         },
         "too large"},
        {"PSD", ExpectInvalid<TPSDGraphic>, psd,
         [&] {
             Bytes b = psd;
             Put32BE(b, 14, 100000), Put32BE(b, 18, 100000);
             return b;
         },
         "too large"},
        {"EPS", ExpectInvalid<TEPSGraphic>, eps,
         [&] {
             Bytes b = eps;
             // Sets the little-endian start of the TIFF preview to 0x7FFFFFFF, far beyond the end
             // of the fixture.
             b[20] = 0xFF, b[21] = 0xFF, b[22] = 0xFF, b[23] = 0x7F;
             return b;
         },
         "outside the file"},
        {"RLA", ExpectInvalid<TRLAGraphic>, rla,
         [&] {
             Bytes b = rla;
             // The edges are signed 16-bit values, -32768 and 32767, which makes a window 65536
             // wide. A width computed in 16 bits would wrap to zero.
             Put16BE(b, 8, 0x8000), Put16BE(b, 10, 0x7FFF);
             return b;
         },
         "too large"},
        {"CUT", ExpectInvalid<TCUTGraphic>, cut,
         [&] {
             Bytes b = cut;
             Put16LE(b, 0, 65535), Put16LE(b, 2, 65535);
             return b;
         },
         "CUT"},
        {"PCD", ExpectInvalid<TPCDGraphic>, pcd, nullptr, nullptr},
        {"Animator", ExpectInvalid<TAutodeskGraphic>, cel,
         [&] {
             Bytes b = cel;
             Put16LE(b, 2, 65535), Put16LE(b, 4, 65535);
             return b;
         },
         "Animator"},
        {"PSP", ExpectInvalid<TPSPGraphic>, psp,
         [&] {
             Bytes b = psp;
             // 0x000186A0 is 100000, written low byte first over the width at 50 and the height at
             // 54. Bytes 53 and 57 are already zero, as PspHeader was given small sides.
             b[50] = 0xA0, b[51] = 0x86, b[52] = 1, b[54] = 0xA0, b[55] = 0x86, b[56] = 1;
             return b;
         },
         "too large"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.reader);
        // No bytes at all must produce a message that says so, whichever reader is asked.
        c.expect({}, "empty", "zero bytes");
        // Cuts inside the signature, the header and the data, and finally one byte before the end.
        // That last cut is why the good files must end with data the reader needs.
        for (size_t size : {size_t(1), size_t(10), c.good.size() / 3, c.good.size() / 2, c.good.size() - 1})
            c.expect(Truncated(c.good, size), "", "cut at " + std::to_string(size));
        // Calling an empty std::function would throw std::bad_function_call, hence the test before
        // the call.
        if (c.huge) c.expect(c.huge(), c.hugeMessage, "huge");
        for (unsigned seed = 1; seed <= 6; ++seed)
            c.expect(RandomBytes(2000, seed), "", "random " + std::to_string(seed));
    }
    // Format-specific faults.
    Bytes psdMode = psd;
    // The 16-bit colour mode is at byte 24, and the error has to name the mode.
    Put16BE(psdMode, 24, 9);
    ExpectInvalid<TPSDGraphic>(psdMode, "Lab colour mode is not supported", "Lab");
    Bytes sgiMap = sgi;
    Put32BE(sgiMap, 104, 3);
    ExpectInvalid<TSGIGraphic>(sgiMap, "colour map type 3", "SGI colour map");
    Bytes celIndex = MakeCel(2, 1, Bytes{1, 2});
    // Byte 10 holds the bits per pixel that MakeCel sets to 8.
    celIndex[10] = 4;
    ExpectInvalid<TAutodeskGraphic>(celIndex, "4 bits per pixel", "Animator depth");
    Bytes pspOld = psp;
    // Low byte of the version number, which follows the 32-byte signature.
    pspOld[32] = 3;
    ExpectInvalid<TPSPGraphic>(pspOld, "format version 3", "PSP 5");
    Bytes rlaRow = rla;
    // Overwrites the first entry of the row table, right after the 740-byte header, with a
    // position past the end of the file.
    Put32BE(rlaRow, 740, 0x7FFFFFFF);
    ExpectInvalid<TRLAGraphic>(rlaRow, "ends early", "RLA row offset");
    Bytes cutRun = MakeCut(4, 1, Bytes{1, 2, 3, 4});
    // Offset 8 is the first packet count, after the 6-byte header and the 2-byte line length.
    cutRun[8] = 0x85;  // a run of 5 in a line of 4
    ExpectInvalid<TCUTGraphic>(cutRun, "passes the end of line 0", "CUT run");
}

}  // namespace

namespace {

// ---- the batch program over one file of every format ------------------------

TEST(RareReaders, BatchConvertsOneFileOfEveryFormat) {
    // The program is run as a separate process from the build directory, so it must have been
    // built before this test runs.
    const std::filesystem::path batch = std::filesystem::path(TAMBLOR_BINARY_DIR) / "tamblor-batch";
    ASSERT_TRUE(std::filesystem::is_regular_file(batch)) << batch;
    const auto fixture = [](const char* name) { return tamblor::test::ReadFile(Fixture(std::string("rare/") + name)); };
    Bytes psp = PspHeader(6, 4, 2, 24);
    AppendBytes(psp, PspBlock(3, PspLayer(6, 4, 0, 0, 6, 4, 255, true,
                                          PspRgbChannels(6, 4, TestPicture(6, 4, false), 2, false), 3)));
    const Bytes rla = MakeRla(9, 4, 3, true, TestPicture(9, 4, true));
    const Bytes cel = MakeCel(7, 5, Bytes(35, 9));
    // Names start with different letters because the output name is built from the stem: two files
    // with the same stem would share one .jpg and hide a missing result. Some contents are reused
    // under several extensions of the same reader.
    const struct {
        const char* name;
        Bytes bytes;
        const char* failure;  // nullptr: a JPEG is written
    } cases[] = {
        {"a.sgi", fixture("sgi_rgb_rle.rgb"), nullptr},
        {"b.rgb", fixture("sgi_rgb_verbatim.sgi"), nullptr},
        {"c.rgba", fixture("sgi_rgba_rle.rgba"), nullptr},
        {"d.bw", fixture("sgi_gray_rle.bw"), nullptr},
        {"e.psd", fixture("psd_rgba.psd"), nullptr},
        {"f.pdd", fixture("psd_cmyk.psd"), nullptr},
        {"g.eps", fixture("eps_tiff_preview.eps"), nullptr},
        {"h.eps", fixture("eps_plain.eps"), "has no TIFF preview"},
        {"i.rla", rla, nullptr},
        {"j.rpf", rla, nullptr},
        {"k.cut", MakeCut(40, 3, Bytes(120, 4)), nullptr},
        {"l.pcd", fixture("pcd_base.pcd"), nullptr},
        {"m.cel", cel, nullptr},
        {"n.pic", cel, nullptr},
        {"o.psp", psp, nullptr},
        {"p.pfr", psp, nullptr},
        {"q.tub", psp, nullptr},
        {"r.ged", Bytes(64, 1), "cannot be read by this program"},
        {"s.", fixture("psd_gray.psd"), nullptr},
        {"t.", Bytes{'n', 'o', 't', 'e'}, "Unknown picture format"},
    };
    const auto dir = tamblor::test::ScratchDir("batch");
    std::string command = batch.string() + " --jobs 1 --max 0";
    for (const auto& c : cases) {
        tamblor::test::WriteFile(dir / c.name, c.bytes);
        // The single quotes keep a path with spaces as one shell argument.
        command += " '" + (dir / c.name).string() + "'";
    }
    const int status =
        tamblor::test::Run(command + " >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'");
    // The status is 1 because h.eps, r.ged and t. can't be converted; the other files must still
    // be written despite these failures.
    EXPECT_EQ(status, 1);  // some files fail, none crashes
    const Bytes errBytes = tamblor::test::ReadFile(dir / "err.txt");
    const std::string errors(errBytes.begin(), errBytes.end());
    for (const auto& c : cases) {
        // The stem of "s." is "s", so the file recognised by content is expected as s.jpg.
        const std::string stem = std::filesystem::path(c.name).stem().string();
        const bool written = std::filesystem::exists(dir / (stem + ".jpg"));
        if (c.failure) {
            EXPECT_FALSE(written) << c.name;
            // The message is searched for from the file's name onwards, so a text that appears
            // solely before the name doesn't count.
            const size_t line = errors.find(c.name);
            ASSERT_NE(line, std::string::npos) << c.name << " is not named in: " << errors;
            EXPECT_NE(errors.find(c.failure, line), std::string::npos) << c.name << ": " << errors;
        } else {
            EXPECT_TRUE(written) << c.name << ": " << errors;
        }
    }
}

}  // namespace
