// tamblor-batch --target-quality: each output's Butteraugli distance measured
// on its own (the format's reference decoder, then butteraugli_main against
// the fitted picture) is within the level and quality - 1 is not; --format
// smallest against every single-format run; transparency never in a JPEG;
// a target size that conflicts; refused values; --jobs 2 against --jobs 1;
// the settings keys AUTO reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imaging/loading.h"
#include "imaging/process_file.h"
#include "imaging/settings_file.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunBatch;
using test::RunResult;

// The box size handed to --max for the fitted PNG and for the outputs measured against it. Both
// need the same value, because the distance compares two pictures pixel by pixel and they must
// have equal dimensions.
constexpr int kMax = 200;

fs::path Source(const std::string& name) { return test::Fixture("output_formats/" + name); }

// A copy of the sources in a fresh folder, so that the outputs land beside them.
fs::path SourcesIn(const std::string& scratch, const std::vector<std::string>& names) {
    // ScratchDir empties the folder first. copy_file throws when its target exists, and several
    // tests count the files in the folder afterwards, so leftovers would break both.
    const fs::path dir = test::ScratchDir(scratch);
    for (const std::string& name : names) fs::copy_file(Source(name), dir / name);
    return dir;
}

// Only "jpeg" differs from its file extension: "jpeg" gives ".jpg", "webp" gives ".webp". The
// leading dot is included so that the result compares equal to path::extension().
std::string Extension(const std::string& format) { return format == "jpeg" ? ".jpg" : "." + format; }

// The one file a run wrote (its standard output's only line).
fs::path Written(const fs::path& dir, const RunResult& run) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
    // functions. The --verbose lines go to standard error and do not disturb this count.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    return dir / run.out.substr(0, run.out.find('\n'));
}

// The picture a file holds, as its format's reference decoder gives it (djpeg,
// dwebp, avifdec, djxl; PNG as it is), alpha kept.
LoadedPicture ReferenceDecode(const fs::path& file) {
    // The extension picks the decoder, so a file must carry the extension of its real format. PNG
    // needs no tool and is read straight away.
    const std::string ext = file.extension().string();
    if (ext == ".png") return LoadPictureFromFile(file);
    // The new extension is added to the whole name, as in photo.webp.pam, so the decoded file
    // cannot replace a photo.png that lies beside it. PAM and PNG can carry alpha; PPM cannot,
    // which is enough for JPEG.
    const fs::path decoded = file.string() + (ext == ".jpg" ? ".ppm" : ext == ".webp" ? ".pam" : ".png");
    std::string command;
    if (ext == ".jpg") command = "djpeg -outfile " + Quote(decoded) + " " + Quote(file);
    if (ext == ".webp") command = "dwebp -quiet -pam " + Quote(file) + " -o " + Quote(decoded);
    // avifdec and djxl are told to write 8 bits a sample, the depth at which WritePpmOver later
    // blends and writes both pictures.
    if (ext == ".avif") command = "avifdec -d 8 " + Quote(file) + " " + Quote(decoded);
    if (ext == ".jxl") command = "djxl " + Quote(file) + " " + Quote(decoded) + " --bits_per_sample=8";
    EXPECT_EQ(test::Run(command + " >/dev/null 2>&1"), 0) << command;
    LoadedPicture picture = LoadPictureFromFile(decoded);
    // The decoded file goes only after it has been loaded; the folder keeps the encoded output,
    // which the caller still needs.
    fs::remove(decoded);
    return picture;
}

// The picture over a grey level (255 white, 0 black) as an 8-bit PPM file,
// with the readers' own rounding of the blend.
void WritePpmOver(const LoadedPicture& picture, int background, const fs::path& path) {
    // The picture is const and is used again for the second background, so the change of pixel
    // format is made on a separate Bitmap. Four bytes a pixel are needed for the indexing below.
    Bitmap pixels = picture.pixels;
    pixels.SetPixelFormat(PixelFormat::pf32bit);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << pixels.Width() << ' ' << pixels.Height() << "\n255\n";
    for (int y = 0; y < pixels.Height(); ++y)
        for (int x = 0; x < pixels.Width(); ++x) {
            // The bytes of a pixel lie as blue, green, red, alpha. PPM wants red first, hence the
            // order 2, 1, 0 in the inner loop.
            const uint8_t* p = pixels.ScanLine(y) + 4 * x;
            // Without transparency the fourth byte says nothing about the pixel, so it is ignored
            // and the pixel counts as opaque.
            const int a = picture.hasAlpha ? p[3] : 255;
            // Adding 127 before the division rounds to the nearest level. A value of 101 at alpha
            // 100 over black is (10100 + 127) / 255 = 40, where plain division would give 39.
            // Alpha 255 returns the value itself and alpha 0 the background.
            for (int c : {2, 1, 0}) out.put(static_cast<char>((p[c] * a + background * (255 - a) + 127) / 255));
        }
}

// The 3-norm butteraugli_main prints for the two files.
double ToolDistance(const fs::path& reference, const fs::path& distorted) {
    // The tool's printout is captured in a file named after the reference. Standard error goes
    // into it too, so that a failed check below can show whatever the tool said.
    const fs::path text = reference.string() + ".distance";
    EXPECT_EQ(test::Run("butteraugli_main " + Quote(reference) + " " + Quote(distorted) + " >" + Quote(text) + " 2>&1"),
              0);
    const std::string printed = test::Slurp(text);
    const size_t at = printed.find("3-norm: ");
    EXPECT_NE(at, std::string::npos) << printed;
    // The label is 8 characters long, and stod stops at the end of the number. A missing figure
    // becomes 1e9, which cannot pass as being within a level. Where a caller expects a large
    // distance, the failed check above still fails the test.
    return at == std::string::npos ? 1e9 : std::stod(printed.substr(at + 8));
}

// The distance of `output` from `fitted` as butteraugli_main measures it,
// over white and, where either picture has transparency, over black too: the
// worse of the two.
double IndependentDistance(const fs::path& fitted, const fs::path& output) {
    // The fitted picture is loaded once and decoded by the program's own reader, as it is a
    // lossless PNG; only the output goes through an outside decoder.
    const LoadedPicture reference = LoadPictureFromFile(fitted);
    const LoadedPicture decoded = ReferenceDecode(output);
    double worst = 0;
    // One background is not enough for transparency: a wrong alpha on a white pixel cannot be seen
    // over white, but shows over black.
    for (int background : {255, 0}) {
        // Two opaque pictures look the same over either background, so the black pass would only
        // repeat the white one. One picture with alpha is enough to need it, which catches an
        // output that lost its transparency.
        if (background == 0 && !reference.hasAlpha && !decoded.hasAlpha) break;
        const fs::path a = output.string() + ".ref.ppm", b = output.string() + ".out.ppm";
        // Both pictures are blended by the same function over the same grey, so the rounding of
        // the blend is alike on both sides and adds no difference of its own.
        WritePpmOver(reference, background, a);
        WritePpmOver(decoded, background, b);
        worst = std::max(worst, ToolDistance(a, b));
        fs::remove(a);
        fs::remove(b);
    }
    return worst;
}

// The number after `label` in a --verbose line ("quality 61" -> 61).
double NumberAfter(const std::string& text, const std::string& label) {
    // Finds the first occurrence only, so callers put punctuation in the label: "; median distance
    // " and ", distance " cannot be mistaken for each other. A missing label fails the test and
    // gives -1.
    const size_t at = text.find(label);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? -1 : std::stod(text.substr(at + label.size()));
}

// Each case first makes the fitted PNG, then takes every format through two runs: one with the
// target, whose chosen quality is read from the verbose line, and one at a fixed quality one step
// lower.
TEST(TargetQualityTest, EachOutputIsWithinTheLevelAndQualityMinusOneIsNot) {
    // The fitted picture, written lossless as PNG, is the reference; each
    // output is decoded by its format's own tool and measured by libjxl's
    // butteraugli_main: within D. The same format at quality - 1, encoded
    // without a target, is over D: the choice is the lowest that passes.
    struct Case {
        const char* source;
        // The level as typed on the command line, either a name or a number.
        const char* level;
        // The limit the level has to mean, written out here, so the table also checks that, for
        // example, "web" stands for 2.5.
        double distance;
        // The rows for alpha.png leave out jpeg, which cannot hold the transparency.
        std::vector<const char*> formats;
    } cases[] = {
        {"photo.jpg", "lossless-looking", 1.0, {"jpeg", "webp", "avif", "jxl"}},
        {"photo.jpg", "high", 1.5, {"jpeg", "webp", "avif", "jxl"}},
        {"large.jpg", "web", 2.5, {"jpeg", "webp", "avif", "jxl"}},
        {"large.jpg", "0.8", 0.8, {"jpeg", "jxl"}},
        {"alpha.png", "high", 1.5, {"webp", "avif", "jxl"}},
        {"alpha.png", "web", 2.5, {"webp", "avif"}},
    };
    // Starts at 100, so that the check after the loops fails if no run chose a quality under 90.
    int lowest = 100;
    for (const Case& t : cases) {
        // Source and level are both part of the folder's name, because photo.jpg and the others
        // appear in more than one row and each row needs its own folder.
        const fs::path dir = SourcesIn(std::string("levels-") + t.source + "-" + t.level, {t.source});
        // The same --max and source as in the runs below, so the only difference between this
        // picture and an output is the lossy encoding.
        const RunResult fitted = RunBatch(dir, {"--max", std::to_string(kMax), "--format", "png", t.source}, "fitted");
        ASSERT_EQ(fitted.status, 0) << fitted.err;
        // The name comes from what the run printed, not from a name built here: for alpha.png the
        // source already has the extension of the output.
        const fs::path reference = Written(dir, fitted);
        for (const char* format : t.formats) {
            SCOPED_TRACE(std::string(t.source) + " " + format + " " + t.level);
            // --verbose is what puts the quality and the distance on standard error, where the
            // lines below read them.
            const RunResult run = RunBatch(dir, {"--max", std::to_string(kMax), "--format", format, "--target-quality",
                                                 t.level, "--verbose", t.source});
            ASSERT_EQ(run.status, 0) << run.err;
            const fs::path output = Written(dir, run);
            EXPECT_EQ(output.extension(), Extension(format));
            const int quality = static_cast<int>(NumberAfter(run.err, ", quality "));
            const double reported = NumberAfter(run.err, ", distance ");
            const double measured = IndependentDistance(reference, output);
            std::printf("  %-9s %-5s %-16s quality %3d, distance %.3f (butteraugli_main %.3f), %ju bytes\n", t.source,
                        format, t.level, quality, reported, measured, static_cast<uintmax_t>(fs::file_size(output)));
            // The program's own figure must agree with the outside tool's. A larger gap would mean
            // that the search compares another picture, or in another way, than this test does.
            EXPECT_NEAR(measured, reported, 0.002);
            // The limit is applied to the independent measurement and without any tolerance; the
            // reported number alone would prove nothing.
            EXPECT_LE(measured, t.distance);
            lowest = std::min(lowest, quality);
            // Quality 1 is left alone, since there is no lower step to show as failing.
            if (quality > 1) {
                const RunResult below = RunBatch(dir,
                                                 {"--max", std::to_string(kMax), "--format", format, "--quality",
                                                  std::to_string(quality - 1), t.source},
                                                 "below");
                ASSERT_EQ(below.status, 0) << below.err;
                const fs::path worse = Written(dir, below);
                // Strictly greater: had the lower quality also measured exactly the limit, it
                // would have passed and should have been chosen. With a choice of 61, the run at
                // 60 must be over.
                EXPECT_GT(IndependentDistance(reference, worse), t.distance) << "quality " << quality - 1;
                fs::remove(worse);
            }
            // remove returns false for a file that is already gone instead of throwing, so this
            // line also holds if the run at the lower quality used the same name.
            fs::remove(output);
        }
    }
    EXPECT_LT(lowest, 90);  // the table tests real choices, not the top of the scale
}

// Runs smallest once, then each candidate format alone at the same level. The first file may not
// be larger than any of the others, and must equal byte for byte the one of its own format.
TEST(TargetQualityTest, SmallestIsNoLargerThanAnySingleFormatAndNeverJpegForAlpha) {
    struct Case {
        const char* source;
        std::vector<std::string> formats;  // those --formats names; empty: all
        std::vector<std::string> tried;    // the single-format runs to compare with
    } cases[] = {
        {"photo.jpg", {}, {"jpeg", "webp", "avif", "jxl", "png"}},
        {"large.jpg", {"jpeg", "webp"}, {"jpeg", "webp"}},
        {"alpha.png", {}, {"webp", "avif", "jxl", "png"}},
        {"alpha.png", {"jpeg", "webp"}, {"webp"}},
    };
    for (const Case& t : cases) {
        std::string list;
        // Joins the names with commas and none at the end: "jpeg", "webp" become "jpeg,webp". An
        // empty list stays an empty string.
        for (const std::string& name : t.formats) list += (list.empty() ? "" : ",") + name;
        SCOPED_TRACE(std::string(t.source) + " --formats " + list);
        const fs::path dir = SourcesIn(std::string("smallest-") + t.source + list, {t.source});
        std::vector<std::string> args = {"--max", std::to_string(kMax), "--format", "smallest", "--target-quality",
                                         "high",  "--verbose"};
        // The option is left out altogether for an empty list, so that these rows test the
        // program's default set of formats.
        if (!list.empty()) args.insert(args.end(), {"--formats", list});
        args.push_back(t.source);
        const RunResult run = RunBatch(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const fs::path smallest = Written(dir, run);
        // Read into memory and removed before the single runs start, since the run of the same
        // format may want the same file name.
        const std::vector<uint8_t> bytes = test::ReadFile(smallest);
        fs::remove(smallest);
        const std::string ext = smallest.extension().string();
        // This is also the check on transparency: the last row names jpeg in --formats but not in
        // tried, so a .jpg for alpha.png fails here.
        EXPECT_TRUE(std::any_of(t.tried.begin(), t.tried.end(), [&](auto& f) { return Extension(f) == ext; })) << ext;
        std::printf("  %-9s smallest of %-26s: %s, %zu bytes\n", t.source, list.empty() ? "all" : list.c_str(),
                    ext.c_str(), bytes.size());
        for (const std::string& format : t.tried) {
            const RunResult single = RunBatch(
                dir, {"--max", std::to_string(kMax), "--format", format, "--target-quality", "high", t.source}, format);
            ASSERT_EQ(single.status, 0) << single.err;
            const fs::path output = Written(dir, single);
            const std::vector<uint8_t> other = test::ReadFile(output);
            // Equality is allowed because one of the single runs produces the chosen file again.
            EXPECT_LE(bytes.size(), other.size()) << format;
            // The format chosen writes what its own run writes.
            if (Extension(format) == ext) {
                EXPECT_TRUE(bytes == other) << format;
            }
            fs::remove(output);
        }
    }
}

// With jpeg as the only candidate nothing can hold alpha.png. That is a failure of the file,
// status 1, and not a usage error, which would be 2.
TEST(TargetQualityTest, AFormatsListThatHoldsNoTransparencyFailsAndWritesNothing) {
    const fs::path dir = SourcesIn("smallest-jpeg-alpha", {"alpha.png"});
    const RunResult run =
        RunBatch(dir, {"--format", "smallest", "--formats", "jpeg", "--target-quality", "web", "alpha.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "alpha.png: failed: none of the formats given holds a picture with transparency\n");
    // The one file left is the source. RunBatch keeps its captured output in a folder beside this
    // one, so that does not count, while a half-written output would.
    EXPECT_EQ(test::Contents(dir).size(), 1u);
}

// Each row asks for a distance that cannot fit in its size. The run must fail rather than give up
// either demand, and its message must name both.
TEST(TargetQualityTest, AConflictingTargetSizeFailsWithBothNumbersAndWritesNothing) {
    struct Case {
        std::vector<std::string> args;
        // The text stops before the number of bytes needed, since that number depends on the
        // encoders.
        const char* reason;
    } cases[] = {
        {{"--format", "jpeg", "--target-quality", "lossless-looking", "--target-size", "2k"},
         "large.jpg: failed: Butteraugli distance 1 needs "},
        {{"--format", "webp", "--target-quality", "0.7", "--target-size", "3000"},
         "large.jpg: failed: Butteraugli distance 0.7 needs "},
        {{"--format", "smallest", "--formats", "webp,avif", "--target-quality", "high", "--target-size", "1k"},
         "large.jpg: failed: Butteraugli distance 1.5 needs "},
    };
    int n = 0;
    for (const Case& t : cases) {
        // The second argument is the format's name, which tells the rows apart in a failure
        // message.
        SCOPED_TRACE(t.args[1]);
        const fs::path dir = SourcesIn("conflict-" + std::to_string(n++), {"large.jpg"});
        std::vector<std::string> args = {"--max", "400"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        args.push_back("large.jpg");
        const RunResult run = RunBatch(dir, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // rfind with position 0 looks only at the start of the text, so this is a test for a
        // prefix.
        EXPECT_EQ(run.err.rfind(t.reason, 0), 0u) << run.err;
        // The size as the message words it. The last argument is the value of --target-size: "2k"
        // becomes "2 KB", while a number without a suffix is given in bytes.
        const std::string size = t.args.back() == "2k" ? "2 KB" : t.args.back() == "1k" ? "1 KB" : "3000 bytes";
        EXPECT_NE(run.err.find("over the target size of " + size), std::string::npos) << run.err;
        EXPECT_EQ(test::Contents(dir).size(), 1u);
    }
    // A size that holds the distance's output: both hold, and the file is that output.
    const fs::path dir = SourcesIn("conflict-none", {"large.jpg"});
    const RunResult free = RunBatch(dir, {"--max", "400", "--target-quality", "web", "large.jpg"}, "free");
    ASSERT_EQ(free.status, 0) << free.err;
    // Kept in memory, because the second run works in the same folder and may write to the same
    // name.
    const std::vector<uint8_t> alone = test::ReadFile(Written(dir, free));
    // The target size is exactly the size of the first output, the tightest limit that still holds
    // it. An output equal to the limit must therefore be accepted, and the size must not change
    // the choice.
    const RunResult both = RunBatch(
        dir, {"--max", "400", "--target-quality", "web", "--target-size", std::to_string(alone.size()), "large.jpg"},
        "both");
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(test::ReadFile(Written(dir, both)) == alone);
}

// Usage errors end with status 2 before any file is written. The rows cover values just outside
// the range from 0.3 to 10, spellings other than a plain decimal number, and options that do not
// go together.
TEST(TargetQualityTest, RefusedValuesAreUsageErrorsAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        // Compared as the start of the error text after the program's name, so a row may give only
        // the first part of a longer message.
        const char* message;
    } cases[] = {
        {{"--target-quality", "fine"},
         "--target-quality: 'fine' is no quality level (expected lossless-looking, high, web or a Butteraugli "
         "distance from 0.3 to 10)"},
        {{"--target-quality", "0.2"}, "--target-quality: distance 0.2 is out of range"},
        {{"--target-quality=10.5"}, "--target-quality: distance 10.5 is out of range"},
        {{"--target-quality", "-1"}, "--target-quality: '-1' is no quality level"},
        {{"--target-quality", "1e0"}, "--target-quality: '1e0' is no quality level"},
        {{"--target-quality", ""}, "--target-quality: '' is no quality level"},
        {{"--format", "smallest"}, "--format smallest needs --target-quality"},
        {{"--format", "smallest", "--target-quality", "web", "--formats", "jpeg,gif"},
         "invalid value 'jpeg,gif' for --formats (expected a comma list of jpeg,webp,avif,jxl,png)"},
        {{"--format", "smallest", "--target-quality", "web", "--formats", "webp,"},
         "invalid value 'webp,' for --formats"},
        {{"--format", "webp", "--target-quality", "web", "--formats", "webp"}, "--formats needs --format smallest"},
        {{"--format", "webp", "--target-quality", "web", "--lossless"},
         "--lossless and --target-quality exclude each other"},
        {{"--format", "smallest", "--target-quality", "web", "--lossless"},
         "--lossless is not available for --format smallest"},
    };
    int n = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.message);
        const fs::path dir = SourcesIn("refused-" + std::to_string(n++), {"photo.jpg"});
        std::vector<std::string> args = t.args;
        // A good source file is always given, so the refusal can only come from the options.
        args.push_back("photo.jpg");
        const RunResult run = RunBatch(dir, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(std::string("tamblor-batch: ") + t.message, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(test::Contents(dir).size(), 1u);
    }
}

// The same five files go through one job and then two. Names and bytes must match, and the verbose
// lines must keep the order of the arguments however the work was shared out.
TEST(TargetQualityTest, TwoJobsWriteTheBytesOfOneAndVerboseEndsWithTheMedian) {
    const std::vector<std::string> sources = {"photo.jpg", "alpha.png", "large.jpg", "grey.jpg", "portrait-6.jpg"};
    // Index 0 holds the folder after the run with one job, index 1 after the run with two, each as
    // file name to bytes.
    std::map<std::string, std::vector<uint8_t>> outputs[2];
    for (int jobs : {1, 2}) {
        const fs::path dir = SourcesIn("quality-jobs" + std::to_string(jobs), sources);
        std::vector<std::string> args = {"--max",    "120",      "--jobs",           std::to_string(jobs),
                                         "--format", "smallest", "--target-quality", "high",
                                         "--verbose"};
        args.insert(args.end(), sources.begin(), sources.end());
        const RunResult run = RunBatch(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        outputs[jobs - 1] = test::Contents(dir);
        // One line per file with format, quality, distance, size and time, in
        // order, then the summary with the median of the distances.
        std::vector<double> distances;
        // Walks through standard error line by line: start is the beginning of the current line
        // and, after the loop, of the summary.
        size_t start = 0;
        for (const std::string& source : sources) {
            const size_t end = run.err.find('\n', start);
            const std::string line = run.err.substr(start, end - start);
            EXPECT_EQ(line.rfind(source + ": ", 0), 0u) << line;
            EXPECT_NE(line.find(", quality "), std::string::npos) << line;
            EXPECT_NE(line.find(" KB, "), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.size() - 2), " s") << line;
            distances.push_back(NumberAfter(line, ", distance "));
            // 1.5 is the distance of "high", the level asked for above.
            EXPECT_LE(distances.back(), 1.5);
            start = end + 1;
        }
        std::sort(distances.begin(), distances.end());
        const std::string summary = run.err.substr(start);
        EXPECT_EQ(summary.rfind("5 written, 0 skipped, 0 failed; ", 0), 0u) << summary;
        // Five distances, sorted, have their median at index 2. All these numbers are read back
        // from printed text, hence a small tolerance instead of equality.
        EXPECT_NEAR(NumberAfter(summary, "; median distance "), distances[2], 0.0005) << summary;
    }
    // Five sources and five outputs: every output got a name of its own and none took the place of
    // a source.
    EXPECT_EQ(outputs[0].size(), 10u);
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

TEST(TargetQualityTest, JxlOfAJpegKeepsItsCoefficientsOnlyWhenThatIsSmaller) {
    // At --max 0 a JPEG's own coefficients are a JPEG XL at distance 0; the
    // search's lossy file is written instead when it is smaller. The source is
    // a JPEG at quality 30, whose blocks cost a lossy encode many bytes at
    // small distances.
    struct Case {
        const char* level;
        // Whether the file with the JPEG's own coefficients is expected to win: at 0.3 it does, at
        // web the lossy file is smaller.
        bool kept;
    } cases[] = {{"0.3", true}, {"web", false}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.level);
        const fs::path dir = SourcesIn(std::string("jxl-kept-") + t.level, {"large.jpg"});
        // Makes the quality 30 source from the fixture. It is written to the parent folder, so
        // that it keeps the name large.jpg without meeting the original.
        const RunResult low =
            RunBatch(dir, {"--max", "0", "--quality", "30", "--output-dir", "..", "large.jpg"}, "low");
        ASSERT_EQ(low.status, 0) << low.err;
        // rename replaces the existing file, so from here on large.jpg in the folder is the
        // low-quality one.
        fs::rename(dir / "../large.jpg", dir / "large.jpg");
        // Without a target this run keeps the coefficients, and its size is the mark that the run
        // with a target has to meet.
        const RunResult plain = RunBatch(dir, {"--max", "0", "--format", "jxl", "large.jpg"}, "plain");
        ASSERT_EQ(plain.status, 0) << plain.err;
        const fs::path keptFile = Written(dir, plain);
        const auto keptBytes = fs::file_size(keptFile);
        // Removed so that the folder again holds the source alone when the run under test starts.
        fs::remove(keptFile);
        const RunResult run =
            RunBatch(dir, {"--max", "0", "--format", "jxl", "--target-quality", t.level, "--verbose", "large.jpg"});
        ASSERT_EQ(run.status, 0) << run.err;
        const fs::path output = Written(dir, run);
        // True in both rows: either the same coefficients are written, or a lossy file that beat
        // them.
        EXPECT_LE(fs::file_size(output), keptBytes);
        // The line must begin with this text exactly when the coefficients are expected to be
        // kept, so the web row also fails if they are kept there.
        EXPECT_EQ(run.err.find("large.jpg: JPEG XL, the JPEG's own coefficients kept losslessly, distance 0, ") == 0,
                  t.kept)
            << run.err;
    }
}

// Three steps: rules read from hand-written text, rules written and read again, and a picture
// processed with rules from a file.
TEST(TargetQualityTest, SettingsKeysReachAuto) {
    const fs::path dir = test::ScratchDir("quality-settings");
    struct Case {
        const char* text;
        // The distance expected in the rules; 0 stands for no target.
        double distance;
        std::string format;
        std::vector<std::string> formats;
    } cases[] = {
        {"TargetQuality=high\r\nFormat=smallest\r\nFormats=JPEG,webp\r\n", 1.5, "smallest", {"jpeg", "webp"}},
        {"targetquality=0.75\r\nformat=avif\r\n", 0.75, "avif", {}},
        {"TargetQuality=Web\r\nFormats=webp,gif\r\n", 2.5, "jpeg", {}},
        // Smallest without a level is JPEG; a level that is none is no target.
        {"TargetQuality=fine\r\nFormat=smallest\r\n", 0, "jpeg", {}},
        {"TargetQuality=12\r\nFormat=webp\r\n", 0, "webp", {}},
        // Lossless and a target quality exclude each other: lossy.
        {"TargetQuality=1\r\nFormat=jxl\r\nLossless=1\r\n", 1.0, "jxl", {}},
    };
    for (const Case& t : cases) {
        const fs::path path = dir / "t.dat";
        // The text is written as UTF-16 with its byte order mark. t.dat is overwritten for each
        // row, so no key of an earlier row remains.
        test::WriteFile(path, test::Utf16File(std::string("[Settings]\r\n") + t.text));
        SettingsFile settings(path);
        const CompressRules rules = settings.Rules();
        EXPECT_EQ(rules.targetDistance, t.distance) << t.text;
        EXPECT_EQ(rules.format, t.format) << t.text;
        EXPECT_EQ(rules.smallestFormats, t.formats) << t.text;
        // Holds for every row, including the last, where the file does say Lossless=1 but a target
        // quality is set as well.
        EXPECT_FALSE(rules.lossless) << t.text;
    }
    // Written back as the levels' names or the number.
    for (const double distance : {1.0, 1.5, 2.5, 0.7, 0.0}) {
        const fs::path path = dir / "round.dat";
        CompressRules rules;
        rules.targetDistance = distance;
        rules.format = "smallest";
        rules.smallestFormats = {"webp", "avif"};
        // Smallest needs a target, and without one it is read back as jpeg, as a row above shows.
        // The rules for 0 are therefore the defaults, or the comparison below could not hold.
        if (distance == 0) rules = CompressRules{};
        {
            // The block ends the life of the writing object before the file is opened again, so
            // the comparison sees what is in the file and not what an object remembers.
            SettingsFile settings(path);
            settings.WriteRules(rules);
        }
        SettingsFile reread(path);
        EXPECT_EQ(reread.Rules(), rules) << distance;
        // The three distances that have a name are stored by name. Another number must come back
        // in its short form, "0.7", without the digits of its binary value.
        const char* text = distance == 1.0   ? "lossless-looking"
                           : distance == 1.5 ? "high"
                           : distance == 2.5 ? "web"
                           : distance == 0.7 ? "0.7"
                                             : "";
        EXPECT_EQ(reread.ReadString(kSettingsSection, "TargetQuality"), text);
        // The next distance starts without a file, so a key that WriteRules failed to write cannot
        // be hidden by one from the round before.
        fs::remove(path);
    }
    // AUTO's ProcessFile with the keys: the smallest passing WebP or JPEG.
    const fs::path path = dir / "auto.dat";
    test::WriteFile(path, test::Utf16File("[Settings]\r\nFormat=smallest\r\nTargetQuality=web\r\nFormats=webp\r\n"));
    const fs::path photos = SourcesIn("quality-auto", {"alpha.png"});
    // A quality is passed as well, but with a target in the rules the result is held to the
    // distance checked below.
    const FileResult result = ProcessFile(photos / "alpha.png", kMax, 90, SettingsFile(path).Rules());
    ASSERT_FALSE(result.Failed()) << result.error;
    EXPECT_EQ(result.written, photos / "alpha.webp");
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(result.distance);
    EXPECT_LE(*result.distance, 2.5);
}

}  // namespace
}  // namespace tamblor
