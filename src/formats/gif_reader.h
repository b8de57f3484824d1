// TGIFImage: GIF files through giflib. The first frame is placed on the
// logical screen; pixels of the transparent index and the screen outside the
// frame are left undrawn (alpha 0). The image never reports itself
// transparent, yet draws only its drawn pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kGifFormat;

class TGIFImage : public ReaderOf<TGIFImage, kGifFormat> {
  public:
    bool Transparent() const override { return false; }

    // True when the bytes start with "GIF87a" or "GIF89a".
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // The first frame. Damaged or truncated files fail with EInvalidGraphic.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
