// The metadata of PNG files: found in eXIf and iTXt chunks, taken out of a
// file, put into one. Bounded chunk walks over the file's bytes; nothing
// here throws for malformed input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/metadata.h"

namespace tamblor {

// The largest XMP packet inflated from a compressed iTXt chunk.
inline constexpr size_t kMaxPngXmpBytes = size_t{16} << 20;

// The first eXIf chunk.
std::vector<uint8_t> PngExif(std::span<const uint8_t> png);
// The first eXIf chunk and the XMP of the first iTXt chunk keyed
// "XML:com.adobe.xmp" (inflated when compressed, up to kMaxPngXmpBytes).
PictureMetadata PngMetadata(std::span<const uint8_t> png);
// The file up to its IEND chunk without the chunks of personal data (eXIf,
// tEXt, zTXt, iTXt, tIME); every other chunk copied byte for byte with its
// CRC. Nothing when the chunks cannot be walked to IEND.
std::optional<std::vector<uint8_t>> PngWithoutMetadata(std::span<const uint8_t> png);
// That file with an eXIf chunk (`metadata.exif`) and an uncompressed iTXt
// XMP chunk (`metadata.xmp`) before its first IDAT; nothing when it has none.
std::optional<std::vector<uint8_t>> PngWithMetadata(std::span<const uint8_t> png, const PictureMetadata& metadata);

}  // namespace tamblor
