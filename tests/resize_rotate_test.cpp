// Bitmap geometry: MulDiv, scaled sizes, fitting, the area-averaging
// resampler against an independent reference, and the quarter turns.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "imaging/resize_rotate.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"

using namespace tamblor;

namespace {

// A graphic that only has a size, for the size arithmetic.
class SizedGraphic : public GraphicClass<SizedGraphic> {
  public:
    SizedGraphic() = default;
    SizedGraphic(int w, int h) : w_(w), h_(h) {}
    const char* ClassName() const override { return "SizedGraphic"; }
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    // One zero side is enough to count as empty, even if the other is not.
    bool Empty() const override { return w_ == 0 || h_ == 0; }
    void Draw(Bitmap&, const Rect&) override {}
    void LoadFromStream(Stream&) override {}

  private:
    int w_ = 0, h_ = 0;
};

// The fixed seed makes a failure repeatable, as std::mt19937 yields the same sequence everywhere.
// The mask keeps the three colour bytes and leaves the top byte of the TColor zero.
Bitmap RandomBitmap(int w, int h, PixelFormat format, unsigned seed) {
    Bitmap b(w, h, format);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, static_cast<TColor>(rng() & 0xFFFFFF));
    return b;
}

// The 3 x 2 picture a b c / d e f of the rotation examples.
constexpr TColor a = 0x0000A1, b = 0x00B200, c = 0xC30000, d = 0x1D1D1D, e = 0x2E0E2E, f = 0x3F3F0F;

// The six colours all differ, so a pixel that lands in the wrong place shows up in a comparison of
// rows.
Bitmap ThreeByTwo(PixelFormat format) {
    Bitmap bitmap(3, 2, format);
    const TColor colors[2][3] = {{a, b, c}, {d, e, f}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) bitmap.SetPixel(x, y, colors[y][x]);
    return bitmap;
}

// Indexed as rows[y][x] from the top, so an expected table in a test reads like the picture
// itself.
std::vector<std::vector<TColor>> Rows(const Bitmap& bitmap) {
    std::vector<std::vector<TColor>> rows(bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) rows[y].push_back(bitmap.Pixel(x, y));
    return rows;
}

}  // namespace

// The product has to be formed in more than 32 bits: INT_MAX * INT_MAX / INT_MAX must still give
// INT_MAX. Halves move away from zero, so 5 / -2 = -2.5 becomes -3. Division by zero and a
// quotient outside int32_t both give -1, which callers cannot tell from a true -1 such as -1 * 1 /
// 2.
TEST(MulDiv, RoundsHalvesAwayFromZeroAndGivesMinusOneOnFailure) {
    struct Case {
        int32_t a, b, c, expected;
    } cases[] = {
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {3, 1, 2, 2},
        {5, 1, -2, -3},
        {-5, -1, 2, 3},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {-2, 1, 3, -1},
        {3, 2, 4, 2},
        {1, 500, 3000, 0},
        {1000, 500, 1000, 500},
        {7, 0, 5, 0},
        {5, 5, 0, -1},
        {0, 0, 0, -1},
        {INT_MAX, 2, 1, -1},
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MIN, -1, 1, -1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, INT_MAX, 1, -1},
        {INT_MIN, 2, -2, -1},
        {INT_MIN, 2, 2, INT_MIN},
    };
    for (const Case& t : cases) EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

TEST(ScaledSize, EveryModeAndEdge) {
    struct Case {
        int w, h;
        TScaleMode mode;
        int n;
        Rect expected;
    } cases[] = {
        {1000, 500, smLongerSide, 500, {0, 0, 500, 250}},
        {500, 1000, smLongerSide, 500, {0, 0, 250, 500}},
        {500, 500, smLongerSide, 500, {0, 0, 500, 500}},
        {200, 100, smLongerSide, 500, {0, 0, 500, 250}},  // enlarged
        {4, 3, smLongerSide, 2, {0, 0, 2, 2}},            // 1.5 rounds up
        {3, 2, smLongerSide, 2, {0, 0, 2, 1}},
        {1, 3000, smLongerSide, 500, {0, 0, 0, 500}},  // 0.17 rounds to 0
        {800, 600, smLongerSide, 0, {0, 0, 0, 0}},
        {0, 0, smLongerSide, 500, {0, 0, 500, -1}},  // division by 0
        {101, 99, smPercent, 50, {0, 0, 51, 50}},
        {400, 300, smToHeight, 150, {0, 0, 200, 150}},
        {300, 400, smToHeight, 100, {0, 0, 75, 100}},
        {400, 300, smToWidth, 100, {0, 0, 100, 75}},
        {300, 400, smToWidth, 150, {0, 0, 150, 200}},
    };
    for (const Case& t : cases) {
        SizedGraphic graphic(t.w, t.h);
        // Starts with nonzero values so that the test also sees whether left and top are written.
        Rect rect{9, 9, 9, 9};
        ScaledSize(graphic, t.mode, t.n, rect);
        EXPECT_EQ(rect, t.expected) << t.w << "x" << t.h << " mode " << int(t.mode) << " n " << t.n;
    }
    // Numbers that match no mode must leave the rectangle untouched. The graphic has a real size
    // here, so falling through into one of the modes would change the values.
    for (int mode : {4, 7, 255}) {
        SizedGraphic graphic(400, 300);
        Rect rect{1, 2, 3, 4};
        ScaledSize(graphic, static_cast<TScaleMode>(mode), 100, rect);
        EXPECT_EQ(rect, (Rect{1, 2, 3, 4})) << "mode " << mode;
    }
}

// The longer side becomes n and the other follows in proportion. For 1 x 3000 and n = 500 the
// width would be 0.17 and round to 0, as ScaledSize reports it, but here it is raised to 1. With n
// = 0 both sides stay 0.
TEST(FitBitmapToSize, SizesFormatAndTransparency) {
    struct Case {
        int w, h, n, expectedW, expectedH;
    } cases[] = {
        {40, 20, 10, 10, 5},    {20, 40, 10, 5, 10}, {3, 2, 12, 12, 8},  // enlarged
        {1, 3000, 500, 1, 500},                                          // a side that scales to 0 keeps one pixel
        {3000, 1, 500, 500, 1}, {40, 20, 0, 0, 0},                       // N = 0 leaves no pixels
    };
    for (const Case& t : cases) {
        Bitmap bitmap(t.w, t.h, PixelFormat::pf32bit);
        // Transparency is switched on with an explicit colour, yet the result must come back
        // opaque, in tmAuto and as pf24bit.
        bitmap.SetTransparent(true);
        bitmap.SetTransparentColor(0x123456);
        FitBitmapToSize(bitmap, t.n);
        EXPECT_EQ(bitmap.Width(), t.expectedW) << t.w << "x" << t.h << " to " << t.n;
        EXPECT_EQ(bitmap.Height(), t.expectedH) << t.w << "x" << t.h << " to " << t.n;
        EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf24bit);
        EXPECT_FALSE(bitmap.Transparent());
        EXPECT_EQ(bitmap.GetTransparentMode(), TransparentMode::tmAuto);
    }

    // An empty source is passed over before any conversion, so it keeps pf32bit, whereas the 40 x
    // 20 bitmap fitted to 0 above ends up without pixels but as pf24bit.
    Bitmap empty;
    empty.SetPixelFormat(PixelFormat::pf32bit);
    FitBitmapToSize(empty, 500);
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.GetPixelFormat(), PixelFormat::pf32bit);  // left alone
}

TEST(FitBitmapToSize, TransparentColourComesOutWhite) {
    // Bottom-left is the automatic transparent colour; its other pixel goes white too.
    Bitmap bitmap(2, 2, PixelFormat::pf32bit);
    bitmap.SetPixel(0, 0, 0x0000FF);
    bitmap.SetPixel(1, 0, 0x00FF00);
    bitmap.SetPixel(0, 1, 0x0000FF);
    bitmap.SetPixel(1, 1, 0x102030);
    bitmap.SetTransparent(true);
    // The longer side is already 2, so no pixels are averaged and the exact colours can be
    // compared.
    FitBitmapToSize(bitmap, 2);
    EXPECT_EQ(Rows(bitmap), (std::vector<std::vector<TColor>>{{clWhite, 0x00FF00}, {clWhite, 0x102030}}));
}

TEST(ResizeBitmap, NoGraphicAndOtherFilters) {
    ResizeBitmap(nullptr, 10, 10, kHalftoneFilter);  // nothing happens
    Bitmap bitmap(4, 4, PixelFormat::pf32bit);
    // An unknown filter must be rejected before the bitmap is touched; the width checked next is
    // still the old one.
    EXPECT_THROW(ResizeBitmap(&bitmap, 2, 2, 0), EInvalidGraphicOperation);
    EXPECT_EQ(bitmap.Width(), 4);
}

TEST(HalftoneResize, IntegerReductionsAreTheBlockMean) {
    // Rounding: the block mean rounded to nearest, halves up (sum / n + 0.5, floored).
    for (int factor : {2, 3}) {
        for (PixelFormat format : {PixelFormat::pf24bit, PixelFormat::pf32bit}) {
            // Both sides are exact multiples of the target's, so each target pixel covers factor x
            // factor whole source pixels and no fractional weights arise. The resize works in
            // place, hence the separate copy.
            const Bitmap source = RandomBitmap(12 * factor, 7 * factor, format, 17u + factor);
            Bitmap target = source;
            HalftoneResize(12, 7, &target);
            ASSERT_EQ(target.Width(), 12);
            ASSERT_EQ(target.Height(), 7);
            EXPECT_EQ(target.GetPixelFormat(), PixelFormat::pf24bit);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 12; ++x)
                    for (int channel = 0; channel < 3; ++channel) {
                        int sum = 0;
                        for (int dy = 0; dy < factor; ++dy)
                            for (int dx = 0; dx < factor; ++dx)
                                sum += (source.Pixel(x * factor + dx, y * factor + dy) >> (8 * channel)) & 0xFF;
                        const int n = factor * factor;
                        // Integer form of floor(sum / n + 0.5). With n = 4, a sum of 10 (mean 2.5)
                        // gives 24 / 8 = 3, and a sum of 9 (mean 2.25) gives 22 / 8 = 2.
                        const int expected = (2 * sum + n) / (2 * n);
                        ASSERT_EQ((target.Pixel(x, y) >> (8 * channel)) & 0xFF, expected)
                            << factor << ":1 at " << x << "," << y << " channel " << channel;
                    }
        }
    }
}

namespace {

// Exact area-weighted average in double precision: target pixel (x, y) covers
// the source rectangle [x * sw / tw, (x + 1) * sw / tw) x [y * sh / th, ...).
double ReferenceChannel(const Bitmap& source, int tw, int th, int x, int y, int channel) {
    // Going from 10 to 4 columns, target column 1 covers [2.5, 5): source columns 2, 3 and 4 with
    // weights 0.5, 1 and 1. Multiplying before dividing makes the last column's right edge exactly
    // source.Width(), so the loops below do not step past the bitmap.
    const double sx0 = double(x) * source.Width() / tw, sx1 = double(x + 1) * source.Width() / tw;
    const double sy0 = double(y) * source.Height() / th, sy1 = double(y + 1) * source.Height() / th;
    double sum = 0, area = 0;
    for (int j = int(std::floor(sy0)); j < std::ceil(sy1); ++j)
        for (int i = int(std::floor(sx0)); i < std::ceil(sx1); ++i) {
            // Width times height of the overlap between source pixel (i, j) and the covered
            // rectangle. When enlarging, the rectangle can lie inside a single source pixel, and
            // the weight is then the rectangle's own area.
            const double w = (std::min(sx1, i + 1.0) - std::max(sx0, double(i))) *
                             (std::min(sy1, j + 1.0) - std::max(sy0, double(j)));
            sum += w * ((source.Pixel(i, j) >> (8 * channel)) & 0xFF);
            area += w;
        }
    return sum / area;
}

}  // namespace

// The cases mix reductions with enlargements and include 9 x 9 to 9 x 4, where only one axis
// changes. The extreme ratios average more than a thousand source pixels along one axis, where
// small errors in the weights would add up.
TEST(HalftoneResize, NonIntegerRatiosStayWithinOneLevelOfTheExactAverage) {
    struct Case {
        int sw, sh, tw, th;
    } cases[] = {{10, 7, 4, 3}, {7, 5, 3, 2}, {37, 23, 10, 9}, {3, 2, 7, 5},   {5, 4, 11, 9},
                 {1, 1, 3, 2},  {9, 9, 9, 4}, {4001, 3, 3, 2}, {2, 3000, 1, 7}};  // large ratios too
    for (const Case& t : cases) {
        const Bitmap source = RandomBitmap(t.sw, t.sh, PixelFormat::pf24bit, 5u + t.sw * t.tw);
        Bitmap target = source;
        HalftoneResize(t.tw, t.th, &target);
        ASSERT_EQ(target.Width(), t.tw);
        ASSERT_EQ(target.Height(), t.th);
        for (int y = 0; y < t.th; ++y)
            for (int x = 0; x < t.tw; ++x)
                for (int channel = 0; channel < 3; ++channel) {
                    const double expected = ReferenceChannel(source, t.tw, t.th, x, y, channel);
                    const int got = (target.Pixel(x, y) >> (8 * channel)) & 0xFF;
                    // The reference is not rounded, so rounding to a level alone may cost 0.5; the
                    // rest of the tolerance is left for the resampler's arithmetic.
                    ASSERT_LE(std::abs(got - expected), 1.0)
                        << t.sw << "x" << t.sh << " to " << t.tw << "x" << t.th << " at " << x << "," << y;
                }
    }
}

namespace {

// A random 32-bit picture whose fourth byte is alpha; every `clearEvery`-th
// pixel fully transparent with a random colour (what such pixels hold).
Bitmap RandomAlphaBitmap(int w, int h, unsigned seed, int clearEvery) {
    Bitmap bitmap(w, h, PixelFormat::pf32bit);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        // Written as raw bytes because alpha has to be set as well, and RandomBitmap's masked
        // colours carry none.
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t v = rng();
            for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<uint8_t>(v >> (8 * c));
            // Pixels are counted across row ends: with w = 10 and clearEvery = 3 the clear ones
            // are 0, 3, 6 and 9 in the first row, then column 2 of the second. Pixel 0 is clear in
            // every picture, and clearEvery must not be 0. The second rng() call happens only for
            // the other pixels, whose alpha may also come out as 0.
            row[4 * x + 3] = (y * w + x) % clearEvery == 0 ? 0 : static_cast<uint8_t>(rng());
        }
    }
    return bitmap;
}

// The exact premultiplied area average in double precision: alpha, and each
// colour as sum(w * c * a) / sum(w * a).
void ReferencePremultiplied(const Bitmap& source, int tw, int th, int x, int y, double out[4]) {
    const double sx0 = double(x) * source.Width() / tw, sx1 = double(x + 1) * source.Width() / tw;
    const double sy0 = double(y) * source.Height() / th, sy1 = double(y + 1) * source.Height() / th;
    double colour[3] = {}, alpha = 0, area = 0;
    for (int j = int(std::floor(sy0)); j < std::ceil(sy1); ++j)
        for (int i = int(std::floor(sx0)); i < std::ceil(sx1); ++i) {
            const double w = (std::min(sx1, i + 1.0) - std::max(sx0, double(i))) *
                             (std::min(sy1, j + 1.0) - std::max(sy0, double(j)));
            const uint8_t* p = source.ScanLine(j) + 4 * i;
            // Weighting by alpha keeps hidden colours out. An opaque 255 beside a clear pixel of
            // equal area gives 255 * 255 / 255 = 255 for the colour, while alpha drops to 127.5.
            // The four-byte step requires a pf32bit source.
            for (int c = 0; c < 3; ++c) colour[c] += w * p[3] * p[c];
            alpha += w * p[3];
            area += w;
        }
    // With no alpha in the whole area there is no colour to recover; 0 avoids the division by
    // zero.
    for (int c = 0; c < 3; ++c) out[c] = alpha > 0 ? colour[c] / alpha : 0;
    out[3] = alpha / area;
}

}  // namespace

// Besides uneven ratios the cases hold an exact 2:1 reduction (24 x 14 to 12 x 7) and an unchanged
// size (6 x 6), which must satisfy the same bounds.
TEST(HalftoneResizeKeepingAlpha, PremultipliedAverageWithinOneLevel) {
    struct Case {
        int sw, sh, tw, th, clearEvery;
    } cases[] = {{10, 7, 4, 3, 3},   {37, 23, 10, 9, 2}, {3, 2, 7, 5, 4}, {9, 9, 9, 4, 5},
                 {24, 14, 12, 7, 7}, {4001, 3, 3, 2, 3}, {6, 6, 6, 6, 2}};
    for (const Case& t : cases) {
        const Bitmap source = RandomAlphaBitmap(t.sw, t.sh, 9u + t.sw * t.tw, t.clearEvery);
        Bitmap target = source;
        HalftoneResizeKeepingAlpha(t.tw, t.th, target);
        ASSERT_EQ(target.Width(), t.tw);
        ASSERT_EQ(target.Height(), t.th);
        ASSERT_EQ(target.GetPixelFormat(), PixelFormat::pf32bit);
        for (int y = 0; y < t.th; ++y)
            for (int x = 0; x < t.tw; ++x) {
                double expected[4];
                ReferencePremultiplied(source, t.tw, t.th, x, y, expected);
                const uint8_t* got = target.ScanLine(y) + 4 * x;
                // Alpha must be the exact average rounded to nearest, a tighter bound than the
                // colours get; the 1e-9 only absorbs noise in the double arithmetic.
                ASSERT_LE(std::abs(got[3] - expected[3]), 0.5 + 1e-9)
                    << t.sw << "x" << t.sh << " to " << t.tw << "x" << t.th << " at " << x << "," << y;
                if (got[3] == 0) continue;  // no colour to speak of
                // Colour from an alpha rounded to a level: within one level of the exact value.
                for (int c = 0; c < 3; ++c)
                    ASSERT_LE(std::abs(got[c] - expected[c]), 1.0)
                        << t.sw << "x" << t.sh << " to " << t.tw << "x" << t.th << " at " << x << "," << y;
            }
    }
}

TEST(HalftoneResizeKeepingAlpha, NoFringeFromTransparentNeighbours) {
    // Opaque red beside fully transparent black: every pixel that is partly
    // covered stays pure red; a resize over white-blended colour would darken it.
    Bitmap source(8, 8, PixelFormat::pf32bit);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = source.ScanLine(y) + 4 * x;
            const bool opaque = (x + y) % 3 != 0;
            // Bytes lie in the order blue, green, red, alpha, so p[2] is the red one. The modulo 3
            // makes every third diagonal transparent, which puts clear and opaque pixels next to
            // each other all over the picture.
            p[0] = 0, p[1] = 0, p[2] = opaque ? 255 : 0, p[3] = opaque ? 255 : 0;
        }
    // 3 and 5 reduce the 8 x 8 picture, 13 enlarges it.
    for (int size : {3, 5, 13}) {
        Bitmap target = source;
        HalftoneResizeKeepingAlpha(size, size, target);
        int partly = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const uint8_t* p = target.ScanLine(y) + 4 * x;
                if (p[3] == 0) continue;  // enlarged: inside one transparent source pixel
                // Counts the pixels with alpha strictly between 0 and 255. Without the check on
                // this count after the loops, a result with no mixed pixels would pass although it
                // proves nothing about fringes.
                partly += p[3] < 255;
                EXPECT_EQ(p[0], 0);
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[2], 255) << size << " at " << x << "," << y;
            }
        EXPECT_GT(partly, 0) << size;
    }
}

TEST(HalftoneResizeKeepingAlpha, OpaquePictureMatchesTheColourPath) {
    // All alpha 255: the premultiplied path gives the colour path's pixels
    // (both are the area average; rounding may differ by one level).
    Bitmap source = RandomBitmap(37, 23, PixelFormat::pf32bit, 21);
    // The fourth byte is set explicitly because RandomBitmap chooses only the colours.
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) source.ScanLine(y)[4 * x + 3] = 255;
    Bitmap kept = source;
    // 37 x 23 fitted to 10 gives a height of 23 * 10 / 37 = 6.2, rounded to 6.
    FitBitmapToSizeKeepingAlpha(kept, 10);
    ASSERT_EQ(kept.Width(), 10);
    ASSERT_EQ(kept.Height(), 6);
    Bitmap again = source;
    FitBitmapToSize(again, 10);
    // The two results differ in layout: `kept` has four bytes per pixel and `again`, being
    // pf24bit, has three, hence the steps 4 * x and 3 * x.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(kept.ScanLine(y)[4 * x + 3], 255);
            for (int c = 0; c < 3; ++c)
                EXPECT_LE(std::abs(kept.ScanLine(y)[4 * x + c] - again.ScanLine(y)[3 * x + c]), 1);
        }
}

TEST(HalftoneResize, EveryInputFormatGivesTheSameResult) {
    Bitmap gray(9, 6, PixelFormat::pf8bit);
    gray.SetPalette(MakeGrayPalette(256));
    std::mt19937 rng(3);
    // For a pf8bit bitmap the value acts as a palette index, so with the gray palette 40 stands
    // for 0x282828.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) gray.SetPixel(x, y, static_cast<TColor>(rng() & 0xFF));
    // The other two are converted from the same gray picture, so all three hold equal colours
    // before the resize and differ only in how they store them.
    Bitmap wide = gray;
    wide.SetPixelFormat(PixelFormat::pf32bit);
    Bitmap narrow = gray;
    narrow.SetPixelFormat(PixelFormat::pf24bit);
    for (Bitmap* bitmap : {&gray, &wide, &narrow}) HalftoneResize(4, 5, bitmap);
    EXPECT_EQ(test::PixelHash(gray), test::PixelHash(narrow));
    EXPECT_EQ(test::PixelHash(wide), test::PixelHash(narrow));
    EXPECT_EQ(gray.GetPixelFormat(), PixelFormat::pf24bit);
}

TEST(HalftoneResize, SameSizeKeepsPixelsAndZeroSizeEmpties) {
    const Bitmap source = RandomBitmap(5, 3, PixelFormat::pf32bit, 11);
    Bitmap same = source;
    // An unchanged size still converts to pf24bit, so the rows are compared as colours and not as
    // raw bytes.
    HalftoneResize(5, 3, &same);
    EXPECT_EQ(Rows(same), Rows(source));
    EXPECT_EQ(same.GetPixelFormat(), PixelFormat::pf24bit);

    Bitmap zero = source;
    // One zero side is enough to empty the bitmap, even though the other is 3.
    HalftoneResize(0, 3, &zero);
    EXPECT_TRUE(zero.Empty());
    HalftoneResize(5, 5, nullptr);  // nothing happens
}

// Clockwise, source pixel (x, y) moves to (height - 1 - y, x): a at (0, 0) goes to (1, 0), and the
// first row becomes the left column read upwards, d a. Counter-clockwise it moves to (y, width - 1
// - x), so c at (2, 0) goes to (0, 0).
TEST(Rotate, ThreeByTwoBothWays) {
    const std::vector<std::vector<TColor>> clockwise = {{d, a}, {e, b}, {f, c}};
    const std::vector<std::vector<TColor>> counter = {{c, f}, {b, e}, {a, d}};
    for (PixelFormat format : {PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        Bitmap cw = ThreeByTwo(format);
        RotateBitmapCW(cw);
        EXPECT_EQ(Rows(cw), clockwise);
        // Rotation always widens to pf32bit here, unlike the resizes above, which end in pf24bit.
        EXPECT_EQ(cw.GetPixelFormat(), PixelFormat::pf32bit);
        Bitmap ccw = ThreeByTwo(format);
        RotateBitmapCCW(ccw);
        EXPECT_EQ(Rows(ccw), counter);
        EXPECT_EQ(ccw.GetPixelFormat(), PixelFormat::pf32bit);
    }
}

TEST(Rotate, TurnsBackToTheStart) {
    // The sides differ, so every turn has to swap them, and the source is already pf32bit, the
    // format the turns produce.
    const Bitmap start = RandomBitmap(7, 4, PixelFormat::pf32bit, 23);
    Bitmap four = start;
    for (int i = 0; i < 4; ++i) RotateBitmapCW(four);
    EXPECT_EQ(test::PixelHash(four), test::PixelHash(start));
    Bitmap there = start;
    RotateBitmapCW(there);
    RotateBitmapCCW(there);
    EXPECT_EQ(test::PixelHash(there), test::PixelHash(start));
}

TEST(Rotate, EightBitSourceIsTurnedAsItsColours) {
    Bitmap gray(3, 2, PixelFormat::pf8bit);
    gray.SetPalette(MakeGrayPalette(256));
    // Fills the rows with 0 40 80 and 120 160 200. Turned clockwise, the first row is 120 0, which
    // reads 0x787878 0x000000 once the palette has been applied.
    for (int i = 0; i < 6; ++i) gray.SetPixel(i % 3, i / 3, i * 40);
    RotateBitmapCW(gray);
    EXPECT_EQ(gray.GetPixelFormat(), PixelFormat::pf32bit);
    EXPECT_EQ(Rows(gray),
              (std::vector<std::vector<TColor>>{{0x787878, 0x000000}, {0xA0A0A0, 0x282828}, {0xC8C8C8, 0x505050}}));
}

TEST(Rotate, TransparencyBecomesTheFixedSourceColour) {
    Bitmap auto_ = ThreeByTwo(PixelFormat::pf24bit);
    // No colour is set, so the automatic one applies: d, at the bottom left of the source. After
    // the turn f lies there, so the colour has to be taken beforehand and stored as fixed; staying
    // in tmAuto would pick f instead.
    auto_.SetTransparent(true);
    RotateBitmapCW(auto_);
    EXPECT_FALSE(auto_.Transparent());
    EXPECT_EQ(auto_.GetTransparentMode(), TransparentMode::tmFixed);
    EXPECT_EQ(auto_.TransparentColor() & 0xFFFFFF, d);  // the source's bottom-left pixel

    Bitmap fixed = ThreeByTwo(PixelFormat::pf32bit);
    // An explicit colour must survive the turn even though transparency itself was not switched
    // on.
    fixed.SetTransparentColor(0x0A0B0C);
    RotateBitmapCCW(fixed);
    EXPECT_EQ(fixed.GetTransparentMode(), TransparentMode::tmFixed);
    EXPECT_EQ(fixed.TransparentColor() & 0xFFFFFF, 0x0A0B0C);
}

TEST(Rotate, EmptyStaysEmpty) {
    // The sides are swapped even without pixels, 0 x 5 to 5 x 0, and the format still changes to
    // pf32bit, whereas FitBitmapToSize leaves an empty bitmap alone.
    Bitmap empty(0, 5, PixelFormat::pf24bit);
    RotateBitmapCW(empty);
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.GetPixelFormat(), PixelFormat::pf32bit);
    EXPECT_EQ(empty.Width(), 5);
    EXPECT_EQ(empty.Height(), 0);
}

TEST(RotateGraphic, TurnsABitmapGraphic) {
    Bitmap bitmap = ThreeByTwo(PixelFormat::pf24bit);
    RotateGraphicCW(bitmap);
    EXPECT_EQ(Rows(bitmap), (std::vector<std::vector<TColor>>{{d, a}, {e, b}, {f, c}}));
    // The opposite turn restores the pixels but not the format: the bitmap started as pf24bit and
    // stays pf32bit.
    RotateGraphicCCW(bitmap);
    EXPECT_EQ(Rows(bitmap), Rows(ThreeByTwo(PixelFormat::pf24bit)));
    EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf32bit);
}

TEST(RotateGraphic, JpegImageHoldsTheTurnedBitmap) {
    Bitmap bitmap = ThreeByTwo(PixelFormat::pf24bit);
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    RotateGraphicCCW(jpeg);
    EXPECT_EQ(jpeg.Width(), 2);
    EXPECT_EQ(jpeg.Height(), 3);
    // Must hold before CachedBitmap is dereferenced. The exact comparison that follows works
    // because the turned pixels are held as a bitmap; lossy JPEG compression could shift these
    // colours.
    ASSERT_TRUE(jpeg.HasBitmap());
    EXPECT_EQ(Rows(*jpeg.CachedBitmap()), (std::vector<std::vector<TColor>>{{c, f}, {b, e}, {a, d}}));
}
