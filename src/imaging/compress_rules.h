// The user's own rules for a recompression, beyond "longer side N, quality Q".
// Every rule is off by default; with all of them off the output is exactly the
// plain one.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamblor {

struct CompressRules {
    // Bytes; 0: none. After the fit, the highest quality in 1..100 whose whole
    // output (metadata included) is at most this many bytes.
    int64_t targetSize = 0;
    // A picture whose longer side is already at most N keeps its pixel size.
    bool noEnlarge = false;
    // A source that needs no resize never comes out larger than it was: a
    // JPEG's own coefficients, losslessly re-coded with optimised tables, or
    // its own bytes without the dropped metadata; a PNG, WebP, AVIF or JPEG XL
    // source's own bytes, under its own extension.
    bool neverLarger = false;
    // Optimised Huffman tables and a progressive scan script: the same decoded
    // pixels in fewer bytes.
    bool optimize = false;
    // The source's EXIF (orientation 1, no thumbnail) and XMP go into the output.
    bool keepMetadata = false;
    // JPEG sources decoded at a reduced size before fitting (see Recompress).
    bool fast = false;
    // The output format's name in the output registry ("jpeg", the plain
    // output; "webp", "avif", "jxl", "png"), or kSameFormat: each file in its
    // own format where the program writes it, JPEG otherwise.
    std::string format = "jpeg";
    // The encoder's effort, 1 (fastest) .. 9 (smallest); 0: the format's default.
    int effort = 0;
    // Lossless output, for the formats that have it (WebP, JPEG XL; PNG always is).
    bool lossless = false;
    // A perceptual quality target: the largest Butteraugli distance (3-norm) the
    // output may have from the fitted picture, 0.3..10; 0: none. The format's
    // lowest quality within it is written (imaging/perceptual_encode.h); with
    // targetSize as well, both must hold.
    double targetDistance = 0;
    // For kSmallestFormat: the formats tried, by name ("jpeg", "webp"); empty:
    // every format the program writes.
    std::vector<std::string> smallestFormats = {};
    // With keepMetadata: every GPS tag and XMP location left out, the rest
    // kept. Alone it changes nothing (nothing is kept anyway).
    bool dropLocation = false;
    // The output gets the source's modification and access times; where the
    // file system refuses, the file is still written, with a warning.
    bool keepDates = false;
    // A source whose earlier output (a file the program wrote, naming it)
    // still exists is skipped as "already converted".
    bool skipConverted = false;

    bool operator==(const CompressRules&) const = default;
};

// The format name that keeps each file in its own format.
inline constexpr const char* kSameFormat = "same";
// The format name that writes each file in the format whose output within
// targetDistance is the smallest (only with a target distance).
inline constexpr const char* kSmallestFormat = "smallest";

// Even quality 1 gives more bytes than the target size allows. what() reads
// "cannot reach 20 KB at 1000 px: 31 KB at quality 1"; front ends add a hint.
class ETargetUnreachable : public std::runtime_error {
  public:
    ETargetUnreachable(int64_t targetSize, int longerSide, int64_t smallestSize);
    int64_t TargetSize() const { return targetSize_; }
    int LongerSide() const { return longerSide_; }
    int64_t SmallestSize() const { return smallestSize_; }

  private:
    int64_t targetSize_;
    int longerSide_;
    int64_t smallestSize_;
};

// A byte size as the user writes it: decimal bytes, or with the suffix k/K
// (1024 bytes) or m/M (1048576 bytes), e.g. "200k". Nothing for 0, a sign,
// junk or a value beyond 64 bits.
std::optional<int64_t> ParseByteSize(std::string_view text);
// "20 KB" or "3 MB" when the size is a whole number of them, else "20000 bytes".
std::string FormatByteSize(int64_t bytes);

}  // namespace tamblor
