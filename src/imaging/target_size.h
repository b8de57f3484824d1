// The highest JPEG quality whose output fits a byte size.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

struct TargetEncode {
    int quality;                // 1..100
    std::vector<uint8_t> jpeg;  // the encode at that quality
};

// Encodes the already fitted bitmap at the highest quality in 1..100 whose
// stream plus `extraBytes` (metadata the caller adds) is at most `targetSize`
// bytes. Bisection on in-memory encodes of this one bitmap: at most 7 encodes,
// no decode. The quality found fits and the next one up was tried and does
// not (unless it is 100). Throws ETargetUnreachable when quality 1 is too big.
// `settings` gives every encoding choice but the quality (progressive,
// optimised coding, gray).
TargetEncode EncodeForTargetSize(const Bitmap& fitted, int64_t targetSize, const JPEGSettings& settings,
                                 int64_t extraBytes = 0);
// The same with the default encoding, optimised coding as given.
TargetEncode EncodeForTargetSize(const Bitmap& fitted, int64_t targetSize, bool optimize, int64_t extraBytes = 0);

}  // namespace tamblor
