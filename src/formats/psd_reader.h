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

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kPsdFormat;

class TPSDGraphic : public ReaderOf<TPSDGraphic, kPsdFormat> {
  public:
    // "8BPS" and version 1 or 2.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
