// A JPEG stream decoded as viewers and djpeg decode it: libjpeg's defaults
// (integer IDCT, smooth chroma upsampling, block smoothing), unlike the JPEG
// image object, whose decode keeps the floating-point IDCT.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/bitmap.h"

namespace tamblor {

// The stream's picture as a 24-bit bitmap (a grey stream with equal B, G, R).
// Refuses CMYK and YCCK streams, which no viewer shows the same way. The
// codec's memory and scan limits apply as for any decode; errors are EJPEG.
Bitmap DecodeJPEGAsViewers(std::span<const uint8_t> jpeg);

}  // namespace tamblor
