// JPEG helpers: loading any image as a JPEG image object, recompressing one,
// measuring stream and file sizes.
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

}  // namespace tamblor
