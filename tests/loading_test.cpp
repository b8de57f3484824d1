// Loading image files into bitmaps (reader choice, transparency rules, errors)
// and the bitmap factories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/loading.h"
#include "test_support.h"

using namespace tamblor;

namespace {

// The path comes back as a string, so the error tests can put ": " after it and search for it in
// messages.
std::string Loading(const std::string& name) { return test::Fixture("loading/" + name).string(); }

// Pixels are listed row by row from the top, left to right, so pixel (x, y) sits at index y *
// Width + x. The expected lists below rely on that order: in a 3 x 2 bitmap, index 3 is the first
// pixel of the second row.
std::vector<TColor> AllPixels(const Bitmap& bitmap) {
    std::vector<TColor> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(bitmap.Pixel(x, y));
    return pixels;
}

// The message of the error `LoadBitmapFromFile` raises, or "" when it loads.
template <typename E>
std::string LoadError(const std::string& path) {
    // Only an error of type E is caught. One of an unrelated type leaves this function and fails
    // the calling test, so the template argument checks the kind of error as well as its text.
    try {
        LoadBitmapFromFile(path);
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Factories, NewBitmapOfSizeAndForRect) {
    // Colours hold red in the low byte, then green, then blue, so 0x0000FF is pure red.
    auto red = NewBitmapOfSize(3, 2, 0x0000FF);
    EXPECT_EQ(red->Width(), 3);
    EXPECT_EQ(red->Height(), 2);
    EXPECT_EQ(red->GetPixelFormat(), PixelFormat::pf32bit);
    EXPECT_EQ(AllPixels(*red), std::vector<TColor>(6, 0x0000FF));
    EXPECT_FALSE(red->Transparent());
    EXPECT_EQ(red->GetTransparentMode(), TransparentMode::tmAuto);

    // clNone names no colour to fill with; the factory then gives white pixels.
    auto white = NewBitmapOfSize(3, 2, clNone);
    EXPECT_EQ(AllPixels(*white), std::vector<TColor>(6, clWhite));

    // The rectangle is left, top, right, bottom, with the last two exclusive: 5 - 2 = 3 wide and 5
    // - 3 = 2 high. Its position plays no part in the bitmap.
    auto green = NewBitmapForRect(Rect{2, 3, 5, 5}, 0x00FF00);
    EXPECT_EQ(green->Width(), 3);
    EXPECT_EQ(green->Height(), 2);
    EXPECT_EQ(AllPixels(*green), std::vector<TColor>(6, 0x00FF00));
}

TEST(Factories, NewBitmap32KeepsTheColourForLaterPixels) {
    auto coloured = NewBitmap32(0x123456);
    EXPECT_TRUE(coloured->Empty());
    EXPECT_EQ(coloured->GetPixelFormat(), PixelFormat::pf32bit);
    // The bitmap had no pixels when the colour was given, so the pixels that appear with the new
    // size show that the colour was remembered.
    coloured->SetWidth(2);
    coloured->SetHeight(2);
    EXPECT_EQ(AllPixels(*coloured), std::vector<TColor>(4, 0x123456));

    auto plain = NewBitmap32(clNone);
    plain->SetWidth(2);
    plain->SetHeight(1);
    EXPECT_EQ(AllPixels(*plain), std::vector<TColor>(2, clWhite));
}

TEST(Factories, FillBitmapAndBitmapBounds) {
    FillBitmap(nullptr, 0x0000FF);  // nothing happens
    Bitmap bitmap(2, 3, PixelFormat::pf24bit);
    FillBitmap(&bitmap, 0x00FF00);
    EXPECT_EQ(AllPixels(bitmap), std::vector<TColor>(6, 0x00FF00));
    // Filling also leaves the brush at the fill colour.
    EXPECT_EQ(bitmap.BrushColor(), 0x00FF00);

    EXPECT_EQ(BitmapBounds(bitmap), (Rect{0, 0, 2, 3}));
    // Bounds of a bitmap start at 0, 0, so this odd value can only survive if the call with a null
    // bitmap leaves its output argument untouched.
    Rect bounds{7, 7, 7, 7};
    BitmapBounds(nullptr, bounds);
    EXPECT_EQ(bounds, (Rect{7, 7, 7, 7}));
    BitmapBounds(&bitmap, bounds);
    EXPECT_EQ(bounds, (Rect{0, 0, 2, 3}));
}

TEST(GraphicToBitmap, CopiesPixelsOrGivesWhite) {
    EXPECT_EQ(GraphicToBitmap(nullptr, true), nullptr);

    Bitmap source(3, 2, PixelFormat::pf24bit);
    // Six different colours, so a misplaced pixel would show. The product is taken before the
    // mask: i = 3 puts 0x4080C0 at (0, 1), the bottom-left pixel, and i = 4 puts 0x50A0F0 at (1,
    // 1).
    for (int i = 0; i < 6; ++i) source.SetPixel(i % 3, i / 3, 0x102030 * (i + 1) & 0xFFFFFF);
    auto copy = GraphicToBitmap(&source, true);
    EXPECT_EQ(copy->GetPixelFormat(), PixelFormat::pf32bit);
    EXPECT_EQ(AllPixels(*copy), AllPixels(source));
    EXPECT_FALSE(copy->Transparent());

    // With false only the size is taken over; the source is not drawn.
    auto blank = GraphicToBitmap(&source, false);
    EXPECT_EQ(blank->Width(), 3);
    EXPECT_EQ(AllPixels(*blank), std::vector<TColor>(6, clWhite));

    // A transparent bitmap leaves its transparent colour (bottom-left) undrawn: white.
    source.SetTransparent(true);
    auto keyed = GraphicToBitmap(&source, true);
    EXPECT_TRUE(keyed->Transparent());
    EXPECT_EQ(keyed->GetTransparentMode(), TransparentMode::tmAuto);
    // This pixel was 0x4080C0, the key colour, and no other pixel shares it. Its neighbour at (1,
    // 1) must therefore come through unchanged.
    EXPECT_EQ(keyed->Pixel(0, 1), clWhite);
    EXPECT_EQ(keyed->Pixel(1, 1), source.Pixel(1, 1));
}

// A transparent colour of red is reported as tmFixed with that colour, while black stays tmAuto.
// The GIF's transparent pixel turns white, yet the bitmap is not marked transparent. In tmAuto
// rows fixedColor is a filler that is not compared.
TEST(LoadBitmapFromFile, TransparencyRules) {
    // In the half-transparent blue pixel, red and green give (0 * 128 + 255 * 127 + 127) / 255 =
    // 127, or 0x7F, and blue stays 255, hence 0xFF7F7F. Likewise 0x1E140A is red 10, green 20,
    // blue 30.
    constexpr TColor red = 0x0000FF, green = 0x00FF00, black = 0;
    struct Case {
        const char* file;
        int width, height;
        bool transparent;
        TransparentMode mode;
        TColor fixedColor;
        std::vector<TColor> pixels;  // empty: not checked here
    } cases[] = {
        // Half-transparent blue (alpha 128) over white: (c * a + 255 * (255 - a) + 127) / 255.
        {"png-alpha.png", 3, 1, true, TransparentMode::tmAuto, 0, {green, clWhite, 0xFF7F7F}},
        {"png-trns-black.png", 3, 1, true, TransparentMode::tmAuto, 0, {clWhite, red, green}},
        {"png-trns-red.png", 3, 1, true, TransparentMode::tmFixed, red, {black, clWhite, green}},
        {"png-opaque.png", 3, 1, false, TransparentMode::tmAuto, 0, {black, red, green}},
        {"gif-transparent.gif", 2, 1, false, TransparentMode::tmAuto, 0, {red, clWhite}},
        {"plain.bmp", 3, 2, false, TransparentMode::tmAuto, 0, std::vector<TColor>(6, 0x1E140A)},
        {"plain.dib", 3, 2, false, TransparentMode::tmAuto, 0, std::vector<TColor>(6, 0x1E140A)},
        {"scan.tiff", 3, 2, false, TransparentMode::tmAuto, 0, std::vector<TColor>(6, 0x1E140A)},
        {"scan.fax", 3, 2, false, TransparentMode::tmAuto, 0, std::vector<TColor>(6, 0x1E140A)},
        {"plain.jpg", 8, 8, false, TransparentMode::tmAuto, 0, {}},
        {"photo.jpe", 8, 8, false, TransparentMode::tmAuto, 0, {}},
        {"photo.jfif", 8, 8, false, TransparentMode::tmAuto, 0, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.file);
        std::unique_ptr<Bitmap> bitmap;
        // A failed load ends the whole test here, because the checks below would dereference a
        // null pointer.
        ASSERT_NO_THROW(bitmap = LoadBitmapFromFile(Loading(t.file)));
        EXPECT_EQ(bitmap->Width(), t.width);
        EXPECT_EQ(bitmap->Height(), t.height);
        EXPECT_EQ(bitmap->GetPixelFormat(), PixelFormat::pf32bit);
        EXPECT_EQ(bitmap->Transparent(), t.transparent);
        EXPECT_EQ(bitmap->GetTransparentMode(), t.mode);
        if (t.mode == TransparentMode::tmFixed) {
            // The mask compares the three colour bytes alone and ignores whatever the top byte
            // holds.
            EXPECT_EQ(bitmap->TransparentColor() & 0xFFFFFF, t.fixedColor);
        }
        if (!t.pixels.empty()) {
            EXPECT_EQ(AllPixels(*bitmap), t.pixels);
        }
    }
}

TEST(LoadBitmapFromFile, JpegThroughTableAndListGiveTheSamePixels) {
    const auto viaTable = LoadBitmapFromFile(Loading("plain.jpg"));
    for (const char* name : {"photo.jpe", "photo.jfif"})
        EXPECT_EQ(test::PixelHash(*LoadBitmapFromFile(Loading(name))), test::PixelHash(*viaTable)) << name;
    // Equal hashes would also come from files decoded wrongly in the same way, so the pixels are
    // checked against mid-grey too. JPEG is lossy, so each channel may be off by one.
    for (TColor pixel : AllPixels(*viaTable))
        for (int shift : {0, 8, 16}) EXPECT_NEAR((pixel >> shift) & 0xFF, 128, 1);
}

TEST(LoadBitmapFromFile, IconIs64By64OnWhite) {
    const std::string path = Loading("icon.ico");
    const std::unique_ptr<Bitmap> bitmap = LoadBitmapFromFile(path);
    EXPECT_EQ(bitmap->Width(), 64);
    EXPECT_EQ(bitmap->Height(), 64);
    EXPECT_EQ(bitmap->GetPixelFormat(), PixelFormat::pf32bit);
    EXPECT_TRUE(bitmap->Transparent());  // icons always are; the fixed white is dropped
    EXPECT_EQ(bitmap->GetTransparentMode(), TransparentMode::tmAuto);
    EXPECT_EQ(bitmap->Pixel(0, 0), clWhite);  // the transparent corner, scaled 4 x
    // At 4 x, icon pixel (0, 0) covers 0 to 3 both ways and (1, 1) starts at 4. Checking both
    // sides of that edge would reveal smoothing or a shift by one.
    EXPECT_EQ(bitmap->Pixel(3, 3), clWhite);
    EXPECT_EQ(bitmap->Pixel(4, 4), 0x0000FF);
    EXPECT_EQ(bitmap->Pixel(63, 63), 0x0000FF);
}

TEST(LoadPictureFromFile, StraightAlphaBlendsToTheFlattenedPicture) {
    // With alpha: the reader's colours and alpha, which blended over white as
    // the drawing does give LoadBitmapFromFile's pixels exactly. Without:
    // exactly LoadBitmapFromFile's pixels.
    struct Case {
        const char* file;
        bool hasAlpha;
        std::vector<int> alpha;  // empty: not checked here
    } cases[] = {
        {"png-alpha.png", true, {255, 0, 128}},
        {"png-trns-black.png", true, {0, 255, 255}},
        {"png-opaque.png", false, {}},
        {"gif-transparent.gif", true, {255, 0}},
        {"plain.bmp", false, {}},
        {"scan.tiff", false, {}},
        {"plain.jpg", false, {}},
        {"icon.ico", false, {}},  // drawn at 64 x 64 with its mask, onto white
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.file);
        LoadedPicture loaded;
        ASSERT_NO_THROW(loaded = LoadPictureFromFile(Loading(t.file)));
        const std::unique_ptr<Bitmap> flat = LoadBitmapFromFile(Loading(t.file));
        // This flag is independent of Transparent() on the flat bitmap: the GIF has alpha here but
        // loads there as not transparent, and the icon is the reverse.
        EXPECT_EQ(loaded.hasAlpha, t.hasAlpha);
        // The sizes must match before the loop below, which uses the flat bitmap's size to index
        // the loaded scan lines.
        ASSERT_EQ(loaded.pixels.Width(), flat->Width());
        ASSERT_EQ(loaded.pixels.Height(), flat->Height());
        EXPECT_EQ(loaded.pixels.GetPixelFormat(), PixelFormat::pf32bit);
        if (!loaded.hasAlpha) {
            EXPECT_EQ(test::PixelHash(loaded.pixels), test::PixelHash(*flat));
            continue;
        }
        std::vector<int> alpha;
        for (int y = 0; y < flat->Height(); ++y)
            for (int x = 0; x < flat->Width(); ++x) {
                // A pixel is four bytes: blue, green, red, alpha. The shift 8 * (2 - c) therefore
                // moves byte 0 to the high colour byte of a TColor and byte 2 to the low one.
                const uint8_t* p = loaded.pixels.ScanLine(y) + 4 * x;
                const unsigned a = p[3];
                alpha.push_back(static_cast<int>(a));
                TColor blended = 0;
                // Adding 127 rounds to the nearest value. Alpha 255 gives the colour back, and
                // alpha 0 gives (255 * 255 + 127) / 255 = 255, white, whatever colour is stored
                // beneath.
                for (int c = 0; c < 3; ++c)
                    blended |= static_cast<TColor>((p[c] * a + 255 * (255 - a) + 127) / 255) << (8 * (2 - c));
                EXPECT_EQ(blended, flat->Pixel(x, y)) << x << "," << y;
            }
        if (!t.alpha.empty()) {
            EXPECT_EQ(alpha, t.alpha);
        }
    }
}

TEST(LoadBitmapFromFile, ErrorsNameTheFile) {
    // An extension no reader knows: the exact text, before the file is opened.
    EXPECT_EQ(LoadError<EInvalidGraphic>(Loading("notes.txt")), "Unknown picture file extension (.txt)");
    // The folder does not exist, yet the extension is what gets reported, and with its capital
    // letter kept.
    EXPECT_EQ(LoadError<EInvalidGraphic>("/no/such/folder/a.Foo"), "Unknown picture file extension (.Foo)");

    // A reader's own error gets the path in front.
    const std::string png = Loading("broken.png");
    const std::string pngError = LoadError<EInvalidGraphic>(png);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // message begins with the path.
    EXPECT_EQ(pngError.rfind(png + ": ", 0), 0u) << pngError;
    // Something must follow the path and the separator, so the reader's own text is not lost.
    EXPECT_GT(pngError.size(), png.size() + 2);
    const std::string wmf = Loading("drawing.wmf");
    const std::string wmfError = LoadError<EInvalidGraphic>(wmf);
    EXPECT_EQ(wmfError.rfind(wmf + ": ", 0), 0u) << wmfError;
    const std::string readme = test::ScratchDir("loading-errors") / "readme";
    // Two letters are no picture, so the reader chosen for a name without extension has to fail on
    // the content.
    test::WriteFile(readme, {'h', 'i'});
    const std::string readmeError = LoadError<EInvalidGraphic>(readme);  // the reader of the empty extension
    EXPECT_EQ(readmeError.rfind(readme + ": ", 0), 0u) << readmeError;

    // JPEG codec errors keep their exact text.
    try {
        LoadBitmapFromFile(Loading("broken.jpg"));
        // Without this, a load that succeeds would skip the handler and let the test pass.
        ADD_FAILURE() << "broken.jpg loaded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(e.Code()));
    }

    // A file that cannot be opened: the open error, which names the path once.
    const std::string missing = "/no/such/folder/photo.png";
    const std::string openError = LoadError<EFOpenError>(missing);
    EXPECT_NE(openError.find(missing), std::string::npos) << openError;
    // The open error already names the path, so the prefix given to readers' errors must not be
    // added on top.
    EXPECT_NE(openError.rfind(missing + ": " + missing, 0), 0u) << openError;
}

TEST(TTNTPicture, LoadsThroughTheRegisteredList) {
    TTNTPicture picture;
    picture.LoadFromFile(Loading("photo.jfif"));
    ASSERT_NE(picture.GetGraphic(), nullptr);
    // The class name shows which graphic class the picture picked for .jfif.
    EXPECT_STREQ(picture.GetGraphic()->ClassName(), "TJPEGImage");
    EXPECT_EQ(picture.Width(), 8);
    EXPECT_THROW(picture.LoadFromFile(Loading("notes.txt")), EInvalidGraphic);
}
