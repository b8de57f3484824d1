// EXIF and XMP in JPEG XL files: the container's `Exif`, `xml ` and
// Brotli-compressed `brob` boxes found, taken out or put in. A bare code
// stream (FF 0A) holds no metadata.
//
// Pure bytes (libbrotlidec for `brob` boxes). Nothing throws for malformed
// input; every read is bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/metadata.h"

namespace tamblor {

// Whether the file starts with the JPEG XL container's signature box.
bool IsJxlContainer(std::span<const uint8_t> file);
// Whether the file is a bare JPEG XL code stream (starts FF 0A).
bool IsJxlCodestream(std::span<const uint8_t> file);

// The first `Exif` box's TIFF structure and the first `xml ` box, either of
// them plain or in a `brob` box (decompressed up to a cap); none when the
// boxes cannot be walked.
PictureMetadata JxlMetadata(std::span<const uint8_t> file);

// The file without `Exif`, `xml `, `jumb`, `brob` and `jbrd` boxes (the JPEG
// reconstruction data refers to the metadata taken out and may hold
// comments); every other box kept byte for byte. A bare code stream comes back
// unchanged. Nothing when the boxes cannot be walked.
std::optional<std::vector<uint8_t>> JxlWithoutMetadata(std::span<const uint8_t> file);

// The file without its metadata and with `metadata` in an `Exif` box (4-byte
// offset 0, then the TIFF structure) and an `xml ` box before the code
// stream; a bare code stream is first wrapped in a container (signature,
// `ftyp`, `jxlc`). Nothing when that cannot be done safely.
std::optional<std::vector<uint8_t>> JxlWithMetadata(std::span<const uint8_t> file, const PictureMetadata& metadata);

}  // namespace tamblor
