#include "formats/autodesk_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "formats/byte_reader.h"
#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "Animator cel/picture";
constexpr size_t kHeaderSize = 32;
constexpr uint16_t kMagic = 0x9119;
constexpr uint16_t kProMagic = 0x9500;  // the later 64-byte-header picture format

}  // namespace

bool TAutodeskGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return count >= kHeaderSize && LoadU16LE(bytes) == kMagic && bytes[10] == 8;
}

void TAutodeskGraphic::LoadFromStream(Stream& stream) {
    const std::vector<uint8_t> file = ReadRestOfStream(stream);
    if (file.empty()) throw EInvalidGraphic("Animator cel/picture file: the file is empty");
    ByteCursor c(file.data(), file.size(), kFormat);
    const uint8_t* h = c.Take(kHeaderSize, "header");
    if (LoadU16LE(h) != kMagic && LoadU16LE(h + 4) == kProMagic)
        throw EInvalidGraphic("Animator cel/picture file: the later (64-byte header) picture format is not supported");
    if (LoadU16LE(h) != kMagic) ThrowDamaged(kFormat, "the magic number 0x9119 is missing");
    const int width = LoadU16LE(h + 2), height = LoadU16LE(h + 4);
    if (h[10] != 8 || h[11] != 0)
        throw EInvalidGraphic("Animator cel/picture file: " + std::to_string(h[10]) + " bits per pixel, compression " +
                              std::to_string(h[11]) + " is not supported (8 bits, uncompressed only)");
    ValidateImageDimensions(width, height, "the Animator cel/picture");
    PaletteLookup palette(kFormat);
    for (int i = 0; i < 256; ++i) {
        const uint8_t* rgb = c.Take(3, "palette");
        // Components run 0..63; larger values are taken as full.
        palette.Add(ScaleToByte(std::min<uint8_t>(rgb[0], 63), 63), ScaleToByte(std::min<uint8_t>(rgb[1], 63), 63),
                    ScaleToByte(std::min<uint8_t>(rgb[2], 63), 63));
    }
    c.Need(CheckedMul(width, height, file.size(), "the Animator picture"), "pixels");
    Bitmap pixels = NewReaderBitmap(width, height, kFormat);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = c.Take(static_cast<size_t>(width), "pixels");
        uint8_t* out = pixels.ScanLine(y);
        for (int x = 0; x < width; ++x) PutPixel(out + 4 * x, palette[in[x]]);
    }
    SetPalette(palette.Handle());
    SetPixels(std::move(pixels), false);
}

}  // namespace tamblor
