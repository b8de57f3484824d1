// What a PNG or TIFF states about its picture is honoured when it is decoded:
// the orientation (TIFF Orientation tag, PNG eXIf chunk) turns it upright, an
// embedded colour profile (PNG iCCP, TIFF ICC tag) or CIELab samples take it
// to sRGB. The references are ImageMagick's upright or sRGB pictures of the
// same files (tests/fixtures/parts/phone_photos.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "formats/png_reader.h"
#include "formats/tiff_reader.h"
#include "graphics/stream.h"
#include "test_support.h"

using namespace tamblor;
using tamblor::test::Fixture;
using tamblor::test::Netpbm;
using tamblor::test::Psnr;
namespace fs = std::filesystem;
using test::Quote;

namespace {

std::string PhoneFixture(const std::string& name) { return "phone/" + name; }

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

Netpbm Reference(const std::string& name) { return test::ReadNetpbm(Fixture(PhoneFixture(Stem(name) + ".ref.ppm"))); }

std::unique_ptr<RasterImage> Decode(const std::string& name) {
    std::unique_ptr<RasterImage> reader;
    if (name.ends_with(".png"))
        reader = std::make_unique<TPNGObject>();
    else
        reader = std::make_unique<TTIFFGraphic>();
    const std::vector<uint8_t> bytes = test::ReadFile(Fixture(PhoneFixture(name)));
    MemoryStream stream(bytes);
    reader->LoadFromStream(stream);
    return reader;
}

// The R, G, B samples of a decoded picture, in netpbm order.
Netpbm AsNetpbm(const Bitmap& pixels) {
    Netpbm out{pixels.Width(), pixels.Height(), 3, 255, "RGB", {}};
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* p = pixels.ScanLine(y);
        const int step = pixels.BytesPerPixel();
        for (int x = 0; x < pixels.Width(); ++x, p += step) out.samples.insert(out.samples.end(), {p[2], p[1], p[0]});
    }
    return out;
}

// ---- orientation

struct OrientationCase {
    const char* file;
    int width, height;  // upright
};

// Every stated orientation, and values the tag may not hold (0, 9: as stored).
constexpr OrientationCase kOrientations[] = {
    {"tif-orient-0.tif", 70, 46},       {"tif-orient-1.tif", 70, 46}, {"tif-orient-2.tif", 70, 46},
    {"tif-orient-3.tif", 70, 46},       {"tif-orient-4.tif", 70, 46}, {"tif-orient-5.tif", 46, 70},
    {"tif-orient-6.tif", 46, 70},       {"tif-orient-7.tif", 46, 70}, {"tif-orient-8.tif", 46, 70},
    {"tif-orient-9.tif", 70, 46},       {"png-orient-6.png", 46, 70}, {"png-orient-9.png", 70, 46},
    {"tif-orient-6-tiled.tif", 46, 70},
};

TEST(PhonePhotoOrientation, DecodedPicturesAreUprightAsImageMagickTurnsThem) {
    for (const OrientationCase& c : kOrientations) {
        SCOPED_TRACE(c.file);
        const auto image = Decode(c.file);
        ASSERT_EQ(image->Width(), c.width);
        ASSERT_EQ(image->Height(), c.height);
        const Netpbm ref = Reference(c.file);
        ASSERT_EQ(ref.width, c.width);
        const Netpbm decoded = AsNetpbm(image->Pixels());
        EXPECT_TRUE(decoded.samples == ref.samples) << "differs from the reference, PSNR " << Psnr(decoded, ref);
    }
}

// Runs tamblor-batch in `dir` on the files; returns the written paths it printed.
std::vector<std::string> RunBatch(const fs::path& dir, const std::string& options,
                                  const std::vector<std::string>& files) {
    std::string command = "cd " + Quote(dir) + " && " + Quote(TAMBLOR_BINARY_DIR "/tamblor-batch") + " " + options;
    for (const std::string& file : files) command += " " + Quote(file);
    const fs::path out = fs::path(dir).concat(".out");
    command += " >" + Quote(out) + " </dev/null";
    EXPECT_EQ(test::Run(command), 0) << command;
    std::ifstream lines(out);
    std::vector<std::string> written;
    for (std::string line; std::getline(lines, line);) written.push_back(line);
    return written;
}

Netpbm DecodeJpeg(const fs::path& jpeg) {
    const fs::path ppm = fs::path(jpeg).concat(".ppm");
    EXPECT_EQ(test::Run("djpeg -pnm -outfile " + Quote(ppm) + " " + Quote(jpeg)), 0);
    return test::ReadNetpbm(ppm);
}

// The batch output of each file is the batch output of its upright reference
// (ImageMagick's -auto-orient, as a PPM), byte for byte, at its own size and
// fitted. A comparison with the reference itself is bounded by the encoder:
// at quality 100 with 4:2:0 chroma this small photo reaches about 32 dB
// whether turned or not.
TEST(PhonePhotoOrientation, BatchOutputIsTheUprightPictureAtEverySize) {
    std::vector<std::string> files;
    for (const OrientationCase& c : kOrientations) files.push_back(c.file);
    for (const OrientationCase& c : kOrientations) files.push_back("upright-" + Stem(c.file) + ".ppm");
    const size_t count = std::size(kOrientations);
    for (const int max : {0, 35}) {
        SCOPED_TRACE("--max " + std::to_string(max));
        const fs::path dir = test::ScratchDir("orientation-batch-" + std::to_string(max));
        for (size_t i = 0; i < count; ++i) {
            fs::copy_file(Fixture(PhoneFixture(files[i])), dir / files[i]);
            fs::copy_file(Fixture(PhoneFixture(Stem(files[i]) + ".ref.ppm")), dir / files[count + i]);
        }
        const std::vector<std::string> written = RunBatch(dir, "--quality 100 --max " + std::to_string(max), files);
        ASSERT_EQ(written.size(), files.size());
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(files[i]);
            const OrientationCase& c = kOrientations[i];
            const fs::path output = dir / fs::path(written[i]).filename();
            const fs::path upright = dir / fs::path(written[count + i]).filename();
            EXPECT_TRUE(test::ReadFile(output) == test::ReadFile(upright)) << output << " differs from " << upright;
            const Netpbm decoded = DecodeJpeg(output);
            // Kept, or the longer side 35: 70 x 46 gives 35 x 23.
            const bool wide = c.width > c.height;
            EXPECT_EQ(decoded.width, max == 0 ? c.width : wide ? 35 : 23);
            EXPECT_EQ(decoded.height, max == 0 ? c.height : wide ? 23 : 35);
            if (max == 0) RecordProperty(files[i], std::to_string(Psnr(decoded, Reference(c.file))));
        }
    }
}

// ---- colour profiles

struct ProfileCase {
    const char* file;
    double minPsnr;  // against ImageMagick's conversion to sRGB
};

TEST(PhonePhotoProfiles, WideGamutFilesDecodeToSrgbAsImageMagickConvertsThem) {
    constexpr ProfileCase cases[] = {
        {"png-display-p3.png", 40},
        {"png-adobe-rgb.png", 40},
        {"png-prophoto.png", 40},
        {"png-display-p3-palette.png", 40},
        {"tif-display-p3.tif", 40},
        {"tif-adobe-rgb.tif", 40},
        {"tif-prophoto.tif", 40},
        // The plain ink inversion would be 13 dB from ImageMagick's conversion.
        {"tif-cmyk-profile.tif", 40},
        {"tif-cmyk-profile-tiled.tif", 40},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto image = Decode(c.file);
        const double psnr = Psnr(AsNetpbm(image->Pixels()), Reference(c.file));
        RecordProperty(c.file, std::to_string(psnr));
        EXPECT_GE(psnr, c.minPsnr);
    }
}

TEST(PhonePhotoProfiles, PaletteColoursAreConvertedWithThePixels) {
    const auto image = Decode("png-display-p3-palette.png");
    ASSERT_NE(image->GetPalette(), nullptr);
    // Every pixel's colour is one of the (converted) palette entries.
    const Palette& palette = *image->GetPalette();
    for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x) {
            const uint8_t* p = image->Pixels().ScanLine(y) + 4 * x;
            const PaletteEntry colour{p[0], p[1], p[2], 0};
            ASSERT_NE(std::find(palette.Entries.begin(), palette.Entries.end(), colour), palette.Entries.end())
                << "at " << x << "," << y;
        }
}

// Files whose colours are sRGB already, by an sRGB profile, an sRGB or gAMA
// chunk, or a broken profile, decode to exactly the pixels of the file that
// states nothing.
TEST(PhonePhotoProfiles, SrgbAndBrokenProfilesLeaveThePixelsAsStored) {
    const auto plain = Decode("png-plain.png");
    const Netpbm expected = AsNetpbm(plain->Pixels());
    EXPECT_TRUE(expected.samples == Reference("png-plain.png").samples);
    for (const char* file :
         {"png-srgb-profile.png", "png-srgb-chunk.png", "png-gamma.png", "tif-srgb-profile.tif", "png-cut-profile.png",
          "tif-cut-profile.tif", "png-junk-profile.png", "tif-junk-profile.tif"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(AsNetpbm(Decode(file)->Pixels()).samples == expected.samples);
    }
    // The files do state what they are meant to.
    auto holds = [](const char* file, const std::string& text) {
        const std::vector<uint8_t> bytes = test::ReadFile(Fixture(PhoneFixture(file)));
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    };
    EXPECT_TRUE(holds("png-srgb-profile.png", "iCCP"));
    EXPECT_TRUE(holds("png-srgb-chunk.png", "sRGB"));
    EXPECT_TRUE(holds("png-gamma.png", "gAMA"));
    EXPECT_TRUE(holds("png-cut-profile.png", "iCCP"));
    EXPECT_TRUE(holds("png-junk-profile.png", "iCCP"));
    EXPECT_FALSE(holds("png-plain.png", "iCCP"));
}

// ---- CIELab

TEST(PhonePhotoCieLab, LabSamplesBecomeSrgbWithWhiteWhite) {
    // L* 100, 0, 50 with a* = b* = 0, then five colours.
    const auto image = Decode("tif-cielab.tif");
    ASSERT_EQ(image->Width(), 8);
    const Netpbm decoded = AsNetpbm(image->Pixels());
    auto rgb = [&](int x) {
        return std::vector<unsigned>(decoded.samples.begin() + 3 * x, decoded.samples.begin() + 3 * x + 3);
    };
    EXPECT_EQ(rgb(0), (std::vector<unsigned>{255, 255, 255}));
    EXPECT_EQ(rgb(1), (std::vector<unsigned>{0, 0, 0}));
    const std::vector<unsigned> gray = rgb(2);
    EXPECT_TRUE(gray[0] == gray[1] && gray[1] == gray[2]) << gray[0] << " " << gray[1] << " " << gray[2];
    const double psnr = Psnr(decoded, Reference("tif-cielab.tif"));
    RecordProperty("tif-cielab.tif", std::to_string(psnr));
    EXPECT_GE(psnr, 40.0);
}

// Partial tiles step through the stored samples as strips do.
TEST(PhonePhotoProfiles, TiledCmykGivesTheColoursOfStrips) {
    EXPECT_TRUE(AsNetpbm(Decode("tif-cmyk-profile-tiled.tif")->Pixels()).samples ==
                AsNetpbm(Decode("tif-cmyk-profile.tif")->Pixels()).samples);
}

}  // namespace
