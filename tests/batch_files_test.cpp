// tamblor-batch and ProcessFile on the file system's side: folder arguments,
// --keep-dates, and the summary's count of outputs larger than their source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "imaging/edit_session.h"
#include "imaging/process_file.h"
#include "shims/refusing_calls.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RefusingEnvironment;
using test::RunBatch;
using test::RunResult;
using test::ScratchDir;
using test::Slurp;
using test::WriteNoisyPpm;

std::set<std::string> FilesBelow(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(dir).generic_string());
    return names;
}

// photos/ with image files at two depths, a hidden file and folder, a text
// file, a folder link and a file link.
fs::path PhotoTree(const std::string& name) {
    const fs::path dir = ScratchDir(name);
    WriteNoisyPpm(dir / "photos/b.ppm", 10, 8, 1);
    WriteNoisyPpm(dir / "photos/a/x.ppm", 10, 8, 2);
    WriteNoisyPpm(dir / "photos/a/deeper/y.ppm", 10, 8, 3);
    WriteNoisyPpm(dir / "photos/.hidden/h.ppm", 10, 8, 4);
    WriteNoisyPpm(dir / "photos/.h.ppm", 10, 8, 5);
    WriteNoisyPpm(dir / "elsewhere/e.ppm", 10, 8, 6);
    test::WriteFile(dir / "photos/notes.txt", {'x'});
    fs::create_directory_symlink("../elsewhere", dir / "photos/linked");
    fs::create_symlink("../elsewhere/e.ppm", dir / "photos/link.ppm");
    return dir;
}

TEST(BatchFoldersTest, AFolderArgumentStandsForItsImageFilesMirroredUnderTheOutputFolder) {
    const fs::path dir = PhotoTree("folder-arguments");
    fs::create_directories(dir / "out");
    // The folder with a trailing slash; a file after it keeps its own place.
    WriteNoisyPpm(dir / "single.ppm", 10, 8, 7);
    RunResult run = RunBatch(dir, {"--output-dir", "out", "photos/", "single.ppm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "out/a/deeper/y.jpg\nout/a/x.jpg\nout/b.jpg\nout/link.jpg\nout/single.jpg\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FilesBelow(dir / "out"),
              (std::set<std::string>{"a/deeper/y.jpg", "a/x.jpg", "b.jpg", "link.jpg", "single.jpg"}));

    // Beside the sources; a folder named in --files-from the same.
    test::WriteFile(dir / "list", {'p', 'h', 'o', 't', 'o', 's', '\n'});
    run = RunBatch(dir, {"--files-from", "list"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "photos/a/deeper/y.jpg\nphotos/a/x.jpg\nphotos/b.jpg\nphotos/link.jpg\n");
    EXPECT_FALSE(fs::exists(dir / "elsewhere/e.jpg"));
}

TEST(BatchFoldersTest, ShardsSplitAFoldersFilesAndAnUnreadableFolderFails) {
    const fs::path dir = PhotoTree("folder-shards");
    std::string together;
    for (const char* shard : {"0/2", "1/2"}) {
        const RunResult run = RunBatch(dir, {"--shard", shard, "--max", "5", "photos"}, shard);
        EXPECT_EQ(run.status, 0) << run.err;
        together += run.out;
    }
    std::istringstream lines(together);
    std::set<std::string> written;
    for (std::string line; std::getline(lines, line);) written.insert(line);
    EXPECT_EQ(written,
              (std::set<std::string>{"photos/a/deeper/y.jpg", "photos/a/x.jpg", "photos/b.jpg", "photos/link.jpg"}));

    const RunResult refused = RunBatch(dir, {"photos", "photos/b.ppm"}, "refused", RefusingEnvironment("folders"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "photos: failed: cannot read the folder: Permission denied\n");
    EXPECT_EQ(refused.out, "photos/b[1].jpg\n");
}

// The dates given to a source, with nanoseconds, in the past.
constexpr timespec kAccess = {1000000000, 123456789};
constexpr timespec kModification = {1100000000, 987654321};

void SetDates(const fs::path& file) {
    const timespec times[2] = {kAccess, kModification};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

TEST(KeepDatesTest, OutputsGetTheSourcesDatesOrAWarning) {
    const fs::path dir = ScratchDir("keep-dates");
    WriteNoisyPpm(dir / "noise.ppm", 64, 48, 1);
    // A JPEG at a low quality: re-encoded at 95 it would grow, so the
    // never-larger rule keeps its bytes.
    const FileResult small = ProcessFile(dir / "noise.ppm", 0, 20);
    ASSERT_FALSE(small.Failed()) << small.error;
    fs::rename(small.written, dir / "small.jpg");

    CompressRules keepDates;
    keepDates.keepDates = true;
    CompressRules keptBytes = keepDates;
    keptBytes.neverLarger = true;
    struct Case {
        const char* source;
        int quality;
        CompressRules rules;
        bool keptSource;
    };
    for (const Case& c : {Case{"noise.ppm", 80, keepDates, false}, Case{"small.jpg", 95, keptBytes, true}}) {
        SetDates(dir / c.source);
        const FileResult result = ProcessFile(dir / c.source, 0, c.quality, c.rules);
        ASSERT_FALSE(result.Failed()) << c.source << ": " << result.error;
        EXPECT_EQ(result.keptSource, c.keptSource) << c.source;
        EXPECT_TRUE(result.warnings.empty()) << c.source;
        struct stat st {};
        ASSERT_EQ(stat(result.written.c_str(), &st), 0);
        EXPECT_TRUE(SameTime(st.st_mtim, kModification)) << c.source << " " << st.st_mtim.tv_nsec;
        EXPECT_TRUE(SameTime(st.st_atim, kAccess)) << c.source << " " << st.st_atim.tv_nsec;
        // Without the rule: the time of writing.
        const FileResult plain = ProcessFile(dir / c.source, 0, c.quality);
        ASSERT_EQ(stat(plain.written.c_str(), &st), 0);
        EXPECT_GT(st.st_mtim.tv_sec, kModification.tv_sec + 1000) << c.source;
    }

    // The window's Save of an opened file, when asked.
    SetDates(dir / "noise.ppm");
    EditSession session;
    ASSERT_TRUE(session.Open(dir / "noise.ppm").Done());
    SaveOptions withDates;
    withDates.keepDates = true;
    ASSERT_TRUE(session.Save(dir / "window.jpg", withDates).Done());
    struct stat saved {};
    ASSERT_EQ(stat((dir / "window.jpg").c_str(), &saved), 0);
    EXPECT_TRUE(SameTime(saved.st_mtim, kModification));
    EXPECT_TRUE(SameTime(saved.st_atim, kAccess));

    // Refused by the file system: written all the same, with a warning.
    SetDates(dir / "noise.ppm");
    const RunResult run = RunBatch(dir, {"--keep-dates", "noise.ppm"}, "refused", RefusingEnvironment("dates"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "noise[2].jpg\n");
    EXPECT_EQ(run.err, "noise.ppm: warning: dates not kept: Operation not permitted\n");
    EXPECT_GT(fs::file_size(dir / "noise[2].jpg"), 0u);
    // And through the command line when it is not refused, with the never-larger bytes.
    SetDates(dir / "small.jpg");
    const RunResult kept =
        RunBatch(dir, {"--keep-dates", "--never-larger", "--max", "0", "--quality", "95", "small.jpg"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "small[3].jpg").c_str(), &st), 0) << kept.out;
    EXPECT_TRUE(SameTime(st.st_mtim, kModification));
}

TEST(BatchSummaryTest, OutputsLargerThanTheirSourceAreCountedAndNamed) {
    const fs::path dir = ScratchDir("summary-larger");
    // A tiny picture grows as a JPEG; a large noisy one shrinks.
    WriteNoisyPpm(dir / "tiny.ppm", 4, 4, 1);
    WriteNoisyPpm(dir / "tiny2.ppm", 4, 4, 2);
    WriteNoisyPpm(dir / "large.ppm", 200, 150, 3);
    const std::string command =
        Quote(TAMBLOR_BINARY_DIR "/tamblor-batch") + " --verbose --quiet --quality 50 tiny.ppm tiny2.ppm large.ppm";
    ASSERT_EQ(test::Run("cd " + Quote(dir) + " && script -qec " + Quote(command) + " /dev/null >../summary-screen"), 0);
    const std::string screen = Slurp(dir.parent_path() / "summary-screen");
    EXPECT_NE(screen.find("3 written, 0 skipped, 0 failed;"), std::string::npos) << screen;
    EXPECT_NE(screen.find("% smaller); 2 larger than their source"), std::string::npos) << screen;
    // The verbose lines say which grew.
    std::map<std::string, std::string> lineOf;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        for (const char* name : {"tiny", "tiny2", "large"})
            if (line.find(std::string(name) + ".ppm: ") != std::string::npos) lineOf[name] = line;
    EXPECT_NE(lineOf["tiny"].find(", larger than its source (59 bytes)"), std::string::npos) << screen;
    EXPECT_NE(lineOf["tiny2"].find(", larger than its source (59 bytes)"), std::string::npos) << screen;
    EXPECT_NE(lineOf["large"].find("quality 50, "), std::string::npos) << screen;
    EXPECT_EQ(lineOf["large"].find("larger"), std::string::npos) << screen;

    const FileResult larger = ProcessFile(dir / "tiny.ppm", 500, 90);
    EXPECT_TRUE(larger.Larger());
    EXPECT_FALSE(ProcessFile(dir / "large.ppm", 500, 50).Larger());
}

}  // namespace
}  // namespace tamblor
