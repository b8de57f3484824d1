// The colour descriptions of AVIF and HEIF files: monochrome
// pictures in limited range, nclx primaries and transfers other than sRGB's,
// and HDR (PQ, HLG) pictures tone-mapped to SDR. The fixtures come from one
// known sRGB picture and its grey form (tests/fixtures/parts/heif_colour.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/colour_profile.h"
#include "graphics/hdr_tone_map.h"
#include "imaging/loading.h"
#include "test_support.h"

using namespace tamblor;
namespace fs = std::filesystem;
using test::Netpbm;

namespace {

fs::path ColourFixture(const std::string& name) { return test::Fixture("heif-colour/" + name); }

// A sample of the bitmap: c = 0 red, 1 green, 2 blue.
int Sample(const Bitmap& bitmap, int x, int y, int c) { return (bitmap.Pixel(x, y) >> (8 * c)) & 0xFF; }

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The mean BT.709 luminance of the picture in linear light (sRGB decoded).
double MeanLinearLuminance(const Bitmap& picture) {
    double sum = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            sum += 0.2126 * SrgbToLinear(Sample(picture, x, y, 0) / 255.0) +
                   0.7152 * SrgbToLinear(Sample(picture, x, y, 1) / 255.0) +
                   0.0722 * SrgbToLinear(Sample(picture, x, y, 2) / 255.0);
    return sum / (double(picture.Width()) * picture.Height());
}

// The share of pixels with a channel at 255.
double ClippedShare(const Bitmap& picture) {
    size_t clipped = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            clipped +=
                Sample(picture, x, y, 0) == 255 || Sample(picture, x, y, 1) == 255 || Sample(picture, x, y, 2) == 255;
    return double(clipped) / (double(picture.Width()) * picture.Height());
}

Bitmap SdrPicture() { return std::move(*LoadBitmapFromFile(ColourFixture("sdr.ppm"))); }

// ---- monochrome

struct MonoCase {
    const char* file;
    int black, white;  // the coded levels of the source's darkest and lightest grey, to 8 bits
};

// Every monochrome file against the grey picture it was made from: limited
// range comes out expanded (before, 8-bit limited grey was about 27 dB away,
// its black at 16 and white at 235).
TEST(HeifColourMonochrome, MatchesTheGreyPictureInEveryDepthAndRange) {
    const Netpbm grey = test::ReadNetpbm(ColourFixture("grey.pgm"));
    const unsigned darkest = *std::min_element(grey.samples.begin(), grey.samples.end());
    const unsigned lightest = *std::max_element(grey.samples.begin(), grey.samples.end());
    for (const char* file : {"mono-8-limited.avif", "mono-8-full.avif", "mono-10-limited.avif", "mono-10-full.avif",
                             "mono-12-limited.avif", "mono-12-full.avif", "mono-8-limited.heic", "mono-8-full.heic",
                             "mono-10-limited.heic", "mono-10-full.heic"}) {
        SCOPED_TRACE(file);
        LoadNotes notes;
        const std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(ColourFixture(file), ErrorPath::Prefixed, &notes);
        const double psnr = test::Psnr(*picture, grey);
        EXPECT_GE(psnr, 40.0);
        EXPECT_FALSE(notes.toneMapped);
        int low = 255, high = 0;
        for (int y = 0; y < picture->Height(); ++y)
            for (int x = 0; x < picture->Width(); ++x) {
                const int v = Sample(*picture, x, y, 0);
                EXPECT_EQ(Sample(*picture, x, y, 1), v);
                EXPECT_EQ(Sample(*picture, x, y, 2), v);
                low = std::min(low, v), high = std::max(high, v);
            }
        EXPECT_NEAR(low, int(darkest), 4);
        EXPECT_NEAR(high, int(lightest), 4);
        std::printf("%-22s %.1f dB, grey %d..%d (source %u..%u)\n", file, psnr, low, high, darkest, lightest);
    }
}

// ---- nclx primaries and transfers

// The sRGB picture's colours in Display P3 and BT.2020 numbers, tagged by the
// nclx box only, come back as the sRGB picture, also after the same JPEG step
// (tamblor-batch) as the sRGB picture; the numbers themselves (what a reader
// that ignores the box shows) are far from it.
TEST(HeifColourNclx, DisplayP3AndBt2020ComeBackAsTheSrgbPicture) {
    const Netpbm sdr = test::ReadNetpbm(ColourFixture("sdr.ppm"));
    const fs::path dir = test::ScratchDir("heif-colour-nclx");
    const std::pair<const char*, const char*> cases[] = {
        {"p3.avif", "p3.values.png"}, {"bt2020.avif", "bt2020.values.png"}, {"p3.heic", "p3.values.png"}};
    std::vector<std::string> args = {"--max", "0", "--quiet", "sdr.ppm"};
    fs::copy_file(ColourFixture("sdr.ppm"), dir / "sdr.ppm");
    for (const auto& [file, values] : cases) {
        const std::string copy = fs::path(file).stem().string() + "-" + fs::path(file).extension().string().substr(1);
        fs::copy_file(ColourFixture(file), dir / (copy + fs::path(file).extension().string()));
        args.push_back(copy + fs::path(file).extension().string());
    }
    const test::RunResult run = test::RunBatch(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Bitmap sdrJpeg = test::DecodedJpeg(test::ReadFile(dir / "sdr.jpg"));
    for (const auto& [file, values] : cases) {
        SCOPED_TRACE(file);
        LoadNotes notes;
        const std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(ColourFixture(file), ErrorPath::Prefixed, &notes);
        const double direct = test::Psnr(*picture, sdr);
        EXPECT_GE(direct, 35.0);
        EXPECT_FALSE(notes.toneMapped);
        const std::string copy = fs::path(file).stem().string() + "-" + fs::path(file).extension().string().substr(1);
        const double afterJpeg = test::Psnr(test::DecodedJpeg(test::ReadFile(dir / (copy + ".jpg"))), sdrJpeg);
        EXPECT_GE(afterJpeg, 35.0);
        const double unconverted = test::Psnr(*LoadBitmapFromFile(ColourFixture(values)), sdr);
        EXPECT_LT(unconverted, 35.0);
        std::printf("%-12s %.1f dB, after the JPEG step %.1f dB (its coded numbers taken as sRGB: %.1f dB)\n", file,
                    direct, afterJpeg, unconverted);
    }
}

TEST(HeifColourNclx, OnlyKnownDescriptionsOtherThanSrgbAreConverted) {
    for (const CodingPoints points :
         {CodingPoints{1, 13}, CodingPoints{2, 2}, CodingPoints{1, 2}, CodingPoints{2, 13}, CodingPoints{0, 0},
          CodingPoints{3, 3}, CodingPoints{200, 200}, CodingPoints{1, 9}, CodingPoints{10, 17}})
        EXPECT_FALSE(NeedsConversion(points)) << points.primaries << "/" << points.transfer;
    for (const CodingPoints points :
         {CodingPoints{12, 13}, CodingPoints{9, 14}, CodingPoints{1, 1}, CodingPoints{6, 6}, CodingPoints{2, 8},
          CodingPoints{1, 4}, CodingPoints{1, 16}, CodingPoints{2, 18}, CodingPoints{11, 2}, CodingPoints{22, 13}})
        EXPECT_TRUE(NeedsConversion(points)) << points.primaries << "/" << points.transfer;
}

// An ICC profile in the file wins over its nclx description: the same
// samples with an Adobe RGB profile and nclx PQ/BT.2020 come out as with the
// profile and an unspecified nclx, not tone-mapped.
TEST(HeifColourNclx, AnIccProfileWinsOverNclx) {
    LoadNotes plainNotes, pqNotes;
    const std::unique_ptr<Bitmap> plain =
        LoadBitmapFromFile(ColourFixture("icc-adobe.avif"), ErrorPath::Prefixed, &plainNotes);
    const std::unique_ptr<Bitmap> tagged =
        LoadBitmapFromFile(ColourFixture("icc-adobe-pq.avif"), ErrorPath::Prefixed, &pqNotes);
    EXPECT_EQ(test::PixelHash(*plain), test::PixelHash(*tagged));
    EXPECT_FALSE(pqNotes.toneMapped);
}

// ---- HDR

TEST(HeifColourHdr, TheFormulasHoldTheirLandmarks) {
    for (double l : {0.0, 0.01, 1.0, 100.0, 203.0, 1000.0, 10000.0})
        EXPECT_NEAR(PqToLuminance(LuminanceToPq(l)), l, 1e-6 * std::max(1.0, l));
    EXPECT_NEAR(LuminanceToPq(203), 0.5806, 1e-4);  // BT.2408: reference white at PQ 58 %
    EXPECT_NEAR(LuminanceToPq(1000), 0.7518, 1e-4);
    // HLG reference white: signal 0.75 on the nominal 1000 cd/m2 display.
    EXPECT_NEAR(1000 * std::pow(HlgToSceneLight(0.75), 1.2), 203, 1.0);
    EXPECT_NEAR(HlgToSceneLight(0.5), 1.0 / 12, 1e-9);
    EXPECT_NEAR(HlgToSceneLight(1.0), 1.0, 1e-6);
    // The EETF: unchanged below its knee, the source peak onto the target
    // peak, rising all the way.
    EXPECT_NEAR(Bt2390Eetf(50, 1000, 203), 50, 1e-6);
    EXPECT_NEAR(Bt2390Eetf(1000, 1000, 203), 203, 1e-6);
    EXPECT_NEAR(Bt2390Eetf(2000, 1000, 203), 203, 1e-6);
    EXPECT_DOUBLE_EQ(Bt2390Eetf(150, 200, 203), 150);  // no roll-off for a source within the target
    double last = 0;
    for (double l = 1; l <= 1000; l += 1) {
        const double mapped = Bt2390Eetf(l, 1000, 203);
        EXPECT_GT(mapped, last) << l;
        last = mapped;
    }
    std::printf("EETF 1000 -> 203 cd/m2: 100 -> %.1f, 203 -> %.1f, 400 -> %.1f, 800 -> %.1f\n",
                Bt2390Eetf(100, 1000, 203), Bt2390Eetf(203, 1000, 203), Bt2390Eetf(400, 1000, 203),
                Bt2390Eetf(800, 1000, 203));
}

// PQ and HLG files made from the SDR picture (SDR white at 203 cd/m2) come
// back close to it: mean linear luminance within 10 %, fewer than 1 % of the
// pixels clipped, at least 25 dB.
TEST(HeifColourHdr, PqAndHlgComeBackCloseToTheSdrPicture) {
    const Netpbm sdr = test::ReadNetpbm(ColourFixture("sdr.ppm"));
    const double sdrMean = MeanLinearLuminance(SdrPicture());
    for (const char* file : {"pq.avif", "hlg.avif"}) {
        SCOPED_TRACE(file);
        LoadNotes notes;
        const std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(ColourFixture(file), ErrorPath::Prefixed, &notes);
        EXPECT_TRUE(notes.toneMapped);
        const double mean = MeanLinearLuminance(*picture), clipped = ClippedShare(*picture);
        const double psnr = test::Psnr(*picture, sdr);
        EXPECT_NEAR(mean / sdrMean, 1.0, 0.10);
        EXPECT_LT(clipped, 0.01);
        EXPECT_GE(psnr, 25.0);
        std::printf("%-9s mean linear luminance %.4f (SDR %.4f, %+.1f %%), %.2f %% clipped, %.1f dB\n", file, mean,
                    sdrMean, 100 * (mean / sdrMean - 1), 100 * clipped, psnr);
    }
}

// The grey row of a highlight ramp: its levels from black to the peak.
std::vector<int> GreyRamp(const Bitmap& picture) {
    std::vector<int> levels;
    for (int x = 0; x < picture.Width(); ++x) levels.push_back(Sample(picture, x, 2, 1));
    return levels;
}

// The number of columns at the ramp's end that are at 255.
int WhiteRun(const std::vector<int>& levels) {
    int run = 0;
    for (auto it = levels.rbegin(); it != levels.rend() && *it == 255; ++it) ++run;
    return run;
}

// Highlights far above reference white roll off towards white instead of
// clipping: the ramps keep rising, with many levels above reference white,
// and come within half a level of white only near their peak (BT.2390's
// curve meets the peak with zero slope), where a clip at reference white
// would leave everything above it white. A file that states a peak of
// 4000 cd/m2 is rolled off from there; the same file without the statement
// is taken as 1000 cd/m2 and clips above it.
TEST(HeifColourHdr, HighlightsRollOffWithoutAFlatClippedArea) {
    for (const char* file : {"ramp-1000.avif", "ramp-4000.avif", "ramp-4000-bare.avif"}) {
        SCOPED_TRACE(file);
        LoadNotes notes;
        const std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(ColourFixture(file), ErrorPath::Prefixed, &notes);
        EXPECT_TRUE(notes.toneMapped);
        const std::vector<int> levels = GreyRamp(*picture);
        const int width = static_cast<int>(levels.size());
        for (int x = 1; x < width; ++x) EXPECT_GE(levels[x], levels[x - 1] - 1) << x;  // codec noise aside
        const double peak = std::string(file).find("4000") != std::string::npos ? 4000 : 1000;
        // The column where the ramp passes reference white (equal PQ steps).
        const int whiteColumn = static_cast<int>(std::lround(LuminanceToPq(203) / LuminanceToPq(peak) * (width - 1)));
        std::vector<int> above(levels.begin() + whiteColumn, levels.end());
        std::sort(above.begin(), above.end());
        const auto distinct = std::unique(above.begin(), above.end()) - above.begin();
        const int run = WhiteRun(levels);
        const double whiteFrom = PqToLuminance(LuminanceToPq(peak) * (width - run) / (width - 1));
        std::printf(
            "%-20s reference white (column %d) at level %d; %d levels above it; white from column %d of %d "
            "(%.0f cd/m2), a clip at reference white: from column %d\n",
            file, whiteColumn, levels[whiteColumn], static_cast<int>(distinct), width - run, width, whiteFrom,
            whiteColumn);
        if (std::string(file) == "ramp-4000-bare.avif") {
            EXPECT_LE(whiteFrom, 1000 * 1.05);  // 1000 to 4000 cd/m2 clipped: the statement matters
            continue;
        }
        EXPECT_LT(run, (width - whiteColumn) / 3);
        EXPECT_GE(whiteFrom, 0.5 * peak);
        EXPECT_GE(levels.back(), 250);
        EXPECT_GE(distinct, 20);
        EXPECT_LE(levels[whiteColumn], 240);  // reference white leaves room for the highlights
        EXPECT_GE(levels[whiteColumn], 200);
    }
}

// tamblor-batch --verbose says which pictures were tone-mapped.
TEST(HeifColourHdr, VerboseSaysSo) {
    const fs::path dir = test::ScratchDir("heif-colour-verbose");
    for (const char* file : {"pq.avif", "hlg.avif", "p3.avif"}) fs::copy_file(ColourFixture(file), dir / file);
    const test::RunResult run = test::RunBatch(dir, {"--max", "0", "--verbose", "pq.avif", "hlg.avif", "p3.avif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto kb = [&](const char* name) { return std::to_string((fs::file_size(dir / name) + 1023) / 1024) + " KB"; };
    EXPECT_EQ(run.err, "pq.avif: quality 90, " + kb("pq.jpg") +
                           ", tone-mapped from HDR to SDR\nhlg.avif: quality 90, " + kb("hlg.jpg") +
                           ", tone-mapped from HDR to SDR\np3.avif: quality 90, " + kb("p3.jpg") + "\n");
}

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Every output format tone-maps a PQ or HLG source (read back, it is close to
// the SDR picture) and --verbose says so; an sRGB-coloured source is not
// tone-mapped, and neither is a source whose own bytes the never-larger rule
// keeps.
TEST(HeifColourHdr, EveryOutputFormatIsToneMappedAndSaysSo) {
    const Netpbm sdr = test::ReadNetpbm(ColourFixture("sdr.ppm"));
    const double sdrMean = MeanLinearLuminance(SdrPicture());
    const std::string toneMapped = ", tone-mapped from HDR to SDR";
    for (const char* format : {"webp", "avif", "jxl", "png"}) {
        SCOPED_TRACE(format);
        const fs::path dir = test::ScratchDir(std::string("heif-colour-format-") + format);
        for (const char* file : {"pq.avif", "hlg.avif", "p3.avif"}) fs::copy_file(ColourFixture(file), dir / file);
        const test::RunResult run = test::RunBatch(
            dir, {"--max", "0", "--format", format, "--verbose", "--quiet", "pq.avif", "hlg.avif", "p3.avif"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 3u) << run.err;
        for (const std::string& line : {lines[0], lines[1]}) {
            EXPECT_GT(line.size(), toneMapped.size());
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), toneMapped.size())), toneMapped);
        }
        EXPECT_EQ(lines[2].find("tone-mapped"), std::string::npos) << lines[2];
        // An AVIF output takes the next free name beside its AVIF source.
        const std::string written = std::string(format) == "avif" ? "[1]" : "";
        for (const char* stem : {"pq", "hlg"}) {
            const std::unique_ptr<Bitmap> output =
                LoadBitmapFromFile(dir / (std::string(stem) + written + "." + format));
            EXPECT_NEAR(MeanLinearLuminance(*output) / sdrMean, 1.0, 0.10) << stem;
            EXPECT_GE(test::Psnr(*output, sdr), 25.0) << stem;
        }
    }
    // PNG is far larger than the AVIF source: never-larger keeps the source's
    // own (HDR) bytes, which nothing tone-mapped.
    const fs::path dir = test::ScratchDir("heif-colour-kept");
    fs::copy_file(ColourFixture("pq.avif"), dir / "pq.avif");
    const test::RunResult run =
        test::RunBatch(dir, {"--max", "0", "--format", "png", "--never-larger", "--verbose", "--quiet", "pq.avif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "pq.avif: AVIF, the source's own pixels, " +
                           std::to_string((fs::file_size(dir / "pq.avif") + 1023) / 1024) + " KB\n");
}

}  // namespace
