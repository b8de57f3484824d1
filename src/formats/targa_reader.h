// Targa files (.tga, .vst, .vda, .win, .icb): colour-mapped (types 1, 9),
// true colour of 15, 16, 24 or 32 bits (2, 10) and gray (3, 11), raw or
// run-length encoded, with any origin corner. The picture is never reported
// transparent; a 32-bit file's alpha is kept (and blends when drawn) only
// when the header's attribute bits say the pixels carry alpha.
#pragma once

#include "formats/format_reader.h"

namespace tamblor {

// Targa files have no signature: the descriptor has no magic test, so they are
// read by their extension only.
extern const FormatDescriptor kTargaFormat;

class TTargaGraphic : public ReaderOf<TTargaGraphic, kTargaFormat> {
  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
