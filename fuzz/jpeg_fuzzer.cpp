// Feeds arbitrary bytes to the JPEG image object: load (header read), then
// decode with settings picked by the last byte; every pixel of the result is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/errors.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_image.h"

namespace {

// Pictures above this are left undecoded: they are valid, only slow for fuzzing.
constexpr int64_t kMaxFuzzPixels = 4 << 20;

void ApplyMode(tamblor::JPEGSettings& s, uint8_t mode) {
    s.OutputDepth = (mode & 1) ? tamblor::JPEGPixelFormat::jf8Bit : tamblor::JPEGPixelFormat::jf24Bit;
    s.SpeedMode = (mode & 2) ? tamblor::JPEGPerformance::jpBestSpeed : tamblor::JPEGPerformance::jpBestQuality;
    s.GrayMode = (mode & 4) != 0;
    s.ShowProgressive = (mode & 8) != 0;
    s.BlockSmoothing = (mode & 16) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tamblor::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    tamblor::TJPEGImage image;
    ApplyMode(image.Settings(), size ? data[size - 1] : 0);
    try {
        image.LoadFromStream(stream);
        if (static_cast<int64_t>(image.Width()) * image.Height() > kMaxFuzzPixels) return 0;
        image.EnsureBitmap();
    } catch (const tamblor::Exception&) {
        // A partly decoded picture stays cached: read it too.
    }
    const tamblor::Bitmap* pixels = image.CachedBitmap();
    if (!pixels) return 0;
    unsigned sum = 0;
    const size_t rowBytes = static_cast<size_t>(pixels->Width()) * pixels->BytesPerPixel();
    for (int y = 0; y < pixels->Height(); ++y)
        for (size_t i = 0; i < rowBytes; ++i) sum += pixels->ScanLine(y)[i];
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
