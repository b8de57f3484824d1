// PNG output through libpng: always lossless, 8 bits per sample; grey or
// grey + alpha when every pixel is grey, RGB or RGBA otherwise (alpha only
// when some pixel is not opaque). An sRGB chunk and no gamma chunks.
// Effort 0 and 9: zlib level 9, written with each row filter strategy (none,
// sub, up, Paeth, libpng's adaptive choice among all five) and the smallest
// file kept. Effort 1..8: zlib level 1..8 and the adaptive filter only.
// EXIF goes into an eXIf chunk, XMP into an iTXt chunk "XML:com.adobe.xmp".
#pragma once

#include <cstdint>
#include <vector>

#include "writers/output_format.h"

namespace tamblor {

extern const OutputFormat kPngOutput;

std::vector<uint8_t> EncodePng(const EncoderInput& picture, const EncodeSettings& settings);

}  // namespace tamblor
