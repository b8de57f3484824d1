#include "formats/bmp_reader.h"

#include <algorithm>
#include <bit>
#include <string>

#include "graphics/checked_size.h"

namespace tamblor {
namespace dib {
namespace {

constexpr uint32_t kCoreHeaderSize = 12;

// The info header sizes this reader knows: BITMAPCOREHEADER (12), the OS/2 2.x
// header (16 to 64, often cut short), BITMAPINFOHEADER (40) with its V2/V3
// growths (52, 56), V4 (108) and V5 (124).
bool KnownHeaderSize(uint32_t size) {
    return size == kCoreHeaderSize || (size >= 16 && size <= 64) || size == 108 || size == 124;
}

// Only the OS/2 2.x header gives compression 3 and 4 another meaning
// (Huffman 1D and RLE24), which this reader does not decode.
bool IsOs2Header(uint32_t size) { return size != 40 && size != 52 && size != 56 && size >= 16 && size <= 64; }

void CheckDepthAndCompression(const Header& h, const char* format) {
    switch (h.bitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            ThrowDamaged(format, "bit count " + std::to_string(h.bitCount) + " is not 1, 4, 8, 16, 24 or 32");
    }
    switch (h.compression) {
        case kRGB:
            return;
        case kRLE8:
            if (h.bitCount != 8)
                ThrowDamaged(format, "RLE8 compression needs 8 bits, not " + std::to_string(h.bitCount));
            return;
        case kRLE4:
            if (h.bitCount != 4)
                ThrowDamaged(format, "RLE4 compression needs 4 bits, not " + std::to_string(h.bitCount));
            return;
        case kBitFields:
        case kAlphaBitFields:
            if (IsOs2Header(h.headerSize)) ThrowNotSupported(format, "OS/2 Huffman compression");
            if (h.bitCount != 16 && h.bitCount != 32)
                ThrowDamaged(format, "bit fields need 16 or 32 bits, not " + std::to_string(h.bitCount));
            return;
        case 4:
            if (IsOs2Header(h.headerSize)) ThrowNotSupported(format, "OS/2 RLE24 compression");
            ThrowNotSupported(format, "JPEG compression inside a bitmap");
        case 5:
            ThrowNotSupported(format, "PNG compression inside a bitmap");
        default:
            ThrowDamaged(format, "unknown compression " + std::to_string(h.compression));
    }
}

// One colour field of a 16- or 32-bit pixel: its mask shifted down, scaled to
// 8 bits by round(v * 255 / max) whatever the field's width.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    explicit Field(uint32_t m) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    uint8_t Extract(uint32_t pixel) const { return max ? ScaleToByte((pixel & mask) >> shift, max) : 0; }
};

// Visual row (0 at the top) of the n-th stored row.
int VisualRow(const Header& h, int storedRow) { return h.topDown ? storedRow : h.height - 1 - storedRow; }

void DecodeIndexedRow(const uint8_t* in, const Header& h, const PaletteLookup& palette, uint8_t* out) {
    const int bits = h.bitCount;
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < h.width; ++x) {
        const size_t bit = static_cast<size_t>(x) * bits;
        const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
        PutPixel(out + 4 * x, palette[index]);
    }
}

// Returns whether the alpha came from the file (see DecodePixels).
bool DecodeUncompressed(ByteCursor& cursor, const Header& h, const PaletteLookup& palette, Bitmap& out,
                        bool keepFourthByte) {
    const char* format = cursor.Format();
    const size_t stride = CheckedStride(h.width, h.bitCount);
    const size_t rowBytes = (static_cast<size_t>(h.width) * h.bitCount + 7) / 8;
    // The last row's padding may be missing; its pixels may not.
    const uint64_t needed = static_cast<uint64_t>(stride) * (h.height - 1) + rowBytes;
    if (needed > cursor.Remaining())
        ThrowEndsEarly(format, ": the pixels need " + std::to_string(needed) + " bytes, " +
                                   std::to_string(cursor.Remaining()) + " are present");
    const uint8_t* base = cursor.Data() + cursor.Position();
    const Field red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
    const bool fourthByte = h.bitCount == 32 && h.compression == kRGB && keepFourthByte;
    const bool fileAlpha = fourthByte || h.masks[3] != 0;
    const auto alphaOf = [&](uint32_t v) -> uint8_t { return fileAlpha ? alpha.Extract(v) : 255; };
    for (int r = 0; r < h.height; ++r) {
        const uint8_t* in = base + static_cast<size_t>(r) * stride;
        uint8_t* row = out.ScanLine(VisualRow(h, r));
        switch (h.bitCount) {
            case 1:
            case 4:
            case 8:
                DecodeIndexedRow(in, h, palette, row);
                break;
            case 16:
                for (int x = 0; x < h.width; ++x) {
                    const uint32_t v = LoadU16LE(in + 2 * x);
                    PutPixel(row + 4 * x, red.Extract(v), green.Extract(v), blue.Extract(v), alphaOf(v));
                }
                break;
            case 24:
                for (int x = 0; x < h.width; ++x) PutPixel(row + 4 * x, in[3 * x + 2], in[3 * x + 1], in[3 * x]);
                break;
            case 32:
                for (int x = 0; x < h.width; ++x) {
                    const uint8_t* p = in + 4 * x;
                    if (h.compression == kRGB) {
                        PutPixel(row + 4 * x, p[2], p[1], p[0], fourthByte ? p[3] : 255);
                    } else {
                        const uint32_t v = LoadU32LE(p);
                        PutPixel(row + 4 * x, red.Extract(v), green.Extract(v), blue.Extract(v), alphaOf(v));
                    }
                }
                break;
        }
    }
    cursor.Seek(std::min<uint64_t>(cursor.Position() + static_cast<uint64_t>(stride) * h.height, cursor.Size()),
                "pixels");
    return fileAlpha;
}

// RLE8 / RLE4. Pixels that the escapes skip (end of line, delta, end of
// bitmap) keep the colour of palette entry 0. Some writers also encode the
// padding of each row (up to the stored row size of an uncompressed row):
// those pixels are dropped. A run or delta past that, or below the last row,
// is an error.
void DecodeRunLength(ByteCursor& cursor, const Header& h, const PaletteLookup& palette, Bitmap& out) {
    const char* format = cursor.Format();
    const bool rle8 = h.compression == kRLE8;
    const int paddedWidth = static_cast<int>(CheckedStride(h.width, h.bitCount) * 8 / h.bitCount);
    const PaletteEntry background = palette[0];
    for (int y = 0; y < h.height; ++y) {
        uint8_t* row = out.ScanLine(y);
        for (int x = 0; x < h.width; ++x) PutPixel(row + 4 * x, background);
    }
    const char* what = rle8 ? "RLE8 data" : "RLE4 data";
    int x = 0, row = 0;
    auto checkRun = [&](int count) {
        if (x + count > paddedWidth)
            ThrowDamaged(format, "a run of " + std::to_string(count) + " pixels at column " + std::to_string(x) +
                                     " passes the end of row " + std::to_string(row) + " (width " +
                                     std::to_string(h.width) + ")");
    };
    auto put = [&](int i, unsigned index) {
        if (x + i < h.width) PutPixel(out.ScanLine(VisualRow(h, row)) + 4 * (x + i), palette[index]);
    };
    while (row < h.height) {
        const uint8_t count = cursor.U8(what);
        const uint8_t value = cursor.U8(what);
        if (count > 0) {  // a run of one index (RLE4: two alternating)
            checkRun(count);
            for (int i = 0; i < count; ++i) put(i, rle8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
            x += count;
        } else if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta: move right and down
            const int dx = cursor.U8(what), dy = cursor.U8(what);
            x += dx;
            row += dy;
            if (x > paddedWidth || row > h.height || (row == h.height && x > 0))
                ThrowDamaged(format, "a delta moves to column " + std::to_string(x) + ", row " + std::to_string(row) +
                                         ", outside the " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                         " picture");
        } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
            const int n = value;
            checkRun(n);
            const size_t bytes = rle8 ? n : (n + 1) / 2;
            const uint8_t* in = cursor.Take(bytes, what);
            for (int i = 0; i < n; ++i) put(i, rle8 ? in[i] : (i % 2 == 0 ? in[i / 2] >> 4 : in[i / 2] & 0x0F));
            x += n;
            if (bytes % 2) cursor.Skip(1, what);
        }
    }
}

}  // namespace

Header ReadHeader(ByteCursor& cursor, int64_t* rawHeight) {
    const char* format = cursor.Format();
    const size_t start = cursor.Position();
    Header h;
    h.headerSize = cursor.U32LE("info header");
    if (!KnownHeaderSize(h.headerSize))
        ThrowDamaged(format, "unknown info header size " + std::to_string(h.headerSize));
    cursor.Need(h.headerSize - 4, "info header");
    int64_t width, height;
    if (h.headerSize == kCoreHeaderSize) {
        width = cursor.U16LE("info header");
        height = cursor.U16LE("info header");
        cursor.U16LE("info header");  // planes
        h.bitCount = cursor.U16LE("info header");
        h.coreTriples = true;
    } else {
        width = cursor.I32LE("info header");
        height = cursor.I32LE("info header");
        cursor.U16LE("info header");  // planes
        h.bitCount = cursor.U16LE("info header");
        if (h.headerSize >= 20) h.compression = cursor.U32LE("info header");
        if (h.headerSize >= 36) {
            cursor.Seek(start + 32, "info header");
            h.colorsUsed = cursor.U32LE("info header");
        }
        if (h.headerSize >= 52 && !IsOs2Header(h.headerSize)) {
            // V2 (52 bytes) adds the colour masks, V3 (56) and later the alpha mask.
            cursor.Seek(start + 40, "info header");
            for (int i = 0; i < (h.headerSize >= 56 ? 4 : 3); ++i) h.masks[i] = cursor.U32LE("info header");
        }
    }
    cursor.Seek(start + h.headerSize, "info header");
    CheckDepthAndCompression(h, cursor.Format());
    const bool bitFields = h.compression == kBitFields || h.compression == kAlphaBitFields;
    if (bitFields && h.headerSize == 40) {
        for (int i = 0; i < (h.compression == kAlphaBitFields ? 4 : 3); ++i) h.masks[i] = cursor.U32LE("colour masks");
    } else if (!bitFields) {
        if (h.bitCount == 16) h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
        if (h.bitCount == 32) h.masks[0] = 0xFF0000, h.masks[1] = 0x00FF00, h.masks[2] = 0x0000FF;
        h.masks[3] = 0;  // the header's alpha mask counts only with bit fields
    }
    // An alpha mask that shares bits with a colour can only be a writer's
    // mistake: the colours are kept and the alpha dropped.
    if (h.masks[3] & (h.masks[0] | h.masks[1] | h.masks[2])) h.masks[3] = 0;
    if (rawHeight) *rawHeight = height;
    if (height < 0) {
        h.topDown = true;
        height = -height;
    }
    ValidateImageDimensions(width, height, std::string("the ") + format + " file");
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    return h;
}

PaletteLookup ReadPalette(ByteCursor& cursor, const Header& h) {
    const char* format = cursor.Format();
    PaletteLookup palette;
    const size_t entrySize = h.coreTriples ? 3 : 4;
    if (h.bitCount > 8) {
        // An optional palette for display on 8-bit screens: not used. A count
        // that makes no sense is ignored (the file header locates the pixels).
        if (h.colorsUsed <= 256 && h.colorsUsed * entrySize <= cursor.Remaining())
            cursor.Skip(h.colorsUsed * entrySize, "palette");
        return palette;
    }
    if (h.colorsUsed > 256)
        ThrowDamaged(format, "the palette claims " + std::to_string(h.colorsUsed) + " colours (at most 256)");
    // Entries beyond what the bit count can index are skipped.
    const uint32_t stored = h.colorsUsed ? h.colorsUsed : 1u << h.bitCount;
    const uint32_t count = std::min(stored, 1u << h.bitCount);
    const uint8_t* p = cursor.Take(stored * entrySize, "palette");
    for (uint32_t i = 0; i < count; ++i, p += entrySize) palette.Add(p[2], p[1], p[0]);
    return palette;
}

void CheckPlausibleRunLength(const ByteCursor& cursor, const Header& h) {
    if (h.compression != kRLE8 && h.compression != kRLE4) return;
    constexpr uint64_t kMaxPixelsPerByte = 255 * 255 / 4 + 1;
    CheckPlausibleSize(uint64_t(h.width) * uint64_t(h.height), cursor.Remaining(), kMaxPixelsPerByte, cursor.Format());
}

bool DecodePixels(ByteCursor& cursor, const Header& h, const PaletteLookup& palette, Bitmap& out, bool keepFourthByte) {
    if (h.compression == kRLE8 || h.compression == kRLE4) {
        DecodeRunLength(cursor, h, palette, out);
        return false;
    }
    return DecodeUncompressed(cursor, h, palette, out, keepFourthByte);
}

bool KeepFileAlpha(Bitmap& pixels) {
    const int width = pixels.Width(), height = pixels.Height();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < width; ++x)
            if (row[4 * x + 3] != 0) return true;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < width; ++x) row[4 * x + 3] = 255;
    }
    return false;
}

}  // namespace dib

namespace {

constexpr size_t kFileHeaderSize = 14;

bool StartsWithBM(const uint8_t* bytes, size_t count) { return count >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

// The program registers the bitmap names in two places (see the registry).
constexpr FormatExtension kExtensions[] = {{"bmp", "Windows bitmap", true},
                                           {"msk", "Windows bitmap"},
                                           {"rle", "Run-length encoded Windows bitmap"},
                                           {"dib", "Device independent bitmap"}};

}  // namespace

const FormatDescriptor kBmpFormat{.ClassName = "TBitmap",
                                  .FormatName = "BMP",
                                  .Create = CreateGraphic<TBMPGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TBMPGraphic::CanRead,
                                  .RecognitionRank = 120};

bool TBMPGraphic::CanRead(const uint8_t* bytes, size_t count) {
    if (StartsWithBM(bytes, count)) return count >= kFileHeaderSize + 12;
    if (count < 16) return false;
    const uint32_t size = LoadU32LE(bytes);
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

DecodedPicture TBMPGraphic::Decode(std::span<const uint8_t> bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), FormatName());
    const bool fileHeader = StartsWithBM(bytes.data(), bytes.size());
    uint32_t pixelOffset = 0;
    if (fileHeader) {
        cursor.Skip(10, "file header");
        pixelOffset = cursor.U32LE("file header");
    }
    const dib::Header header = dib::ReadHeader(cursor, nullptr);
    const PaletteLookup palette = dib::ReadPalette(cursor, header);
    if (fileHeader && pixelOffset != 0) {
        // The file header says where the pixels start; some writers leave a gap.
        if (pixelOffset < kFileHeaderSize + header.headerSize)
            ThrowDamaged(FormatName(),
                         "the pixel data offset " + std::to_string(pixelOffset) + " lies inside the header");
        cursor.Seek(pixelOffset, "pixels");
    }
    dib::CheckPlausibleRunLength(cursor, header);
    Bitmap pixels = NewReaderBitmap(header.width, header.height, FormatName());
    const bool hasAlpha = dib::DecodePixels(cursor, header, palette, pixels, false) && dib::KeepFileAlpha(pixels);
    return {std::move(pixels), hasAlpha, header.bitCount <= 8 ? palette.Handle() : nullptr};
}

}  // namespace tamblor
