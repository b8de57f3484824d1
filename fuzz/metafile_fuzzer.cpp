// Feeds arbitrary bytes to the metafile player; every pixel of a played picture is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/metafile_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"

// Text goes through cairo and fontconfig, whose caches live until the process
// ends; the leak checker is told not to count them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tamblor::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    tamblor::TMetafile image;
    try {
        image.LoadFromStream(stream);
    } catch (const tamblor::Exception&) {
        return 0;
    }
    const tamblor::Bitmap& pixels = image.Pixels();
    unsigned sum = 0;
    for (int y = 0; y < pixels.Height(); ++y)
        for (size_t i = 0; i < static_cast<size_t>(pixels.Width()) * 4; ++i) sum += pixels.ScanLine(y)[i];
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
