// The libjxl encoder under RAII, shared by the JPEG XL writer and the JPEG
// reconstruction: creation, status checks and the output loop.
#pragma once

#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamblor {

// A fresh encoder; throws std::bad_alloc when libjxl cannot make one.
JxlEncoderPtr NewJxlEncoder();

// Throws EInvalidGraphic "JPEG XL output: <what> (<libjxl's error>)" unless
// `status` is JXL_ENC_SUCCESS.
void CheckJxl(JxlEncoder* encoder, JxlEncoderStatus status, const char* what);

// Sets the effort (0: cjxl's default 7).
void SetJxlEffort(JxlEncoder* encoder, JxlEncoderFrameSettings* settings, int effort);

// Runs the encoder to the end of its closed input and returns the file.
std::vector<uint8_t> FinishJxl(JxlEncoder* encoder);

}  // namespace tamblor
