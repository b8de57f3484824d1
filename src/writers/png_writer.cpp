/*
 * Writes the picture as a PNG in memory through libpng, using the smallest of the four sample
 * layouts that holds it: grey or RGB, with or without alpha. EncodePng prepares samples, row
 * pointers and metadata once, then calls WritePng for one or more complete files and returns the
 * shortest. WritePng owns the output and libpng's structures, while WritePngFile makes the calls
 * that may longjmp. The two sides share a PngWriteSession, through which the callbacks append
 * bytes and report failures.
 */
#include "writers/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "graphics/errors.h"
#include "writers/writer_support.h"

namespace tamblor {
namespace {

constexpr const char* kExtensions[] = {"png"};
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
// IDAT chunks of up to this many bytes (libpng's default is 8 KiB, 12 bytes
// of chunk overhead each).
constexpr size_t kIdatBytes = 1 << 20;

// Plain data shared with libpng's callbacks; it lives across the setjmp frame
// below, so it holds nothing with a destructor.
struct PngWriteSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t>* output = nullptr;
    // Set by the write callback so that WritePng can throw std::bad_alloc instead of an encoding
    // error.
    bool outOfMemory = false;
    // A fixed array, so recording an error needs no allocation and the text is still there after
    // the jump.
    char message[200] = "";
};

// libpng requires that an error handler does not return, so this one jumps to the setjmp in
// WritePngFile. The message is copied first, cut to 199 characters if longer.
void OnPngError(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngWriteSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", message);
    png_longjmp(png, 1);
}

// An empty handler keeps warnings quiet; with a null one libpng would print them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, size_t count) {
    auto* session = static_cast<PngWriteSession*>(png_get_io_ptr(png));
    // A C++ exception must not travel through libpng's C frames, so it is caught and noted.
    // png_error is called after the handler has ended, because its longjmp would otherwise leave a
    // catch block with the exception still active.
    try {
        session->output->insert(session->output->end(), data, data + count);
    } catch (...) {
        session->outOfMemory = true;
    }
    if (session->outOfMemory) png_error(png, "out of memory");
}

// The bytes go to memory, so there is nothing to flush. The function is still passed because
// libpng replaces a null one with a default that treats the I/O pointer as a FILE.
void OnPngFlush(png_structp) {}

// Destroys libpng's structures on every path.
class PngWriteOwner {
  public:
    explicit PngWriteOwner(PngWriteSession& session) : session_(session) {}
    // The session is held by reference, so pointers assigned after this owner was built are seen
    // here. libpng accepts null pointers, which covers a failed creation.
    ~PngWriteOwner() { png_destroy_write_struct(&session_.png, &session_.info); }
    PngWriteOwner(const PngWriteOwner&) = delete;
    PngWriteOwner& operator=(const PngWriteOwner&) = delete;

  private:
    PngWriteSession& session_;
};

// What one write needs, all plain data.
struct PngLayout {
    // The pointers below are borrowed from EncodePng, whose buffers must outlive each WritePng
    // call.
    png_uint_32 width, height;
    int colorType;
    int zlibLevel;
    int filters;
    png_bytepp rows;
    const uint8_t* exif;
    png_uint_32 exifSize;
    png_textp xmp;  // nullptr: none
};

// The whole file in one go. Holds only plain data: libpng's errors longjmp here.
bool WritePngFile(PngWriteSession& s, const PngLayout& layout) {
    // Comes before the first libpng call here. It returns 0 when set up; an error in a later call
    // lands here again with a nonzero value, and the function reports failure.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_write_fn(s.png, &s, OnPngWrite, OnPngFlush);
    png_set_compression_level(s.png, layout.zlibLevel);
    png_set_compression_buffer_size(s.png, kIdatBytes);
    png_set_filter(s.png, PNG_FILTER_TYPE_BASE, layout.filters);
    png_set_IHDR(s.png, s.info, layout.width, layout.height, 8, layout.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_sRGB(s.png, s.info, PNG_sRGB_INTENT_PERCEPTUAL);
    // The cast only satisfies libpng's non-const parameter. With a size of 0 the pointer is not
    // used, so it may be null.
    if (layout.exifSize > 0) png_set_eXIf_1(s.png, s.info, layout.exifSize, const_cast<png_bytep>(layout.exif));
    if (layout.xmp) png_set_text(s.png, s.info, layout.xmp, 1);
    // Writes the header and the metadata set so far, so the sRGB, EXIF and text calls have to come
    // before it.
    png_write_info(s.png, s.info);
    png_write_image(s.png, layout.rows);
    png_write_end(s.png, s.info);
    return true;
}

// Objects with destructors live in this frame, above the one holding setjmp, so a longjmp does not
// skip their cleanup. The owner is declared after the session it refers to and is therefore
// destroyed first.
std::vector<uint8_t> WritePng(const PngLayout& layout) {
    std::vector<uint8_t> output;
    PngWriteSession s;
    s.output = &output;
    PngWriteOwner owner(s);
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnPngError, OnPngWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    if (!s.png || !s.info) throw std::bad_alloc();
    if (!WritePngFile(s, layout)) {
        if (s.outOfMemory) throw std::bad_alloc();
        ThrowEncodeFailed(kPngOutput, std::string("libpng failed: ") + s.message);
    }
    return output;
}

// The samples in the file's own layout: G, GA, RGB or RGBA, rows packed.
std::vector<uint8_t> PackSamples(const Bitmap& pixels, bool grey, bool alpha) {
    if (!grey) return PackRgb(pixels, alpha ? RgbLayout::Rgba : RgbLayout::Rgb);
    const size_t channels = alpha ? 2 : 1;
    const size_t width = static_cast<size_t>(pixels.Width());
    // One or two bytes per pixel without row padding: a 3 by 2 picture with alpha takes 3 * 2 * 2
    // = 12 bytes.
    std::vector<uint8_t> packed(width * channels * static_cast<size_t>(pixels.Height()));
    uint8_t* out = packed.data();
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* in = pixels.ScanLine(y);
        for (size_t x = 0; x < width; ++x, in += 4, out += channels) {
            // In a grey picture blue, green and red are equal, so the first byte stands for all
            // three; the fourth is alpha.
            out[0] = in[0];
            if (alpha) out[1] = in[3];
        }
    }
    return packed;
}

}  // namespace

const OutputFormat kPngOutput{.Name = "png",
                              .DisplayName = "PNG",
                              .Extension = ".png",
                              .MimeType = "image/png",
                              .SourceExtensions = kExtensions,
                              .HoldsAlpha = true,
                              .HasLossless = true,
                              .HasLossy = false,
                              .QualityApplies = false,
                              .EffortApplies = true,
                              .Encode = EncodePng};

std::vector<uint8_t> EncodePng(const EncoderInput& input, const EncodeSettings& settings) {
    CheckEncodeSettings(kPngOutput, settings);
    CheckEncoderInput(kPngOutput, input, PNG_USER_WIDTH_MAX);
    // A PNG chunk length is limited to 2^31 - 1. Checking here also keeps the later cast of the
    // EXIF size to 32 bits from cutting it.
    if (settings.exif.size() > PNG_UINT_31_MAX || settings.xmp.size() > PNG_UINT_31_MAX)
        ThrowEncodeFailed(kPngOutput, "the metadata is larger than a PNG chunk holds");

    const Bitmap& pixels = input.pixels;
    const bool alpha = WritesAlpha(input);
    const bool grey = IsGrey(pixels);
    std::vector<uint8_t> samples = PackSamples(pixels, grey, alpha);
    // Rows are packed, so the division is exact: an opaque RGB picture 5 pixels wide has rows of
    // 15 bytes. The row pointers point into the samples, which must not be resized afterwards.
    const size_t rowBytes = samples.size() / static_cast<size_t>(pixels.Height());
    std::vector<png_bytep> rows(static_cast<size_t>(pixels.Height()));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = samples.data() + y * rowBytes;

    // libpng copies the text it is given; these only need to outlive the writes.
    std::string xmpText(settings.xmp.begin(), settings.xmp.end());
    // png_text takes non-const char pointers, so the keyword and the empty language strings are
    // writable local copies.
    char keyword[sizeof kXmpKeyword];
    std::memcpy(keyword, kXmpKeyword, sizeof kXmpKeyword);
    char empty[1] = "";
    png_text xmp{};
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    xmp.key = keyword;
    xmp.text = xmpText.data();
    // The iTXt compression types take their length from this field; text_length stays 0.
    xmp.itxt_length = xmpText.size();
    xmp.lang = empty;
    xmp.lang_key = empty;

    PngLayout layout{.width = static_cast<png_uint_32>(pixels.Width()),
                     .height = static_cast<png_uint_32>(pixels.Height()),
                     .colorType = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                       : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB),
                     .zlibLevel = settings.effort == 0 ? 9 : settings.effort,
                     .filters = PNG_ALL_FILTERS,
                     .rows = rows.data(),
                     .exif = settings.exif.data(),
                     .exifSize = static_cast<png_uint_32>(settings.exif.size()),
                     .xmp = settings.xmp.empty() ? nullptr : &xmp};
    // With every filter allowed, libpng picks one per row by a heuristic, which can lose to a
    // single filter kept for the whole picture, for instance in flat graphics.
    std::vector<uint8_t> best = WritePng(layout);
    // Efforts 1 to 8 stop after one write. Efforts 0 and 9 both use zlib level 9 and go on to four
    // more complete writes, so they cost about five times the work.
    if (layout.zlibLevel < 9) return best;
    for (const int filters : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_PAETH}) {
        layout.filters = filters;
        std::vector<uint8_t> candidate = WritePng(layout);
        // The comparison is strict, so on equal sizes the earlier result stays. At most two
        // finished files are held at a time, since each candidate is dropped or replaces the best
        // one.
        if (candidate.size() < best.size()) best = std::move(candidate);
    }
    return best;
}

}  // namespace tamblor
