// Feeds arbitrary bytes to the TIFF reader; every pixel of a decoded picture is read.
#include <cstddef>
#include <cstdint>

#include "fuzz_reader.h"
#include "formats/tiff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tamblor::fuzz::FuzzReader<tamblor::TTIFFGraphic>(data, size);
}
