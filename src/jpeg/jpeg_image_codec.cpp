// Encoding, header reading and decoding of TJPEGImage: the codec parameters,
// the call order and the transfer of rows between bitmaps and libjpeg.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <jerror.h>

#include "graphics/bitmap.h"
#include "graphics/colour_profile.h"
#include "graphics/errors.h"
#include "graphics/orientation.h"
#include "jpeg/jpeg_codec.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

using jpegcodec::CodecContext;

namespace {

constexpr int kQuantizedColors = 236;
constexpr int kMaxRowsPerRead = 16;

void SendProgress(TJPEGImage& image, ProgressStage stage, int percent, bool redraw) {
    image.Progress(stage, percent, redraw, Rect{}, std::string());
}

// Rethrows `failure` unless it is the cancel signal, which ends the operation quietly.
void RethrowUnlessAbort(const std::exception_ptr& failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort&) {
    }
}

// --- encoding ---------------------------------------------------------------------------

void SetUpEncoder(CodecContext& ctx, Stream* stream, const Bitmap& pixels, const JPEGSettings& settings) {
    jpeg_compress_struct& c = ctx.C();
    const JDIMENSION width = static_cast<JDIMENSION>(pixels.Width());
    const JDIMENSION height = static_cast<JDIMENSION>(pixels.Height());
    const int quality = settings.JPEGQuality;  // the codec counts 0 as 1 and above 100 as 100
    const bool gray = settings.GrayMode;
    const bool progressive = settings.EncodeProgressive;
    const bool optimize = settings.OptimizeCoding;
    ctx.Run([&] {
        jpegcodec::AttachStreamDestination(&c, stream);
        c.image_width = width;
        c.image_height = height;
        c.input_components = 3;
        // Blue-first rows, exactly as the bitmap stores them.
        c.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        c.dct_method = JDCT_FLOAT;
        jpeg_set_quality(&c, quality, TRUE);
        if (gray) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
        if (progressive || optimize) jpeg_simple_progression(&c);
        if (optimize) c.optimize_coding = TRUE;
    });
}

void EncodeRows(CodecContext& ctx, const Bitmap& pixels) {
    jpeg_compress_struct& c = ctx.C();
    const auto height = static_cast<JDIMENSION>(pixels.Height());
    // Rows that lie top-down with a 4-byte stride go to the codec in one call.
    const auto stride = static_cast<ptrdiff_t>(pixels.Stride());
    const JDIMENSION perCall = (stride > 0 && stride % 4 == 0) ? height : 1;
    std::vector<JSAMPROW> rows(height);
    for (JDIMENSION y = 0; y < height; ++y) rows[y] = const_cast<JSAMPROW>(pixels.ScanLine(static_cast<int>(y)));
    JSAMPROW* first = rows.data();
    ctx.Run([&] {
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            const JDIMENSION n = std::min(perCall, c.image_height - c.next_scanline);
            if (jpeg_write_scanlines(&c, first + c.next_scanline, n) == 0) break;
        }
        jpeg_finish_compress(&c);
    });
}

// The 24-bit form of the cached bitmap: the bitmap itself when it is 24-bit.
const Bitmap& Pixels24(const Bitmap& bitmap, std::unique_ptr<Bitmap>& copy) {
    if (bitmap.GetPixelFormat() == PixelFormat::pf24bit) return bitmap;
    copy = std::make_unique<Bitmap>(bitmap);
    copy->SetPixelFormat(PixelFormat::pf24bit);
    return *copy;
}

// --- what the file states about its picture ---------------------------------------------

// Keeps the APP1 (EXIF) and APP2 (ICC profile) segments the header read passes,
// so that the orientation and the colour profile can be read from them.
void KeepFactMarkers(jpeg_decompress_struct& d) {
    jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
}

// The orientation of the first EXIF segment; "as stored" without one.
Orientation StatedOrientation(const jpeg_decompress_struct& d) {
    static constexpr uint8_t kExifMark[] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof kExifMark) continue;
        if (std::memcmp(m->data, kExifMark, sizeof kExifMark) != 0) continue;
        return ExifOrientation(std::span<const uint8_t>(m->data, m->data_length));
    }
    return kOrientationAsStored;
}

// The converter to sRGB for the stream's embedded colour profile (its APP2
// chunks put together), or nullptr when none is due.
std::unique_ptr<SrgbConverter> ProfileConverter(CodecContext& ctx, bool cmyk) {
    jpeg_decompress_struct& d = ctx.D();
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    ctx.Run([&] {
        if (!jpeg_read_icc_profile(&d, &profile, &length)) profile = nullptr;
    });
    const std::unique_ptr<JOCTET, decltype(&std::free)> owned(profile, &std::free);
    if (!profile) return nullptr;
    const ProfileInput input = !cmyk                ? ProfileInput::Bgr
                               : d.saw_Adobe_marker ? ProfileInput::CmykInverted
                                                    : ProfileInput::Cmyk;
    return SrgbConverter::ForProfile(std::span<const uint8_t>(profile, length), input);
}

// --- decoding -----------------------------------------------------------------------------

// The warnings that mean the entropy-coded data is damaged or cut short: the
// codec goes on and the blocks it cannot read come out gray. Others (an odd
// JFIF version, extra bytes between segments, a bad ICC chunk) lose no pixels.
// A stream cut inside a scan's data always reports a marker where data was due
// (JWRN_HIT_MARKER); the end of the file itself (JWRN_JPEG_EOF) counts only in
// a multi-scan stream, where a cut between scans loses the later ones. In a
// single scan it also comes when nothing is missing but the closing marker.
bool IsDamageWarning(int code, bool multiScan) {
    switch (code) {
        case JWRN_JPEG_EOF:
            return multiScan;
        case JWRN_HIT_MARKER:         // a marker (or the end) where scan data was due
        case JWRN_MUST_RESYNC:        // a restart marker out of order
        case JWRN_HUFF_BAD_CODE:      // a code no table holds
        case JWRN_NOT_SEQUENTIAL:     // a restart interval not in sequence
        case JWRN_BOGUS_PROGRESSION:  // a progressive scan that contradicts the ones before
            return true;
        default:
            return false;
    }
}

// The decoder's message hooks: count the damage warnings in num_warnings and
// drop every message, as the codec binding does.
void CountDamageSingleScan(j_common_ptr codec, int level) {
    if (level < 0 && IsDamageWarning(codec->err->msg_code, false)) ++codec->err->num_warnings;
}
void CountDamageMultiScan(j_common_ptr codec, int level) {
    if (level < 0 && IsDamageWarning(codec->err->msg_code, true)) ++codec->err->num_warnings;
}

void OpenDecoder(CodecContext& ctx, Stream* stream, const JPEGSettings& s) {
    jpeg_decompress_struct& d = ctx.D();
    const bool speed = s.SpeedMode == JPEGPerformance::jpBestSpeed;
    const bool depth8 = s.OutputDepth == JPEGPixelFormat::jf8Bit;
    stream->SetPosition(0);
    ctx.Run([&] {
        jpegcodec::AttachStreamSource(&d, stream);
        KeepFactMarkers(d);
        jpeg_read_header(&d, TRUE);
        d.dct_method = JDCT_FLOAT;
        // A reduced decode (M/8 in the DCT) for callers that shrink the picture anyway.
        d.scale_num = s.DecodeScaleEighths == 8 ? 1 : static_cast<unsigned int>(s.DecodeScaleEighths);
        d.scale_denom = s.DecodeScaleEighths == 8 ? 1 : 8;
        d.do_block_smoothing = s.BlockSmoothing ? TRUE : FALSE;
        // Four-component (CMYK, YCCK) streams come out as CMYK and are turned
        // into blue-first rows by us; the codec cannot quantise or gray them.
        const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
        if (cmyk) {
            d.out_color_space = JCS_CMYK;
        } else {
            if (s.GrayMode) d.out_color_space = JCS_GRAYSCALE;
            if (depth8 || d.out_color_space == JCS_GRAYSCALE) {
                // Quantised output stays red-first: the one-pass quantiser
                // shares out its levels by colour only in that order. Only the
                // colour map's row order depends on it, and the palette
                // follows it.
                d.quantize_colors = TRUE;
                d.desired_number_of_colors = kQuantizedColors;
            } else if (d.out_color_space == JCS_RGB) {
                d.out_color_space = JCS_EXT_BGR;
            }
        }
        if (speed) {
            d.dct_method = JDCT_IFAST;
            d.two_pass_quantize = FALSE;
            d.dither_mode = JDITHER_ORDERED;
        }
        ctx.finalDctMethod = d.dct_method;
        ctx.finalTwoPass = d.two_pass_quantize;
        ctx.finalDitherMode = d.dither_mode;
        if (s.ShowProgressive && jpeg_has_multiple_scans(&d)) {
            d.enable_2pass_quant = d.two_pass_quantize;
            d.dct_method = JDCT_IFAST;
            d.two_pass_quantize = FALSE;
            d.dither_mode = JDITHER_ORDERED;
            d.buffered_image = TRUE;
        }
        jpeg_calc_output_dimensions(&d);
    });
}

// Refuses, before anything big is allocated, a picture whose bitmap would
// exceed the size limit, and output the bitmap cannot hold.
void CheckOutput(const jpeg_decompress_struct& d, bool indexed, bool cmyk) {
    const int wanted = indexed ? 1 : cmyk ? 4 : 3;
    if (d.output_components != wanted) throw EJPEG(JERR_CONVERSION_NOTIMPL);
    jpegcodec::CheckPictureSize(d.output_width, d.output_height, indexed ? 8 : 24);
}

// Turns a CMYK row into blue-first RGB. Streams with an Adobe marker store the
// inks inverted (255 = no ink): R = C * K / 255. Without it, 255 = full ink:
// R = (255 - C) * (255 - K) / 255. Likewise G from M and B from Y.
void CmykRowToBgr(const uint8_t* in, uint8_t* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
        const unsigned c = inverted ? in[0] : 255u - in[0];
        const unsigned m = inverted ? in[1] : 255u - in[1];
        const unsigned y = inverted ? in[2] : 255u - in[2];
        const unsigned k = inverted ? in[3] : 255u - in[3];
        out[0] = static_cast<uint8_t>((y * k + 127) / 255);
        out[1] = static_cast<uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

struct RowTarget {
    Bitmap* bitmap;
    bool cmyk;
    std::vector<uint8_t> cmykRow;            // one CMYK row, converted into the bitmap
    int filledRows = 0;                      // rows written at least once
    const SrgbConverter* profile = nullptr;  // the embedded profile to sRGB, if due
};

// Reads rows from the codec into the bitmap from its current output row until the pass ends.
void ReadRows(CodecContext& ctx, RowTarget& target) {
    jpeg_decompress_struct& d = ctx.D();
    Bitmap& bitmap = *target.bitmap;
    uint8_t* const row0 = bitmap.ScanLine(0);
    const auto stride = static_cast<ptrdiff_t>(bitmap.Stride());
    const int perCall = target.cmyk                       ? 1
                        : (stride > 0 && stride % 4 == 0) ? std::clamp(d.rec_outbuf_height, 1, kMaxRowsPerRead)
                                                          : 1;
    uint8_t* const cmykRow = target.cmyk ? target.cmykRow.data() : nullptr;
    const bool inverted = d.saw_Adobe_marker;
    int& filled = target.filledRows;
    ctx.Run([&] {
        while (d.output_scanline < d.output_height) {
            const JDIMENSION y = d.output_scanline;
            const JDIMENSION n = std::min<JDIMENSION>(static_cast<JDIMENSION>(perCall), d.output_height - y);
            JSAMPROW rows[kMaxRowsPerRead];
            for (JDIMENSION i = 0; i < n; ++i) rows[i] = cmykRow ? cmykRow : row0 + (y + i) * stride;
            const JDIMENSION got = jpeg_read_scanlines(&d, rows, n);
            if (got == 0) break;
            if (cmykRow && target.profile)
                target.profile->Convert(cmykRow, row0 + y * stride, d.output_width);
            else if (cmykRow)
                CmykRowToBgr(cmykRow, row0 + y * stride, d.output_width, inverted);
            if (static_cast<int>(y + got) > filled) filled = static_cast<int>(y + got);
        }
    });
}

// Rows the codec never reached are made black (index 0), never left as they were allocated.
void ClearUnfilledRows(Bitmap& bitmap, int filledRows) {
    for (int y = std::max(filledRows, 0); y < bitmap.Height(); ++y) std::memset(bitmap.ScanLine(y), 0, bitmap.Stride());
}

void UsePaletteOf(TJPEGImage& image, Bitmap& bitmap, const jpeg_decompress_struct& d) {
    bitmap.SetPalette(jpegcodec::PaletteFromColormap(d));
    image.SetPaletteModified(true);
}

}  // namespace

void JPEGCodecAccess::Compress(TJPEGImage& image) {
    // Encoding starts from the picture the object holds.
    if (!image.bitmap_ && image.data_->Data) image.EnsureBitmap();
    CodecContext ctx(CodecContext::Kind::Encoder, &image);
    if (image.data_->Data) image.NewData();
    image.data_->Data = std::make_unique<MemoryStream>();
    Bitmap* bitmap = image.bitmap_.get();
    if (!bitmap || bitmap->Width() == 0 || bitmap->Height() == 0) return;
    image.data_->Width = bitmap->Width();
    image.data_->Height = bitmap->Height();
    const std::shared_ptr<TJPEGData> record = image.data_;  // the stream stays alive while written

    std::exception_ptr failure;
    try {
        std::unique_ptr<Bitmap> copy;
        const Bitmap& pixels = Pixels24(*bitmap, copy);
        SetUpEncoder(ctx, record->Data.get(), pixels, image.settings_);
        SendProgress(image, ProgressStage::psStarting, 0, false);
        try {
            EncodeRows(ctx, pixels);
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            SendProgress(image, ProgressStage::psEnding, failure ? 0 : 100, false);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    ctx.Close();
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort&) {
        // Cancelled: the partial stream is thrown away.
        image.NewData();
    }
}

std::vector<uint8_t> EncodeJPEG(const Bitmap& bitmap, const JPEGSettings& settings) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0) return {};
    CodecContext ctx(CodecContext::Kind::Encoder, nullptr);
    MemoryStream stream;
    std::unique_ptr<Bitmap> copy;
    const Bitmap& pixels = Pixels24(bitmap, copy);
    SetUpEncoder(ctx, &stream, pixels, settings);
    EncodeRows(ctx, pixels);
    ctx.Close();
    return stream.TakeBytes();
}

void JPEGCodecAccess::ReadHeader(TJPEGImage& image) {
    CodecContext ctx(CodecContext::Kind::Decoder, nullptr);
    jpeg_decompress_struct& d = ctx.D();
    Stream* stream = image.data_->Data.get();
    stream->SetPosition(0);
    JDIMENSION width = 0, height = 0;
    bool multiScan = false;
    ctx.Run([&] {
        jpegcodec::AttachStreamSource(&d, stream);
        KeepFactMarkers(d);
        jpeg_read_header(&d, TRUE);
        width = d.image_width;
        height = d.image_height;
        multiScan = jpeg_has_multiple_scans(&d);
    });
    // The size of the upright picture, as every decode gives it.
    if (OrientationSwapsSides(StatedOrientation(d))) std::swap(width, height);
    image.data_->Width = static_cast<int32_t>(width);
    image.data_->Height = static_cast<int32_t>(height);
    image.settings_.EncodeProgressive = multiScan;
}

void JPEGCodecAccess::Decode(TJPEGImage& image, Bitmap& bitmap) {
    // Holds the record, so that a listener that reloads the object cannot free
    // the stream under the codec.
    const std::shared_ptr<TJPEGData> record = image.data_;
    CodecContext ctx(CodecContext::Kind::Decoder, &image);
    jpeg_decompress_struct& d = ctx.D();
    MemoryStream noData;  // an object without a stream decodes like an empty one
    Stream* stream = record->Data ? static_cast<Stream*>(record->Data.get()) : &noData;
    OpenDecoder(ctx, stream, image.settings_);

    const bool cmyk = d.out_color_space == JCS_CMYK;
    const bool indexed = d.quantize_colors != FALSE;
    CheckOutput(d, indexed, cmyk);
    const PixelFormat format = indexed ? PixelFormat::pf8bit : PixelFormat::pf24bit;
    // Quantised output keeps the stored colours: its palette is made by the codec.
    const std::unique_ptr<SrgbConverter> profile = indexed ? nullptr : ProfileConverter(ctx, cmyk);
    const Orientation orientation = StatedOrientation(d);
    bool multiScan = false;
    ctx.Run([&] { multiScan = jpeg_has_multiple_scans(&d); });
    d.err->emit_message = multiScan ? CountDamageMultiScan : CountDamageSingleScan;
    d.err->num_warnings = 0;
    image.lastDecodeDamaged_ = false;

    std::exception_ptr failure;
    RowTarget target{&bitmap, cmyk, {}, 0, profile.get()};
    bool started = false;
    try {
        bitmap.ResetUninitialized(0, 0, format);
        SendProgress(image, ProgressStage::psStarting, 0, false);
        started = true;

        bool generatePalette = true;
        if (image.tempPalette_) {
            if (image.settings_.OutputDepth == JPEGPixelFormat::jf8Bit) {
                const std::vector<PaletteEntry>& entries = image.tempPalette_->Entries;
                ctx.Run([&] { jpegcodec::ColormapFromPalette(&d, entries.data(), entries.size()); });
                bitmap.SetPalette(std::make_shared<Palette>(*image.tempPalette_));
                generatePalette = false;
            } else {
                image.tempPalette_.reset();
            }
        }

        ctx.Run([&] { jpeg_start_decompress(&d); });
        bitmap.ResetUninitialized(static_cast<int>(d.output_width), static_cast<int>(d.output_height), format);
        if (cmyk) target.cmykRow.resize(static_cast<size_t>(d.output_width) * 4);

        const bool passByPass = d.buffered_image != FALSE;
        if (passByPass) {
            bool firstPass = true;
            for (;;) {
                int status = 0;
                ctx.Run([&] { status = jpeg_consume_input(&d); });
                if (status == JPEG_REACHED_EOI) break;
                if (d.input_scan_number > kJPEGMaxScans)
                    throw EJPEG(JERR_BAD_PROGRESSION, "JPEG error: the stream has more than " +
                                                          std::to_string(kJPEGMaxScans) +
                                                          " scans; the file may be damaged");
                ctx.Run([&] { jpeg_start_output(&d, d.input_scan_number); });
                if (firstPass && d.colormap && indexed && generatePalette) UsePaletteOf(image, bitmap, d);
                firstPass = false;
                ReadRows(ctx, target);
                ctx.Run([&] { jpeg_finish_output(&d); });
            }
            d.dct_method = ctx.finalDctMethod;
            d.dither_mode = ctx.finalDitherMode;
            if (ctx.finalTwoPass) {
                d.two_pass_quantize = TRUE;
                d.colormap = nullptr;  // the final pass builds its own
            }
            ctx.Run([&] { jpeg_start_output(&d, d.input_scan_number); });
        }
        if ((!passByPass || ctx.finalTwoPass) && d.colormap && generatePalette) UsePaletteOf(image, bitmap, d);

        ReadRows(ctx, target);
        ctx.Run([&] {
            if (d.buffered_image) jpeg_finish_output(&d);
            jpeg_finish_decompress(&d);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    image.lastDecodeDamaged_ = d.err->num_warnings > 0;
    if (failure && bitmap.Height() > 0) ClearUnfilledRows(bitmap, target.filledRows);
    if (!failure) {
        if (profile && !cmyk)
            for (int y = 0; y < bitmap.Height(); ++y)
                profile->Convert(bitmap.ScanLine(y), bitmap.ScanLine(y), static_cast<size_t>(bitmap.Width()));
        OrientBitmap(bitmap, orientation);
    }
    if (started) {
        try {
            SendProgress(image, ProgressStage::psEnding, failure ? 0 : 100, image.PaletteModified());
            if (image.PaletteModified()) image.Changed();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    ctx.Close();
    RethrowUnlessAbort(failure);
}

}  // namespace tamblor
