// JPEG helpers and output naming: LoadAsJPEG, CompressJPEG, GraphicStreamSize,
// FileSizeOf and UniqueFileName.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/output_names.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Saving makes an image encode itself when it holds no stream yet, so a call here can change the
// object passed in. The results are compared as whole vectors, so a single differing byte fails a
// test.
std::vector<uint8_t> SavedBytes(Graphic& graphic) {
    MemoryStream stream;
    graphic.SaveToStream(stream);
    return stream.Bytes();
}

// ---- naming

TEST(NamingTest, ExtensionRules) {
    // Only the last dot after the last slash starts an extension: "photo.tar.gz" gives ".gz" and
    // keeps "photo.tar". A trailing dot counts as an extension of its own, so "photo." becomes
    // "photo.jpg" and not "photo..jpg".
    struct Case {
        const char* path;
        const char* extension;
        const char* changed;  // with ".jpg"
    } cases[] = {
        {"/pics/photo.png", ".png", "/pics/photo.jpg"},
        {"/pics/photo.tar.gz", ".gz", "/pics/photo.tar.jpg"},
        {"/pics/photo", "", "/pics/photo.jpg"},
        {"/pics.d/photo", "", "/pics.d/photo.jpg"},  // a dot in a folder name is no extension
        {"/pics/photo.", ".", "/pics/photo.jpg"},
        {"photo.PNG", ".PNG", "photo.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFileExtension(c.path), c.extension) << c.path;
        // Comparing native() checks the exact text, whereas comparing path objects goes element by
        // element.
        EXPECT_EQ(ChangeFileExtension(c.path, ".jpg").native(), c.changed) << c.path;
    }
}

// A name nobody uses comes back unchanged; otherwise the first free number, counted from 1, goes
// in front of the extension.
TEST(NamingTest, UniqueFileNameTable) {
    const fs::path dir = ScratchDir("unique");
    fs::create_directories(dir / "taken");
    WriteFile(dir / "taken/photo.jpg", {1});
    // With number 1 taken too, the search for photo.jpg has to go on to 2. When photo[1].jpg
    // itself is asked for, its "[1]" is plain text of the name, and the result is photo[1][1].jpg.
    WriteFile(dir / "taken/photo[1].jpg", {1});
    WriteFile(dir / "taken/noext", {1});
    fs::create_directories(dir / "folder/photo.jpg");  // only a folder of that name
    // The number must land after "photo", not before the ".d" of the folder.
    fs::create_directories(dir / "dot.d");
    WriteFile(dir / "dot.d/photo", {1});
    fs::create_directories(dir / "link");
    // A check that follows links would report this name as free, because the target does not
    // exist. The link itself has to count as taken.
    fs::create_symlink(dir / "nowhere", dir / "link/photo.jpg");  // dangling link: a file can't go there
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"taken/free.jpg", "taken/free.jpg"},
        {"taken/photo.jpg", "taken/photo[2].jpg"},  // photo.jpg and photo[1].jpg taken
        {"taken/photo[1].jpg", "taken/photo[1][1].jpg"},
        {"taken/noext", "taken/noext[1]"},
        {"folder/photo.jpg", "folder/photo.jpg"},
        {"dot.d/photo", "dot.d/photo[1]"},
        {"link/photo.jpg", "link/photo[1].jpg"},
        {"missing-folder/photo.jpg", "missing-folder/photo.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(UniqueFileName(dir / c.path), dir / c.expected) << c.path;
}

// Number 0 means no number and gives the path back as it is. In "/a.b/photo" the dot belongs to
// the folder, so "[3]" goes at the very end.
TEST(NamingTest, NumberedNamesAreBuiltFromTheGivenPath) {
    EXPECT_EQ(NumberedFileName("/a/photo.jpg", 0), "/a/photo.jpg");
    EXPECT_EQ(NumberedFileName("/a/photo.jpg", 12), "/a/photo[12].jpg");
    EXPECT_EQ(NumberedFileName("/a.b/photo", 3), "/a.b/photo[3]");
}

// A negative result means there is nothing to measure, while 0 is a real answer for an empty file.
// A folder also gives 0, so 0 alone does not prove that a file is there.
TEST(FileSizeOfTest, Table) {
    const fs::path dir = ScratchDir("filesize");
    WriteFile(dir / "empty", {});
    WriteFile(dir / "five", {1, 2, 3, 4, 5});
    fs::create_directories(dir / "folder");
    EXPECT_EQ(FileSizeOf(dir / "missing"), -1);
    EXPECT_EQ(FileSizeOf(dir / "missing-folder/x"), -1);
    EXPECT_EQ(FileSizeOf(""), -1);
    EXPECT_EQ(FileSizeOf(dir / "empty"), 0);
    EXPECT_EQ(FileSizeOf(dir / "five"), 5);
    EXPECT_EQ(FileSizeOf(dir / "folder"), 0);
}

// A size cut to 32 bits would come out as (1 << 30) + 7 here, which is plausible but wrong, so the
// test needs a file past 4 GiB.
TEST(FileSizeOfTest, SparseFileOver4GiBGivesTheFullSize) {
    const fs::path path = ScratchDir("filesize-big") / "big";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The shift is done in off_t because 5 << 30 does not fit a 32-bit int.
    const off_t size = (off_t{5} << 30) + 7;
    // ftruncate sets the length without writing any data. The result is kept in a variable so that
    // the descriptor is closed before the skip below leaves the test.
    const bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "the file system cannot hold a sparse 5 GiB file";
    EXPECT_EQ(FileSizeOf(path), size);
}

// ---- LoadAsJPEG

TEST(LoadAsJPEGTest, JpgKeepsItsBytesInAnyCase) {
    const fs::path dir = ScratchDir("load-jpg");
    const auto original = ReadFile(Fixture("processing/photo.jpg"));
    // The extension is matched without regard to case, and the last name checks that non-ASCII
    // file names get through.
    for (const char* name : {"photo.jpg", "PHOTO.JPG", "Photo.Jpg", "фото ☀.jpg"}) {
        WriteFile(dir / name, original);
        auto jpeg = LoadAsJPEG(dir / name);
        EXPECT_EQ(jpeg->Width(), 96) << name;
        EXPECT_EQ(jpeg->Height(), 64) << name;
        // This stands ahead of the save, so it shows that loading and asking for the size needed
        // no decode.
        EXPECT_FALSE(jpeg->HasBitmap()) << name;  // not decoded
        EXPECT_EQ(GraphicStreamSize(*jpeg), static_cast<int64_t>(original.size())) << name;
        EXPECT_EQ(SavedBytes(*jpeg), original) << name;
    }
}

// The extension decides, not the content: the same bytes named .jpeg are decoded and encoded
// again, so the stream differs from the file.
TEST(LoadAsJPEGTest, OtherExtensionsAreEncodedAnewAtQuality90) {
    const fs::path dir = ScratchDir("load-other");
    const auto original = ReadFile(Fixture("processing/photo.jpg"));
    WriteFile(dir / "photo.jpeg", original);
    auto jpeg = LoadAsJPEG(dir / "photo.jpeg");
    EXPECT_EQ(jpeg->JPEGQuality(), 90);
    ASSERT_TRUE(jpeg->HasBitmap());
    EXPECT_EQ(jpeg->CachedBitmap()->GetPixelFormat(), PixelFormat::pf32bit);
    EXPECT_NE(SavedBytes(*jpeg), original);

    // The same pixels through a fresh object at quality 90 give the same stream.
    TJPEGImage reference;
    // The reference starts from the decoded pixels and keeps the default quality, so equal streams
    // show that nothing else influenced the encoding.
    reference.Assign(*jpeg->CachedBitmap());
    EXPECT_EQ(SavedBytes(reference), SavedBytes(*jpeg));
}

TEST(LoadAsJPEGTest, EmptyJpgLoadsAsAZeroByteStream) {
    const fs::path path = ScratchDir("load-empty") / "x.jpg";
    WriteFile(path, {});
    auto jpeg = LoadAsJPEG(path);
    EXPECT_EQ(jpeg->Width(), 0);
    EXPECT_EQ(jpeg->Height(), 0);
    // An object counts as empty when it has no stream at all; a stream of 0 bytes is still a
    // stream.
    EXPECT_FALSE(jpeg->Empty());
    EXPECT_EQ(GraphicStreamSize(*jpeg), 0);
}

TEST(LoadAsJPEGTest, Failures) {
    const fs::path dir = ScratchDir("load-fail");
    WriteFile(dir / "text.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
    try {
        // The header is read while loading, so content that is not JPEG fails here and not at the
        // first draw.
        LoadAsJPEG(dir / "text.jpg");
        FAIL() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_STREQ(e.what(), "JPEG error #53");
    }
    try {
        LoadAsJPEG(dir / "missing.jpg");
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "missing.jpg").string()), std::string::npos) << e.what();
    }
    // The .png name sends the folder down the route for other extensions.
    fs::create_directories(dir / "folder.png");
    EXPECT_THROW(LoadAsJPEG(dir / "folder.png"), Exception);
    EXPECT_THROW(LoadAsJPEG(Fixture("processing/broken.png")), Exception);
}

// ---- CompressJPEG and GraphicStreamSize

TEST(CompressJPEGTest, RecompressesAndReloadsFromItsOwnStream) {
    auto jpeg = LoadAsJPEG(Fixture("processing/picture.bmp"));
    // This has to be a copy, because CompressJPEG drops the cached bitmap.
    const Bitmap original = *jpeg->CachedBitmap();

    TJPEGImage reference;
    reference.Assign(const_cast<Bitmap&>(original));
    // Setting the quality after Assign still works, since nothing is encoded before the save on
    // the next line.
    reference.SetJPEGQuality(50);
    const auto expected = SavedBytes(reference);

    EXPECT_EQ(CompressJPEG(*jpeg, 50), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(jpeg->JPEGQuality(), 50);
    EXPECT_FALSE(jpeg->HasBitmap());  // shows the loss on the next draw
    EXPECT_EQ(jpeg->Width(), 96);
    EXPECT_EQ(jpeg->Height(), 64);
    EXPECT_EQ(SavedBytes(*jpeg), expected);
}

// Loss adds up: the second call starts from the decoded quality 50 stream, not from the pixels of
// the BMP.
TEST(CompressJPEGTest, SecondCallRecompressesTheCurrentStream) {
    auto jpeg = LoadAsJPEG(Fixture("processing/picture.bmp"));
    CompressJPEG(*jpeg, 50);
    const auto afterFirst = SavedBytes(*jpeg);

    // Reference: decode the first result, encode at 30.
    TJPEGImage first;
    MemoryStream stream(afterFirst);
    first.LoadFromStream(stream);
    TJPEGImage reference;
    reference.Assign(first.EnsureBitmap());
    reference.SetJPEGQuality(30);

    EXPECT_EQ(CompressJPEG(*jpeg, 30), static_cast<int64_t>(SavedBytes(reference).size()));
    EXPECT_EQ(SavedBytes(*jpeg), SavedBytes(reference));
}

// Two objects are needed, because a second call on one object would compress the result of the
// first.
TEST(CompressJPEGTest, QualityZeroEncodesAsOne) {
    auto a = LoadAsJPEG(Fixture("processing/picture.bmp"));
    auto b = LoadAsJPEG(Fixture("processing/picture.bmp"));
    CompressJPEG(*a, 0);
    CompressJPEG(*b, 1);
    EXPECT_EQ(SavedBytes(*a), SavedBytes(*b));
}

TEST(GraphicStreamSizeTest, BlankObjectAndBitmap) {
    TJPEGImage blank;
    EXPECT_EQ(GraphicStreamSize(blank), 0);
    Bitmap bitmap(3, 2, PixelFormat::pf24bit);
    // Three 24-bit pixels take 9 bytes, padded to 12 per row, so the total is 54 + 24 = 78.
    EXPECT_EQ(GraphicStreamSize(bitmap), 54 + 2 * 12);  // BMP header and two padded rows
}

}  // namespace
}  // namespace tamblor
