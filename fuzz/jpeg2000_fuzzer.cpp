// Feeds arbitrary bytes to the JPEG 2000 reader; every pixel of a decoded picture is read.
#include <cstddef>
#include <cstdint>

#include "fuzz_reader.h"
#include "formats/jpeg2000_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tamblor::fuzz::FuzzReader<tamblor::TJpeg2000Bitmap>(data, size);
}
