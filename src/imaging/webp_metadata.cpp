#include "imaging/webp_metadata.h"

#include <algorithm>
#include <string_view>

#include "formats/webp_reader.h"
#include "graphics/exif_structure.h"
#include "imaging/metadata_bytes.h"

namespace tamblor {

namespace {

using metadata_bytes::LittleEndian32;
using metadata_bytes::PutLittleEndian32;
using metadata_bytes::StartsWith;

constexpr size_t kRiffHeader = 12;  // "RIFF", size, "WEBP"
constexpr size_t kVp8xPayload = 10;
constexpr uint8_t kExifFlag = 0x08;
constexpr uint8_t kXmpFlag = 0x04;
constexpr uint8_t kAlphaFlag = 0x10;
constexpr uint32_t kMaxRiffSize = 0xFFFFFFFE;

// One chunk of a walk: its type and data, and where the whole chunk (header,
// data and the padding byte of an odd length) lies in the file.
struct WebpChunk {
    std::span<const uint8_t> type, data;
    size_t begin = 0, end = 0;
};

// How a walk takes a chunk that does not fit: as the end of what is read
// (finding metadata), or as a file that cannot be rewritten.
enum class Walk { Lenient, Strict };

// The chunks of the RIFF, in order. Strict: nothing when one of them does
// not fit in the RIFF's stated size or the file is shorter than that size
// (a missing padding byte after the last chunk is tolerated). Lenient: the
// chunks before the first that does not fit in the file.
std::optional<std::vector<WebpChunk>> WebpChunks(std::span<const uint8_t> webp, Walk walk) {
    if (!TWebPGraphic::CanRead(webp.data(), webp.size()) || webp.size() < kRiffHeader) return std::nullopt;
    const size_t riffSize = LittleEndian32(&webp[4]);
    const bool strict = walk == Walk::Strict;
    if (strict && (riffSize < 4 || riffSize > webp.size() - 8)) return std::nullopt;
    const size_t end = std::min(webp.size(), 8 + riffSize);
    std::vector<WebpChunk> chunks;
    for (size_t at = kRiffHeader; at < end;) {
        const size_t length = end - at < 8 ? 0 : LittleEndian32(&webp[at + 4]);
        if (end - at < 8 || length > end - at - 8) {
            if (strict) return std::nullopt;
            break;
        }
        WebpChunk chunk{webp.subspan(at, 4), webp.subspan(at + 8, length), at, at + 8 + length};
        chunk.end = std::min(end, chunk.end + (length & 1));
        chunks.push_back(chunk);
        at = chunk.end;
    }
    if (chunks.empty()) return std::nullopt;
    return chunks;
}

bool IsMetadataChunk(const WebpChunk& chunk) {
    return StartsWith(chunk.type, "EXIF") || StartsWith(chunk.type, "XMP ");
}

void AppendChunk(std::vector<uint8_t>& out, std::string_view type, std::span<const uint8_t> data) {
    out.insert(out.end(), type.begin(), type.end());
    out.resize(out.size() + 4);
    PutLittleEndian32(&out[out.size() - 4], static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
}

// A chunk as it was, with the padding byte the file may have left off.
void CopyChunk(std::vector<uint8_t>& out, std::span<const uint8_t> webp, const WebpChunk& chunk) {
    out.insert(out.end(), webp.begin() + static_cast<ptrdiff_t>(chunk.begin),
               webp.begin() + static_cast<ptrdiff_t>(chunk.end));
    if (chunk.end - chunk.begin < 8 + chunk.data.size() + (chunk.data.size() & 1)) out.push_back(0);
}

// The canvas of a simple file's one picture, and whether it has alpha.
struct Canvas {
    uint32_t width = 0, height = 0;
    bool alpha = false;
};

std::optional<Canvas> CanvasOf(const WebpChunk& chunk) {
    const std::span<const uint8_t> d = chunk.data;
    if (StartsWith(chunk.type, "VP8 ")) {
        // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit sides.
        if (d.size() < 10 || d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return std::nullopt;
        const Canvas canvas{uint32_t(d[6] | d[7] << 8) & 0x3FFF, uint32_t(d[8] | d[9] << 8) & 0x3FFF, false};
        if (canvas.width == 0 || canvas.height == 0) return std::nullopt;
        return canvas;
    }
    if (StartsWith(chunk.type, "VP8L")) {
        // Signature 0x2F, then sides less one in 14 bits each and the alpha bit.
        if (d.size() < 5 || d[0] != 0x2F) return std::nullopt;
        const uint32_t bits = LittleEndian32(&d[1]);
        return Canvas{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, ((bits >> 28) & 1) != 0};
    }
    return std::nullopt;
}

std::vector<uint8_t> Vp8xPayload(const Canvas& canvas) {
    std::vector<uint8_t> payload(kVp8xPayload, 0);
    payload[0] = canvas.alpha ? kAlphaFlag : 0;
    for (int i = 0; i < 3; ++i) {
        payload[4 + i] = static_cast<uint8_t>((canvas.width - 1) >> (8 * i));
        payload[7 + i] = static_cast<uint8_t>((canvas.height - 1) >> (8 * i));
    }
    return payload;
}

// The RIFF header before `chunks`, its size field counting them.
std::optional<std::vector<uint8_t>> WithRiffHeader(const std::vector<uint8_t>& chunks) {
    if (chunks.size() > kMaxRiffSize - 4) return std::nullopt;
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    PutLittleEndian32(&out[4], static_cast<uint32_t>(chunks.size() + 4));
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

}  // namespace

PictureMetadata WebpMetadata(std::span<const uint8_t> webp) {
    PictureMetadata found;
    const std::optional<std::vector<WebpChunk>> chunks = WebpChunks(webp, Walk::Lenient);
    if (!chunks) return found;
    for (const WebpChunk& chunk : *chunks) {
        if (StartsWith(chunk.type, "EXIF") && found.exif.empty()) {
            const std::span<const uint8_t> tiff = exif::WithoutMark(chunk.data);
            found.exif.assign(tiff.begin(), tiff.end());
        } else if (StartsWith(chunk.type, "XMP ") && found.xmp.empty()) {
            found.xmp.assign(chunk.data.begin(), chunk.data.end());
        }
    }
    return found;
}

Orientation WebpStatedOrientation(std::span<const uint8_t> webp) {
    const std::optional<std::vector<WebpChunk>> chunks = WebpChunks(webp, Walk::Lenient);
    if (!chunks) return kOrientationAsStored;
    const WebpChunk& first = chunks->front();
    if (!StartsWith(first.type, "VP8X") || first.data.empty() || !(first.data[0] & kExifFlag))
        return kOrientationAsStored;
    return ExifOrientation(WebpMetadata(webp).exif);
}

std::optional<std::vector<uint8_t>> WebpWithoutMetadata(std::span<const uint8_t> webp) {
    const std::optional<std::vector<WebpChunk>> chunks = WebpChunks(webp, Walk::Strict);
    if (!chunks) return std::nullopt;
    std::vector<uint8_t> body;
    body.reserve(webp.size());
    for (const WebpChunk& chunk : *chunks) {
        if (IsMetadataChunk(chunk)) continue;
        const size_t at = body.size();
        CopyChunk(body, webp, chunk);
        if (StartsWith(chunk.type, "VP8X") && !chunk.data.empty()) body[at + 8] &= ~(kExifFlag | kXmpFlag);
    }
    return WithRiffHeader(body);
}

std::optional<std::vector<uint8_t>> WebpWithMetadata(std::span<const uint8_t> webp, const PictureMetadata& metadata) {
    const std::optional<std::vector<uint8_t>> stripped = WebpWithoutMetadata(webp);
    if (!stripped) return std::nullopt;
    if (metadata.exif.empty() && metadata.xmp.empty()) return stripped;
    if (metadata.exif.size() > kMaxRiffSize || metadata.xmp.size() > kMaxRiffSize) return std::nullopt;
    const std::optional<std::vector<WebpChunk>> chunks = WebpChunks(*stripped, Walk::Strict);
    if (!chunks) return std::nullopt;
    const WebpChunk& first = chunks->front();
    std::vector<uint8_t> body;
    body.reserve(stripped->size() + metadata.exif.size() + metadata.xmp.size() + 64);
    if (StartsWith(first.type, "VP8X")) {
        if (first.data.size() < kVp8xPayload) return std::nullopt;
        body.assign(stripped->begin() + kRiffHeader, stripped->end());
    } else {
        const std::optional<Canvas> canvas = CanvasOf(first);
        if (!canvas || chunks->size() != 1) return std::nullopt;
        AppendChunk(body, "VP8X", Vp8xPayload(*canvas));
        body.insert(body.end(), stripped->begin() + kRiffHeader, stripped->end());
    }
    // The flags byte follows the VP8X chunk's header.
    if (!metadata.exif.empty()) body[8] |= kExifFlag;
    if (!metadata.xmp.empty()) body[8] |= kXmpFlag;
    if (!metadata.exif.empty()) AppendChunk(body, "EXIF", metadata.exif);
    if (!metadata.xmp.empty()) AppendChunk(body, "XMP ", metadata.xmp);
    return WithRiffHeader(body);
}

}  // namespace tamblor
