// TPCDGraphic: PCD image packs (.pcd). The base picture (768 x 512) is read:
// two luma rows and one row of each chroma per pair of rows, converted from
// the pack's YCC to RGB and turned as the pack's orientation field says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/raster_image.h"

namespace tamblor {

class TPCDGraphic : public RasterReader<TPCDGraphic> {
  public:
    TPCDGraphic() = default;
    const char* ClassName() const override { return "TPCDGraphic"; }
    void LoadFromStream(Stream& stream) override;
    // "PCD_IPI" at byte 2048.
    static bool CanRead(const uint8_t* bytes, size_t count);
};

}  // namespace tamblor
