// Netpbm files (.pbm, .pgm, .ppm, .pnm, .pam): P1 to P3 (plain text), P4 to
// P6 (raw) and PAM's P7 with the tuple types BLACKANDWHITE, GRAYSCALE and RGB,
// each also with _ALPHA (opacity kept for drawing over white); comments, any
// maxval from 1 to 65535 (two big-endian bytes per raw sample above 255).
// Samples become 8 bits by round(v * 255 / maxval), for 65535 the PNG
// reader's (v * 255 + 32767) / 65535.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kPnmFormat;

class TPPMGraphic : public ReaderOf<TPPMGraphic, kPnmFormat> {
  public:
    // "P1" to "P7" followed by white space or a comment.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // The first picture of the file.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
