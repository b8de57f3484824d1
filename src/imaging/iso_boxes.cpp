/*
 * Splits a byte range into boxes, reads and writes the big-endian fields inside them, and converts
 * between TIFF structures and Exif payloads. ReadBoxes reads each header through a Reader and
 * returns positions rather than copies, so callers slice the same span they passed in. A Reader
 * that has failed once stays failed. A Writer appends to a vector its caller owns, and a box begun
 * there needs EndBox once its content is complete.
 */
#include "imaging/iso_boxes.h"

#include <algorithm>

#include "graphics/exif_structure.h"

namespace tamblor::iso {

std::optional<std::vector<Box>> ReadBoxes(std::span<const uint8_t> bytes, size_t from, size_t to, size_t limit) {
    if (from > to || to > bytes.size()) return std::nullopt;
    std::vector<Box> boxes;
    size_t at = from;
    while (at < to) {
        if (boxes.size() == limit || to - at < 8) return std::nullopt;
        // The reader's span stops at `to`, so a header cannot take bytes from beyond the range.
        Reader header(bytes.first(to), at);
        Box box;
        box.begin = at;
        const uint64_t size32 = header.U32();
        box.type = header.U32();
        uint64_t size = size32;
        if (size32 == 1) {
            size = header.U64();
            if (!header.Ok()) return std::nullopt;
        } else if (size32 == 0) {
            size = to - at;
        }
        box.payload = header.At();
        // The size includes the header: a 64-bit header takes 16 bytes, so a size of 12 is
        // refused. Each accepted box therefore moves `at` forward, which ends the loop.
        if (size < box.payload - at || size > to - at) return std::nullopt;
        box.end = at + static_cast<size_t>(size);
        boxes.push_back(box);
        at = box.end;
    }
    return boxes;
}

const Box* Find(const std::vector<Box>& boxes, uint32_t type) {
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

uint64_t Reader::Unsigned(size_t width) {
    if (!ok_ || width > 8 || bytes_.size() - at_ < width) {
        ok_ = false;
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | bytes_[at_ + i];
    at_ += width;
    return value;
}

std::string Reader::String() {
    std::string text;
    while (ok_) {
        const uint8_t c = U8();
        // A failed read also gives 0, so both checks stop here and the text read so far is
        // returned.
        if (!ok_ || c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

void Reader::Skip(size_t count) {
    if (!ok_ || bytes_.size() - at_ < count) {
        ok_ = false;
        return;
    }
    at_ += count;
}

void Writer::Unsigned(uint64_t value, size_t width) {
    // Goes from the highest byte down; shifting by 64 bits or more would be undefined, hence the 0
    // for such bytes.
    for (size_t i = width; i-- > 0;) out_.push_back(static_cast<uint8_t>(i >= 8 ? 0 : value >> (8 * i)));
}

void Writer::String(std::string_view text) {
    out_.insert(out_.end(), text.begin(), text.end());
    out_.push_back(0);
}

size_t Writer::BeginBox(uint32_t type) {
    const size_t begin = out_.size();
    U32(0);
    U32(type);
    return begin;
}

size_t Writer::BeginFullBox(uint32_t type, uint8_t version, uint32_t flags) {
    const size_t begin = BeginBox(type);
    U32(static_cast<uint32_t>(version) << 24 | (flags & 0xFFFFFF));
    return begin;
}

// Patches the size through an index, which stays valid when the vector reallocates. On failure the
// placeholder 0 remains.
bool Writer::EndBox(size_t begin) {
    const uint64_t size = out_.size() - begin;
    if (!FitsWidth(size, 4)) return false;
    for (size_t i = 0; i < 4; ++i) out_[begin + i] = static_cast<uint8_t>(size >> (8 * (3 - i)));
    return true;
}

void AppendBox(std::vector<uint8_t>& out, uint32_t type, std::span<const uint8_t> payload) {
    Writer writer(out);
    // A payload of 4294967287 bytes still gets the short header (total 4294967295); one byte more
    // needs the long one.
    if (FitsWidth(payload.size() + 8, 4)) {
        writer.U32(static_cast<uint32_t>(payload.size() + 8));
        writer.U32(type);
    } else {
        writer.U32(1);
        writer.U32(type);
        writer.Unsigned(payload.size() + 16, 8);
    }
    writer.Bytes(payload);
}

std::vector<uint8_t> TiffOfExifPayload(std::span<const uint8_t> payload) {
    Reader reader(payload);
    const uint32_t offset = reader.U32();
    // A successful read proves there are 4 bytes, so the subtraction cannot wrap.
    if (!reader.Ok() || offset > payload.size() - 4) return {};
    const std::span<const uint8_t> tiff = exif::WithoutMark(payload.subspan(4 + offset));
    if (!exif::ReadLayout(tiff)) return {};
    return {tiff.begin(), tiff.end()};
}

std::vector<uint8_t> ExifPayload(std::span<const uint8_t> tiff) {
    const std::span<const uint8_t> structure = exif::WithoutMark(tiff);
    std::vector<uint8_t> payload(4 + structure.size(), 0);
    std::copy(structure.begin(), structure.end(), payload.begin() + 4);
    return payload;
}

}  // namespace tamblor::iso
