/*
 * Wraps an existing JPEG into a JPEG XL file without decoding it to pixels. The effort and the
 * leading bytes are checked first, then libjxl takes the JPEG as a frame and FinishJxl collects
 * the file.
 */
#include "writers/jxl_from_jpeg.h"

#include "graphics/errors.h"
#include "writers/jxl_encoder.h"
#include "writers/jxl_writer.h"
#include "writers/writer_support.h"

namespace tamblor {
namespace {

constexpr int kBrotliEffort = 9;

}  // namespace

std::vector<uint8_t> JxlFromJpeg(std::span<const uint8_t> jpeg, int effort) {
    CheckEncodeSettings(kJxlOutput, {.effort = effort});
    // A cheap test for the start-of-image marker FF D8 and the FF of the next marker; damage
    // further in is left to JxlEncoderAddJPEGFrame.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF)
        ThrowEncodeFailed(kJxlOutput, "the bytes to keep are not a JPEG file");

    const JxlEncoderPtr owner = NewJxlEncoder();
    JxlEncoder* encoder = owner.get();
    // Has to precede the frame: it tells libjxl to store what is needed to rebuild the JPEG file.
    CheckJxl(encoder, JxlEncoderStoreJPEGMetadata(encoder, JXL_TRUE), "the JPEG reconstruction data was refused");
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (!frame) throw std::bad_alloc();
    SetJxlEffort(encoder, frame, effort);
    // cjxl's Brotli effort for the reconstruction data and the metadata boxes.
    CheckJxl(encoder, JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_BROTLI_EFFORT, kBrotliEffort),
             "the Brotli effort was refused");
    CheckJxl(encoder, JxlEncoderAddJPEGFrame(frame, jpeg.data(), jpeg.size()), "the JPEG could not be kept as it is");
    JxlEncoderCloseInput(encoder);
    return FinishJxl(encoder);
}

}  // namespace tamblor
