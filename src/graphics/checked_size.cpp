/*
 * Computes row and buffer sizes for pictures and throws EInvalidGraphic when a side or a total
 * passes its limit. Sides are checked before they are multiplied, so the arithmetic stays in
 * range.
 */
#include "graphics/checked_size.h"

#include "graphics/errors.h"

namespace tamblor {
namespace {

std::string Named(const std::string& what) { return what.empty() ? std::string("the picture") : what; }

}  // namespace

void ThrowTooLarge(const std::string& detail) { throw EInvalidGraphic("The picture is too large: " + detail); }

uint64_t CheckedMul(uint64_t a, uint64_t b, uint64_t limit, const std::string& what) {
    // With a limit of 100 and a = 30, the quotient is 3, so b = 3 passes and b = 4 is refused. A
    // zero `a` skips the division.
    if (a != 0 && b > limit / a)
        ThrowTooLarge(Named(what) + " would need more than " + std::to_string(limit) + " bytes");
    return a * b;
}

size_t CheckedStride(int64_t width, int bitsPerPixel) {
    if (width < 0 || width > kMaxImageSide)
        ThrowTooLarge("width " + std::to_string(width) + " is outside 0.." + std::to_string(kMaxImageSide));
    const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel);
    // Rounds up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, giving 8 words or 32
    // bytes.
    return static_cast<size_t>(((bits + 31) / 32) * 4);
}

size_t CheckedImageBytes(int64_t width, int64_t height, int bitsPerPixel, const std::string& what) {
    if (height < 0 || height > kMaxImageSide)
        ThrowTooLarge("height " + std::to_string(height) + " of " + Named(what) + " is outside 0.." +
                      std::to_string(kMaxImageSide));
    // CheckedStride tests the width too, but its message could not name the picture.
    if (width < 0 || width > kMaxImageSide)
        ThrowTooLarge("width " + std::to_string(width) + " of " + Named(what) + " is outside 0.." +
                      std::to_string(kMaxImageSide));
    const size_t stride = CheckedStride(width, bitsPerPixel);
    return static_cast<size_t>(CheckedMul(stride, static_cast<uint64_t>(height), kMaxImageBytes, what));
}

void ValidateImageDimensions(int64_t width, int64_t height, const std::string& what) {
    if (width < 1 || height < 1)
        throw EInvalidGraphic("Invalid picture size " + std::to_string(width) + " x " + std::to_string(height) +
                              " in " + Named(what) + "; the file may be damaged");
    if (width > kMaxImageSide || height > kMaxImageSide)
        ThrowTooLarge(std::to_string(width) + " x " + std::to_string(height) + " pixels in " + Named(what) +
                      " (at most " + std::to_string(kMaxImageSide) + " per side)");
    // Called only for its exception. A 65535 x 65535 picture passes the side limits but needs
    // about 16 GiB, so it fails here.
    CheckedImageBytes(width, height, 32, what);
}

}  // namespace tamblor
