// Geometry costs on a 20-megapixel picture (5472 x 3648, a common camera size):
// the area-averaging resize to a 1000-pixel longer side, fitting, and quarter
// turns, beside the full decode of the same picture as JPEG for scale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "graphics/bitmap.h"
#include "graphics/stream.h"
#include "imaging/resize_rotate.h"
#include "jpeg/jpeg_image.h"

using namespace tamblor;

namespace {

// Times bitmap operations on one synthetic picture that is built once and shared by the
// benchmarks. Photo() hands out a const picture, so each benchmark that changes a bitmap works on
// its own copy. Where the source is the full-size picture, that copy is made with the timer
// paused. The JPEG benchmark encodes the same pixels once and then times loading and decoding
// them.
constexpr int kWidth = 5472, kHeight = 3648;

// Smooth gradients with a little noise: photo-like for the JPEG codec.
const Bitmap& Photo(PixelFormat format) {
    // The static locals are built on the first call, both of them whichever format is asked for,
    // and the 32-bit picture is converted from the 24-bit one.
    static Bitmap photo24 = [] {
        Bitmap b;
        b.ResetUninitialized(kWidth, kHeight, PixelFormat::pf24bit);
        // The fixed seed gives the same noise, and so the same picture, in every run.
        std::mt19937 rng(1);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                const int noise = static_cast<int>(rng() % 9) - 4;
                // Noise runs from -4 to 4. At x = 5471 the gradient is 254, so noise of 4 gives
                // 258; without the clamp the cast would wrap that to 2.
                row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / kWidth + noise, 0, 255));
                row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + noise, 0, 255));
                row[3 * x + 2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 300.0));
            }
            // The bitmap starts uninitialized and the loop fills only 3 * kWidth = 16416 bytes of
            // a row, so whatever the stride adds is zeroed here.
            std::memset(row + 3 * kWidth, 0, b.Stride() - 3 * kWidth);
        }
        return b;
    }();
    static Bitmap photo32 = [] {
        Bitmap b = photo24;
        b.SetPixelFormat(PixelFormat::pf32bit);
        return b;
    }();
    return format == PixelFormat::pf24bit ? photo24 : photo32;
}

void BM_HalftoneResizeTo1000(benchmark::State& state) {
    const auto format = static_cast<PixelFormat>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Bitmap bitmap = Photo(format);
        state.ResumeTiming();
        HalftoneResize(1000, 667, &bitmap);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}
BENCHMARK(BM_HalftoneResizeTo1000)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_FitBitmapToSize1000(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Bitmap bitmap = Photo(PixelFormat::pf24bit);
        state.ResumeTiming();
        FitBitmapToSize(bitmap, 1000);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}
BENCHMARK(BM_FitBitmapToSize1000)->Unit(benchmark::kMillisecond);

void BM_EnlargeTo4000(benchmark::State& state) {
    Bitmap small = Photo(PixelFormat::pf24bit);
    // Shrinks once before the loop, so only the enlargement is measured. 667 is 3648 * 1000 / 5472
    // rounded up.
    HalftoneResize(1000, 667, &small);
    for (auto _ : state) {
        // This copy is timed, but at 1000 x 667 it is small beside the 4000 x 2668 result.
        Bitmap bitmap = small;
        HalftoneResize(4000, 2668, &bitmap);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}
BENCHMARK(BM_EnlargeTo4000)->Unit(benchmark::kMillisecond);

void BM_RotateBitmapCW(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Bitmap bitmap = Photo(PixelFormat::pf32bit);
        state.ResumeTiming();
        RotateBitmapCW(bitmap);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}
BENCHMARK(BM_RotateBitmapCW)->Unit(benchmark::kMillisecond);

// The scale: decoding the same picture from JPEG (quality 90).
void BM_JpegDecodeForScale(benchmark::State& state) {
    static const std::vector<uint8_t> bytes = [] {
        Bitmap bitmap = Photo(PixelFormat::pf24bit);
        TJPEGImage jpeg;
        jpeg.Assign(bitmap);
        MemoryStream stream;
        jpeg.SaveToStream(stream);
        return stream.TakeBytes();
    }();
    for (auto _ : state) {
        TJPEGImage jpeg;
        MemoryStream stream(bytes);
        jpeg.LoadFromStream(stream);
        // Asking for the bitmap inside the loop makes sure the pixels are decoded within the
        // measured time.
        benchmark::DoNotOptimize(jpeg.EnsureBitmap().ScanLine(0));
    }
}
BENCHMARK(BM_JpegDecodeForScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
