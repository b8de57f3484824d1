// EXIF and XMP in HEIF, HEIC and AVIF files: the items of the top-level
// `meta` box found, taken out or put in. One walker for the ISO base media
// file format's item structure (iinf, iloc, iref, iprp/ipma, pitm, idat).
//
// Pure bytes. Nothing throws for malformed input; every read is bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/metadata.h"

namespace tamblor {

// Whether the file starts with an `ftyp` box naming a HEIF or AVIF brand
// (major or compatible): heic, heix, heim, heis, hevc, hevx, mif1, msf1,
// mif2, miaf, avif, avis.
bool IsHeifFile(std::span<const uint8_t> file);

// The first `Exif` item's TIFF structure (after the item's 4-byte offset and
// any "Exif\0\0" mark) and the first XMP item (a `mime` item of content type
// application/rdf+xml). None when the item structure cannot be walked.
PictureMetadata HeifMetadata(std::span<const uint8_t> file);

// The file without its Exif and XMP items: their item information, locations,
// references (from or to them) and property associations removed, their data
// cut out of the `mdat` box that holds it (zeroed where it lies elsewhere),
// every other item's offsets following the bytes that moved. Where nothing
// may move (a movie box holds absolute offsets too) the data is zeroed and a
// top-level `free` box keeps the layout. A file without such items comes
// back byte for byte. Nothing when the structure is not one that can be
// rewritten safely.
std::optional<std::vector<uint8_t>> HeifWithoutMetadata(std::span<const uint8_t> file);

// The file without its metadata items and with `metadata` added as an `Exif`
// item (4-byte offset 0, then the TIFF structure) and an XMP `mime` item, each
// describing the primary item (a `cdsc` reference); their data goes into a
// new `mdat` box at the end. Nothing when that cannot be done safely.
std::optional<std::vector<uint8_t>> HeifWithMetadata(std::span<const uint8_t> file, const PictureMetadata& metadata);

}  // namespace tamblor
