// The JPEG image object's own rules: states, sharing of the data record,
// lazy encoding and decoding, container data, palettes, progress and abort.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/errors.h"
#include "graphics/picture.h"
#include "jpeg/jpeg_image.h"
#include "jpeg_test_util.h"

namespace tamblor {
namespace {

using namespace tamblor::test;

// The fixture is read anew on each call, so callers get their own copy. Its picture is 97 by 61,
// which the size checks below rely on.
std::vector<uint8_t> Photo() { return ReadFile(Fixture("jpeg-photo.jpg")); }

// A plain scan for the byte pair is enough for frame markers, since JPEG follows a 0xFF inside
// entropy-coded data with 0x00. Writing the bound as i + 1 < size keeps an empty vector from
// wrapping around.
bool HasMarker(const std::vector<uint8_t>& bytes, uint8_t marker) {
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) return true;
    return false;
}

// Records the progress notifications; optionally cancels at a stage.
struct ProgressLog {
    // The two vectors run in parallel: entry i of both belongs to the same notification.
    std::vector<ProgressStage> stages;
    std::vector<int> percents;
    bool abortOnRunning = false;
    bool abortOnStarting = false;
    // The handler captures this log by pointer, so the log must stay alive for as long as the
    // graphic can still notify.
    void Attach(Graphic& g) {
        g.SetOnProgress([this](Graphic&, ProgressStage stage, int percent, bool, const Rect&, const std::string&) {
            stages.push_back(stage);
            percents.push_back(percent);
            // Both entries are stored before the throw, so the counts include the notification
            // that cancelled the work.
            if ((abortOnRunning && stage == ProgressStage::psRunning) ||
                (abortOnStarting && stage == ProgressStage::psStarting))
                throw EAbort();
        });
    }
    int Count(ProgressStage s) const { return static_cast<int>(std::count(stages.begin(), stages.end(), s)); }
};

// Progress every time the percentage changes, for the length of one test.
struct FastProgress {
    // The interval is a global setting. The destructor puts it back to 500 even when a failed
    // ASSERT leaves the test early.
    FastProgress() { SetJPEGProgressIntervalMs(0); }
    ~FastProgress() { SetJPEGProgressIntervalMs(500); }
};

TEST(JPEGImage, NewObjectIsEmptyUntilSavedOnce) {
    TJPEGImage image;
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_TRUE(image.Empty());
    // Saving is what changes the state: it gives the blank object a stream of 0 bytes, and from
    // then on Empty() is false.
    EXPECT_TRUE(SavedBytes(image).empty());
    EXPECT_FALSE(image.Empty());
    ASSERT_TRUE(image.Data()->Data);
    EXPECT_EQ(image.Data()->Data->Size(), 0);
}

TEST(JPEGImage, LoadKeepsTheBytesAndReadsOnlyTheHeader) {
    const std::vector<uint8_t> photo = Photo();
    TJPEGImage image;
    int changes = 0;
    // The handler is set before the load, so that the single change it reports is counted.
    image.SetOnChange([&](Graphic&) { ++changes; });
    LoadBytes(image, photo);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(image.PaletteModified());
    EXPECT_EQ(image.Width(), 97);
    EXPECT_EQ(image.Height(), 61);
    EXPECT_FALSE(image.HasBitmap());
    EXPECT_FALSE(image.Settings().EncodeProgressive);
    EXPECT_EQ(SavedBytes(image), photo);
    // Saving hands out the stored bytes and does not decode them either.
    EXPECT_FALSE(image.HasBitmap());

    // From a stream that is at its end: a 0-byte stream, not empty.
    MemoryStream atEnd(photo);
    // With the position at the end there is nothing left to read, and that is a valid load rather
    // than an error.
    atEnd.SetPosition(atEnd.Size());
    image.LoadFromStream(atEnd);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_FALSE(image.Empty());
    EXPECT_EQ(image.Data()->Data->Size(), 0);
}

TEST(JPEGImage, ShortSourceIsAStreamReadErrorAfterDroppingBoth) {
    TJPEGImage image;
    LoadBytes(image, Photo());
    image.EnsureBitmap();
    // Holding the old record keeps it alive, so the new one cannot get the same address and make
    // the comparison below meaningless.
    const auto before = image.Data();
    MemoryStream source(std::vector<uint8_t>(10, 0xFF));
    try {
        // The count promises 100 bytes but the source holds 10. The old record and bitmap are let
        // go before the read, so a failed read does not bring the former picture back.
        image.ReadJPEG(100, source);
        ADD_FAILURE() << "no error";
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    EXPECT_NE(image.Data(), before);
    EXPECT_FALSE(image.HasBitmap());
}

// Assign hands over the record but not the settings: b keeps its quality of 90 although a is set
// to 50. It also does not fire OnChange, unlike a load.
TEST(JPEGImage, AssignmentSharesTheRecordAndKeepsOwnSettings) {
    TJPEGImage a;
    LoadBytes(a, Photo());
    a.SetJPEGQuality(50);
    TJPEGImage b;
    int changes = 0;
    b.SetOnChange([&](Graphic&) { ++changes; });
    b.Assign(a);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(b.Data(), a.Data());  // the same record: nothing copied
    // The two owners are a and b, so one record serves both.
    EXPECT_EQ(a.Data().use_count(), 2);
    EXPECT_EQ(b.JPEGQuality(), 90);
    EXPECT_EQ(b.Width(), 97);
    EXPECT_EQ(SavedBytes(b), Photo());
    EXPECT_FALSE(b.HasBitmap());

    // A cached bitmap is copied, not shared.
    a.EnsureBitmap();
    // The first Assign found no bitmap to copy. Now that a has decoded one, b gets its own copy
    // with the same pixels.
    b.Assign(a);
    ASSERT_TRUE(b.HasBitmap());
    EXPECT_NE(b.CachedBitmap(), a.CachedBitmap());
    EXPECT_EQ(PixelHash(*b.CachedBitmap()), PixelHash(*a.CachedBitmap()));

    // A picture makes a new object with the default settings and shares the record.
    Picture picture;
    picture.Assign(&a);
    auto* copy = dynamic_cast<TJPEGImage*>(picture.GetGraphic());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->JPEGQuality(), 90);
    EXPECT_EQ(copy->Data(), a.Data());
}

// The stream lives in the shared record, so whichever object saves first settles the quality for
// all objects sharing it.
TEST(JPEGImage, MeasuringASharedBitmapOnlyRecordEncodesAtTheMeasurersQuality) {
    TJPEGImage a;
    Bitmap pixels = MakePattern(64, 48);
    a.Assign(pixels);
    a.SetJPEGQuality(20);
    TJPEGImage b;
    b.Assign(a);
    const std::vector<uint8_t> measured = SavedBytes(b);  // quality 90, stored in the shared record
    EXPECT_EQ(a.Data(), b.Data());
    // The record already holds a stream, so a gives that one out and its own quality of 20 has no
    // effect.
    EXPECT_EQ(SavedBytes(a), measured);
    TJPEGImage at90;
    at90.Assign(pixels);
    EXPECT_EQ(SavedBytes(at90), measured);
}

TEST(JPEGImage, AssignedBitmapEncodesOnFirstSaveAtTheObjectsQuality) {
    Bitmap pixels = MakePattern(200, 100);
    TJPEGImage image;
    image.SetJPEGQuality(50);
    int changes = 0;
    image.SetOnChange([&](Graphic&) { ++changes; });
    image.Assign(pixels);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(image.Width(), 200);
    EXPECT_EQ(image.Height(), 100);
    // Assigning a bitmap only stores pixels; the size comes from the bitmap until the first save
    // encodes.
    EXPECT_FALSE(image.Data()->Data);
    EXPECT_FALSE(image.Empty());
    const std::vector<uint8_t> saved = SavedBytes(image);
    EXPECT_EQ(changes, 0);
    const std::vector<uint8_t> ref = ReferenceEncode(pixels, "-baseline -dct float -quality 50", ScratchDir("q50"));
    // The stream must match the reference encoder byte for byte. Comparing inside EXPECT_TRUE
    // keeps a failure from printing both vectors.
    EXPECT_TRUE(saved == ref);
    // Encoding also fills in the size in the record.
    EXPECT_EQ(image.Data()->Width, 200);

    // Container data of a bitmap-only object is a count of 0: it never encodes.
    TJPEGImage bitmapOnly;
    bitmapOnly.Assign(pixels);
    MemoryStream container;
    bitmapOnly.WriteData(container);
    // The container starts with a 4-byte count. WriteData writes the count 0 where SaveToStream
    // would have encoded, so a caller who wants the picture in the container has to encode first.
    EXPECT_EQ(container.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(bitmapOnly.Data()->Data);
}

// CompressBitmap adds a stream but leaves the cached pixels alone, so drawing does not show the
// loss until the stream is loaded again.
TEST(JPEGImage, CompressBitmapKeepsTheUnencodedPicture) {
    Bitmap pixels = MakePattern(120, 80);
    TJPEGImage image;
    image.Assign(pixels);
    image.SetJPEGQuality(30);
    image.CompressBitmap();
    EXPECT_EQ(image.Width(), 120);
    EXPECT_EQ(PixelHash(image.EnsureBitmap()), PixelHash(pixels));
    TJPEGImage at30;
    at30.SetJPEGQuality(30);
    at30.Assign(pixels);
    EXPECT_EQ(SavedBytes(image), SavedBytes(at30));

    // Reloading from its own stream shows the encoded result.
    const std::vector<uint8_t> bytes = SavedBytes(image);
    // Loading drops the cached bitmap, which forces the next EnsureBitmap to decode the compressed
    // stream.
    LoadBytes(image, bytes);
    EXPECT_NE(PixelHash(image.EnsureBitmap()), PixelHash(pixels));
}

TEST(JPEGImage, CompressBitmapOfAJPEGOnlyObjectDecodesFirst) {
    TJPEGImage image;
    LoadBytes(image, Photo());
    // Keeping the old record alive makes sure that the comparison below sees two distinct records.
    const auto oldRecord = image.Data();
    image.SetJPEGQuality(40);
    // There are no pixels yet, so the stream is decoded first and the result is then encoded at 40
    // into a new record. Other objects sharing the old record keep their stream.
    image.CompressBitmap();
    EXPECT_TRUE(image.HasBitmap());
    EXPECT_NE(image.Data(), oldRecord);
    EXPECT_NE(SavedBytes(image), Photo());
    EXPECT_EQ(image.Width(), 97);

    // A stream that cannot be decoded leaves the record as it was.
    TJPEGImage broken;
    // Zero bytes load without an error and fail only when decoding is tried, which happens before
    // the record is replaced.
    LoadBytes(broken, {});
    const auto record = broken.Data();
    EXPECT_THROW(broken.CompressBitmap(), EJPEG);
    EXPECT_EQ(broken.Data(), record);
}

// In JPEG, 0xC2 starts a progressive frame and 0xC0 a baseline one. Loading copies the kind of the
// stream into the settings, and it stays there when a bitmap replaces the picture. A new object
// encodes as baseline.
TEST(JPEGImage, EncodeProgressiveFollowsTheLastLoadedStream) {
    Bitmap pixels = MakePattern(40, 30);
    struct Case {
        const char* fixture;
        uint8_t sof;
    } cases[] = {{"jpeg-progressive.jpg", 0xC2}, {"jpeg-photo.jpg", 0xC0}, {nullptr, 0xC0}};
    for (const Case& c : cases) {
        TJPEGImage image;
        if (c.fixture) image.LoadFromFile(Fixture(c.fixture));
        image.Assign(pixels);
        image.CompressBitmap();
        const std::vector<uint8_t> bytes = SavedBytes(image);
        EXPECT_TRUE(HasMarker(bytes, c.sof)) << (c.fixture ? c.fixture : "new object");
    }
}

TEST(JPEGImage, SizeCannotBeChanged) {
    TJPEGImage image;
    LoadBytes(image, Photo());
    // Each setter needs its own try block, because the first throw would otherwise skip the second
    // call.
    for (int which = 0; which < 2; ++which) {
        try {
            which ? image.SetHeight(5) : image.SetWidth(5);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "Cannot change the size of a JPEG image");
        }
    }
    EXPECT_EQ(image.Width(), 97);
}

// Stands for a kind of graphic that neither side can convert. The text from ClassName() turns up
// in the error messages checked below.
class OtherGraphic : public GraphicClass<OtherGraphic> {
  public:
    const char* ClassName() const override { return "TOtherGraphic"; }
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    bool Empty() const override { return true; }
    void Draw(Bitmap&, const Rect&) override {}
    void LoadFromStream(Stream&) override {}
};

TEST(JPEGImage, AssigningToABitmapDecodesOnceAndOtherKindsFail) {
    TJPEGImage image;
    LoadBytes(image, Photo());
    ProgressLog log;
    log.Attach(image);
    Bitmap first, second;
    first.Assign(image);
    second.Assign(image);
    // The first Assign decodes and caches, and the second uses the cached bitmap, so only one
    // start is logged.
    EXPECT_EQ(log.Count(ProgressStage::psStarting), 1);
    EXPECT_EQ(log.percents.back(), 100);
    EXPECT_EQ(first.Width(), 97);
    EXPECT_EQ(PixelHash(first), PixelHash(second));

    OtherGraphic other;
    try {
        image.Assign(other);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TOtherGraphic to a TJPEGImage");
    }
    try {
        // The message names the source first and the target second, so the two names swap places
        // here.
        other.Assign(image);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TJPEGImage to a TOtherGraphic");
    }
}

// Two objects with streams are equal when the bytes match. Without streams only sharing the same
// record makes them equal, so two blank objects differ until one is assigned to the other.
TEST(JPEGImage, EqualsAndContainerDataRoundTrip) {
    TJPEGImage a, b, c;
    LoadBytes(a, Photo());
    LoadBytes(b, Photo());
    LoadBytes(c, ReadFile(Fixture("jpeg-gray.jpg")));
    EXPECT_TRUE(a.Equals(b));  // different records, the same bytes
    EXPECT_FALSE(a.Equals(c));
    Bitmap bitmap = MakePattern(4, 4);
    EXPECT_FALSE(a.Equals(bitmap));

    TJPEGImage blank1, blank2;
    EXPECT_FALSE(blank1.Equals(blank2));  // no streams, different records
    blank2.Assign(blank1);
    EXPECT_TRUE(blank1.Equals(blank2));

    MemoryStream container;
    a.WriteData(container);
    const std::vector<uint8_t>& bytes = container.Bytes();
    ASSERT_EQ(bytes.size(), Photo().size() + 4);
    // The count is little-endian: the bytes 1, 2, 0, 0 would give 1 + 512 = 513. The top byte is
    // widened to uint32_t first, as shifting it as an int could reach the sign bit.
    const uint32_t count = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
    EXPECT_EQ(count, Photo().size());
    // Writing left the position at the end, so it must go back to the start before reading.
    container.SetPosition(0);
    TJPEGImage read;
    read.ReadData(container);
    EXPECT_TRUE(read.Equals(a));
    EXPECT_EQ(read.Width(), 97);
}

// Each source pixel covers a 2 by 2 block of the canvas: (3, 0) falls in the block of pixel (1,
// 0), which is green, and (2, 2) in that of (1, 1), which is white.
TEST(JPEGImage, DrawStretchesTheDecodedPicture) {
    Bitmap two(2, 2, PixelFormat::pf24bit);
    two.SetPixel(0, 0, RGB(255, 0, 0));
    two.SetPixel(1, 0, RGB(0, 255, 0));
    two.SetPixel(0, 1, RGB(0, 0, 255));
    two.SetPixel(1, 1, RGB(255, 255, 255));
    TJPEGImage image;
    // The assigned bitmap is drawn as it is, without passing through JPEG, so the colours can be
    // compared exactly.
    image.Assign(two);
    Bitmap canvas(4, 4, PixelFormat::pf24bit);
    image.Draw(canvas, Rect{0, 0, 4, 4});
    EXPECT_EQ(canvas.Pixel(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(canvas.Pixel(3, 0), RGB(0, 255, 0));
    EXPECT_EQ(canvas.Pixel(0, 3), RGB(0, 0, 255));
    EXPECT_EQ(canvas.Pixel(2, 2), RGB(255, 255, 255));
}

TEST(JPEGImage, ProgressOfADecode) {
    TJPEGImage image;
    LoadBytes(image, Photo());
    // Loading sets this flag, so it is cleared here to leave the decode as its only possible
    // source.
    image.SetPaletteModified(false);
    ProgressLog log;
    log.Attach(image);
    int changes = 0;
    image.SetOnChange([&](Graphic&) { ++changes; });
    image.EnsureBitmap();
    ASSERT_GE(log.stages.size(), 2u);
    EXPECT_EQ(log.stages.front(), ProgressStage::psStarting);
    EXPECT_EQ(log.stages.back(), ProgressStage::psEnding);
    EXPECT_EQ(log.percents.back(), 100);
    EXPECT_EQ(changes, 0);  // a 24-bit decode makes no palette

    TJPEGImage gray;
    LoadBytes(gray, ReadFile(Fixture("jpeg-gray.jpg")));
    gray.SetPaletteModified(false);
    int grayChanges = 0;
    gray.SetOnChange([&](Graphic&) { ++grayChanges; });
    gray.EnsureBitmap();
    // A gray picture decodes with a palette, which sets the flag and reports one change.
    EXPECT_TRUE(gray.PaletteModified());
    EXPECT_EQ(grayChanges, 1);
}

TEST(JPEGImage, AbortDuringEncodeLeavesNoStream) {
    // At an interval of 0 the running notifications do not depend on how fast the machine is, and
    // without one there would be nothing to cancel.
    FastProgress fast;
    Bitmap pixels = MakePattern(640, 480);
    // The two rounds cancel at different points: at the first running notification, or at the
    // start before any work is done.
    for (bool atStart : {false, true}) {
        TJPEGImage image;
        image.Assign(pixels);
        image.Settings().EncodeProgressive = true;  // several passes: progress while encoding
        ProgressLog log;
        log.abortOnRunning = !atStart;
        log.abortOnStarting = atStart;
        log.Attach(image);
        // The EAbort thrown by the handler is caught inside, so the caller sees no error and has
        // to look at the record to learn that encoding was cancelled.
        EXPECT_NO_THROW(image.CompressBitmap());
        EXPECT_FALSE(image.Data()->Data);
        EXPECT_TRUE(image.HasBitmap());
        if (!atStart) {
            EXPECT_EQ(log.Count(ProgressStage::psRunning), 1);
            EXPECT_EQ(log.stages.back(), ProgressStage::psEnding);
            // A cancelled run still ends with psEnding, but at 0 percent, where a completed one
            // reports 100.
            EXPECT_EQ(log.percents.back(), 0);
        } else {
            // When the start notification itself throws, no ending follows it.
            EXPECT_EQ(log.Count(ProgressStage::psEnding), 0);
        }
    }
}

TEST(JPEGImage, AbortDuringDecodeKeepsThePartialPicture) {
    FastProgress fast;
    Bitmap pixels = MakePattern(640, 480);
    TJPEGImage source;
    source.Assign(pixels);
    const std::vector<uint8_t> bytes = SavedBytes(source);

    TJPEGImage image;
    LoadBytes(image, bytes);
    ProgressLog log;
    log.abortOnRunning = true;
    log.Attach(image);
    // A pointer is used because the macro below puts its statement in an inner block, where a
    // reference could not be declared for later use.
    const Bitmap* b = nullptr;
    ASSERT_NO_THROW(b = &image.EnsureBitmap());
    EXPECT_EQ(b->Width(), 640);
    EXPECT_EQ(b->Height(), 480);
    EXPECT_EQ(log.stages.back(), ProgressStage::psEnding);
    EXPECT_EQ(log.percents.back(), 0);
    // The rows never decoded are black; later calls do not decode again.
    const uint8_t* last = b->ScanLine(479);
    // A decoded row holds 3 bytes per pixel, so 640 * 3 bytes cover the whole last row.
    EXPECT_TRUE(std::all_of(last, last + 640 * 3, [](uint8_t v) { return v == 0; }));
    // The partial bitmap is cached like a complete one: the same object comes back, and no second
    // start is logged.
    EXPECT_EQ(&image.EnsureBitmap(), b);
    EXPECT_EQ(log.Count(ProgressStage::psStarting), 1);
}

TEST(JPEGImage, TemporaryPaletteRules) {
    TJPEGImage image;
    LoadBytes(image, Photo());
    EXPECT_EQ(image.GetPalette(), nullptr);  // 24-bit screen: none

    // An 8-bit decode with a given palette uses exactly that palette.
    auto palette = std::make_shared<Palette>();
    // Steps of 17 spread 16 entries over the full range, since 15 * 17 = 255. The blue values wrap
    // at 256: entry 7 gives 280 & 255 = 24.
    for (int i = 0; i < 16; ++i)
        palette->Entries.push_back(PaletteEntry{static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i * 17),
                                                static_cast<uint8_t>((i * 40) & 255), 0});
    // The depth and the palette must be set before the decode, because the cached bitmap is built
    // from them.
    image.Settings().OutputDepth = JPEGPixelFormat::jf8Bit;
    image.SetPalette(palette);
    EXPECT_EQ(image.GetPalette(), palette);
    const Bitmap& b = image.EnsureBitmap();
    ASSERT_EQ(b.GetPixelFormat(), PixelFormat::pf8bit);
    EXPECT_EQ(b.Palette()->Entries, palette->Entries);
    // Each pixel is an index into the palette, so values of 16 and above would point past its last
    // entry.
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) ASSERT_LT(b.ScanLine(y)[x], 16);

    // Another palette drops the cached bitmap and tells the owner.
    int changes = 0;
    image.SetOnChange([&](Graphic&) { ++changes; });
    image.SetPaletteModified(false);
    // The copy has the same colours but is a different object. Palettes are compared by handle, so
    // even equal entries drop the bitmap.
    auto other = std::make_shared<Palette>(*palette);
    image.SetPalette(other);
    EXPECT_FALSE(image.HasBitmap());
    EXPECT_TRUE(image.PaletteModified());
    EXPECT_EQ(changes, 1);
    image.SetPalette(other);  // the same one again: nothing
    EXPECT_EQ(changes, 1);
}

// An object takes the default depth when it is created. The first one still has 8 bits after the
// default has moved to 24.
TEST(JPEGImage, DepthDefaultFollowsTheScreen) {
    SetJPEGDefaultDepthFromScreen(8);
    TJPEGImage eightBit;
    SetJPEGDefaultDepthFromScreen(24);
    TJPEGImage trueColour;
    EXPECT_EQ(eightBit.Settings().OutputDepth, JPEGPixelFormat::jf8Bit);
    EXPECT_EQ(trueColour.Settings().OutputDepth, JPEGPixelFormat::jf24Bit);
    SetJPEGDefaultDepthFromScreen(4, 2);
    EXPECT_EQ(JPEGDefaults().OutputDepth, JPEGPixelFormat::jf8Bit);
    // With an 8-bit screen, a 24-bit object without a bitmap offers a halftone palette.
    TJPEGImage image;
    // The default is 8 bits at this point, so the object has to be switched to 24 by hand to get
    // the mixed case.
    image.Settings().OutputDepth = JPEGPixelFormat::jf24Bit;
    const PaletteHandle halftone = image.GetPalette();
    ASSERT_TRUE(halftone);
    EXPECT_EQ(halftone->Entries.size(), 256u);
    // Asking again returns the same handle, so the palette is not built anew for each call.
    EXPECT_EQ(image.GetPalette(), halftone);
    // The default depth is global, and other tests expect a 24-bit screen, for example where
    // GetPalette() gives no palette.
    SetJPEGDefaultDepthFromScreen(24);
}

}  // namespace
}  // namespace tamblor
