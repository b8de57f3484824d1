// TJpeg2000Bitmap: JPEG 2000 files through OpenJPEG: JP2 files (.jp2) and bare
// code streams (.j2k, .jpc), told apart by their first bytes. Gray, RGB, with
// or without alpha, any precision up to 16 bits, sub-sampled components.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/raster_image.h"

namespace tamblor {

class TJpeg2000Bitmap : public RasterReader<TJpeg2000Bitmap> {
  public:
    TJpeg2000Bitmap() = default;
    const char* ClassName() const override { return "TJpeg2000Bitmap"; }

    // Reads a JP2 file or a J2K code stream from the stream's position to its
    // end. Damaged or truncated files fail with EInvalidGraphic.
    void LoadFromStream(Stream& stream) override;

    // True when the bytes start with the JP2 signature box or a code stream's SOC and SIZ markers.
    static bool CanRead(const uint8_t* bytes, size_t count);
};

}  // namespace tamblor
