/*
 * Reads an encoded output back into a Bitmap. DecodeOutput looks the format's Name up in a fixed
 * table and hands the bytes to that entry's function. The WebP, AVIF and PNG functions take the
 * size from the header, have NewPicture check it and allocate, then let the library write B,G,R,A
 * straight into the rows. JPEG XL passes through an R,G,B,A buffer and FromRgba, and JPEG is left
 * to DecodeJPEGAsViewers. A failure found here ends in Refused, which throws, so a half-filled
 * picture is not returned.
 */
#include "imaging/output_decode.h"

#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <png.h>
#include <webp/decode.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/checked_size.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_viewer_decode.h"

namespace tamblor {
namespace {

[[noreturn]] void Refused(const OutputFormat& format, const std::string& reason) {
    throw EInvalidGraphic(std::string(format.DisplayName) + " output cannot be read back: " + reason);
}

// A 32-bit picture of the size, checked before anything is allocated.
Bitmap NewPicture(const OutputFormat& format, int64_t width, int64_t height) {
    // The sizes arrive as int64_t so that the unsigned 32-bit values of a header are checked
    // unchanged; the casts to int below rely on this check having passed.
    ValidateImageDimensions(width, height, std::string("the ") + format.DisplayName + " output");
    Bitmap pixels;
    pixels.ResetUninitialized(static_cast<int>(width), static_cast<int>(height), PixelFormat::pf32bit);
    return pixels;
}

// R,G,B,A rows without padding into the picture's B,G,R,A rows.
void FromRgba(const uint8_t* rgba, Bitmap& pixels) {
    // The source pointer runs on from row to row, so the buffer must hold width * height * 4
    // bytes: in a 3 x 2 picture the second row starts at byte 12. The target row is fetched anew
    // each time because a Bitmap row may have its own stride.
    for (int y = 0; y < pixels.Height(); ++y) {
        uint8_t* out = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x, rgba += 4, out += 4) {
            out[0] = rgba[2];
            out[1] = rgba[1];
            out[2] = rgba[0];
            out[3] = rgba[3];
        }
    }
}

DecodedOutput DecodeJpeg(const OutputFormat&, std::span<const uint8_t> bytes) {
    DecodedOutput out;
    // hasAlpha keeps its default of false, as JPEG carries no alpha.
    out.pixels = DecodeJPEGAsViewers(bytes);
    return out;
}

DecodedOutput DecodeWebp(const OutputFormat& format, std::span<const uint8_t> bytes) {
    // libwebp's default decoding, as dwebp (smooth chroma upsampling).
    WebPBitstreamFeatures features;
    // Only the header is parsed here; its size is needed before there is a buffer to decode into.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) Refused(format, "not a WebP file");
    DecodedOutput out;
    out.pixels = NewPicture(format, features.width, features.height);
    out.hasAlpha = features.has_alpha != 0;
    Bitmap& pixels = out.pixels;
    // libwebp gets the whole pixel block as one buffer, which needs the rows to lie top-down,
    // Stride() bytes apart from ScanLine(0). It returns null when that buffer is too small for the
    // picture as well as for broken data.
    if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), pixels.ScanLine(0), pixels.ByteSize(),
                            static_cast<int>(pixels.Stride())))
        Refused(format, "libwebp refused the data");
    return out;
}

DecodedOutput DecodeAvif(const OutputFormat& format, std::span<const uint8_t> bytes) {
    // libavif's defaults, as avifdec writing an 8-bit PNG.
    struct DecoderFree {
        void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
    };
    struct ImageFree {
        void operator()(avifImage* image) const { avifImageDestroy(image); }
    };
    const std::unique_ptr<avifDecoder, DecoderFree> decoder(avifDecoderCreate());
    const std::unique_ptr<avifImage, ImageFree> image(avifImageCreateEmpty());
    if (!decoder || !image) throw std::bad_alloc();
    // This decodes the first image only and copies it into `image`, which then holds its own
    // planes.
    const avifResult read = avifDecoderReadMemory(decoder.get(), image.get(), bytes.data(), bytes.size());
    if (read != AVIF_RESULT_OK) Refused(format, avifResultToString(read));
    DecodedOutput out;
    out.pixels = NewPicture(format, image->width, image->height);
    out.hasAlpha = image->alphaPlane != nullptr;
    avifRGBImage rgb;
    // The defaults copy size and depth from the image, so format and depth must be set after this
    // call. Left at the default, a 10-bit image would be written as 16-bit samples, twice the
    // bytes a row here has. The default also asks for straight alpha, which is what DecodedOutput
    // promises.
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    rgb.pixels = out.pixels.ScanLine(0);
    rgb.rowBytes = static_cast<uint32_t>(out.pixels.Stride());
    const avifResult converted = avifImageYUVToRGB(image.get(), &rgb);
    if (converted != AVIF_RESULT_OK) Refused(format, avifResultToString(converted));
    return out;
}

DecodedOutput DecodeJxl(const OutputFormat& format, std::span<const uint8_t> bytes) {
    // libjxl to 8-bit R,G,B,A, as djxl writing an 8-bit PNG.
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder) throw std::bad_alloc();
    if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
        Refused(format, "libjxl refused the data");
    // No more input follows, so a truncated stream cannot wait for bytes: whatever status it gives
    // other than the three handled below is refused.
    JxlDecoderCloseInput(decoder.get());
    // Four channels of 8 bits with no row alignment: FromRgba counts on rows without padding.
    const JxlPixelFormat pixelFormat{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    std::vector<uint8_t> rgba;
    DecodedOutput out;
    // The decoder reports the header first, then asks for a buffer, then reports the finished
    // image. The buffer size depends on `info`, so it can be computed only after the first of
    // these steps.
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) Refused(format, "no header");
            out.pixels = NewPicture(format, info.xsize, info.ysize);
            out.hasAlpha = info.alpha_bits != 0;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            // The cast comes first so that the product is formed in size_t and not in 32 bits:
            // 40000 x 30000 x 4 is 4,800,000,000. NewPicture has already checked the size by now.
            rgba.resize(static_cast<size_t>(info.xsize) * info.ysize * 4);
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &pixelFormat, rgba.data(), rgba.size()) != JXL_DEC_SUCCESS)
                Refused(format, "libjxl refused the output buffer");
        } else if (status == JXL_DEC_FULL_IMAGE) {
            // The first complete image ends the loop, so an animation gives its first frame.
            break;
        } else {
            Refused(format, "libjxl refused the data");
        }
    }
    if (rgba.empty()) Refused(format, "no picture");
    FromRgba(rgba.data(), out.pixels);
    return out;
}

DecodedOutput DecodePng(const OutputFormat& format, std::span<const uint8_t> bytes) {
    struct ImageFree {
        void operator()(png_image* image) const { png_image_free(image); }
    };
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // png_image_free releases what libpng hangs on the structure, not the structure itself, which
    // lives on the stack. The guard is declared after `image` and so runs before it goes away,
    // also when Refused throws; the message has been copied into a string by then.
    const std::unique_ptr<png_image, ImageFree> guard(&image);
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) Refused(format, image.message);
    DecodedOutput out;
    // This must be read before `format` is overwritten with the wanted layout below, since
    // afterwards the flag would be set for each file. libpng also sets it for transparency given
    // by a tRNS chunk.
    out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    out.pixels = NewPicture(format, image.width, image.height);
    image.format = PNG_FORMAT_BGRA;
    // libpng counts the row stride in components; with 8-bit components that equals bytes, so
    // Stride() fits. No background colour is needed because the BGRA layout keeps the alpha.
    if (!png_image_finish_read(&image, nullptr, out.pixels.ScanLine(0), static_cast<png_int_32>(out.pixels.Stride()),
                               nullptr))
        Refused(format, image.message);
    return out;
}

struct OutputDecoder {
    std::string_view name;
    DecodedOutput (*decode)(const OutputFormat&, std::span<const uint8_t>);
};
// The names are compared exactly with OutputFormat::Name. A new format needs an entry here before
// CanDecodeOutput accepts it.
constexpr OutputDecoder kDecoders[] = {
    {"jpeg", DecodeJpeg}, {"webp", DecodeWebp}, {"avif", DecodeAvif}, {"jxl", DecodeJxl}, {"png", DecodePng},
};

const OutputDecoder* DecoderFor(const OutputFormat& format) {
    for (const OutputDecoder& decoder : kDecoders)
        if (decoder.name == format.Name) return &decoder;
    return nullptr;
}

}  // namespace

bool CanDecodeOutput(const OutputFormat& format) { return DecoderFor(format) != nullptr; }

DecodedOutput DecodeOutput(const OutputFormat& format, std::span<const uint8_t> bytes) {
    const OutputDecoder* decoder = DecoderFor(format);
    if (!decoder) Refused(format, "no decoder for it here");
    return decoder->decode(format, bytes);
}

}  // namespace tamblor
