// Windows and OS/2 bitmap files (.bmp, .dib, .rle, .msk): file header plus
// BITMAPCOREHEADER, OS/2 2.x, BITMAPINFOHEADER, V4 or V5 header; 1, 4, 8, 16,
// 24 and 32 bits; RLE4, RLE8 and bit fields; bottom-up and top-down rows. A
// stream that starts with the info header (a bare DIB) is read as well.
// Alpha comes only from a declared alpha mask (bit fields with a V3, V4 or V5
// header, or BI_ALPHABITFIELDS) and only when it is not zero everywhere (the
// common writers' habit for opaque files): such a picture has alpha and is
// drawn blended. The fourth byte of a 32-bit BI_RGB pixel is never alpha. The
// reader never reports itself transparent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

// Its class name is that of the platform's bitmap, which reads these files.
extern const FormatDescriptor kBmpFormat;

class TBMPGraphic : public ReaderOf<TBMPGraphic, kBmpFormat> {
  public:
    // "BM", or a bare DIB whose first word is a known info header size.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
};

// The DIB layer, shared with the icon reader (whose entries are DIBs).
namespace dib {

struct Header {
    uint32_t headerSize = 0;
    int width = 0;
    int height = 0;        // rows, always positive
    bool topDown = false;  // a negative height in the file
    int bitCount = 0;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha for 16 and 32 bits (alpha 0: none)
    bool coreTriples = false;          // palette entries of 3 bytes (BITMAPCOREHEADER)
};

constexpr uint32_t kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Reads the info header at the cursor and the masks that may follow it; the
// cursor ends at the palette. `rawHeight` is the height field as stored (the
// icon reader halves it). Checks the depth and compression but not the size.
// An alpha mask is kept only with bit fields, and only when it shares no bit
// with a colour mask.
Header ReadHeader(ByteCursor& cursor, int64_t* rawHeight);
// Reads the palette at the cursor (none above 8 bits); the cursor moves past
// every entry the header declares.
PaletteLookup ReadPalette(ByteCursor& cursor, const Header& header);
// Decodes the pixels at the cursor into `out` (32-bit, header size). The
// alpha byte is the alpha mask's field when the header has one, with
// `keepFourthByte` a 32-bit BI_RGB pixel's fourth byte, and 255 otherwise.
// Returns whether the alpha came from the file.
bool DecodePixels(ByteCursor& cursor, const Header& header, const PaletteLookup& palette, Bitmap& out,
                  bool keepFourthByte);
// Whether the alpha the file gave is used: false when it is 0 everywhere, the
// habit of writers that leave the fourth byte unset; the alpha is then made
// 255 throughout.
bool KeepFileAlpha(Bitmap& pixels);
// Before the pixels are allocated: refuses run-length data too short for a
// picture above 16 Mi pixels (a delta escape skips at most 255 x 255 pixels
// in 4 bytes), so a tiny file cannot ask for a huge picture.
void CheckPlausibleRunLength(const ByteCursor& cursor, const Header& header);

}  // namespace dib
}  // namespace tamblor
