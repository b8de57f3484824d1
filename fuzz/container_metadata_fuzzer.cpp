// Feeds arbitrary bytes to the container metadata walkers (HEIF/AVIF items,
// JPEG XL boxes, TIFF directories) through FileMetadata, FileWithoutMetadata
// and FileWithMetadata. A file of these containers is taken as it is; other
// bytes get a signature before them, picked by the first byte, so every
// walker sees deep input (TIFF is only read). Checks what must
// hold for any input: a stripped file states no metadata and strips again to
// the same bytes; metadata put in is found again as it went in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/heif_metadata.h"
#include "imaging/jxl_metadata.h"
#include "imaging/metadata.h"
#include "imaging/tiff_metadata.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// The input with the signature its first byte picks in place of that byte:
// none, an AVIF `ftyp`, a JPEG XL signature box, a TIFF header of either
// byte order.
std::vector<uint8_t> WithSignature(uint8_t choice, std::span<const uint8_t> rest) {
    static const std::vector<uint8_t> kPrefixes[] = {
        {},
        {0, 0, 0, 16, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0},
        {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A},
        {'I', 'I', 42, 0},
        {'M', 'M', 0, 42},
    };
    std::vector<uint8_t> file = kPrefixes[choice % 5];
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamblor;
    if (size == 0) return 0;
    const std::span<const uint8_t> input(data, size);
    const bool container = IsHeifFile(input) || IsJxlContainer(input) || IsJxlCodestream(input) || IsTiffFile(input);
    const std::vector<uint8_t> file =
        container ? std::vector<uint8_t>(input.begin(), input.end()) : WithSignature(data[0], input.subspan(1));
    (void)FileMetadata(file);
    // The JPEG, PNG and WebP walks have a harness of their own (metadata_fuzzer).
    if (!IsHeifFile(file) && !IsJxlContainer(file) && !IsJxlCodestream(file)) return 0;

    if (const std::optional<std::vector<uint8_t>> stripped = FileWithoutMetadata(file)) {
        const PictureMetadata left = FileMetadata(*stripped);
        Check(left.exif.empty() && left.xmp.empty());
        const std::optional<std::vector<uint8_t>> again = FileWithoutMetadata(*stripped);
        Check(again && *again == *stripped);
    }

    const PictureMetadata inserted{OrientationOnlyExif(6), {'<', 'x', '/', '>'}};
    if (const std::optional<std::vector<uint8_t>> with = FileWithMetadata(file, inserted)) {
        const PictureMetadata found = FileMetadata(*with);
        Check(found.exif == inserted.exif && found.xmp == inserted.xmp);
    }
    return 0;
}
