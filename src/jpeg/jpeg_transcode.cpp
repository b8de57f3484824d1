/*
 * Rewrites a JPEG stream with optimised Huffman tables without going through pixels, so the
 * picture loses no quality. A decoder context reads the quantised DCT coefficients, and an encoder
 * context writes the same ones out with selected markers. The coefficient arrays belong to the
 * decoder, so it must stay open until the encoder has finished.
 */
#include "jpeg/jpeg_transcode.h"

#include <cstring>
#include <string>

#include <jerror.h>

#include "graphics/errors.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_codec.h"

namespace tamblor {

using jpegcodec::CodecContext;

namespace {

// The length is passed in because a mark can hold a zero byte, as the 12-byte ICC one does.
bool MarkerStartsWith(jpeg_saved_marker_ptr marker, const char* mark, size_t length) {
    return marker->data_length >= length && std::memcmp(marker->data, mark, length) == 0;
}

// Whether a saved marker goes into the output: ICC profile chunks, and the
// Adobe marker unless the encoder writes its own.
bool CopiedMarker(jpeg_saved_marker_ptr marker, bool encoderWritesAdobe) {
    if (marker->marker == JPEG_APP0 + 2) return MarkerStartsWith(marker, "ICC_PROFILE\0", 12);
    if (marker->marker == JPEG_APP0 + 14) return !encoderWritesAdobe && MarkerStartsWith(marker, "Adobe", 5);
    return false;
}

}  // namespace

std::vector<uint8_t> TranscodeOptimized(std::span<const uint8_t> jpeg) {
    MemoryStream source(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    MemoryStream output;
    CodecContext in(CodecContext::Kind::Decoder, nullptr);
    CodecContext out(CodecContext::Kind::Encoder, nullptr);
    jpeg_decompress_struct& d = in.D();
    jpeg_compress_struct& c = out.C();

    in.Run([&] {
        jpegcodec::AttachStreamSource(&d, &source);
        jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
        jpeg_save_markers(&d, JPEG_APP0 + 14, 0xFFFF);
        jpeg_read_header(&d, TRUE);
    });
    // Before the coefficients are read: no picture larger than any the decoder would make a bitmap of.
    jpegcodec::CheckPictureSize(d.image_width, d.image_height, 24);
    jvirt_barray_ptr* coefficients = nullptr;
    in.Run([&] { coefficients = jpeg_read_coefficients(&d); });
    if (coefficients == nullptr) throw EJPEG(JERR_INPUT_EMPTY);

    out.Run([&] {
        jpegcodec::AttachStreamDestination(&c, &output);
        jpeg_copy_critical_parameters(&d, &c);
        // Must follow the parameter copy, which first resets the encoder to its defaults.
        c.optimize_coding = TRUE;
        jpeg_write_coefficients(&c, coefficients);
        // Markers fit only here: jpeg_write_coefficients has started the file, and
        // jpeg_finish_compress then writes the coefficient data. The copy above has already
        // settled write_Adobe_marker, so the output never gets two Adobe segments from one source
        // segment.
        for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next)
            if (CopiedMarker(m, c.write_Adobe_marker))
                jpeg_write_marker(&c, static_cast<int>(m->marker), m->data, m->data_length);
        jpeg_finish_compress(&c);
    });
    out.Close();
    in.Run([&] { jpeg_finish_decompress(&d); });
    in.Close();
    return output.TakeBytes();
}

}  // namespace tamblor
