// TTIFFGraphic: TIFF files (also .fax) through libtiff: the first page, in
// strips or tiles, any compression libtiff decodes (LZW, Deflate, PackBits,
// JPEG, CCITT G3/G4), bilevel, gray, palette, RGB, CMYK, with or without alpha,
// 1 to 16 bits a sample, 32-bit integers and floats (tiff_samples.h says which
// layouts libtiff's RGBA interface decodes and which our sample reader).
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kTiffFormat;

class TTIFFGraphic : public ReaderOf<TTIFFGraphic, kTiffFormat> {
  public:
    // True when the bytes start with a little- or big-endian TIFF (or BigTIFF) header.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // The first page. Damaged or truncated files fail with EInvalidGraphic.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
