// Helpers shared by the library tests: fixture paths, scratch folders, hashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/graphic.h"
#include "graphics/stream.h"

namespace tamblor::test {

// A file made by tests/fixtures/make-fixtures.sh.
std::filesystem::path Fixture(const std::string& name);
// A fresh, empty folder for one test, removed at the end of the test program.
std::filesystem::path ScratchDir(const std::string& name);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// FNV-1a over the visible pixel bytes of every row (padding left out), as hex.
std::string PixelHash(const Bitmap& bitmap);
// Runs a shell command; returns its exit status.
int Run(const std::string& command);
// The text in single quotes for the shell.
std::string Quote(const std::string& text);
// A picture of noise as a binary PPM (noise keeps an encoder busy and outputs
// distinct); `seed` varies the pixels. Its folders are made.
void WriteNoisyPpm(const std::filesystem::path& path, int width, int height, uint32_t seed);
// A whole file as text ("" when it cannot be read).
std::string Slurp(const std::filesystem::path& path);
// The metadata exiftool reads from a file (EXIF, XMP, IPTC, comments, the
// thumbnail): "Group:Tag" -> value, numbers as numbers ("IFD0:Make"). Throws
// when exiftool fails.
std::map<std::string, std::string> ExifToolTags(const std::filesystem::path& file);

// What tamblor-batch did: its exit status and its two output streams.
struct RunResult {
    int status;
    std::string out, err;
};
// Runs tamblor-batch in `dir` with the arguments, standard input empty; the
// output is captured outside `dir` (in a folder named after `tag`).
// `environment`: shell assignments put in front of the command ("A=1 B=2").
RunResult RunBatch(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   const std::string& tag = "run", const std::string& environment = "");
// The regular files of a folder by name, with their bytes.
std::map<std::string, std::vector<uint8_t>> Contents(const std::filesystem::path& dir);
// ASCII text as a settings file holds it: UTF-16LE after a byte-order mark.
std::vector<uint8_t> Utf16File(const std::string& ascii);
// The picture the program opens from JPEG bytes.
Bitmap DecodedJpeg(const std::vector<uint8_t>& jpeg);

// Loads `bytes` into `image` from a memory stream, as a file's bytes are read.
inline void LoadBytes(Graphic& image, const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    image.LoadFromStream(stream);
}

// A new `Reader` loaded from `bytes`.
template <typename Reader>
std::unique_ptr<Reader> LoadBytes(const std::vector<uint8_t>& bytes) {
    auto reader = std::make_unique<Reader>();
    LoadBytes(*reader, bytes);
    return reader;
}

// A decoded netpbm file (P4, P5, P6 or P7), samples in file order.
struct Netpbm {
    int width = 0, height = 0, depth = 0;
    unsigned maxval = 0;
    std::string tupleType;
    std::vector<unsigned> samples;  // width * height * depth
    unsigned Sample(int x, int y, int c) const { return samples[(static_cast<size_t>(y) * width + x) * depth + c]; }
    // Sample `c` (0 red, 1 green, 2 blue, 3 alpha) in 8 bits, rounded: a gray
    // picture gives its gray for each colour; the alpha is 255 where there is none.
    uint8_t Sample8(int x, int y, int c) const;
};

Netpbm ReadNetpbm(const std::filesystem::path& path);

// Peak signal-to-noise ratio in dB of `count` 8-bit samples whose squared
// differences add up to `squares`: infinity when every sample is equal.
double PsnrOfSquares(double squares, double count);

// How far a picture is from a reference: the peak signal-to-noise ratio in dB
// (infinity when equal, 0 when the sizes differ) and the largest difference
// of one sample.
struct Difference {
    double psnr = 0;
    int largest = 0;
};

// The colours of a bitmap (with `withAlpha` also the alpha of a 32-bit one,
// 255 for others) against a netpbm picture's samples in 8 bits (Sample8).
Difference Compare(const Bitmap& bitmap, const Netpbm& reference, bool withAlpha = false);
// Of the colours: Compare(bitmap, reference).psnr.
double Psnr(const Bitmap& bitmap, const Netpbm& reference);
// Of the colours of two bitmaps (0 when the sizes differ).
double Psnr(const Bitmap& a, const Bitmap& b);
// Of the samples of two netpbm pictures (0 when their sizes or depths differ).
double Psnr(const Netpbm& a, const Netpbm& b);

}  // namespace tamblor::test
