// TGEDGraphic: Arts & Letters GED files (.ged). Their layout is not publicly
// described, so this program cannot draw them: loading fails with a message
// that says so.
#pragma once

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kGedFormat;

class TGEDGraphic : public ReaderOf<TGEDGraphic, kGedFormat> {
  protected:
    // Always throws EInvalidGraphic "Arts & Letters GED files (.ged) cannot be read ...".
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
