// TAVIFGraphic: AVIF files (.avif) through libheif, AV1 coded (libaom or
// dav1d underneath): the primary image, upright, in sRGB, alpha kept for
// drawing over white, 10- and 12-bit samples rounded to 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kAvifFormat;

class TAVIFGraphic : public ReaderOf<TAVIFGraphic, kAvifFormat> {
  public:
    // True when the bytes start with an 'ftyp' box naming avif or avis as its
    // major or a compatible brand.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // Damaged or truncated files fail with EInvalidGraphic ("AVIF file: ...").
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
