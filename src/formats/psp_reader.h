// TPSPGraphic: Paint Shop Pro images (.psp, .pfr, .tub), file format
// version 4 and later. The full-size composite image of the composite bank is
// read where the file has one; otherwise the visible raster layers are
// composited bottom to top with their opacity and transparency masks, every
// layer blended as "normal". Channels may be stored plain, run-length coded or
// LZ77 (zlib) compressed; 8-bit (gray or palette) and 24-bit pictures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kPspFormat;

class TPSPGraphic : public ReaderOf<TPSPGraphic, kPspFormat> {
  public:
    // "Paint Shop Pro Image File\n\x1a".
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
