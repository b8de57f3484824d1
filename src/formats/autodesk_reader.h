// TAutodeskGraphic: Animator cel and picture files (.cel, .pic): a 32-byte
// header (magic 0x9119), a palette of 256 colours with 6-bit components, then
// one byte per pixel, row by row from the top.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kAutodeskFormat;

class TAutodeskGraphic : public ReaderOf<TAutodeskGraphic, kAutodeskFormat> {
  public:
    // The magic 0x9119 (little-endian) and a whole header.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
