// Decoding through libheif, shared by the HEIF and AVIF readers: both formats
// are the same box structure around a different codec (HEVC through libde265,
// AV1 through libaom or dav1d). libheif applies the file's rotation, mirroring
// and crop (irot, imir, clap) itself, so the picture comes out as it is meant
// to be shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "formats/format_reader.h"

namespace tamblor {

// True when the bytes begin with an 'ftyp' box whose major brand or one of
// whose compatible brands is among `brands` (four characters each). Reads
// only the bytes given; allocates nothing.
bool HasFileTypeBrand(const uint8_t* bytes, size_t count, std::span<const std::string_view> brands);

// The file's primary image as 8-bit B,G,R,A: 10- and 12-bit samples scaled by
// (v * 255 + max / 2) / max, an embedded ICC profile converted to sRGB, alpha
// kept for the caller to draw over white. Without an ICC profile the nclx
// description counts: other primaries and transfers are converted to sRGB
// from the full-depth samples, PQ and HLG pictures tone-mapped to SDR
// (graphics/hdr_tone_map.h; `toneMapped` says so), and a monochrome picture in
// limited range is expanded to full range as libheif does for colour ones. The sides are checked against the
// picture limits and the decompression-bomb rule before anything is decoded.
// Every failure is an EInvalidGraphic naming `format` ("HEIF file: ...").
DecodedPicture DecodeWithLibheif(std::span<const uint8_t> bytes, const char* format);

}  // namespace tamblor
