// The metadata of WebP files: found in the RIFF "EXIF" and "XMP " chunks,
// taken out of a file, put into one (a simple file becomes an extended one).
// Bounded chunk walks over the file's bytes; nothing here throws for
// malformed input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graphics/orientation.h"
#include "imaging/metadata.h"

namespace tamblor {

// The first "EXIF" (its "Exif\0\0" mark taken off) and "XMP " chunks.
PictureMetadata WebpMetadata(std::span<const uint8_t> webp);
// The orientation the reader applies: the EXIF chunk's, when the VP8X
// header flags an EXIF chunk; as stored otherwise.
Orientation WebpStatedOrientation(std::span<const uint8_t> webp);
// The file without its EXIF and XMP chunks and their VP8X flags, the RIFF
// size fixed; every other chunk copied byte for byte. Nothing when the chunks
// cannot be walked to the RIFF's end.
std::optional<std::vector<uint8_t>> WebpWithoutMetadata(std::span<const uint8_t> webp);
// That file with `metadata.exif` and `metadata.xmp` in chunks at its end and
// flagged in its VP8X header; a simple file (one VP8 or VP8L chunk) gets a
// VP8X header with the picture's canvas size. Nothing when that cannot be done.
std::optional<std::vector<uint8_t>> WebpWithMetadata(std::span<const uint8_t> webp, const PictureMetadata& metadata);

}  // namespace tamblor
