// The metadata a picture file carries besides its pixels (EXIF and XMP),
// found by bounded walks over the file's own structure, and the edits a
// recompression makes to it: orientation 1 (the pixels are upright), no
// thumbnail, segments taken out of or put into a JPEG stream.
//
// Pure bytes. Nothing here throws for malformed input: metadata that cannot
// be read safely is dropped, never an error. Nothing is read outside the
// spans given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graphics/orientation.h"

namespace tamblor {

struct PictureMetadata {
    std::vector<uint8_t> exif;  // the TIFF structure, without the "Exif\0\0" mark; empty: none
    std::vector<uint8_t> xmp;   // the XMP packet; empty: none
};

// JPEG: the first EXIF and the first XMP APP1 segment before the first scan
// (the EXIF segment is the one the decoder takes the orientation from).
PictureMetadata JpegMetadata(std::span<const uint8_t> jpeg);
// PNG: the first eXIf chunk.
std::vector<uint8_t> PngExif(std::span<const uint8_t> png);
// WebP: the RIFF "EXIF" and "XMP " chunks.
PictureMetadata WebpMetadata(std::span<const uint8_t> webp);
// The metadata of a file, chosen by its first bytes: JPEG, PNG, WebP,
// HEIF/HEIC and AVIF, JPEG XL, TIFF; other files give none.
PictureMetadata FileMetadata(std::span<const uint8_t> file);

// The file without any container of personal data (EXIF, XMP, comments,
// text chunks, thumbnails), its pixels and coded data untouched: for bytes a
// rule keeps as they are. Colour (ICC) and what decoding needs stay. Nothing
// when the structure cannot be walked safely (the caller re-encodes then).
std::optional<std::vector<uint8_t>> FileWithoutMetadata(std::span<const uint8_t> file);
// A file in an output format (JPEG, PNG, WebP, AVIF, JPEG XL) with `metadata`
// put in, after whatever it had was taken out; nothing when that cannot be
// done safely.
std::optional<std::vector<uint8_t>> FileWithMetadata(std::span<const uint8_t> file, const PictureMetadata& metadata);

// What a kept source's metadata is made to state about the output.
struct MetadataChoice {
    bool dropLocation = false;  // no GPS directory, no XMP location
};
// The source's metadata made true for an output of `width` x `height` pixels
// whose pixels need `orientation` stated (kOrientationAsStored for upright
// pixels): the EXIF with that orientation, that pixel size, no thumbnail
// (and no GPS under dropLocation); the XMP with that orientation (and no
// location under dropLocation). Malformed EXIF is dropped.
PictureMetadata MetadataForOutput(const PictureMetadata& source, int width, int height, Orientation orientation,
                                  const MetadataChoice& choice);

// A copy of the EXIF (with or without the mark; returned without) whose IFD0
// states `orientation` and no longer links the thumbnail directory (IFD1); the
// thumbnail's bytes are cut off when they end the structure and nothing else
// lies among them. Nothing for malformed EXIF (bad header, IFD0 outside the
// data), and nothing when IFD0 has no Orientation tag to set to a value other
// than 1 (OrientationOnlyExif serves then).
std::optional<std::vector<uint8_t>> CleanExif(std::span<const uint8_t> exif,
                                              Orientation orientation = kOrientationAsStored);
// The smallest EXIF: IFD0 with the one Orientation tag.
std::vector<uint8_t> OrientationOnlyExif(Orientation orientation);
// The XMP with every tiff:Orientation value (attribute or element) set to 1.
std::vector<uint8_t> UprightXmp(std::span<const uint8_t> xmp);

// Largest payload of one JPEG marker segment (its length field counts itself).
inline constexpr size_t kMaxJpegSegmentPayload = 65533;

// The JPEG stream without the segments a recompression drops and without the
// bytes after its end of image; `exif` (a TIFF structure) and `xmp` go in as
// APP1 segments after SOI and a leading JFIF APP0. Kept: what decoding and
// colour need (APP0 JFIF, APP2 ICC_PROFILE, APP14 Adobe, tables, frame, scans);
// dropped: every other APPn and COM. A payload too large for one segment is
// left out. Nothing when the stream's structure cannot be walked.
std::optional<std::vector<uint8_t>> RewriteJpegMetadata(std::span<const uint8_t> jpeg, std::span<const uint8_t> exif,
                                                        std::span<const uint8_t> xmp);

// The bytes RewriteJpegMetadata adds for `exif` and `xmp`: their segments,
// markers and marks included; 0 for a payload left out.
size_t JpegMetadataBytes(std::span<const uint8_t> exif, std::span<const uint8_t> xmp);

}  // namespace tamblor
