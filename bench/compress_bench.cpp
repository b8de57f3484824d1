// "Compress" in the window on the largest photo of the corpus, from the click to
// the repainted view (encode at the quality, decode of the new stream, scaling
// for the view), against libjpeg's own encode + decode of the same picture with
// the same settings (blue-first rows, float DCT, quality 90, memory streams).
// The photos are in $TAMBLOR_CORPUS/jpeg (default /work/corpus/jpeg). Runs the
// window offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "app/main_window.h"
#include "corpus.h"
#include "app/startup.h"
#include "controls/bitmap_qimage.h"
#include "imaging/jpeg_helpers.h"

using namespace tamblor;

namespace {

namespace fs = std::filesystem;

struct PhotoInfo {
    fs::path path;
    unsigned long long pixels = 0;
};

unsigned long long PixelCount(const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    jpeg_read_header(&d, TRUE);
    const unsigned long long count = static_cast<unsigned long long>(d.image_width) * d.image_height;
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    return count;
}

// The photo with the most pixels (the corpus photos are all valid JPEG files).
PhotoInfo LargestPhoto() {
    PhotoInfo best;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bench::CorpusSet("jpeg"), ec)) {
        if (entry.path().extension() != ".jpg") continue;
        const unsigned long long pixels = PixelCount(entry.path());
        if (pixels > best.pixels) best = {entry.path(), pixels};
    }
    return best;
}

const PhotoInfo& Photo() {
    static const PhotoInfo photo = [] {
        PhotoInfo p = LargestPhoto();
        std::cerr << "photo: " << p.path << " (" << p.pixels / 1e6 << " megapixels)\n";
        return p;
    }();
    return photo;
}

// ---- the window ----

class NoDialogs : public TDialogs {
  public:
    void ShowError(QWidget*, const QString& text) override { std::cerr << "error: " << text.toStdString() << "\n"; }
    void ShowMessage(QWidget*, const QString&) override {}
    std::optional<QString> AskSaveFileName(QWidget*, const QString&, const QString&, const SaveFileType&) override {
        return std::nullopt;
    }
};

void BM_WindowCompressClickToRepaint(benchmark::State& state) {
    if (Photo().path.empty()) return state.SkipWithError("no corpus photo");
    NoDialogs dialogs;
    TForm1Options options;
    options.Arguments = {QString::fromStdString(Photo().path.string())};
    options.Dialogs = &dialogs;
    options.SettingsPath = QString::fromStdString((fs::temp_directory_path() / "compress_bench.dat").string());
    TForm1 form(options);
    form.show();
    QCoreApplication::processEvents();
    form.Image->repaint();  // already shown: decoded and scaled once
    form.SpinEdit2->SetValue(90);
    for (auto _ : state) {
        form.TntSpeedButton4->click();
        form.Image->repaint();
    }
    state.counters["megapixels"] = Photo().pixels / 1e6;
}

// ---- libjpeg on its own ----

struct Pixels {
    std::vector<uint8_t> rows;
    JDIMENSION width = 0, height = 0;
    size_t stride = 0;
};

void Decode(const std::vector<uint8_t>& stream, Pixels& out) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_FLOAT;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    out.width = d.output_width;
    out.height = d.output_height;
    out.stride = (static_cast<size_t>(out.width) * 3 + 3) / 4 * 4;
    out.rows.resize(out.stride * out.height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.rows.data() + out.stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

std::vector<uint8_t> Encode(const Pixels& in, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = in.width;
    c.image_height = in.height;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(in.rows.data()) + in.stride * c.next_scanline;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> stream(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return stream;
}

void BM_LibjpegEncodeDecode(benchmark::State& state) {
    if (Photo().path.empty()) return state.SkipWithError("no corpus photo");
    std::vector<uint8_t> original;
    {
        FILE* file = std::fopen(Photo().path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        original.resize(static_cast<size_t>(std::ftell(file)));
        std::fseek(file, 0, SEEK_SET);
        if (std::fread(original.data(), 1, original.size(), file) != original.size()) std::abort();
        std::fclose(file);
    }
    Pixels pixels;
    Decode(original, pixels);
    // Argument 1: every decode writes into a new buffer, as a decode into a new
    // picture does (the page faults of a fresh 60 MB buffer are part of it);
    // argument 0: the buffer is reused.
    const bool fresh = state.range(0) != 0;
    for (auto _ : state) {
        const std::vector<uint8_t> stream = Encode(pixels, 90);
        if (fresh) {
            Pixels next;
            Decode(stream, next);
            pixels = std::move(next);
        } else {
            Decode(stream, pixels);
        }
        benchmark::DoNotOptimize(pixels.rows.data());
    }
    state.counters["megapixels"] = Photo().pixels / 1e6;
}

// The two parts of the click on their own: the library's recompression with
// the decode of the new stream, and the scaling of the decoded picture for the view.
void BM_PartCompressAndDecode(benchmark::State& state) {
    if (Photo().path.empty()) return state.SkipWithError("no corpus photo");
    auto jpeg = tamblor::LoadAsJPEG(Photo().path);
    jpeg->EnsureBitmap();
    for (auto _ : state) {
        tamblor::CompressJPEG(*jpeg, 90);
        benchmark::DoNotOptimize(jpeg->EnsureBitmap().ScanLine(0));
    }
}

void BM_PartScaleForView(benchmark::State& state) {
    if (Photo().path.empty()) return state.SkipWithError("no corpus photo");
    auto jpeg = tamblor::LoadAsJPEG(Photo().path);
    const tamblor::Bitmap& source = jpeg->EnsureBitmap();
    for (auto _ : state) {
        QImage frame = tamblor::ScaleForView(source, QSize(505, 284));
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// The recompression alone (encode of the cached bitmap, reload of the new stream).
void BM_PartCompressOnly(benchmark::State& state) {
    if (Photo().path.empty()) return state.SkipWithError("no corpus photo");
    auto jpeg = tamblor::LoadAsJPEG(Photo().path);
    for (auto _ : state) {
        state.PauseTiming();
        jpeg->EnsureBitmap();
        state.ResumeTiming();
        tamblor::CompressJPEG(*jpeg, 90);
    }
}

BENCHMARK(BM_PartCompressOnly)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_PartCompressAndDecode)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_PartScaleForView)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_LibjpegEncodeDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_WindowCompressClickToRepaint)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    InitializeImaging();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
