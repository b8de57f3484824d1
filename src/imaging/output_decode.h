// An encoded output read back as the format's reference decoder reads it
// (djpeg, dwebp, avifdec, djxl, libpng's own reading): the picture a viewer
// shows, for measuring how far an encode is from the fitted picture.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/bitmap.h"
#include "writers/output_format.h"

namespace tamblor {

struct DecodedOutput {
    Bitmap pixels;          // 32-bit B,G,R,A (24-bit for JPEG)
    bool hasAlpha = false;  // the fourth byte is straight alpha
};

// Whether DecodeOutput reads the format.
bool CanDecodeOutput(const OutputFormat& format);

// Decodes `bytes`, an output of `format`, with that format's own library and
// its reference tool's settings. Throws EInvalidGraphic when the library
// refuses the bytes or the format has no decoder here.
DecodedOutput DecodeOutput(const OutputFormat& format, std::span<const uint8_t> bytes);

}  // namespace tamblor
