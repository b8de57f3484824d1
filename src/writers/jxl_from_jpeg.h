// A JPEG recompressed losslessly into JPEG XL: libjxl keeps the JPEG's own
// DCT coefficients and the reconstruction data of everything else in the file
// (markers, EXIF, XMP, tables), so a JPEG XL decoder asked for a JPEG (`djxl
// out.jxl back.jpg`) gives back the input byte for byte. This is what `cjxl`
// does with a JPEG input by default. The pixels are not touched: no resize,
// no turn, no metadata edit; the JPEG's EXIF and XMP stay in the file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tamblor {

// The JPEG XL file. Effort 0 is cjxl's default 7, 1..9 `cjxl -e`. Throws
// EInvalidGraphic for bytes libjxl cannot keep as a JPEG (not a JPEG, damaged,
// or a kind of JPEG its reconstruction does not cover, such as arithmetic
// coding): the caller then encodes the decoded pixels instead.
// EInvalidGraphicOperation for an effort out of range.
std::vector<uint8_t> JxlFromJpeg(std::span<const uint8_t> jpeg, int effort = 0);

}  // namespace tamblor
