// One file through the batch processing (decode, fit to 1000 pixels, encode at
// quality 80), for the first JPEG and the first PNG photo of the corpus.
//   process_bench [--benchmark_...]      (TAMBLOR_CORPUS, default /work/corpus)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "corpus.h"
#include "imaging/process_file.h"

namespace {

std::filesystem::path FirstFileOf(const char* set) {
    const std::filesystem::path dir = bench::CorpusSet(set);
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files.empty() ? std::filesystem::path() : files.front();
}

void RecompressOne(benchmark::State& state, const char* set) {
    const std::filesystem::path path = FirstFileOf(set);
    if (path.empty()) {
        state.SkipWithError("no corpus: run shared/bench/make-corpus.sh and set TAMBLOR_CORPUS");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(tamblor::Recompress(path, 1000, 80, {}).encoded);
    state.SetLabel(path.filename().string());
}

void BM_RecompressJpeg(benchmark::State& state) { RecompressOne(state, "jpeg"); }
void BM_RecompressPng(benchmark::State& state) { RecompressOne(state, "png"); }

BENCHMARK(BM_RecompressJpeg)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RecompressPng)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
