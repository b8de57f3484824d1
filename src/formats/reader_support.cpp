/*
 * Supplies what the readers share: failures worded alike and thrown as EInvalidGraphic, loading of
 * stream bytes, a size plausibility test and creation of the 32-bit target bitmap. The "ends
 * early" errors pass through ThrowDamaged, which adds the common wording.
 */
#include "formats/reader_support.h"

#include <cstring>
#include <memory>

#include "graphics/checked_size.h"

namespace tamblor {

void ThrowDamaged(const char* format, const std::string& what) {
    throw EInvalidGraphic(std::string(format) + " file: " + what + "; the file may be damaged");
}

void ThrowEndsEarly(const char* format, const std::string& detail) {
    ThrowDamaged(format, "the file ends early" + detail);
}

void ThrowNotSupported(const char* format, const std::string& what, Named named, const std::string& readable) {
    throw EInvalidGraphic(std::string(format) + " file: " + what + (named == Named::Several ? " are" : " is") +
                          " not supported" + (readable.empty() ? std::string() : " (" + readable + ")"));
}

std::vector<uint8_t> ReadRestOfStream(Stream& stream) {
    const int64_t remaining = stream.Remaining();
    // A remaining count of zero or less gives an empty result without touching the stream.
    std::vector<uint8_t> bytes(remaining > 0 ? static_cast<size_t>(remaining) : 0);
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

void ByteCursor::EndsEarly(const char* what) const {
    ThrowEndsEarly(format_, std::string(", in the ") + what + " (" + std::to_string(size_) + " bytes in all)");
}

void CheckPlausibleSize(uint64_t pixels, size_t fileBytes, uint64_t maxPixelsPerByte, const char* format) {
    if (pixels <= kPixelsAlwaysAccepted) return;
    const uint64_t describable = static_cast<uint64_t>(fileBytes) * maxPixelsPerByte;
    // The division rounds down, so the product decides the edge: at 1000 pixels per byte, 20,000
    // bytes allow 20,000,000 pixels but not one more.
    if (fileBytes != 0 && pixels / maxPixelsPerByte <= fileBytes && pixels <= describable) return;
    ThrowDamaged(format, "a picture of " + std::to_string(pixels) + " pixels cannot come from " +
                             std::to_string(fileBytes) + " bytes");
}

// Copies the entries, so colours added later do not reach a handle already given out.
PaletteHandle PaletteLookup::Handle() const {
    auto palette = std::make_shared<Palette>();
    palette->Entries = entries_;
    return palette;
}

Bitmap NewReaderBitmap(int width, int height, const char* format) {
    ValidateImageDimensions(width, height, std::string("the ") + format + " file");
    Bitmap bitmap;
    // The caller must write every pixel, as the contents are undefined until then.
    bitmap.ResetUninitialized(width, height, PixelFormat::pf32bit);
    return bitmap;
}

Bitmap NewReaderBitmap(int width, int height, const char* format, uint8_t fill) {
    Bitmap bitmap = NewReaderBitmap(width, height, format);
    // One memset covers the whole picture, which relies on the rows lying contiguously from
    // ScanLine(0) upward.
    std::memset(bitmap.ScanLine(0), fill, bitmap.ByteSize());
    return bitmap;
}

}  // namespace tamblor
