// The one place where image buffer sizes are computed. Every reader and every
// bitmap goes through it, so a hostile header can never cause an overflow or a
// huge allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamblor {

constexpr int64_t kMaxImageSide = 65535;         // pixels per side
constexpr uint64_t kMaxImageBytes = 1ull << 30;  // 1 GiB for one pixel buffer

// "The picture is too large: <detail>", the one text for a picture beyond a
// limit; `detail` says what was found and, in parentheses, the limit.
[[noreturn]] void ThrowTooLarge(const std::string& detail);

// Bytes of one row of `width` pixels at `bitsPerPixel`, padded to 4 bytes.
// Throws EInvalidGraphic when the side is out of range.
size_t CheckedStride(int64_t width, int bitsPerPixel);

// Bytes of a whole image; throws EInvalidGraphic ("... too large") when a
// side is above kMaxImageSide or the buffer would exceed kMaxImageBytes.
// `what` names the image in the message (for example the file path).
size_t CheckedImageBytes(int64_t width, int64_t height, int bitsPerPixel, const std::string& what = std::string());

// Throws EInvalidGraphic unless 1 <= width, height <= kMaxImageSide and the
// 32-bit form of the picture stays within kMaxImageBytes. For readers, to call
// on a header before anything is allocated.
void ValidateImageDimensions(int64_t width, int64_t height, const std::string& what);

// a * b, or throws EInvalidGraphic when the product exceeds `limit`.
// Divides before it multiplies, so it never overflows.
uint64_t CheckedMul(uint64_t a, uint64_t b, uint64_t limit, const std::string& what);

}  // namespace tamblor
