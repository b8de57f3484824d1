// TJXLGraphic: JPEG XL files through libjxl, bare code streams and the box
// container: the first frame, upright by the orientation its header states,
// converted to sRGB, any bit depth brought to 8 bits with rounding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kJxlFormat;

class TJXLGraphic : public ReaderOf<TJXLGraphic, kJxlFormat> {
  public:
    // True when the bytes start with a code stream's FF 0A or the container's signature box.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // Damaged or truncated files fail with EInvalidGraphic.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
