// TGIFImage: GIF files through giflib. The first frame is placed on the
// logical screen; pixels of the transparent index and the screen outside the
// frame are left undrawn (alpha 0). The image never reports itself
// transparent, yet draws only its drawn pixels. A file with no colour table
// at all gets a default one: 0 black, 1 white, the other indices a gray ramp.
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
    // The first frame. Damaged or truncated files fail with EInvalidGraphic
    // saying what is wrong: the file ending early (and in which part), an
    // unknown block, an LZW minimum code size outside 1 to 8, a frame outside
    // the screen, an invalid LZW code, data ending before the last pixel.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
