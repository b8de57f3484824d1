#include "formats/jxl_reader.h"

#include <jxl/decode.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "graphics/checked_size.h"
#include "graphics/colour_profile.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "JPEG XL";
constexpr uint8_t kCodestreamStart[2] = {0xFF, 0x0A};
constexpr uint8_t kContainerStart[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
// A flat picture in modular mode costs a few bytes whatever its size; this
// bounds what a small file may ask the decoder to allocate.
constexpr uint64_t kMaxPixelsPerByte = 4096;
// The decoder keeps a plane of 32-bit samples for each channel; beyond colour
// and alpha, a picture may carry a few more (depth, spot colours, ...).
constexpr uint32_t kMaxExtraChannels = 8;

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

bool IsSrgb(const JxlColorEncoding& c) {
    if (c.white_point != JXL_WHITE_POINT_D65 || c.transfer_function != JXL_TRANSFER_FUNCTION_SRGB) return false;
    return c.color_space == JXL_COLOR_SPACE_GRAY ||
           (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB);
}

JxlColorEncoding Srgb(bool gray) {
    JxlColorEncoding c{};
    c.color_space = gray ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    c.white_point = JXL_WHITE_POINT_D65;
    c.primaries = JXL_PRIMARIES_SRGB;
    c.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    c.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
    return c;
}

// Checks what the basic information promises before anything is allocated.
void ValidateBasicInfo(const JxlBasicInfo& info, size_t fileBytes) {
    ValidateImageDimensions(info.xsize, info.ysize, "the JPEG XL image");
    CheckPlausibleSize(uint64_t{info.xsize} * info.ysize, fileBytes, kMaxPixelsPerByte, kFormat);
    if (info.num_extra_channels > kMaxExtraChannels)
        ThrowDamaged(kFormat, std::to_string(info.num_extra_channels) + " extra channels (up to " +
                                  std::to_string(kMaxExtraChannels) + " are readable)");
}

// The profile of the pixels the decoder gives, when they are not sRGB already.
std::vector<uint8_t> DataProfileUnlessSrgb(const JxlDecoder* decoder) {
    JxlColorEncoding encoded;
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoded) ==
            JXL_DEC_SUCCESS &&
        IsSrgb(encoded))
        return {};
    size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
        size == 0 || size > kMaxImageBytes)
        return {};  // no profile to convert with: the samples are taken as they are
    std::vector<uint8_t> icc(size);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), icc.size()) !=
        JXL_DEC_SUCCESS)
        return {};
    return icc;
}

constexpr FormatExtension kExtensions[] = {{"jxl", "JPEG XL image"}};

}  // namespace

const FormatDescriptor kJxlFormat{.ClassName = "TJXLGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TJXLGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TJXLGraphic::CanRead,
                                  .RecognitionRank = 58};

bool TJXLGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return (count >= sizeof kContainerStart && std::memcmp(bytes, kContainerStart, sizeof kContainerStart) == 0) ||
           (count >= sizeof kCodestreamStart && std::memcmp(bytes, kCodestreamStart, sizeof kCodestreamStart) == 0);
}

DecodedPicture TJXLGraphic::Decode(std::span<const uint8_t> bytes) {
    const std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) throw std::bad_alloc();
    JxlDecoder* d = decoder.get();
    // The orientation the header states is applied by the decoder (keep
    // orientation stays off); premultiplied alpha is undone for drawing.
    if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(d, JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
        ThrowDamaged(kFormat, "cannot set up the decoder");
    // The input is left open: a file that stops early then asks for more
    // input, which is told apart from damage.

    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    Bitmap pixels;
    std::vector<uint8_t> icc;
    bool haveInfo = false, haveBuffer = false;
    for (;;) {
        switch (JxlDecoderProcessInput(d)) {
            case JXL_DEC_BASIC_INFO:
                if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS)
                    ThrowDamaged(kFormat, "cannot read the basic information");
                ValidateBasicInfo(info, bytes.size());
                haveInfo = true;
                break;
            case JXL_DEC_COLOR_ENCODING: {
                // Where the decoder may choose (XYB-coded pictures), it gives sRGB.
                const JxlColorEncoding srgb = Srgb(info.num_color_channels == 1);
                JxlDecoderSetPreferredColorProfile(d, &srgb);
                icc = DataProfileUnlessSrgb(d);
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                if (!haveInfo || haveBuffer) ThrowDamaged(kFormat, "the frames are not in order");
                // Upright sides: orientations 5 to 8 swap them.
                const bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
                const uint32_t width = swap ? info.ysize : info.xsize, height = swap ? info.xsize : info.ysize;
                size_t needed = 0;
                if (JxlDecoderImageOutBufferSize(d, &format, &needed) != JXL_DEC_SUCCESS)
                    ThrowDamaged(kFormat, "cannot size the picture");
                pixels = NewReaderBitmap(static_cast<int>(width), static_cast<int>(height), kFormat);
                if (needed != pixels.ByteSize() || pixels.Stride() != size_t{width} * 4)
                    ThrowDamaged(kFormat, "the picture's size does not match its header");
                if (JxlDecoderSetImageOutBuffer(d, &format, pixels.ScanLine(0), pixels.ByteSize()) != JXL_DEC_SUCCESS)
                    ThrowDamaged(kFormat, "cannot take the picture");
                haveBuffer = true;
                break;
            }
            case JXL_DEC_FULL_IMAGE: {
                if (!haveBuffer) ThrowDamaged(kFormat, "the frames are not in order");
                // R,G,B,A to B,G,R,A.
                for (int y = 0; y < pixels.Height(); ++y) {
                    uint8_t* p = pixels.ScanLine(y);
                    for (int x = 0; x < pixels.Width(); ++x, p += 4) std::swap(p[0], p[2]);
                }
                if (!icc.empty()) ConvertBitmapToSrgb(pixels, icc);
                return {std::move(pixels), info.alpha_bits != 0, nullptr};
            }
            case JXL_DEC_NEED_MORE_INPUT:
                ThrowEndsEarly(kFormat, haveBuffer ? ", in the first frame" : haveInfo ? ", in the header" : "");
            case JXL_DEC_SUCCESS:
                ThrowDamaged(kFormat, "the file holds no frame");
            case JXL_DEC_ERROR:
                ThrowDamaged(kFormat, haveInfo ? "the image data is invalid" : "the header is invalid");
            default:
                break;  // events not subscribed to
        }
    }
}

}  // namespace tamblor
