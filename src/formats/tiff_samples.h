// The TIFF sample reader: the layouts libtiff's RGBA interface refuses or
// reads wrong, unpacked by us from the strips and tiles libtiff decompresses
// (TIFFReadEncodedStrip/Tile). Gray (either way round), palette, RGB and CMYK;
// 1 to 32 bits per unsigned sample (12-bit, 16-bit CMYK, ...), signed
// integers, 16-, 32- and 64-bit floats; an extra alpha sample, straight or
// premultiplied; one or separate planes; strips or tiles.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <span>

#include "graphics/bitmap.h"

namespace tamblor {

// Whether the page the TIFF is on goes through ReadTiffSamples. The RGBA
// interface keeps everything it reads right (so those files keep their exact
// pixels): JPEG and old-style JPEG compression, YCbCr, CIELab, LogLuv and the
// other photometrics; gray at 1, 2, 4, 8 and 16 bits (8 also with alpha),
// palette at 1 to 8 bits, RGB at 8 and 16 bits, 8-bit CMYK without alpha;
// all of these with unsigned samples.
bool ReadsTiffSamples(TIFF* tif);

// Decodes the page into `pixels` (32-bit B,G,R,A, the page's size, rows as
// stored), colours converted to sRGB through `profile` (CMYK by it, or else
// as the JPEG object turns ink into light). Sets `hasAlpha` when the file
// has an alpha sample. Throws EInvalidGraphic ("TIFF file: ...") for a layout
// it refuses or values that do not fit together; returns false when libtiff
// fails to decode a strip or tile (the caller reports libtiff's error).
bool ReadTiffSamples(TIFF* tif, std::span<const uint8_t> profile, Bitmap& pixels, bool& hasAlpha);

}  // namespace tamblor
