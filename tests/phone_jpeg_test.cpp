// JPEGs that state facts about their picture: the EXIF orientation (upright
// wherever the picture is seen or written) and an embedded colour profile
// (converted to sRGB), against ImageMagick's readings of the same files.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <string>
#include <vector>

#include "graphics/stream.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/process_file.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::DecodedJpeg;
using test::Fixture;
using test::Psnr;
using test::ReadFile;
using test::ReadNetpbm;
using test::ScratchDir;

bool HasExif(const std::vector<uint8_t>& jpeg) {
    const std::string text(jpeg.begin(), jpeg.end());
    return text.find(std::string("Exif\0\0", 6)) != std::string::npos;
}

TEST(PhoneJpegTest, EveryOrientationComesOutUpright) {
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const fs::path source = Fixture("phone/orient-" + std::to_string(o) + ".jpg");
        const test::Netpbm upright = ReadNetpbm(Fixture("phone/orient-" + std::to_string(o) + ".upright.ppm"));
        const bool turned = o >= 5;

        // What the window opens: the upright size before any decode, the
        // upright picture, and the file's own bytes when saved unchanged.
        const auto opened = LoadAsJPEG(source);
        EXPECT_EQ(opened->Width(), turned ? 24 : 40);
        EXPECT_EQ(opened->Height(), turned ? 40 : 24);
        MemoryStream saved;
        opened->SaveToStream(saved);
        EXPECT_EQ(saved.Bytes(), ReadFile(source));
        EXPECT_GE(Psnr(opened->EnsureBitmap(), upright), 40.0);

        // The batch: upright pixels, fitted as the upright picture, no tag. Its
        // output is compared with our own encode of the upright reference, so
        // that the encoder's chroma subsampling counts on both sides.
        const std::vector<uint8_t> same = Recompress(source, 0, 100, {}).encoded;
        EXPECT_FALSE(HasExif(same));
        const Bitmap expected =
            DecodedJpeg(Recompress(Fixture("phone/orient-" + std::to_string(o) + ".upright.ppm"), 0, 100, {}).encoded);
        EXPECT_GE(Psnr(DecodedJpeg(same), expected), 40.0);
        const Bitmap fitted = DecodedJpeg(Recompress(source, 20, 90, {}).encoded);
        EXPECT_EQ(fitted.Width(), turned ? 12 : 20);
        EXPECT_EQ(fitted.Height(), turned ? 20 : 12);
    }
}

TEST(PhoneJpegTest, FilesWithoutFactsGiveTodaysBytes) {
    // The orientation-1 file differs from the untagged one only by its EXIF
    // segment: both re-encode to the same bytes.
    EXPECT_EQ(Recompress(Fixture("phone/orient-1.jpg"), 30, 80, {}).encoded,
              Recompress(Fixture("phone/no-exif.jpg"), 30, 80, {}).encoded);
    // An sRGB profile changes nothing: the same bytes as the picture without it.
    const fs::path dir = ScratchDir("phone-srgb");
    ASSERT_EQ(test::Run("jpegtran -copy none " + Fixture("phone/profile-sRGB.jpg").string() + " > " +
                        (dir / "stripped.jpg").string()),
              0);
    EXPECT_EQ(Recompress(Fixture("phone/profile-sRGB.jpg"), 0, 90, {}).encoded,
              Recompress(dir / "stripped.jpg", 0, 90, {}).encoded);
}

// Writes an RGB profile built by Little CMS to a file.
void SaveRgbProfile(const fs::path& path, cmsCIExyY white, cmsCIExyYTRIPLE primaries, double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsSaveProfileToFile(profile, path.c_str());
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
}

TEST(PhoneJpegTest, WideGamutProfilesBecomeSrgb) {
    const fs::path dir = ScratchDir("phone-profiles");
    const std::string icc = "/usr/share/color/icc/";
    SaveRgbProfile(dir / "DisplayP3.icc", {0.3127, 0.3290, 1.0},
                   {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, 2.2);
    SaveRgbProfile(dir / "ProPhoto.icc", {0.3457, 0.3585, 1.0},
                   {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}}, 1.8);
    struct Case {
        std::string name, profile;
    } cases[] = {
        {"AdobeRGB", icc + "compatibleWithAdobeRGB1998.icc"},
        {"DisplayP3", (dir / "DisplayP3.icc").string()},
        {"ProPhoto", (dir / "ProPhoto.icc").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path jpeg = dir / (c.name + ".jpg"), reference = dir / (c.name + ".ppm");
        ASSERT_EQ(test::Run("convert " + Fixture("phone/profile-source.ppm").string() + " -profile " + icc +
                            "sRGB.icc -profile " + c.profile + " -quality 100 -sampling-factor 1x1 " + jpeg.string()),
                  0);
        ASSERT_EQ(test::Run("convert " + jpeg.string() + " -intent relative -black-point-compensation -profile " + icc +
                            "sRGB.icc -strip " + reference.string()),
                  0);
        const test::Netpbm expected = ReadNetpbm(reference);
        const Bitmap decoded = DecodedJpeg(ReadFile(jpeg));
        const double psnr = Psnr(decoded, expected);
        EXPECT_GE(psnr, 40.0);
        // The stored values, read as if they were sRGB, are far off.
        ASSERT_EQ(test::Run("djpeg " + jpeg.string() + " > " + (dir / (c.name + ".raw.ppm")).string()), 0);
        EXPECT_LT(Psnr(decoded, ReadNetpbm(dir / (c.name + ".raw.ppm"))), 35.0);
        EXPECT_GE(Psnr(DecodedJpeg(Recompress(jpeg, 0, 100, {}).encoded),
                       DecodedJpeg(Recompress(reference, 0, 100, {}).encoded)),
                  40.0);
    }
}

}  // namespace
}  // namespace tamblor
