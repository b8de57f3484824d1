/*
 * Derives output names and handles JPEG objects and their sizes. The naming functions work on the
 * path's text: ExtensionDot finds where the extension starts, NumberedFileName builds candidates
 * from that, and UniqueFileName tests them against the disk. The JPEG functions load, re-encode or
 * measure a picture, and loading picks its route by the extension.
 */
#include "imaging/jpegstuff2.h"

#include <sys/stat.h>

#include "graphics/bitmap.h"
#include "graphics/stream.h"
#include "imaging/loading.h"

namespace tamblor {

namespace {

// Index of the extension's dot in the native path, or npos when there is none.
size_t ExtensionDot(const std::string& text) {
    // Searching for both characters at once finds whichever comes last: in "a.b/c" that is the
    // slash, so there is no extension. A name such as ".jpg" is all extension.
    const size_t pos = text.find_last_of("./");
    if (pos == std::string::npos || text[pos] != '.') return std::string::npos;
    return pos;
}

// Changes only A to Z, so the result does not depend on the locale and other bytes of the name
// stay as they are.
std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string ExtractFileExtension(const std::filesystem::path& path) {
    const std::string& text = path.native();
    const size_t dot = ExtensionDot(text);
    return dot == std::string::npos ? std::string() : text.substr(dot);
}

std::filesystem::path ChangeFileExtension(const std::filesystem::path& path, const std::string& extension) {
    const std::string& text = path.native();
    const size_t dot = ExtensionDot(text);
    return std::filesystem::path((dot == std::string::npos ? text : text.substr(0, dot)) + extension);
}

std::filesystem::path NumberedFileName(const std::filesystem::path& path, uint64_t n) {
    if (n == 0) return path;
    // For "photo.jpg" and n = 2 the suffix becomes "[2].jpg", which then replaces ".jpg" to give
    // "photo[2].jpg".
    std::string suffix = "[";
    suffix += std::to_string(n);
    suffix += ']';
    suffix += ExtractFileExtension(path);
    return ChangeFileExtension(path, suffix);
}

bool FileEntryExists(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder counts as an entry. Any lstat failure
    // reads as no entry.
    return lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::filesystem::path UniqueFileName(const std::filesystem::path& path) {
    // Each candidate is built from the original path, so numbers do not pile up as "[1][2]".
    uint64_t n = 0;
    while (FileEntryExists(NumberedFileName(path, n))) ++n;
    return NumberedFileName(path, n);
}

int64_t FileSizeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

std::unique_ptr<TJPEGImage> LoadAsJPEG(const std::filesystem::path& path) {
    auto jpeg = std::make_unique<TJPEGImage>();
    // ".JPG" matches, but ".jpeg" does not and goes through the bitmap.
    if (AsciiLower(ExtractFileExtension(path)) == ".jpg") {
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
    jpeg.SetJPEGQuality(quality);
    jpeg.CompressBitmap();
    jpeg.SaveToStream(encoded);
    // Rewinds after writing so that loading starts at the first encoded byte.
    encoded.SetPosition(0);
    jpeg.LoadFromStream(encoded);
    return encoded.Size();
}

int64_t GraphicStreamSize(Graphic& graphic) {
    // A JPEG image object saves exactly its stream: measure it without a copy.
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(&graphic)) {
        jpeg->EnsureJPEG();
        return jpeg->Data()->Data ? jpeg->Data()->Data->Size() : 0;
    }
    MemoryStream stream;
    graphic.SaveToStream(stream);
    return stream.Size();
}

}  // namespace tamblor
