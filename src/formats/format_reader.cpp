/*
 * Runs the fixed load sequence around each reader's own Decode.
 */
#include "formats/format_reader.h"

#include <string>
#include <vector>

namespace tamblor {

void FormatReader::LoadFromStream(Stream& stream) {
    const std::vector<uint8_t> bytes = ReadRestOfStream(stream);
    if (bytes.empty()) ThrowDamaged(FormatName(), "the file is empty");
    // A descriptor without a magic test, such as kCutFormat, goes straight to Decode.
    if (format_.CanRead && !format_.CanRead(bytes.data(), bytes.size()))
        ThrowDamaged(FormatName(), std::string("the file does not start with the ") + FormatName() + " signature");
    // Must come before the setters: a throw here leaves the previous picture and palette
    // untouched.
    DecodedPicture picture = Decode(bytes);
    SetPixels(std::move(picture.pixels), picture.hasAlpha);
    SetPalette(std::move(picture.palette));
    SetToneMapped(picture.toneMapped);
    Changed();
}

}  // namespace tamblor
