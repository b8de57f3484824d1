// PCX files (.pcx, .pcc, .scr): 1 bit in 1 to 4 planes, 2, 4 or 8 bits in
// one plane, 8 bits in 3 or 4 planes (RGB, the fourth plane unused);
// run-length encoded or raw. Indexed pictures take the 16-colour header
// palette, or for 8 bits the 256-colour palette at the end of the file
// (gray when the file has none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/raster_image.h"

namespace tamblor {

class TPCXGraphic : public RasterReader<TPCXGraphic> {
  public:
    TPCXGraphic() = default;
    const char* ClassName() const override { return "TPCXGraphic"; }
    void LoadFromStream(Stream& stream) override;
    // Maker byte 0x0A, a known version and encoding.
    static bool CanRead(const uint8_t* bytes, size_t count);
};

}  // namespace tamblor
