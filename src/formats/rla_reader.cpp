/*
 * Turns an RLA or RPF file held in memory into a 32-bit bitmap. Decode has ReadHeader check the
 * fixed header, loads the table of row offsets and seeks to each row in turn. Within a row the
 * channels follow one another, each behind its own byte length; DecodeChannel expands one into a
 * one-row buffer, and Decode spreads that buffer over the pixels before the next channel
 * overwrites it. CanRead is a separate test on the header bytes that answers false instead of
 * throwing.
 */
#include "formats/rla_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "RLA";
constexpr size_t kHeaderSize = 740;
// Offsets of the header fields used here (all big-endian).
constexpr size_t kActiveWindow = 8, kChannels = 20, kMattes = 22, kChannelBits = 658, kMatteBits = 662;
// A run of a channel codes at most 128 pixels in 2 bytes. The row table may
// point many rows at the same bytes, so the file's size bounds the picture.
constexpr uint64_t kMaxPixelsPerByte = 64;

// The sign matters for the window edges: 0xFFF6 is -10, and a window from -10 to 9 is then 9 + 10
// + 1 = 20 pixels wide.
int16_t I16BE(const uint8_t* p) { return static_cast<int16_t>(LoadU16BE(p)); }

struct Header {
    int width = 0, height = 0, colours = 0, mattes = 0;
};

// The caller must supply all kHeaderSize bytes: fields are read at fixed offsets, up to byte 663,
// with no length check here.
Header ReadHeader(const uint8_t* h) {
    Header header;
    const int left = I16BE(h + kActiveWindow), right = I16BE(h + kActiveWindow + 2);
    const int bottom = I16BE(h + kActiveWindow + 4), top = I16BE(h + kActiveWindow + 6);
    header.colours = I16BE(h + kChannels);
    header.mattes = I16BE(h + kMattes);
    if (header.colours != 1 && header.colours != 3)
        ThrowDamaged(kFormat, std::to_string(header.colours) + " colour channels (1 or 3 expected)");
    if (header.mattes < 0 || header.mattes > 8)
        ThrowDamaged(kFormat, std::to_string(header.mattes) + " matte channels");
    // A depth of 0 is accepted and decoded like 8. The matte depth counts only when there are
    // mattes, so a stray value there does not refuse a plain colour file.
    const int colourBits = I16BE(h + kChannelBits), matteBits = I16BE(h + kMatteBits);
    if ((colourBits != 8 && colourBits != 0) || (header.mattes > 0 && matteBits != 8 && matteBits != 0))
        ThrowNotSupported(
            kFormat, std::to_string(colourBits) + "-bit colour / " + std::to_string(matteBits) + "-bit matte channels",
            Named::Several, "8 bits only");
    // Both edges belong to the window, hence the + 1: 0 to 639 gives 640.
    ValidateImageDimensions(static_cast<int64_t>(right) - left + 1, static_cast<int64_t>(top) - bottom + 1,
                            "the RLA active window");
    header.width = right - left + 1, header.height = top - bottom + 1;
    return header;
}

// Decodes one run-length channel of `width` bytes: a count n >= 0 repeats the
// next byte n + 1 times, a count n < 0 copies the next -n bytes.
void DecodeChannel(const uint8_t* in, size_t size, uint8_t* out, size_t width, int row) {
    size_t i = 0, o = 0;
    // Stops as soon as the row is full, so coded bytes left over in the channel are ignored.
    while (o < width) {
        if (i >= size) ThrowDamaged(kFormat, "the channel data of row " + std::to_string(row) + " is short");
        // For a width of 5, the bytes 02 07 FE 01 09 give 07 07 07 01 09: 2 repeats 07 three
        // times, and FE is -2, which copies two bytes. Held as an int, -128 can be negated to 128.
        const int n = static_cast<int8_t>(in[i++]);
        if (n >= 0) {
            if (i >= size || static_cast<size_t>(n) + 1 > width - o)
                ThrowDamaged(kFormat, "a run overruns row " + std::to_string(row));
            std::memset(out + o, in[i++], static_cast<size_t>(n) + 1);
            o += static_cast<size_t>(n) + 1;
        } else {
            const size_t count = static_cast<size_t>(-n);
            // Neither subtraction can wrap, since i stays within size and o within width.
            if (count > size - i || count > width - o)
                ThrowDamaged(kFormat, "a literal run overruns row " + std::to_string(row));
            std::memcpy(out + o, in + i, count);
            i += count, o += count;
        }
    }
}

constexpr FormatExtension kExtensions[] = {{"rpf", "RLA/RPF image"}, {"rla", "RLA image"}};

}  // namespace

const FormatDescriptor kRlaFormat{.ClassName = "TRLAGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TRLAGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TRLAGraphic::CanRead,
                                  .RecognitionRank = 170};

// The bit depths are not looked at, so a file recognised here can still be refused by ReadHeader.
bool TRLAGraphic::CanRead(const uint8_t* bytes, size_t count) {
    if (count < kHeaderSize) return false;
    const int left = I16BE(bytes + kActiveWindow), right = I16BE(bytes + kActiveWindow + 2);
    const int bottom = I16BE(bytes + kActiveWindow + 4), top = I16BE(bytes + kActiveWindow + 6);
    const int colours = I16BE(bytes + kChannels);
    return left <= right && bottom <= top && (colours == 1 || colours == 3) && I16BE(bytes + kMattes) >= 0 &&
           I16BE(bytes + kMattes) <= 8 && bytes[26] == 0xFF && bytes[27] == 0xFE;
}

DecodedPicture TRLAGraphic::Decode(std::span<const uint8_t> file) {
    ByteCursor c(file.data(), file.size(), kFormat);
    const Header header = ReadHeader(c.Take(kHeaderSize, "header"));
    // Comes before any buffer is sized from the window, which is only the header's claim.
    CheckPlausibleSize(uint64_t(header.width) * uint64_t(header.height), file.size(), kMaxPixelsPerByte, kFormat);
    c.Need(uint64_t(header.height) * 4, "row table");
    std::vector<uint32_t> offsets(header.height);
    for (uint32_t& offset : offsets) offset = c.U32BE("row table");
    const bool alpha = header.mattes > 0;
    const int channels = header.colours + (alpha ? 1 : 0);
    Bitmap pixels = NewReaderBitmap(header.width, header.height, kFormat);
    std::vector<uint8_t> samples(header.width);
    for (int row = 0; row < header.height; ++row) {
        // Each row is reached through its own offset, so mattes after the first and other trailing
        // channels are passed over without being parsed.
        c.Seek(offsets[row], "rows");
        uint8_t* out = pixels.ScanLine(header.height - 1 - row);  // bottom-up
        for (int ch = 0; ch < channels; ++ch) {
            const uint16_t length = c.U16BE("channel length");
            DecodeChannel(c.Take(length, "channel data"), length, samples.data(), samples.size(), row);
            for (int x = 0; x < header.width; ++x) {
                uint8_t* px = out + 4 * x;
                // Pixels are B, G, R, A. Channel 0 fills all three colours, which completes gray;
                // for RGB, channels 1 and 2 then replace px[1] and px[0]. Alpha stays opaque
                // unless a matte replaces it.
                if (ch == 0)
                    px[0] = px[1] = px[2] = samples[x], px[3] = 255;
                else if (ch < header.colours)
                    px[2 - ch] = samples[x];
                else
                    px[3] = samples[x];
            }
        }
    }
    return {std::move(pixels), alpha, nullptr};
}

}  // namespace tamblor
