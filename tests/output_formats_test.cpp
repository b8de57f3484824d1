// tamblor-batch's output formats: every format on every kind of source, read
// back by the format's own reference decoder (dwebp, avifdec, djxl; libpng
// for PNG) and compared with the fitted picture; --format same; target sizes
// per format; --jobs 2 against --jobs 1; the refused choices; never-larger
// per format; the settings keys that choose the format for AUTO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "imaging/compress_rules.h"
#include "imaging/loading.h"
#include "imaging/process_file.h"
#include "imaging/resize_rotate.h"
#include "imaging/settings_file.h"
#include "test_support.h"

using namespace tamblor;

namespace {

std::filesystem::path Source(const std::string& name) { return test::Fixture("output_formats/" + name); }

// A copy of the sources in a fresh folder, so that the outputs land beside them.
std::filesystem::path SourcesIn(const std::string& scratch, const std::vector<std::string>& names) {
    const std::filesystem::path dir = test::ScratchDir(scratch);
    for (const std::string& name : names) std::filesystem::copy_file(Source(name), dir / name);
    return dir;
}

// The output decoded by the format's reference decoder into a PNG or PAM
// file that our libpng and netpbm readers open, alpha kept.
LoadedPicture ReferenceDecode(const std::filesystem::path& output) {
    const std::string ext = output.extension().string();
    const std::filesystem::path decoded = output.string() + (ext == ".webp" ? ".pam" : ".png");
    std::string command;
    if (ext == ".webp") command = "dwebp -quiet -pam " + test::Quote(output) + " -o " + test::Quote(decoded);
    if (ext == ".avif") command = "avifdec -d 8 " + test::Quote(output) + " " + test::Quote(decoded);
    if (ext == ".jxl") command = "djxl " + test::Quote(output) + " " + test::Quote(decoded) + " --bits_per_sample=8";
    if (ext == ".png" || ext == ".jpg") return LoadPictureFromFile(output);  // libpng; JPEG as the program reads it
    EXPECT_EQ(test::Run(command + " >/dev/null 2>&1"), 0) << command;
    LoadedPicture picture = LoadPictureFromFile(decoded);
    std::filesystem::remove(decoded);
    return picture;
}

// The picture the program fits: the source with its alpha, upright, fitted to N.
LoadedPicture Fitted(const std::filesystem::path& source, int n) {
    LoadedPicture picture = LoadPictureFromFile(source);
    if (picture.hasAlpha)
        FitBitmapToSizeKeepingAlpha(picture.pixels, n);
    else
        FitBitmapToSize(picture.pixels, n);
    picture.pixels.SetPixelFormat(PixelFormat::pf32bit);
    return picture;
}

uint8_t AlphaAt(const LoadedPicture& p, int x, int y) {
    return p.hasAlpha ? p.pixels.ScanLine(y)[4 * x + 3] : uint8_t{255};
}

// One colour sample blended over white as the program's JPEG path does.
double OverWhite(const LoadedPicture& p, int x, int y, int c) {
    const unsigned a = AlphaAt(p, x, y);
    return (p.pixels.ScanLine(y)[4 * x + c] * a + 255.0 * (255 - a)) / 255.0;
}

// PSNR of the two pictures over white (what any viewer shows on white) and the
// largest alpha difference.
struct Comparison {
    double psnr;
    int alphaError;
};

Comparison Compare(const LoadedPicture& got, const LoadedPicture& want) {
    double squared = 0;
    int alphaError = 0;
    const int w = want.pixels.Width(), h = want.pixels.Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            alphaError = std::max(alphaError, std::abs(AlphaAt(got, x, y) - AlphaAt(want, x, y)));
            for (int c = 0; c < 3; ++c) {
                const double d = OverWhite(got, x, y, c) - OverWhite(want, x, y, c);
                squared += d * d;
            }
        }
    const double mse = squared / (3.0 * w * h);
    return {mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse), alphaError};
}

// The lines of tamblor-batch's standard output: the written paths in order.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

const std::vector<std::string> kSources = {"photo.jpg", "alpha.png",      "deep16.png", "grey.jpg",
                                           "cmyk.jpg",  "portrait-6.jpg", "alpha.heic"};

}  // namespace

TEST(OutputFormats, EveryFormatOnEverySourceDecodesToTheFittedPicture) {
    // Quality 90, longer side 64. The PSNR floors are the lowest measured
    // over the sources (JPEG 31.4 dB, WebP 32.2, AVIF 33.4, JPEG XL 33.5)
    // less about 2 dB; alpha within the codec's loss as measured (AVIF 1,
    // JPEG XL 3), exact for the lossless ones. Portrait: 42 x 64, upright.
    struct Case {
        const char* format;
        const char* extension;
        std::vector<std::string> extra;
        double minPsnr;     // over white, every source
        int maxAlphaError;  // 0: exact
    } cases[] = {
        {"jpeg", ".jpg", {}, 29, 0},
        {"webp", ".webp", {}, 30, 0},
        {"webp", ".webp", {"--lossless"}, std::numeric_limits<double>::infinity(), 0},
        {"avif", ".avif", {}, 31, 2},
        {"jxl", ".jxl", {}, 31, 4},
        {"jxl", ".jxl", {"--lossless"}, std::numeric_limits<double>::infinity(), 0},
        {"png", ".png", {}, std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.format) + (t.extra.empty() ? "" : " " + t.extra[0]));
        const std::filesystem::path dir =
            SourcesIn(std::string("every-") + t.format + std::to_string(t.extra.size()), kSources);
        std::vector<std::string> args = {"--max", "64", "--quality", "90", "--format", t.format};
        args.insert(args.end(), t.extra.begin(), t.extra.end());
        args.insert(args.end(), kSources.begin(), kSources.end());
        const test::RunResult run = test::RunBatch(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> written = Lines(run.out);
        ASSERT_EQ(written.size(), kSources.size());
        for (size_t i = 0; i < kSources.size(); ++i) {
            const std::string& name = kSources[i];
            SCOPED_TRACE(name);
            const std::filesystem::path output = dir / written[i];
            EXPECT_EQ(output.extension(), t.extension);
            const LoadedPicture want = Fitted(dir / name, 64);
            const LoadedPicture got = ReferenceDecode(output);
            ASSERT_EQ(got.pixels.Width(), want.pixels.Width());
            ASSERT_EQ(got.pixels.Height(), want.pixels.Height());
            if (name == "portrait-6.jpg") {
                EXPECT_EQ(got.pixels.Width(), 42);
                EXPECT_EQ(got.pixels.Height(), 64);
            }
            const Comparison c = Compare(got, want);
            std::printf("  %-6s %-10s %-15s PSNR %6.2f dB, alpha within %d\n", t.format,
                        t.extra.empty() ? "" : t.extra[0].c_str(), name.c_str(), c.psnr, c.alphaError);
            EXPECT_GE(c.psnr, t.minPsnr);
            // JPEG holds no alpha: the picture over white is what it must show.
            const bool keepsAlpha = std::string(t.format) != "jpeg";
            EXPECT_EQ(got.hasAlpha, keepsAlpha && want.hasAlpha);
            if (keepsAlpha) {
                EXPECT_LE(c.alphaError, t.maxAlphaError);
            }
        }
    }
}

TEST(OutputFormats, SameKeepsTheFormatsWeWriteAndMakesJpegOfTheRest) {
    const std::filesystem::path dir = SourcesIn("same", {"alpha.png", "photo.webp", "photo.gif"});
    const test::RunResult run =
        test::RunBatch(dir, {"--max", "64", "--format", "same", "alpha.png", "photo.webp", "photo.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "alpha[1].png\nphoto[1].webp\nphoto.jpg\n");
    EXPECT_TRUE(ReferenceDecode(dir / "alpha[1].png").hasAlpha);
    EXPECT_EQ(ReferenceDecode(dir / "photo[1].webp").pixels.Width(), 64);
}

TEST(OutputFormats, TargetSizeIsTheHighestQualityWithin) {
    // Quality q fits the target and q + 1 does not (q = 100 aside): the
    // quality --verbose names, encoded again at q + 1 without a target.
    struct Case {
        const char* format;
        const char* extension;
        const char* target;
        int64_t bytes;
    } cases[] = {
        {"jpeg", ".jpg", "9000", 9000},
        {"webp", ".webp", "6000", 6000},
        {"avif", ".avif", "4000", 4000},
        {"jxl", ".jxl", "5000", 5000},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.format);
        const std::filesystem::path dir = SourcesIn(std::string("target-") + t.format, {"large.jpg"});
        const test::RunResult run = test::RunBatch(
            dir, {"--max", "300", "--format", t.format, "--target-size", t.target, "--verbose", "large.jpg"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::filesystem::path output = dir / Lines(run.out).at(0);
        EXPECT_EQ(output.extension(), t.extension);
        const auto size = static_cast<int64_t>(std::filesystem::file_size(output));
        EXPECT_LE(size, t.bytes);
        const size_t at = run.err.find("quality ");
        ASSERT_NE(at, std::string::npos) << run.err;
        const int quality = std::stoi(run.err.substr(at + 8));
        std::printf("  %-5s target %s: quality %d, %lld bytes\n", t.format, t.target, quality,
                    static_cast<long long>(size));
        ASSERT_LT(quality, 100);
        std::filesystem::remove(output);
        const test::RunResult above = test::RunBatch(
            dir, {"--max", "300", "--format", t.format, "--quality", std::to_string(quality + 1), "large.jpg"},
            "above");
        ASSERT_EQ(above.status, 0) << above.err;
        EXPECT_GT(static_cast<int64_t>(std::filesystem::file_size(dir / Lines(above.out).at(0))), t.bytes);
    }
}

TEST(OutputFormats, TwoJobsWriteTheBytesOfOne) {
    for (const char* format : {"jpeg", "webp", "avif", "jxl", "png"}) {
        SCOPED_TRACE(format);
        std::map<std::string, std::vector<uint8_t>> outputs[2];
        for (int jobs : {1, 2}) {
            const std::filesystem::path dir = SourcesIn(std::string("jobs-") + format + std::to_string(jobs), kSources);
            std::vector<std::string> args = {"--max", "48", "--jobs", std::to_string(jobs), "--format", format};
            args.insert(args.end(), kSources.begin(), kSources.end());
            ASSERT_EQ(test::RunBatch(dir, args).status, 0);
            outputs[jobs - 1] = test::Contents(dir);
        }
        EXPECT_EQ(outputs[0].size(), 2 * kSources.size());
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

TEST(OutputFormats, RefusedChoicesAreUsageErrorsAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--format", "gif"}, "invalid value 'gif' for --format (expected jpeg|webp|avif|jxl|png|same)"},
        {{"--format=bmp"}, "invalid value 'bmp' for --format"},
        {{"--effort", "0"}, "invalid value '0' for --effort (expected 1..9)"},
        {{"--effort", "10", "--format", "webp"}, "invalid value '10' for --effort (expected 1..9)"},
        {{"--lossless", "--format", "avif"}, "--lossless is not available for AVIF"},
        {{"--lossless"}, "--lossless is not available for JPEG"},
    };
    int n = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.args[0]);
        const std::filesystem::path dir = SourcesIn("refused-" + std::to_string(n++), {"photo.jpg"});
        std::vector<std::string> args = t.args;
        args.push_back("photo.jpg");
        const test::RunResult run = test::RunBatch(dir, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(t.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(test::Contents(dir).size(), 1u);
    }
}

TEST(OutputFormats, JxlKeepsAJpegsCoefficientsOnlyWithoutResizeOrTurn) {
    // large.jpg has no metadata: djxl gives back its very bytes. A resize or
    // an EXIF turn makes a JPEG XL of the pixels instead.
    struct Case {
        const char* source;
        std::vector<std::string> args;
        const char* verbose;
    } cases[] = {
        {"large.jpg", {"--max", "0"}, "JPEG XL, the JPEG's own coefficients kept losslessly"},
        {"large.jpg", {"--max", "600", "--no-enlarge"}, "JPEG XL, the JPEG's own coefficients kept losslessly"},
        {"large.jpg", {"--max", "300"}, "JPEG XL, quality 90"},
        {"portrait-6.jpg", {"--max", "0"}, "JPEG XL, quality 90"},
    };
    int n = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.source) + " " + t.args[1]);
        const std::filesystem::path dir = SourcesIn("jxl-kept-" + std::to_string(n++), {t.source});
        std::vector<std::string> args = t.args;
        args.insert(args.end(), {"--format", "jxl", "--verbose", t.source});
        const test::RunResult run = test::RunBatch(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(t.verbose), std::string::npos) << run.err;
        const std::filesystem::path output = dir / std::filesystem::path(t.source).replace_extension(".jxl");
        const std::filesystem::path back = dir / "back.jpg";
        const bool kept = std::string(t.verbose).find("coefficients") != std::string::npos;
        const int status = test::Run("djxl " + test::Quote(output) + " " + test::Quote(back) + " >/dev/null 2>&1");
        ASSERT_EQ(status, 0);
        if (kept) {
            EXPECT_TRUE(test::ReadFile(back) == test::ReadFile(dir / t.source));
        }
    }
}

TEST(OutputFormats, NeverLargerKeepsTheSourcesBytesUnderItsOwnExtension) {
    // Sources in each format the program writes, made from alpha.png by the
    // program: lossy ones at quality 30, a PNG at the strongest effort.
    const std::filesystem::path made = SourcesIn("never-larger-sources", {"alpha.png", "photo.gif", "photo.jpg"});
    for (const char* format : {"webp", "avif", "jxl"})
        ASSERT_EQ(test::RunBatch(made, {"--max", "0", "--quality", "30", "--format", format, "alpha.png"}).status, 0);
    ASSERT_EQ(test::RunBatch(made, {"--max", "0", "--format", "png", "alpha.png"}).status, 0);
    std::filesystem::rename(made / "alpha[1].png", made / "best.png");

    // kept: the new file would not be smaller and no resize is needed, so the
    // output is the source's own bytes under its own extension.
    struct Case {
        const char* source;
        std::vector<std::string> args;
        const char* extension;  // of the output
        bool kept;
    } cases[] = {
        {"alpha.webp", {"--format", "webp", "--quality", "95"}, ".webp", true},
        {"alpha.avif", {"--format", "avif", "--quality", "95"}, ".avif", true},
        {"alpha.jxl", {"--format", "jxl", "--quality", "95"}, ".jxl", true},
        {"best.png", {"--format", "png", "--effort", "1"}, ".png", true},
        {"alpha.webp", {"--format", "png"}, ".webp", true},
        {"alpha.avif", {"--format", "same", "--quality", "95"}, ".avif", true},
        {"alpha.webp", {"--format", "webp", "--quality", "5"}, ".webp", false},
        {"alpha.jxl", {"--format", "jxl", "--quality", "95", "--max", "70"}, ".jxl", false},
        // A GIF is no format the program writes: nothing of its own to keep.
        {"photo.gif", {"--format", "png", "--effort", "1"}, ".png", false},
    };
    int n = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.source) + " " + t.args[1] + " " + t.args.back());
        const std::filesystem::path dir = test::ScratchDir("never-larger-" + std::to_string(n++));
        std::filesystem::copy_file(made / t.source, dir / t.source);
        const std::vector<uint8_t> source = test::ReadFile(dir / t.source);
        std::vector<std::string> args = {"--max", "0", "--verbose"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        args.push_back(t.source);
        // Without the rule: larger (or resized) where the rule keeps the source.
        const test::RunResult plain = test::RunBatch(dir, args, "plain");
        ASSERT_EQ(plain.status, 0) << plain.err;
        const std::filesystem::path plainOutput = dir / Lines(plain.out).at(0);
        const bool plainLarger = std::filesystem::file_size(plainOutput) >= source.size();
        if (t.kept) {
            EXPECT_TRUE(plainLarger) << std::filesystem::file_size(plainOutput);
        }
        std::filesystem::remove(plainOutput);

        args.insert(args.begin(), "--never-larger");
        const test::RunResult run = test::RunBatch(dir, args, "never-larger");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::filesystem::path output = dir / Lines(run.out).at(0);
        EXPECT_EQ(output.extension(), t.extension);
        EXPECT_EQ(test::ReadFile(output) == source, t.kept);
        EXPECT_EQ(run.err.find("the source's own pixels") != std::string::npos, t.kept) << run.err;
        EXPECT_EQ(test::Contents(dir).size(), 2u);
    }
}

TEST(OutputFormats, SettingsKeysChooseTheFormatForAuto) {
    // AUTO's engine path without the window: the settings file's rules handed
    // to ProcessFile give the very file tamblor-batch writes with the matching
    // options. A choice the batch refuses falls back: an unknown format to
    // JPEG, lossless to lossy; an effort above 9 is 9.
    struct Case {
        const char* keys;
        const char* source;
        std::vector<std::string> options;
        const char* extension;
    } cases[] = {
        {"", "photo.jpg", {}, ".jpg"},
        {"Format=webp\r\nEffort=2\r\n", "photo.jpg", {"--format", "webp", "--effort", "2"}, ".webp"},
        {"Format=WebP\r\nEffort=12\r\n", "photo.jpg", {"--format", "webp", "--effort", "9"}, ".webp"},
        {"Format=jxl\r\nLossless=1\r\n", "alpha.png", {"--format", "jxl", "--lossless"}, ".jxl"},
        {"Format=avif\r\nLossless=1\r\nEffort=8\r\n", "alpha.png", {"--format", "avif", "--effort", "8"}, ".avif"},
        {"Format=png\r\nEffort=1\r\n", "alpha.png", {"--format", "png", "--effort", "1"}, ".png"},
        {"Format=gif\r\nLossless=1\r\n", "alpha.png", {}, ".jpg"},
        {"Format=same\r\nLossless=1\r\n", "photo.webp", {"--format", "same", "--lossless"}, ".webp"},
    };
    int n = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.keys);
        const std::filesystem::path dir = SourcesIn("settings-keys-" + std::to_string(n), {t.source});
        const std::filesystem::path settingsPath = test::ScratchDir("settings-file-" + std::to_string(n++)) / "t.dat";
        test::WriteFile(settingsPath, test::Utf16File(std::string("[Settings]\r\n") + t.keys));
        const FileResult fromSettings = ProcessFile(dir / t.source, 64, 80, SettingsFile(settingsPath).Rules());
        ASSERT_FALSE(fromSettings.Failed()) << fromSettings.error;
        EXPECT_EQ(fromSettings.written.extension(), t.extension);

        const std::filesystem::path batchDir = SourcesIn("settings-keys-batch-" + std::to_string(n), {t.source});
        std::vector<std::string> args = {"--max", "64", "--quality", "80"};
        args.insert(args.end(), t.options.begin(), t.options.end());
        args.push_back(t.source);
        const test::RunResult run = test::RunBatch(batchDir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::filesystem::path batchOutput = batchDir / Lines(run.out).at(0);
        EXPECT_EQ(batchOutput.filename(), fromSettings.written.filename());
        EXPECT_TRUE(test::ReadFile(batchOutput) == test::ReadFile(fromSettings.written));
    }

    // The keys as the options dialog writes them, read back.
    const std::filesystem::path path = test::ScratchDir("settings-keys-written") / "t.dat";
    CompressRules rules;
    rules.format = "jxl";
    rules.effort = 5;
    rules.lossless = true;
    {
        SettingsFile settings(path);
        settings.WriteRules(rules);
    }
    SettingsFile reread(path);
    EXPECT_EQ(reread.ReadString(kSettingsSection, "Format"), "jxl");
    EXPECT_EQ(reread.ReadString(kSettingsSection, "Effort"), "5");
    EXPECT_EQ(reread.ReadString(kSettingsSection, "Lossless"), "1");
    EXPECT_EQ(reread.Rules(), rules);
}
