/*
 * Supports image readers by loading the rest of a stream into memory, weighing a claimed pixel
 * count against the file's size, and making prefilled 32-bit bitmaps.
 */
#include "formats/library_reader_support.h"

#include <cstring>

#include "graphics/checked_size.h"
#include "graphics/errors.h"

namespace tamblor::formats {

std::vector<uint8_t> ReadRestOfStream(Stream& stream) {
    const int64_t remaining = stream.Remaining();
    // Tested before the cast, which would turn a negative count into a huge size.
    if (remaining <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(remaining));
    stream.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

void CheckPlausibleSize(uint64_t pixels, size_t fileBytes, uint64_t maxPixelsPerByte, const char* format) {
    if (pixels <= kPixelsAlwaysAccepted) return;
    const uint64_t describable = static_cast<uint64_t>(fileBytes) * maxPixelsPerByte;
    // The division rounds down, so the product settles the remainder: at 4096 pixels per byte,
    // 5000 bytes allow 20,480,000 pixels, and one more passes the division but not the product.
    if (fileBytes != 0 && pixels / maxPixelsPerByte <= fileBytes && pixels <= describable) return;
    ThrowDamaged(format, "a picture of " + std::to_string(pixels) + " pixels cannot come from " +
                             std::to_string(fileBytes) + " bytes");
}

void ThrowDamaged(const char* format, const std::string& detail) {
    throw EInvalidGraphic(std::string("Invalid ") + format + " image: " + detail + "; the file may be damaged");
}

Bitmap NewPixelBuffer(int width, int height, uint8_t fill) {
    CheckedImageBytes(width, height, 32);
    Bitmap bitmap;
    bitmap.ResetUninitialized(width, height, PixelFormat::pf32bit);
    // One fill from row 0 relies on the rows lying contiguously upward in memory.
    std::memset(bitmap.ScanLine(0), fill, bitmap.ByteSize());
    return bitmap;
}

}  // namespace tamblor::formats
