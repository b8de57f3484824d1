// Netpbm files (.pbm, .pgm, .ppm): P1 to P3 (plain text) and P4 to P6
// (raw), with comments, any maxval from 1 to 65535 (two big-endian bytes
// per raw sample above 255). Samples become 8 bits by round(v * 255 / maxval).
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kPnmFormat;

class TPPMGraphic : public ReaderOf<TPPMGraphic, kPnmFormat> {
  public:
    // "P1" to "P6" followed by white space or a comment.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // The first picture of the file.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
