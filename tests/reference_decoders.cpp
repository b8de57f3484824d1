/*
 * Turns WebP, PNG, AVIF and JPEG XL bytes into tightly packed 8-bit BGRA, each through its own
 * library, so that pictures from different formats compare byte for byte. Each pixel decoder fills
 * its result only after the last library call has succeeded; an early return therefore hands back
 * the default 0 x 0 value. ReadAvif serves both the pixel and the metadata path for AVIF. JxlBoxes
 * uses no library and walks the container bytes itself.
 */
#include "reference_decoders.h"

#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <png.h>
#include <webp/decode.h>

#include <memory>
#include <utility>

namespace tamblor::test {
namespace {

struct AvifDecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
struct AvifImageDeleter {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using AvifImagePtr = std::unique_ptr<avifImage, AvifImageDeleter>;

// The decoded image; nullptr when libavif refuses the bytes.
AvifImagePtr ReadAvif(const std::vector<uint8_t>& bytes) {
    const std::unique_ptr<avifDecoder, AvifDecoderDeleter> decoder(avifDecoderCreate());
    AvifImagePtr image(avifImageCreateEmpty());
    if (!decoder || !image) return {};
    // The decoder is destroyed on return while the image lives on; this works because
    // avifDecoderReadMemory copies the result into the caller's image.
    if (avifDecoderReadMemory(decoder.get(), image.get(), bytes.data(), bytes.size()) != AVIF_RESULT_OK) return {};
    return image;
}

}  // namespace

Decoded DecodeWebp(const std::vector<uint8_t>& bytes) {
    Decoded out;
    WebPBitstreamFeatures features;
    // Needed for has_alpha alone: WebPDecodeBGRA reports the size but not whether the file had
    // alpha.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return out;
    int width = 0, height = 0;
    uint8_t* pixels = WebPDecodeBGRA(bytes.data(), bytes.size(), &width, &height);
    if (!pixels) return out;
    out.width = width;
    out.height = height;
    out.alpha = features.has_alpha;
    out.bgra.assign(pixels, pixels + size_t(width) * height * 4);
    WebPFree(pixels);
    return out;
}

Decoded DecodePng(const std::vector<uint8_t>& bytes) {
    Decoded out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
    // Must be read before the next line overwrites the format; PNG_FORMAT_BGRA carries the alpha
    // flag itself.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    // PNG_IMAGE_SIZE depends on the format just set: 3 x 2 in BGRA gives 24 bytes.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return out;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.alpha = alpha;
    out.bgra = std::move(pixels);
    return out;
}

Decoded DecodeAvif(const std::vector<uint8_t>& bytes) {
    Decoded out;
    const AvifImagePtr image = ReadAvif(bytes);
    if (!image) return out;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    // The default depth is the image's own; above 8 bits a channel would take two bytes and
    // overrun the four-byte pixels allocated below.
    rgb.depth = 8;
    std::vector<uint8_t> pixels(size_t(image->width) * image->height * 4);
    rgb.pixels = pixels.data();
    rgb.rowBytes = image->width * 4;
    if (avifImageYUVToRGB(image.get(), &rgb) != AVIF_RESULT_OK) return out;
    out.width = static_cast<int>(image->width);
    out.height = static_cast<int>(image->height);
    out.alpha = image->alphaPlane != nullptr;
    out.bgra = std::move(pixels);
    return out;
}

Decoded DecodeJxl(const std::vector<uint8_t>& bytes) {
    Decoded out;
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
        return out;
    // Says that no more bytes will follow, so a truncated stream ends in the loop's last branch.
    JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    std::vector<uint8_t> rgba;
    // The size arrives with the basic info event, before the decoder asks for the buffer that is
    // sized from it. The loop stops at the first full image, so later frames are not read.
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return out;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            rgba.resize(size_t(info.xsize) * info.ysize * 4);
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, rgba.data(), rgba.size()) != JXL_DEC_SUCCESS)
                return out;
        } else if (status == JXL_DEC_FULL_IMAGE) {
            break;
        } else {
            return out;
        }
    }
    // libjxl delivers RGBA; swapping bytes 0 and 2 turns 10 20 30 255 into 30 20 10 255.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    out.width = static_cast<int>(info.xsize);
    out.height = static_cast<int>(info.ysize);
    out.alpha = info.alpha_bits > 0;
    out.bgra = std::move(rgba);
    return out;
}

PictureMetadata AvifMetadata(const std::vector<uint8_t>& bytes) {
    PictureMetadata out;
    const AvifImagePtr image = ReadAvif(bytes);
    if (!image) return out;
    out.exif.assign(image->exif.data, image->exif.data + image->exif.size);
    out.xmp.assign(image->xmp.data, image->xmp.data + image->xmp.size);
    return out;
}

std::map<std::string, std::vector<uint8_t>> JxlBoxes(const std::vector<uint8_t>& jxl) {
    std::map<std::string, std::vector<uint8_t>> boxes;
    size_t at = 0;
    // `at` never exceeds the size, so the unsigned subtraction cannot wrap.
    while (jxl.size() - at >= 8) {
        uint64_t size =
            uint64_t(jxl[at]) << 24 | uint64_t(jxl[at + 1]) << 16 | uint64_t(jxl[at + 2]) << 8 | jxl[at + 3];
        const std::string type(jxl.begin() + at + 4, jxl.begin() + at + 8);
        uint64_t header = 8;
        // Size 1 means a 64-bit size follows the type; size 0 means the box reaches the end of the
        // data.
        if (size == 1) {
            if (jxl.size() - at < 16) break;
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | jxl[at + 8 + i];
            header = 16;
        } else if (size == 0) {
            size = jxl.size() - at;
        }
        // The lower bound also guarantees progress: `at` grows by at least 8 each round.
        if (size < header || size > jxl.size() - at) break;
        // A repeated type keeps only the payload of its last box.
        boxes[type].assign(jxl.begin() + at + header, jxl.begin() + at + size);
        at += size;
    }
    return boxes;
}

}  // namespace tamblor::test
