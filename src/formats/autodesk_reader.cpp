/*
 * Recognises Animator cel and picture files and decodes them into 32-bit pixels through their
 * palette. Decode moves one cursor over header, palette and pixel rows, so the reads must keep the
 * file's order. Depth and dimensions are checked before anything is allocated.
 */
#include "formats/autodesk_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "Animator cel/picture";
constexpr size_t kHeaderSize = 32;
// Stored low byte first: the file begins with 0x19, 0x91.
constexpr uint16_t kMagic = 0x9119;

constexpr FormatExtension kExtensions[] = {{"cel", "Autodesk cel image"}, {"pic", "Autodesk picture"}};

}  // namespace

const FormatDescriptor kAutodeskFormat{.ClassName = "TAutodeskGraphic",
                                       .FormatName = kFormat,
                                       .Create = CreateGraphic<TAutodeskGraphic>,
                                       .Extensions = kExtensions,
                                       .CanRead = TAutodeskGraphic::CanRead,
                                       .RecognitionRank = 110};

// The depth is not part of the test: a file of another depth is an Animator
// file all the same, refused with its depth named.
bool TAutodeskGraphic::CanRead(const uint8_t* bytes, size_t count) {
    // The count is tested first, so a short buffer is never read.
    return count >= kHeaderSize && LoadU16LE(bytes) == kMagic;
}

DecodedPicture TAutodeskGraphic::Decode(std::span<const uint8_t> file) {
    ByteCursor c(file.data(), file.size(), kFormat);
    const uint8_t* h = c.Take(kHeaderSize, "header");
    const int width = LoadU16LE(h + 2), height = LoadU16LE(h + 4);
    if (h[10] != 8 || h[11] != 0)
        ThrowNotSupported(kFormat, std::to_string(h[10]) + " bits per pixel, compression " + std::to_string(h[11]),
                          Named::One, "8 bits, uncompressed only");
    ValidateImageDimensions(width, height, "the Animator cel/picture");
    PaletteLookup palette;
    for (int i = 0; i < 256; ++i) {
        // Scaling maps 0..63 onto 0..255: 21 becomes 85 and 63 becomes 255. All 256 entries are
        // filled, so any pixel byte is a valid index.
        const uint8_t* rgb = c.Take(3, "palette");
        // Components run 0..63; larger values are taken as full.
        palette.Add(ScaleToByte(std::min<uint8_t>(rgb[0], 63), 63), ScaleToByte(std::min<uint8_t>(rgb[1], 63), 63),
                    ScaleToByte(std::min<uint8_t>(rgb[2], 63), 63));
    }
    // The whole pixel block is required before the bitmap is made, so a truncated file fails
    // early. Rows have no padding: 320 x 200 needs 64000 bytes after the 800 of header and
    // palette.
    c.Need(uint64_t(width) * uint64_t(height), "pixels");
    Bitmap pixels = NewReaderBitmap(width, height, kFormat);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = c.Take(static_cast<size_t>(width), "pixels");
        uint8_t* out = pixels.ScanLine(y);
        for (int x = 0; x < width; ++x) PutPixel(out + 4 * x, palette[in[x]]);
    }
    // The format carries no transparency, hence false for alpha.
    return {std::move(pixels), false, palette.Handle()};
}

}  // namespace tamblor
