// Safe saving: the temporary file in the target's folder, replacing for the
// Save command, never replacing for batch outputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <set>
#include <thread>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/picture.h"
#include "graphics/stream.h"
#include "imaging/picture_save.h"
#include "imaging/output_names.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Plain names of what lies directly in the folder, subfolders included. Comparing the whole set
// shows up a leftover temporary file whatever its name is.
std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A graphic that writes some bytes and then fails, like a full disk would.
class FailingGraphic : public GraphicClass<FailingGraphic> {
  public:
    const char* ClassName() const override { return "TFailing"; }
    int Width() const override { return 1; }
    int Height() const override { return 1; }
    bool Empty() const override { return false; }
    void Draw(Bitmap&, const Rect&) override {}
    void LoadFromStream(Stream&) override {}
    void SaveToStream(Stream& stream) override {
        const uint8_t partial[3] = {9, 9, 9};
        // Some bytes go out before the error, so the save fails with a partly written file behind
        // it and not before the first write.
        stream.WriteBuffer(partial, sizeof partial);
        throw EStreamError("Stream write error");
    }
};

// A graphic that writes some bytes and then is hit by `signal`, as by Ctrl+C.
class InterruptedGraphic : public FailingGraphic {
  public:
    explicit InterruptedGraphic(int signal) : signal_(signal) {}
    void SaveToStream(Stream& stream) override {
        const uint8_t partial[3] = {9, 9, 9};
        stream.WriteBuffer(partial, sizeof partial);
        // The handler runs inside raise, in the middle of the save. When the signal then ends the
        // process, no destructor gets to run, so only the handler can remove the temporary file.
        std::raise(signal_);
    }

  private:
    int signal_;
};

// A JPEG image object holding the given bytes as its stream.
std::unique_ptr<TJPEGImage> JpegHolding(const std::vector<uint8_t>& bytes) {
    // The bytes are set as the image's stream directly. Saving copies them out without decoding,
    // so they need not form a complete JPEG.
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Data()->Data = std::make_unique<MemoryStream>(bytes);
    return jpeg;
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
// Only the JPEG start marker FF D8 and end marker FF D9 around filler, enough to tell new content
// from old.
const std::vector<uint8_t> kNew = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};

TEST(SavePictureTest, WritesTheJpegStreamAndReplacesTheTarget) {
    const fs::path dir = ScratchDir("save-replace");
    WriteFile(dir / "out.png", kOld);
    ::chmod((dir / "out.png").c_str(), 0640);
    Picture picture;
    picture.SetGraphic(JpegHolding(kNew));
    SavePicture(picture, dir / "out.png");  // JPEG data whatever the extension
    EXPECT_EQ(ReadFile(dir / "out.png"), kNew);
    // The target had 0640, which a new file under the common umask 022 (0644) would not get, so
    // the mode must have been taken over from the replaced file.
    EXPECT_EQ(fs::status(dir / "out.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"out.png"}));
}

TEST(SavePictureTest, NewFileGetsTheUsualPermissions) {
    const fs::path dir = ScratchDir("save-mode");
    // The umask belongs to the whole process. Fixing it at 022 makes the expected mode 0666
    // without 022, that is 0644, wherever the test runs, and the old value is put back for the
    // tests after it.
    const mode_t old = ::umask(022);
    SaveGraphic(*JpegHolding(kNew), dir / "new.jpg");
    ::umask(old);
    EXPECT_EQ(fs::status(dir / "new.jpg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(SavePictureTest, FailuresLeaveTheOldTargetAndNoTemporary) {
    const fs::path dir = ScratchDir("save-fail");
    WriteFile(dir / "out.jpg", kOld);
    fs::create_directories(dir / "folder.jpg");
    FailingGraphic failing;
    // Three ways to fail in a write: over an existing target, to a new name, and to a new name
    // that must not replace. None may leave fresh.jpg behind, which the listing at the end checks.
    EXPECT_THROW(SaveGraphic(failing, dir / "out.jpg"), EStreamError);
    EXPECT_THROW(SaveGraphic(failing, dir / "fresh.jpg"), EStreamError);
    EXPECT_THROW(SaveGraphicAsNew(failing, dir / "fresh.jpg"), EStreamError);
    // Putting a file in place of a folder fails; the folder stays.
    EXPECT_THROW(SaveGraphic(*JpegHolding(kNew), dir / "folder.jpg"), EFOpenError);
    Picture empty;
    // A picture without a graphic has nothing to write. It is refused with an error of its own
    // kind, and out.jpg keeps its old bytes.
    EXPECT_THROW(SavePicture(empty, dir / "out.jpg"), EInvalidGraphicOperation);
    EXPECT_EQ(ReadFile(dir / "out.jpg"), kOld);
    EXPECT_TRUE(fs::is_directory(dir / "folder.jpg"));
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"out.jpg", "folder.jpg"}));
}

// A terminating signal in the middle of a write removes the temporary file,
// touches the old target not at all, and still ends the process by the signal.
TEST(SavePictureDeathTest, SignalDuringAWriteLeavesNoTemporary) {
    const fs::path dir = ScratchDir("save-signal");
    WriteFile(dir / "out.jpg", kOld);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // EXPECT_EXIT runs the block in a child process, so the handlers are installed and the
        // signal raised there, while this process lives on to look at the folder. KilledBySignal
        // does not accept an ordinary exit, so the handler must let the signal end the process
        // after cleaning up. SIGHUP takes the path that never replaces, the other two the
        // replacing one.
        EXPECT_EXIT(
            {
                RemoveTemporaryFilesOnSignals();
                InterruptedGraphic interrupted(signal);
                if (signal == SIGHUP)
                    SaveGraphicAsNew(interrupted, dir / "out.jpg");
                else
                    SaveGraphic(interrupted, dir / "out.jpg");
            },
            testing::KilledBySignal(signal), "");
        // For SIGHUP this also shows that no out[1].jpg came into being, the name the
        // non-replacing save would have taken.
        EXPECT_EQ(Entries(dir), (std::set<std::string>{"out.jpg"})) << strsignal(signal);
    }
    EXPECT_EQ(ReadFile(dir / "out.jpg"), kOld);
}

TEST(SavePictureTest, MissingFolderNamesTheTarget) {
    const fs::path target = ScratchDir("save-nofolder") / "missing" / "out.jpg";
    try {
        SaveGraphic(*JpegHolding(kNew), target);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        // The message names the path the caller asked for, not the temporary file that could not
        // be created in the missing folder.
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + target.string() + "\". No such file or directory");
    }
}

TEST(SaveAsNewTest, NeverReplacesAndTakesTheNextFreeName) {
    const fs::path dir = ScratchDir("save-new");
    WriteFile(dir / "taken.jpg", kOld);
    fs::create_directories(dir / "folder.jpg");  // free for UniqueFileName, but nothing can go there
    // A dangling link: a check that follows it finds nothing, yet the name is taken. The file must
    // go to link[1].jpg, without replacing the link or creating its target.
    fs::create_symlink(dir / "nowhere", dir / "link.jpg");
    struct Case {
        const char* base;
        const char* written;
    } cases[] = {
        {"free.jpg", "free.jpg"},        {"taken.jpg", "taken[1].jpg"}, {"taken.jpg", "taken[2].jpg"},
        {"folder.jpg", "folder[1].jpg"}, {"link.jpg", "link[1].jpg"},   {"noext", "noext"},
        {"noext", "noext[1]"},
    };
    // The cases share the folder and depend on their order: the first taken.jpg gives
    // taken[1].jpg, which makes the second give taken[2].jpg. Without an extension the number goes
    // at the end, as in noext[1].
    for (const Case& c : cases) {
        EXPECT_EQ(WriteNewFile(kNew, dir / c.base), dir / c.written) << c.base;
        EXPECT_EQ(ReadFile(dir / c.written), kNew) << c.base;
    }
    EXPECT_EQ(ReadFile(dir / "taken.jpg"), kOld);
    EXPECT_TRUE(fs::is_directory(dir / "folder.jpg"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
    // The three entries made above (taken.jpg, folder.jpg, link.jpg) and one file for each of the
    // seven cases make ten.
    EXPECT_EQ(Entries(dir).size(), 3u + std::size(cases));  // no temporary left
}

TEST(SaveAsNewTest, ConcurrentWritersNeverShareAName) {
    const fs::path dir = ScratchDir("save-race");
    constexpr int kPerThread = 40;
    auto writer = [&](uint8_t tag, std::vector<fs::path>& names) {
        // Both threads ask for the same name all the time. Each file holds its writer's tag and
        // running number, so an overwritten file would show by its content.
        for (int i = 0; i < kPerThread; ++i)
            names.push_back(WriteNewFile(std::vector<uint8_t>{tag, uint8_t(i)}, dir / "out.jpg"));
    };
    std::vector<fs::path> a, b;
    // std::thread copies its arguments, so the lists are passed by std::ref. Each thread fills its
    // own list, and both are read only after the joins.
    std::thread ta(writer, 1, std::ref(a)), tb(writer, 2, std::ref(b));
    ta.join();
    tb.join();
    std::set<fs::path> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    // 80 different paths from 2 x 40 writes: a name given out twice would shrink the set.
    EXPECT_EQ(all.size(), 2u * kPerThread);
    for (int i = 0; i < kPerThread; ++i) {
        EXPECT_EQ(ReadFile(a[i]), (std::vector<uint8_t>{1, uint8_t(i)}));
        EXPECT_EQ(ReadFile(b[i]), (std::vector<uint8_t>{2, uint8_t(i)}));
    }
    EXPECT_EQ(Entries(dir).size(), 2u * kPerThread);
}

}  // namespace
}  // namespace tamblor
