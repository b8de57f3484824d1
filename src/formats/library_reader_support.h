// Small pieces shared by the readers that decode through a format library
// (PNG, GIF, TIFF, JPEG 2000): taking the stream's bytes, the decompression
// bomb check and the error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/stream.h"

namespace tamblor::formats {

// Every byte from the stream's position to its end.
std::vector<uint8_t> ReadRestOfStream(Stream& stream);

// Pictures up to this many pixels are always accepted; above it the file must
// hold enough bytes to plausibly describe them (see CheckPlausibleSize).
constexpr uint64_t kPixelsAlwaysAccepted = 16ull << 20;

// Refuses a decompression bomb: a picture of `pixels` pixels that a file of
// `fileBytes` bytes could not describe at the format's best compression of
// `maxPixelsPerByte`. Throws EInvalidGraphic naming `format`.
void CheckPlausibleSize(uint64_t pixels, size_t fileBytes, uint64_t maxPixelsPerByte, const char* format);

// "Invalid <format> image: <detail>; the file may be damaged".
[[noreturn]] void ThrowDamaged(const char* format, const std::string& detail);

// A 32-bit bitmap of the given size with every byte set to `fill`
// (0 gives transparent black, 255 opaque white).
Bitmap NewPixelBuffer(int width, int height, uint8_t fill);

}  // namespace tamblor::formats
