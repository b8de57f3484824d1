// Windows icon files (.ico; cursor files share the layout). The directory
// lists one or more images, each a DIB (colour bits plus a 1-bit AND mask,
// 1/4/8/24/32 bits, 32-bit ones with alpha) or a PNG file. One image is
// chosen and decoded with its mask as alpha. Icons always report themselves
// transparent, and draw with area averaging at any size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kIcoFormat;

class TIcon : public ReaderOf<TIcon, kIcoFormat> {
  public:
    bool Transparent() const override { return true; }

    // Reserved word 0, type 1 (icon) or 2 (cursor), at least one image.
    static bool CanRead(const uint8_t* bytes, size_t count);

    // Scaled into `rect` by area averaging (each canvas pixel averages the
    // icon pixels it covers, weighted by coverage and alpha); masked pixels
    // leave the canvas, partly transparent ones blend over it.
    void Draw(Bitmap& canvas, const Rect& rect) override;
    // The image scaled to size x size at (0, 0).
    void DrawIcon(Bitmap& canvas, int size) { Draw(canvas, Rect{0, 0, size, size}); }

  protected:
    // Chooses the largest image (by pixel count), then the deepest colour;
    // on a tie the first in the directory.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

}  // namespace tamblor
