// The readers' tool box: the error texts, a bounds-checked cursor over the
// file's bytes, the decompression-bomb rule, the one palette accessor, sample
// scaling and the picture buffer a reader fills. Every failure is an
// EInvalidGraphic whose text names the format: "<format> file: <what>; the file
// may be damaged".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/stream.h"

namespace tamblor {

// "<format> file: <what>; the file may be damaged".
[[noreturn]] void ThrowDamaged(const char* format, const std::string& what);
// "<format> file: the file ends early<detail>; the file may be damaged". The
// one text for a file that stops before what it announces.
[[noreturn]] void ThrowEndsEarly(const char* format, const std::string& detail = std::string());

// Whether a "not supported" text names one thing or several.
enum class Named { One, Several };
// "<format> file: <what> is not supported" ("are" for Named::Several), then
// " (<readable>)" when given: a file that is sound as far as it was read but
// uses what this reader does not decode, e.g. "BMP file: JPEG compression
// inside a bitmap is not supported", "RLA file: 16-bit colour / 8-bit matte
// channels are not supported (8 bits only)".
[[noreturn]] void ThrowNotSupported(const char* format, const std::string& what, Named named = Named::One,
                                    const std::string& readable = std::string());

// The bytes from the stream's position to its end.
std::vector<uint8_t> ReadRestOfStream(Stream& stream);

// ---- bytes -------------------------------------------------------------------

inline uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t LoadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadU32BE(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A cursor over the file's bytes. `what` names the part being read in the
// "ends early" message: "the file ends early, in the <what> (<n> bytes in all)".
class ByteCursor {
  public:
    ByteCursor(const uint8_t* data, size_t size, const char* format) : data_(data), size_(size), format_(format) {}

    size_t Position() const { return pos_; }
    size_t Size() const { return size_; }
    size_t Remaining() const { return size_ - pos_; }
    bool AtEnd() const { return pos_ >= size_; }
    const char* Format() const { return format_; }
    const uint8_t* Data() const { return data_; }

    void Seek(size_t position, const char* what) {
        if (position > size_) EndsEarly(what);
        pos_ = position;
    }
    void Skip(size_t count, const char* what) {
        Need(count, what);
        pos_ += count;
    }
    // Pointer to the next `count` bytes; the cursor moves past them.
    const uint8_t* Take(size_t count, const char* what) {
        Need(count, what);
        const uint8_t* p = data_ + pos_;
        pos_ += count;
        return p;
    }
    uint8_t U8(const char* what) { return *Take(1, what); }
    uint16_t U16LE(const char* what) { return LoadU16LE(Take(2, what)); }
    uint32_t U32LE(const char* what) { return LoadU32LE(Take(4, what)); }
    int32_t I32LE(const char* what) { return static_cast<int32_t>(U32LE(what)); }
    uint16_t U16BE(const char* what) { return LoadU16BE(Take(2, what)); }
    uint32_t U32BE(const char* what) { return LoadU32BE(Take(4, what)); }

    // Fails with "ends early" unless `count` more bytes are there. Takes the
    // count as 64 bits, so a product of header fields can be passed as it is.
    void Need(uint64_t count, const char* what) const {
        if (count > size_ - pos_) EndsEarly(what);
    }
    [[noreturn]] void EndsEarly(const char* what) const;

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    const char* format_;
};

// ---- decompression bombs -----------------------------------------------------

// Pictures up to this many pixels are always accepted; above it the file must
// hold enough bytes to describe them (see CheckPlausibleSize).
constexpr uint64_t kPixelsAlwaysAccepted = 16ull << 20;

// The one decompression-bomb rule, for every reader whose data can describe
// more pixels than it has bytes (compression, row tables, drawing records):
// above kPixelsAlwaysAccepted pixels, a picture of `pixels` pixels needs at
// least pixels / maxPixelsPerByte bytes of file, `maxPixelsPerByte` being the
// format's best compression. Fails with "a picture of <n> pixels cannot come
// from <m> bytes". Call it on the header, before anything is allocated.
void CheckPlausibleSize(uint64_t pixels, size_t fileBytes, uint64_t maxPixelsPerByte, const char* format);

// ---- palettes ----------------------------------------------------------------

// The one way a reader turns a file's colour index into a colour. An index
// outside the palette gives opaque black, the colour the picture model's
// 8-bit bitmaps show for such an index; it is never a read past the palette.
class PaletteLookup {
  public:
    void Add(uint8_t red, uint8_t green, uint8_t blue) { entries_.push_back(PaletteEntry{blue, green, red, 0}); }
    size_t Count() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    const PaletteEntry& operator[](uint32_t index) const {
        static constexpr PaletteEntry kOutside{};
        return index < entries_.size() ? entries_[index] : kOutside;
    }
    PaletteHandle Handle() const;

  private:
    std::vector<PaletteEntry> entries_;
};

// ---- samples and pixels ------------------------------------------------------

// A sample of 0..maxValue as 8 bits: round(v * 255 / maxValue). Used for
// 5-bit colour fields, bit-field masks of any width and PNM maxvals.
inline uint8_t ScaleToByte(uint32_t value, uint32_t maxValue) {
    if (maxValue == 255) return static_cast<uint8_t>(value);
    return static_cast<uint8_t>((static_cast<uint64_t>(value) * 255 + maxValue / 2) / maxValue);
}

inline void PutPixel(uint8_t* p, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255) {
    p[0] = blue, p[1] = green, p[2] = red, p[3] = alpha;
}
inline void PutPixel(uint8_t* p, const PaletteEntry& e) { PutPixel(p, e.Red, e.Green, e.Blue); }

// A 32-bit picture for a reader to fill, its sides checked first ("too large"
// names the format). The pixels are left as they are, or every byte is set to
// `fill` (0: transparent black, 255: opaque white).
Bitmap NewReaderBitmap(int width, int height, const char* format);
Bitmap NewReaderBitmap(int width, int height, const char* format, uint8_t fill);

}  // namespace tamblor
