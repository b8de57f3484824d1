/*
 * Decodes an SGI image, raw or run-length coded, into a 32-bit bitmap. ReadHeader checks the
 * 512-byte header and leaves the cursor just past it, where a run-length file keeps its row tables
 * and a raw file its samples. Decode then works channel by channel: each row lands in a buffer of
 * 16-bit samples, filled by DecodeRleRow or straight from the file, is reduced to 8 bits and is
 * merged into the pixels. The first channel sets up whole pixels that later ones partly overwrite,
 * so the channel order matters.
 */
#include "formats/sgi_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "SGI image";
constexpr size_t kHeaderSize = 512;
// A run-length row codes at most 127 samples in 2 bytes (4 at 16 bits), and
// the row table may point many rows at the same bytes: the file's size bounds
// the picture.
constexpr uint64_t kMaxPixelsPerByte = 64;

struct Header {
    bool rle = false;
    int bytesPerSample = 1;
    int width = 0, height = 0, channels = 0;
};

Header ReadHeader(ByteCursor& cursor) {
    const uint8_t* h = cursor.Take(kHeaderSize, "header");
    if (LoadU16BE(h) != 474) ThrowDamaged(kFormat, "the magic number 474 is missing");
    Header header;
    if (h[2] > 1) ThrowDamaged(kFormat, "storage type " + std::to_string(h[2]) + " is neither verbatim nor RLE");
    header.rle = h[2] == 1;
    if (h[3] != 1 && h[3] != 2) ThrowDamaged(kFormat, std::to_string(h[3]) + " bytes per sample (1 or 2 expected)");
    header.bytesPerSample = h[3];
    const int dimension = LoadU16BE(h + 4);
    if (dimension < 1 || dimension > 3) ThrowDamaged(kFormat, "dimension " + std::to_string(dimension));
    header.width = LoadU16BE(h + 6);
    // The dimension says which fields count: 1 means a single row, 2 a single channel, and only 3
    // uses the stored channel count. Fields that do not count are ignored whatever they hold.
    header.height = dimension == 1 ? 1 : LoadU16BE(h + 8);
    header.channels = dimension < 3 ? 1 : LoadU16BE(h + 10);
    if (header.channels < 1) ThrowDamaged(kFormat, "the picture has no channels");
    const uint32_t colormap = LoadU32BE(h + 104);
    if (colormap != 0)
        ThrowNotSupported(kFormat,
                          "colour map type " + std::to_string(colormap) + " (dithered, screen or colour map files)");
    ValidateImageDimensions(header.width, header.height, "the SGI image");
    return header;
}

// Expands one run-length row of `count` samples into `out`.
void DecodeRleRow(const uint8_t* data, size_t size, int bytesPerSample, uint16_t* out, size_t count, int row) {
    size_t pos = 0, done = 0;
    // Reads one unit, a byte or a big-endian 16-bit word. Run codes have the same width as
    // samples, so at 16 bits a code takes two bytes and only its low byte matters.
    auto next = [&]() -> uint16_t {
        if (pos + bytesPerSample > size) ThrowDamaged(kFormat, "row " + std::to_string(row) + " ends early");
        const uint16_t v = bytesPerSample == 1 ? data[pos] : LoadU16BE(data + pos);
        pos += bytesPerSample;
        return v;
    };
    // For 8-bit samples and a count of 5, the bytes 83 0A 0B 0C 02 FF 00 give 10, 11, 12, 255,
    // 255: 83 copies three samples, 02 repeats one twice, 00 ends the row. The closing zero is
    // required even when the row is already full.
    while (true) {
        const uint16_t code = next();
        const size_t run = code & 0x7F;
        if (run == 0) break;
        if (run > count - done) ThrowDamaged(kFormat, "a run passes the end of row " + std::to_string(row));
        if (code & 0x80) {
            for (size_t i = 0; i < run; ++i) out[done++] = next();
        } else {
            const uint16_t value = next();
            std::fill_n(out + done, run, value);
            done += run;
        }
    }
    // A zero code that comes too soon would otherwise leave samples of the previous row in the
    // caller's buffer.
    if (done != count) ThrowDamaged(kFormat, "row " + std::to_string(row) + " is short");
}

uint8_t To8Bits(uint16_t sample, int bytesPerSample) {
    return bytesPerSample == 1 ? static_cast<uint8_t>(sample) : ScaleToByte(sample, 65535);
}

constexpr FormatExtension kExtensions[] = {
    {"sgi", "SGI image"}, {"rgba", "SGI image"}, {"rgb", "SGI image"}, {"bw", "SGI image"}};

}  // namespace

const FormatDescriptor kSgiFormat{.ClassName = "TSGIGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TSGIGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TSGIGraphic::CanRead,
                                  .RecognitionRank = 100};

// The bytes 01 DA are 474. Dimension, size and colour map type are left to ReadHeader, which may
// still refuse the file.
bool TSGIGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return count >= 4 && bytes[0] == 0x01 && bytes[1] == 0xDA && bytes[2] <= 1 && (bytes[3] == 1 || bytes[3] == 2);
}

DecodedPicture TSGIGraphic::Decode(std::span<const uint8_t> file) {
    ByteCursor cursor(file.data(), file.size(), kFormat);
    const Header header = ReadHeader(cursor);
    const int used = std::min(header.channels, 4);  // channels past the fourth carry no colour
    // Counts the rows of all channels, not just the used ones, because the length table starts
    // only after every start offset. With 2 rows and 5 channels, 10 starts take 40 bytes and the
    // lengths begin at 512 + 40 = 552.
    const size_t rows = static_cast<size_t>(header.height) * header.channels;

    std::vector<uint32_t> starts, lengths;
    if (header.rle) {
        CheckPlausibleSize(uint64_t(header.width) * uint64_t(header.height), file.size(), kMaxPixelsPerByte, kFormat);
        cursor.Need(uint64_t(rows) * 8, "row table");
        starts.resize(rows), lengths.resize(rows);
        for (size_t i = 0; i < rows; ++i) starts[i] = LoadU32BE(cursor.Take(4, "row table"));
        for (size_t i = 0; i < rows; ++i) lengths[i] = LoadU32BE(cursor.Take(4, "row table"));
    } else {
        // Raw data has a known size, so this one check covers the direct reads from the file
        // further down.
        cursor.Need(uint64_t(header.width) * rows * header.bytesPerSample, "pixel data");
    }

    Bitmap pixels = NewReaderBitmap(header.width, header.height, kFormat);
    std::vector<uint16_t> samples(header.width);
    for (int channel = 0; channel < used; ++channel) {
        for (int y = 0; y < header.height; ++y) {
            // Rows are numbered through one channel after another: with a height of 100, row 5 of
            // channel 2 is entry 205.
            const size_t index = static_cast<size_t>(channel) * header.height + y;
            if (header.rle) {
                // Compares by subtraction because start plus length could wrap in 32 bits:
                // 0xFFFFFFF0 + 0x20 would come out as 0x10. The start is tested first so that the
                // subtraction itself cannot wrap.
                if (starts[index] > file.size() || lengths[index] > file.size() - starts[index])
                    ThrowDamaged(kFormat, "row " + std::to_string(y) + " lies outside the file");
                DecodeRleRow(file.data() + starts[index], lengths[index], header.bytesPerSample, samples.data(),
                             samples.size(), y);
            } else {
                const uint8_t* p = file.data() + kHeaderSize + index * header.width * header.bytesPerSample;
                for (int x = 0; x < header.width; ++x)
                    samples[x] = header.bytesPerSample == 1 ? p[x] : LoadU16BE(p + 2 * x);
            }
            uint8_t* out = pixels.ScanLine(header.height - 1 - y);  // bottom-up
            for (int x = 0; x < header.width; ++x) {
                const uint8_t v = To8Bits(samples[x], header.bytesPerSample);
                uint8_t* px = out + 4 * x;
                // Gray (and gray + alpha) fill all three colours; RGB go to R, G, B.
                if (channel == 0) {
                    px[0] = px[1] = px[2] = v;
                    // Opaque until an alpha channel, if there is one, overwrites it in a later
                    // pass.
                    px[3] = 255;
                } else if (used == 2 || channel == 3) {
                    px[3] = v;
                } else {
                    // Pixels are B, G, R, A, so channel 1 goes to px[1] and channel 2 to px[0],
                    // replacing the gray written by channel 0.
                    px[2 - channel] = v;
                }
            }
        }
    }
    return {std::move(pixels), used == 2 || used == 4, nullptr};
}

}  // namespace tamblor
