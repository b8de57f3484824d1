// Feeds arbitrary bytes to the metadata walkers: the JPEG segment walk (EXIF
// and XMP found, segments dropped and put in), the PNG and WebP chunk walks
// (metadata found, taken out and put in), the EXIF and XMP edits for an
// output (orientation, pixel size, thumbnail, location) and the XMP
// orientation edit. Checks what must hold for any input: a rewrite never
// grows a stream it inserts nothing into and gives the same bytes when done
// twice; what goes into a PNG or WebP comes out again; an edited EXIF states
// the orientation asked for, is no larger and edits again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graphics/orientation.h"
#include "imaging/metadata.h"
#include "imaging/png_metadata.h"
#include "imaging/webp_metadata.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamblor;
    const std::span<const uint8_t> bytes(data, size);
    const PictureMetadata found = FileMetadata(bytes);
    (void)PngExif(bytes);
    (void)WebpMetadata(bytes);

    // The found EXIF, or the whole input taken as EXIF.
    const std::span<const uint8_t> exif = found.exif.empty() ? bytes : std::span<const uint8_t>(found.exif);
    const Orientation wanted = size > 0 ? 1 + data[size - 1] % 8 : 1;
    const std::optional<std::vector<uint8_t>> clean = CleanExif(exif, wanted);
    if (clean) {
        Check(clean->size() <= exif.size());
        Check(ExifOrientation(*clean) == wanted || wanted == kOrientationAsStored);
        Check(CleanExif(*clean, wanted).has_value());
    }
    const std::vector<uint8_t> xmp = UprightXmp(found.xmp.empty() ? bytes : std::span<const uint8_t>(found.xmp));

    // The edits for an output, with and without the location; sizes from the input.
    const MetadataChoice choice{.dropLocation = size > 1 && (data[size - 2] & 1) != 0};
    const int width = size > 2 ? data[size - 3] * 300 : 0, height = size > 3 ? data[size - 4] : 0;
    if (const auto edited = ExifForOutput(exif, width, height, wanted, choice)) {
        Check(edited->size() <= exif.size());
        Check(ExifOrientation(*edited) == wanted || wanted == kOrientationAsStored);
        Check(ExifForOutput(*edited, width, height, wanted, choice) == edited);
    }
    const PictureMetadata forOutput = MetadataForOutput(found, width, height, wanted, choice);
    (void)XmpForOutput(bytes, width, height, wanted, choice);

    // PNG and WebP chunks out and in: what goes in comes out again.
    const bool chunked = PngWithoutMetadata(bytes) || WebpWithoutMetadata(bytes);
    if (const auto stripped = FileWithoutMetadata(bytes); stripped && chunked) {
        Check(FileWithoutMetadata(*stripped) == stripped);
        const PictureMetadata put{forOutput.exif.empty() ? OrientationOnlyExif(wanted) : forOutput.exif, forOutput.xmp};
        if (const auto with = FileWithMetadata(*stripped, put)) {
            const PictureMetadata back = FileMetadata(*with);
            Check(back.exif == put.exif && back.xmp == put.xmp);
            Check(FileWithoutMetadata(*with).has_value());
        }
    }

    if (const auto stripped = RewriteJpegMetadata(bytes, {}, {})) {
        Check(stripped->size() <= size);
        const auto again = RewriteJpegMetadata(*stripped, {}, {});
        Check(again && *again == *stripped);
        const std::vector<uint8_t> minimal = OrientationOnlyExif(wanted);
        const std::span<const uint8_t> inserted = clean ? std::span<const uint8_t>(*clean) : minimal;
        const auto with = RewriteJpegMetadata(*stripped, inserted, xmp);
        Check(with.has_value());
        // What went in comes out again, as the first EXIF, when it fits a segment.
        if (inserted.size() + 6 <= kMaxJpegSegmentPayload) Check(ExifOrientation(JpegMetadata(*with).exif) == wanted);
    }
    return 0;
}
