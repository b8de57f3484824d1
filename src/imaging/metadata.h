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
#include <string_view>
#include <vector>

#include "graphics/orientation.h"

namespace tamblor {

struct PictureMetadata {
    std::vector<uint8_t> exif;  // the TIFF structure, without the "Exif\0\0" mark; empty: none
    std::vector<uint8_t> xmp;   // the XMP packet; empty: none
};

// JPEG: the first EXIF and the first XMP APP1 segment before the first scan
// (the EXIF segment is the one the decoder takes the orientation from).
// PNG and WebP: imaging/png_metadata.h, imaging/webp_metadata.h.
PictureMetadata JpegMetadata(std::span<const uint8_t> jpeg);
// The metadata of a file, chosen by its first bytes: JPEG, PNG, WebP,
// HEIF/HEIC and AVIF, JPEG XL, TIFF; other files give none.
PictureMetadata FileMetadata(std::span<const uint8_t> file);
// The orientation the program's reader takes from the file's EXIF (JPEG,
// PNG, WebP); as stored for other files, whose containers state their own.
Orientation OrientationFromFileExif(std::span<const uint8_t> file);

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
// (and no GPS under dropLocation); the XMP with that orientation and pixel
// size (and no location under dropLocation). Malformed EXIF is dropped, and
// so is XMP whose markup cannot be followed under dropLocation.
PictureMetadata MetadataForOutput(const PictureMetadata& source, int width, int height, Orientation orientation,
                                  const MetadataChoice& choice);

// The EXIF part of MetadataForOutput, edited in place so that every offset it
// holds stays valid (a maker note's too): IFD0's Orientation set (one SHORT);
// IFD0's ImageWidth/ImageLength and the Exif directory's PixelXDimension/
// PixelYDimension set where present (a SHORT becomes a LONG when the value
// needs it), unless a side is 0; the thumbnail directory unlinked and its
// bytes cut off where they end the structure, else zeroed; under
// dropLocation the GPSInfo entry taken out of IFD0 and the GPS directory's
// bytes zeroed. Returned without the "Exif\0\0" mark. Nothing for malformed
// EXIF (bad header, IFD0 not wholly inside), when IFD0 has no Orientation tag
// to set to a value other than 1 (OrientationOnlyExif serves then), or when a
// GPS directory to drop cannot be bounded.
std::optional<std::vector<uint8_t>> ExifForOutput(std::span<const uint8_t> exif, int width, int height,
                                                  Orientation orientation, const MetadataChoice& choice);
// The XMP part of MetadataForOutput: tiff:Orientation, tiff:ImageWidth,
// tiff:ImageLength, exif:PixelXDimension and exif:PixelYDimension set where
// they hold a plain number (the sizes unless a side is 0), then under
// dropLocation XmpWithoutLocation. Nothing for no XMP.
std::optional<std::vector<uint8_t>> XmpForOutput(std::span<const uint8_t> xmp, int width, int height,
                                                 Orientation orientation, const MetadataChoice& choice);
// The XMP without its location properties, as attributes and as elements
// with their content: every GPS value (exif:GPS..., any prefix's GPS...),
// photoshop:City, State and Country, Iptc4xmpCore:Location and CountryCode,
// Iptc4xmpExt:LocationCreated, LocationShown and their fields. Nothing when
// the markup cannot be followed to its end.
std::optional<std::vector<uint8_t>> XmpWithoutLocation(std::span<const uint8_t> xmp);
// The XMP with every value of the property `name` (attribute or element)
// that is a plain number set to `value`.
std::vector<uint8_t> XmpWithNumber(std::span<const uint8_t> xmp, std::string_view name, uint32_t value);

// ExifForOutput with the orientation and the thumbnail edits only.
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
