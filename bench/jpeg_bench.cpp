// Decode + encode of the largest photo of the corpus through TJPEGImage against
// the same work done with plain libjpeg calls (memory source and destination,
// blue-first rows, float DCT, quality 90). The corpus folder is
// $TAMBLOR_CORPUS/jpeg (default /work/corpus/jpeg).
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <algorithm>
#include <vector>

#include <jpeglib.h>

#include "corpus.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_image.h"

namespace {

namespace fs = std::filesystem;

// Measures a JPEG round trip twice over the same bytes: once with direct libjpeg calls and once
// through TJPEGImage. Photo() reads the file on its first call and keeps the bytes; an empty
// vector means no photo was found, and both benchmarks then skip with an error. The direct path
// runs its codec work in steps passed to Guarded, which turns a libjpeg error into a false result.
// Both paths return the size of the new stream, which keeps the work observable to the benchmark.
const std::vector<uint8_t>& Photo() {
    static const std::vector<uint8_t> bytes = [] {
        const fs::path path = bench::LargestCorpusJpeg();
        if (path.empty()) return std::vector<uint8_t>();
        std::cerr << "photo: " << path << "\n";
        return tamblor::ReadWholeFile(path);
    }();
    return bytes;
}

// `pub` must stay the first member: libjpeg only knows the jpeg_error_mgr pointer, and
// PlainErrorExit casts it back to the whole struct.
struct PlainError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default ends the process. The jump lands in
// Guarded, where setjmp then returns 1.
void PlainErrorExit(j_common_ptr codec) { std::longjmp(reinterpret_cast<PlainError*>(codec->err)->jump, 1); }

// Runs `step` with libjpeg's error exit aimed here; false on a codec error.
template <typename Step>
bool Guarded(PlainError& err, Step& step) {
    // The jump target is valid only while this call is active, so each step needs its own Guarded
    // call. A jump skips destructors, so steps should not create objects that need them; the
    // vectors live in the caller.
    if (setjmp(err.jump)) return false;
    step();
    return true;
}

// Decode to blue-first rows and encode them again, straight on libjpeg.
size_t PlainDecodeEncode(const std::vector<uint8_t>& in, std::vector<uint8_t>& pixels) {
    PlainError err;
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = PlainErrorExit;
    jpeg_create_decompress(&d);
    auto start = [&] {
        jpeg_mem_src(&d, in.data(), in.size());
        jpeg_read_header(&d, TRUE);
        // Set after jpeg_read_header, which fills in default decode parameters, and before
        // jpeg_start_decompress, which uses them.
        d.dct_method = JDCT_FLOAT;
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
    };
    if (!Guarded(err, start)) return jpeg_destroy_decompress(&d), 0;
    // Rounds the row length up to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16.
    const size_t stride = (static_cast<size_t>(d.output_width) * 3 + 3) / 4 * 4;
    // Copied out because the encoder still needs them after the decompressor is destroyed.
    const JDIMENSION width = d.output_width, height = d.output_height;
    pixels.resize(stride * height);
    uint8_t* const base = pixels.data();
    auto read = [&] {
        while (d.output_scanline < d.output_height) {
            JSAMPROW rows[16];
            // Asks for libjpeg's preferred number of rows, cut to what is left. The position is
            // read again from output_scanline each time, so a call that delivers fewer rows than
            // asked is fine.
            const JDIMENSION n = std::min<JDIMENSION>(d.rec_outbuf_height, height - d.output_scanline);
            for (JDIMENSION i = 0; i < n; ++i) rows[i] = base + (d.output_scanline + i) * stride;
            jpeg_read_scanlines(&d, rows, n);
        }
        jpeg_finish_decompress(&d);
    };
    const bool decoded = Guarded(err, read);
    // Runs whether or not the read succeeded, so the codec's memory is released on both paths.
    jpeg_destroy_decompress(&d);
    if (!decoded) return 0;

    std::vector<JSAMPROW> rows(height);
    for (JDIMENSION y = 0; y < height; ++y) rows[y] = base + y * stride;
    JSAMPROW* const first = rows.data();
    jpeg_compress_struct c;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = PlainErrorExit;
    // A null buffer with size 0 makes jpeg_mem_dest allocate one itself; it belongs to this
    // function, and jpeg_destroy_compress does not free it.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_create_compress(&c);
    auto encode = [&] {
        jpeg_mem_dest(&c, &out, &outSize);
        c.image_width = width;
        c.image_height = height;
        c.input_components = 3;
        c.in_color_space = JCS_EXT_BGR;
        // Needs in_color_space already set, and resets the other parameters, so the DCT method and
        // quality must follow it.
        jpeg_set_defaults(&c);
        c.dct_method = JDCT_FLOAT;
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height)
            jpeg_write_scanlines(&c, first + c.next_scanline, c.image_height - c.next_scanline);
        jpeg_finish_compress(&c);
    };
    const bool encoded = Guarded(err, encode);
    jpeg_destroy_compress(&c);
    free(out);
    return encoded ? outSize : 0;
}

size_t ObjectDecodeEncode(tamblor::MemoryStream& source) {
    // The caller's stream is made once, as the plain path reads the caller's buffer in place.
    source.SetPosition(0);
    tamblor::TJPEGImage image;
    image.LoadFromStream(source);
    // Decodes before the quality is set and the bitmap is compressed, so the encode starts from
    // pixels.
    image.EnsureBitmap();
    image.SetJPEGQuality(90);
    image.CompressBitmap();
    return static_cast<size_t>(image.Data()->Data->Size());
}

void BM_PlainLibjpegDecodeEncode(benchmark::State& state) {
    if (Photo().empty()) return state.SkipWithError("no photo in the corpus folder ($TAMBLOR_CORPUS/jpeg)");
    for (auto _ : state) {
        std::vector<uint8_t> pixels;  // a fresh picture each time, as the object makes
        benchmark::DoNotOptimize(PlainDecodeEncode(Photo(), pixels));
    }
}

void BM_TJPEGImageDecodeEncode(benchmark::State& state) {
    if (Photo().empty()) return state.SkipWithError("no photo in the corpus folder ($TAMBLOR_CORPUS/jpeg)");
    // Built before the loop, so its cost stays out of the timing.
    tamblor::MemoryStream source(Photo());
    for (auto _ : state) benchmark::DoNotOptimize(ObjectDecodeEncode(source));
}

BENCHMARK(BM_PlainLibjpegDecodeEncode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_TJPEGImageDecodeEncode)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
