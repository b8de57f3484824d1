// TTIFFGraphic: TIFF files (also .fax) through libtiff: the first page, in
// strips or tiles, any compression libtiff decodes (LZW, Deflate, PackBits,
// JPEG, CCITT G3/G4), bilevel, gray, palette, RGB, CMYK, with or without alpha.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/raster_image.h"

namespace tamblor {

class TTIFFGraphic : public RasterReader<TTIFFGraphic> {
  public:
    TTIFFGraphic() = default;
    const char* ClassName() const override { return "TTIFFGraphic"; }

    // Reads the first page of a TIFF file from the stream's position to its
    // end. Damaged or truncated files fail with EInvalidGraphic.
    void LoadFromStream(Stream& stream) override;

    // True when the bytes start with a little- or big-endian TIFF (or BigTIFF) header.
    static bool CanRead(const uint8_t* bytes, size_t count);
};

}  // namespace tamblor
