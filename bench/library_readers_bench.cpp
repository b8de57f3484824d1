// Decode of a PNG and a TIFF made from the largest photo of the corpus
// ($TAMBLOR_CORPUS/jpeg, default /work/corpus/jpeg) through our readers
// against the library's own decode of the same file into a buffer (libpng's
// simplified API to B,G,R,A; libtiff's TIFFReadRGBAImageOriented). The PNG
// and the LZW TIFF are made once with ImageMagick into /tmp.
#include <benchmark/benchmark.h>

#include <png.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "formats/png_reader.h"
#include "formats/tiff_reader.h"
#include "corpus.h"
#include "graphics/stream.h"

namespace {

namespace fs = std::filesystem;

// The photo converted to `extension` in /tmp (made on first use); empty when there is no photo.
fs::path Converted(const std::string& extension, const std::string& options) {
    const fs::path photo = bench::LargestCorpusJpeg();
    // An empty path stands for "nothing to decode"; the benchmarks test for it and skip instead of
    // failing.
    if (photo.empty()) return {};
    const fs::path out = fs::temp_directory_path() / ("tamblor-bench-" + photo.stem().string() + extension);
    // The name depends only on the photo's stem and the extension, so a file already there is
    // reused even after the options change. Delete it to have it made again.
    if (!fs::exists(out)) {
        // The conversion writes under a temporary name and is renamed once it succeeds, so an
        // interrupted run leaves no half-written file under the final name. The extension is
        // repeated at the end, as in a.png.part.png, because ImageMagick picks the output format
        // from it.
        const fs::path part = out.string() + ".part" + extension;
        const std::string command = "convert '" + photo.string() + "' " + options + " '" + part.string() + "'";
        if (std::system(command.c_str()) != 0) return {};
        fs::rename(part, out);
    }
    std::cerr << extension << ": " << out << " (" << fs::file_size(out) << " bytes)\n";
    return out;
}

const fs::path& PngFile() {
    // The static runs the conversion once, on the first call and before any timed loop; both PNG
    // benchmarks then share the path.
    static const fs::path path = Converted(".png", "");
    return path;
}

const fs::path& TiffFile() {
    static const fs::path path = Converted(".tif", "-compress lzw");
    return path;
}

template <typename Reader>
void OurReader(benchmark::State& state, const fs::path& path) {
    if (path.empty()) return state.SkipWithError("no corpus photo");
    for (auto _ : state) {
        // Opening and reading the file is part of the timed work, as it is in the library
        // benchmarks.
        tamblor::FileStream stream(path, tamblor::FileStream::Mode::OpenRead);
        Reader reader;
        reader.LoadFromStream(stream);
        benchmark::DoNotOptimize(reader.Pixels().ScanLine(0));
    }
}

void BM_Png_Reader(benchmark::State& state) { OurReader<tamblor::TPNGObject>(state, PngFile()); }

void BM_Png_Library(benchmark::State& state) {
    const fs::path& path = PngFile();
    if (path.empty()) return state.SkipWithError("no corpus photo");
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = tamblor::ReadWholeFile(path);
        png_image image{};
        // libpng refuses the image unless the version is set and the rest of the structure is
        // zeroed.
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
            return state.SkipWithError("libpng cannot read the file");
        // This must come after the header read, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which depends on it: 4000x3000 at four bytes a pixel gives 48,000,000
        // bytes.
        image.format = PNG_FORMAT_BGRA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        // A row stride of 0 means tightly packed rows, matching the buffer size above.
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            return state.SkipWithError("libpng cannot decode the file");
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_Tiff_Reader(benchmark::State& state) { OurReader<tamblor::TTIFFGraphic>(state, TiffFile()); }

void BM_Tiff_Library(benchmark::State& state) {
    const fs::path& path = TiffFile();
    if (path.empty()) return state.SkipWithError("no corpus photo");
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) return state.SkipWithError("libtiff cannot open the file");
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        // The cast makes the multiplication run in size_t, not in 32 bits.
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        const int ok = TIFFReadRGBAImageOriented(tif, width, height, pixels.data(), ORIENTATION_TOPLEFT, 1);
        // Closed before the result is tested, so the handle is released on failure too.
        TIFFClose(tif);
        if (!ok) return state.SkipWithError("libtiff cannot decode the file");
        benchmark::DoNotOptimize(pixels.data());
    }
}

}  // namespace

BENCHMARK(BM_Png_Reader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Png_Library)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Tiff_Reader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Tiff_Library)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
