/*
 * Turns size text into bytes and back, and words the unreachable-target exception with the same
 * formatter, so a parsed "20k" is reported as "20 KB".
 */
#include "imaging/compress_rules.h"

#include <limits>

namespace tamblor {

namespace {

constexpr int64_t kKilobyte = 1024;
constexpr int64_t kMegabyte = 1024 * 1024;

std::string UnreachableText(int64_t targetSize, int longerSide, int64_t smallestSize) {
    // The smallest size is rounded up, so that it never reads as within the target.
    const int64_t smallestKb = smallestSize / kKilobyte + (smallestSize % kKilobyte != 0 ? 1 : 0);
    return "cannot reach " + FormatByteSize(targetSize) + " at " + std::to_string(longerSide) +
           " px: " + std::to_string(smallestKb) + " KB at quality 1";
}

}  // namespace

ETargetUnreachable::ETargetUnreachable(int64_t targetSize, int longerSide, int64_t smallestSize)
    : std::runtime_error(UnreachableText(targetSize, longerSide, smallestSize)),
      targetSize_(targetSize),
      longerSide_(longerSide),
      smallestSize_(smallestSize) {}

std::optional<int64_t> ParseByteSize(std::string_view text) {
    int64_t unit = 1;
    if (!text.empty()) {
        const char last = text.back();
        if (last == 'k' || last == 'K') unit = kKilobyte;
        if (last == 'm' || last == 'M') unit = kMegabyte;
        // At most one suffix goes, so "k" alone ends up empty and "5kk" fails in the digit loop.
        if (unit != 1) text.remove_suffix(1);
    }
    if (text.empty()) return std::nullopt;
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined behaviour.
        if (value > (kLimit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Dividing the limit keeps the product below in range: with "m" the largest count accepted is
    // 8796093022207.
    if (value == 0 || value > kLimit / unit) return std::nullopt;
    return value * unit;
}

std::string FormatByteSize(int64_t bytes) {
    // Megabytes go first because their multiples also divide by 1024; 1572864 is no whole megabyte
    // and gives "1536 KB". Zero divides by both, hence the test for bytes > 0.
    if (bytes > 0 && bytes % kMegabyte == 0) return std::to_string(bytes / kMegabyte) + " MB";
    if (bytes > 0 && bytes % kKilobyte == 0) return std::to_string(bytes / kKilobyte) + " KB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace tamblor
