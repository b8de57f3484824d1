// Feeds arbitrary bytes to the EPS reader; every pixel of a decoded picture is read.
#include <cstddef>
#include <cstdint>

#include "fuzz_reader.h"
#include "formats/eps_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tamblor::fuzz::FuzzReader<tamblor::TEPSGraphic>(data, size);
}
