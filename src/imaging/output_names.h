// Output naming: the extension rules and the first free name beside a file, so
// that a new file never overwrites an existing one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tamblor {

// The path itself when no file is there (a folder does not count), else the
// first name path-without-extension + "[n]" + extension (n = 1, 2, ...) where
// no file is. The name is not reserved.
std::filesystem::path UniqueFileName(const std::filesystem::path& path);

// Naming helpers. The extension starts at the last dot of the file name part
// (a dot in a folder name does not count) and includes the dot:
// "/a.b/photo.JPG" gives ".JPG", "/a.b/photo" gives "". The one extension
// rule of the program: the format table reads extensions through it too.
std::string ExtractFileExtension(const std::filesystem::path& path);
// Replaces the extension by `extension` (appends it when there is none).
std::filesystem::path ChangeFileExtension(const std::filesystem::path& path, const std::string& extension);
// The n-th name of UniqueFileName's sequence: n = 0 is the path itself.
std::filesystem::path NumberedFileName(const std::filesystem::path& path, uint64_t n);
// True when a directory entry other than a folder is at the path (a dangling
// symbolic link counts: a file could not be put there).
bool FileEntryExists(const std::filesystem::path& path);

}  // namespace tamblor
