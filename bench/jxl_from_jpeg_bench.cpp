// JPEG XL from a JPEG's own coefficients (writers/jxl_from_jpeg) over every
// photo of the corpus ($TAMBLOR_CORPUS/jpeg, default /work/corpus/jpeg), once:
// the time for the set, the median and the range of output / input bytes,
// and how many files `djxl` turns back into the same JPEG bytes (all, or the
// run fails). Figures in bench/README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "graphics/stream.h"
#include "writers/jxl_from_jpeg.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusJpegs() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bench::CorpusSet("jpeg"), ec))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Whether djxl gives back exactly `jpeg` from `jxl`.
bool DjxlGivesBack(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& jxl) {
    const fs::path dir = fs::temp_directory_path() / "tamblor-bench-jxl-from-jpeg";
    fs::create_directories(dir);
    const fs::path in = dir / "out.jxl", back = dir / "back.jpg";
    fs::remove(in);  // a file stream never replaces a file
    {
        tamblor::FileStream stream(in, tamblor::FileStream::Mode::Create);
        stream.WriteBuffer(jxl.data(), jxl.size());
    }
    fs::remove(back);
    const std::string command = "djxl '" + in.string() + "' '" + back.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && tamblor::ReadWholeFile(back) == jpeg;
}

void BM_JxlFromJpeg_Corpus(benchmark::State& state) {
    const std::vector<fs::path> files = CorpusJpegs();
    if (files.empty()) return state.SkipWithError("no corpus photos");
    std::vector<double> ratios;
    int same = 0;
    for (auto _ : state) {
        ratios.clear();
        same = 0;
        for (const fs::path& path : files) {
            state.PauseTiming();
            const std::vector<uint8_t> jpeg = tamblor::ReadWholeFile(path);
            state.ResumeTiming();
            const std::vector<uint8_t> jxl = tamblor::JxlFromJpeg(jpeg);
            state.PauseTiming();
            ratios.push_back(static_cast<double>(jxl.size()) / static_cast<double>(jpeg.size()));
            same += DjxlGivesBack(jpeg, jxl) ? 1 : 0;
            state.ResumeTiming();
        }
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["djxl_same"] = same;
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["min_ratio"] = ratios.front();
    state.counters["max_ratio"] = ratios.back();
    if (same != static_cast<int>(files.size())) state.SkipWithError("djxl did not give back every JPEG");
}
BENCHMARK(BM_JxlFromJpeg_Corpus)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
