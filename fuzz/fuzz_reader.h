// The shared body of the reader fuzz targets: the magic test, a load from a
// memory stream, and a read of every byte of a decoded picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/stream.h"

namespace tamblor::fuzz {

template <typename Reader>
int FuzzReader(const uint8_t* data, size_t size) {
    if constexpr (requires { Reader::CanRead(data, size); }) {
        volatile bool canRead = Reader::CanRead(data, size);
        (void)canRead;
    }
    MemoryStream stream(std::vector<uint8_t>(data, data + size));
    Reader image;
    try {
        image.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    const Bitmap& pixels = image.Pixels();
    unsigned sum = 0;
    for (int y = 0; y < pixels.Height(); ++y)
        for (size_t i = 0; i < static_cast<size_t>(pixels.Width()) * 4; ++i) sum += pixels.ScanLine(y)[i];
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}

}  // namespace tamblor::fuzz
