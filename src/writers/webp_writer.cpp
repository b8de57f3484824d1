/*
 * Turns a 32-bit picture into the bytes of a WebP file held in memory. EncodeWebp checks the
 * settings and the picture first, because ConfigFor indexes a table by effort and libwebp takes
 * limited sides, then imports the pixels and encodes them through a memory writer. When there is
 * EXIF or XMP, the encoded bytes go through the muxer in WithMetadata; otherwise they are copied
 * out as they are. libwebp's failures become exceptions, with lack of memory kept apart as
 * std::bad_alloc, and small owner types release the C objects while these unwind.
 */
#include "writers/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <new>
#include <string>

#include "graphics/errors.h"
#include "writers/writer_support.h"

namespace tamblor {
namespace {

constexpr const char* kExtensions[] = {"webp"};
// Effort 1..9 to cwebp's -m 0..6.
constexpr int kMethodOfEffort[10] = {4, 0, 1, 2, 2, 3, 4, 5, 5, 6};

// The picture, its output buffer and the muxer, released on every path.
struct WebpPicture {
    WebPPicture picture;
    WebPMemoryWriter output;
    WebpPicture() {
        // If the constructor throws, the destructor does not run. Nothing is lost then, as the two
        // init calls only set fields and allocate nothing.
        WebPMemoryWriterInit(&output);
        if (!WebPPictureInit(&picture)) ThrowEncodeFailed(kWebpOutput, "libwebp does not match its header");
    }
    ~WebpPicture() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&output);
    }
    // A copy would share the planes and the output buffer, and both destructors would free them.
    WebpPicture(const WebpPicture&) = delete;
    WebpPicture& operator=(const WebpPicture&) = delete;
};
struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
// Owns the bytes WebPMuxAssemble allocates, so they are freed even if copying them into the result
// vector throws.
struct AssembledData {
    WebPData data;
    AssembledData() { WebPDataInit(&data); }
    ~AssembledData() { WebPDataClear(&data); }
    AssembledData(const AssembledData&) = delete;
    AssembledData& operator=(const AssembledData&) = delete;
};

// The memory errors throw from here. As the call is an argument of ThrowEncodeFailed, it is
// evaluated first and std::bad_alloc leaves in place of EInvalidGraphic.
std::string EncodingError(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "the picture's size is out of WebP's range";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "the picture is too large for one WebP partition";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "the file would be larger than WebP allows (4 GiB)";
        default:
            return "libwebp failed (error " + std::to_string(static_cast<int>(error)) + ")";
    }
}

// Starts from WebPConfigInit's defaults and changes only what the mode needs. Lossy quality 80
// with effort 7 becomes quality 80.0 and method 5.
WebPConfig ConfigFor(const EncodeSettings& settings) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) ThrowEncodeFailed(kWebpOutput, "libwebp does not match its header");
    if (settings.lossless) {
        // The preset sets the lossless flag by itself; without it the flag is set by hand.
        if (settings.effort == 0)
            config.lossless = 1;
        else if (!WebPConfigLosslessPreset(&config, settings.effort))
            ThrowEncodeFailed(kWebpOutput, "libwebp refused lossless level " + std::to_string(settings.effort));
    } else {
        config.quality = static_cast<float>(settings.quality);
        config.method = kMethodOfEffort[settings.effort];
    }
    if (!WebPValidateConfig(&config)) ThrowEncodeFailed(kWebpOutput, "libwebp refused the settings");
    return config;
}

// The simple file with EXIF and XMP chunks added (libwebpmux makes it VP8X).
std::vector<uint8_t> WithMetadata(const uint8_t* bytes, size_t size, const EncodeSettings& settings) {
    // The 0 below lets the muxer refer to these bytes without copying them, so the caller's buffer
    // must outlive `mux`.
    const WebPData image{bytes, size};
    const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
    if (!mux) ThrowEncodeFailed(kWebpOutput, "libwebpmux could not read the encoded picture");
    // A chunk name is exactly four characters, hence the space in "XMP ". An empty blob adds no
    // chunk.
    const auto add = [&](const char* fourcc, std::span<const uint8_t> blob) {
        if (blob.empty()) return;
        const WebPData chunk{blob.data(), blob.size()};
        const WebPMuxError error = WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1);
        if (error == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
        if (error != WEBP_MUX_OK) ThrowEncodeFailed(kWebpOutput, std::string("the ") + fourcc + " chunk was refused");
    };
    add("EXIF", settings.exif);
    add("XMP ", settings.xmp);
    AssembledData out;
    const WebPMuxError error = WebPMuxAssemble(mux.get(), &out.data);
    if (error == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
    if (error != WEBP_MUX_OK) ThrowEncodeFailed(kWebpOutput, "libwebpmux could not assemble the file");
    return {out.data.bytes, out.data.bytes + out.data.size};
}

}  // namespace

const OutputFormat kWebpOutput{.Name = "webp",
                               .DisplayName = "WebP",
                               .Extension = ".webp",
                               .MimeType = "image/webp",
                               .SourceExtensions = kExtensions,
                               .HoldsAlpha = true,
                               .HasLossless = true,
                               .HasLossy = true,
                               .QualityApplies = true,
                               .EffortApplies = true,
                               .Encode = EncodeWebp};

std::vector<uint8_t> EncodeWebp(const EncoderInput& input, const EncodeSettings& settings) {
    CheckEncodeSettings(kWebpOutput, settings);
    CheckEncoderInput(kWebpOutput, input, WEBP_MAX_DIMENSION);
    const WebPConfig config = ConfigFor(settings);

    // As cwebp: ARGB for lossless, straight to YUV(A) for lossy.
    WebpPicture webp;
    // Set before the import, which fills ARGB or YUV planes according to this flag.
    webp.picture.use_argb = config.lossless;
    webp.picture.width = input.pixels.Width();
    webp.picture.height = input.pixels.Height();
    webp.picture.writer = WebPMemoryWrite;
    webp.picture.custom_ptr = &webp.output;
    const int stride = static_cast<int>(input.pixels.Stride());
    const uint8_t* pixels = input.pixels.ScanLine(0);
    // The BGRX import ignores the fourth byte, so an opaque or alpha-less picture gets no alpha
    // plane.
    const int imported = WritesAlpha(input) ? WebPPictureImportBGRA(&webp.picture, pixels, stride)
                                            : WebPPictureImportBGRX(&webp.picture, pixels, stride);
    if (!imported) ThrowEncodeFailed(kWebpOutput, EncodingError(webp.picture.error_code));
    if (!WebPEncode(&config, &webp.picture)) ThrowEncodeFailed(kWebpOutput, EncodingError(webp.picture.error_code));

    // The vector copies the bytes before `webp` frees its buffer on return.
    if (settings.exif.empty() && settings.xmp.empty()) return {webp.output.mem, webp.output.mem + webp.output.size};
    return WithMetadata(webp.output.mem, webp.output.size, settings);
}

}  // namespace tamblor
