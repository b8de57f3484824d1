#include "imaging/target_size.h"

#include <algorithm>
#include <memory>

#include "imaging/compress_rules.h"

namespace tamblor {

TargetEncode EncodeForTargetSize(const Bitmap& fitted, int64_t targetSize, const JPEGSettings& settings,
                                 int64_t extraBytes) {
    // Each probe converts to 24-bit rows otherwise: do it once.
    std::unique_ptr<Bitmap> copy;
    const Bitmap* pixels = &fitted;
    if (fitted.GetPixelFormat() != PixelFormat::pf24bit) {
        copy = std::make_unique<Bitmap>(fitted);
        copy->SetPixelFormat(PixelFormat::pf24bit);
        pixels = copy.get();
    }
    JPEGSettings probe = settings;
    // lo: the highest quality known to fit (0: none yet); hi: the lowest known
    // not to fit (101: none). Each probe halves the open range 1..100.
    int lo = 0, hi = 101;
    std::vector<uint8_t> best;
    int64_t smallest = 0;  // the size at quality 1, once probed
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        probe.JPEGQuality = static_cast<uint8_t>(mid);
        std::vector<uint8_t> jpeg = EncodeJPEG(*pixels, probe);
        const int64_t size = static_cast<int64_t>(jpeg.size()) + extraBytes;
        if (mid == 1) smallest = size;
        if (size <= targetSize) {
            lo = mid;
            best = std::move(jpeg);
        } else {
            hi = mid;
        }
    }
    if (lo == 0) throw ETargetUnreachable(targetSize, std::max(fitted.Width(), fitted.Height()), smallest);
    return TargetEncode{lo, std::move(best)};
}

TargetEncode EncodeForTargetSize(const Bitmap& fitted, int64_t targetSize, bool optimize, int64_t extraBytes) {
    JPEGSettings settings = JPEGDefaults();
    settings.OptimizeCoding = optimize;
    return EncodeForTargetSize(fitted, targetSize, settings, extraBytes);
}

}  // namespace tamblor
