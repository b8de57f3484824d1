// TSGIGraphic: SGI image files (.sgi, .rgb, .rgba, .bw): verbatim and
// run-length storage, 1 to 4 channels (gray, gray + alpha, RGB, RGBA), 8 and
// 16 bits per sample. Rows are stored bottom-up and channel by channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kSgiFormat;

class TSGIGraphic : public ReaderOf<TSGIGraphic, kSgiFormat> {
  public:
    // The magic number 474 (big-endian) followed by a storage byte of 0 or 1.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // A fourth channel becomes the picture's alpha. 16-bit samples are scaled to 8 bits.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
