/*
 * Decodes a JPEG stream into a 24-bit bitmap in two guarded libjpeg phases. The header is read
 * first, so colour space and size are checked before pixel memory is allocated; then the scanlines
 * are decoded straight into the bitmap's rows.
 */
#include "jpeg/jpeg_viewer_decode.h"

#include <string>
#include <vector>

#include <jerror.h>

#include "graphics/errors.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_codec.h"

namespace tamblor {

using jpegcodec::CodecContext;

Bitmap DecodeJPEGAsViewers(std::span<const uint8_t> jpeg) {
    MemoryStream source(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    CodecContext codec(CodecContext::Kind::Decoder, nullptr);
    jpeg_decompress_struct& d = codec.D();
    codec.Run([&] {
        jpegcodec::AttachStreamSource(&d, &source);
        jpeg_read_header(&d, TRUE);
    });
    if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK)
        throw EJPEG(JERR_CONVERSION_NOTIMPL, "a CMYK JPEG stream is not decoded here");
    jpegcodec::CheckPictureSize(d.image_width, d.image_height, 24);
    Bitmap pixels;
    pixels.ResetUninitialized(static_cast<int>(d.image_width), static_cast<int>(d.image_height), PixelFormat::pf24bit);
    codec.Run([&] {
        // Set after jpeg_read_header, which resets the output colour space to libjpeg's default,
        // and before jpeg_start_decompress, which fixes it for the decode.
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = pixels.ScanLine(static_cast<int>(d.output_scanline));
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
    });
    return pixels;
}

}  // namespace tamblor
