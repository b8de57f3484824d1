/*
 * Turns the bytes of a WebP file into one 32-bit bitmap with the help of libwebp. Decoding checks
 * the canvas size first, then parses the chunks, and has libwebp write the first frame straight
 * into its place on the canvas bitmap. Colour conversion and orientation follow on the finished
 * canvas. The demuxer and its iterators point into the input bytes, so those bytes must outlive
 * them; small wrapper types release the libwebp objects on every exit, exceptions included.
 */
#include "formats/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "graphics/checked_size.h"
#include "graphics/colour_profile.h"
#include "graphics/orientation.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "WebP";
// A lossless picture of one colour costs next to nothing per pixel, and an
// animation's canvas can be far larger than its frames; this bounds what a
// small file may ask us to allocate.
constexpr uint64_t kMaxPixelsPerByte = 4096;

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// Releases a frame or chunk iterator on every path.
struct FrameIterator {
    WebPIterator it{};
    ~FrameIterator() { WebPDemuxReleaseIterator(&it); }
};
struct ChunkIterator {
    WebPChunkIterator it{};
    ~ChunkIterator() { WebPDemuxReleaseChunkIterator(&it); }
};

// Maps a libwebp status to this program's exceptions; `where` names the part of the file in the
// message. Running out of memory stays std::bad_alloc, so it is not reported as damage to the
// file.
[[noreturn]] void ThrowStatus(VP8StatusCode status, const char* where) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA:
            ThrowEndsEarly(kFormat, std::string(", in the ") + where);
        case VP8_STATUS_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            ThrowDamaged(kFormat, std::string("the ") + where + " uses a feature this decoder does not know");
        default:
            ThrowDamaged(kFormat, std::string("the ") + where + " is invalid");
    }
}

void CheckCanvas(uint32_t width, uint32_t height, size_t fileBytes) {
    ValidateImageDimensions(width, height, "the WebP image");
    // Widening before the multiplication keeps the pixel count from wrapping at 32 bits.
    CheckPlausibleSize(uint64_t{width} * height, fileBytes, kMaxPixelsPerByte, kFormat);
}

// An extended file states its canvas in 24-bit fields, so it can ask for more
// than libwebp itself accepts; the canvas is checked here first so that such a
// file is called too large (or a bomb) rather than damaged or short.
void CheckExtendedCanvas(std::span<const uint8_t> bytes) {
    // The canvas fields end at byte 29, hence the minimum of 30. Shorter files and those without a
    // VP8X chunk are left to the header check by libwebp.
    if (bytes.size() < 30 || std::memcmp(bytes.data() + 12, "VP8X", 4) != 0) return;
    // Each side is stored as a little-endian 24-bit number one less than the real size: bytes 7F
    // 07 00 give 0x077F = 1919, so the side is 1920.
    CheckCanvas(1 + (bytes[24] | (bytes[25] << 8) | (bytes[26] << 16)),
                1 + (bytes[27] | (bytes[28] << 8) | (bytes[29] << 16)), bytes.size());
}

// The chunk's bytes, or an empty span when the file has no such chunk.
std::span<const uint8_t> ChunkBytes(const WebPDemuxer* demux, const char* fourcc, ChunkIterator& chunk) {
    // The returned span points into memory the demuxer refers to, so use it while both the demuxer
    // and `chunk` are alive. The 1 asks for the first chunk of that name.
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &chunk.it)) return {};
    return {chunk.it.chunk.bytes, chunk.it.chunk.size};
}

constexpr FormatExtension kExtensions[] = {{"webp", "WebP image"}};

}  // namespace

const FormatDescriptor kWebpFormat{.ClassName = "TWebPGraphic",
                                   .FormatName = kFormat,
                                   .Create = CreateGraphic<TWebPGraphic>,
                                   .Extensions = kExtensions,
                                   .CanRead = TWebPGraphic::CanRead,
                                   .RecognitionRank = 55};

bool TWebPGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return count >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

DecodedPicture TWebPGraphic::Decode(std::span<const uint8_t> bytes) {
    CheckExtendedCanvas(bytes);
    WebPBitstreamFeatures features;
    const VP8StatusCode headerStatus = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (headerStatus != VP8_STATUS_OK) ThrowStatus(headerStatus, "header");

    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    // The partial parser also reports how far it got, which lets a file cut short be told apart
    // from one with malformed chunks.
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
    if (state == WEBP_DEMUX_PARSE_ERROR || !demux) ThrowDamaged(kFormat, "its chunks are not in order");
    if (state != WEBP_DEMUX_DONE) ThrowEndsEarly(kFormat, ", in its chunks");

    const uint32_t canvasWidth = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const uint32_t canvasHeight = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    CheckCanvas(canvasWidth, canvasHeight, bytes.size());

    // The first frame, placed on a transparent canvas.
    FrameIterator frame;
    // Frames count from 1; asking for 0 would give the last one.
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame.it)) ThrowDamaged(kFormat, "the file holds no picture");
    if (!frame.it.complete) ThrowEndsEarly(kFormat, ", in the first frame");
    const WebPData& fragment = frame.it.fragment;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw std::bad_alloc();
    // This reads the size from the frame's own bitstream, to be compared with the size its
    // container chunk states.
    const VP8StatusCode frameStatus = WebPGetFeatures(fragment.bytes, fragment.size, &config.input);
    if (frameStatus != VP8_STATUS_OK) ThrowStatus(frameStatus, "first frame");
    const int width = config.input.width, height = config.input.height;
    // The decoder writes directly into the canvas, so a frame reaching past it would spill into
    // other rows or beyond the buffer. On a canvas 400 wide, a frame 120 wide at offset 300 ends
    // at 420 and is refused.
    if (width != frame.it.width || height != frame.it.height || frame.it.x_offset < 0 || frame.it.y_offset < 0 ||
        uint64_t(frame.it.x_offset) + uint64_t(width) > canvasWidth ||
        uint64_t(frame.it.y_offset) + uint64_t(height) > canvasHeight)
        ThrowDamaged(kFormat, "the first frame does not fit its canvas");

    const bool coversCanvas = uint32_t(width) == canvasWidth && uint32_t(height) == canvasHeight;
    Bitmap pixels = NewReaderBitmap(static_cast<int>(canvasWidth), static_cast<int>(canvasHeight), kFormat, 0);
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    // Output starts at the frame's top-left pixel but advances by the canvas stride, so canvas
    // pixels around the frame keep their values.
    config.output.u.RGBA.rgba = pixels.ScanLine(frame.it.y_offset) + size_t(4) * size_t(frame.it.x_offset);
    config.output.u.RGBA.stride = static_cast<int>(pixels.Stride());
    // The last row counts only its own pixels, because a full stride from an offset start could
    // pass the end of the buffer. A 50 x 20 frame on a stride of 400 needs 400 * 19 + 200 = 7800
    // bytes.
    config.output.u.RGBA.size = pixels.Stride() * size_t(height - 1) + size_t(4) * size_t(width);
    const VP8StatusCode decodeStatus = WebPDecode(fragment.bytes, fragment.size, &config);
    // Done before the status is looked at, so the failure path releases it too. The pixels are
    // external memory and stay with the bitmap.
    WebPFreeDecBuffer(&config.output);
    if (decodeStatus != VP8_STATUS_OK) ThrowStatus(decodeStatus, "image data");

    if (flags & ICCP_FLAG) {
        ChunkIterator icc;
        ConvertBitmapToSrgb(pixels, ChunkBytes(demux.get(), "ICCP", icc));
    }
    // Orientation may swap width and height, so it must wait until the frame offsets have been
    // applied to the unrotated canvas.
    if (flags & EXIF_FLAG) {
        ChunkIterator exif;
        OrientBitmap(pixels, ExifOrientation(ChunkBytes(demux.get(), "EXIF", exif)));
    }
    // A frame smaller than the canvas leaves transparent surroundings, so the picture has alpha
    // even if the frame itself has none.
    const bool hasAlpha = config.input.has_alpha || !coversCanvas;
    return {std::move(pixels), hasAlpha, nullptr};
}

}  // namespace tamblor
