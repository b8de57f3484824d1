// TWebPGraphic: WebP files through libwebp: lossy, lossless, with or without
// alpha; of an animation the first frame, placed on the animation's canvas.
// The file's EXIF orientation and ICC profile are honoured.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kWebpFormat;

class TWebPGraphic : public ReaderOf<TWebPGraphic, kWebpFormat> {
  public:
    // True when the bytes start with a RIFF header of form type "WEBP".
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // Damaged or truncated files fail with EInvalidGraphic.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
