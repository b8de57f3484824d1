/*
 * Loads pictures into JPEG objects, re-encodes them in place and measures what they or files
 * occupy, with encoded bytes passing through a MemoryStream where needed.
 */
#include "imaging/jpeg_helpers.h"

#include <sys/stat.h>

#include "graphics/bitmap.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/loading.h"

namespace tamblor {

int64_t FileSizeOf(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a dangling link gives -1.
    if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

std::unique_ptr<TJPEGImage> LoadAsJPEG(const std::filesystem::path& path) {
    auto jpeg = std::make_unique<TJPEGImage>();
    if (HasJpgExtension(path)) {
        jpeg->LoadFromFile(path);
    } else {
        std::unique_ptr<Bitmap> bitmap = LoadBitmapFromFile(path);
        jpeg->Assign(*bitmap);
    }
    jpeg->EnsureJPEG();
    return jpeg;
}

int64_t CompressJPEG(TJPEGImage& jpeg, uint8_t quality) {
    MemoryStream encoded;
    // The quality has to be set before the picture is encoded, or the new stream would use the old
    // one.
    jpeg.SetJPEGQuality(quality);
    jpeg.CompressBitmap();
    jpeg.SaveToStream(encoded);
    encoded.SetPosition(0);
    jpeg.LoadFromStream(encoded);
    return encoded.Size();
}

int64_t GraphicStreamSize(Graphic& graphic) {
    // A JPEG image object saves exactly its stream: measure it without a copy.
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(&graphic)) {
        jpeg->EnsureJPEG();
        // An object without stream data counts as 0 bytes; EnsureJPEG runs first so that a picture
        // not yet encoded is measured too.
        return jpeg->Data()->Data ? jpeg->Data()->Data->Size() : 0;
    }
    MemoryStream stream;
    graphic.SaveToStream(stream);
    return stream.Size();
}

}  // namespace tamblor
