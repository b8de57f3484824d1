#include "formats/pcx_reader.h"

#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "PCX";
constexpr size_t kHeaderSize = 128;
constexpr size_t kEndPaletteSize = 769;  // marker 0x0C and 256 RGB triples

struct Header {
    uint8_t version, encoding, bits;
    int width, height;
    const uint8_t* palette16;  // 16 RGB triples
    int planes;
    int bytesPerLine;
};

bool KnownVersion(uint8_t v) { return v == 0 || v == 2 || v == 3 || v == 4 || v == 5; }

Header ReadHeader(ByteCursor& cursor) {
    const uint8_t* p = cursor.Take(kHeaderSize, "header");
    if (p[0] != 0x0A) ThrowDamaged(kFormat, "it does not start with the PCX maker byte 0x0A");
    Header h;
    h.version = p[1], h.encoding = p[2], h.bits = p[3];
    if (!KnownVersion(h.version)) ThrowDamaged(kFormat, "unknown version " + std::to_string(h.version));
    if (h.encoding > 1) ThrowDamaged(kFormat, "unknown encoding " + std::to_string(h.encoding));
    const int xmin = LoadU16LE(p + 4), ymin = LoadU16LE(p + 6), xmax = LoadU16LE(p + 8), ymax = LoadU16LE(p + 10);
    h.width = xmax - xmin + 1;
    h.height = ymax - ymin + 1;
    h.palette16 = p + 16;
    h.planes = p[65];
    h.bytesPerLine = LoadU16LE(p + 66);
    const bool known = (h.bits == 1 && h.planes >= 1 && h.planes <= 4) ||
                       ((h.bits == 2 || h.bits == 4) && h.planes == 1) ||
                       (h.bits == 8 && (h.planes == 1 || h.planes == 3 || h.planes == 4));
    if (!known)
        ThrowDamaged(kFormat,
                     std::to_string(h.bits) + " bits in " + std::to_string(h.planes) + " planes is not a known layout");
    ValidateImageDimensions(h.width, h.height, "the PCX file");
    if (static_cast<int64_t>(h.bytesPerLine) * 8 < static_cast<int64_t>(h.width) * h.bits)
        ThrowDamaged(kFormat, std::to_string(h.bytesPerLine) + " bytes per line are too few for " +
                                  std::to_string(h.width) + " pixels of " + std::to_string(h.bits) + " bits");
    return h;
}

// The scan lines as stored: each line holds every plane's bytes in turn.
// Run-length data is decoded as one sequence, so a run may cross the end of
// a line (many writers do this); a run past the last line is an error.
std::vector<uint8_t> ScanLines(ByteCursor& cursor, const Header& h) {
    const uint64_t lineBytes = static_cast<uint64_t>(h.bytesPerLine) * h.planes;
    const size_t total = static_cast<size_t>(CheckedMul(lineBytes, h.height, kMaxImageBytes, "the PCX file"));
    if (h.encoding == 0) {
        const uint8_t* p = cursor.Take(total, "pixels");
        return std::vector<uint8_t>(p, p + total);
    }
    // A run codes at most 63 bytes in 2: refuse a file too short for its
    // picture before allocating it.
    if ((total + 62) / 63 * 2 > cursor.Remaining()) cursor.EndsEarly("run-length data");
    std::vector<uint8_t> out(total);
    size_t done = 0;
    while (done < total) {
        const uint8_t c = cursor.U8("run-length data");
        if ((c & 0xC0) != 0xC0) {
            out[done++] = c;
            continue;
        }
        const size_t n = c & 0x3F;
        const uint8_t value = cursor.U8("run-length data");
        if (n > total - done)
            ThrowDamaged(kFormat, "a run of " + std::to_string(n) + " bytes passes the end of the picture (" +
                                      std::to_string(total - done) + " bytes left)");
        std::fill_n(out.begin() + static_cast<ptrdiff_t>(done), n, value);
        done += n;
    }
    return out;
}

PaletteLookup HeaderPalette(const Header& h, int colours) {
    PaletteLookup palette;
    const uint8_t* p = h.palette16;
    // A two-colour picture whose two header entries are equal (often both
    // black: the writer left the palette out) is black on white.
    if (colours == 2 && p[0] == p[3] && p[1] == p[4] && p[2] == p[5]) {
        palette.Add(0, 0, 0);
        palette.Add(255, 255, 255);
        return palette;
    }
    for (int i = 0; i < colours; ++i) palette.Add(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    return palette;
}

// The 256-colour palette after the pixels: marker 0x0C 769 bytes before the end.
PaletteLookup EndPalette(std::span<const uint8_t> file) {
    PaletteLookup palette;
    if (file.size() >= kHeaderSize + kEndPaletteSize && file[file.size() - kEndPaletteSize] == 0x0C) {
        const uint8_t* p = file.data() + file.size() - kEndPaletteSize + 1;
        for (int i = 0; i < 256; ++i) palette.Add(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    } else {
        for (int i = 0; i < 256; ++i)
            palette.Add(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
    }
    return palette;
}

// Index of pixel x: planes of 1 bit give one bit each (plane 0 the lowest);
// one plane of 2, 4 or 8 bits gives the whole index.
unsigned IndexAt(const uint8_t* line, const Header& h, int x) {
    if (h.planes == 1) {
        const size_t bit = static_cast<size_t>(x) * h.bits;
        return (line[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
    }
    unsigned index = 0;
    for (int plane = 0; plane < h.planes; ++plane)
        index |= ((line[plane * h.bytesPerLine + x / 8] >> (7 - x % 8)) & 1u) << plane;
    return index;
}

constexpr FormatExtension kExtensions[] = {{"pcx", "PCX image", true}, {"pcc", "PCX image"}, {"scr", "PCX image"}};

}  // namespace

const FormatDescriptor kPcxFormat{.ClassName = "TPCXGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TPCXGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TPCXGraphic::CanRead,
                                  .RecognitionRank = 140};

bool TPCXGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return count >= kHeaderSize && bytes[0] == 0x0A && KnownVersion(bytes[1]) && bytes[2] <= 1;
}

DecodedPicture TPCXGraphic::Decode(std::span<const uint8_t> bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kFormat);
    const Header h = ReadHeader(cursor);
    const bool rgb = h.bits == 8 && h.planes >= 3;
    const PaletteLookup palette = rgb           ? PaletteLookup()
                                  : h.bits == 8 ? EndPalette(bytes)
                                                : HeaderPalette(h, 1 << (h.bits * h.planes));
    const std::vector<uint8_t> lines = ScanLines(cursor, h);
    Bitmap pixels = NewReaderBitmap(h.width, h.height, kFormat);
    const size_t lineBytes = static_cast<size_t>(h.bytesPerLine) * h.planes;
    for (int y = 0; y < h.height; ++y) {
        const uint8_t* line = lines.data() + y * lineBytes;
        uint8_t* out = pixels.ScanLine(y);
        for (int x = 0; x < h.width; ++x) {
            if (rgb)
                PutPixel(out + 4 * x, line[x], line[h.bytesPerLine + x], line[2 * h.bytesPerLine + x]);
            else
                PutPixel(out + 4 * x, palette[IndexAt(line, h, x)]);
        }
    }
    return {std::move(pixels), false, rgb ? nullptr : palette.Handle()};
}

}  // namespace tamblor
