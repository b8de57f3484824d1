// Feeds arbitrary bytes to the GIF reader; every pixel of a decoded picture is read.
#include <cstddef>
#include <cstdint>

#include "fuzz_reader.h"
#include "formats/gif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tamblor::fuzz::FuzzReader<tamblor::TGIFImage>(data, size);
}
