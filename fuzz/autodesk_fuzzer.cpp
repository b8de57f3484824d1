// Feeds arbitrary bytes to the Animator cel/picture reader; every pixel of a decoded picture is read.
#include <cstddef>
#include <cstdint>

#include "fuzz_reader.h"
#include "formats/autodesk_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tamblor::fuzz::FuzzReader<tamblor::TAutodeskGraphic>(data, size);
}
