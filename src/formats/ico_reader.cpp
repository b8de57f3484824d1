#include "formats/ico_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bmp_reader.h"
#include "formats/png_reader.h"
#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "ICO";

struct Entry {
    size_t offset = 0;
    size_t size = 0;  // clipped to the file
    int64_t pixels = 0;
    int bitCount = 0;
    bool png = false;
};

bool IsPng(const uint8_t* p, size_t size) { return TPNGObject::CanRead(p, size); }

// Size and depth of an entry, from its own header where it has one (the
// directory's fields are often wrong), else from the directory.
void Describe(Entry& e, const uint8_t* data, int dirWidth, int dirHeight, int dirBitCount) {
    const uint8_t* p = data + e.offset;
    int64_t width = dirWidth, height = dirHeight;
    e.bitCount = dirBitCount;
    if (IsPng(p, e.size)) {
        e.png = true;
        if (e.size >= 26) {
            width = LoadU32BE(p + 16), height = LoadU32BE(p + 20);
            const int colourType = p[25];
            e.bitCount = colourType == 6 ? 32 : colourType == 2 ? 24 : 8;
        }
    } else if (e.size >= 16) {
        width = static_cast<int32_t>(LoadU32LE(p + 4));
        height = static_cast<int32_t>(LoadU32LE(p + 8)) / 2;
        e.bitCount = LoadU16LE(p + 14);
    }
    // Sides are clamped first: a hostile header must not overflow the product.
    const auto side = [](int64_t v) { return std::clamp<int64_t>(v, 0, kMaxImageSide + 1); };
    e.pixels = side(width) * side(height);
}

std::vector<Entry> ReadDirectory(ByteCursor& cursor) {
    if (cursor.U16LE("directory") != 0) ThrowDamaged(kFormat, "the reserved first word is not 0");
    const uint16_t type = cursor.U16LE("directory");
    if (type != 1 && type != 2)
        ThrowDamaged(kFormat, "the type " + std::to_string(type) + " is not 1 (icon) or 2 (cursor)");
    const uint16_t count = cursor.U16LE("directory");
    if (count == 0) ThrowDamaged(kFormat, "the directory lists no images");
    std::vector<Entry> entries(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t* d = cursor.Take(16, "directory");
        Entry& e = entries[i];
        e.offset = LoadU32LE(d + 12);
        if (e.offset < 6 + 16u * count || e.offset >= cursor.Size())
            ThrowDamaged(kFormat, "image " + std::to_string(i + 1) + " starts at " + std::to_string(e.offset) +
                                      ", outside the " + std::to_string(cursor.Size()) + "-byte file");
        // The declared byte count is often wrong; an image may use the rest of the file.
        e.size = cursor.Size() - e.offset;
        Describe(e, cursor.Data(), d[0] ? d[0] : 256, d[1] ? d[1] : 256, LoadU16LE(d + 6));
    }
    return entries;
}

// The largest image, then the deepest colour; the first of equals.
const Entry& Choose(const std::vector<Entry>& entries) {
    const Entry* best = &entries[0];
    for (const Entry& e : entries)
        if (e.pixels > best->pixels || (e.pixels == best->pixels && e.bitCount > best->bitCount)) best = &e;
    return *best;
}

Bitmap DecodePng(const uint8_t* data, size_t size) {
    MemoryStream stream(std::vector<uint8_t>(data, data + size));
    TPNGObject png;
    png.LoadFromStream(stream);
    Bitmap pixels = png.Pixels();
    if (!png.HasAlpha())
        for (int y = 0; y < pixels.Height(); ++y)
            for (int x = 0; x < pixels.Width(); ++x) pixels.ScanLine(y)[4 * x + 3] = 255;
    return pixels;
}

// A DIB entry: the colour bits, then the AND mask (1 = transparent), both
// bottom-up unless the height is negative. An image with alpha (32-bit, or an
// alpha mask in its bit fields) that is not 0 everywhere uses it and ignores
// the mask; otherwise the mask gives the alpha (0 or 255). Pixels the mask
// would invert on screen are transparent.
Bitmap DecodeDib(const uint8_t* data, size_t size, PaletteHandle& paletteOut) {
    ByteCursor cursor(data, size, kFormat);
    int64_t rawHeight = 0;
    dib::Header header = dib::ReadHeader(cursor, &rawHeight);
    header.height /= 2;  // the stored height covers the colour bits and the mask
    if (header.height < 1) ThrowDamaged(kFormat, "an image has the height " + std::to_string(rawHeight));
    const PaletteLookup palette = dib::ReadPalette(cursor, header);
    dib::CheckPlausibleRunLength(cursor, header);
    Bitmap pixels = NewReaderBitmap(header.width, header.height, kFormat);
    const bool fileAlpha = dib::DecodePixels(cursor, header, palette, pixels, true);
    if (header.bitCount <= 8) paletteOut = palette.Handle();
    if (fileAlpha && dib::KeepFileAlpha(pixels)) return pixels;  // the mask, when present, is not needed

    const size_t maskStride = ((static_cast<size_t>(header.width) + 31) / 32) * 4;
    const uint8_t* mask = cursor.Take(maskStride * header.height, "AND mask");
    for (int r = 0; r < header.height; ++r) {
        const uint8_t* in = mask + r * maskStride;
        uint8_t* out = pixels.ScanLine(header.topDown ? r : header.height - 1 - r);
        for (int x = 0; x < header.width; ++x) out[4 * x + 3] = (in[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return pixels;
}

// Source pixels covering one canvas pixel along one axis, with their
// coverage in units where a canvas pixel is `source` long.
struct Span {
    int first = 0;
    std::vector<uint32_t> weights;
};

std::vector<Span> Spans(int source, int target) {
    std::vector<Span> spans(target);
    for (int j = 0; j < target; ++j) {
        const int64_t lo = static_cast<int64_t>(j) * source, hi = lo + source;
        spans[j].first = static_cast<int>(lo / target);
        for (int64_t i = spans[j].first; i * target < hi; ++i)
            spans[j].weights.push_back(
                static_cast<uint32_t>(std::min(hi, (i + 1) * target) - std::max(lo, i * target)));
    }
    return spans;
}

constexpr FormatExtension kExtensions[] = {{"ico", "Windows icon", true}};

}  // namespace

const FormatDescriptor kIcoFormat{.ClassName = "TIcon",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TIcon>,
                                  .Extensions = kExtensions,
                                  .CanRead = TIcon::CanRead,
                                  .RecognitionRank = 130,
                                  .Draw = DrawRule::Icon};

bool TIcon::CanRead(const uint8_t* bytes, size_t count) {
    if (count < 6) return false;
    const uint16_t type = LoadU16LE(bytes + 2);
    return LoadU16LE(bytes) == 0 && (type == 1 || type == 2) && LoadU16LE(bytes + 4) != 0;
}

DecodedPicture TIcon::Decode(std::span<const uint8_t> bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kFormat);
    const std::vector<Entry> entries = ReadDirectory(cursor);
    const Entry& chosen = Choose(entries);
    PaletteHandle palette;
    Bitmap pixels = chosen.png ? DecodePng(bytes.data() + chosen.offset, chosen.size)
                               : DecodeDib(bytes.data() + chosen.offset, chosen.size, palette);
    return {std::move(pixels), true, std::move(palette)};
}

void TIcon::Draw(Bitmap& canvas, const Rect& rect) {
    if (Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
    if (canvas.GetPixelFormat() == PixelFormat::pf8bit) return;  // no colour matching into palettes
    const Bitmap& src = Pixels();
    const int w = src.Width(), h = src.Height();
    const std::vector<Span> columns = Spans(w, rect.Width()), rows = Spans(h, rect.Height());
    // Each canvas pixel's weights add up to w * h.
    const uint64_t scale = 255ull * w * h;
    const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, canvas.Width()), bottom = std::min(rect.Bottom, canvas.Height());
    const int outBpp = canvas.BytesPerPixel();
    for (int y = top; y < bottom; ++y) {
        const Span& rowSpan = rows[y - rect.Top];
        uint8_t* out = canvas.ScanLine(y);
        for (int x = left; x < right; ++x) {
            const Span& colSpan = columns[x - rect.Left];
            uint64_t alpha = 0, colour[3] = {0, 0, 0};
            for (size_t r = 0; r < rowSpan.weights.size(); ++r) {
                const uint8_t* in = src.ScanLine(rowSpan.first + static_cast<int>(r));
                for (size_t c = 0; c < colSpan.weights.size(); ++c) {
                    const uint8_t* s = in + 4 * (colSpan.first + c);
                    const uint64_t weight = static_cast<uint64_t>(rowSpan.weights[r]) * colSpan.weights[c] * s[3];
                    alpha += weight;
                    for (int k = 0; k < 3; ++k) colour[k] += weight * s[k];
                }
            }
            // out = (sum of colour * alpha + canvas * (255 - alpha)) / 255, rounded.
            uint8_t* d = out + outBpp * x;
            for (int k = 0; k < 3; ++k)
                d[k] = static_cast<uint8_t>((colour[k] + d[k] * (scale - alpha) + scale / 2) / scale);
        }
    }
}

}  // namespace tamblor
