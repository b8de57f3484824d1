// TJpeg2000Bitmap: JPEG 2000 files through OpenJPEG: JP2 files (.jp2, and
// .jpx where the file keeps to JP2's boxes) and bare code streams (.j2k, .jpc,
// .j2c), told apart by their first bytes. Gray, RGB, with
// or without alpha, any precision up to 16 bits, sub-sampled components.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kJpeg2000Format;

class TJpeg2000Bitmap : public ReaderOf<TJpeg2000Bitmap, kJpeg2000Format> {
  public:
    // True when the bytes start with the JP2 signature box or a code stream's SOC and SIZ markers.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // A JP2 file or a J2K code stream. Damaged or truncated files fail with EInvalidGraphic.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
