// ProcessFile and the tamblor-batch tool end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "graphics/bitmap.h"
#include "graphics/stream.h"
#include "imaging/folder_images.h"
#include "imaging/resize_rotate.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/process_file.h"
#include "jpeg/jpeg_image.h"
#include "writers/output_registry.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Contents;
using test::DecodedJpeg;
using test::Fixture;
using test::Quote;
using test::ReadFile;
using test::RunBatch;
using test::RunResult;
using test::ScratchDir;
using test::Slurp;

// The order matters to MixedFolder: the three files named "picture" compete for picture.jpg, and
// the later ones get [1] and [2].
const char* const kMixed[] = {"photo.jpg",   "progressive.jpg", "alpha.png", "picture.gif",
                              "picture.tif", "picture.bmp",     "notes.txt", "broken.png"};

// One level deep and by name, folders included. Comparing two such sets shows a leftover or
// missing entry, but not a changed file.
std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A scratch folder holding copies of the named fixtures.
fs::path FolderWith(const std::string& name, std::initializer_list<const char*> files) {
    // copy_file throws when a fixture is missing or the target already exists, so a test does not
    // go on with a half-filled folder.
    const fs::path dir = ScratchDir(name);
    for (const char* file : files) fs::copy_file(Fixture(std::string("processing/") + file), dir / file);
    return dir;
}

std::unique_ptr<TJPEGImage> LoadJpeg(const fs::path& path) {
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->LoadFromFile(path);
    return jpeg;
}

// The processing steps as the window's batch lays them out, one by one: load as
// JPEG, assign to a working bitmap, fit, set the quality, assign back, compress.
std::vector<uint8_t> ReferenceOutput(const fs::path& path, int maxSize, int quality) {
    // Gives the expected bytes for the tests below, so outputs are compared byte for byte without
    // stored results. A maxSize of 0 skips the fitting, and a quality of 0 leaves the JPEG's own
    // quality setting alone. The quality has to be set before CompressBitmap, which does the
    // encoding.
    auto jpeg = LoadAsJPEG(path);
    Bitmap work;
    work.Assign(*jpeg);
    work.SetTransparent(false);
    if (maxSize != 0) FitBitmapToSize(work, maxSize);
    if (quality != 0) jpeg->SetJPEGQuality(static_cast<uint8_t>(quality));
    jpeg->Assign(work);
    jpeg->CompressBitmap();
    MemoryStream stream;
    jpeg->SaveToStream(stream);
    return stream.Bytes();
}

// ---- ProcessFile

TEST(ProcessFileTest, OutputsEqualTheStepByStepProcessing) {
    // The cases share this folder and run in order, so their names depend on each other: the
    // second photo.jpg run finds photo[1].jpg taken and gets photo[2].jpg, and picture.gif takes
    // picture.jpg before the TIFF and the BMP ask for it.
    const fs::path dir = FolderWith("process-each", {"photo.jpg", "progressive.jpg", "alpha.png", "picture.gif",
                                                     "picture.tif", "picture.bmp", "opaque-rgba.png"});
    // The sizes follow from the longer side. photo.jpg is 96 x 64, so fitting to 50 gives 64 * 50
    // / 96 = 33.3, expected as 33. A maxSize of 0 keeps 96 x 64.
    struct Case {
        const char* source;
        int maxSize, quality;
        const char* output;
        int width, height;
        bool progressive;
    } cases[] = {
        {"photo.jpg", 50, 80, "photo[1].jpg", 50, 33, false},
        {"photo.jpg", 0, 0, "photo[2].jpg", 96, 64, false},
        {"progressive.jpg", 40, 70, "progressive[1].jpg", 40, 27, true},
        {"alpha.png", 64, 90, "alpha.jpg", 64, 43, false},
        {"picture.gif", 200, 95, "picture.jpg", 200, 133, false},
        {"picture.tif", 30, 60, "picture[1].jpg", 30, 20, false},
        {"picture.bmp", 96, 85, "picture[2].jpg", 96, 64, false},
        {"opaque-rgba.png", 20, 100, "opaque-rgba.jpg", 20, 15, false},
    };
    for (const Case& c : cases) {
        const fs::path source = dir / c.source;
        // Read before processing, to show afterwards that the source kept its bytes and that
        // bytesIn is its size.
        const auto before = ReadFile(source);
        const auto expected = ReferenceOutput(source, c.maxSize, c.quality);
        const FileResult result = ProcessFile(source, c.maxSize, c.quality);
        ASSERT_FALSE(result.Failed()) << c.source << ": " << result.error;
        EXPECT_EQ(result.source, source);
        EXPECT_EQ(result.written, dir / c.output) << c.source;
        EXPECT_EQ(ReadFile(result.written), expected) << c.source;
        EXPECT_EQ(ReadFile(source), before) << c.source;
        EXPECT_EQ(result.bytesIn, before.size()) << c.source;
        EXPECT_EQ(result.bytesOut, expected.size()) << c.source;
        EXPECT_EQ(result.format, &JpegOutput());
        // The result reports the quality actually used, so a requested 0 comes back as 90.
        EXPECT_EQ(result.quality, c.quality == 0 ? 90 : c.quality) << c.source;
        EXPECT_FALSE(result.damaged) << c.source;
        EXPECT_FALSE(result.keptSource) << c.source;
        // Loads the written file anew, so size and progressive mode are those of the file on disk
        // and not of an object in memory. In these cases only the progressive source gives a
        // progressive output.
        auto out = LoadJpeg(result.written);
        EXPECT_EQ(out->Width(), c.width) << c.source;
        EXPECT_EQ(out->Height(), c.height) << c.source;
        EXPECT_EQ(out->Settings().EncodeProgressive, c.progressive) << c.source;
    }
}

TEST(ProcessFileTest, QualityZeroMeans90AndLow8BitsAreUsed) {
    const fs::path dir = FolderWith("process-quality", {"picture.bmp"});
    const fs::path source = dir / "picture.bmp";
    // The three runs write three files beside the same source, so each is read through its own
    // `written` path and not through a fixed name.
    const FileResult q0 = ProcessFile(source, 0, 0);
    const FileResult q90 = ProcessFile(source, 0, 90);
    const FileResult q346 = ProcessFile(source, 0, 346);  // 346 & 0xFF = 90
    // Stops here on a failure, since the reads below need the written paths.
    ASSERT_FALSE(q0.Failed() || q90.Failed() || q346.Failed());
    EXPECT_EQ(ReadFile(q0.written), ReadFile(q90.written));
    EXPECT_EQ(ReadFile(q346.written), ReadFile(q90.written));
    EXPECT_EQ(q0.quality, 90);
    EXPECT_EQ(q346.quality, 90);
}

TEST(ProcessFileTest, OpaqueRgbaKeepsItsCornerColourInside) {
    // A dark grey frame (the bottom-left colour) around red, with a dark grey
    // square in the middle. Every pixel is opaque: nothing may turn white.
    const fs::path dir = FolderWith("process-opaque", {"opaque-rgba.png"});
    // Once scaled down and once at full size, so that both the fitting and the plain route through
    // the bitmap are covered.
    for (int maxSize : {20, 0}) {
        const FileResult result = ProcessFile(dir / "opaque-rgba.png", maxSize, 100);
        ASSERT_FALSE(result.Failed()) << result.error;
        auto out = LoadJpeg(result.written);
        const Bitmap& pixels = out->EnsureBitmap();
        const int cx = pixels.Width() / 2, cy = pixels.Height() / 2;
        // The centre lies in the inner square, the second point is the bottom-left corner and the
        // third lies in the frame near the top left.
        for (auto [x, y] : {std::pair{cx, cy}, std::pair{0, pixels.Height() - 1}, std::pair{1, 1}}) {
            const TColor c = pixels.Pixel(x, y);
            // White would give 255 and red a high red value, both far above 0x60 (96). The margin
            // leaves room for the changes JPEG makes to dark grey.
            EXPECT_LT(GetRValue(c), 0x60) << "N=" << maxSize << " at " << x << "," << y;
            EXPECT_LT(GetGValue(c), 0x60) << "N=" << maxSize << " at " << x << "," << y;
        }
    }
}

TEST(ProcessFileTest, AOnePixelStripKeepsOnePixel) {
    const fs::path dir = FolderWith("process-strip", {"strip.png"});
    // Fitting to 500 sets the long side; the short side must stay at 1 and not be rounded down to
    // 0, which would leave no picture to encode.
    const FileResult result = ProcessFile(dir / "strip.png", 500, 90);
    ASSERT_FALSE(result.Failed()) << result.error;
    auto out = LoadJpeg(result.written);
    EXPECT_EQ(out->Width(), 1);
    EXPECT_EQ(out->Height(), 500);
    EXPECT_EQ(out->EnsureBitmap().Height(), 500);  // a complete, decodable stream
}

TEST(ProcessFileTest, FailuresReportTheErrorAndLeaveNothing) {
    const fs::path dir = FolderWith("process-fail", {"broken.png"});
    // A folder with an image's extension passes a test by name, so the failure has to come from
    // opening it.
    fs::create_directories(dir / "x.png");
    // Three bytes that are no JPEG and a file with no bytes at all give different JPEG errors, so
    // the table expects a separate number for each.
    test::WriteFile(dir / "text.jpg", {'a', 'b', 'c'});
    test::WriteFile(dir / "empty.jpg", {});
    struct Case {
        const char* source;
        std::string error;  // a part of the message
    } cases[] = {
        {"broken.png", "PNG file: "},
        {"x.png", "Cannot open file. Is a directory"},
        {"text.jpg", "JPEG error #53"},
        {"empty.jpg", "JPEG error #42"},
        {"missing.png", "Cannot open file. No such file or directory"},
        {"missing.jpg", "Cannot open file. No such file or directory"},
    };
    // Taken after the bad inputs are made, so that any entry added later comes from ProcessFile.
    const auto before = Entries(dir);
    for (const Case& c : cases) {
        const FileResult result = ProcessFile(dir / c.source, 500, 90);
        EXPECT_TRUE(result.Failed()) << c.source;
        // Only a part of the message is compared, because the rest may come from the codec.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.source << ": " << result.error;
        // The front ends put the file's name in front: the reason does not repeat it.
        EXPECT_EQ(result.error.find(c.source), std::string::npos) << result.error;
        // A failed result still names its source, which lets a caller report it, while `written`
        // stays empty.
        EXPECT_EQ(result.source, dir / c.source);
        EXPECT_TRUE(result.written.empty()) << c.source;
    }
    // Checked once after the loop: no case may leave an output or a temporary file behind.
    EXPECT_EQ(Entries(dir), before);
}

TEST(ProcessFileTest, OutputFolderMirrorsTheGivenPathAndLeavesTheSourceFolderAlone) {
    const fs::path sources = FolderWith("process-place", {"photo.jpg", "picture.bmp"});
    const fs::path out = ScratchDir("process-place-out");
    const fs::path beside = FolderWith("process-place-beside", {"photo.jpg"});
    // Compared again after the runs, since with an OutputPlace nothing may appear beside the
    // source.
    const auto sourceEntries = Entries(sources);
    // `mirrored` is the path to rebuild under the output folder, independent of where the source
    // really lies. The first two rows do not clash because their folders differ; the third repeats
    // the second's path and so gets [1].
    struct Case {
        const char* source;
        const char* mirrored;
        const char* output;  // under `out`
    } cases[] = {
        {"photo.jpg", "photo.jpg", "photo.jpg"},
        {"photo.jpg", "day 1/evening/photo.jpg", "day 1/evening/photo.jpg"},
        {"photo.jpg", "day 1/evening/photo.jpg", "day 1/evening/photo[1].jpg"},
        {"picture.bmp", "day 1/picture.bmp", "day 1/picture.jpg"},
        // A path that would leave the folder keeps only its name.
        {"picture.bmp", "../picture.bmp", "picture.jpg"},
    };
    for (const Case& c : cases) {
        // The empty braces are default rules, so the place is the only difference from a plain
        // call.
        const FileResult result = ProcessFile(sources / c.source, 100, 80, {}, OutputPlace{out, c.mirrored});
        ASSERT_FALSE(result.Failed()) << c.mirrored << ": " << result.error;
        EXPECT_EQ(result.written, out / c.output);
        EXPECT_EQ(result.source, sources / c.source);
    }
    // The same bytes as the output beside the source.
    const FileResult besideResult = ProcessFile(beside / "photo.jpg", 100, 80);
    // Both were made with size 100 and quality 80, so the place of the output must not influence
    // its bytes.
    EXPECT_EQ(ReadFile(out / "day 1/evening/photo.jpg"), ReadFile(besideResult.written));
    EXPECT_EQ(Entries(sources), sourceEntries);

    // A folder that cannot be made (a file is in the way) fails the file, nothing written.
    test::WriteFile(out / "blocked", {'x'});
    // "blocked" is a regular file here, so no folder of that name can be made for the mirrored
    // path.
    const FileResult blocked = ProcessFile(sources / "photo.jpg", 100, 80, {}, OutputPlace{out, "blocked/photo.jpg"});
    EXPECT_TRUE(blocked.Failed());
    EXPECT_NE(blocked.error.find("blocked"), std::string::npos) << blocked.error;
    EXPECT_TRUE(blocked.written.empty());
    EXPECT_EQ(Entries(sources), sourceEntries);
}

// ---- the image files of a dropped folder

TEST(FolderImagesTest, NestedFoldersSortedWithoutHiddenOrOtherFiles) {
    // The folders cover an empty one, hidden ones at two depths, and the pair "a" and "a-c", whose
    // order tells comparing by path from comparing by text.
    const fs::path dir = ScratchDir("folder-images");
    for (const char* folder : {"b", "a", "a/z", "a-c", ".hidden", "a/.cache", "empty", "folder.png"})
        fs::create_directories(dir / folder);
    // Each file holds a single byte and is no real image, so the selection can only go by name.
    // "Top.JPG" shows that the extension's case does not matter.
    for (const char* file : {"b/2.png", "b/10.png", "a/z/x.jpg", "a/y.gif", "a/notes.txt", "a-c/k.tif", "top.bmp",
                             "Top.JPG", ".hidden/h.png", "a/.cache/c.png", "a/.dot.png", "folder.png/inner.png"})
        test::WriteFile(dir / file, {'x'});
    // A folder named like an image file is walked into, not taken.
    const std::vector<std::string> expected = {
        "Top.JPG", "a/y.gif", "a/z/x.jpg", "a-c/k.tif", "b/10.png", "b/2.png", "folder.png/inner.png", "top.bmp"};
    std::vector<std::string> found;
    for (const fs::path& path : ImageFilesBelow(dir)) found.push_back(path.lexically_relative(dir).generic_string());
    // The order is part of the contract. Paths are compared folder by folder, so a/z/x.jpg comes
    // before a-c/k.tif, although '-' sorts before '/' in plain text. Capitals come before small
    // letters, and b/10.png comes before b/2.png because digits are compared as characters, not as
    // numbers.
    EXPECT_EQ(found, expected);
    // An empty folder is a normal result with no files, whereas a missing one throws, so a caller
    // can tell the two apart.
    EXPECT_TRUE(ImageFilesBelow(dir / "empty").empty());
    EXPECT_THROW(ImageFilesBelow(dir / "missing"), fs::filesystem_error);
}

// ---- tamblor-batch

TEST(BatchToolTest, MixedFolder) {
    const fs::path dir = ScratchDir("batch-mixed");
    std::vector<std::string> args = {"--max", "50", "--quality", "80"};
    for (const char* file : kMixed) {
        fs::copy_file(Fixture(std::string("processing/") + file), dir / file);
        args.push_back(file);
    }
    // Its extension gets it past the "not an image file" skip, so it counts as a failure and not
    // as skipped.
    fs::create_directories(dir / "x.png");
    args.push_back("x.png");
    // Taken before the run, to compare the sources' bytes afterwards.
    const auto sources = Contents(dir);

    const RunResult run = RunBatch(dir, args);
    // The two failures make the status 1. The skipped text file would not do so alone, as
    // ExitStatusAndDefaults shows.
    EXPECT_EQ(run.status, 1);
    // Standard output holds only the written names, in the order of the arguments, so it can be
    // piped on. Skips and failures go to standard error.
    EXPECT_EQ(run.out, "photo[1].jpg\nprogressive[1].jpg\nalpha.jpg\npicture.jpg\npicture[1].jpg\npicture[2].jpg\n");
    std::istringstream err(run.err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    // Stops on a wrong count, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0], "notes.txt: skipped: not an image file");
    // rfind with position 0 tests for a prefix: it gives 0 only if the line starts with the text.
    EXPECT_EQ(lines[1].rfind("broken.png: failed: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("PNG file: "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "x.png: failed: Cannot open file. Is a directory");
    // The reason follows the name; it does not name the file again.
    EXPECT_EQ(lines[1].find("broken.png", 1), std::string::npos) << lines[1];

    // Sources untouched, nothing but the outputs added, each output the
    // library's result for its source.
    const auto after = Contents(dir);
    // at() throws if a source has vanished, so a deleted file fails the test as a changed one
    // does.
    for (const auto& [name, bytes] : sources) EXPECT_EQ(after.at(name), bytes) << name;
    std::set<std::string> expectedNames;
    for (const auto& [name, bytes] : sources) expectedNames.insert(name);
    for (const char* out : {"photo[1].jpg", "progressive[1].jpg", "alpha.jpg", "picture.jpg", "picture[1].jpg",
                            "picture[2].jpg", "x.png"})
        expectedNames.insert(out);
    EXPECT_EQ(Entries(dir), expectedNames);
    // Two outputs are checked against the reference, a TIFF that had to take a numbered name and a
    // JPEG source, which shows that numbering does not mix up contents.
    EXPECT_EQ(after.at("picture[1].jpg"), ReferenceOutput(dir / "picture.tif", 50, 80));
    EXPECT_EQ(after.at("photo[1].jpg"), ReferenceOutput(dir / "photo.jpg", 50, 80));
}

TEST(BatchToolTest, ExitStatusAndDefaults) {
    const fs::path dir = FolderWith("batch-status", {"picture.bmp", "notes.txt"});
    // A skipped file beside a converted one leaves the status at 0.
    RunResult run = RunBatch(dir, {"picture.bmp", "notes.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "picture.jpg\n");
    EXPECT_EQ(run.err, "notes.txt: skipped: not an image file\n");
    // Defaults 500 and 90.
    EXPECT_EQ(ReadFile(dir / "picture.jpg"), ReferenceOutput(dir / "picture.bmp", 500, 90));

    run = RunBatch(dir, {"notes.txt"});  // nothing to do is no failure
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");

    // Its name starts with a dash, so without "--" before it the tool would read it as an option.
    fs::copy_file(dir / "picture.bmp", dir / "-dash.bmp");
    // Uses the --option=value form, where other tests give the value as the next argument.
    run = RunBatch(dir, {"--max=0", "--quality=0", "--jobs=1", "--", "-dash.bmp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "-dash.jpg\n");
    // -dash.bmp is a copy of picture.bmp, so the reference may read the original. Quality 0 on the
    // command line gives the same bytes as 90.
    EXPECT_EQ(ReadFile(dir / "-dash.jpg"), ReferenceOutput(dir / "picture.bmp", 0, 90));
}

TEST(BatchToolTest, UsageErrorsWriteNothing) {
    const fs::path dir = FolderWith("batch-usage", {"picture.bmp"});
    // Each case but the first names picture.bmp, a file that could be converted, so an unchanged
    // folder shows that the arguments are checked before any work starts. The values lie just
    // outside the ranges, such as 4001 for 0..4000, or are no numbers. "--jobs=" has a value that
    // is empty, while a final "--max" has none, and the messages differ.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no files given"},
        {{"--max", "4001", "picture.bmp"}, "invalid value '4001' for --max (expected 0..4000)"},
        {{"--max", "-1", "picture.bmp"}, "invalid value '-1' for --max (expected 0..4000)"},
        {{"--max", "abc", "picture.bmp"}, "invalid value 'abc' for --max (expected 0..4000)"},
        {{"--quality", "101", "picture.bmp"}, "invalid value '101' for --quality (expected 0..100)"},
        {{"--jobs", "0", "picture.bmp"}, "invalid value '0' for --jobs (expected 1..256)"},
        {{"--jobs=", "picture.bmp"}, "invalid value '' for --jobs (expected 1..256)"},
        {{"picture.bmp", "--max"}, "option --max needs a value"},
        {{"--bogus", "picture.bmp"}, "unknown option '--bogus'"},
        {{"-q", "picture.bmp"}, "unknown option '-q'"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunBatch(dir, c.args);
        // Status 2 means wrong usage, which a script can tell from status 1, where a file failed.
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        // The whole of standard error is compared, so no further line may appear.
        EXPECT_EQ(run.err,
                  std::string("tamblor-batch: ") + c.message + "\nTry 'tamblor-batch --help' for more information.\n");
    }
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"picture.bmp"}));
}

TEST(BatchToolTest, HelpAndVersion) {
    const fs::path dir = ScratchDir("batch-help");
    RunResult run = RunBatch(dir, {"--help"});
    EXPECT_EQ(run.status, 0);
    // Only the first line is fixed; the option list after it may change without touching this
    // test.
    EXPECT_EQ(run.out.rfind("Usage: tamblor-batch [OPTION]... FILE|FOLDER...\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    run = RunBatch(dir, {"--version"});
    EXPECT_EQ(run.status, 0);
    // TAMBLOR_VERSION is a string literal joined at compile time, so the tool and the test must be
    // built with the same version.
    EXPECT_EQ(run.out, "tamblor-batch (The Image Tamblor) " TAMBLOR_VERSION "\n");
}

TEST(BatchToolTest, TwoJobsGiveTheSameFilesAsOne) {
    // Same-named sources compete for names: the order of naming matters.
    std::vector<std::string> args = {"--max", "40"};
    // Three rounds of eight names make 24 arguments. The GIF, TIFF and BMP appear three times
    // each, so nine outputs compete for picture.jpg and its numbered forms.
    for (int round = 0; round < 3; ++round)
        for (const char* file : {"photo.jpg", "alpha.png", "picture.gif", "broken.png", "picture.tif", "notes.txt",
                                 "picture.bmp", "progressive.jpg"})
            args.push_back(file);
    std::map<std::string, std::vector<uint8_t>> results[2];
    std::string outs[2], errs[2];
    // Each job count gets a fresh folder with the same sources, since leftovers of the first run
    // would shift the numbers of the second. The results are stored at index jobs - 1.
    for (int jobs : {1, 2}) {
        const fs::path dir = FolderWith("batch-jobs" + std::to_string(jobs),
                                        {"photo.jpg", "alpha.png", "picture.gif", "broken.png", "picture.tif",
                                         "notes.txt", "picture.bmp", "progressive.jpg"});
        std::vector<std::string> withJobs = args;
        withJobs.insert(withJobs.begin(), {"--jobs", std::to_string(jobs)});
        const RunResult run = RunBatch(dir, withJobs);
        // broken.png fails in each round, so status 1 is expected with one job and with two.
        EXPECT_EQ(run.status, 1);
        outs[jobs - 1] = run.out;
        errs[jobs - 1] = run.err;
        results[jobs - 1] = Contents(dir);
    }
    // Names and messages must come out in the order of the arguments even when the second job
    // finishes first.
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(errs[0], errs[1]);
    // Eight sources plus 6 convertible names times 3 rounds; broken.png and notes.txt give no
    // output.
    EXPECT_EQ(results[0].size(), 8u + 18u);  // 18 image arguments
    // Compared as a plain condition, so a mismatch does not print whole files.
    EXPECT_TRUE(results[0] == results[1]);
}

TEST(BatchToolTest, TwoRunsAtOnceNeverOverwriteEachOther) {
    const fs::path dir = FolderWith("batch-together", {"picture.bmp"});
    // Many copies of one small job keep both processes asking for the same names for a while, so
    // that their searches for a free name overlap.
    constexpr int kCopies = 25;
    std::string args;
    for (int i = 0; i < kCopies; ++i) args += " picture.bmp";
    const std::string bin = Quote(TAMBLOR_BINARY_DIR "/tamblor-batch");
    // Both runs are started in the background of one shell, which then waits for them. Their
    // captures go to the parent folder, so they do not count among the files checked below.
    const std::string command = "cd " + Quote(dir) + " && (" + bin + " --max 20" + args + " >../together-a & " + bin +
                                " --max 20" + args + " >../together-b & wait)";
    ASSERT_EQ(test::Run(command), 0);
    std::set<std::string> names;
    for (const char* capture : {"together-a", "together-b"}) {
        std::istringstream out(Slurp(dir.parent_path() / capture));
        int count = 0;
        // insert() reports false for a name already seen in either capture, so a name claimed by
        // both runs fails here. The loop header counts the lines.
        for (std::string line; std::getline(out, line); ++count) EXPECT_TRUE(names.insert(line).second) << line;
        EXPECT_EQ(count, kCopies);
    }
    const auto expected = ReferenceOutput(dir / "picture.bmp", 20, 90);
    const auto files = Contents(dir);
    // One source and 2 * 25 outputs make 51 files.
    EXPECT_EQ(files.size(), 1u + 2 * kCopies);  // no temporary left, no name shared
    // Each name printed must exist with the full expected bytes, so a half-written or mixed file
    // would show.
    for (const std::string& name : names) EXPECT_EQ(files.at(name), expected) << name;
}

// ---- large batches: file lists, output folder, shards, progress

std::vector<std::string> Lines(const std::string& text) {
    // The newline at the end of the text gives no extra empty entry, so the size equals the number
    // of lines printed.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Binary mode writes newlines and NUL bytes as they stand, which the NUL-separated list needs. The
// stream is closed at the end of the statement, before the tool reads the file.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(BatchToolTest, FilesFromListsInOrderAfterTheArguments) {
    const fs::path dir = ScratchDir("batch-list");
    fs::copy_file(Fixture("processing/picture.bmp"), dir / "first.bmp");
    fs::copy_file(Fixture("processing/picture.bmp"), dir / "with space.bmp");
    fs::copy_file(Fixture("processing/picture.gif"), dir / "line\nbreak.gif");
    fs::copy_file(Fixture("processing/alpha.png"), dir / "last.png");
    // The blank line must be passed over. Neither missing.bmp nor notes.txt exists: the first
    // fails on opening, while the second is skipped by its name before anything is opened.
    WriteText(dir.parent_path() / "list.txt", "with space.bmp\n\nmissing.bmp\nnotes.txt\nlast.png\n");
    // The length is given because construction from a plain literal would stop at the first NUL.
    // The two names and their NULs take 15 + 9 = 24 bytes, and the 25th is the literal's own
    // terminator, so the list ends with an empty entry that must be ignored.
    WriteText(dir.parent_path() / "list.nul", std::string("line\nbreak.gif\0last.png\0", 25));
    // The cases share the folder: last.jpg from the first makes the second write last[1].jpg. Only
    // the beginnings of the error lines are given, as the system's reason may follow.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;
        std::vector<std::string> errStarts;
    } cases[] = {
        {{"--max", "30", "first.bmp", "--files-from", "../list.txt"},
         1,
         {"first.jpg", "with space.jpg", "last.jpg"},
         {"missing.bmp: failed: ", "notes.txt: skipped: not an image file"}},
        {{"--max", "30", "--null", "--files-from=../list.nul"}, 0, {"line\nbreak.jpg", "last[1].jpg"}, {}},
    };
    for (const Case& c : cases) {
        const RunResult run = RunBatch(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string expectedOut;
        for (const std::string& line : c.out) expectedOut += line + "\n";
        EXPECT_EQ(run.out, expectedOut);
        const std::vector<std::string> errLines = Lines(run.err);
        // The counts must agree before the loop indexes both vectors.
        ASSERT_EQ(errLines.size(), c.errStarts.size()) << run.err;
        for (size_t i = 0; i < errLines.size(); ++i) EXPECT_EQ(errLines[i].rfind(c.errStarts[i], 0), 0u) << errLines[i];
    }
    EXPECT_EQ(ReadFile(dir / "with space.jpg"), ReferenceOutput(dir / "with space.bmp", 30, 90));
    EXPECT_EQ(ReadFile(dir / "line\nbreak.jpg"), ReferenceOutput(dir / "line\nbreak.gif", 30, 90));

    // Standard input as the list; an unreadable list is a usage error before any work.
    const fs::path other = FolderWith("batch-stdin", {"picture.bmp"});
    const std::string bin = Quote(TAMBLOR_BINARY_DIR "/tamblor-batch");
    // "-" stands for standard input. The doubled backslash reaches the shell as \n, which printf
    // turns into the newline that ends the name.
    EXPECT_EQ(test::Run("cd " + Quote(other) + " && printf 'picture.bmp\\n' | " + bin + " --quiet --files-from -"), 0);
    EXPECT_TRUE(fs::exists(other / "picture.jpg"));
    // picture.bmp is a valid argument here, so a run that began before reading the list would
    // leave picture[1].jpg and the entry check below would fail.
    const RunResult missingList = RunBatch(other, {"picture.bmp", "--files-from", "no-such-list"});
    EXPECT_EQ(missingList.status, 2);
    EXPECT_NE(missingList.err.find("cannot read the file list 'no-such-list'"), std::string::npos) << missingList.err;
    EXPECT_EQ(Entries(other), (std::set<std::string>{"picture.bmp", "picture.jpg"}));
}

TEST(BatchToolTest, OutputFolderMirrorsRelativeFoldersAndNeverOverwrites) {
    const fs::path dir = ScratchDir("batch-outdir");
    fs::create_directories(dir / "src/sub");
    fs::create_directories(dir / "out");
    fs::copy_file(Fixture("processing/picture.bmp"), dir / "src/sub/a.bmp");
    fs::copy_file(Fixture("processing/photo.jpg"), dir / "src/b.jpg");
    fs::copy_file(Fixture("processing/picture.gif"), dir / "c.gif");
    // Takes the first name c.gif would get, so its output has to become c[1].jpg and this text
    // must survive.
    WriteText(dir / "out/c.jpg", "taken");
    // Without write permission on the source folder, an ordinary user's run fails if it tries to
    // put even a temporary file beside the sources.
    fs::permissions(dir / "src", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Runs inside src to cover four kinds of path: one in a subfolder, one with "./", one with
    // "../" and an absolute one. The last two lead to the same file, and both keep just its name,
    // so they become c[1].jpg and c[2].jpg.
    const RunResult run = RunBatch(dir / "src", {"--max", "30", "--output-dir", "../out", "sub/a.bmp", "./b.jpg",
                                                 "../c.gif", (dir / "c.gif").string()});
    // Restored before the checks, so that the folder can be changed and removed again whatever
    // they find.
    fs::permissions(dir / "src", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "../out/sub/a.jpg\n../out/b.jpg\n../out/c[1].jpg\n../out/c[2].jpg\n");
    EXPECT_EQ(ReadFile(dir / "out/sub/a.jpg"), ReferenceOutput(dir / "src/sub/a.bmp", 30, 90));
    EXPECT_EQ(ReadFile(dir / "out/b.jpg"), ReferenceOutput(dir / "src/b.jpg", 30, 90));
    EXPECT_EQ(Slurp(dir / "out/c.jpg"), "taken");
    EXPECT_EQ(Entries(dir / "src"), (std::set<std::string>{"sub", "b.jpg"}));

    // A missing output folder is wrong usage and is not created, so a mistyped name does not start
    // a new tree.
    const RunResult missing = RunBatch(dir / "src", {"--output-dir", "../nowhere", "b.jpg"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("the output folder '../nowhere' does not exist"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(Entries(dir / "src"), (std::set<std::string>{"sub", "b.jpg"}));
}

TEST(BatchToolTest, ShardsTogetherGiveTheWholeRun) {
    // Distinct names, so that no output's name depends on another shard's.
    const std::vector<std::string> files = {"photo.jpg", "alpha.png", "picture.gif", "notes.txt", "progressive.jpg"};
    // Runs one shard, or the whole list, in a folder of its own and returns all it then holds.
    // `args` is taken by value because the common options are added to it. The list lies beside
    // the folder, which keeps it out of the returned contents.
    auto runIn = [&](const std::string& name, std::vector<std::string> args) {
        const fs::path dir =
            FolderWith(name, {"photo.jpg", "alpha.png", "picture.gif", "notes.txt", "progressive.jpg"});
        std::string list;
        for (const std::string& file : files) list += file + "\n";
        WriteText(dir.parent_path() / (name + ".list"), list);
        args.insert(args.end(), {"--max", "30", "--files-from", "../" + name + ".list"});
        const RunResult run = RunBatch(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        return Contents(dir);
    };
    const auto whole = runIn("batch-shard-all", {});
    std::map<std::string, std::vector<uint8_t>> united;
    // Shards count from 0, so 0/3, 1/3 and 2/3 cover the list. The sources are in each result with
    // the same bytes, and storing them again changes nothing.
    for (int k = 0; k < 3; ++k)
        for (const auto& [name, bytes] :
             runIn("batch-shard" + std::to_string(k), {"--shard", std::to_string(k) + "/3"}))
            united[name] = bytes;
    EXPECT_TRUE(united == whole);
    // Five sources and four outputs, as notes.txt is skipped. This also shows that the equality
    // above did not compare two runs without outputs.
    EXPECT_EQ(whole.size(), files.size() + 4);

    const fs::path dir = ScratchDir("batch-shard-usage");
    // The index must be below the count, both must be numbers, and the count may not be 0. x.bmp
    // does not exist, so status 2 and not 1 shows that the shard is rejected before files are
    // looked at.
    for (const char* bad : {"3/3", "1", "a/2", "0/0"}) {
        const RunResult run = RunBatch(dir, {"--shard", bad, "x.bmp"});
        EXPECT_EQ(run.status, 2) << bad;
    }
}

TEST(BatchToolTest, ProgressAndSummaryOnlyOnATerminal) {
    const fs::path dir = FolderWith("batch-tty", {"picture.bmp", "notes.txt"});
    // `script` gives the tool a pseudo-terminal for its output.
    const std::string command = Quote(TAMBLOR_BINARY_DIR "/tamblor-batch") + " --max 20 picture.bmp notes.txt";
    // The command is quoted once more because script hands it to a shell of its own. With -e,
    // script returns the tool's status, so a failing run stops the test here. What the terminal
    // shows goes to the capture, and script's own record to /dev/null.
    ASSERT_EQ(test::Run("cd " + Quote(dir) + " && script -qec " + Quote(command) + " /dev/null >../tty-capture"), 0);
    const std::string screen = Slurp(dir.parent_path() / "tty-capture");
    // The terminal mixes standard output and standard error and adds control characters, so the
    // test looks for pieces of text and not for whole lines.
    EXPECT_NE(screen.find("files/s"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1 written, 1 skipped, 0 failed;"), std::string::npos) << screen;
    EXPECT_NE(screen.find("notes.txt: skipped: not an image file"), std::string::npos) << screen;

    // RunBatch captures the output and gives no terminal, so no progress may appear. --quiet also
    // drops the written names but keeps the skip message.
    const RunResult plain = RunBatch(dir, {"--max", "20", "--quiet", "picture.bmp", "notes.txt"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "notes.txt: skipped: not an image file\n");
    // The first run took picture.jpg, so a numbered file proves that the quiet run did convert.
    EXPECT_TRUE(fs::exists(dir / "picture[1].jpg"));
}

TEST(BatchToolTest, DocumentedGnuParallelRecipeRunsLocally) {
    const fs::path dir = FolderWith("batch-parallel", {"picture.bmp", "photo.jpg", "alpha.png"});
    WriteText(dir / "list.txt", "picture.bmp\nphoto.jpg\nalpha.png\n");
    fs::create_directories(dir / "out");
    // The README's command with the local machine (":") as the only host.
    const std::string recipe =
        "parallel --will-cite -S : --transferfile {} --return out/{.}.jpg --cleanup "
        "'mkdir -p out && " TAMBLOR_BINARY_DIR
        "/tamblor-batch --quiet --max 1000 --output-dir "
        "out {}' :::: list.txt";
    // The messages of parallel are dropped and only its status counts. It replaces {.} by the name
    // without extension, so the file it expects back for photo.jpg is out/photo.jpg, the name the
    // tool must choose.
    ASSERT_EQ(test::Run("cd " + Quote(dir) + " && " + recipe + " 2>/dev/null"), 0);
    EXPECT_EQ(Entries(dir / "out"), (std::set<std::string>{"picture.jpg", "photo.jpg", "alpha.jpg"}));
    // Compares one output with the reference at the recipe's size and the default quality of 90,
    // since the recipe gives none.
    EXPECT_EQ(ReadFile(dir / "out/photo.jpg"), ReferenceOutput(dir / "photo.jpg", 1000, 90));
}

// ---- the fast JPEG path

TEST(BatchToolTest, FastPathLooksLikeTheExactOneAndIsRepeatable) {
    // The sizes cover strong and mild reduction, a progressive source, a phone picture and, with
    // 200 for the 96 x 64 photo, enlargement.
    struct Case {
        const char* fixture;
        int maxSize;
    } cases[] = {{"processing/photo.jpg", 20},
                 {"processing/photo.jpg", 50},
                 {"processing/progressive.jpg", 30},
                 {"phone/orient-6.jpg", 20},
                 {"processing/photo.jpg", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " to " + std::to_string(c.maxSize));
        // Quality 95 for both keeps the encoding loss small, so what differs comes mainly from the
        // way the picture was scaled.
        const Bitmap exact = DecodedJpeg(Recompress(Fixture(c.fixture), c.maxSize, 95, {}).encoded);
        const Bitmap fast = DecodedJpeg(Recompress(Fixture(c.fixture), c.maxSize, 95, {.fast = true}).encoded);
        // Equal sizes are required before the pixels of the two can be compared one by one.
        ASSERT_EQ(fast.Width(), exact.Width());
        ASSERT_EQ(fast.Height(), exact.Height());
        // The fast route may give other pixels, so a floor of 30 dB is asked for and not equal
        // bytes.
        EXPECT_GE(test::Psnr(fast, exact), 30.0);
    }
    // A size of 0 and other formats take the exact path.
    EXPECT_EQ(Recompress(Fixture("processing/photo.jpg"), 0, 80, {.fast = true}).encoded,
              Recompress(Fixture("processing/photo.jpg"), 0, 80, {}).encoded);
    // For a source that is not a JPEG, the fast flag must not change one byte.
    EXPECT_EQ(Recompress(Fixture("processing/alpha.png"), 30, 80, {.fast = true}).encoded,
              Recompress(Fixture("processing/alpha.png"), 30, 80, {}).encoded);

    std::map<std::string, std::vector<uint8_t>> results[2];
    for (int jobs : {1, 2}) {
        const fs::path dir =
            FolderWith("batch-fast" + std::to_string(jobs), {"photo.jpg", "progressive.jpg", "alpha.png"});
        // photo.jpg is named twice, so the repeat needs photo[2].jpg and the numbering is tested
        // under two jobs as well.
        const RunResult run = RunBatch(dir, {"--fast", "--jobs", std::to_string(jobs), "--max", "40", "photo.jpg",
                                             "progressive.jpg", "alpha.png", "photo.jpg"});
        EXPECT_EQ(run.status, 0) << run.err;
        results[jobs - 1] = Contents(dir);
    }
    EXPECT_TRUE(results[0] == results[1]);
    // Ties the tool's --fast to the library's fast flag: at the same size and the default quality
    // 90, both must give the same bytes.
    EXPECT_EQ(results[0].at("photo[1].jpg"),
              Recompress(Fixture("processing/photo.jpg"), 40, 90, {.fast = true}).encoded);
}

}  // namespace
}  // namespace tamblor
