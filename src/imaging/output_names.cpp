/*
 * Works out file names as plain text, cutting at the extension's dot, and asks the file system
 * only whether a name is taken. UniqueFileName counts up from 0 through NumberedFileName until
 * FileEntryExists finds nothing in the way.
 */
#include "imaging/output_names.h"

#include <sys/stat.h>

namespace tamblor {

namespace {

// Index of the extension's dot in the native path, or npos when there is none.
size_t ExtensionDot(const std::string& text) {
    const size_t pos = text.find_last_of("./");
    // In "/a.b/photo" the last match is the slash, so the folder's dot is not taken.
    if (pos == std::string::npos || text[pos] != '.') return std::string::npos;
    return pos;
}

}  // namespace

std::string ExtractFileExtension(const std::filesystem::path& path) {
    const std::string& text = path.native();
    const size_t dot = ExtensionDot(text);
    return dot == std::string::npos ? std::string() : text.substr(dot);
}

// No dot is added, so `extension` has to bring its own.
std::filesystem::path ChangeFileExtension(const std::filesystem::path& path, const std::string& extension) {
    const std::string& text = path.native();
    const size_t dot = ExtensionDot(text);
    return std::filesystem::path((dot == std::string::npos ? text : text.substr(0, dot)) + extension);
}

std::filesystem::path NumberedFileName(const std::filesystem::path& path, uint64_t n) {
    if (n == 0) return path;
    // For "photo.jpg" and n = 2 the new ending is "[2].jpg", which gives "photo[2].jpg".
    std::string suffix = "[";
    suffix += std::to_string(n);
    suffix += ']';
    suffix += ExtractFileExtension(path);
    return ChangeFileExtension(path, suffix);
}

bool FileEntryExists(const std::filesystem::path& path) {
    struct stat st {};
    // A failing lstat, whatever its reason, reads as a free name.
    return lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::filesystem::path UniqueFileName(const std::filesystem::path& path) {
    uint64_t n = 0;
    while (FileEntryExists(NumberedFileName(path, n))) ++n;
    return NumberedFileName(path, n);
}

}  // namespace tamblor
