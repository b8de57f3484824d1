// AVIF output through libavif with libaom, with the settings `avifenc` 0.11
// uses for an 8-bit PNG and `-y 420`: full-range YUV 4:2:0 (4:4:4, avifenc's
// own default, when EncodeSettings::subsampleChroma is false), CICP 1/13/6
// (sRGB primaries and transfer, BT.601 matrix: `avifenc --cicp 1/13/6`), one
// thread, no tiling.
//   quality Q 1..100 -> quantizer round((100 - Q) * 63 / 100) for colour and
//       alpha alike, as min and max (`avifenc --min q --max q --minalpha q
//       --maxalpha q`; the mapping of later avifenc's -q): 90 -> 6, 80 -> 13,
//       50 -> 32, 1 -> 62.
//   effort 0 -> speed 6 (avifenc's default); effort 1..9 -> speed
//       10,9,7,6,5,4,2,1,0 (the 0..10 range spread over 1..9, effort 4 = 6).
// AVIF is written lossy only: lossless is refused. An opaque picture gets no
// alpha item. EXIF and XMP become the image's Exif and XMP metadata items.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/output_format.h"

namespace tamblor {

extern const OutputFormat kAvifOutput;

std::vector<uint8_t> EncodeAvif(const EncoderInput& picture, const EncodeSettings& settings);

// The AV1 quantizer (0..63) of a quality 1..100.
int AvifQuantizer(int quality);

}  // namespace tamblor
