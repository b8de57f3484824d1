// Feeds arbitrary bytes to the metadata a file states about its picture: the
// EXIF orientation parser and the colour profile reader (as an RGB and as a
// CMYK profile), converting a small picture through any profile accepted.
#include <cstddef>
#include <cstdint>
#include <span>

#include "graphics/bitmap.h"
#include "graphics/colour_profile.h"
#include "graphics/orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    tamblor::Bitmap picture(5, 3, tamblor::PixelFormat::pf24bit);
    tamblor::OrientBitmap(picture, tamblor::ExifOrientation(bytes));
    if (picture.Width() != 5 && picture.Width() != 3) __builtin_trap();

    tamblor::ConvertBitmapToSrgb(picture, bytes);
    if (const auto cmyk = tamblor::SrgbConverter::ForProfile(bytes, tamblor::ProfileInput::CmykInverted)) {
        const uint8_t in[8] = {0, 64, 128, 255, 255, 0, 30, 200};
        uint8_t out[6];
        cmyk->Convert(in, out, 2);
    }
    return 0;
}
