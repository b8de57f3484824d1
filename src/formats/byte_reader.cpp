/*
 * Gives the readers their shared error texts, the stream read and the bitmap they fill. ByteCursor
 * and PaletteLookup do their checks inline in the header and call here when one fails, where the
 * message takes the format name each was built with.
 */
#include "formats/byte_reader.h"

#include <memory>

#include "graphics/checked_size.h"

namespace tamblor {

void ThrowDamaged(const char* format, const std::string& what) {
    throw EInvalidGraphic(std::string(format) + " file: " + what + "; the file may be damaged");
}

// A stream already at its end gives an empty vector, which LoadFromStream refuses.
std::vector<uint8_t> ReadRestOfStream(Stream& stream) {
    const int64_t remaining = stream.Remaining();
    std::vector<uint8_t> bytes(remaining > 0 ? static_cast<size_t>(remaining) : 0);
    stream.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

void ByteCursor::EndsEarly(const char* what) const {
    ThrowDamaged(format_,
                 std::string("it ends early, in the ") + what + " (" + std::to_string(size_) + " bytes in all)");
}

// The entries are copied, so the lookup can still be used afterwards.
PaletteHandle PaletteLookup::Handle() const {
    auto palette = std::make_shared<Palette>();
    palette->Entries = entries_;
    return palette;
}

void PaletteLookup::OutOfRange(uint32_t index) const {
    ThrowDamaged(format_, "colour index " + std::to_string(index) + " is outside the palette of " +
                              std::to_string(entries_.size()) + " colours");
}

// Dimensions are checked first, so a bad size throws before the bitmap is set up.
Bitmap NewReaderBitmap(int width, int height, const char* format) {
    ValidateImageDimensions(width, height, std::string("the ") + format + " file");
    Bitmap bitmap;
    bitmap.ResetUninitialized(width, height, PixelFormat::pf32bit);
    return bitmap;
}

}  // namespace tamblor
