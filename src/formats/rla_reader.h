// TRLAGraphic: RLA and RPF files (.rla, .rpf). The picture is the active
// window (the stored part of the full window); rows are stored bottom-up,
// each channel of a row run-length coded on its own. Colour channels (one
// gives gray, three give RGB) and the first matte channel (as alpha) are
// read; auxiliary channels (depth and the like) are skipped. 8-bit channels only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kRlaFormat;

class TRLAGraphic : public ReaderOf<TRLAGraphic, kRlaFormat> {
  public:
    // A plausible 740-byte header: ordered windows and 1 to 3 colour channels.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
