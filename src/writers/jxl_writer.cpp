/*
 * Encodes the picture as JPEG XL, either lossless or at a Butteraugli distance derived from the
 * quality. EncodeJxl follows the order libjxl needs: box use, basic info, colour encoding, frame
 * settings, metadata boxes, pixels, then closing the input so that FinishJxl can run to the end.
 * The lossless and alpha decisions are made once at the top and steer several later steps, which
 * have to agree with each other.
 */
#include "writers/jxl_writer.h"

#include <algorithm>
#include <cmath>

#include "graphics/checked_size.h"
#include "writers/jxl_encoder.h"
#include "writers/writer_support.h"

namespace tamblor {
namespace {

constexpr const char* kExtensions[] = {"jxl"};
// The largest distance libjxl takes; cjxl's curve passes it below quality 5.
constexpr double kMaxDistance = 25.0;

// An "Exif" box starts with the offset of the TIFF header in what follows: 0.
std::vector<uint8_t> ExifBox(std::span<const uint8_t> exif) {
    // The vector starts zeroed, so its first four bytes already are the offset 0 and the EXIF
    // bytes follow: 10 bytes of EXIF make a box of 14.
    std::vector<uint8_t> box(4 + exif.size(), 0);
    std::copy(exif.begin(), exif.end(), box.begin() + 4);
    return box;
}

}  // namespace

const OutputFormat kJxlOutput{.Name = "jxl",
                              .DisplayName = "JPEG XL",
                              .Extension = ".jxl",
                              .MimeType = "image/jxl",
                              .SourceExtensions = kExtensions,
                              .HoldsAlpha = true,
                              .HasLossless = true,
                              .HasLossy = true,
                              .QualityApplies = true,
                              .EffortApplies = true,
                              .Encode = EncodeJxl};

// Quality 30 gives 0.1 + 70 * 0.09 = 6.4, where the linear part ends. Below it the distance climbs
// steeply: quality 5 gives 6.4 + 2.5^5 / 6.25 = about 22.0, and quality 4 would give about 25.2,
// which the limit cuts to 25.
float JxlDistance(int quality) {
    if (quality >= 100) return 0.0f;
    if (quality >= 30) return static_cast<float>(0.1 + (100 - quality) * 0.09);
    return static_cast<float>(std::min(kMaxDistance, 6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25));
}

std::vector<uint8_t> EncodeJxl(const EncoderInput& input, const EncodeSettings& settings) {
    CheckEncodeSettings(kJxlOutput, settings);
    CheckEncoderInput(kJxlOutput, input, kMaxImageSide);
    // Quality 100 means lossless even without the flag, so JxlDistance is called below only for
    // qualities under 100.
    const bool lossless = settings.lossless || settings.quality >= 100;
    const bool alpha = WritesAlpha(input);

    const JxlEncoderPtr owner = NewJxlEncoder();
    JxlEncoder* encoder = owner.get();
    const bool boxes = !settings.exif.empty() || !settings.xmp.empty();
    // Boxes must be enabled before JxlEncoderAddBox is used. Without metadata this is skipped,
    // which lets the file stay a bare code stream.
    if (boxes) CheckJxl(encoder, JxlEncoderUseBoxes(encoder), "the metadata boxes were refused");

    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(input.pixels.Width());
    info.ysize = static_cast<uint32_t>(input.pixels.Height());
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Lossless needs the samples kept in their original colour space; for lossy output, false lets
    // libjxl convert to its internal XYB space.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (alpha) {
        // The alpha depth and the extra channel belong together, and they must match the
        // four-channel pixel format passed with the frame.
        info.alpha_bits = 8;
        info.num_extra_channels = 1;
    }
    CheckJxl(encoder, JxlEncoderSetBasicInfo(encoder, &info), "the picture's size or layout was refused");
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    // The intent our PNG's sRGB chunk states, and cjxl takes from it.
    srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    CheckJxl(encoder, JxlEncoderSetColorEncoding(encoder, &srgb), "the sRGB colour encoding was refused");

    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (!frame) throw std::bad_alloc();
    SetJxlEffort(encoder, frame, settings.effort);
    if (lossless) {
        CheckJxl(encoder, JxlEncoderSetFrameDistance(frame, 0.0f), "the distance was refused");
        CheckJxl(encoder, JxlEncoderSetFrameLossless(frame, JXL_TRUE), "lossless was refused");
    } else {
        CheckJxl(encoder, JxlEncoderSetFrameDistance(frame, JxlDistance(settings.quality)), "the distance was refused");
    }

    if (boxes) {
        if (!settings.exif.empty()) {
            const std::vector<uint8_t> exif = ExifBox(settings.exif);
            // JXL_FALSE stores the box without Brotli compression, as for XMP below. Box types are
            // exactly four characters, hence the trailing space in "xml ".
            CheckJxl(encoder, JxlEncoderAddBox(encoder, "Exif", exif.data(), exif.size(), JXL_FALSE),
                     "the EXIF box was refused");
        }
        if (!settings.xmp.empty())
            CheckJxl(encoder, JxlEncoderAddBox(encoder, "xml ", settings.xmp.data(), settings.xmp.size(), JXL_FALSE),
                     "the XMP box was refused");
    }

    const std::vector<uint8_t> samples = PackRgb(input.pixels, alpha ? RgbLayout::Rgba : RgbLayout::Rgb);
    // The channel count must match the layout packed just above. Alignment 0 means rows without
    // padding, and byte order has no effect on 8-bit samples.
    const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    CheckJxl(encoder, JxlEncoderAddImageFrame(frame, &format, samples.data(), samples.size()),
             "the picture was refused");
    // Tells libjxl that no more frames or boxes follow, so it can mark the last frame and finish
    // the file.
    JxlEncoderCloseInput(encoder);
    return FinishJxl(encoder);
}

}  // namespace tamblor
