// TPCDGraphic: PCD image packs (.pcd). The base picture (768 x 512) is read:
// two luma rows and one row of each chroma per pair of rows, converted from
// the pack's YCC to RGB and turned as the pack's orientation field says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kPcdFormat;

class TPCDGraphic : public ReaderOf<TPCDGraphic, kPcdFormat> {
  public:
    // "PCD_IPI" at byte 2048.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
