/*
 * Gives the tests their folders, runs the batch program and outside tools through the shell, and
 * reads back and compares what they wrote. RunBatch builds a quoted command, hands it to Run and
 * collects both output streams with Slurp; the folder under test is then inspected with Contents.
 * Pictures from outside decoders enter through ReadNetpbm, and Compare and the Psnr overloads turn
 * differences into decibels with one shared formula. ReadFile and WriteFile throw on failure,
 * whereas Slurp gives an empty text. The only lasting state is the scratch root, made once per
 * process and removed at exit.
 */
#include "test_support.h"

#include "jpeg/jpeg_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace tamblor::test {

std::filesystem::path Fixture(const std::string& name) { return std::filesystem::path(TAMBLOR_FIXTURES) / name; }

// Returns an empty folder for the name. A second call with the same name in one process wipes what
// the first one left, so tests that need their files at the same time must use different names.
std::filesystem::path ScratchDir(const std::string& name) {
    // Initialised on the first call only. The process id in the name keeps test programs that run
    // at the same time out of each other's folders.
    static const std::filesystem::path root = [] {
        auto dir = std::filesystem::temp_directory_path() / ("tamblor-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // atexit takes a plain function, so the lambda cannot capture dir and builds the path
        // again. It cannot use root either, which is destroyed before this handler runs. The error
        // code keeps remove_all from throwing during exit.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("tamblor-test-" + std::to_string(getpid())), ec);
        });
        return dir;
    }();
    auto dir = root / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The stream buffer iterators take each byte as it is; ordinary stream iterators would skip
    // white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The hash depends on the order of the bytes but not on width and height, so a test that cares
// about the dimensions must check them separately.
std::string PixelHash(const Bitmap& bitmap) {
    uint64_t h = 1469598103934665603ull;
    // Only the bytes that belong to pixels are hashed, row by row, so padding between scan lines
    // cannot change the result.
    const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * bitmap.BytesPerPixel();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (size_t i = 0; i < rowBytes; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    // Sixteen hexadecimal digits, padded with zeros, and the closing null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal, or one that could not be started, gives -1, which no exit
    // status can equal. A tool the shell cannot find gives the shell's own status, 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads binary P4, P5, P6 and P7 files. The header is parsed as text, then the samples are taken
// from the raw bytes at the position where the header ended. bytes.at throws if the raster is
// shorter than the header promises.
Netpbm ReadNetpbm(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    in >> magic;
    Netpbm p;
    if (magic == "P7") {
        std::string key;
        // P7 headers are pairs of key and value up to ENDHDR. For a comment or an unknown key the
        // rest of the line is dropped, so its words are not taken for keys.
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH")
                in >> p.width;
            else if (key == "HEIGHT")
                in >> p.height;
            else if (key == "DEPTH")
                in >> p.depth;
            else if (key == "MAXVAL")
                in >> p.maxval;
            else if (key == "TUPLTYPE")
                in >> p.tupleType;
            else
                std::getline(in, key);
        }
    } else {
        in >> p.width >> p.height;
        // P4 has no maximum in its header; reading one would swallow part of the raster.
        if (magic != "P4") in >> p.maxval;
        p.depth = magic == "P6" ? 3 : 1;
    }
    in.get();  // the single white space before the raster
    size_t pos = static_cast<size_t>(in.tellg());
    // The cast comes first, so the whole product is computed in size_t and not in int.
    const size_t count = static_cast<size_t>(p.width) * p.height * p.depth;
    p.samples.resize(count);
    if (magic == "P4") {  // bits, 1 = black, rows padded to bytes
        p.maxval = 1;
        // A row of 10 pixels takes 2 bytes. Pixel 10 of a wider row is in byte 1, shifted right by
        // 5, as the highest bit is the leftmost pixel. Black becomes 0 and white 1, so that
        // Sample8 gives 0 and 255.
        const size_t rowBytes = (static_cast<size_t>(p.width) + 7) / 8;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.samples[static_cast<size_t>(y) * p.width + x] =
                    ((bytes.at(pos + y * rowBytes + x / 8) >> (7 - x % 8)) & 1) ? 0 : 1;
        return p;
    }
    // Above 255 each sample takes two bytes, the high one first: 1 and 2 give 258.
    const bool wide = p.maxval > 255;
    for (size_t i = 0; i < count; ++i)
        p.samples[i] = wide ? (bytes.at(pos + 2 * i) << 8 | bytes.at(pos + 2 * i + 1)) : bytes.at(pos + i);
    return p;
}

// Inside single quotes the shell leaves everything else alone, so only the quote itself needs
// care: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives red, green, blue or alpha (c = 3) on a scale of 255 for any depth. Grey pictures return
// their one value for all three colours, and pictures without alpha are opaque.
uint8_t Netpbm::Sample8(int x, int y, int c) const {
    const bool alpha = depth == 2 || depth == 4;
    if (c == 3 && !alpha) return 255;
    const unsigned v = Sample(x, y, c == 3 ? depth - 1 : depth >= 3 ? c : 0);
    // Half the maximum is added to round to nearest: 32768 of 65535 gives (8355840 + 32767) /
    // 65535 = 128.
    return static_cast<uint8_t>(maxval == 255 ? v : (v * 255u + maxval / 2) / maxval);
}

// The count is of samples, not pixels. Equal pictures give infinity, which passes any lower limit
// and avoids the division by zero. A mean square of 1 gives about 48.1 dB.
double PsnrOfSquares(double squares, double count) {
    if (squares == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * count / squares);
}

Difference Compare(const Bitmap& bitmap, const Netpbm& reference, bool withAlpha) {
    if (bitmap.Width() != reference.width || bitmap.Height() != reference.height) return {};
    const int channels = withAlpha ? 4 : 3;
    // A bitmap without an alpha byte is compared as fully opaque, the same rule Sample8 applies to
    // the reference.
    const bool ownAlpha = bitmap.BytesPerPixel() == 4;
    double squares = 0;
    int largest = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor colour = bitmap.Pixel(x, y);  // 0x00BBGGRR
            for (int c = 0; c < channels; ++c) {
                const int ours = c < 3      ? static_cast<int>((colour >> (8 * c)) & 0xFF)
                                 : ownAlpha ? bitmap.ScanLine(y)[4 * x + 3]
                                            : 255;
                const int d = ours - reference.Sample8(x, y, c);
                squares += double(d) * d;
                largest = std::max(largest, std::abs(d));
            }
        }
    return {PsnrOfSquares(squares, double(channels) * bitmap.Width() * bitmap.Height()), largest};
}

double Psnr(const Bitmap& bitmap, const Netpbm& reference) { return Compare(bitmap, reference).psnr; }

// Compares the three colours only, not alpha. Different dimensions give 0, so a test for a minimum
// fails instead of reading outside a picture.
double Psnr(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 0;
    double squares = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double((a.Pixel(x, y) >> (8 * c)) & 0xFF) - double((b.Pixel(x, y) >> (8 * c)) & 0xFF);
                squares += d * d;
            }
    return PsnrOfSquares(squares, 3.0 * a.Width() * a.Height());
}

// Works on the raw samples, with no scaling by maxval, while the formula's peak is 255. A
// different depth shows in the number of samples and gives 0.
double Psnr(const Netpbm& a, const Netpbm& b) {
    if (a.width != b.width || a.height != b.height || a.samples.size() != b.samples.size()) return 0;
    double squares = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const double d = double(a.samples[i]) - double(b.samples[i]);
        squares += d * d;
    }
    return PsnrOfSquares(squares, double(a.samples.size()));
}

void WriteNoisyPpm(const std::filesystem::path& path, int width, int height, uint32_t seed) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // Unsigned arithmetic wraps around, so a seed gives the same picture on every platform.
    uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < width * height * 3; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after a short time.
        bytes.push_back(static_cast<uint8_t>(state >> 24));
    }
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, bytes);
}

RunResult RunBatch(const std::filesystem::path& dir, const std::vector<std::string>& args, const std::string& tag,
                   const std::string& environment) {
    // The folder's own name is extended, conflict-0 to conflict-0.capture-tag, which puts the
    // capture beside it and not inside, where Contents would count it.
    const std::filesystem::path capture = std::filesystem::path(dir).concat(".capture-" + tag);
    std::filesystem::create_directories(capture);
    // The program runs in the folder, so plain file names in the arguments refer to it. The
    // environment text is not quoted, since the shell has to see it as assignments. If cd fails
    // the program does not start and the status is not 0.
    std::string command = "cd " + Quote(dir) + " && " + environment + " " + Quote(TAMBLOR_BINARY_DIR "/tamblor-batch");
    for (const std::string& arg : args) command += ' ' + Quote(arg);
    command += " >" + Quote(capture / "out") + " 2>" + Quote(capture / "err") + " </dev/null";
    RunResult result;
    result.status = Run(command);
    result.out = Slurp(capture / "out");
    result.err = Slurp(capture / "err");
    // Both streams have been read into the result by now, so the same tag can be used again.
    std::filesystem::remove_all(capture);
    return result;
}

std::map<std::string, std::vector<uint8_t>> Contents(const std::filesystem::path& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}

// Byte order mark first, then each character with its low byte before a zero. That is right for
// ASCII only; other characters would need a real conversion.
std::vector<uint8_t> Utf16File(const std::string& ascii) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char c : ascii) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

Bitmap DecodedJpeg(const std::vector<uint8_t>& jpeg) {
    TJPEGImage image;
    LoadBytes(image, jpeg);
    return image.EnsureBitmap();
}

std::map<std::string, std::string> ExifToolTags(const std::filesystem::path& file) {
    const std::filesystem::path listing = file.string() + ".tags";
    // Group names are asked for and values come as plain numbers, one tag a line. The -a switch
    // keeps tags that occur more than once.
    const std::string command = "exiftool -q -q -S -n -G1 -a -EXIF:all -XMP:all -IPTC:all -Comment -ThumbnailImage " +
                                Quote(file.string()) + " > " + Quote(listing.string());
    if (Run(command) != 0) throw std::runtime_error("exiftool failed: " + command);
    std::map<std::string, std::string> tags;
    std::istringstream lines(Slurp(listing));
    for (std::string line; std::getline(lines, line);) {
        // "[IFD0] Orientation: 6" becomes the key IFD0:Orientation with the value 6. The first ":
        // " ends the name, so later colons stay in the value. Lines of another shape are skipped,
        // and of two equal keys the later one remains.
        const size_t close = line.find("] "), colon = line.find(": ");
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
        tags[line.substr(1, close - 1) + ":" + line.substr(close + 2, colon - close - 2)] = line.substr(colon + 2);
    }
    std::filesystem::remove(listing);
    return tags;
}

}  // namespace tamblor::test
