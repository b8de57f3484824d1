// EXIF and XMP of a TIFF file (classic TIFF, either byte order): the picture's
// descriptive tags of IFD0 and its Exif and GPS directories made into a
// standalone EXIF structure for an output, and the XMP packet of tag 700.
// Never the strip or tile data. BigTIFF gives nothing.
//
// Pure bytes. Nothing throws for malformed input; every read is bounded.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/metadata.h"

namespace tamblor {

// Whether the file starts with a classic TIFF header (II*\0 or MM\0*).
bool IsTiffFile(std::span<const uint8_t> file);

// The EXIF for an output of the TIFF's picture: a TIFF structure in the
// file's byte order whose IFD0 holds ImageDescription, Make, Model,
// Orientation, Software, DateTime, Artist and Copyright as the file has them,
// and the Exif directory (with its Interoperability directory) and the GPS
// directory, their values moved to the new structure. Empty when the file
// states none of them. The XMP is tag 700's packet. Entries that cannot be
// read are left out.
PictureMetadata TiffMetadata(std::span<const uint8_t> file);

}  // namespace tamblor
