// The writer fuzz harness: a picture built from the input bytes through one
// output writer, named at build time by TAMBLOR_FUZZ_OUTPUT (its
// descriptor), and read back by the format's own library. The first bytes
// pick the size (1..64 per side), the alpha pattern and the settings (quality,
// effort, lossless, chroma subsampling, metadata); the rest are the pixels,
// repeated as needed. What must hold for any picture: the encode succeeds,
// the file decodes to the same size, it has an alpha channel exactly when
// some pixel is not opaque, and a lossless file gives back every visible
// colour and every alpha value (lossy WebP too keeps alpha exactly).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/metadata.h"
#include "reference_decoders.h"
#include "writers/output_format.h"
#include "writers/writer_support.h"

#ifndef TAMBLOR_FUZZ_OUTPUT
#error "TAMBLOR_FUZZ_OUTPUT names the descriptor of the writer to fuzz"
#endif

namespace tamblor {
extern const OutputFormat TAMBLOR_FUZZ_OUTPUT;
}  // namespace tamblor

namespace {

using namespace tamblor;

constexpr size_t kHeaderBytes = 5;
constexpr int kMaxSide = 64;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

enum class AlphaMode { None, Opaque, FromBytes, Binary };

test::Decoded Decode(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (name == "webp") return test::DecodeWebp(bytes);
    if (name == "avif") return test::DecodeAvif(bytes);
    if (name == "jxl") return test::DecodeJxl(bytes);
    if (name == "png") return test::DecodePng(bytes);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const OutputFormat& format = TAMBLOR_FUZZ_OUTPUT;
    if (size < kHeaderBytes) return 0;
    const int width = 1 + data[0] % kMaxSide, height = 1 + data[1] % kMaxSide;
    const auto alphaMode = static_cast<AlphaMode>(data[2] & 3);
    EncodeSettings settings;
    settings.lossless = format.HasLossless && (!format.HasLossy || (data[2] & 4) != 0);
    settings.subsampleChroma = (data[2] & 8) != 0;
    const bool withMetadata = (data[2] & 16) != 0;
    settings.quality = 1 + data[3] % 100;
    settings.effort = data[4] % 10;
    const uint8_t* pixelBytes = data + kHeaderBytes;
    const size_t pixelCount = size - kHeaderBytes;

    Bitmap bitmap(width, height, PixelFormat::pf32bit);
    size_t next = 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < 4 * width; ++x) row[x] = pixelCount ? pixelBytes[next++ % pixelCount] : 0;
        for (int x = 0; x < width; ++x) {
            uint8_t& a = row[4 * x + 3];
            if (alphaMode == AlphaMode::Opaque) a = 255;
            if (alphaMode == AlphaMode::Binary) a = (a & 1) ? 0 : 255;
        }
    }
    const EncoderInput input{bitmap, alphaMode != AlphaMode::None};

    const std::vector<uint8_t> exif = OrientationOnlyExif(1);
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    if (withMetadata) {
        settings.exif = exif;
        settings.xmp = std::span(reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
    }

    const std::vector<uint8_t> file = format.Encode(input, settings);  // a throw is a find: the input is valid
    const test::Decoded decoded = Decode(format.Name, file);
    Check(decoded.width == width && decoded.height == height);
    const bool alpha = WritesAlpha(input);
    Check(decoded.alpha == alpha);

    const bool exactAlpha = settings.lossless || std::strcmp(format.Name, "webp") == 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* in = bitmap.ScanLine(y) + 4 * x;
            const uint8_t* out = decoded.bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
            const uint8_t inAlpha = alpha ? in[3] : 255;
            if (exactAlpha) Check(out[3] == inAlpha);
            // Lossless keeps the colour of every pixel that shows.
            if (settings.lossless && inAlpha != 0) Check(std::memcmp(in, out, 3) == 0);
        }
    return 0;
}
