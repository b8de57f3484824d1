#include "imaging/process_file.h"

#include <algorithm>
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

namespace {

// The reduction M/8 (M = 1, 2, 4 or 8) for a JPEG decode whose picture is
// fitted into `target` right after: the largest that keeps both sides at least
// as large as the target. libjpeg rounds the reduced sides up.
int DecodeEighthsFor(int width, int height, const Rect& target) {
    const auto atLeast = [](int side, int eighths, int wanted) {
        return (static_cast<int64_t>(side) * eighths + 7) / 8 >= wanted;
    };
    for (int eighths : {1, 2, 4})
        if (atLeast(width, eighths, target.Right - target.Left) && atLeast(height, eighths, target.Bottom - target.Top))
            return eighths;
    return 8;
}

// The fast path's decode: the JPEG at a reduced size, resampled to exactly the
// size the full decode would have been fitted to.
Bitmap DecodeJpegFitted(TJPEGImage& jpeg, int maxSize) {
    Rect target;
    ScaledSize(jpeg, smLongerSide, maxSize, target);
    target.Right = std::max(target.Right, 1);
    target.Bottom = std::max(target.Bottom, 1);
    jpeg.Settings().DecodeScaleEighths = DecodeEighthsFor(jpeg.Width(), jpeg.Height(), target);
    Bitmap work = std::move(jpeg.EnsureBitmap());
    jpeg.Settings().DecodeScaleEighths = 8;
    work.SetTransparent(false);
    ResizeBitmapToRect(work, target, kHalftoneFilter);
    return work;
}

}  // namespace

std::vector<uint8_t> RecompressFile(const std::filesystem::path& path, int maxSize, int quality, bool fast) {
    // What the JPEG helpers' load would give, without the work nobody sees: a
    // ".jpg" file keeps its bytes (and its progressive setting) and is decoded
    // once; any other file becomes the working bitmap directly instead of being
    // encoded at quality 90 and copied twice.
    auto jpeg = std::make_unique<TJPEGImage>();
    Bitmap work;
    const bool fitsFast = fast && maxSize != 0 && HasJpgExtension(path);
    if (fitsFast) {
        jpeg->LoadFromFile(path);
        work = DecodeJpegFitted(*jpeg, maxSize);
    } else if (HasJpgExtension(path)) {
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
    if (maxSize != 0 && !fitsFast) FitBitmapToSize(work, maxSize);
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
                 std::filesystem::path* output, bool fast) {
    try {
        const std::vector<uint8_t> jpeg = RecompressFile(path, maxSize, quality, fast);
        const std::filesystem::path written = WriteProcessedFile(path, jpeg);
        if (output) *output = written;
        return true;
    } catch (...) {
        if (error) *error = DescribeCurrentException();
        return false;
    }
}

}  // namespace tamblor
