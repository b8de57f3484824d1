// Feeds arbitrary bytes to the metafile player; every pixel of a played picture is read.
#include <cstddef>
#include <cstdint>

#include "fuzz_reader.h"
#include "formats/metafile/metafile_reader.h"

// Text goes through cairo and fontconfig, whose caches live until the process
// ends; the leak checker is told not to count them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tamblor::fuzz::FuzzReader<tamblor::TMetafile>(data, size);
}
