/*
 * Creates libjxl encoders, turns their statuses into exceptions and collects the finished file. A
 * caller takes an encoder from NewJxlEncoder, passes the status of each setup call through
 * CheckJxl, adds a frame, closes the input and ends with FinishJxl.
 */
#include "writers/jxl_encoder.h"

#include <new>

#include "writers/jxl_writer.h"
#include "writers/writer_support.h"

namespace tamblor {
namespace {

constexpr int kDefaultEffort = 7;
constexpr size_t kFirstOutputBytes = 64 * 1024;

// Out of memory is thrown from here instead of being described, so std::bad_alloc leaves CheckJxl
// while its message is still being built.
std::string ErrorText(JxlEncoderError error) {
    switch (error) {
        case JXL_ENC_ERR_OOM:
            throw std::bad_alloc();
        case JXL_ENC_ERR_JBRD:
            return "the JPEG cannot be kept as it is";
        case JXL_ENC_ERR_BAD_INPUT:
            return "the input was refused";
        case JXL_ENC_ERR_NOT_SUPPORTED:
            return "not supported by libjxl";
        case JXL_ENC_ERR_API_USAGE:
            return "libjxl was called wrongly";
        default:
            return "libjxl error " + std::to_string(static_cast<int>(error));
    }
}

}  // namespace

JxlEncoderPtr NewJxlEncoder() {
    JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
    if (!encoder) throw std::bad_alloc();
    return encoder;
}

void CheckJxl(JxlEncoder* encoder, JxlEncoderStatus status, const char* what) {
    if (status == JXL_ENC_SUCCESS) return;
    ThrowEncodeFailed(kJxlOutput, std::string(what) + " (" + ErrorText(JxlEncoderGetError(encoder)) + ")");
}

void SetJxlEffort(JxlEncoder* encoder, JxlEncoderFrameSettings* settings, int effort) {
    CheckJxl(
        encoder,
        JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, effort == 0 ? kDefaultEffort : effort),
        "the effort was refused");
}

std::vector<uint8_t> FinishJxl(JxlEncoder* encoder) {
    std::vector<uint8_t> output(kFirstOutputBytes);
    size_t used = 0;
    for (;;) {
        uint8_t* next = output.data() + used;
        size_t available = output.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
        // The position is kept as an offset because the resize below may move the buffer. When the
        // first 65536 bytes are full, the buffer grows to 131072 and writing goes on at the same
        // offset.
        used = static_cast<size_t>(next - output.data());
        if (status == JXL_ENC_SUCCESS) break;
        // CheckJxl throws for this status, as success has already left the loop, so the buffer
        // grows only when libjxl asks for more room.
        if (status != JXL_ENC_NEED_MORE_OUTPUT) CheckJxl(encoder, status, "the encoder failed");
        output.resize(output.size() * 2);
    }
    output.resize(used);
    return output;
}

}  // namespace tamblor
