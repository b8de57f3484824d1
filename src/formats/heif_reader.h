// THEIFGraphic: HEIF files (.heic, .heif, .hif) through libheif, HEVC coded
// through libde265: the primary image, upright, in sRGB, alpha kept for
// drawing over white, 10- and 12-bit samples rounded to 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kHeifFormat;

class THEIFGraphic : public ReaderOf<THEIFGraphic, kHeifFormat> {
  public:
    // True when the bytes start with an 'ftyp' box naming a HEIF brand
    // (heic, heix, hevc, hevx, heim, heis, mif1, msf1) as its major or a
    // compatible brand.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // Damaged or truncated files fail with EInvalidGraphic ("HEIF file: ...").
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
