/*
 * Finds, removes and inserts the EXIF and XMP chunks of a PNG held in memory. PngChunkWalker does
 * the bounds checks, and the public functions loop over the chunks it gives, reading their data or
 * copying their byte ranges. A walk does not compare stored CRCs. The two readers return what they
 * found even if the walk breaks off later, while the writers need a walk that reached IEND.
 * Inserting works on the stripped copy, so old and new metadata never stand side by side.
 */
#include "imaging/png_metadata.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "formats/png_reader.h"
#include "imaging/metadata_bytes.h"

namespace tamblor {

namespace {

using metadata_bytes::BigEndian32;
using metadata_bytes::PutBigEndian32;
using metadata_bytes::StartsWith;

constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
// The explicit 18 counts the 17 characters and the NUL; without it the view would stop before the
// NUL that ends the keyword.
constexpr std::string_view kXmpKeyword{"XML:com.adobe.xmp\0", 18};

// One chunk of a walk: its type and data, and where the whole chunk (length,
// type, data, CRC) lies in the file.
struct PngChunk {
    // Views into the walked bytes, not copies: they are valid only while those bytes live.
    std::span<const uint8_t> type, data;
    size_t begin = 0, end = 0;
};

// Walks the chunks after the signature up to IEND; each Next() gives one.
class PngChunkWalker {
  public:
    explicit PngChunkWalker(std::span<const uint8_t> png) : bytes_(png), at_(sizeof kPngSignature) {
        ended_ = !TPNGObject::CanRead(png.data(), png.size());
    }
    // Nothing at IEND (given before), at the end of the bytes or at a chunk
    // that does not fit in them (Complete() tells which).
    std::optional<PngChunk> Next() {
        // A chunk has 12 bytes besides its data. ended_ is tested first, so refused input never
        // reaches the subtraction, which would wrap for bytes shorter than the signature.
        if (ended_ || bytes_.size() - at_ < 12) return Stop();
        const uint32_t length = BigEndian32(&bytes_[at_]);
        // Compares with what is left instead of adding to at_, so a huge length cannot overflow:
        // with 20 bytes left, a length above 8 stops the walk.
        if (length > kMaxChunkLength || length > bytes_.size() - at_ - 12) return Stop();
        // A first chunk of length 13 begins at 8, has its type at 12 and its data at 16, and ends
        // at 33, where the next one begins.
        PngChunk chunk{bytes_.subspan(at_ + 4, 4), bytes_.subspan(at_ + 8, length), at_, at_ + 12 + length};
        at_ = chunk.end;
        // IEND is still returned to the caller, so copying loops include it; bytes after it are
        // not visited.
        if (StartsWith(chunk.type, "IEND")) {
            ended_ = true;
            complete_ = true;
        }
        return chunk;
    }
    bool Complete() const { return complete_; }

  private:
    // Leaves complete_ alone: it stays true after IEND and false after any other stop.
    std::optional<PngChunk> Stop() {
        ended_ = true;
        return std::nullopt;
    }
    std::span<const uint8_t> bytes_;
    size_t at_;
    bool ended_ = false, complete_ = false;
};

bool IsPersonalChunk(std::span<const uint8_t> type) {
    static constexpr std::array<std::string_view, 5> kTypes = {"eXIf", "tEXt", "zTXt", "iTXt", "tIME"};
    return std::any_of(kTypes.begin(), kTypes.end(), [&](std::string_view t) { return StartsWith(type, t); });
}

// zlib data inflated, nothing when it is damaged or inflates to more than `limit`.
std::optional<std::vector<uint8_t>> Inflated(std::span<const uint8_t> data, size_t limit) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    // Declared only after inflateInit succeeded, so each later return frees zlib's state exactly
    // once.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};
    std::vector<uint8_t> out;
    std::array<uint8_t, 16384> buffer;
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), kMaxChunkLength));
    for (;;) {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) return std::nullopt;
        const size_t got = buffer.size() - stream.avail_out;
        // Checked before appending, so `out` never exceeds `limit` and this subtraction cannot
        // wrap.
        if (got > limit - out.size()) return std::nullopt;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got));
        if (status == Z_STREAM_END) return out;
        if (got == 0 && stream.avail_in == 0) return std::nullopt;  // the data ends early
    }
}

// The text of an iTXt chunk keyed for XMP; nothing for another key or a
// chunk that cannot be read.
std::optional<std::vector<uint8_t>> XmpOfItxt(std::span<const uint8_t> data) {
    if (!StartsWith(data, kXmpKeyword) || data.size() < kXmpKeyword.size() + 2) return std::nullopt;
    const uint8_t compressed = data[kXmpKeyword.size()], method = data[kXmpKeyword.size() + 1];
    std::span<const uint8_t> rest = data.subspan(kXmpKeyword.size() + 2);
    for (int skipped = 0; skipped < 2; ++skipped) {  // language tag, translated keyword
        // Both fields end with a NUL and may be empty: "en", NUL, "title", NUL, text leaves just
        // the text, which has no terminator of its own.
        const auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
        if (nul == rest.end()) return std::nullopt;
        rest = rest.subspan(static_cast<size_t>(nul - rest.begin()) + 1);
    }
    if (compressed == 0) return std::vector<uint8_t>(rest.begin(), rest.end());
    if (compressed != 1 || method != 0) return std::nullopt;
    return Inflated(rest, kMaxPngXmpBytes);
}

// Takes the data in two parts so that a header and its text need not be joined first. Their total
// must fit kMaxChunkLength, which the caller checks.
void AppendChunk(std::vector<uint8_t>& out, std::string_view type, std::span<const uint8_t> a,
                 std::span<const uint8_t> b = {}) {
    const size_t at = out.size();
    out.resize(at + 8);
    PutBigEndian32(&out[at], static_cast<uint32_t>(a.size() + b.size()));
    std::copy(type.begin(), type.end(), out.begin() + static_cast<ptrdiff_t>(at + 4));
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    // The CRC covers type and data but not the length, hence the start at `at` + 4.
    uLong crc = crc32(0, out.data() + at + 4, 4);
    // Empty parts are skipped because crc32 given a null pointer returns its initial value, which
    // would discard the CRC so far.
    if (!a.empty()) crc = crc32(crc, a.data(), static_cast<uInt>(a.size()));
    if (!b.empty()) crc = crc32(crc, b.data(), static_cast<uInt>(b.size()));
    out.resize(out.size() + 4);
    PutBigEndian32(&out[out.size() - 4], static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> PngExif(std::span<const uint8_t> png) {
    PngChunkWalker walker(png);
    while (const std::optional<PngChunk> chunk = walker.Next())
        if (StartsWith(chunk->type, "eXIf")) return {chunk->data.begin(), chunk->data.end()};
    return {};
}

PictureMetadata PngMetadata(std::span<const uint8_t> png) {
    PictureMetadata found;
    // Separate flags, because an empty first eXIf chunk still counts as found and must keep a
    // later one out.
    bool haveExif = false, haveXmp = false;
    PngChunkWalker walker(png);
    while (const std::optional<PngChunk> chunk = walker.Next()) {
        if (!haveExif && StartsWith(chunk->type, "eXIf")) {
            haveExif = true;
            found.exif.assign(chunk->data.begin(), chunk->data.end());
        } else if (!haveXmp && StartsWith(chunk->type, "iTXt")) {
            // An iTXt chunk with another key or unreadable text leaves haveXmp false, so the next
            // one is tried.
            if (std::optional<std::vector<uint8_t>> xmp = XmpOfItxt(chunk->data)) {
                haveXmp = true;
                found.xmp = std::move(*xmp);
            }
        }
    }
    return found;
}

std::optional<std::vector<uint8_t>> PngWithoutMetadata(std::span<const uint8_t> png) {
    PngChunkWalker walker(png);
    std::vector<uint8_t> out(png.begin(), png.begin() + std::min(png.size(), sizeof kPngSignature));
    out.reserve(png.size());
    while (const std::optional<PngChunk> chunk = walker.Next()) {
        if (IsPersonalChunk(chunk->type)) continue;
        out.insert(out.end(), png.begin() + static_cast<ptrdiff_t>(chunk->begin),
                   png.begin() + static_cast<ptrdiff_t>(chunk->end));
    }
    // Tells a whole file from one cut short, whose partial copy is dropped.
    if (!walker.Complete()) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> PngWithMetadata(std::span<const uint8_t> png, const PictureMetadata& metadata) {
    const std::optional<std::vector<uint8_t>> stripped = PngWithoutMetadata(png);
    if (!stripped) return std::nullopt;
    // The XMP chunk's fields before the text: keyword, no compression (flag
    // and method 0), no language, no translated keyword.
    std::vector<uint8_t> xmpHeader(kXmpKeyword.begin(), kXmpKeyword.end());
    // Four zero bytes: flag, method and the NULs of two empty fields, 22 bytes in all with the
    // keyword.
    xmpHeader.resize(kXmpKeyword.size() + 4, 0);
    if (metadata.exif.size() > kMaxChunkLength || metadata.xmp.size() > kMaxChunkLength - xmpHeader.size())
        return std::nullopt;
    PngChunkWalker walker(*stripped);
    std::vector<uint8_t> out(stripped->begin(), stripped->begin() + sizeof kPngSignature);
    // The 64 spare bytes cover two chunk frames of 12 and the 22-byte XMP header, 46 together.
    out.reserve(stripped->size() + metadata.exif.size() + metadata.xmp.size() + 64);
    bool inserted = false;
    while (const std::optional<PngChunk> chunk = walker.Next()) {
        // Only the first IDAT triggers the insertion, since PNG requires IDAT chunks to follow one
        // another directly.
        if (!inserted && StartsWith(chunk->type, "IDAT")) {
            inserted = true;
            if (!metadata.exif.empty()) AppendChunk(out, "eXIf", metadata.exif);
            if (!metadata.xmp.empty()) AppendChunk(out, "iTXt", xmpHeader, metadata.xmp);
        }
        // The offsets belong to `stripped`, which was walked here, and not to `png`.
        out.insert(out.end(), stripped->begin() + static_cast<ptrdiff_t>(chunk->begin),
                   stripped->begin() + static_cast<ptrdiff_t>(chunk->end));
    }
    if (!inserted) return std::nullopt;
    return out;
}

}  // namespace tamblor
