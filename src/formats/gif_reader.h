// TGIFImage: GIF files through giflib. The first frame is placed on the
// logical screen; pixels of the transparent index and the screen outside the
// frame are left undrawn (alpha 0). The image never reports itself
// transparent, yet draws only its drawn pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/raster_image.h"

namespace tamblor {

class TGIFImage : public RasterReader<TGIFImage> {
  public:
    TGIFImage() = default;
    const char* ClassName() const override { return "TGIFImage"; }

    // Reads the first frame of a GIF file from the stream's position to its
    // end. Damaged or truncated files fail with EInvalidGraphic.
    void LoadFromStream(Stream& stream) override;

    bool Transparent() const override { return false; }

    // True when the bytes start with "GIF87a" or "GIF89a".
    static bool CanRead(const uint8_t* bytes, size_t count);
};

}  // namespace tamblor
