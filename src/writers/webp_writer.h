// WebP output through libwebp, with the settings `cwebp` uses:
//   lossy:    `cwebp -q Q -m M`: WebPConfigInit's defaults, quality Q as it is;
//             effort 0 is cwebp's default method 4, effort 1..9 is method
//             0,1,2,2,3,4,5,5,6 (the 0..6 range spread over 1..9).
//   lossless: `cwebp -lossless` (quality 75, method 4) for effort 0, and
//             `cwebp -z E` (WebPConfigLosslessPreset) for effort E in 1..9;
//             the quality does not apply. Alpha is kept exactly; the colour
//             of fully transparent pixels may change (cwebp's default, no -exact).
// EXIF and XMP go into "EXIF" and "XMP " chunks of an extended (VP8X) file.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/output_format.h"

namespace tamblor {

extern const OutputFormat kWebpOutput;

std::vector<uint8_t> EncodeWebp(const EncoderInput& picture, const EncodeSettings& settings);

}  // namespace tamblor
