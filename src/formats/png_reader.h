// TPNGObject: PNG files through libpng. Every colour type, bit depth and
// interlacing; tRNS and alpha channels become the picture's alpha.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kPngFormat;

// The eight bytes every PNG file starts with; its first chunk follows them.
inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

class TPNGObject : public ReaderOf<TPNGObject, kPngFormat> {
  public:
    // The colour the tRNS chunk marks transparent (0x00BBGGRR): the gray level
    // as a gray colour, the RGB value, or for a palette image the colour of the
    // first entry whose alpha is 0. 0 when there is none.
    TColor TransparentColor() const { return transparentColor_; }

    // True when the bytes start with the PNG signature.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    // Damaged or truncated files fail with EInvalidGraphic.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
    void AssignExtra(const RasterImage& source) override {
        transparentColor_ = static_cast<const TPNGObject&>(source).transparentColor_;
    }

  private:
    TColor transparentColor_ = 0;
};

}  // namespace tamblor
