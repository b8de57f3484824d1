// The output formats read back by each format's own library (libwebp, libpng,
// libavif, libjxl), for the writer tests and the writer fuzz targets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imaging/metadata.h"

namespace tamblor::test {

struct Decoded {
    int width = 0, height = 0;  // 0 x 0 when the library refused the bytes
    bool alpha = false;         // the file has an alpha channel
    std::vector<uint8_t> bgra;  // width * height * 4, alpha 255 without one
};

Decoded DecodeWebp(const std::vector<uint8_t>& bytes);
Decoded DecodePng(const std::vector<uint8_t>& bytes);
Decoded DecodeAvif(const std::vector<uint8_t>& bytes);
Decoded DecodeJxl(const std::vector<uint8_t>& bytes);

// AVIF: the image's Exif and XMP items as libavif reads them.
PictureMetadata AvifMetadata(const std::vector<uint8_t>& bytes);

// JPEG XL: the top-level boxes of a container by type (none for a bare code
// stream).
std::map<std::string, std::vector<uint8_t>> JxlBoxes(const std::vector<uint8_t>& jxl);

}  // namespace tamblor::test
