/*
 * Reads, removes and replaces the EXIF and XMP blocks of picture files, choosing the format by the
 * file's content and not by its name. JPEG is handled here; other formats are passed on to their
 * own metadata functions. JpegWalker cuts a JPEG stream into pieces: JpegMetadata picks the two
 * blocks out of them, while RewriteJpegMetadata copies the pieces worth keeping into a new stream
 * and puts the new blocks near its front. Stripping a JPEG is the same rewrite with two empty
 * blocks.
 */
#include "imaging/metadata.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "formats/png_reader.h"
#include "formats/webp_reader.h"
#include "imaging/metadata_bytes.h"
#include "imaging/png_metadata.h"
#include "imaging/webp_metadata.h"
#include "imaging/heif_metadata.h"
#include "imaging/jxl_metadata.h"
#include "imaging/tiff_metadata.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

namespace {

using metadata_bytes::StartsWith;

constexpr uint8_t kMarkerSoi = 0xD8;
constexpr uint8_t kMarkerEoi = 0xD9;
constexpr uint8_t kMarkerSos = 0xDA;
constexpr uint8_t kMarkerApp0 = 0xE0;
constexpr uint8_t kMarkerApp1 = 0xE1;
constexpr uint8_t kMarkerApp2 = 0xE2;
constexpr uint8_t kMarkerApp14 = 0xEE;
constexpr uint8_t kMarkerCom = 0xFE;

// The explicit length keeps the terminating zero in the view: 28 characters plus the zero make 29.
// Built from the plain literal, the view would stop before it.
constexpr std::string_view kXmpNamespace{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kJfifMark{"JFIF\0", 5};
constexpr std::string_view kIccMark{"ICC_PROFILE\0", 12};
constexpr std::string_view kAdobeMark{"Adobe", 5};

// --- JPEG marker segments -------------------------------------------------------

// One step of a walk over a JPEG stream: a marker segment, a marker without a
// length, or a run of entropy-coded data after a scan header.
struct JpegPiece {
    // End covers two cases that `marker` tells apart: 0xD9 when an end marker was read, 0 when the
    // bytes simply ran out.
    enum class Kind { Segment, Standalone, Entropy, End, Malformed } kind = Kind::End;
    uint8_t marker = 0;
    size_t begin = 0, end = 0;         // the whole piece, marker included
    // Points into the caller's buffer, so a piece must not outlive the stream it was cut from.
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

    // Pieces come in stream order, and `at_` moves past each one. Stray bytes skipped before a
    // marker belong to no piece, so a copy made from the pieces loses them.
    JpegPiece Next() {
        JpegPiece piece;
        if (!valid_) return Malformed();
        if (at_ >= bytes_.size()) return piece;  // End
        piece.begin = at_;
        // A scan header or restart marker was just returned. The piece may be empty when another
        // marker follows at once.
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
        // For 12 FF 00 FF FF E1, the 12 and the FF 00 pair are passed over, `begin` lands on the
        // second FF, and the marker is E1. The extra FF stays part of the piece.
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
            // Jumping to the end after the end marker means bytes behind it are never walked, so a
            // rewrite drops them.
            at_ = piece.marker == kMarkerEoi ? bytes_.size() : p;
            // Scan data goes on after a restart marker, so the next bytes must not be searched for
            // a segment.
            if (piece.marker >= 0xD0 && piece.marker <= 0xD7) inEntropy_ = true;
            return piece;
        }
        if (bytes_.size() - p < 2) return Malformed();
        // The length is big-endian and counts its own two bytes: 00 10 is 16, which leaves a
        // payload of 14. Anything below 2 would make the subtraction below wrap.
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
        // Clearing the flag makes the failure stick: each later Next() gives Malformed again.
        valid_ = false;
        JpegPiece piece;
        piece.kind = JpegPiece::Kind::Malformed;
        return piece;
    }

    // The first marker after entropy-coded data: 0xFF followed by anything
    // but a stuffed zero, a restart marker or another 0xFF.
    size_t EntropyEnd(size_t from) const {
        // In 41 FF 00 42 FF D9 the pair at index 1 is stuffed data, so the result is 4, the FF
        // before D9. With several FF in a row the first is returned, which leaves the fill bytes
        // to the next piece. Data with no further marker runs to the end.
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
    // Reached only by application segments not settled above, and by comments. Tables, frame
    // headers and scan headers fall through and are kept.
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == kMarkerCom) return false;
    return true;
}

constexpr std::string_view kExifMarkText{"Exif\0\0", 6};

// Whether a payload is there and fits one segment behind its mark.
bool Fits(std::string_view mark, std::span<const uint8_t> body) {
    // The mark counts towards the limit, so XMP has 23 bytes less room than EXIF (29 against 6).
    return !body.empty() && mark.size() + body.size() <= kMaxJpegSegmentPayload;
}

// The caller checks Fits first, because the length has only 16 bits. 100 bytes of EXIF give a
// length of 2 + 6 + 100 = 108, written 00 6C, and 110 bytes in all with the marker.
void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, std::string_view mark, std::span<const uint8_t> body) {
    const size_t length = 2 + mark.size() + body.size();
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), mark.begin(), mark.end());
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

// --- finding the metadata ------------------------------------------------------------

PictureMetadata JpegMetadata(std::span<const uint8_t> jpeg) {
    PictureMetadata found;
    // Separate flags rather than a test for empty vectors: a first block with nothing behind its
    // mark still counts, and a later one does not replace it.
    bool haveExif = false, haveXmp = false;
    JpegWalker walker(jpeg);
    for (;;) {
        const JpegPiece piece = walker.Next();
        // A malformed stream ends the search too, but what was found before that point is still
        // returned.
        if (piece.kind != JpegPiece::Kind::Segment && piece.kind != JpegPiece::Kind::Standalone) break;
        if (piece.marker == kMarkerSos) break;
        if (piece.marker != kMarkerApp1) continue;
        const std::span<const uint8_t> payload = piece.payload;
        if (!haveExif && StartsWith(payload, kExifMarkText)) {
            haveExif = true;
            // The six mark bytes are cut off, so the result begins with the TIFF structure, the
            // form RewriteJpegMetadata takes back.
            found.exif.assign(payload.begin() + 6, payload.end());
        } else if (!haveXmp && StartsWith(payload, kXmpNamespace)) {
            haveXmp = true;
            found.xmp.assign(payload.begin() + static_cast<ptrdiff_t>(kXmpNamespace.size()), payload.end());
        }
        if (haveExif && haveXmp) break;
    }
    return found;
}

// The first matching test decides. TIFF can be read here, but the two rewriting functions below
// have no branch for it and return nothing.
PictureMetadata FileMetadata(std::span<const uint8_t> file) {
    if (TJPEGImage::CanRead(file.data(), file.size())) return JpegMetadata(file);
    if (TPNGObject::CanRead(file.data(), file.size())) return PngMetadata(file);
    if (TWebPGraphic::CanRead(file.data(), file.size())) return WebpMetadata(file);
    if (IsHeifFile(file)) return HeifMetadata(file);
    if (IsJxlContainer(file)) return JxlMetadata(file);
    if (IsTiffFile(file)) return TiffMetadata(file);
    return {};
}

// HEIF, JPEG XL and TIFF files get the as-stored orientation here even when FileMetadata finds
// EXIF in them.
Orientation OrientationFromFileExif(std::span<const uint8_t> file) {
    if (TJPEGImage::CanRead(file.data(), file.size())) return ExifOrientation(JpegMetadata(file).exif);
    if (TPNGObject::CanRead(file.data(), file.size())) return ExifOrientation(PngExif(file));
    if (TWebPGraphic::CanRead(file.data(), file.size())) return WebpStatedOrientation(file);
    return kOrientationAsStored;
}

std::optional<std::vector<uint8_t>> FileWithoutMetadata(std::span<const uint8_t> file) {
    // Empty blocks never pass Fits, so the rewrite only removes.
    if (TJPEGImage::CanRead(file.data(), file.size())) return RewriteJpegMetadata(file, {}, {});
    if (TPNGObject::CanRead(file.data(), file.size())) return PngWithoutMetadata(file);
    if (TWebPGraphic::CanRead(file.data(), file.size())) return WebpWithoutMetadata(file);
    if (IsHeifFile(file)) return HeifWithoutMetadata(file);
    if (IsJxlContainer(file) || IsJxlCodestream(file)) return JxlWithoutMetadata(file);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> FileWithMetadata(std::span<const uint8_t> file, const PictureMetadata& metadata) {
    if (TJPEGImage::CanRead(file.data(), file.size())) return RewriteJpegMetadata(file, metadata.exif, metadata.xmp);
    if (TPNGObject::CanRead(file.data(), file.size())) return PngWithMetadata(file, metadata);
    if (TWebPGraphic::CanRead(file.data(), file.size())) return WebpWithMetadata(file, metadata);
    if (IsHeifFile(file)) return HeifWithMetadata(file, metadata);
    if (IsJxlContainer(file) || IsJxlCodestream(file)) return JxlWithMetadata(file, metadata);
    return std::nullopt;
}

// --- JPEG segments out and in ----------------------------------------------------------

std::optional<std::vector<uint8_t>> RewriteJpegMetadata(std::span<const uint8_t> jpeg, std::span<const uint8_t> exif,
                                                        std::span<const uint8_t> xmp) {
    JpegWalker walker(jpeg);
    if (!walker.Valid()) return std::nullopt;
    std::vector<uint8_t> out;
    // The marks and segment headers add at most 10 + 33 = 43 bytes, so 64 spare bytes avoid a
    // reallocation.
    out.reserve(jpeg.size() + exif.size() + xmp.size() + 64);
    out.push_back(0xFF);
    out.push_back(kMarkerSoi);

    bool inserted = false;
    const auto insert = [&] {
        inserted = true;
        // A block too large for one segment is left out without failing the rewrite;
        // JpegMetadataBytes counts it as 0.
        if (Fits(kExifMarkText, exif)) AppendSegment(out, kMarkerApp1, kExifMarkText, exif);
        if (Fits(kXmpNamespace, xmp)) AppendSegment(out, kMarkerApp1, kXmpNamespace, xmp);
    };

    for (bool first = true;; first = false) {
        const JpegPiece piece = walker.Next();
        if (piece.kind == JpegPiece::Kind::Malformed) return std::nullopt;
        const bool leadingJfif = first && piece.kind == JpegPiece::Kind::Segment && piece.marker == kMarkerApp0 &&
                                 StartsWith(piece.payload, kJfifMark);
        // A JFIF segment has to come straight after the start marker, so the new blocks wait for
        // the piece behind it. With JFIF then a table, they land between the two; without JFIF
        // they come first. Running before the End test, this also serves a stream with no other
        // pieces.
        if (!inserted && !leadingJfif) insert();
        if (piece.kind == JpegPiece::Kind::End) {
            // A stream that ran out without an end marker stays without one.
            if (piece.marker == kMarkerEoi) {
                out.push_back(0xFF);
                out.push_back(kMarkerEoi);
            }
            break;
        }
        // The old EXIF and XMP go here with the other unneeded segments, so the new blocks never
        // stand beside them.
        if (piece.kind == JpegPiece::Kind::Segment && !KeepSegment(piece.marker, piece.payload)) continue;
        out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(piece.begin),
                   jpeg.begin() + static_cast<ptrdiff_t>(piece.end));
    }
    return out;
}

// Uses the same Fits test as the rewrite, so the sum matches what is really inserted. The 4 is the
// marker and the length field.
size_t JpegMetadataBytes(std::span<const uint8_t> exif, std::span<const uint8_t> xmp) {
    size_t bytes = 0;
    if (Fits(kExifMarkText, exif)) bytes += 4 + kExifMarkText.size() + exif.size();
    if (Fits(kXmpNamespace, xmp)) bytes += 4 + kXmpNamespace.size() + xmp.size();
    return bytes;
}

}  // namespace tamblor
