// Outputs marked with their source (as an extended attribute, or in the
// folder's list where there are none), folder walks that leave them out,
// skipping sources converted earlier, and a batch killed in the middle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include "imaging/edit_session.h"
#include "imaging/folder_images.h"
#include "imaging/jpeg_helpers.h"
#include "jpeg/jpeg_image.h"
#include "imaging/output_marks.h"
#include "imaging/process_file.h"
#include "shims/refusing_calls.h"
#include "test_support.h"

extern char** environ;

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RefusingEnvironment;
using test::RunBatch;
using test::RunResult;
using test::ScratchDir;
using test::WriteNoisyPpm;

// The value of the mark's attribute on `file`, or "" when it has none.
std::string AttributeOf(const fs::path& file) {
    char value[8192];
    const ssize_t length = getxattr(file.c_str(), kSourceAttribute, value, sizeof value);
    return length > 0 ? std::string(value, static_cast<size_t>(length)) : std::string();
}

// The files below `dir` that are not hidden, relative, sorted.
std::set<std::string> VisibleFiles(const fs::path& dir) {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename().string().front() == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) names.insert(it->path().lexically_relative(dir).generic_string());
    }
    return names;
}

TEST(OutputMarksTest, EveryOutputNamesItsSourceAndNoSourceIsMarked) {
    const fs::path dir = ScratchDir("marks-attribute");
    WriteNoisyPpm(dir / "photos/a.ppm", 16, 12, 1);
    WriteNoisyPpm(dir / "photos/sub/b.ppm", 16, 12, 2);
    const fs::path a = fs::absolute(dir / "photos/a.ppm");
    const fs::path b = fs::absolute(dir / "photos/sub/b.ppm");

    // Beside the source, given with "..": the mark is the normal absolute path.
    const FileResult beside = ProcessFile(dir / "photos/sub/../a.ppm", 500, 90);
    ASSERT_FALSE(beside.Failed()) << beside.error;
    EXPECT_EQ(AttributeOf(beside.written), a.string());
    // In an output folder, mirrored.
    fs::create_directories(dir / "out");
    const FileResult placed = ProcessFile(b, 500, 90, {}, OutputPlace{dir / "out", "sub/b.ppm"});
    ASSERT_FALSE(placed.Failed()) << placed.error;
    EXPECT_EQ(placed.written, dir / "out/sub/b.jpg");
    EXPECT_EQ(MarkedSourceOf(placed.written), b);
    // The window's Save names the opened file; a Save over the opened file
    // itself carries no mark.
    EditSession session;
    ASSERT_TRUE(session.Open(b).Done());
    ASSERT_TRUE(session.Save(dir / "saved.jpg").Done());
    EXPECT_EQ(AttributeOf(dir / "saved.jpg"), b.string());
    ASSERT_TRUE(session.Open(dir / "saved.jpg").Done());
    ASSERT_TRUE(session.Save(dir / "saved.jpg").Done());
    EXPECT_EQ(AttributeOf(dir / "saved.jpg"), "");

    for (const fs::path& source : {a, b}) {
        EXPECT_EQ(AttributeOf(source), "") << source;
        EXPECT_FALSE(IsOwnOutput(source)) << source;
    }
    EXPECT_TRUE(IsOwnOutput(beside.written));
    EXPECT_FALSE(IsOwnOutput(dir / "missing.jpg"));
    // The attribute was enough: no list was made.
    EXPECT_FALSE(fs::exists(dir / "photos" / kOutputListName));
    EXPECT_FALSE(fs::exists(dir / "out/sub" / kOutputListName));
}

TEST(OutputMarksTest, FolderWalksLeaveOutputsOutAndSecondRunsConvertOnlyTheSources) {
    const fs::path dir = ScratchDir("marks-second-run");
    for (const char* name : {"photos/a.ppm", "photos/b.ppm", "photos/sub/c.ppm"})
        WriteNoisyPpm(dir / name, 20, 10, static_cast<uint32_t>(name[7]));
    const std::vector<fs::path> sources = ImageFilesBelow(dir / "photos");
    ASSERT_EQ(sources.size(), 3u);
    for (const fs::path& source : sources) ASSERT_FALSE(ProcessFile(source, 500, 90).Failed());
    EXPECT_EQ(ImageFilesBelow(dir / "photos"), sources);

    // The command line's folder walk, twice: the second converts the three
    // sources again (the next free names), never the first run's outputs.
    for (const char* expected : {"a[1].jpg\nb[1].jpg\nsub/c[1].jpg\n", "a[2].jpg\nb[2].jpg\nsub/c[2].jpg\n"}) {
        const RunResult run = RunBatch(dir / "photos", {"."});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string out = run.out;
        for (size_t at; (at = out.find("./")) != std::string::npos;) out.erase(at, 2);
        EXPECT_EQ(out, expected);
    }
    // Skipping what was converted writes nothing and is no failure.
    const std::set<std::string> before = VisibleFiles(dir / "photos");
    const RunResult skipping = RunBatch(dir / "photos", {"--skip-converted", "."});
    EXPECT_EQ(skipping.status, 0);
    EXPECT_EQ(skipping.out, "");
    EXPECT_EQ(skipping.err,
              "./a.ppm: skipped: already converted\n./b.ppm: skipped: already converted\n"
              "./sub/c.ppm: skipped: already converted\n");
    EXPECT_EQ(VisibleFiles(dir / "photos"), before);

    // An output named on its own is converted all the same, and its output
    // names it, not the first source.
    const RunResult named = RunBatch(dir / "photos", {"a.jpg"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "a[3].jpg\n");
    EXPECT_EQ(MarkedSourceOf(dir / "photos/a[3].jpg"), fs::absolute(dir / "photos/a.jpg"));
}

TEST(OutputMarksTest, WithoutUserAttributesTheFolderListMarksTheOutputs) {
    const fs::path dir = ScratchDir("marks-list");
    // Names with a line break and a backslash, which the list escapes.
    const std::vector<std::string> names = {"plain.ppm", "two\nlines.ppm", "back\\slash.ppm"};
    for (size_t i = 0; i < names.size(); ++i) WriteNoisyPpm(dir / "photos" / names[i], 12, 12, uint32_t(i + 7));
    const std::string refused = RefusingEnvironment("attributes");

    RunResult run = RunBatch(dir / "photos", {"--quiet", "."}, "first", refused);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::is_regular_file(dir / "photos" / kOutputListName));
    for (const std::string& name : names) {
        const fs::path output = dir / "photos" / fs::path(name).replace_extension(".jpg");
        EXPECT_EQ(AttributeOf(output), "") << name;
        EXPECT_EQ(MarkedSourceOf(output), fs::absolute(dir / "photos" / name)) << name;
    }
    // A copy of an output is another file: not marked.
    fs::copy_file(dir / "photos/plain.jpg", dir / "photos/copy.jpg");
    EXPECT_FALSE(IsOwnOutput(dir / "photos/copy.jpg"));
    // Junk and a record cut short in the list are passed over.
    {
        std::ofstream list(dir / "photos" / kOutputListName, std::ios::app | std::ios::binary);
        list << "junk line\n1 2 x 4 /nowhere\n12 3";
    }
    EXPECT_TRUE(IsOwnOutput(dir / "photos/plain.jpg"));

    // A second run reads the list: the sources and the copy are converted,
    // the outputs are not; with --skip-converted nothing but the copy's.
    run = RunBatch(dir / "photos", {"--quiet", "."}, "second", refused);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(VisibleFiles(dir / "photos").size(), 3u + 3u + 1u + 3u + 1u);
    run = RunBatch(dir / "photos", {"--skip-converted", "."}, "third", refused);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    size_t skipped = 0;
    for (size_t at = 0; (at = run.err.find(": skipped: already converted\n", at)) != std::string::npos; ++at) ++skipped;
    EXPECT_EQ(skipped, 4u) << run.err;
}

TEST(OutputMarksTest, SkipConvertedLooksWhereTheOutputWouldGoAndDecodesNothing) {
    const fs::path dir = ScratchDir("skip-converted");
    WriteNoisyPpm(dir / "photos/a.ppm", 16, 16, 3);
    WriteNoisyPpm(dir / "photos/a.bmp.ppm", 16, 16, 4);
    fs::create_directories(dir / "out");
    CompressRules skip;
    skip.skipConverted = true;
    const fs::path a = dir / "photos/a.ppm";

    struct Case {
        const char* what;
        std::optional<fs::path> folder;
        const char* format;
    };
    for (const Case& c : {Case{"beside", std::nullopt, "jpeg"}, Case{"output folder", dir / "out", "webp"}}) {
        CompressRules rules = skip;
        rules.format = c.format;
        const OutputPlace place{c.folder, "photos/a.ppm"};
        const FileResult first = ProcessFile(a, 500, 90, rules, place);
        ASSERT_FALSE(first.Failed() || first.Skipped()) << c.what << ": " << first.error;
        // Whatever the format asked for now, the earlier output counts.
        rules.format = "png";
        const FileResult second = ProcessFile(a, 500, 90, rules, place);
        EXPECT_TRUE(second.Skipped()) << c.what;
        EXPECT_EQ(second.skipped, kAlreadyConvertedText);
        EXPECT_EQ(second.earlierOutput, first.written) << c.what;
        EXPECT_TRUE(second.written.empty());
    }
    // A file in the output's place that is not a's output (unmarked, or
    // another source's) does not count.
    const fs::path other = dir / "photos/a.bmp.ppm";
    EXPECT_FALSE(ProcessFile(other, 500, 90, skip).Skipped());
    fs::remove(dir / "photos/a.bmp.jpg");
    fs::copy_file(dir / "photos/a.jpg", dir / "photos/a.bmp.jpg");
    EXPECT_FALSE(SkippedAsConverted(other, other, skip));

    // Decided before the source is read: an emptied source is skipped, not failed.
    fs::resize_file(a, 0);
    EXPECT_TRUE(ProcessFile(a, 500, 90, skip).Skipped());
    EXPECT_TRUE(ProcessFile(a, 500, 90).Failed());
    // A deleted output: converted again.
    WriteNoisyPpm(a, 16, 16, 3);
    for (const fs::path& output : {dir / "photos/a.jpg", dir / "photos/a[1].jpg"}) fs::remove(output);
    EXPECT_FALSE(ProcessFile(a, 500, 90, skip).Skipped());
}

// A tamblor-batch started in the background, killed with SIGKILL by the test.
class BackgroundBatch {
  public:
    explicit BackgroundBatch(const std::vector<std::string>& args) {
        std::vector<std::string> all = {TAMBLOR_BINARY_DIR "/tamblor-batch"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundBatch() { Kill(); }
    bool Started() const { return pid_ > 0; }
    // Kills it; returns true when it was still running.
    bool Kill() {
        if (pid_ <= 0) return false;
        const bool running = kill(pid_, SIGKILL) == 0;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return running && WIFSIGNALED(status);
    }

  private:
    pid_t pid_ = -1;
};

TEST(OutputMarksTest, ABatchKilledInTheMiddleIsFinishedBySkippingWhatIsDone) {
    const fs::path dir = ScratchDir("killed");
    constexpr int kSources = 20;
    for (int i = 0; i < kSources; ++i)
        WriteNoisyPpm(dir / "photos" / ("p" + std::to_string(100 + i) + ".ppm"), 900, 700, uint32_t(i));
    const fs::path photos = dir / "photos";

    BackgroundBatch batch({"--max", "0", "--quality", "100", "--jobs", "1", photos.string()});
    ASSERT_TRUE(batch.Started());
    // Killed as soon as some outputs exist.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t outputs = 0;
    while (outputs < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        outputs = VisibleFiles(photos).size() - kSources;
    }
    const bool killedMidway = batch.Kill();
    const std::set<std::string> atKill = VisibleFiles(photos);
    // Every visible output is complete and marked: temporaries are hidden.
    for (const std::string& name : atKill) {
        if (name.ends_with(".ppm")) continue;
        EXPECT_EQ(MarkedSourceOf(photos / name), fs::absolute(photos / fs::path(name).replace_extension(".ppm")))
            << name;
    }

    const RunResult rerun = RunBatch(photos, {"--max", "0", "--quality", "100", "--skip-converted", "."});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    // Exactly one marked output per source, each a whole picture.
    std::map<fs::path, int> outputsOf;
    for (const std::string& name : VisibleFiles(photos)) {
        if (name.ends_with(".ppm")) continue;
        const std::optional<fs::path> source = MarkedSourceOf(photos / name);
        ASSERT_TRUE(source) << name;
        ++outputsOf[*source];
        const auto picture = LoadAsJPEG(photos / name);
        EXPECT_EQ(picture->Width(), 900) << name;
        EXPECT_EQ(picture->Height(), 700) << name;
    }
    EXPECT_EQ(outputsOf.size(), size_t(kSources));
    for (const auto& [source, count] : outputsOf) EXPECT_EQ(count, 1) << source;
    if (!killedMidway) std::printf("note: the first batch ended before it was killed\n");
}

}  // namespace
}  // namespace tamblor
