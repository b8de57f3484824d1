// Outputs read back for the perceptual target: the pixels equal those the
// format's reference tool writes out (djpeg, dwebp, avifdec, djxl), alpha
// included, so that a distance measured here is the one measured on the
// tool's output; PNG gives back the picture itself.
#include <gtest/gtest.h>
#include <png.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "imaging/loading.h"
#include "imaging/output_decode.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"
#include "writers/output_registry.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::Quote;
using test::ScratchDir;
using test::WriteFile;

// R,G,B,A of every pixel, from a picture of 24 or 32 bits (alpha 255 unless it has one).
std::vector<uint8_t> Rgba(const Bitmap& pixels, bool hasAlpha) {
    // Pixels are stored blue first, so bytes 2, 1, 0 are taken in turn. `hasAlpha` may be true
    // just for 32-bit pictures; with 24 bits p[3] would belong to the next pixel.
    std::vector<uint8_t> out;
    const int bytes = pixels.BytesPerPixel();
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* p = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x, p += bytes)
            out.insert(out.end(), {p[2], p[1], p[0], hasAlpha ? p[3] : uint8_t{255}});
    }
    return out;
}

// A PNG or netpbm file written by a tool, as R,G,B,A.
std::vector<uint8_t> ToolRgba(const fs::path& path) {
    if (path.extension() == ".png") {
        // libpng's simplified reader needs a zeroed structure with its version set, and the output
        // format chosen between the begin and finish calls. Asking for RGBA makes it fill in 255
        // where the file has no alpha. A failed read returns an empty vector, which cannot equal
        // the pixels of a real picture.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
        return pixels;
    }
    // A file of three channels, such as djpeg's PPM, gets alpha 255, the value Rgba gives to a
    // picture without alpha.
    const test::Netpbm pnm = test::ReadNetpbm(path);
    std::vector<uint8_t> out;
    for (int y = 0; y < pnm.height; ++y)
        for (int x = 0; x < pnm.width; ++x)
            for (int c = 0; c < 4; ++c)
                out.push_back(static_cast<uint8_t>(c < 3            ? pnm.Sample(x, y, c)
                                                   : pnm.depth == 4 ? pnm.Sample(x, y, 3)
                                                                    : 255));
    return out;
}

// The photo-like fixture, 32-bit; with `alpha` its fourth byte a ramp from
// transparent at the left to opaque at the right.
Bitmap Picture(bool alpha) {
    std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(Fixture("size_rules/plasma.png"));
    // The conversion must come before the loop, which writes to every fourth byte.
    picture->SetPixelFormat(PixelFormat::pf32bit);
    // Dividing by the width less one lets the ramp end at exactly 255 in the last column; the
    // picture must be at least two pixels wide for that.
    for (int y = 0; y < picture->Height(); ++y)
        for (int x = 0; x < picture->Width(); ++x)
            picture->ScanLine(y)[4 * x + 3] = alpha ? static_cast<uint8_t>(x * 255 / (picture->Width() - 1)) : 255;
    return std::move(*picture);
}

TEST(OutputDecode, ReadsAsTheReferenceToolDoes) {
    const fs::path dir = ScratchDir("output_decode");
    struct Case {
        const char* format;
        bool alpha;
        const char* tool;  // %i: the output, %o: the tool's file
        const char* toolFile;
    };
    // The extension of the tool's file decides how ToolRgba reads it: .png through libpng, the
    // others as netpbm.
    for (const Case& c :
         {Case{"jpeg", false, "djpeg -outfile %o %i", "jpeg.ppm"},
          Case{"webp", false, "dwebp -quiet %i -pam -o %o", "webp.pam"},
          Case{"webp", true, "dwebp -quiet %i -pam -o %o", "webp-alpha.pam"},
          Case{"avif", false, "avifdec %i %o", "avif.png"}, Case{"avif", true, "avifdec %i %o", "avif-alpha.png"},
          Case{"jxl", false, "djxl %i %o", "jxl.png"}, Case{"jxl", true, "djxl %i %o", "jxl-alpha.png"}}) {
        SCOPED_TRACE(std::string(c.format) + (c.alpha ? " with alpha" : ""));
        const OutputFormat* format = FindOutputFormat(c.format);
        ASSERT_NE(format, nullptr);
        const Bitmap picture = Picture(c.alpha);
        std::vector<uint8_t> bytes;
        // A format without an Encode function is taken to be JPEG and goes through EncodeJPEG, at
        // the same quality of 70.
        if (format->Encode) {
            EncodeSettings settings;
            settings.quality = 70;
            bytes = format->Encode(EncoderInput{picture, c.alpha}, settings);
        } else {
            JPEGSettings settings = JPEGDefaults();
            settings.JPEGQuality = 70;
            bytes = EncodeJPEG(picture, settings);
        }
        const fs::path input = dir / (std::string("out") + format->Extension);
        const fs::path toolFile = dir / c.toolFile;
        WriteFile(input, bytes);
        std::string command = c.tool;
        // Each command must hold both placeholders once, since just the first match of each is
        // replaced and a missing one would make replace throw.
        command.replace(command.find("%i"), 2, Quote(input));
        command.replace(command.find("%o"), 2, Quote(toolFile));
        // A tool that is absent or fails ends the test here, because the comparison below needs
        // its file.
        ASSERT_EQ(test::Run(command + " >/dev/null 2>&1"), 0) << command;

        const DecodedOutput ours = DecodeOutput(*format, bytes);
        EXPECT_EQ(ours.hasAlpha, c.alpha);
        ASSERT_EQ(ours.pixels.Width(), picture.Width());
        ASSERT_EQ(ours.pixels.Height(), picture.Height());
        // The vectors are compared inside EXPECT_TRUE, so a mismatch does not print their
        // contents.
        EXPECT_TRUE(Rgba(ours.pixels, ours.hasAlpha) == ToolRgba(toolFile));
    }
}

TEST(OutputDecode, PngGivesBackThePicture) {
    const OutputFormat* png = FindOutputFormat("png");
    ASSERT_NE(png, nullptr);
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Bitmap picture = Picture(alpha);
        // PNG is lossless, so the source picture serves as the reference and no tool is run.
        const DecodedOutput ours = DecodeOutput(*png, png->Encode(EncoderInput{picture, alpha}, EncodeSettings{}));
        EXPECT_EQ(ours.hasAlpha, alpha);
        EXPECT_TRUE(Rgba(ours.pixels, ours.hasAlpha) == Rgba(picture, alpha));
    }
}

TEST(OutputDecode, RefusesBytesOfAnotherFormat) {
    const std::vector<uint8_t> junk(64, 0x42);
    // The loop covers each registered format, so a new one fails here until DecodeOutput can read
    // it.
    for (const OutputFormat* format : OutputFormats()) {
        SCOPED_TRACE(format->Name);
        EXPECT_TRUE(CanDecodeOutput(*format));
        try {
            DecodeOutput(*format, junk);
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidGraphic& error) {
            // The message must name the format that was expected. An exception of another type is
            // not caught here and fails the test.
            EXPECT_NE(std::string(error.what()).find(format->DisplayName), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace tamblor
