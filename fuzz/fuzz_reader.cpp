// The one fuzz harness: arbitrary bytes through one registered reader, named
// at build time by TAMBLOR_FUZZ_FORMAT (its descriptor). The magic test runs,
// then a load from a memory stream, and every byte of the decoded picture is
// read. For the JPEG image object the last byte picks the decode settings
// and the decode is forced, since it loads only the header.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/errors.h"
#include "graphics/format_descriptor.h"
#include "graphics/raster_image.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_image.h"

#ifndef TAMBLOR_FUZZ_FORMAT
#error "TAMBLOR_FUZZ_FORMAT names the descriptor of the reader to fuzz"
#endif

namespace tamblor {
extern const FormatDescriptor TAMBLOR_FUZZ_FORMAT;
}  // namespace tamblor

namespace {

// JPEG pictures above this are left undecoded: they are valid, only slow for fuzzing.
constexpr int64_t kMaxJpegPixels = 4 << 20;

void ApplyMode(tamblor::JPEGSettings& s, uint8_t mode) {
    s.OutputDepth = (mode & 1) ? tamblor::JPEGPixelFormat::jf8Bit : tamblor::JPEGPixelFormat::jf24Bit;
    s.SpeedMode = (mode & 2) ? tamblor::JPEGPerformance::jpBestSpeed : tamblor::JPEGPerformance::jpBestQuality;
    s.GrayMode = (mode & 4) != 0;
    s.ShowProgressive = (mode & 8) != 0;
    s.BlockSmoothing = (mode & 16) == 0;
}

}  // namespace

// Text in metafiles goes through cairo and fontconfig, whose caches live until
// the process ends; the leak checker is told not to count them. libheif 1.15's
// AV1 plugin leaks dav1d's 40-byte reference to coded data dav1d refused
// (tests/regressions/avif/).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdav1d.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tamblor::FormatDescriptor& format = tamblor::TAMBLOR_FUZZ_FORMAT;
    if (format.CanRead) {
        volatile bool canRead = format.CanRead(data, size);
        (void)canRead;
    }
    std::unique_ptr<tamblor::Graphic> graphic = format.Create();
    auto* jpeg = dynamic_cast<tamblor::TJPEGImage*>(graphic.get());
    if (jpeg) ApplyMode(jpeg->Settings(), size ? data[size - 1] : 0);
    tamblor::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    try {
        graphic->LoadFromStream(stream);
        if (jpeg) {
            if (static_cast<int64_t>(jpeg->Width()) * jpeg->Height() > kMaxJpegPixels) return 0;
            jpeg->EnsureBitmap();
        }
    } catch (const tamblor::Exception&) {
        if (!jpeg) return 0;  // a partly decoded JPEG picture stays cached: read it too
    }
    const tamblor::Bitmap* pixels = nullptr;
    if (jpeg)
        pixels = jpeg->CachedBitmap();
    else if (auto* raster = dynamic_cast<tamblor::RasterImage*>(graphic.get()))
        pixels = &raster->Pixels();
    if (!pixels) return 0;
    unsigned sum = 0;
    const size_t rowBytes = static_cast<size_t>(pixels->Width()) * pixels->BytesPerPixel();
    for (int y = 0; y < pixels->Height(); ++y)
        for (size_t i = 0; i < rowBytes; ++i) sum += pixels->ScanLine(y)[i];
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
