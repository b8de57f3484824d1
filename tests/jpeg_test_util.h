// Helpers for the JPEG tests: test pictures, PNM/BMP files of the reference
// tools (cjpeg, djpeg), and encoding/decoding through TJPEGImage.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"

namespace tamblor::test {

// A 24-bit picture with gradients and noise in every channel (deterministic).
inline Bitmap MakePattern(int width, int height) {
    Bitmap b(width, height, PixelFormat::pf24bit);
    // An xorshift generator that reaches zero stays there, so a nonzero constant is mixed with the
    // size; the same size always gives the same picture.
    uint32_t s = 0x9E3779B9u ^ static_cast<uint32_t>(width * 131 + height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            // The gradient reaches 255 / 2 = 127 at the last column and the noise adds up to 63,
            // so the sum is at most 190 and does not wrap. The max keeps a picture one pixel wide
            // from dividing by zero.
            row[3 * x] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1) / 2 + (s & 63));
            row[3 * x + 1] = static_cast<uint8_t>(y * 255 / std::max(height - 1, 1) / 2 + ((s >> 8) & 63));
            // Both terms stop at 127, so the largest sum, 254, still fits the byte.
            row[3 * x + 2] = static_cast<uint8_t>(((x ^ y) & 0x7F) + ((s >> 16) & 127));
        }
    }
    return b;
}

inline void WritePPM(const Bitmap& b, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor c = b.Pixel(x, y);
            const char rgb[3] = {static_cast<char>(GetRValue(c)), static_cast<char>(GetGValue(c)),
                                 static_cast<char>(GetBValue(c))};
            out.write(rgb, 3);
        }
}

struct PNM {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;  // top-down, channels per pixel (R,G,B or gray)
};

inline PNM ReadPNM(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    PNM pnm;
    size_t pos = 0;
    // Skips leading whitespace, then collects bytes up to the next whitespace, which stays unread.
    // At the end of the data it returns an empty string, on which std::stoi throws.
    auto token = [&] {
        std::string t;
        while (pos < bytes.size() && isspace(bytes[pos])) ++pos;
        while (pos < bytes.size() && !isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
        return t;
    };
    const std::string magic = token();
    pnm.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    pnm.width = std::stoi(token());
    pnm.height = std::stoi(token());
    token();  // maxval 255
    // Exactly one whitespace byte separates maxval from the samples. Skipping more would swallow
    // leading samples whose value happens to be that of a space or a newline.
    ++pos;
    pnm.samples.assign(bytes.begin() + static_cast<long>(pos), bytes.end());
    return pnm;
}

// An 8-bit BMP as djpeg writes it: the palette and the indices, top-down.
struct IndexedBMP {
    int width = 0, height = 0;
    std::vector<PaletteEntry> palette;
    std::vector<uint8_t> indices;
};

inline IndexedBMP ReadBMP8(const std::filesystem::path& path) {
    const std::vector<uint8_t> b = ReadFile(path);
    // The top byte is widened to unsigned before the shift, because a byte of 128 or more shifted
    // by 24 would not fit a signed int.
    auto u32 = [&](size_t o) { return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24); };
    auto u16 = [&](size_t o) { return static_cast<uint32_t>(b[o] | (b[o + 1] << 8)); };
    IndexedBMP bmp;
    const uint32_t offBits = u32(10), headerSize = u32(14);
    bmp.width = static_cast<int>(u32(18));
    bmp.height = static_cast<int>(u32(22));
    EXPECT_EQ(u16(28), 8u);
    uint32_t colors = u32(46);
    // In a BMP header a colour count of 0 stands for the full palette, 2^8 entries at this depth.
    if (colors == 0) colors = 256;
    for (uint32_t i = 0; i < colors; ++i) {
        // The palette follows the 14-byte file header and the info header, whose length the file
        // itself gives; each entry takes four bytes.
        const size_t o = 14 + headerSize + 4 * i;
        bmp.palette.push_back(PaletteEntry{b[o], b[o + 1], b[o + 2], 0});
    }
    // Rows are padded to a multiple of four bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8.
    const size_t stride = (static_cast<size_t>(bmp.width) + 3) / 4 * 4;
    for (int y = 0; y < bmp.height; ++y) {
        // The file stores its bottom row first, so y = 0 reads the last stored row and the indices
        // come out top-down.
        const size_t row = offBits + static_cast<size_t>(bmp.height - 1 - y) * stride;
        bmp.indices.insert(bmp.indices.end(), b.begin() + static_cast<long>(row),
                           b.begin() + static_cast<long>(row) + bmp.width);
    }
    return bmp;
}

inline std::vector<uint8_t> SavedBytes(TJPEGImage& image) {
    MemoryStream out;
    image.SaveToStream(out);
    return out.TakeBytes();
}

// The bytes of a JPEG that `tool` writes for a picture given as a PPM file.
inline std::vector<uint8_t> ReferenceEncode(const Bitmap& pixels, const std::string& options,
                                            const std::filesystem::path& dir) {
    // The names are fixed, so a second call with the same directory overwrites both files, and
    // tests running at the same time need separate directories.
    const auto ppm = dir / "in.ppm", jpg = dir / "ref.jpg";
    WritePPM(pixels, ppm);
    EXPECT_EQ(Run("cjpeg " + options + " " + ppm.string() + " > " + jpg.string()), 0);
    return ReadFile(jpg);
}

}  // namespace tamblor::test
