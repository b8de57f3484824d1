/*
 * Reads, removes and inserts Exif and XMP in JPEG XL data, which is either a bare codestream or a
 * container of top-level boxes. Reading walks the boxes and unpacks Brotli-compressed ones through
 * ContentOf. Removal copies the remaining boxes unchanged, and insertion builds on removal so that
 * old metadata does not stay beside the new. A bare codestream has no boxes, so it is wrapped in a
 * container only when there is metadata to add.
 */
#include "imaging/jxl_metadata.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "imaging/iso_boxes.h"

namespace tamblor {

namespace {

using iso::Box;
using iso::FourCc;

constexpr std::array<uint8_t, 12> kSignatureBox = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::array<uint8_t, 12> kFileType = {'j', 'x', 'l', ' ', 0, 0, 0, 0, 'j', 'x', 'l', ' '};

constexpr uint32_t kFtyp = FourCc("ftyp");
constexpr uint32_t kExif = FourCc("Exif");
constexpr uint32_t kXml = FourCc("xml ");
constexpr uint32_t kJumb = FourCc("jumb");
constexpr uint32_t kBrob = FourCc("brob");
constexpr uint32_t kJbrd = FourCc("jbrd");
constexpr uint32_t kJxlc = FourCc("jxlc");
constexpr uint32_t kJxlp = FourCc("jxlp");

// Largest decompressed `brob` payload taken: metadata is far smaller.
constexpr size_t kMaxDecompressed = size_t{16} << 20;

// Decides what removal drops, which is more than JxlMetadata reads: `jumb` and `jbrd` go too, and
// a `brob` box goes whatever type it wraps, without being decompressed.
bool IsMetadataBox(uint32_t type) {
    return type == kExif || type == kXml || type == kJumb || type == kBrob || type == kJbrd;
}

using BrotliDecoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// The Brotli stream decompressed, or nothing when it is damaged, cut short or
// larger than kMaxDecompressed.
std::optional<std::vector<uint8_t>> Decompressed(std::span<const uint8_t> compressed) {
    const BrotliDecoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(size_t{1} << 16);
    size_t availableIn = compressed.size();
    const uint8_t* nextIn = compressed.data();
    for (;;) {
        // The output window is reset each round, while `availableIn` and `nextIn` carry the
        // decoder's progress through the input.
        size_t availableOut = chunk.size();
        uint8_t* nextOut = chunk.data();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        const size_t produced = chunk.size() - availableOut;
        // `out` never exceeds the limit, so the subtraction cannot wrap. Checking before the
        // insert keeps a small input from expanding without bound; exactly 16 MiB still passes.
        if (produced > kMaxDecompressed - out.size()) return std::nullopt;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(produced));
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        // All input was supplied at the start, so a request for more means the stream is cut
        // short.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

// A metadata box's type and content, a `brob` box's decompressed.
struct Content {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};

std::optional<Content> ContentOf(std::span<const uint8_t> file, const Box& box) {
    const std::span<const uint8_t> payload = file.subspan(box.payload, box.PayloadSize());
    if (box.type != kBrob) return Content{box.type, {payload.begin(), payload.end()}};
    iso::Reader reader(payload);
    const uint32_t type = reader.U32();
    // A `brob` payload starts with the 4-byte type of the box it wraps. Only Exif and XMP are
    // unpacked, so other wrapped types cost no decompression.
    if (!reader.Ok() || (type != kExif && type != kXml)) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = Decompressed(payload.subspan(4));
    if (!bytes) return std::nullopt;
    return Content{type, std::move(*bytes)};
}

std::optional<std::vector<Box>> ContainerBoxes(std::span<const uint8_t> file) {
    if (!IsJxlContainer(file)) return std::nullopt;
    return iso::ReadBoxes(file);
}

bool IsCodestreamBox(const Box& box) { return box.type == kJxlc || box.type == kJxlp; }

}  // namespace

bool IsJxlContainer(std::span<const uint8_t> file) {
    return file.size() >= kSignatureBox.size() && std::equal(kSignatureBox.begin(), kSignatureBox.end(), file.begin());
}

bool IsJxlCodestream(std::span<const uint8_t> file) { return file.size() >= 2 && file[0] == 0xFF && file[1] == 0x0A; }

PictureMetadata JxlMetadata(std::span<const uint8_t> file) {
    PictureMetadata found;
    const std::optional<std::vector<Box>> boxes = ContainerBoxes(file);
    if (!boxes) return found;
    for (const Box& box : *boxes) {
        if (box.type != kExif && box.type != kXml && box.type != kBrob) continue;
        std::optional<Content> content = ContentOf(file, box);
        // A box that cannot be unpacked is passed over, and later boxes can still supply the
        // metadata.
        if (!content) continue;
        // An Exif box without a valid TIFF header leaves `found.exif` empty, so the first usable
        // one wins rather than simply the first.
        if (content->type == kExif && found.exif.empty()) found.exif = iso::TiffOfExifPayload(content->bytes);
        if (content->type == kXml && found.xmp.empty()) found.xmp = std::move(content->bytes);
    }
    return found;
}

std::optional<std::vector<uint8_t>> JxlWithoutMetadata(std::span<const uint8_t> file) {
    if (IsJxlCodestream(file)) return std::vector<uint8_t>(file.begin(), file.end());
    const std::optional<std::vector<Box>> boxes = ContainerBoxes(file);
    if (!boxes) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(file.size());
    // Boxes are copied whole, headers included and in their old order. Since they are top-level,
    // no enclosing size needs adjusting.
    for (const Box& box : *boxes)
        if (!IsMetadataBox(box.type))
            out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(box.begin),
                       file.begin() + static_cast<ptrdiff_t>(box.end));
    return out;
}

std::optional<std::vector<uint8_t>> JxlWithMetadata(std::span<const uint8_t> file, const PictureMetadata& metadata) {
    std::vector<uint8_t> metadataBoxes;
    if (!metadata.exif.empty()) iso::AppendBox(metadataBoxes, kExif, iso::ExifPayload(metadata.exif));
    if (!metadata.xmp.empty()) iso::AppendBox(metadataBoxes, kXml, metadata.xmp);

    if (IsJxlCodestream(file)) {
        // With nothing to add, the bare codestream is returned as it came instead of being
        // wrapped.
        if (metadataBoxes.empty()) return std::vector<uint8_t>(file.begin(), file.end());
        std::vector<uint8_t> out(kSignatureBox.begin(), kSignatureBox.end());
        iso::AppendBox(out, kFtyp, kFileType);
        out.insert(out.end(), metadataBoxes.begin(), metadataBoxes.end());
        iso::AppendBox(out, kJxlc, file);
        return out;
    }
    const std::optional<std::vector<uint8_t>> stripped = JxlWithoutMetadata(file);
    if (!stripped) return std::nullopt;
    // Walks the stripped bytes afresh, because positions taken from `file` would be off after any
    // removed box.
    const std::optional<std::vector<Box>> boxes = iso::ReadBoxes(*stripped);
    if (!boxes) return std::nullopt;
    // The codestream may be one `jxlc` box or several `jxlp` parts; the first of either marks the
    // spot. Without one there is no place to insert, and the call gives nothing.
    const auto codestream = std::find_if(boxes->begin(), boxes->end(), IsCodestreamBox);
    if (codestream == boxes->end()) return std::nullopt;
    std::vector<uint8_t> out(*stripped);
    // Inserting ahead of the codestream matters when its box has size 0 and runs to the end of the
    // file: boxes appended after it would be taken as part of its payload.
    out.insert(out.begin() + static_cast<ptrdiff_t>(codestream->begin), metadataBoxes.begin(), metadataBoxes.end());
    return out;
}

}  // namespace tamblor
