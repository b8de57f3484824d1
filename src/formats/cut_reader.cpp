#include "formats/cut_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "graphics/checked_size.h"
#include "graphics/stream.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "CUT";
constexpr const char* kPaletteFormat = "CUT palette";
constexpr size_t kPaletteHeaderSize = 40;
constexpr size_t kPaletteBlock = 512;  // entries never straddle a block
constexpr size_t kPaletteEntry = 6;    // red, green, blue: 16 bits each

// The palette file: "AH", a 40-byte header with the highest index and the
// largest red, green and blue values, then the entries.
PaletteLookup ParsePalette(const std::vector<uint8_t>& bytes) {
    ByteCursor c(bytes.data(), bytes.size(), kPaletteFormat);
    const uint8_t* h = c.Take(kPaletteHeaderSize, "header");
    if (h[0] != 'A' || h[1] != 'H') ThrowDamaged(kPaletteFormat, "the signature AH is missing");
    const uint32_t maxIndex = LoadU16LE(h + 12);
    const uint32_t maxRed = LoadU16LE(h + 14), maxGreen = LoadU16LE(h + 16), maxBlue = LoadU16LE(h + 18);
    if (maxIndex > 255 || maxRed == 0 || maxGreen == 0 || maxBlue == 0)
        ThrowDamaged(kPaletteFormat, "the header's colour ranges are invalid");
    PaletteLookup palette;
    for (uint32_t i = 0; i <= maxIndex; ++i) {
        if (c.Position() % kPaletteBlock + kPaletteEntry > kPaletteBlock)
            c.Seek((c.Position() / kPaletteBlock + 1) * kPaletteBlock, "palette");
        const uint32_t r = c.U16LE("palette"), g = c.U16LE("palette"), b = c.U16LE("palette");
        palette.Add(ScaleToByte(std::min(r, maxRed), maxRed), ScaleToByte(std::min(g, maxGreen), maxGreen),
                    ScaleToByte(std::min(b, maxBlue), maxBlue));
    }
    return palette;
}

// The palette beside `picture` (name.pal or name.PAL), if there is a readable one.
std::optional<PaletteLookup> PaletteBeside(const std::filesystem::path& picture) {
    if (picture.empty()) return std::nullopt;
    for (const char* extension : {".pal", ".PAL", ".Pal"}) {
        std::filesystem::path candidate = picture;
        candidate.replace_extension(extension);
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        try {
            const auto size = std::filesystem::file_size(candidate, error);
            if (error || size > 64 * 1024) return std::nullopt;
            return ParsePalette(ReadWholeFile(candidate));
        } catch (const Exception&) {
            return std::nullopt;  // a broken palette file: the picture is still shown, in gray
        }
    }
    return std::nullopt;
}

// Decodes one line: a byte n with the top bit set repeats the next byte n & 127
// times, any other n > 0 copies the next n bytes, 0 ends the line.
void DecodeLine(ByteCursor& c, uint8_t* out, size_t width, int row) {
    const uint16_t length = c.U16LE("line length");
    ByteCursor line(c.Take(length, "line"), length, kFormat);
    size_t o = 0;
    while (!line.AtEnd()) {
        const uint8_t code = line.U8("line");
        if (code == 0) break;
        const size_t count = code & 0x7F;
        if (count > width - o) ThrowDamaged(kFormat, "a run passes the end of line " + std::to_string(row));
        if (code & 0x80)
            std::memset(out + o, line.U8("line"), count);
        else
            std::memcpy(out + o, line.Take(count, "line"), count);
        o += count;
    }
    if (o != width) ThrowDamaged(kFormat, "line " + std::to_string(row) + " is short");
}

constexpr FormatExtension kExtensions[] = {{"cut", "CUT image"}};

void GiveSourcePath(Graphic& graphic, const std::filesystem::path& path) {
    static_cast<TCUTGraphic&>(graphic).SetSourcePath(path);
}

}  // namespace

const FormatDescriptor kCutFormat{.ClassName = "TCUTGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TCUTGraphic>,
                                  .Extensions = kExtensions,
                                  .GiveSourcePath = GiveSourcePath};

DecodedPicture TCUTGraphic::Decode(std::span<const uint8_t> file) {
    ByteCursor c(file.data(), file.size(), kFormat);
    const int width = c.U16LE("header"), height = c.U16LE("header");
    c.Skip(2, "header");
    ValidateImageDimensions(width, height, "the CUT file");
    // A line costs its 2-byte length and 2 bytes per run of at most 127
    // pixels, so a picture larger than the file can hold is refused up front.
    const uint64_t lineBytes = 2 + 2 * ((static_cast<uint64_t>(width) + 126) / 127);
    c.Need(height * lineBytes, "lines");
    const uint64_t cells = CheckedMul(width, height, kMaxImageBytes, "the CUT picture");
    std::vector<uint8_t> indices(cells);
    for (int y = 0; y < height; ++y) DecodeLine(c, indices.data() + static_cast<size_t>(y) * width, width, y);

    std::optional<PaletteLookup> palette = PaletteBeside(sourcePath_);
    if (!palette) {
        // The usual gray palette: index i is gray level i, except that a
        // picture of indices 0 and 1 only is black and white.
        const uint8_t highest = *std::max_element(indices.begin(), indices.end());
        palette.emplace();
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t v = highest <= 1 ? (i == 0 ? 0 : 255) : static_cast<uint8_t>(i);
            palette->Add(v, v, v);
        }
    }
    Bitmap pixels = NewReaderBitmap(width, height, kFormat);
    for (int y = 0; y < height; ++y) {
        uint8_t* out = pixels.ScanLine(y);
        for (int x = 0; x < width; ++x) PutPixel(out + 4 * x, (*palette)[indices[static_cast<size_t>(y) * width + x]]);
    }
    return {std::move(pixels), false, palette->Handle()};
}

}  // namespace tamblor
