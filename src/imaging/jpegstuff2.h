// JPEG helpers and output naming: loading any image as a JPEG image object,
// recompressing one, measuring stream and file sizes, and choosing a file name
// that does not overwrite an existing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "graphics/graphic.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

// A new JPEG image object for the file. A ".jpg" file (any case) keeps its bytes
// as the JPEG stream; any other image is loaded to a bitmap and encoded at the
// new object's quality (90). Failures pass through; nothing is left behind.
std::unique_ptr<TJPEGImage> LoadAsJPEG(const std::filesystem::path& path);

// Sets the quality, encodes the object's picture and reloads the object from
// its own new stream (so it shows the loss). Returns the new stream's size.
int64_t CompressJPEG(TJPEGImage& jpeg, uint8_t quality);

// The number of bytes the graphic writes when saved to a stream.
int64_t GraphicStreamSize(Graphic& graphic);

// The size of the file at the path (a folder counts as 0), or -1 when there is none.
int64_t FileSizeOf(const std::filesystem::path& path);

// The path itself when no file is there (a folder does not count), else the
// first name path-without-extension + "[n]" + extension (n = 1, 2, ...) where
// no file is. The name is not reserved.
std::filesystem::path UniqueFileName(const std::filesystem::path& path);

// Naming helpers. The extension starts at the last dot of the file name part
// (a dot in a folder name does not count) and includes the dot.
std::string ExtractFileExtension(const std::filesystem::path& path);
// Replaces the extension by `extension` (appends it when there is none).
std::filesystem::path ChangeFileExtension(const std::filesystem::path& path, const std::string& extension);
// The n-th name of UniqueFileName's sequence: n = 0 is the path itself.
std::filesystem::path NumberedFileName(const std::filesystem::path& path, uint64_t n);
// True when a directory entry other than a folder is at the path (a dangling
// symbolic link counts: a file could not be put there).
bool FileEntryExists(const std::filesystem::path& path);

}  // namespace tamblor
