// The size rules: byte sizes as the user writes them, the target-size search,
// the settings keys, and the rules through the engine and tamblor-batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/stream.h"
#include "imaging/compress_rules.h"
#include "imaging/loading.h"
#include "imaging/process_file.h"
#include "imaging/resize_rotate.h"
#include "imaging/settings_file.h"
#include "imaging/target_size.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Contents;
using test::Fixture;
using test::Quote;
using test::ReadFile;
using test::RunBatch;
using test::RunResult;
using test::ScratchDir;
using test::Slurp;
using test::Utf16File;
using test::WriteFile;

// A photo-like test card: smooth gradients under a little deterministic noise,
// so that the JPEG size grows steadily with the quality.
Bitmap TestCard(int width, int height, PixelFormat format) {
    Bitmap bitmap(width, height, format);
    // Any format other than pf32bit is taken as three bytes per pixel. The fourth byte of a 32-bit
    // pixel is left as the bitmap's constructor made it.
    const int bytesPerPixel = format == PixelFormat::pf32bit ? 4 : 3;
    // The fixed start value gives the same card at every call, so sizes measured on one card hold
    // for another of the same dimensions and format.
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps at 32 bits, which this generator relies on.
            seed = seed * 1664525u + 1013904223u;
            // The top five bits give 0 to 31, so the noise runs from -16 to 15. One value serves
            // all three channels of a pixel.
            const int noise = static_cast<int>(seed >> 27) - 16;
            for (int c = 0; c < 3; ++c) {
                // Each channel gets its own slope. At x = 160, y = 0 on a card 320 wide, channels
                // 0, 1 and 2 get 63, 127 and 191.
                const int base = (x * (c + 1) * 255 / width + y * (3 - c) * 255 / height) / 2;
                // Near the bottom right corner the base comes close to 510; without the clamp the
                // cast would wrap bright pixels round to dark ones.
                row[x * bytesPerPixel + c] = static_cast<uint8_t>(std::clamp(base + noise, 0, 255));
            }
        }
    }
    return bitmap;
}

std::vector<uint8_t> EncodeAt(const Bitmap& bitmap, int quality, bool optimize = false) {
    // Only the quality and the coding option depart from the defaults. The search is expected to
    // encode with these same settings, or the byte comparisons below would fail.
    JPEGSettings settings = JPEGDefaults();
    settings.JPEGQuality = static_cast<uint8_t>(quality);
    settings.OptimizeCoding = optimize;
    return EncodeJPEG(bitmap, settings);
}

// ---- byte sizes and the unreachable-target message

TEST(ByteSizeTest, ParseTable) {
    struct Case {
        const char* text;
        // Accepted are plain digits with at most one suffix letter, k for 1024 or m for 1048576:
        // 3m is 3 * 1048576 = 3145728. Zero, signs, spaces and hex are refused. 2^53 k would be
        // 2^63, one more than INT64_MAX.
        std::optional<int64_t> bytes;
    } cases[] = {
        {"1", 1},
        {"200000", 200000},
        {"200k", 204800},
        {"200K", 204800},
        {"3m", 3145728},
        {"3M", 3145728},
        {"007k", 7168},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},  // beyond 64 bits
        {"9007199254740992k", std::nullopt},    // 2^53 KB overflows
        {"0", std::nullopt},
        {"0k", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"", std::nullopt},
        {"k", std::nullopt},
        {"20 k", std::nullopt},
        {"20kb", std::nullopt},
        {"1.5m", std::nullopt},
        {"20g", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << '"' << c.text << '"';
}

// A size is shown in the largest unit that divides it exactly: 1536 * 1024 is not a whole number
// of megabytes, so it stays in KB, and 20000 is not a whole number of KB, so it stays in bytes.
TEST(ByteSizeTest, FormatAndUnreachableText) {
    EXPECT_EQ(FormatByteSize(20480), "20 KB");
    EXPECT_EQ(FormatByteSize(1048576), "1 MB");
    EXPECT_EQ(FormatByteSize(1536 * 1024), "1536 KB");
    EXPECT_EQ(FormatByteSize(20000), "20000 bytes");
    struct Case {
        int64_t target;
        int side;
        // The smallest size is always shown in whole KB: 3000000 / 1024 is about 2929.7 and reads
        // as 2930 KB, while the target keeps its exact form.
        int64_t smallest;
        const char* text;
    } cases[] = {
        {20480, 1000, 31 * 1024, "cannot reach 20 KB at 1000 px: 31 KB at quality 1"},
        // The smallest size is rounded up: 20481 bytes never reads as "20 KB".
        {20480, 1000, 20481, "cannot reach 20 KB at 1000 px: 21 KB at quality 1"},
        {20000, 640, 20001, "cannot reach 20000 bytes at 640 px: 20 KB at quality 1"},
        {2 * 1048576, 4000, 3000000, "cannot reach 2 MB at 4000 px: 2930 KB at quality 1"},
    };
    for (const Case& c : cases) {
        const ETargetUnreachable error(c.target, c.side, c.smallest);
        EXPECT_STREQ(error.what(), c.text);
        // The rounding touches only the text; the accessors return the numbers as given.
        EXPECT_EQ(error.TargetSize(), c.target);
        EXPECT_EQ(error.LongerSide(), c.side);
        EXPECT_EQ(error.SmallestSize(), c.smallest);
    }
}

// ---- the target-size search on one bitmap

TEST(TargetSizeTest, HighestQualityThatFits) {
    for (const PixelFormat format : {PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        const Bitmap card = TestCard(320, 240, format);
        // The sizes at both ends of the quality scale, from which the targets below are built so
        // that they can be reached.
        const int64_t q1 = static_cast<int64_t>(EncodeAt(card, 1).size());
        const int64_t q100 = static_cast<int64_t>(EncodeAt(card, 100).size());
        for (const bool optimize : {false, true}) {
            // extra counts against the target on top of the JPEG's own bytes, so the encoded data
            // has to stay below the target by that much.
            for (const int64_t extra : {int64_t{0}, int64_t{3000}}) {
                // The first target leaves exactly the room that plain coding needs at quality 1,
                // which tests that a size equal to the target fits. The last does the same for
                // quality 100.
                for (const int64_t target : {q1 + extra, (q1 + q100) / 3 + extra, q100 / 2, q100 + extra}) {
                    const TargetEncode found = EncodeForTargetSize(card, target, optimize, extra);
                    ASSERT_GE(found.quality, 1);
                    ASSERT_LE(found.quality, 100);
                    // The returned bytes must be a complete encode at the reported quality, not
                    // left over from another step of the search.
                    EXPECT_EQ(found.jpeg, EncodeAt(card, found.quality, optimize));
                    EXPECT_LE(static_cast<int64_t>(found.jpeg.size()) + extra, target);
                    if (found.quality < 100) {
                        // Together with the fit above, this pins the answer from both sides: one
                        // step higher must already be too large. Quality 100 has no next step and
                        // is skipped.
                        EXPECT_GT(static_cast<int64_t>(EncodeAt(card, found.quality + 1, optimize).size()) + extra,
                                  target)
                            << "quality " << found.quality << " is not the highest that fits " << target;
                    }
                }
            }
        }
        EXPECT_EQ(EncodeForTargetSize(card, q100, false).quality, 100);
    }
}

TEST(TargetSizeTest, BelowQualityOneIsUnreachable) {
    const Bitmap card = TestCard(300, 200, PixelFormat::pf24bit);
    // One byte less than this is the tightest target that cannot be met.
    const int64_t q1 = static_cast<int64_t>(EncodeAt(card, 1).size());
    for (const int64_t extra : {int64_t{0}, int64_t{500}}) {
        try {
            EncodeForTargetSize(card, q1 - 1, false, extra);
            // Without this line a search that returned normally would pass the test unnoticed.
            ADD_FAILURE() << "a target below quality 1 was reached";
        } catch (const ETargetUnreachable& e) {
            EXPECT_EQ(e.TargetSize(), q1 - 1);
            EXPECT_EQ(e.LongerSide(), 300);
            // The reported size includes the extra bytes, because that total is what has to fit:
            // with 500 extra it is q1 + 500.
            EXPECT_EQ(e.SmallestSize(), q1 + extra);
        }
    }
}

// ---- settings keys

TEST(SizeRulesSettingsTest, DefaultsRoundTripAndClamping) {
    const fs::path dir = ScratchDir("size-rules-settings");
    {
        const fs::path path = dir / "empty.dat";
        // The file does not exist yet, so all rules must come out as their defaults.
        SettingsFile settings(path);
        EXPECT_EQ(settings.Rules(), CompressRules{});
    }
    {
        const fs::path path = dir / "round.dat";
        CompressRules rules;
        rules.targetSize = 204800;
        rules.noEnlarge = rules.neverLarger = rules.optimize = rules.keepMetadata = rules.fast = true;
        {
            // The scope must close before the file is read again, since the destructor does the
            // writing.
            SettingsFile settings(path);
            settings.WriteRules(rules);
        }
        SettingsFile reread(path);
        EXPECT_EQ(reread.Rules(), rules);
        // The raw text is checked as well, so that a size stays a plain decimal number and a
        // switch a 1 in the file.
        EXPECT_EQ(reread.ReadString(kSettingsSection, "TargetSize"), "204800");
        EXPECT_EQ(reread.ReadString(kSettingsSection, "KeepMetadata"), "1");
        rules = CompressRules{};
        rules.targetSize = int64_t{1} << 40;  // beyond what the file holds
        reread.WriteRules(rules);
        // 2^40 does not fit the file's 32-bit integers and is cut to INT_MAX, not wrapped. The
        // value is read back from the same object, before anything is closed.
        EXPECT_EQ(reread.Rules().targetSize, INT_MAX);
    }
    struct Case {
        const char* text;
        // A switch is on for any positive number, so 7 and 2 count but -1 does not, and unreadable
        // or empty text leaves it off. TargetSize is read as a settings integer, which knows no
        // suffix: 200k is refused and gives 0, the value for no target.
        CompressRules rules;
    } cases[] = {
        {"TargetSize=-5\r\nNoEnlarge=7\r\nNeverLarger=-1\r\nOptimize=0x1\r\nKeepMetadata=abc\r\n",
         {.targetSize = 0, .noEnlarge = true, .optimize = true}},
        {"targetsize=$7FFFFFFF\r\nneverlarger=1\r\nkeepmetadata=2\r\nfast=1\r\n",
         {.targetSize = INT_MAX, .neverLarger = true, .keepMetadata = true, .fast = true}},
        {"TargetSize=200k\r\nOptimize=\r\n", {}},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "t.dat";
        WriteFile(path, Utf16File(std::string("[Settings]\r\n") + c.text));
        SettingsFile settings(path);
        EXPECT_EQ(settings.Rules(), c.rules) << c.text;
    }
}

// ---- the rules through the engine and tamblor-batch

fs::path SizeFixture(const std::string& name) { return Fixture("size_rules/" + name); }

Bitmap Decoded(const std::vector<uint8_t>& bytes) {
    TJPEGImage jpeg;
    MemoryStream stream(bytes);
    jpeg.LoadFromStream(stream);
    // The decoder is local, so the caller receives a bitmap of its own.
    return jpeg.EnsureBitmap();
}

// The bitmap the engine encodes for a source: decoded and fitted, step by step.
Bitmap FittedPixels(const fs::path& path, int maxSize) {
    Bitmap work;
    // The comparison is exact and case-sensitive; any other extension goes through the general
    // loader, whose result is used without a check, so the fixture has to load.
    if (path.extension() == ".jpg") {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        work = jpeg.EnsureBitmap();
    } else {
        work = std::move(*LoadBitmapFromFile(path));
    }
    // These steps have to give the engine's pixels exactly, since the outputs are later compared
    // byte for byte.
    work.SetTransparent(false);
    FitBitmapToSize(work, maxSize);
    return work;
}

void WritePpm(const Bitmap& bitmap, const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << bitmap.Width() << ' ' << bitmap.Height() << "\n255\n";
    // PPM wants three bytes per pixel, red first and no row padding. The bitmap holds blue first,
    // hence the 2 - c below, and a fourth byte is dropped: with a step of 4, the red of pixel 1 is
    // read from byte 6.
    const int step = bitmap.GetPixelFormat() == PixelFormat::pf32bit ? 4 : 3;
    std::vector<char> row(static_cast<size_t>(bitmap.Width()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* in = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            for (int c = 0; c < 3; ++c) row[static_cast<size_t>(x) * 3 + c] = static_cast<char>(in[x * step + 2 - c]);
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// The reference encoder's stream for an 8-bit PPM. cjpeg's defaults differ from
// ours in two settings: the integer DCT (ours is the floating-point one) and
// quantisation values above 255 at low qualities (ours are clamped for baseline
// decoders). With those two set as ours, it gives the same bytes as our encoder
// at the same quality (checked below), so its next quality up tells what ours
// would give there.
std::vector<uint8_t> ReferenceEncode(const fs::path& ppm, int quality, bool optimize) {
    // Each quality gets its own file, such as fitted.ppm.q75.jpg. The name does not tell optimised
    // output apart, so callers that use both need separate folders.
    const fs::path out = fs::path(ppm).concat(".q" + std::to_string(quality) + ".jpg");
    // Our optimised output is also progressive, so the reference needs both switches to match it.
    const std::string command = "cjpeg -dct float -baseline -quality " + std::to_string(quality) +
                                (optimize ? " -optimize -progressive " : " ") + Quote(ppm.string()) + " > " +
                                Quote(out.string());
    // An ASSERT cannot be used in a function that returns a value, so after a failed cjpeg the
    // test goes on to read the file and the failure is only recorded.
    EXPECT_EQ(test::Run(command), 0) << command;
    return ReadFile(out);
}

fs::path FolderWith(const std::string& name, std::initializer_list<const char*> files) {
    const fs::path dir = ScratchDir(name);
    // Tests work on copies because outputs are written beside their sources. copy_file throws when
    // the destination exists, so a name may be listed only once.
    for (const char* file : files) fs::copy_file(SizeFixture(file), dir / file);
    return dir;
}

TEST(TargetSizeBatchTest, EveryOutputFitsAndTheNextQualityWouldNot) {
    // The same limit goes to our own fitting and to --max; if they differed, the reference would
    // encode other pixels.
    constexpr int kMax = 640;
    struct Source {
        const char* name;
        // A JPEG source already occupies the plain name, so its output gets a number; the PNG's
        // name with .jpg is still free.
        const char* output;
        bool optimize;  // progressive output with optimised tables
    } sources[] = {
        {"baseline.jpg", "baseline[1].jpg", false},
        // Under a target size a progressive source gives baseline output, as
        // the reference encoder does; progressive only under --optimize.
        {"progressive.jpg", "progressive[1].jpg", false},
        {"baseline.jpg", "baseline[1].jpg", true},
        {"plasma.png", "plasma.jpg", false},
    };
    // Counts the runs that ended below quality 100, where the check on the next quality applies.
    int belowHundred = 0;
    for (const Source& source : sources) {
        const fs::path ppm =
            ScratchDir(std::string("target-ref-") + source.name + (source.optimize ? "-lean" : "")) / "fitted.ppm";
        // The fitted pixels do not depend on the target, so one PPM serves all three targets of a
        // source.
        WritePpm(FittedPixels(SizeFixture(source.name), kMax), ppm);
        for (const char* target : {"15k", "40k", "100k"}) {
            SCOPED_TRACE(std::string(source.name) + " --target-size " + target);
            const int64_t bytes = *ParseByteSize(target);
            const fs::path dir = FolderWith(
                std::string("target-") + source.name + (source.optimize ? "-lean-" : "-") + target, {source.name});
            // --verbose makes the program report the quality it chose, which the test needs to ask
            // the reference for the same one.
            std::vector<std::string> args = {"--max", std::to_string(kMax), "--target-size", target, "--verbose"};
            if (source.optimize) args.push_back("--optimize");
            args.push_back(source.name);
            const RunResult run = RunBatch(dir, args);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<uint8_t> output = ReadFile(dir / source.output);
            int quality = 0;
            // The marker is 10 characters long, so reading starts at the first digit and stops at
            // the comma.
            std::istringstream(run.err.substr(run.err.find(": quality ") + 10)) >> quality;
            // Rounded up to whole KB, as in the program's report: 20481 bytes read as 21 KB.
            const std::string kb = std::to_string((output.size() + 1023) / 1024) + " KB";
            // The whole of stderr is compared, so an unexpected warning also fails the test.
            EXPECT_EQ(run.err, std::string(source.name) + ": quality " + std::to_string(quality) + ", " + kb + "\n");
            ASSERT_GE(quality, 1);
            EXPECT_LE(static_cast<int64_t>(output.size()), bytes);
            EXPECT_EQ(output, ReferenceEncode(ppm, quality, source.optimize));
            if (quality < 100) {
                ++belowHundred;
                // The program does not show what it rejected, so the reference encoder supplies
                // the size at the next quality, which must exceed the target.
                EXPECT_GT(static_cast<int64_t>(ReferenceEncode(ppm, quality + 1, source.optimize).size()), bytes);
            }
        }
    }
    // Four sources with three targets make twelve runs, of which at least eight must end below
    // 100.
    EXPECT_GE(belowHundred, 8);  // the table tests real choices, not the top quality
}

TEST(TargetSizeBatchTest, UnreachableTargetFailsWithItsReasonAndWritesNothing) {
    const fs::path dir = FolderWith("target-unreachable", {"baseline.jpg", "wide.jpg"});
    // A snapshot of names and contents, to prove later that the failed run left nothing behind.
    const auto before = Contents(dir);
    const std::vector<uint8_t> q1 = ReferenceEncode(
        [&] {
            // The PPM goes into the parent folder, because a new file in dir would upset the
            // comparison with the snapshot.
            const fs::path ppm = dir.parent_path() / "unreachable-fitted.ppm";
            WritePpm(FittedPixels(dir / "baseline.jpg", 640), ppm);
            return ppm;
        }(),
        1, false);
    const RunResult run = RunBatch(dir, {"--max", "640", "--target-size", "2k", "baseline.jpg"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The size in the message is taken from the reference at quality 1, so the expected text
    // follows the fixture and is not a fixed number.
    EXPECT_EQ(run.err, "baseline.jpg: failed: cannot reach 2 KB at 640 px: " +
                           std::to_string((q1.size() + 1023) / 1024) + " KB at quality 1; try a smaller --max\n");
    EXPECT_EQ(Contents(dir), before);

    CompressRules rules;
    rules.targetSize = 2048;
    // Called directly, the engine reports the same condition as a typed exception, which batch
    // turns into the message above. The quality argument of 90 does not serve as a fallback.
    EXPECT_THROW(Recompress(dir / "baseline.jpg", 640, 90, rules), ETargetUnreachable);

    // A smoother picture in the same run still reaches the target and is written.
    const RunResult mixed = RunBatch(dir, {"--max", "640", "--target-size", "4k", "wide.jpg", "baseline.jpg"});
    // One failed file sets the exit status to 1, but the other is still processed and listed.
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out, "wide[1].jpg\n");
    EXPECT_NE(mixed.err.find("baseline.jpg: failed: cannot reach 4 KB at 640 px: "), std::string::npos) << mixed.err;
    EXPECT_LE(ReadFile(dir / "wide[1].jpg").size(), 4096u);
    EXPECT_FALSE(fs::exists(dir / "baseline[1].jpg"));
}

TEST(TargetSizeBatchTest, TwoJobsGiveTheSameFilesAsOne) {
    // Index 0 holds the run with one job and index 1 the run with two.
    std::map<std::string, std::vector<uint8_t>> results[2];
    std::string errs[2];
    for (int jobs : {1, 2}) {
        const fs::path dir = FolderWith("target-jobs" + std::to_string(jobs),
                                        {"baseline.jpg", "progressive.jpg", "plasma.png", "wide.jpg", "large.jpg"});
        std::vector<std::string> args = {"--jobs", std::to_string(jobs), "--max", "500", "--target-size",
                                         "30k",    "--verbose"};
        // Every file is passed twice, so two jobs can work on the same source at once and must
        // still share out the output names as a single job does.
        for (int round = 0; round < 2; ++round)
            for (const char* file : {"baseline.jpg", "progressive.jpg", "plasma.png", "wide.jpg", "large.jpg"})
                args.push_back(file);
        const RunResult run = RunBatch(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        errs[jobs - 1] = run.err;
        results[jobs - 1] = Contents(dir);
    }
    // Messages must come in the same order too, whichever job finishes first.
    EXPECT_EQ(errs[0], errs[1]);
    // Five sources plus two outputs for each of them.
    EXPECT_EQ(results[0].size(), 15u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole JPEG files.
    EXPECT_TRUE(results[0] == results[1]);
}

TEST(NoEnlargeTest, SmallPicturesKeepTheirSize) {
    struct Case {
        const char* source;
        // At a limit of 1000 the rule matters only for a picture that is smaller: wide.jpg stays
        // at 400 x 200 with it and grows to 1000 x 500 without it. large.jpg is reduced to 1000 x
        // 750 either way.
        bool noEnlarge;
        int width, height;
    } cases[] = {
        {"wide.jpg", true, 400, 200},    {"wide.jpg", false, 1000, 500}, {"large.jpg", true, 1000, 750},
        {"large.jpg", false, 1000, 750}, {"plasma.png", true, 360, 270},
    };
    for (const Case& c : cases) {
        CompressRules rules;
        rules.noEnlarge = c.noEnlarge;
        const Bitmap out = Decoded(Recompress(SizeFixture(c.source), 1000, 90, rules).encoded);
        EXPECT_EQ(out.Width(), c.width) << c.source << ' ' << c.noEnlarge;
        EXPECT_EQ(out.Height(), c.height) << c.source << ' ' << c.noEnlarge;
    }
    // Kept at its size, the picture is still re-encoded: as with --max 0.
    CompressRules rules;
    rules.noEnlarge = true;
    // A limit of 0 means no resizing, so equal bytes show that the rule skips the fitting and
    // nothing else.
    EXPECT_EQ(Recompress(SizeFixture("wide.jpg"), 1000, 70, rules).encoded,
              Recompress(SizeFixture("wide.jpg"), 0, 70, {}).encoded);

    const fs::path dir = FolderWith("no-enlarge", {"wide.jpg", "large.jpg"});
    const RunResult run = RunBatch(dir, {"--max", "1000", "--no-enlarge", "wide.jpg", "large.jpg"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The outputs are listed in the order of the arguments.
    EXPECT_EQ(run.out, "wide[1].jpg\nlarge[1].jpg\n");
    const Bitmap wide = Decoded(ReadFile(dir / "wide[1].jpg"));
    const Bitmap large = Decoded(ReadFile(dir / "large[1].jpg"));
    EXPECT_EQ(std::make_pair(wide.Width(), wide.Height()), std::make_pair(400, 200));
    EXPECT_EQ(std::make_pair(large.Width(), large.Height()), std::make_pair(1000, 750));
}

TEST(OptimizeTest, SamePixelsFewerBytes) {
    for (const char* source : {"baseline.jpg", "plasma.png", "wide.jpg"}) {
        for (const int quality : {50, 80, 95}) {
            SCOPED_TRACE(std::string(source) + " at quality " + std::to_string(quality));
            CompressRules rules;
            // Encoded before the option is set on the same rules object, so the two results differ
            // in that option alone.
            const std::vector<uint8_t> plain = Recompress(SizeFixture(source), 300, quality, rules).encoded;
            rules.optimize = true;
            const FileResult lean = Recompress(SizeFixture(source), 300, quality, rules);
            // The saving must come from the coding and not from a quietly lowered quality.
            EXPECT_EQ(lean.quality, quality);
            EXPECT_LT(lean.encoded.size(), plain.size());
            const Bitmap a = Decoded(plain), b = Decoded(lean.encoded);
            // Equal hashes after decoding show that the option loses nothing: only the packing of
            // the same image data changes.
            EXPECT_EQ(test::PixelHash(a), test::PixelHash(b));
        }
    }
    // A progressive source's plain output is already progressive with
    // optimised tables: the option changes nothing there.
    CompressRules rules;
    rules.optimize = true;
    EXPECT_EQ(Recompress(SizeFixture("progressive.jpg"), 300, 80, rules).encoded,
              Recompress(SizeFixture("progressive.jpg"), 300, 80, {}).encoded);
}

TEST(DamagedJpegTest, WarnedAndWrittenOrFailedWhenStrict) {
    const fs::path dir = ScratchDir("damaged");
    const std::vector<uint8_t> baseline = ReadFile(SizeFixture("baseline.jpg"));
    const std::vector<uint8_t> progressive = ReadFile(SizeFixture("progressive.jpg"));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Whether the decoder should report lost picture data, which is not the same as a file
        // that merely ends early.
        bool damaged;
    } cases[] = {
        {"whole.jpg", baseline, false},
        {"cut.jpg", ReadFile(SizeFixture("cut.jpg")), true},
        // Every scan complete, only the closing marker missing: nothing is lost.
        {"no-eoi.jpg", std::vector<uint8_t>(baseline.begin(), baseline.end() - 2), false},
        {"progressive-whole.jpg", progressive, false},
        {"progressive-cut.jpg", std::vector<uint8_t>(progressive.begin(), progressive.begin() + 40000), true},
        // Scan data overwritten in the middle.
        {"corrupt.jpg",
         [&] {
             // Works on a copy, because baseline is also the source of the undamaged rows.
             std::vector<uint8_t> bytes = baseline;
             // Overwrites 400 bytes, offsets 60000 to 60399, so the fixture has to be longer than
             // that. The filler is not FF, so it forms no new marker and only spoils the coded
             // data.
             std::fill(bytes.begin() + 60000, bytes.begin() + 60400, uint8_t{0xA5});
             return bytes;
         }(),
         true},
    };
    for (const Case& c : cases) {
        WriteFile(dir / c.name, c.bytes);
        // Damage is a flag on a normal result and not an exception; the caller decides what to
        // make of it.
        EXPECT_EQ(Recompress(dir / c.name, 200, 90, {}).damaged, c.damaged) << c.name;
    }

    const fs::path batch = FolderWith("damaged-batch", {"cut.jpg", "wide.jpg"});
    const RunResult run = RunBatch(batch, {"cut.jpg", "wide.jpg"});
    // A warning alone leaves the exit status at 0, and the damaged picture is written and listed
    // like the others.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "cut[1].jpg\nwide[1].jpg\n");
    EXPECT_EQ(run.err, "cut.jpg: warning: the JPEG data is damaged or incomplete; the missing part is grey\n");
    // The run had no options, so this also pins batch's defaults of 500 pixels and quality 90.
    EXPECT_EQ(ReadFile(batch / "cut[1].jpg"), Recompress(batch / "cut.jpg", 500, 90, {}).encoded);

    // A fresh folder, so that an output from the lenient run cannot be taken for one of this run.
    const fs::path strict = FolderWith("damaged-strict", {"cut.jpg", "wide.jpg"});
    const RunResult failed = RunBatch(strict, {"--strict", "cut.jpg", "wide.jpg"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "wide[1].jpg\n");
    // Under --strict the same damage is a failure, so the text says nothing of a grey part: no
    // picture is written.
    EXPECT_EQ(failed.err, "cut.jpg: failed: the JPEG data is damaged or incomplete\n");
    EXPECT_FALSE(fs::exists(strict / "cut[1].jpg"));
}

TEST(SizeRulesBatchTest, BadTargetSizesAreUsageErrors) {
    const fs::path dir = FolderWith("target-usage", {"wide.jpg"});
    // The last value has 20 digits and exceeds 64 bits. The empty string checks that a value given
    // but blank is not read as no target.
    for (const char* value : {"0", "-5", "20kb", "1.5m", "", "99999999999999999999"}) {
        const RunResult run = RunBatch(dir, {"--target-size", value, "wide.jpg"});
        // Status 2 marks a mistake in the command line, distinct from the 1 of a file that failed.
        EXPECT_EQ(run.status, 2) << value;
        EXPECT_NE(run.err.find("--target-size"), std::string::npos) << run.err;
    }
    // Only the copied source is there: a usage error stops the run before any picture is written.
    EXPECT_EQ(Contents(dir).size(), 1u);
}

}  // namespace
}  // namespace tamblor
