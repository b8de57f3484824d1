#include "formats/jpeg2000_reader.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "JPEG 2000";
constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, SIZ
// Wavelet coding can describe a flat picture in very few bytes; this bounds
// what a small file may ask the decoder to allocate.
constexpr uint64_t kMaxPixelsPerByte = 4096;
constexpr size_t kMaxComponents = 4;

struct MemorySource {
    const uint8_t* data;
    OPJ_UINT64 size;
    OPJ_UINT64 position;
};

OPJ_SIZE_T ReadProc(void* out, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    if (s->position >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    const OPJ_UINT64 n = std::min<OPJ_UINT64>(count, s->size - s->position);
    std::memcpy(out, s->data + s->position, static_cast<size_t>(n));
    s->position += n;
    return static_cast<OPJ_SIZE_T>(n);
}

OPJ_OFF_T SkipProc(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    if (count < 0) {
        const OPJ_UINT64 back = std::min<OPJ_UINT64>(static_cast<OPJ_UINT64>(-count), s->position);
        s->position -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const OPJ_UINT64 forward = std::min<OPJ_UINT64>(static_cast<OPJ_UINT64>(count), s->size - s->position);
    s->position += forward;
    return static_cast<OPJ_OFF_T>(forward);
}

OPJ_BOOL SeekProc(OPJ_OFF_T offset, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    if (offset < 0 || static_cast<OPJ_UINT64>(offset) > s->size) return OPJ_FALSE;
    s->position = static_cast<OPJ_UINT64>(offset);
    return OPJ_TRUE;
}

// OpenJPEG's first error is kept for the message; nothing is printed.
void OnOpjError(const char* message, void* user) {
    auto* error = static_cast<std::string*>(user);
    if (!error->empty()) return;
    *error = message ? message : "";
    while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
}
void OnOpjMessage(const char*, void*) {}

struct CodecDestroyer {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDestroyer {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDestroyer {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// OpenJPEG reads ahead in large chunks, so where the reading stopped says
// nothing; its own message names a short stream.
[[noreturn]] void ThrowOpjError(const std::string& error, const char* fallback) {
    ThrowDamaged(kFormat, error.empty() ? fallback : error);
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Where the code stream starts: at 0 for a bare one, else in the JP2 file's
// top-level "jp2c" box. Nothing when no box holds one.
std::optional<size_t> CodestreamOffset(std::span<const uint8_t> bytes, bool jp2) {
    if (!jp2) return 0;
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        uint64_t length = BigEndian32(&bytes[at]);
        size_t header = 8;
        if (length == 1) {
            if (bytes.size() - at < 16) return std::nullopt;
            length = (uint64_t{BigEndian32(&bytes[at + 8])} << 32) | BigEndian32(&bytes[at + 12]);
            header = 16;
        }
        if (std::memcmp(&bytes[at + 4], "jp2c", 4) == 0) return at + header;
        if (length == 0 || length < header || length > bytes.size() - at) return std::nullopt;
        at += static_cast<size_t>(length);
    }
    return std::nullopt;
}

// The picture size the code stream's SIZ segment states, checked before
// OpenJPEG reads the header: OpenJPEG sets up every tile while it reads it,
// which for a side far beyond our limits costs it seconds and hundreds of
// megabytes from a few hundred bytes of input.
void ValidateStatedSize(std::span<const uint8_t> bytes, bool jp2) {
    const std::optional<size_t> start = CodestreamOffset(bytes, jp2);
    // SOC, SIZ, Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz.
    if (!start || bytes.size() - *start < 24) return;
    const uint8_t* siz = &bytes[*start];
    if (std::memcmp(siz, kCodestreamStart, sizeof kCodestreamStart) != 0) return;
    const uint32_t xsiz = BigEndian32(siz + 8), ysiz = BigEndian32(siz + 12);
    const uint32_t xosiz = BigEndian32(siz + 16), yosiz = BigEndian32(siz + 20);
    // An empty or inverted area is OpenJPEG's to refuse, with its own words.
    if (xsiz <= xosiz || ysiz <= yosiz) return;
    ValidateImageDimensions(xsiz - xosiz, ysiz - yosiz, "the JPEG 2000 image");
    CheckPlausibleSize(uint64_t{xsiz - xosiz} * (ysiz - yosiz), bytes.size(), kMaxPixelsPerByte, kFormat);
}

// Checks what the header promises before anything is decoded: the picture's
// size, the components' layout and the memory OpenJPEG will take for them.
void ValidateHeader(const opj_image_t& image, size_t fileBytes) {
    if (image.x1 <= image.x0 || image.y1 <= image.y0) ThrowDamaged(kFormat, "the picture area is empty");
    const uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
    ValidateImageDimensions(width, height, "the JPEG 2000 image");
    CheckPlausibleSize(uint64_t{width} * height, fileBytes, kMaxPixelsPerByte, kFormat);
    if (image.numcomps < 1 || image.numcomps > kMaxComponents)
        ThrowDamaged(kFormat, std::to_string(image.numcomps) + " components (1 to 4 are readable)");
    uint64_t decoderBytes = 0;
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (c.dx < 1 || c.dy < 1 || c.dx > 255 || c.dy > 255)
            ThrowDamaged(kFormat, "component sub-sampling out of range");
        if (c.prec < 1 || c.prec > 16)
            ThrowDamaged(kFormat, "component precision of " + std::to_string(c.prec) + " bits (1 to 16 are readable)");
        decoderBytes += CheckedMul(uint64_t{c.w} * c.h, 4, kMaxImageBytes, "the JPEG 2000 image");
    }
    CheckedMul(decoderBytes, 1, kMaxImageBytes, "the JPEG 2000 image");
    if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC ||
        image.color_space == OPJ_CLRSPC_CMYK)
        ThrowDamaged(kFormat, "the colour space (YCC or CMYK) is not supported");
}

// Which decoded component gives each of R, G, B and alpha (-1: none). JP2
// files mark their alpha component; a bare code stream's 2nd of 2 or 4th of 4 is alpha.
struct ComponentRoles {
    int color[3];
    int alpha;
};

ComponentRoles RolesOf(const opj_image_t& image) {
    const int count = static_cast<int>(image.numcomps);
    int alpha = -1;
    for (int i = 0; i < count; ++i)
        if (image.comps[i].alpha) alpha = i;
    if (alpha < 0 && (count == 2 || count == 4)) alpha = count - 1;
    std::vector<int> colors;
    for (int i = 0; i < count; ++i)
        if (i != alpha) colors.push_back(i);
    if (colors.size() >= 3) return {{colors[0], colors[1], colors[2]}, alpha};
    return {{colors[0], colors[0], colors[0]}, alpha};  // gray
}

// A component's samples scaled to 8 bits: v8 = (v * 255 + max / 2) / max with
// max = 2^precision - 1 (for 16 bits: (v * 255 + 32767) / 65535); signed
// samples are moved up by 2^(precision - 1) first, and out-of-range values clamped.
std::vector<uint8_t> ScaleTable(const opj_image_comp_t& c) {
    const int64_t max = (int64_t{1} << c.prec) - 1;
    std::vector<uint8_t> table(static_cast<size_t>(max) + 1);
    for (int64_t v = 0; v <= max; ++v) table[static_cast<size_t>(v)] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    return table;
}

uint8_t Sample(const opj_image_t& image, int component, const std::vector<uint8_t>& table, uint32_t x, uint32_t y) {
    const opj_image_comp_t& c = image.comps[component];
    // Picture coordinates to the component's grid (clamped: edges of odd sizes).
    const int64_t cx = std::clamp<int64_t>(int64_t{(image.x0 + x) / c.dx} - c.x0, 0, int64_t{c.w} - 1);
    const int64_t cy = std::clamp<int64_t>(int64_t{(image.y0 + y) / c.dy} - c.y0, 0, int64_t{c.h} - 1);
    int64_t v = c.data[static_cast<size_t>(cy) * c.w + static_cast<size_t>(cx)];
    if (c.sgnd) v += int64_t{1} << (c.prec - 1);
    v = std::clamp<int64_t>(v, 0, static_cast<int64_t>(table.size()) - 1);
    return table[static_cast<size_t>(v)];
}

Bitmap ToBgra(const opj_image_t& image, bool& hasAlpha) {
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i)
        if (!image.comps[i].data || image.comps[i].w == 0 || image.comps[i].h == 0)
            ThrowDamaged(kFormat, "a component holds no samples");
    const ComponentRoles roles = RolesOf(image);
    std::vector<uint8_t> tables[kMaxComponents];
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) tables[i] = ScaleTable(image.comps[i]);
    const uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
    Bitmap pixels = NewReaderBitmap(static_cast<int>(width), static_cast<int>(height), kFormat, 255);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = pixels.ScanLine(static_cast<int>(y));
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            out[2] = Sample(image, roles.color[0], tables[roles.color[0]], x, y);
            out[1] = Sample(image, roles.color[1], tables[roles.color[1]], x, y);
            out[0] = Sample(image, roles.color[2], tables[roles.color[2]], x, y);
            if (roles.alpha >= 0) out[3] = Sample(image, roles.alpha, tables[roles.alpha], x, y);
        }
    }
    hasAlpha = roles.alpha >= 0;
    return pixels;
}

// The first three are the original list's (and the program's own table);
// "jpx" (a JP2 file of the extended brand) and "j2c" (a bare code stream) are
// registered beyond it.
constexpr FormatExtension kExtensions[] = {{"jp2", "JPEG 2000 image", true},
                                           {"j2k", "JPEG 2000 codestream", true},
                                           {"jpc", "JPEG 2000 codestream", true},
                                           {"jpx", "JPEG 2000 image"},
                                           {"j2c", "JPEG 2000 codestream"}};

}  // namespace

const FormatDescriptor kJpeg2000Format{.ClassName = "TJpeg2000Bitmap",
                                       .FormatName = kFormat,
                                       .Create = CreateGraphic<TJpeg2000Bitmap>,
                                       .Extensions = kExtensions,
                                       .CanRead = TJpeg2000Bitmap::CanRead,
                                       .RecognitionRank = 50};

bool TJpeg2000Bitmap::CanRead(const uint8_t* bytes, size_t count) {
    return (count >= sizeof kJp2Signature && std::memcmp(bytes, kJp2Signature, sizeof kJp2Signature) == 0) ||
           (count >= sizeof kCodestreamStart && std::memcmp(bytes, kCodestreamStart, sizeof kCodestreamStart) == 0);
}

DecodedPicture TJpeg2000Bitmap::Decode(std::span<const uint8_t> bytes) {
    const bool jp2 = bytes.size() >= sizeof kJp2Signature && bytes[0] == 0;

    MemorySource source{bytes.data(), bytes.size(), 0};
    std::unique_ptr<opj_stream_t, StreamDestroyer> input(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDestroyer> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!input || !codec) throw std::bad_alloc();
    opj_stream_set_user_data(input.get(), &source, nullptr);
    opj_stream_set_user_data_length(input.get(), source.size);
    opj_stream_set_read_function(input.get(), ReadProc);
    opj_stream_set_skip_function(input.get(), SkipProc);
    opj_stream_set_seek_function(input.get(), SeekProc);

    std::string error;
    opj_set_error_handler(codec.get(), OnOpjError, &error);
    opj_set_warning_handler(codec.get(), OnOpjMessage, nullptr);
    opj_set_info_handler(codec.get(), OnOpjMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) ThrowOpjError(error, "cannot set up the decoder");
    // A truncated code stream is an error, not a picture of lower quality.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

    ValidateStatedSize(bytes, jp2);
    opj_image_t* header = nullptr;
    const bool headerRead = opj_read_header(input.get(), codec.get(), &header);
    std::unique_ptr<opj_image_t, ImageDestroyer> image(header);
    if (!headerRead || !image) ThrowOpjError(error, "cannot read the header");
    ValidateHeader(*image, bytes.size());
    if (!opj_decode(codec.get(), input.get(), image.get()) || !opj_end_decompress(codec.get(), input.get()))
        ThrowOpjError(error, "cannot decode the pixels");

    bool hasAlpha = false;
    Bitmap pixels = ToBgra(*image, hasAlpha);
    return {std::move(pixels), hasAlpha, nullptr};
}

}  // namespace tamblor
