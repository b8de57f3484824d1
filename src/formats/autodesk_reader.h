// TAutodeskGraphic: Animator cel and picture files (.cel, .pic): a 32-byte
// header (magic 0x9119), a palette of 256 colours with 6-bit components, then
// one byte per pixel, row by row from the top.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/raster_image.h"

namespace tamblor {

class TAutodeskGraphic : public RasterReader<TAutodeskGraphic> {
  public:
    TAutodeskGraphic() = default;
    const char* ClassName() const override { return "TAutodeskGraphic"; }
    void LoadFromStream(Stream& stream) override;
    // The magic 0x9119 (little-endian) and 8 bits per pixel.
    static bool CanRead(const uint8_t* bytes, size_t count);
};

}  // namespace tamblor
