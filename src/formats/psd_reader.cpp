/*
 * Decodes the merged picture of a Photoshop document and leaves the separate layers undecoded.
 * Decode walks the sections in file order with one ByteCursor: header, colour mode data, image
 * resources, layer section, then the pixel planes. Each section must be passed by its full length,
 * or the next one is read from the wrong place. The layer section is entered just to learn from
 * the layer count whether the merged picture has transparency. ReadPlanes returns the channels one
 * after another, and Decode combines them into pixels by colour mode.
 */
#include "formats/psd_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "Photoshop document";

// ReadHeader compares these with the number stored in the file, so the values are fixed by the
// format.
enum Mode { kBitmap = 0, kGray = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kMultichannel = 7, kDuotone = 8, kLab = 9 };

uint64_t U64BE(ByteCursor& c, const char* what) {
    // The high half needs its own statement: the operands of | have no fixed order of evaluation,
    // and the halves could be swapped.
    const uint64_t high = c.U32BE(what);
    return (high << 32) | c.U32BE(what);
}
// Skips a section that starts with its length: 4 bytes, or 8 in a large document.
uint64_t SkipSection(ByteCursor& c, bool large, const char* what) {
    // Only the length field is consumed. The cursor stays at the start of the section's content,
    // and the caller has to seek past it with the returned length.
    const uint64_t length = large ? U64BE(c, what) : c.U32BE(what);
    if (length > c.Remaining()) c.EndsEarly(what);
    return length;
}

struct Header {
    bool large = false;  // version 2
    int channels = 0, width = 0, height = 0, depth = 0, mode = 0;
};

int ColourChannels(int mode) {
    switch (mode) {
        case kRGB:
            return 3;
        case kCMYK:
            return 4;
        default:
            // The default also catches modes that are not supported, so ReadHeader calls this
            // after it has refused those.
            return 1;  // bitmap, gray, duotone, indexed
    }
}

const char* ModeName(int mode) {
    switch (mode) {
        case kMultichannel:
            return "multichannel";
        case kLab:
            return "Lab";
        default:
            // Null says only that the mode is neither of these two; ReadHeader still checks it
            // against the modes it accepts.
            return nullptr;
    }
}

Header ReadHeader(ByteCursor& c) {
    const uint8_t* h = c.Take(26, "header");
    if (std::memcmp(h, "8BPS", 4) != 0) ThrowDamaged(kFormat, "the signature 8BPS is missing");
    Header header;
    const int version = (h[4] << 8) | h[5];
    if (version != 1 && version != 2) ThrowDamaged(kFormat, "version " + std::to_string(version));
    header.large = version == 2;
    header.channels = (h[12] << 8) | h[13];
    // The file stores the height before the width.
    const uint32_t height = LoadU32BE(h + 14);
    const uint32_t width = LoadU32BE(h + 18);
    header.depth = (h[22] << 8) | h[23];
    header.mode = (h[24] << 8) | h[25];
    if (const char* name = ModeName(header.mode))
        throw EInvalidGraphic(std::string("Photoshop document: the ") + name + " colour mode is not supported");
    if (header.mode != kBitmap && header.mode != kGray && header.mode != kIndexed && header.mode != kRGB &&
        header.mode != kCMYK && header.mode != kDuotone)
        ThrowDamaged(kFormat, "colour mode " + std::to_string(header.mode));
    // Decode takes samples from one byte or a pair of bytes, and from single bits in bitmap mode
    // alone, so a depth of 32 is refused here.
    const bool depthFits = header.mode == kBitmap    ? header.depth == 1
                           : header.mode == kIndexed ? header.depth == 8
                                                     : header.depth == 8 || header.depth == 16;
    if (!depthFits)
        throw EInvalidGraphic("Photoshop document: " + std::to_string(header.depth) +
                              " bits per channel in colour mode " + std::to_string(header.mode) + " is not supported");
    // Channels beyond the colours are allowed: RGB passes with 4 channels and fails with 2.
    if (header.channels < ColourChannels(header.mode) || header.channels > 56)
        ThrowDamaged(kFormat,
                     std::to_string(header.channels) + " channels for colour mode " + std::to_string(header.mode));
    ValidateImageDimensions(width, height, "the Photoshop document");
    header.width = static_cast<int>(width), header.height = static_cast<int>(height);
    return header;
}

// Unpacks one PackBits row into exactly `size` bytes.
void UnpackBits(const uint8_t* in, size_t inSize, uint8_t* out, size_t size, int row) {
    size_t i = 0, o = 0;
    // Ends when the row is full; input left over is ignored, as the caller finds the next row by
    // the length table.
    while (o < size) {
        if (i >= inSize) ThrowDamaged(kFormat, "packed row " + std::to_string(row) + " is short");
        const int n = static_cast<int8_t>(in[i++]);
        // PackBits defines -128 as a control byte without data.
        if (n == -128) continue;
        if (n >= 0) {
            // A control byte of 2 copies the next three bytes as they are.
            const size_t count = static_cast<size_t>(n) + 1;
            if (count > size - o || count > inSize - i)
                ThrowDamaged(kFormat, "packed row " + std::to_string(row) + " overruns");
            std::memcpy(out + o, in + i, count);
            i += count, o += count;
        } else {
            // A control byte of 0xFE is -2 and repeats the next byte three times.
            const size_t count = static_cast<size_t>(1 - n);
            if (count > size - o || i >= inSize)
                ThrowDamaged(kFormat, "packed row " + std::to_string(row) + " overruns");
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
}

// The planes of the merged picture, `count` channels of rowBytes x height each.
std::vector<uint8_t> ReadPlanes(ByteCursor& c, const Header& header, int count, size_t rowBytes) {
    const uint16_t compression = c.U16BE("compression");
    // The row table lists every channel in the file, even those not wanted. Sizing it by `count`
    // would make the remaining entries look like packed data.
    const size_t rows = static_cast<size_t>(header.height) * header.channels;
    const uint64_t planeBytes = CheckedMul(rowBytes, header.height, kMaxImageBytes, "the Photoshop plane");
    std::vector<uint8_t> planes;
    if (compression == 0) {
        // The channels are stored one after another, so the wanted ones are the first planeBytes *
        // count bytes.
        c.Need(planeBytes * count, "pixel data");
        planes.assign(c.Data() + c.Position(), c.Data() + c.Position() + planeBytes * count);
        return planes;
    }
    if (compression != 1)
        throw EInvalidGraphic("Photoshop document: compression " + std::to_string(compression) +
                              " (ZIP) of the merged picture is not supported");
    const size_t countBytes = header.large ? 4 : 2;
    // Checked before the table is allocated, so its size is backed by bytes that are present.
    c.Need(uint64_t(rows) * countBytes, "row table");
    std::vector<uint32_t> lengths(rows);
    for (size_t r = 0; r < rows; ++r) lengths[r] = header.large ? c.U32BE("row table") : c.U16BE("row table");
    // A PackBits run codes at most 128 bytes in 2.
    CheckPlausibleSize(uint64_t(header.width) * uint64_t(header.height), c.Size(), 64 * 8 / header.depth, kFormat);
    planes.resize(planeBytes * count);
    // The planes follow each other without gaps, so row r starts at r * rowBytes. With a height of
    // 100, r = 205 is row 5 of the third channel.
    for (size_t r = 0; r < static_cast<size_t>(header.height) * count; ++r) {
        const uint8_t* data = c.Take(lengths[r], "packed rows");
        UnpackBits(data, lengths[r], planes.data() + r * rowBytes, rowBytes, static_cast<int>(r % header.height));
    }
    return planes;
}

// The colour mode data of an indexed document: 256 reds, 256 greens, 256 blues.
PaletteLookup ReadPalette(const uint8_t* data, size_t size) {
    PaletteLookup palette;
    if (size < 768) ThrowDamaged(kFormat, "the colour table holds " + std::to_string(size) + " bytes, not 768");
    // Entry 5 takes bytes 5, 261 and 517. Filling all 256 entries makes every 8-bit sample a valid
    // index.
    for (int i = 0; i < 256; ++i) palette.Add(data[i], data[256 + i], data[512 + i]);
    return palette;
}

constexpr FormatExtension kExtensions[] = {{"psd", "Photoshop document"}, {"pdd", "Photoshop document"}};

}  // namespace

const FormatDescriptor kPsdFormat{.ClassName = "TPSDGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TPSDGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TPSDGraphic::CanRead,
                                  .RecognitionRank = 60};

bool TPSDGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return count >= 6 && std::memcmp(bytes, "8BPS", 4) == 0 && bytes[4] == 0 && (bytes[5] == 1 || bytes[5] == 2);
}

DecodedPicture TPSDGraphic::Decode(std::span<const uint8_t> file) {
    ByteCursor c(file.data(), file.size(), kFormat);
    const Header header = ReadHeader(c);

    const uint32_t modeDataSize = c.U32BE("colour mode data");
    const uint8_t* modeData = c.Take(modeDataSize, "colour mode data");
    PaletteLookup palette;
    // Other modes skip this data; a duotone document is drawn from its single channel as gray.
    if (header.mode == kIndexed) palette = ReadPalette(modeData, modeDataSize);
    c.Skip(c.U32BE("image resources"), "image resources");

    // A negative layer count says the first extra channel is the merged transparency.
    bool mergedAlpha = false;
    const uint64_t layerSection = SkipSection(c, header.large, "layer and mask information");
    const size_t layerEnd = c.Position() + layerSection;
    // The section must hold the layer information length and the two-byte layer count: 4 + 2
    // bytes, or 8 + 2 in a large document. A shorter or empty one leaves mergedAlpha false.
    if (layerSection >= (header.large ? 10u : 6u)) {
        const uint64_t layerInfo = header.large ? U64BE(c, "layer information") : c.U32BE("layer information");
        // The cast gives the count its sign: 0xFFFF becomes -1, one layer with merged
        // transparency.
        if (layerInfo >= 2) mergedAlpha = static_cast<int16_t>(c.U16BE("layer count")) < 0;
    }
    // Jumps to the section's end however much was read above, so that the compression field comes
    // next.
    c.Seek(layerEnd, "layer and mask information");

    const int colours = ColourChannels(header.mode);
    const bool alpha = mergedAlpha && header.channels > colours && header.mode != kBitmap;
    // The transparency directly follows the colours, so one more plane is enough and later
    // channels are not unpacked.
    const int used = colours + (alpha ? 1 : 0);
    // A width of 10 gives 2 bytes at depth 1, 10 at depth 8 and 20 at depth 16.
    const size_t rowBytes = header.depth == 1 ? (static_cast<size_t>(header.width) + 7) / 8
                                              : static_cast<size_t>(header.width) * (header.depth / 8);
    const std::vector<uint8_t> planes = ReadPlanes(c, header, used, rowBytes);

    Bitmap pixels = NewReaderBitmap(header.width, header.height, kFormat);
    const size_t planeBytes = rowBytes * header.height;
    for (int y = 0; y < header.height; ++y) {
        uint8_t* out = pixels.ScanLine(y);
        for (int x = 0; x < header.width; ++x) {
            // Sample s of channel ch at (x, y), as 8 bits.
            auto sample = [&](int ch) -> uint8_t {
                const uint8_t* row = planes.data() + ch * planeBytes + y * rowBytes;
                // 16-bit samples have the high byte first; 0x8000 becomes 128.
                return header.depth == 16 ? ScaleToByte((row[2 * x] << 8) | row[2 * x + 1], 65535) : row[x];
            };
            uint8_t* px = out + 4 * x;
            switch (header.mode) {
                case kBitmap: {
                    // Eight pixels share a byte here, so the bit is picked directly instead of
                    // through sample().
                    const bool black = (planes[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
                    const uint8_t v = black ? 0 : 255;
                    PutPixel(px, v, v, v);
                    break;
                }
                case kGray:
                case kDuotone: {
                    const uint8_t v = sample(0);
                    PutPixel(px, v, v, v);
                    break;
                }
                case kIndexed:
                    PutPixel(px, palette[sample(0)]);
                    break;
                case kRGB:
                    PutPixel(px, sample(0), sample(1), sample(2));
                    break;
                case kCMYK: {
                    // Stored inverted: 255 is no ink.
                    const unsigned k = sample(3);
                    // Each stored value acts as the light that remains, so it is multiplied by
                    // black's share k / 255, and 127 rounds the result. A sample of 200 with k =
                    // 128 gives 25727 / 255 = 100, and k = 0 gives black.
                    auto ink = [&](int ch) { return static_cast<uint8_t>((sample(ch) * k + 127) / 255); };
                    PutPixel(px, ink(0), ink(1), ink(2));
                    break;
                }
            }
            // Comes after the switch so that the plane's value is the one that stays in the alpha
            // byte.
            if (alpha) px[3] = sample(colours);
        }
    }
    return {std::move(pixels), alpha, header.mode == kIndexed ? palette.Handle() : nullptr};
}

}  // namespace tamblor
