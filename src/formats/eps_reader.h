// TEPSGraphic: Encapsulated PostScript (.eps). Only the TIFF preview of a DOS
// EPS binary file is shown (the header gives its offset and length); it is
// decoded by the TIFF reader. No PostScript is run, so a file without a TIFF
// preview cannot be shown and fails with a message that says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kEpsFormat;

class TEPSGraphic : public ReaderOf<TEPSGraphic, kEpsFormat> {
  public:
    // The DOS EPS binary magic C5 D0 D3 C6, or "%!PS-Adobe" of a plain EPS file.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
