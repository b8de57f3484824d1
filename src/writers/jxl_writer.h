// JPEG XL output through libjxl, with the settings `cjxl` 0.7 uses:
//   quality Q -> `cjxl -q Q`: Butteraugli distance 0.1 + (100 - Q) * 0.09 for
//       Q >= 30 (90 -> 1.0, 80 -> 1.9), 6.4 + 2.5^((30 - Q) / 5) / 6.25 below
//       30, at most 25 (libjxl's limit, reached below 5: cjxl 0.7 refuses
//       -q 1..4, we write them at distance 25); Q = 100 is lossless, as in cjxl.
//   lossless -> `cjxl -d 0`: modular, mathematically lossless, the original
//       profile kept.
//   effort 0 -> cjxl's default effort 7; effort 1..9 -> `cjxl -e 1..9`.
// sRGB (perceptual intent, as cjxl reads our PNG's sRGB chunk), 8 bits per sample; alpha as an 8-bit alpha channel
// (only when some pixel is not opaque). A bare code stream without metadata; with EXIF or XMP the file is a container
// holding them in "Exif" and "xml " boxes. No thread pool: a batch runs files side by side instead.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/output_format.h"

namespace tamblor {

extern const OutputFormat kJxlOutput;

std::vector<uint8_t> EncodeJxl(const EncoderInput& picture, const EncodeSettings& settings);

// cjxl's Butteraugli distance for a quality 1..99, at most 25 (0 for 100: lossless).
float JxlDistance(int quality);

}  // namespace tamblor
