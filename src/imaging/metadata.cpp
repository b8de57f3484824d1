#include "imaging/metadata.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "formats/png_reader.h"
#include "formats/webp_reader.h"
#include "graphics/exif_structure.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

namespace {

using exif::TiffBytes;

constexpr uint8_t kMarkerSoi = 0xD8;
constexpr uint8_t kMarkerEoi = 0xD9;
constexpr uint8_t kMarkerSos = 0xDA;
constexpr uint8_t kMarkerApp0 = 0xE0;
constexpr uint8_t kMarkerApp1 = 0xE1;
constexpr uint8_t kMarkerApp2 = 0xE2;
constexpr uint8_t kMarkerApp14 = 0xEE;
constexpr uint8_t kMarkerCom = 0xFE;

constexpr std::string_view kXmpNamespace{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kJfifMark{"JFIF\0", 5};
constexpr std::string_view kIccMark{"ICC_PROFILE\0", 12};
constexpr std::string_view kAdobeMark{"Adobe", 5};

bool StartsWith(std::span<const uint8_t> bytes, std::string_view mark) {
    return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
}

// --- JPEG marker segments -------------------------------------------------------

// One step of a walk over a JPEG stream: a marker segment, a marker without a
// length, or a run of entropy-coded data after a scan header.
struct JpegPiece {
    enum class Kind { Segment, Standalone, Entropy, End, Malformed } kind = Kind::End;
    uint8_t marker = 0;
    size_t begin = 0, end = 0;         // the whole piece, marker included
    std::span<const uint8_t> payload;  // a segment's bytes after its length field
};

// Walks the stream from its SOI. Each Next() gives one piece; after a scan
// header the entropy-coded data up to the next marker is one piece. A stream
// that ends inside entropy-coded data or between segments ends there (the
// decoder reads such a stream too); one that ends inside a segment, or has a
// second SOI, is malformed.
class JpegWalker {
  public:
    explicit JpegWalker(std::span<const uint8_t> jpeg) : bytes_(jpeg) {
        valid_ = jpeg.size() >= 2 && jpeg[0] == 0xFF && jpeg[1] == kMarkerSoi;
        at_ = 2;
    }
    bool Valid() const { return valid_; }

    JpegPiece Next() {
        JpegPiece piece;
        if (!valid_) return Malformed();
        if (at_ >= bytes_.size()) return piece;  // End
        piece.begin = at_;
        if (inEntropy_) {
            inEntropy_ = false;
            piece.kind = JpegPiece::Kind::Entropy;
            piece.end = EntropyEnd(at_);
            at_ = piece.end;
            return piece;
        }
        // As the decoder does, bytes where a marker belongs are skipped (a
        // 0xFF 0x00 pair among them), and fill bytes before a marker too.
        size_t p = at_;
        for (;;) {
            while (p < bytes_.size() && bytes_[p] != 0xFF) ++p;
            piece.begin = p;
            while (p < bytes_.size() && bytes_[p] == 0xFF) ++p;
            if (p >= bytes_.size()) return JpegPiece{};  // End, as the decoder sees it
            if (bytes_[p] != 0) break;
            ++p;
        }
        piece.marker = bytes_[p++];
        if (piece.marker == kMarkerSoi) return Malformed();
        if (piece.marker == kMarkerEoi || piece.marker == 0x01 || (piece.marker >= 0xD0 && piece.marker <= 0xD7)) {
            piece.kind = piece.marker == kMarkerEoi ? JpegPiece::Kind::End : JpegPiece::Kind::Standalone;
            piece.end = p;
            at_ = piece.marker == kMarkerEoi ? bytes_.size() : p;
            if (piece.marker >= 0xD0 && piece.marker <= 0xD7) inEntropy_ = true;
            return piece;
        }
        if (bytes_.size() - p < 2) return Malformed();
        const size_t length = static_cast<size_t>(bytes_[p]) << 8 | bytes_[p + 1];
        if (length < 2 || length > bytes_.size() - p) return Malformed();
        piece.kind = JpegPiece::Kind::Segment;
        piece.payload = bytes_.subspan(p + 2, length - 2);
        piece.end = p + length;
        at_ = piece.end;
        if (piece.marker == kMarkerSos) inEntropy_ = true;
        return piece;
    }

  private:
    JpegPiece Malformed() {
        valid_ = false;
        JpegPiece piece;
        piece.kind = JpegPiece::Kind::Malformed;
        return piece;
    }

    // The first marker after entropy-coded data: 0xFF followed by anything
    // but a stuffed zero, a restart marker or another 0xFF.
    size_t EntropyEnd(size_t from) const {
        const uint8_t* data = bytes_.data();
        const size_t size = bytes_.size();
        for (size_t p = from; p + 1 < size; ++p) {
            if (data[p] != 0xFF) continue;
            size_t q = p + 1;
            while (q < size && data[q] == 0xFF) ++q;
            if (q >= size) return size;
            const uint8_t next = data[q];
            if (next == 0 || (next >= 0xD0 && next <= 0xD7)) {
                p = q;
                continue;
            }
            return p;
        }
        return size;
    }

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool valid_ = false;
    bool inEntropy_ = false;
};

// Whether a recompression keeps the segment: what decoding and colour need.
bool KeepSegment(uint8_t marker, std::span<const uint8_t> payload) {
    if (marker == kMarkerApp0) return StartsWith(payload, kJfifMark);
    if (marker == kMarkerApp2) return StartsWith(payload, kIccMark);
    if (marker == kMarkerApp14) return StartsWith(payload, kAdobeMark);
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == kMarkerCom) return false;
    return true;
}

constexpr std::string_view kExifMarkText{"Exif\0\0", 6};

// Whether a payload is there and fits one segment behind its mark.
bool Fits(std::string_view mark, std::span<const uint8_t> body) {
    return !body.empty() && mark.size() + body.size() <= kMaxJpegSegmentPayload;
}

void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, std::string_view mark, std::span<const uint8_t> body) {
    const size_t length = 2 + mark.size() + body.size();
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), mark.begin(), mark.end());
    out.insert(out.end(), body.begin(), body.end());
}

// --- EXIF directories -------------------------------------------------------------

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagStripOffsets = 0x0111;
constexpr uint16_t kTagStripByteCounts = 0x0117;
constexpr uint16_t kTagThumbnailOffset = 0x0201;
constexpr uint16_t kTagThumbnailLength = 0x0202;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagGpsIfd = 0x8825;
constexpr uint16_t kTagInteropIfd = 0xA005;
constexpr size_t kMaxDirectories = 8;

// Bytes per value of a TIFF field type; 0 for types this parser does not know.
size_t TypeSize(uint16_t type) {
    static constexpr std::array<uint8_t, 14> kSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < kSizes.size() ? kSizes[type] : 0;
}

// The bytes a directory occupies: its table and next-directory field, and
// every value stored outside the table.
struct DirectorySpan {
    size_t begin = 0, end = 0;
    std::vector<size_t> subDirectories;
    uint32_t thumbnailOffset = 0, thumbnailLength = 0;
};

// Reads the directory at `at`; nothing when it or one of its values lies
// outside the structure or has a type of unknown size.
std::optional<DirectorySpan> ReadDirectory(const TiffBytes& tiff, size_t at) {
    const size_t size = tiff.Size();
    if (at < 8 || at > size - 2) return std::nullopt;
    const size_t count = tiff.U16(at);
    if (count > (size - at - 2) / exif::kEntrySize) return std::nullopt;
    DirectorySpan span;
    span.begin = at;
    span.end = at + 2 + count * exif::kEntrySize + 4;
    if (span.end > size) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = at + 2 + exif::kEntrySize * i;
        const uint16_t tag = tiff.U16(entry);
        const uint16_t type = tiff.U16(entry + 2);
        const uint32_t values = tiff.U32(entry + 4);
        const size_t unit = TypeSize(type);
        if (unit == 0 || values > size / unit) return std::nullopt;
        const size_t bytes = unit * values;
        const uint32_t value = tiff.U32(entry + 8);
        if (bytes > 4) {
            if (value < 8 || value > size - bytes) return std::nullopt;
            span.begin = std::min<size_t>(span.begin, value);
            span.end = std::max<size_t>(span.end, value + bytes);
        }
        const bool single = values == 1 && bytes <= 4;
        if ((tag == kTagExifIfd || tag == kTagGpsIfd || tag == kTagInteropIfd) && single)
            span.subDirectories.push_back(value);
        if ((tag == kTagThumbnailOffset || tag == kTagStripOffsets) && single)
            span.thumbnailOffset = type == exif::kTypeShort ? tiff.U16(entry + 8) : value;
        if ((tag == kTagThumbnailLength || tag == kTagStripByteCounts) && single)
            span.thumbnailLength = type == exif::kTypeShort ? tiff.U16(entry + 8) : value;
        if (tag == kTagStripOffsets && !single) return std::nullopt;  // several strips: not a simple thumbnail
    }
    return span;
}

// The end of everything IFD0 and the directories it links hold; nothing when
// one of them cannot be bounded.
std::optional<size_t> LinkedDataEnd(const TiffBytes& tiff, size_t ifd0) {
    std::vector<size_t> pending{ifd0}, seen;
    size_t end = 0;
    while (!pending.empty()) {
        const size_t at = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
        if (seen.size() == kMaxDirectories) return std::nullopt;
        seen.push_back(at);
        const std::optional<DirectorySpan> span = ReadDirectory(tiff, at);
        if (!span) return std::nullopt;
        end = std::max(end, span->end);
        pending.insert(pending.end(), span->subDirectories.begin(), span->subDirectories.end());
    }
    return end;
}

// Where the thumbnail directory and its data begin, when they end the
// structure and lie after everything else IFD0 links: the length to cut to.
std::optional<size_t> ThumbnailCut(const TiffBytes& tiff, size_t ifd0, size_t ifd1) {
    const std::optional<size_t> kept = LinkedDataEnd(tiff, ifd0);
    const std::optional<DirectorySpan> thumb = ReadDirectory(tiff, ifd1);
    if (!kept || !thumb) return std::nullopt;
    size_t begin = thumb->begin, end = thumb->end;
    if (thumb->thumbnailLength > 0) {
        if (thumb->thumbnailOffset < 8 || thumb->thumbnailOffset > tiff.Size() ||
            thumb->thumbnailLength > tiff.Size() - thumb->thumbnailOffset)
            return std::nullopt;
        begin = std::min<size_t>(begin, thumb->thumbnailOffset);
        end = std::max<size_t>(end, size_t(thumb->thumbnailOffset) + thumb->thumbnailLength);
    }
    // One byte of padding after the thumbnail is common (even offsets).
    if (begin < *kept || end + 1 < tiff.Size()) return std::nullopt;
    return begin;
}

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// --- finding the metadata ------------------------------------------------------------

PictureMetadata JpegMetadata(std::span<const uint8_t> jpeg) {
    PictureMetadata found;
    bool haveExif = false, haveXmp = false;
    JpegWalker walker(jpeg);
    for (;;) {
        const JpegPiece piece = walker.Next();
        if (piece.kind != JpegPiece::Kind::Segment && piece.kind != JpegPiece::Kind::Standalone) break;
        if (piece.marker == kMarkerSos) break;
        if (piece.marker != kMarkerApp1) continue;
        const std::span<const uint8_t> payload = piece.payload;
        if (!haveExif && StartsWith(payload, kExifMarkText)) {
            haveExif = true;
            found.exif.assign(payload.begin() + 6, payload.end());
        } else if (!haveXmp && StartsWith(payload, kXmpNamespace)) {
            haveXmp = true;
            found.xmp.assign(payload.begin() + static_cast<ptrdiff_t>(kXmpNamespace.size()), payload.end());
        }
        if (haveExif && haveXmp) break;
    }
    return found;
}

std::vector<uint8_t> PngExif(std::span<const uint8_t> png) {
    if (!TPNGObject::CanRead(png.data(), png.size())) return {};
    size_t at = sizeof kPngSignature;
    while (png.size() - at >= 12) {
        const size_t length = static_cast<size_t>(png[at]) << 24 | static_cast<size_t>(png[at + 1]) << 16 |
                              static_cast<size_t>(png[at + 2]) << 8 | png[at + 3];
        if (length > png.size() - at - 12) break;
        const std::span<const uint8_t> type = png.subspan(at + 4, 4);
        const std::span<const uint8_t> data = png.subspan(at + 8, length);
        if (StartsWith(type, "eXIf")) return {data.begin(), data.end()};
        if (StartsWith(type, "IEND")) break;
        at += 12 + length;
    }
    return {};
}

PictureMetadata WebpMetadata(std::span<const uint8_t> webp) {
    PictureMetadata found;
    if (!TWebPGraphic::CanRead(webp.data(), webp.size())) return found;
    const size_t riffEnd = std::min<size_t>(
        webp.size(), size_t(8) + (static_cast<size_t>(webp[4]) | static_cast<size_t>(webp[5]) << 8 |
                                  static_cast<size_t>(webp[6]) << 16 | static_cast<size_t>(webp[7]) << 24));
    size_t at = 12;  // after the RIFF header
    while (at + 8 <= riffEnd) {
        const size_t length = static_cast<size_t>(webp[at + 4]) | static_cast<size_t>(webp[at + 5]) << 8 |
                              static_cast<size_t>(webp[at + 6]) << 16 | static_cast<size_t>(webp[at + 7]) << 24;
        if (length > riffEnd - at - 8) break;
        const std::span<const uint8_t> type = webp.subspan(at, 4);
        const std::span<const uint8_t> data = webp.subspan(at + 8, length);
        if (StartsWith(type, "EXIF") && found.exif.empty()) {
            const std::span<const uint8_t> tiff = exif::WithoutMark(data);
            found.exif.assign(tiff.begin(), tiff.end());
        } else if (StartsWith(type, "XMP ") && found.xmp.empty()) {
            found.xmp.assign(data.begin(), data.end());
        }
        at += 8 + length + (length & 1);
    }
    return found;
}

PictureMetadata FileMetadata(std::span<const uint8_t> file) {
    if (TJPEGImage::CanRead(file.data(), file.size())) return JpegMetadata(file);
    if (TPNGObject::CanRead(file.data(), file.size())) return {PngExif(file), {}};
    if (TWebPGraphic::CanRead(file.data(), file.size())) return WebpMetadata(file);
    return {};
}

// Scaffolding until every container is walked: the callers' API in place.
std::optional<std::vector<uint8_t>> FileWithoutMetadata(std::span<const uint8_t> file) {
    if (TJPEGImage::CanRead(file.data(), file.size())) return RewriteJpegMetadata(file, {}, {});
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> FileWithMetadata(std::span<const uint8_t> file, const PictureMetadata& metadata) {
    if (TJPEGImage::CanRead(file.data(), file.size())) return RewriteJpegMetadata(file, metadata.exif, metadata.xmp);
    return std::nullopt;
}

PictureMetadata MetadataForOutput(const PictureMetadata& source, int, int, Orientation orientation,
                                  const MetadataChoice&) {
    PictureMetadata kept;
    if (auto exif = CleanExif(source.exif, orientation)) kept.exif = std::move(*exif);
    if (!source.xmp.empty()) kept.xmp = UprightXmp(source.xmp);
    return kept;
}

// --- editing it ------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> CleanExif(std::span<const uint8_t> source, Orientation orientation) {
    const std::span<const uint8_t> tiff = exif::WithoutMark(source);
    const std::optional<exif::Layout> layout = exif::ReadLayout(tiff);
    if (!layout || !layout->complete) return std::nullopt;
    const TiffBytes bytes(tiff, layout->little);
    std::vector<uint8_t> out(tiff.begin(), tiff.end());
    const bool little = layout->little;

    bool stated = false;
    for (size_t i = 0; i < layout->entries && !stated; ++i) {
        const size_t entry = layout->Entry(i);
        if (bytes.U16(entry) != kTagOrientation) continue;
        // Rewritten whole: one SHORT, whatever type and count the source used.
        exif::PutU16(&out[entry + 2], exif::kTypeShort, little);
        exif::PutU32(&out[entry + 4], 1, little);
        exif::PutU32(&out[entry + 8], 0, little);
        exif::PutU16(&out[entry + 8], static_cast<uint16_t>(ValidOrientation(orientation)), little);
        stated = true;
    }
    if (!stated && ValidOrientation(orientation) != kOrientationAsStored) return std::nullopt;

    const size_t next = bytes.U32(layout->NextField());
    if (next != 0) {
        exif::PutU32(&out[layout->NextField()], 0, little);
        if (const std::optional<size_t> cut = ThumbnailCut(bytes, layout->directory, next)) out.resize(*cut);
    }
    return out;
}

std::vector<uint8_t> OrientationOnlyExif(Orientation orientation) {
    const auto value = static_cast<uint8_t>(ValidOrientation(orientation));
    // clang-format off
    return {'M', 'M', 0, 42, 0, 0, 0, 8,                                   // header, IFD0 at 8
            0, 1,                                                          // one entry
            0x01, 0x12, 0, exif::kTypeShort, 0, 0, 0, 1, 0, value, 0, 0,   // Orientation
            0, 0, 0, 0};                                                   // no next directory
    // clang-format on
}

std::vector<uint8_t> UprightXmp(std::span<const uint8_t> xmp) {
    static constexpr std::string_view kName = "tiff:Orientation";
    const std::string_view text(reinterpret_cast<const char*>(xmp.data()), xmp.size());
    std::vector<uint8_t> out;
    out.reserve(xmp.size());
    size_t copied = 0;
    for (size_t at = text.find(kName); at != std::string_view::npos; at = text.find(kName, at + kName.size())) {
        if (at == 0 || at < copied) continue;
        const char before = text[at - 1];
        size_t p = at + kName.size();
        size_t valueBegin = 0, valueEnd = 0;
        if (before == '<') {  // element: <tiff:Orientation>6</tiff:Orientation>
            if (p < text.size() && text[p] != '>' && !IsSpace(static_cast<uint8_t>(text[p]))) continue;
            const size_t close = text.find('>', p);
            if (close == std::string_view::npos || text[close - 1] == '/') continue;
            valueBegin = close + 1;
            valueEnd = text.find('<', valueBegin);
        } else if (IsSpace(static_cast<uint8_t>(before))) {  // attribute: tiff:Orientation="6"
            while (p < text.size() && IsSpace(static_cast<uint8_t>(text[p]))) ++p;
            if (p >= text.size() || text[p] != '=') continue;
            ++p;
            while (p < text.size() && IsSpace(static_cast<uint8_t>(text[p]))) ++p;
            if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) continue;
            valueBegin = p + 1;
            valueEnd = text.find(text[p], valueBegin);
        } else {
            continue;
        }
        if (valueEnd == std::string_view::npos) continue;
        const std::string_view value = text.substr(valueBegin, valueEnd - valueBegin);
        const bool plainNumber = std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                                 std::all_of(value.begin(), value.end(), [](char c) {
                                     return IsSpace(static_cast<uint8_t>(c)) || (c >= '0' && c <= '9');
                                 });
        if (!plainNumber) continue;
        out.insert(out.end(), xmp.begin() + static_cast<ptrdiff_t>(copied),
                   xmp.begin() + static_cast<ptrdiff_t>(valueBegin));
        out.push_back('1');
        copied = valueEnd;
    }
    out.insert(out.end(), xmp.begin() + static_cast<ptrdiff_t>(copied), xmp.end());
    return out;
}

std::optional<std::vector<uint8_t>> RewriteJpegMetadata(std::span<const uint8_t> jpeg, std::span<const uint8_t> exif,
                                                        std::span<const uint8_t> xmp) {
    JpegWalker walker(jpeg);
    if (!walker.Valid()) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(jpeg.size() + exif.size() + xmp.size() + 64);
    out.push_back(0xFF);
    out.push_back(kMarkerSoi);

    bool inserted = false;
    const auto insert = [&] {
        inserted = true;
        if (Fits(kExifMarkText, exif)) AppendSegment(out, kMarkerApp1, kExifMarkText, exif);
        if (Fits(kXmpNamespace, xmp)) AppendSegment(out, kMarkerApp1, kXmpNamespace, xmp);
    };

    for (bool first = true;; first = false) {
        const JpegPiece piece = walker.Next();
        if (piece.kind == JpegPiece::Kind::Malformed) return std::nullopt;
        const bool leadingJfif = first && piece.kind == JpegPiece::Kind::Segment && piece.marker == kMarkerApp0 &&
                                 StartsWith(piece.payload, kJfifMark);
        if (!inserted && !leadingJfif) insert();
        if (piece.kind == JpegPiece::Kind::End) {
            if (piece.marker == kMarkerEoi) {
                out.push_back(0xFF);
                out.push_back(kMarkerEoi);
            }
            break;
        }
        if (piece.kind == JpegPiece::Kind::Segment && !KeepSegment(piece.marker, piece.payload)) continue;
        out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(piece.begin),
                   jpeg.begin() + static_cast<ptrdiff_t>(piece.end));
    }
    return out;
}

size_t JpegMetadataBytes(std::span<const uint8_t> exif, std::span<const uint8_t> xmp) {
    size_t bytes = 0;
    if (Fits(kExifMarkText, exif)) bytes += 4 + kExifMarkText.size() + exif.size();
    if (Fits(kXmpNamespace, xmp)) bytes += 4 + kXmpNamespace.size() + xmp.size();
    return bytes;
}

}  // namespace tamblor
