// Targa files (.tga, .vst, .vda, .win, .icb): colour-mapped (types 1, 9),
// true colour of 15, 16, 24 or 32 bits (2, 10) and gray (3, 11), raw or
// run-length encoded, with any origin corner. The picture is never reported
// transparent; a 32-bit file's alpha is kept (and blends when drawn) only
// when the header's attribute bits say the pixels carry alpha.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/raster_image.h"

namespace tamblor {

class TTargaGraphic : public RasterReader<TTargaGraphic> {
  public:
    TTargaGraphic() = default;
    const char* ClassName() const override { return "TTargaGraphic"; }
    void LoadFromStream(Stream& stream) override;
    // Targa has no signature: a header whose type, depths and size fit together.
    static bool CanRead(const uint8_t* bytes, size_t count);
};

}  // namespace tamblor
