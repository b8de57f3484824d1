/*
 * Converts the picture to 8-bit full-range YUV and has libaom compress it through libavif.
 * EncodeAvif checks settings and input, packs the bitmap into RGBA rows, fills an avifImage with
 * the converted planes and any metadata, then configures an encoder and copies its result into a
 * vector. libavif's objects sit in owners that release them when an exception leaves the function
 * too, and Check turns result codes into those exceptions.
 */
#include "writers/avif_writer.h"

#include <avif/avif.h>

#include <memory>
#include <new>
#include <string>

#include "graphics/checked_size.h"
#include "graphics/errors.h"
#include "writers/writer_support.h"

namespace tamblor {
namespace {

constexpr const char* kExtensions[] = {"avif"};
// Effort 1..9 to avifenc's -s 10..0; 0 is its default, 6.
constexpr int kSpeedOfEffort[10] = {6, 10, 9, 7, 6, 5, 4, 2, 1, 0};

struct ImageDeleter {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct EncoderDeleter {
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
// Owns the buffer avifEncoderWrite allocates, so it is freed even when Check throws or the final
// copy into the vector fails. Copying is deleted because two owners would free the same buffer
// twice.
struct OutputData {
    avifRWData data = AVIF_DATA_EMPTY;
    OutputData() = default;
    ~OutputData() { avifRWDataFree(&data); }
    OutputData(const OutputData&) = delete;
    OutputData& operator=(const OutputData&) = delete;
};

// `detail`: libavif's own diagnostic, when it left one.
void Check(avifResult result, const char* what, const char* detail = "") {
    if (result == AVIF_RESULT_OK) return;
    if (result == AVIF_RESULT_OUT_OF_MEMORY) throw std::bad_alloc();
    ThrowEncodeFailed(kAvifOutput, std::string(what) + ": " + avifResultToString(result) +
                                       (detail && *detail ? std::string(" (") + detail + ")" : std::string()));
}

}  // namespace

const OutputFormat kAvifOutput{.Name = "avif",
                               .DisplayName = "AVIF",
                               .Extension = ".avif",
                               .MimeType = "image/avif",
                               .SourceExtensions = kExtensions,
                               .HoldsAlpha = true,
                               .HasLossless = false,
                               .HasLossy = true,
                               .QualityApplies = true,
                               .EffortApplies = true,
                               .Encode = EncodeAvif};

// Adding 50 before the integer division rounds to the nearest step: quality 80 gives (20 * 63 +
// 50) / 100 = 1310 / 100 = 13. Quality 100 gives 0 and quality 1 gives 6287 / 100 = 62, so 63 is
// not reached within 1..100.
int AvifQuantizer(int quality) { return ((100 - quality) * 63 + 50) / 100; }

std::vector<uint8_t> EncodeAvif(const EncoderInput& input, const EncodeSettings& settings) {
    CheckEncodeSettings(kAvifOutput, settings);
    CheckEncoderInput(kAvifOutput, input, kMaxImageSide);
    const uint32_t width = static_cast<uint32_t>(input.pixels.Width());
    const uint32_t height = static_cast<uint32_t>(input.pixels.Height());

    const std::unique_ptr<avifImage, ImageDeleter> image(avifImageCreate(
        width, height, 8, settings.subsampleChroma ? AVIF_PIXEL_FORMAT_YUV420 : AVIF_PIXEL_FORMAT_YUV444));
    if (!image) throw std::bad_alloc();
    // These fields come before avifImageRGBToYUV because the conversion reads the matrix and the
    // range from the image; set later, they would only relabel planes computed with other values.
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    image->yuvRange = AVIF_RANGE_FULL;

    // As avifenc reads a PNG: R,G,B,A rows (alpha 255 without alpha); the
    // encoder leaves out an alpha plane that is opaque everywhere.
    std::vector<uint8_t> rgba = PackRgb(input.pixels, WritesAlpha(input) ? RgbLayout::Rgba : RgbLayout::RgbaOpaque);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = rgba.data();
    rgb.rowBytes = width * 4;
    Check(avifImageRGBToYUV(image.get(), &rgb), "the colour conversion failed");
    rgba = {};

    if (!settings.exif.empty()) avifImageSetMetadataExif(image.get(), settings.exif.data(), settings.exif.size());
    if (!settings.xmp.empty()) avifImageSetMetadataXMP(image.get(), settings.xmp.data(), settings.xmp.size());

    const std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
    if (!encoder) throw std::bad_alloc();
    // avifCodecName returns null when libaom is absent or cannot encode, so such a build fails
    // here with a clear message.
    if (!avifCodecName(AVIF_CODEC_CHOICE_AOM, AVIF_CODEC_FLAG_CAN_ENCODE))
        ThrowEncodeFailed(kAvifOutput, "libavif was built without the libaom encoder");
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = 1;
    // The table has ten entries, so the effort must be within 0..9 here.
    encoder->speed = kSpeedOfEffort[settings.effort];
    const int quantizer = AvifQuantizer(settings.quality);
    // Equal minimum and maximum pin the quantizer, leaving the encoder no range to choose from.
    encoder->minQuantizer = encoder->maxQuantizer = quantizer;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = quantizer;

    OutputData output;
    // The diagnostic is an array inside the encoder, so its address can be taken before the write
    // runs; Check reads the text afterwards.
    Check(avifEncoderWrite(encoder.get(), image.get(), &output.data), "the encoder failed", encoder->diag.error);
    return {output.data.data, output.data.data + output.data.size};
}

}  // namespace tamblor
