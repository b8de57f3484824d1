// TPSDGraphic: Photoshop documents (.psd, .pdd, and the large-document variant
// of the same layout): the merged picture stored after the layers. Bitmap,
// gray, duotone (drawn as its gray), indexed, RGB and CMYK modes; 1, 8 and 16
// bits; raw and PackBits data. Where the document marks its first extra
// channel as the merged transparency (a negative layer count), that channel is
// the picture's alpha: it blends over white when drawn, and the reader still
// never reports itself transparent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/raster_image.h"

namespace tamblor {

class TPSDGraphic : public RasterReader<TPSDGraphic> {
  public:
    TPSDGraphic() = default;
    const char* ClassName() const override { return "TPSDGraphic"; }
    void LoadFromStream(Stream& stream) override;
    // "8BPS" and version 1 or 2.
    static bool CanRead(const uint8_t* bytes, size_t count);
};

}  // namespace tamblor
