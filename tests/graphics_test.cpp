// The picture model: background rule, pixel formats, transparency, drawing, streams.
#include <gtest/gtest.h>

#include "graphics/bitmap.h"
#include "graphics/checked_size.h"
#include "graphics/errors.h"
#include "graphics/picture.h"
#include "graphics/raster_image.h"
#include "graphics/stream.h"
#include "test_support.h"

using namespace tamblor;

TEST(Bitmap, NewPixelsFollowTheBackgroundRule) {
    Bitmap plain;
    plain.SetPixelFormat(PixelFormat::pf32bit);
    plain.SetSize(3, 2);
    EXPECT_EQ(plain.Pixel(2, 1), clWhite);

    Bitmap brushed;
    brushed.SetPixelFormat(PixelFormat::pf32bit);
    brushed.SetBrushColor(0x0000FF);
    // The bitmap has no area yet, so this call paints nothing. The colour checked below can only
    // come from the brush, applied as SetWidth and SetHeight add pixels.
    brushed.FillRect(Rect{0, 0, 0, 0});
    brushed.SetWidth(3);
    brushed.SetHeight(2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(brushed.Pixel(x, y), 0x0000FF);
}

TEST(Bitmap, ResizeKeepsPixelsAndConvertsFormats) {
    Bitmap b(2, 2, PixelFormat::pf24bit);
    b.SetPixel(0, 0, RGB(10, 20, 30));
    b.SetPixel(1, 1, RGB(255, 0, 0));
    // Growing changes the row length as well: at 24 bits a row of 2 pixels takes 6 bytes padded to
    // 8, a row of 3 takes 9 padded to 12. Old pixels therefore have to be moved row by row.
    b.SetSize(3, 3);
    EXPECT_EQ(b.Pixel(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(b.Pixel(2, 2), clWhite);
    b.SetPixelFormat(PixelFormat::pf32bit);
    EXPECT_EQ(b.Pixel(1, 1), RGB(255, 0, 0));
    // At 4 bytes a pixel, x = 1 starts at byte 4, with blue at 4, green at 5 and red at 6.
    EXPECT_EQ(b.ScanLine(1)[4], 0);  // blue byte first
    EXPECT_EQ(b.ScanLine(1)[6], 255);
    EXPECT_EQ(b.Stride() % 4, 0u);
}

TEST(Bitmap, EightBitReadsThroughAClampedPalette) {
    Bitmap b(2, 1, PixelFormat::pf8bit);
    b.SetPalette(MakeGrayPalette(2));
    b.ScanLine(0)[0] = 1;
    b.ScanLine(0)[1] = 200;  // beyond the palette: black, never a read past the end
    EXPECT_EQ(b.Pixel(0, 0), clWhite);
    EXPECT_EQ(b.Pixel(1, 0), clBlack);
    // Conversion has to look the index up in the palette; copying the raw 1 would give near-black
    // instead of white.
    b.SetPixelFormat(PixelFormat::pf24bit);
    EXPECT_EQ(b.Pixel(0, 0), clWhite);
}

TEST(Bitmap, TransparentColourIsFixedOrBottomLeft) {
    Bitmap b(2, 2, PixelFormat::pf32bit);
    // Row 0 is the top, so in a bitmap 2 high the bottom-left pixel is (0, 1).
    b.SetPixel(0, 1, RGB(1, 2, 3));
    EXPECT_EQ(b.TransparentColor(), RGB(1, 2, 3) | kPaletteRelativeFlag);
    b.SetTransparentColor(0x00FF00);
    EXPECT_EQ(b.GetTransparentMode(), TransparentMode::tmFixed);
    EXPECT_EQ(b.TransparentColor() & 0xFFFFFF, 0x00FF00);
    // Returning to tmAuto drops the fixed green, and the key is read from the pixel again.
    b.SetTransparentMode(TransparentMode::tmAuto);
    EXPECT_EQ(b.TransparentColor() & 0xFFFFFF, RGB(1, 2, 3));
}

TEST(Bitmap, DrawingATransparentBitmapLeavesItsKeyColourOut) {
    Bitmap source(2, 1, PixelFormat::pf32bit);
    source.SetPixel(0, 0, RGB(9, 9, 9));
    source.SetPixel(1, 0, RGB(7, 7, 7));
    source.SetTransparentColor(RGB(9, 9, 9));
    source.SetTransparent(true);
    Bitmap canvas(2, 1, PixelFormat::pf32bit);
    canvas.DrawGraphic(0, 0, source);
    EXPECT_EQ(canvas.Pixel(0, 0), clWhite);
    EXPECT_EQ(canvas.Pixel(1, 0), RGB(7, 7, 7));
}

namespace {
class AlphaImage : public RasterReader<AlphaImage> {
  public:
    const char* ClassName() const override { return "TAlphaImage"; }
    void LoadFromStream(Stream&) override {
        Bitmap px(3, 1, PixelFormat::pf32bit);
        // Bytes run blue, green, red, alpha: the same red three times, at alpha 255, 0 and 128.
        const uint8_t row[12] = {0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 128};
        std::copy(row, row + 12, px.ScanLine(0));
        SetPixels(std::move(px), true);
    }
};
}  // namespace

TEST(RasterImage, AlphaBlendsOverTheCanvas) {
    AlphaImage image;
    MemoryStream none;
    image.LoadFromStream(none);
    Bitmap canvas(3, 1, PixelFormat::pf32bit);
    canvas.DrawGraphic(0, 0, image);
    EXPECT_EQ(canvas.Pixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(canvas.Pixel(1, 0), clWhite);
    // (255*128 + 255*127 + 127) / 255 = 255 for red; (0*128 + 255*127 + 127) / 255 = 127 for the rest.
    EXPECT_EQ(canvas.Pixel(2, 0), RGB(255, 127, 127));

    Picture picture;
    picture.Assign(&image);
    // The picture holds its own graphic, not the caller's, yet keeps the reader's class.
    ASSERT_NE(picture.GetGraphic(), &image);
    EXPECT_STREQ(picture.GetGraphic()->ClassName(), "TAlphaImage");
    EXPECT_EQ(picture.Width(), 3);

    Bitmap other;
    try {
        // The fully transparent red pixel arrives as white, so assigning blends over the
        // background instead of copying raw colour bytes.
        other.Assign(image);
        EXPECT_EQ(other.Pixel(1, 0), clWhite);
    } catch (...) {
        FAIL() << "a reader assigns itself to a bitmap";
    }
    try {
        image.Assign(other);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TBitmap to a TAlphaImage");
    }
}

TEST(CheckedSize, RefusesHugeAndInvalidSizes) {
    // 3 pixels of 24 bits are 9 bytes, rounded up to a multiple of 4; two such rows make 24.
    EXPECT_EQ(CheckedStride(3, 24), 12u);
    EXPECT_EQ(CheckedImageBytes(3, 2, 24), 24u);
    EXPECT_THROW(ValidateImageDimensions(100000, 100000, "x.png"), EInvalidGraphic);
    EXPECT_THROW(ValidateImageDimensions(60000, 60000, "x.png"), EInvalidGraphic);  // over 1 GiB
    EXPECT_THROW(ValidateImageDimensions(0, 5, "x.png"), EInvalidGraphic);
    EXPECT_NO_THROW(ValidateImageDimensions(8000, 8000, "x.png"));
    // One row of 70000 pixels is only 280000 bytes, so the length of the side is what gets refused
    // here, not the total.
    EXPECT_THROW(Bitmap(70000, 1, PixelFormat::pf32bit), EInvalidGraphic);
}

TEST(Streams, ShortReadsAndMissingFilesAreClearErrors) {
    MemoryStream m;
    m.WriteBuffer("abc", 3);
    // Writing left the position at 3; without the rewind the read would find no bytes at all,
    // rather than 3 of the 4 wanted.
    m.SetPosition(0);
    char buf[4];
    try {
        m.ReadBuffer(buf, 4);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    const auto dir = test::ScratchDir("streams");
    try {
        FileStream f(dir / "missing.png", FileStream::Mode::OpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.png"), std::string::npos);
    }
    // On Linux a directory can be opened read-only and fails only when read, so the constructor
    // itself must refuse it.
    EXPECT_THROW(FileStream(dir, FileStream::Mode::OpenRead), EFOpenError);
}
