// What the writers share: the checks made before any encoder allocates, the
// alpha rule, and the packed pixel rows the codecs take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writers/output_format.h"

namespace tamblor {

// Throws EInvalidGraphicOperation unless the settings suit `format`: effort
// 0..9, lossless only where the format has it, quality 1..100 where a lossy
// encode uses it.
void CheckEncodeSettings(const OutputFormat& format, const EncodeSettings& settings);

// Throws EInvalidGraphic unless the picture is a 32-bit bitmap of 1..maxSide
// pixels per side (and within the program's own limits).
void CheckEncoderInput(const OutputFormat& format, const EncoderInput& picture, int64_t maxSide);

// Whether alpha goes into the file: only for a picture with alpha in which
// some pixel is not fully opaque. An all-opaque picture is written without an
// alpha channel, as a picture without alpha.
bool WritesAlpha(const EncoderInput& picture);

// Whether every pixel has equal red, green and blue.
bool IsGrey(const Bitmap& pixels);

// How PackRgb lays out each pixel.
enum class RgbLayout {
    Rgb,         // R,G,B
    Rgba,        // R,G,B,A with the picture's alpha
    RgbaOpaque,  // R,G,B,255
};

// The rows packed without padding, in `layout`.
std::vector<uint8_t> PackRgb(const Bitmap& pixels, RgbLayout layout);

// "<DisplayName> output: <reason>" as EInvalidGraphic.
[[noreturn]] void ThrowEncodeFailed(const OutputFormat& format, const std::string& reason);

}  // namespace tamblor
