// The edit session: each of the window's commands on the picture, its result,
// and what a failure leaves behind. No Qt: the pictures are made here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/edit_session.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/loading.h"
#include "imaging/output_marks.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"
#include "writers/output_registry.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Gradients in every channel, so that a turn or a fit shows in the pixels.
Bitmap Gradient(int width, int height) {
    // The picture has 24 bits a pixel and no alpha. At 200 x 100 the values reach 199 in red and
    // 198 in green, while blue wraps: x + y = 298 at the last pixel is stored as 42.
    Bitmap bitmap(width, height, PixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, RGB(x % 256, (2 * y) % 256, (x + y) % 256));
    return bitmap;
}

// The settings of a fresh TJPEGImage with two fields replaced. The tests compare whole streams
// byte for byte with EncodeJPEG at these settings, so any other field that differed from the
// session's would fail them.
JPEGSettings AtQuality(int quality, bool optimize = false) {
    JPEGSettings settings = TJPEGImage().Settings();
    settings.JPEGQuality = static_cast<uint8_t>(quality);
    settings.OptimizeCoding = optimize;
    return settings;
}

// The picture as a binary PPM: the text header, then red, green and blue for each pixel, row by
// row without padding. For 200 x 100 that is 15 + 200 * 100 * 3 = 60015 bytes.
std::vector<uint8_t> PpmBytes(const Bitmap& bitmap) {
    const std::string header =
        "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor c = bitmap.Pixel(x, y);
            bytes.insert(bytes.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
        }
    return bytes;
}

// Needs a picture to be there, as the pointer is dereferenced unchecked. A graphic of any other
// class makes the cast throw std::bad_cast, which fails the test.
TJPEGImage& JpegOf(Picture& picture) { return dynamic_cast<TJPEGImage&>(*picture.GetGraphic()); }

// The JPEG stream the picture holds now (what Save writes).
std::vector<uint8_t> StreamOf(Picture& picture) {
    TJPEGImage& jpeg = JpegOf(picture);
    // Called before Data() so that a stream is there to be read. The bytes are returned by value,
    // so a stream taken before a command stays as it was and can be compared afterwards.
    jpeg.EnsureJPEG();
    return jpeg.Data()->Data->Bytes();
}

// The sizes are compared first because the loops run over the expected size and would read outside
// a smaller picture. The first difference ends this helper, so one message is printed rather than
// one for each pixel; the calling test goes on after it.
void ExpectSamePixels(const Bitmap& actual, const Bitmap& expected, const char* what) {
    ASSERT_EQ(actual.Width(), expected.Width()) << what;
    ASSERT_EQ(actual.Height(), expected.Height()) << what;
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x)
            ASSERT_EQ(actual.Pixel(x, y), expected.Pixel(x, y)) << what << " at " << x << "," << y;
}

// The suite shares one directory of input files, written once before its first test and only read
// afterwards. Tests that save something make a scratch directory of their own, so they do not
// depend on the order they run in.
class EditSessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = ScratchDir("edit_session");
        // Encoded at quality 90, the quality the session itself uses when it opens other files.
        // Tests that expect JPEGQuality() to be 90 after an open or a Reset rely on this number,
        // and the sizes expected elsewhere on 200 x 100.
        WriteFile(dir_ / "photo.jpg", EncodeJPEG(Gradient(200, 100), AtQuality(90)));
        WriteFile(dir_ / "photo.ppm", PpmBytes(Gradient(200, 100)));
        // The complete eight-byte PNG signature, then three bytes that are no chunk: the file
        // looks like a PNG from its start but holds no picture.
        WriteFile(dir_ / "broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 'n', 'o', 't'});
        WriteFile(dir_ / "empty.jpg", {});
        // A directory with a picture's extension: the path exists but cannot be read as a file.
        fs::create_directories(dir_ / "folder.png");
        // The photo with 60000 x 60000 in its frame header: it opens no further
        // than the header, and its pixels are too many to decode.
        std::vector<uint8_t> huge = ReadFile(dir_ / "photo.jpg");
        // Looks for FF C0, the marker of a baseline frame header. The bound i + 8 keeps the last
        // byte written below, the low byte of the width, inside the vector.
        for (size_t i = 0; i + 8 < huge.size(); ++i)
            if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
                // After the marker come two bytes of length and one of precision, so the height is
                // at i + 5 and the width at i + 7, each high byte first. 0xEA60 is 234 * 256 + 96
                // = 60000.
                for (size_t at : {i + 5, i + 7}) huge[at] = 0xEA, huge[at + 1] = 0x60;
                break;
            }
        WriteFile(dir_ / "huge.jpg", huge);
    }

    static fs::path F(const std::string& name) { return dir_ / name; }

    // A session with photo.jpg open.
    static void OpenPhoto(EditSession& session) { ASSERT_TRUE(session.Open(F("photo.jpg")).Done()); }

    // Static because SetUpTestSuite runs without a test object, and because each test gets a new
    // object while the files stay the same.
    static fs::path dir_;
};

fs::path EditSessionTest::dir_;

// ---- open and paste

TEST_F(EditSessionTest, OpenKeepsAJpegFilesBytesAndEncodesOtherFilesAtQuality90) {
    // One file whose stream can be taken over as it is and one that has to be encoded; both hold
    // the same 200 x 100 gradient, so the sizes expected do not differ.
    struct Case {
        const char* file;
        bool bytesKept;
    } cases[] = {{"photo.jpg", true}, {"photo.ppm", false}};
    for (const Case& c : cases) {
        EditSession session;
        const EditResult opened = session.Open(F(c.file));
        ASSERT_EQ(opened.outcome, EditOutcome::Done) << c.file << ": " << opened.reason;
        EXPECT_EQ(session.FileName(), F(c.file));
        EXPECT_TRUE(session.NamesAFile());
        EXPECT_EQ(session.Width(), 200);
        EXPECT_EQ(session.Height(), 100);
        // The bytes of the file on disk, also for the PPM, where they differ from the size the
        // open reports: that one is the length of the JPEG stream made from it.
        EXPECT_EQ(session.OriginalBytes(), static_cast<int64_t>(fs::file_size(F(c.file))));
        const std::vector<uint8_t> stream = StreamOf(session.Current());
        EXPECT_EQ(opened.size, static_cast<int64_t>(stream.size())) << c.file;
        if (c.bytesKept)
            EXPECT_EQ(stream, ReadFile(F(c.file)));
        else
            EXPECT_EQ(stream, EncodeJPEG(*LoadBitmapFromFile(F(c.file)), AtQuality(90)));
        // Decoded once, while opening; the original holds the same stream.
        EXPECT_TRUE(JpegOf(session.Current()).HasBitmap());
        EXPECT_EQ(StreamOf(session.Original()), stream);
    }
}

TEST_F(EditSessionTest, AFailedOpenChangesNothing) {
    EditSession session;
    OpenPhoto(session);
    // The address is kept, not the content: a failed open must leave the very same object in
    // place, not put an equal one there.
    const Graphic* before = session.Current().GetGraphic();
    // The files go one after another into the same session, so what it holds has to survive five
    // failures in a row. They fail in different ways: damaged data, no data, no file, a directory,
    // and a header whose picture is too large to decode.
    for (const char* file : {"broken.png", "empty.jpg", "missing.png", "folder.png", "huge.jpg"}) {
        const EditResult opened = session.Open(F(file));
        EXPECT_EQ(opened.outcome, EditOutcome::Failed) << file;
        EXPECT_FALSE(opened.reason.empty()) << file;
        EXPECT_FALSE(opened.size) << file;
        EXPECT_EQ(session.FileName(), F("photo.jpg")) << file;
        EXPECT_EQ(session.Current().GetGraphic(), before) << file;
        EXPECT_EQ(session.OriginalBytes(), static_cast<int64_t>(fs::file_size(F("photo.jpg")))) << file;
    }
    // A session that never held a picture must not be left with half of one, nor with the name of
    // the file that failed.
    EditSession fresh;
    EXPECT_EQ(fresh.Open(F("broken.png")).outcome, EditOutcome::Failed);
    EXPECT_FALSE(fresh.HasPicture());
    EXPECT_TRUE(fresh.FileName().empty());
}

TEST_F(EditSessionTest, PasteEncodesThePictureAtQuality90AndIsNotAFile) {
    EditSession session;
    const Bitmap shot = Gradient(64, 48);
    // Paste takes a function that yields the picture, not the picture itself, so that fetching it
    // happens inside the command and an error there becomes the command's result.
    const EditResult pasted = session.Paste([&] { return shot; });
    ASSERT_EQ(pasted.outcome, EditOutcome::Done) << pasted.reason;
    // This text stands where a path would. NamesAFile() tells the two apart, so callers need not
    // compare the text.
    EXPECT_EQ(session.FileName().native(), "Not a file");
    EXPECT_FALSE(session.NamesAFile());
    const std::vector<uint8_t> stream = StreamOf(session.Current());
    EXPECT_EQ(stream, EncodeJPEG(shot, AtQuality(90)));
    EXPECT_EQ(pasted.size, static_cast<int64_t>(stream.size()));
    // With no file on disk the original size is that of the stream encoded at the paste, whereas
    // an opened file counts its own bytes.
    EXPECT_EQ(session.OriginalBytes(), static_cast<int64_t>(stream.size()));
    // The original is a second object holding the same picture.
    EXPECT_NE(session.Original().GetGraphic(), session.Current().GetGraphic());
    EXPECT_EQ(StreamOf(session.Original()), stream);
}

TEST_F(EditSessionTest, AFailedPasteIsNotAFileButKeepsThePicture) {
    EditSession session;
    OpenPhoto(session);
    const std::vector<uint8_t> stream = StreamOf(session.Current());
    // The function throws before there is any bitmap. Paste has to catch this and hand on the
    // exception's message unchanged as the reason.
    const EditResult pasted =
        session.Paste([]() -> Bitmap { throw EInvalidGraphic("The clipboard holds no picture"); });
    EXPECT_EQ(pasted.outcome, EditOutcome::Failed);
    EXPECT_EQ(pasted.reason, "The clipboard holds no picture");
    // Unlike a failed open, a failed paste does change the name: the photo is still shown, but the
    // session no longer names photo.jpg.
    EXPECT_EQ(session.FileName().native(), "Not a file");
    EXPECT_EQ(StreamOf(session.Current()), stream);
    EXPECT_EQ(session.Width(), 200);
}

// ---- the commands on the picture

TEST_F(EditSessionTest, ResizeFitsTheLongerSide) {
    // The number given, or the longer side of the view, becomes the longer side of the picture,
    // and the 2:1 shape stays. A 90 x 400 view therefore gives 400 x 200: the 400 counts although
    // it is the view's height and the picture is wider than high.
    struct Case {
        const char* what;
        std::function<EditResult(EditSession&)> command;
        int width, height;  // 0: nothing to do
    } cases[] = {
        {"to 500 (enlarges)", [](EditSession& s) { return s.ResizeTo(500); }, 500, 250},
        {"to 50", [](EditSession& s) { return s.ResizeTo(50); }, 50, 25},
        {"to 0", [](EditSession& s) { return s.ResizeTo(0); }, 0, 0},
        {"to a 310 x 155 view", [](EditSession& s) { return s.ResizeToView(310, 155); }, 310, 155},
        {"to a 90 x 400 view", [](EditSession& s) { return s.ResizeToView(90, 400); }, 400, 200},
        {"to a view without area", [](EditSession& s) { return s.ResizeToView(0, 0); }, 0, 0},
    };
    for (const Case& c : cases) {
        // A new session for each case, so that each fit starts from 200 x 100 and not from the
        // result of the one before.
        EditSession session;
        OpenPhoto(session);
        const std::vector<uint8_t> before = StreamOf(session.Current());
        const EditResult resized = c.command(session);
        // A width of 0 marks the cases without a usable target size. They are no failure, but the
        // stream must stay the same to the byte, so not even an encoding at the same size may
        // happen.
        if (c.width == 0) {
            EXPECT_EQ(resized.outcome, EditOutcome::NothingToDo) << c.what;
            EXPECT_EQ(StreamOf(session.Current()), before) << c.what;
            continue;
        }
        ASSERT_EQ(resized.outcome, EditOutcome::Done) << c.what << ": " << resized.reason;
        EXPECT_EQ(session.Width(), c.width) << c.what;
        EXPECT_EQ(session.Height(), c.height) << c.what;
        // The size measured is the stream now held, encoded at quality 90.
        const std::vector<uint8_t> stream = StreamOf(session.Current());
        EXPECT_EQ(resized.size, static_cast<int64_t>(stream.size())) << c.what;
        EXPECT_EQ(JpegOf(session.Current()).JPEGQuality(), 90) << c.what;
        // The original stays as opened.
        EXPECT_EQ(session.Original().Width(), 200) << c.what;
    }
}

TEST_F(EditSessionTest, ResizeIgnoresAPicturesTransparentMark) {
    // A picture marked transparent (automatic mode: the corner's colour) is
    // opaque by now; the fit must not whiten the corner's colour.
    Bitmap marked = Gradient(64, 48);
    // The mark is the only difference between the two pictures pasted below, so any difference in
    // the fitted streams comes from it.
    marked.SetTransparent(true);
    EditSession session, plain;
    session.Paste([&] { return marked; });
    plain.Paste([] { return Gradient(64, 48); });
    ASSERT_TRUE(session.ResizeTo(32).Done());
    ASSERT_TRUE(plain.ResizeTo(32).Done());
    // Both are encoded with the same settings, so equal streams stand for equal fitted pixels.
    EXPECT_EQ(StreamOf(session.Current()), StreamOf(plain.Current()));
}

TEST_F(EditSessionTest, ResizeBeyondThePictureLimitsFailsAndKeepsThePicture) {
    EditSession session;
    OpenPhoto(session);
    const std::vector<uint8_t> before = StreamOf(session.Current());
    // The fit would be 100000 x 50000, five thousand million pixels. Asking for too much is a
    // failure with a reason, while a size of 0 is merely nothing to do.
    const EditResult resized = session.ResizeTo(100000);
    EXPECT_EQ(resized.outcome, EditOutcome::Failed);
    EXPECT_FALSE(resized.reason.empty());
    EXPECT_EQ(session.Width(), 200);
    EXPECT_EQ(StreamOf(session.Current()), before);
}

TEST_F(EditSessionTest, CompressEncodesThePixelsAndShowsTheLoss) {
    // Quality 0 is a valid request and not a sign for "none given": the result and the picture
    // must both state 0 afterwards.
    struct Case {
        int quality;
        bool optimize;
    } cases[] = {{50, false}, {90, false}, {50, true}, {0, false}};
    for (const Case& c : cases) {
        EditSession session;
        OpenPhoto(session);
        // Taken before the command, because afterwards Pixels() gives the new stream decoded, with
        // its losses, and encoding that would not give the expected bytes.
        const Bitmap pixels = session.Pixels();
        // The braces fill CompressOptions by position, and the optimizing flag is its first
        // member. Reordering the members would change what this and the similar calls below ask
        // for.
        const EditResult compressed = session.Compress(c.quality, {c.optimize});
        ASSERT_EQ(compressed.outcome, EditOutcome::Done) << c.quality << ": " << compressed.reason;
        const std::vector<uint8_t> expected = EncodeJPEG(pixels, AtQuality(c.quality, c.optimize));
        EXPECT_EQ(StreamOf(session.Current()), expected) << c.quality;
        EXPECT_EQ(compressed.size, static_cast<int64_t>(expected.size())) << c.quality;
        EXPECT_EQ(compressed.quality, c.quality);
        EXPECT_EQ(JpegOf(session.Current()).JPEGQuality(), c.quality);
        // The picture is now the new stream decoded.
        ExpectSamePixels(session.Pixels(), test::DecodedJpeg(expected), "after Compress");
    }
}

TEST_F(EditSessionTest, CompressToSizeTakesTheHighestQualityThatFits) {
    for (const bool optimize : {false, true}) {
        EditSession session;
        OpenPhoto(session);
        const Bitmap pixels = session.Pixels();
        // One byte more than quality 60 needs, so quality 60 is sure to fit and the search cannot
        // rightly end below it. The search may end higher if a better quality takes no more bytes
        // than this.
        const auto target = static_cast<int64_t>(EncodeJPEG(pixels, AtQuality(60, optimize)).size()) + 1;
        const EditResult found = session.CompressToSize(target, {optimize});
        ASSERT_EQ(found.outcome, EditOutcome::Done) << found.reason;
        EXPECT_GE(found.quality, 60);
        EXPECT_LE(*found.size, target);
        // The next quality up has to exceed the target. Together with the check that the found
        // size fits, this shows that the search did not stop too early.
        EXPECT_GT(static_cast<int64_t>(EncodeJPEG(pixels, AtQuality(found.quality + 1, optimize)).size()), target);
        EXPECT_EQ(StreamOf(session.Current()), EncodeJPEG(pixels, AtQuality(found.quality, optimize)));
        // From here on the picture encodes as a plain Compress at that quality would.
        EXPECT_EQ(JpegOf(session.Current()).JPEGQuality(), found.quality);
        EXPECT_EQ(JpegOf(session.Current()).Settings().OptimizeCoding, optimize);
    }
}

TEST_F(EditSessionTest, AnUnreachableTargetSizeChangesNothing) {
    EditSession session;
    OpenPhoto(session);
    const std::vector<uint8_t> before = StreamOf(session.Current());
    // A JPEG's marker segments and tables already take more than 100 bytes, so no quality can fit.
    // Optimized coding is asked for so that the last check can see whether the setting was left
    // behind.
    const EditResult found = session.CompressToSize(100, {true});
    EXPECT_EQ(found.outcome, EditOutcome::TargetUnreachable);
    EXPECT_NE(found.reason.find("cannot reach"), std::string::npos) << found.reason;
    EXPECT_NE(found.reason.find("at 200 px"), std::string::npos) << found.reason;
    EXPECT_EQ(StreamOf(session.Current()), before);
    // The search must leave no trace in the settings either: the quality is still the file's 90,
    // and the coding is still not optimized although the call asked for it.
    EXPECT_EQ(JpegOf(session.Current()).JPEGQuality(), 90);
    EXPECT_FALSE(JpegOf(session.Current()).Settings().OptimizeCoding);
}

// Compress after Compress: by default each encodes what the last one left, so
// the losses stack; with fromBeforeCompression each encodes the picture as it
// was before the first of the run, until another command changes it.
TEST_F(EditSessionTest, CompressFromBeforeCompressionEncodesThePictureBeforeTheRun) {
    // One command by name with its number. A turn takes no number, and "size" works out its own
    // target, so the value of these two is not read.
    struct Step {
        const char* command;  // "compress Q", "size Q" (CompressToSize), "resize N", "turn"
        int value;
    };
    struct Case {
        const char* name;
        bool fromBefore;
        std::vector<Step> steps;
        // Whose pixels the last command encodes: "resized" (after resize 120),
        // "last" (the picture the step before left), "turned" (after the turn).
        const char* source;
    } cases[] = {
        {"off: losses stack", false, {{"resize", 120}, {"compress", 30}, {"compress", 90}}, "last"},
        {"on: quality 90 of the resized picture",
         true,
         {{"resize", 120}, {"compress", 30}, {"compress", 90}},
         "resized"},
        {"on: a third Compress still from there",
         true,
         {{"resize", 120}, {"compress", 30}, {"compress", 60}, {"compress", 90}},
         "resized"},
        {"on: a target size from there too", true, {{"resize", 120}, {"compress", 20}, {"size", 0}}, "resized"},
        {"on: a turn starts a new run",
         true,
         {{"resize", 120}, {"compress", 30}, {"turn", 0}, {"compress", 90}},
         "last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditSession session;
        OpenPhoto(session);
        // Filled by position: the first member is the optimizing flag, the second makes each
        // Compress start from the picture before the run.
        const CompressOptions options{false, c.fromBefore};
        Bitmap resized, last;
        EditResult result;
        for (const Step& step : c.steps) {
            // Taken before each step, so after the loop it holds what the last command was given.
            // With resize 120, compress 30, compress 90 that is the quality 30 picture decoded;
            // when a turn comes before the last step, it is the turned picture.
            last = session.Pixels();
            const std::string command = step.command;
            if (command == "resize") result = session.ResizeTo(step.value);
            if (command == "compress") result = session.Compress(step.value, options);
            if (command == "turn") result = session.TurnClockwise();
            if (command == "size") {
                // Just above quality 75 of the resized picture.
                const int64_t target = static_cast<int64_t>(EncodeJPEG(resized, AtQuality(75)).size()) + 1;
                // The target is measured on the resized pixels, not on those left by the quality
                // 20 step. The check after the loop encodes the resized picture at the quality
                // found here, so a search that started from the lossy pixels would give other
                // bytes.
                result = session.CompressToSize(target, options);
            }
            ASSERT_TRUE(result.Done()) << command << ": " << result.reason;
            // The fitted 120 x 60 picture before any compression, which is where a run with
            // fromBeforeCompression has to start.
            if (command == "resize") resized = session.Pixels();
        }
        const Bitmap& source = std::string(c.source) == "resized" ? resized : last;
        // The result is that of the last step, so its quality is the number asked for or, after a
        // target size, the one the search found.
        EXPECT_EQ(StreamOf(session.Current()), EncodeJPEG(source, AtQuality(result.quality)));
        EXPECT_EQ(result.size, static_cast<int64_t>(StreamOf(session.Current()).size()));
    }
}

TEST_F(EditSessionTest, CompressFromBeforeCompressionLeavesAnUnreachableTargetsPictureAlone) {
    EditSession session;
    OpenPhoto(session);
    const CompressOptions options{false, true};
    ASSERT_TRUE(session.Compress(30, options).Done());
    const std::vector<uint8_t> compressed = StreamOf(session.Current());
    // The search works from the pixels before the run, but when it fails the session must still
    // hold the quality 30 stream and must not fall back to the uncompressed start.
    EXPECT_EQ(session.CompressToSize(100, options).outcome, EditOutcome::TargetUnreachable);
    EXPECT_EQ(StreamOf(session.Current()), compressed);
}

TEST_F(EditSessionTest, TurnsTurnThePixels) {
    EditSession session;
    OpenPhoto(session);
    const Bitmap start = session.Pixels();
    const int w = start.Width(), h = start.Height();
    // A quarter turn swaps the sides: the 200 x 100 photo gives bitmaps 100 wide and 200 high, so
    // below y runs to the old width and x to the old height.
    Bitmap clockwise(h, w, PixelFormat::pf24bit), counter(h, w, PixelFormat::pf24bit);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x) {
            // Clockwise, the top left corner goes to the top right: for h = 100, the pixel (99, 0)
            // is read from (0, 100 - 1 - 99) = (0, 0). Counter-clockwise it goes to the bottom
            // left: for w = 200, (0, 199) is read from (200 - 1 - 199, 0) = (0, 0).
            clockwise.SetPixel(x, y, start.Pixel(y, h - 1 - x));
            counter.SetPixel(x, y, start.Pixel(w - 1 - y, x));
        }
    const EditResult turned = session.TurnClockwise();
    ASSERT_EQ(turned.outcome, EditOutcome::Done) << turned.reason;
    EXPECT_FALSE(turned.size);  // a turn measures nothing
    ExpectSamePixels(session.Pixels(), clockwise, "clockwise");
    // Three more make four with the turn above, and the pixels must be exactly those of the start.
    // An encoding between the turns would show here as loss.
    for (int i = 0; i < 3; ++i) session.TurnClockwise();
    ExpectSamePixels(session.Pixels(), start, "four turns");
    session.TurnCounterClockwise();
    ExpectSamePixels(session.Pixels(), counter, "counter-clockwise");
}

TEST_F(EditSessionTest, ResetReturnsToThePictureAsOpenedOrPasted) {
    EditSession opened;
    OpenPhoto(opened);
    // Three commands that change quality, size and direction, all undone by a single Reset: it
    // returns to the original and does not step back through them.
    opened.Compress(40);
    opened.ResizeTo(120);
    opened.TurnClockwise();
    const EditResult reset = opened.Reset();
    ASSERT_EQ(reset.outcome, EditOutcome::Done) << reset.reason;
    // The file's own bytes come back, not a new encoding of its pixels.
    EXPECT_EQ(StreamOf(opened.Current()), ReadFile(F("photo.jpg")));
    EXPECT_EQ(reset.size, static_cast<int64_t>(fs::file_size(F("photo.jpg"))));
    EXPECT_EQ(opened.Width(), 200);
    EXPECT_EQ(JpegOf(opened.Current()).JPEGQuality(), 90);

    // A pasted picture has no file to return to: its original is the stream encoded when it was
    // pasted.
    EditSession pasted;
    pasted.Paste([] { return Gradient(64, 48); });
    const std::vector<uint8_t> stream = StreamOf(pasted.Current());
    pasted.ResizeTo(20);
    ASSERT_TRUE(pasted.Reset().Done());
    EXPECT_EQ(StreamOf(pasted.Current()), stream);
}

TEST_F(EditSessionTest, WithoutAPictureNothingIsDone) {
    const std::function<EditResult(EditSession&)> commands[] = {
        [](EditSession& s) { return s.ResizeTo(100); },
        [](EditSession& s) { return s.ResizeToView(300, 200); },
        [](EditSession& s) { return s.Compress(50); },
        [](EditSession& s) { return s.CompressToSize(100000); },
        [](EditSession& s) { return s.Reset(); },
        [](EditSession& s) { return s.TurnClockwise(); },
        [](EditSession& s) { return s.TurnCounterClockwise(); },
        [](EditSession& s) { return s.Save(F("never.jpg")); },
    };
    for (const auto& command : commands) {
        // A new session each time, so that no command can profit from what an earlier one left.
        EditSession session;
        const EditResult result = command(session);
        EXPECT_EQ(result.outcome, EditOutcome::NothingToDo) << result.reason;
        EXPECT_FALSE(session.HasPicture());
    }
    EXPECT_FALSE(fs::exists(F("never.jpg")));
    EditSession session;
    EXPECT_FALSE(session.ProposeSaveName());
    // Pixels() has no EditResult to report with, so without a picture it throws. A caller has to
    // ask HasPicture() first or catch the exception.
    EXPECT_THROW(session.Pixels(), Exception);
}

TEST_F(EditSessionTest, APictureThatCannotBeDecodedFailsEveryCommandAndKeepsItsStream) {
    const std::vector<uint8_t> huge = ReadFile(F("huge.jpg"));
    const std::function<EditResult(EditSession&)> commands[] = {
        [](EditSession& s) { return s.ResizeTo(100); },   [](EditSession& s) { return s.ResizeToView(300, 200); },
        [](EditSession& s) { return s.Compress(50); },    [](EditSession& s) { return s.CompressToSize(100000); },
        [](EditSession& s) { return s.TurnClockwise(); }, [](EditSession& s) { return s.TurnCounterClockwise(); },
    };
    for (const auto& command : commands) {
        // Only the header is read: the picture goes in as a file's stream would.
        EditSession session;
        // Set directly as the session's graphic because Open refuses huge.jpg. Loading reads no
        // further than the header; the 60000 x 60000 pixels are first asked for by the command
        // itself.
        auto jpeg = std::make_unique<TJPEGImage>();
        MemoryStream stream(huge);
        jpeg->LoadFromStream(stream);
        session.Current().SetGraphic(std::move(jpeg));
        const EditResult result = command(session);
        EXPECT_EQ(result.outcome, EditOutcome::Failed);
        EXPECT_FALSE(result.reason.empty());
        EXPECT_FALSE(result.size);
        // Read without StreamOf, whose EnsureJPEG could itself act on the picture: this is the
        // stream exactly as the failed command left it.
        EXPECT_EQ(JpegOf(session.Current()).Data()->Data->Bytes(), huge);
    }
}

// ---- saving

TEST_F(EditSessionTest, TheSaveNameIsTheFirstFreeJpgNameAndBecomesTheName) {
    // A directory of its own, because next to the suite's photo.ppm the name photo.jpg is already
    // taken and the first proposal would be a numbered one.
    const fs::path dir = ScratchDir("edit_session_names");
    WriteFile(dir / "photo.ppm", ReadFile(F("photo.ppm")));
    EditSession session;
    ASSERT_TRUE(session.Open(dir / "photo.ppm").Done());
    EXPECT_EQ(session.ProposeSaveName(), dir / "photo.jpg");
    // Proposing a name also makes it the session's name, so the next proposal starts from
    // photo.jpg and no longer from photo.ppm.
    EXPECT_EQ(session.FileName(), dir / "photo.jpg");
    // Now taken: the next free name, for the name "Save" proposed last.
    WriteFile(dir / "photo.jpg", {1});
    EXPECT_EQ(session.ProposeSaveName(), dir / "photo[1].jpg");
    EXPECT_EQ(session.FileName(), dir / "photo[1].jpg");

    EditSession pasted;
    pasted.Paste([] { return Gradient(8, 8); });
    // A pasted picture has no folder or name to derive one from, so there is no proposal and the
    // name stays as it was.
    EXPECT_FALSE(pasted.ProposeSaveName());
    EXPECT_EQ(pasted.FileName().native(), "Not a file");
}

TEST_F(EditSessionTest, SaveWritesTheStreamMeasuredLast) {
    const fs::path dir = ScratchDir("edit_session_save");
    EditSession session;
    OpenPhoto(session);
    const EditResult compressed = session.Compress(30);
    // A file already there has to be replaced whole: its three bytes must not stay, and its being
    // there must not make the save fail.
    WriteFile(dir / "old.jpg", {1, 2, 3});
    // The name without an extension is used as given: the file is looked for under exactly that
    // name, with nothing added.
    for (const char* name : {"new.jpg", "old.jpg", "no extension"}) {
        const EditResult saved = session.Save(dir / name);
        ASSERT_EQ(saved.outcome, EditOutcome::Done) << name << ": " << saved.reason;
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(dir / name)), *compressed.size) << name;
        EXPECT_EQ(ReadFile(dir / name), StreamOf(session.Current())) << name;
    }
    // Save does not create folders: the path fails with a reason, and the folder is still missing
    // afterwards.
    const EditResult failed = session.Save(dir / "missing folder" / "photo.jpg");
    EXPECT_EQ(failed.outcome, EditOutcome::Failed);
    EXPECT_FALSE(failed.reason.empty());
    EXPECT_FALSE(fs::exists(dir / "missing folder"));
}

// What Save keeps of an opened file's metadata: nothing personal by default
// (an opened JPEG's own stream included), the camera, date and position when
// asked, all but the position under dropLocation; the orientation the stream
// states stays while the stream is the file's own.
TEST_F(EditSessionTest, SaveKeepsOnlyTheMetadataTheOptionsKeep) {
    const fs::path dir = ScratchDir("edit_session_metadata");
    const fs::path camera = test::Fixture("metadata/camera.jpg");  // turned 6, camera, date, GPS, XMP, comment
    // The resized cases save a newly encoded stream instead of the file's own. It states no
    // orientation by default, and when the metadata is kept it states 1, not the 6 of the opened
    // file.
    struct Case {
        const char* name;
        bool resize;
        SaveOptions options;
        bool camera, position;
        const char* orientation;  // "" when none is stated
    } const cases[] = {
        {"as opened", false, {}, false, false, "6"},
        {"as opened, kept", false, {.keepMetadata = true}, true, true, "6"},
        {"as opened, kept without the position", false, {.keepMetadata = true, .dropLocation = true}, true, false, "6"},
        {"the position alone is nothing to drop", false, {.dropLocation = true}, false, false, "6"},
        {"resized", true, {}, false, false, ""},
        {"resized, kept", true, {.keepMetadata = true}, true, true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditSession session;
        ASSERT_TRUE(session.Open(camera).Done());
        if (c.resize) {
            ASSERT_TRUE(session.ResizeTo(100).Done());
        }
        const fs::path target = dir / (std::string(c.name) + ".jpg");
        ASSERT_TRUE(session.Save(target, c.options).Done());
        // Not const, because reading a tag with [] adds an empty string when it is missing. That
        // is how "not stated" compares equal to "" in the checks below.
        std::map<std::string, std::string> tags = test::ExifToolTags(target);
        EXPECT_EQ(tags["IFD0:Make"], c.camera ? "Tamblor Cameras" : "");
        EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], c.camera ? "2024:05:06 07:08:09" : "");
        EXPECT_EQ(tags["GPS:GPSLatitude"].empty(), !c.position);
        EXPECT_EQ(tags["XMP-dc:Title"], c.camera ? "A rose" : "");
        EXPECT_EQ(tags["IFD0:Orientation"], c.orientation);
        // These stay out in every case, even when the metadata is kept: keeping covers the EXIF
        // facts and XMP title checked above, not the comment, the keywords or the thumbnail.
        for (const char* never : {"File:Comment", "IPTC:Keywords", "IFD1:ThumbnailImage"}) EXPECT_EQ(tags[never], "");
        // The picture saved is the picture shown.
        EXPECT_EQ(test::PixelHash(test::DecodedJpeg(ReadFile(target))),
                  test::PixelHash(test::DecodedJpeg(StreamOf(session.Current()))));
    }

    EditSession pasted;
    // Asking to keep metadata without a source file is no error: there is nothing to take over,
    // and the saved file states none of the tags.
    ASSERT_TRUE(pasted.Paste([] { return Gradient(8, 8); }).Done());
    ASSERT_TRUE(pasted.Save(dir / "pasted.jpg", {.keepMetadata = true}).Done());
    EXPECT_TRUE(pasted.SourceFile().empty());
    EXPECT_TRUE(test::ExifToolTags(dir / "pasted.jpg").empty());
}

// Save marks the new file as an output of the opened file and, when asked,
// gives it the opened file's dates as they were before it was read.
TEST_F(EditSessionTest, SaveMarksTheOutputAndKeepsTheDatesWhenAsked) {
    const fs::path dir = ScratchDir("edit_session_dates");
    const fs::path source = dir / "camera.jpg";
    WriteFile(source, ReadFile(test::Fixture("metadata/camera.jpg")));
    // In the order utimensat expects. The nanoseconds are set too, so dates copied only to the
    // whole second would not pass as kept.
    const timespec then[2] = {{1500000000, 123456789}, {1400000000, 987654321}};  // access, modification
    for (const bool keepDates : {false, true}) {
        SCOPED_TRACE(keepDates ? "dates kept" : "dates of the save");
        // Again each time: reading the file may have moved its access time.
        ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), then, 0), 0);
        EditSession session;
        ASSERT_TRUE(session.Open(source).Done());
        const fs::path target = dir / (keepDates ? "kept.jpg" : "plain.jpg");
        const EditResult saved = session.Save(target, {.keepDates = keepDates});
        ASSERT_TRUE(saved.Done()) << saved.reason;
        // A save can be Done and still carry a warning, so success alone would not show that the
        // mark and the dates went through without complaint.
        EXPECT_EQ(saved.warning, "");
        struct stat written {};
        ASSERT_EQ(stat(target.c_str(), &written), 0);
        // Compared with keepDates itself, so each round checks one direction: the dates must match
        // when asked for and must differ when not. The access time matches only if the session
        // noted it before reading the file.
        EXPECT_EQ(written.st_mtim.tv_sec == then[1].tv_sec && written.st_mtim.tv_nsec == then[1].tv_nsec, keepDates);
        EXPECT_EQ(written.st_atim.tv_sec == then[0].tv_sec && written.st_atim.tv_nsec == then[0].tv_nsec, keepDates);
        EXPECT_EQ(MarkedSourceOf(target), NormalisedSource(source));
    }
}

// A PAM picture with alpha whose left half is clear.
std::vector<uint8_t> PamClearOnTheLeft(int width, int height) {
    // RGB_ALPHA with depth 4 means four bytes a pixel, alpha last. At the 60 x 40 used here the
    // colours stay within a byte: 4 * 59 = 236 and 6 * 39 = 234; the pixels with x below 30 are
    // clear.
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes.insert(bytes.end(), {static_cast<uint8_t>(4 * x), static_cast<uint8_t>(6 * y), 90,
                                       static_cast<uint8_t>(x < width / 2 ? 0 : 255)});
    return bytes;
}

TEST_F(EditSessionTest, CompressInAnotherFormatKeepsItsBytesForSaveAndTheAlphaThroughTurnsAndFits) {
    const fs::path dir = ScratchDir("edit_session_formats");
    WriteFile(dir / "clear.pam", PamClearOnTheLeft(60, 40));
    for (const OutputFormat* format : OutputFormats()) {
        // Formats without an encoder of their own cannot be asked for here and are passed over.
        if (!format->Encode) continue;
        SCOPED_TRACE(format->Name);
        EditSession session;
        ASSERT_TRUE(session.Open(dir / "clear.pam").Done());
        // Until a Compress names another format the session saves as JPEG, although the opened
        // file is a PAM with alpha.
        EXPECT_EQ(&session.SaveFormat(), &JpegOutput());
        ASSERT_TRUE(session.TurnClockwise().Done());  // 40 x 60: the clear half on top
        ASSERT_TRUE(session.ResizeTo(30).Done());     // 20 x 30
        CompressOptions options;
        options.format = format;
        const EditResult compressed = session.Compress(70, options);
        ASSERT_TRUE(compressed.Done()) << compressed.reason;
        EXPECT_EQ(&session.SaveFormat(), format);
        const std::optional<fs::path> name = session.ProposeSaveName();
        ASSERT_TRUE(name);
        // The files saved in earlier rounds stay in the directory, so this holds only while each
        // format has its own extension. Two that shared one would get clear[1] for the second.
        EXPECT_EQ(name->filename().string(), std::string("clear") + format->Extension);
        ASSERT_TRUE(session.Save(*name).Done());
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(*name)), *compressed.size);
        const LoadedPicture written = LoadPictureFromFile(*name);
        ASSERT_TRUE(written.hasAlpha);
        ASSERT_EQ(written.pixels.Width(), 20);
        ASSERT_EQ(written.pixels.Height(), 30);
        // Four bytes a pixel with alpha at offset 3, so this is the alpha at x = 10. Of the 30
        // rows the upper 15 are the clear half; rows 3 and 26 lie well away from the edge that the
        // fit blurs, and the limits 16 and 239 leave room for lossy coding.
        EXPECT_LT(written.pixels.ScanLine(3)[4 * 10 + 3], 16);
        EXPECT_GT(written.pixels.ScanLine(26)[4 * 10 + 3], 239);
        // The picture is what the format's reader makes of the bytes, over white.
        ExpectSamePixels(session.Pixels(), *LoadBitmapFromFile(*name), "the picture");
        // Any other command makes it a JPEG again.
        ASSERT_TRUE(session.TurnCounterClockwise().Done());
        EXPECT_EQ(&session.SaveFormat(), &JpegOutput());
    }
}

}  // namespace
}  // namespace tamblor
