// The parts of a perceptual-target search on one corpus photo fitted to 1000
// pixels: preparing the reference, one Butteraugli comparison, one JPEG encode
// and decode, and the whole JPEG search at "high" (1.5).
//   perceptual_bench [--benchmark_...]      (TAMBLOR_CORPUS, default /work/corpus)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "corpus.h"
#include "graphics/stream.h"
#include "imaging/butteraugli_distance.h"
#include "imaging/loading.h"
#include "imaging/perceptual_target.h"
#include "imaging/resize_rotate.h"
#include "jpeg/jpeg_image.h"

namespace {

using namespace tamblor;

// The first corpus JPEG (by name), fitted to 1000 pixels; null without a corpus.
const Bitmap* Fitted() {
    // The lambda runs once, on the first call; a null result is kept as well, so a missing corpus
    // is not searched for again.
    static const std::unique_ptr<Bitmap> fitted = []() -> std::unique_ptr<Bitmap> {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // With the error code, a missing directory gives an empty range instead of an exception,
        // and so ends in the null below.
        for (const auto& entry : std::filesystem::directory_iterator(bench::CorpusSet("jpeg"), ec))
            files.push_back(entry.path());
        if (files.empty()) return nullptr;
        // Directory order is unspecified; sorting picks the same photo on every run.
        std::sort(files.begin(), files.end());
        std::unique_ptr<Bitmap> bitmap = LoadBitmapFromFile(files.front());
        FitBitmapToSize(*bitmap, 1000);
        return bitmap;
    }();
    return fitted.get();
}

CandidateEncode JpegCandidate(const Bitmap& fitted, int quality) {
    JPEGSettings settings = JPEGDefaults();
    settings.JPEGQuality = static_cast<uint8_t>(quality);
    CandidateEncode candidate;
    candidate.bytes = EncodeJPEG(fitted, settings);
    TJPEGImage image;
    MemoryStream stream(candidate.bytes);
    image.LoadFromStream(stream);
    // Loading a JPEG reads only its header, so this call is what makes the decode part of the
    // measured work.
    candidate.decoded = image.EnsureBitmap();
    return candidate;
}

bool NoCorpus(benchmark::State& state) {
    // The first call loads and resizes the photo, which keeps that cost out of the timed loops,
    // since each benchmark calls this first.
    if (Fitted()) return false;
    state.SkipWithError("no corpus: run shared/bench/make-corpus.sh and set TAMBLOR_CORPUS");
    return true;
}

void BM_PrepareReference(benchmark::State& state) {
    if (NoCorpus(state)) return;
    for (auto _ : state) ButteraugliReference reference(*Fitted(), false);
}

void BM_Compare(benchmark::State& state) {
    if (NoCorpus(state)) return;
    const ButteraugliReference reference(*Fitted(), false);
    // The reference and the candidate are built once, outside the loop, so only the comparison is
    // timed.
    const CandidateEncode candidate = JpegCandidate(*Fitted(), 80);
    for (auto _ : state) benchmark::DoNotOptimize(reference.Compare(candidate.decoded, false));
}

void BM_JpegEncodeDecode(benchmark::State& state) {
    if (NoCorpus(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(JpegCandidate(*Fitted(), 80));
}

void BM_JpegSearchHigh(benchmark::State& state) {
    if (NoCorpus(state)) return;
    QualityCodec codec;
    codec.name = "JPEG";
    codec.encode = [](int quality) { return JpegCandidate(*Fitted(), quality); };
    // Declared outside the loop so that the counters below can report the last search.
    PerceptualResult result;
    for (auto _ : state) {
        // Rebuilt on each pass: the time covers preparing the reference as well as every encode,
        // decode and comparison of the search.
        const ButteraugliReference reference(*Fitted(), false);
        result = FindLowestPassingQuality(reference, 1.5, codec);
    }
    state.counters["quality"] = result.quality;
    state.counters["comparisons"] = result.comparisons;
}

// CPU time is taken for the whole process, so work done on other threads counts too, not just that
// of the benchmark's main thread.
BENCHMARK(BM_PrepareReference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_JpegEncodeDecode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_JpegSearchHigh)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
