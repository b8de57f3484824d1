// Boxes of the ISO base media file format (HEIF, AVIF, the JPEG XL
// container): a bounded walk over a run of boxes, a bounded big-endian
// reader for their fields and a writer that makes new ones. Pure bytes,
// nothing throws; every read stays inside the span given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamblor::iso {

// The four characters of a box type as one big-endian number.
constexpr uint32_t FourCc(std::string_view type) {
    return static_cast<uint32_t>(static_cast<uint8_t>(type[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(type[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(type[2])) << 8 | static_cast<uint8_t>(type[3]);
}

// One box; positions are offsets into the span the walk was given.
struct Box {
    uint32_t type = 0;
    size_t begin = 0;    // the size field
    size_t payload = 0;  // after the header (size, type, 64-bit size)
    size_t end = 0;
    size_t Size() const { return end - begin; }
    size_t PayloadSize() const { return end - payload; }
};

// The boxes from `from` to `to` (both within `bytes`), one after the other
// and filling the range exactly: size 1 takes the 64-bit size, size 0 runs
// to `to`. Nothing when a box does not fit or there are more than `limit`.
std::optional<std::vector<Box>> ReadBoxes(std::span<const uint8_t> bytes, size_t from, size_t to,
                                          size_t limit = 100000);
inline std::optional<std::vector<Box>> ReadBoxes(std::span<const uint8_t> bytes) {
    return ReadBoxes(bytes, 0, bytes.size());
}
inline std::optional<std::vector<Box>> ReadChildren(std::span<const uint8_t> bytes, const Box& parent,
                                                    size_t skip = 0) {
    if (skip > parent.PayloadSize()) return std::nullopt;
    return ReadBoxes(bytes, parent.payload + skip, parent.end);
}
// The first box of `type` in `boxes`, or nothing.
const Box* Find(const std::vector<Box>& boxes, uint32_t type);

// Big-endian fields read from a span; a read past its end gives 0 and marks
// the reader failed, so a parse checks Ok() once at its end.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
    uint64_t Unsigned(size_t width);  // 0, 1, 2, 4 or 8 bytes
    uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
    uint64_t U64() { return Unsigned(8); }
    // A zero-terminated string (the terminator read too); a missing
    // terminator fails the reader.
    std::string String();
    void Skip(size_t count);
    size_t At() const { return at_; }
    size_t Left() const { return ok_ ? bytes_.size() - at_ : 0; }
    bool Ok() const { return ok_; }

  private:
    std::span<const uint8_t> bytes_;
    size_t at_;
    bool ok_ = true;
};

// Appends big-endian fields and boxes to a byte vector.
class Writer {
  public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void Unsigned(uint64_t value, size_t width);  // 0, 1, 2, 4 or 8 bytes
    void U8(uint8_t value) { Unsigned(value, 1); }
    void U16(uint16_t value) { Unsigned(value, 2); }
    void U32(uint32_t value) { Unsigned(value, 4); }
    void Bytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    void String(std::string_view text);  // with its zero terminator
    // A box header whose 32-bit size EndBox fills in; returns its position.
    size_t BeginBox(uint32_t type);
    size_t BeginFullBox(uint32_t type, uint8_t version, uint32_t flags);
    // False when the box grew beyond a 32-bit size.
    bool EndBox(size_t begin);

  private:
    std::vector<uint8_t>& out_;
};

// A box with `payload` after a 32-bit header (a 64-bit one when needed).
void AppendBox(std::vector<uint8_t>& out, uint32_t type, std::span<const uint8_t> payload);

// The TIFF structure of an `Exif` item or box: after its 4-byte offset to the
// TIFF header (and a mark some writers leave in); empty when no valid header
// is there.
std::vector<uint8_t> TiffOfExifPayload(std::span<const uint8_t> payload);
// An `Exif` item's or box's payload for a TIFF structure: offset 0, then it.
std::vector<uint8_t> ExifPayload(std::span<const uint8_t> tiff);

// Whether a value fits a field of `width` bytes.
constexpr bool FitsWidth(uint64_t value, size_t width) { return width >= 8 || value < (uint64_t{1} << (8 * width)); }

}  // namespace tamblor::iso
