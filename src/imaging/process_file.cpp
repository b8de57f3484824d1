#include "imaging/process_file.h"

#include <exception>
#include <memory>
#include <new>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "imaging/format_table.h"
#include "imaging/resize_rotate.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/output_names.h"
#include "imaging/loading.h"
#include "imaging/picture_save.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

std::vector<uint8_t> RecompressFile(const std::filesystem::path& path, int maxSize, int quality) {
    // What the JPEG helpers' load would give, without the work nobody sees: a
    // ".jpg" file keeps its bytes (and its progressive setting) and is decoded
    // once; any other file becomes the working bitmap directly instead of being
    // encoded at quality 90 and copied twice.
    auto jpeg = std::make_unique<TJPEGImage>();
    Bitmap work;
    if (HasJpgExtension(path)) {
        jpeg->LoadFromFile(path);
        // The object's decoded picture becomes the working bitmap; the object
        // gets the fitted picture back below, so nothing observes the move.
        work = std::move(jpeg->EnsureBitmap());
    } else {
        work = std::move(*LoadBitmapFromFile(path));
    }

    // The loaders may mark a picture transparent after flattening it onto
    // white; fitting would then whiten every opaque pixel of the corner's colour.
    work.SetTransparent(false);
    if (maxSize != 0) FitBitmapToSize(work, maxSize);
    if (quality != 0) jpeg->SetJPEGQuality(static_cast<uint8_t>(quality));

    jpeg->Assign(work);
    jpeg->CompressBitmap();
    const auto& data = jpeg->Data();
    if (!data->Data || data->Data->Size() == 0) throw EInvalidGraphic("The image has no pixels to write");
    return data->Data->TakeBytes();
}

std::filesystem::path WriteProcessedFile(const std::filesystem::path& source, std::span<const uint8_t> jpeg) {
    return WriteNewFile(jpeg, ChangeFileExtension(source, ".jpg"));
}

bool ProcessFile(const std::filesystem::path& path, int maxSize, int quality, std::string* error,
                 std::filesystem::path* output) {
    try {
        const std::vector<uint8_t> jpeg = RecompressFile(path, maxSize, quality);
        const std::filesystem::path written = WriteProcessedFile(path, jpeg);
        if (output) *output = written;
        return true;
    } catch (...) {
        if (error) *error = DescribeCurrentException();
        return false;
    }
}

}  // namespace tamblor
