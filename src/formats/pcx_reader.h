// PCX files (.pcx, .pcc, .scr): 1 bit in 1 to 4 planes, 2, 4 or 8 bits in
// one plane, 8 bits in 3 or 4 planes (RGB, the fourth plane unused);
// run-length encoded or raw. Indexed pictures take the 16-colour header
// palette, or for 8 bits the 256-colour palette at the end of the file
// (gray when the file has none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kPcxFormat;

class TPCXGraphic : public ReaderOf<TPCXGraphic, kPcxFormat> {
  public:
    // Maker byte 0x0A, a known version and encoding.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
