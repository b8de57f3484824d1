/*
 * Connects libjpeg to the program's streams, exceptions and progress reports. CodecContext::Run
 * enters the codec through RunGuarded, and libjpeg calls back into the error, progress, source and
 * destination functions here. A C++ exception raised in a callback is kept in the context. The
 * callback then leaves by longjmp, and ThrowPending raises the kept exception, or an EJPEG with
 * the codec's message code. The stream managers move data in blocks of kBlockSize and must be
 * attached inside Run, since their memory comes from the codec's pools.
 */
#include "jpeg/jpeg_codec.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>

#include "graphics/bitmap.h"
#include "graphics/checked_size.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {
namespace jpegcodec {
namespace {

constexpr size_t kBlockSize = 4096;
// Markers the source inserts when the stream ends early: an end of image.
constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// The cast holds because pub is the first member of ErrorManager and the constructor points err at
// it. The same layout rule applies to the progress, source and destination records below.
ErrorManager* ErrorsOf(j_common_ptr codec) { return reinterpret_cast<ErrorManager*>(codec->err); }
CodecContext* ContextOf(j_common_ptr codec) { return ErrorsOf(codec)->context; }

// Leaves the codec for the Run that is in progress. Called only from frames
// that hold no object with a destructor.
[[noreturn]] void LeaveCodec(j_common_ptr codec) { std::longjmp(ErrorsOf(codec)->jump, 1); }

// --- error manager ----------------------------------------------------------

void ErrorExit(j_common_ptr codec) { LeaveCodec(codec); }
// The library's stock handler also counts warnings. This one does not, so num_warnings stays 0
// even for a damaged stream.
void EmitMessage(j_common_ptr, int) {}  // warnings and traces are dropped
void OutputMessage(j_common_ptr) {}
// The codec's text is left empty because ThrowPending passes on the message code instead.
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = '\0'; }
void ResetErrorManager(j_common_ptr codec) {
    codec->err->num_warnings = 0;
    codec->err->msg_code = 0;
}

// The library calls these pointers without checking them, so all five must be set. The rest stays
// zero.
jpeg_error_mgr ErrorManagerTemplate() {
    jpeg_error_mgr err;
    std::memset(&err, 0, sizeof err);
    err.error_exit = ErrorExit;
    err.emit_message = EmitMessage;
    err.output_message = OutputMessage;
    err.format_message = FormatMessage;
    err.reset_error_mgr = ResetErrorManager;
    return err;
}

// --- progress -----------------------------------------------------------------

// Milliseconds of a steady clock, wrapped to 32 bits and compared by signed difference.
int32_t TickCount() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // Converting to unsigned first keeps the low 32 bits. Differences across the wrap then still
    // come out right when subtracted as unsigned.
    return static_cast<int32_t>(static_cast<uint32_t>(ms.count()));
}

// The exception is built, thrown and caught inside this function, so the string and the exception
// are gone from the stack before the caller jumps. SendRunning, ReadBlock and WriteBlock keep the
// same split: they catch, and their caller does the jump.
void KeepTooManyScans(CodecContext* context) noexcept {
    try {
        throw EJPEG(JERR_BAD_PROGRESSION, "JPEG error: the stream has more than " + std::to_string(kJPEGMaxScans) +
                                              " scans; the file may be damaged");
    } catch (...) {
        context->Keep(std::current_exception());
    }
}

// Sends psRunning to the owner; false when the listener threw (the exception is kept).
bool SendRunning(CodecContext* context, TJPEGImage* owner, int percent, const Rect& rect) noexcept {
    try {
        owner->Progress(ProgressStage::psRunning, percent, rect.Height() >= 4, rect, std::string());
        return true;
    } catch (...) {
        context->Keep(std::current_exception());
        return false;
    }
}

// input_scan_number exists only in the decompress struct, so is_decompressor must be tested before
// the cast.
bool TooManyScans(j_common_ptr codec) {
    return codec->is_decompressor && reinterpret_cast<j_decompress_ptr>(codec)->input_scan_number > kJPEGMaxScans;
}

void ReportCodecProgress(j_common_ptr codec) {
    // Checked before the owner and the time limit, so that neither a missing listener nor a recent
    // report can delay the scan limit.
    if (TooManyScans(codec)) {
        KeepTooManyScans(ContextOf(codec));
        LeaveCodec(codec);
    }
    auto* record = reinterpret_cast<ProgressRecord*>(codec->progress);
    if (record == nullptr || record->owner == nullptr) return;

    const int32_t now = TickCount();
    if (static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(record->lastTime)) <
        JPEGProgressIntervalMs())
        return;
    const int32_t previous = record->lastTime;
    record->lastTime = now;
    // A lastTime of 0, as the constructor leaves it, means that no interval has been timed yet.
    // This call only starts the clock.
    if (previous == 0) return;

    Rect rect;
    j_decompress_ptr decoder = codec->is_decompressor ? reinterpret_cast<j_decompress_ptr>(codec) : nullptr;
    if (decoder) {
        rect.Left = 0;
        rect.Top = record->lastRow;
        rect.Right = static_cast<int32_t>(decoder->output_width);
        rect.Bottom = static_cast<int32_t>(decoder->output_scanline);
        // An output row above the last reported one means a new pass has started from the top. The
        // rest of the picture is then reported: with lastRow 300, output_scanline 40 and height
        // 600, the strip is rows 300 to 600.
        if (rect.Bottom < record->lastRow) rect.Bottom = static_cast<int32_t>(decoder->output_height);
    }
    const jpeg_progress_mgr& p = record->pub;
    if (p.total_passes <= 0) return;
    const double passFraction = p.pass_limit > 0 ? static_cast<double>(p.pass_counter) / p.pass_limit : 0.0;
    // Finished passes count whole and the current one by its fraction. With 1 of 2 passes done and
    // the counter at 50 of 200, this is (0.25 + 1) * 100 / 2 = 62.5, reported as 62.
    const double exact = (passFraction + p.completed_passes) * 100.0 / p.total_passes;
    const int32_t percent = static_cast<int32_t>(std::clamp(exact, 0.0, 100.0));
    if (percent == record->lastPercent) return;
    record->lastPercent = percent;
    // Moved only when a report goes out. Rows decoded during calls that returned early are
    // therefore part of the next strip.
    if (decoder) record->lastRow = static_cast<int32_t>(decoder->output_scanline);

    if (!SendRunning(ContextOf(codec), record->owner, percent, rect)) LeaveCodec(codec);
}

// --- source manager -------------------------------------------------------------

struct SourceManager {
    jpeg_source_mgr pub;  // first: the codec sees only this part
    Stream* stream;
    JOCTET* buffer;
    boolean startOfFile;
};

// Cannot be mistaken for a real count, since a read asks for at most kBlockSize bytes.
constexpr size_t kReadFailed = static_cast<size_t>(-1);

size_t ReadBlock(CodecContext* context, Stream* stream, JOCTET* buffer) noexcept {
    try {
        return stream->Read(buffer, kBlockSize);
    } catch (...) {
        context->Keep(std::current_exception());
        return kReadFailed;
    }
}

// libjpeg calls this when it starts on a new datastream. The flag lets FillInputBuffer tell an
// empty stream from one that breaks off.
void InitSource(j_decompress_ptr decoder) { reinterpret_cast<SourceManager*>(decoder->src)->startOfFile = TRUE; }

boolean FillInputBuffer(j_decompress_ptr decoder) {
    auto* src = reinterpret_cast<SourceManager*>(decoder->src);
    size_t n = ReadBlock(ContextOf(reinterpret_cast<j_common_ptr>(decoder)), src->stream, src->buffer);
    if (n == kReadFailed) LeaveCodec(reinterpret_cast<j_common_ptr>(decoder));
    if (n == 0) {
        // No byte at all is an error, and ERREXIT does not return. A stream that ends later gets
        // an end-of-image marker instead, so the codec finishes with the rows it has.
        if (src->startOfFile) ERREXIT(decoder, JERR_INPUT_EMPTY);
        WARNMS(decoder, JWRN_JPEG_EOF);
        std::memcpy(src->buffer, kEndOfImage, sizeof kEndOfImage);
        n = sizeof kEndOfImage;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = FALSE;
    return TRUE;
}

// Whole buffers are dropped until the target lies in the current one. With 1000 bytes buffered and
// 10000 to skip, full blocks leave 9000, 4904, then 808 to go, and the last block keeps 3288
// bytes. FillInputBuffer either returns TRUE or jumps, so its result needs no check.
void SkipInputData(j_decompress_ptr decoder, long count) {
    if (count <= 0) return;
    auto* src = reinterpret_cast<SourceManager*>(decoder->src);
    while (static_cast<size_t>(count) > src->pub.bytes_in_buffer) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        FillInputBuffer(decoder);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// --- destination manager ------------------------------------------------------------

struct DestinationManager {
    jpeg_destination_mgr pub;  // first: the codec sees only this part
    Stream* stream;
    JOCTET* buffer;
};

bool WriteBlock(CodecContext* context, Stream* stream, const JOCTET* buffer, size_t count) noexcept {
    try {
        // A short write counts as failure just as an exception does.
        return stream->Write(buffer, count) == count;
    } catch (...) {
        context->Keep(std::current_exception());
        return false;
    }
}

void WriteOrFail(j_compress_ptr encoder, size_t count) {
    auto* dest = reinterpret_cast<DestinationManager*>(encoder->dest);
    auto* codec = reinterpret_cast<j_common_ptr>(encoder);
    // If the stream threw, the kept exception is what Run raises. JERR_FILE_WRITE reaches the
    // caller only after a short write.
    if (!WriteBlock(ContextOf(codec), dest->stream, dest->buffer, count)) ERREXIT(encoder, JERR_FILE_WRITE);
}

// Called by the codec as compression starts. The buffer is in the image pool, which libjpeg frees
// when the image is finished or aborted, so each image needs a new one.
void InitDestination(j_compress_ptr encoder) {
    auto* dest = reinterpret_cast<DestinationManager*>(encoder->dest);
    dest->buffer = static_cast<JOCTET*>(
        (*encoder->mem->alloc_small)(reinterpret_cast<j_common_ptr>(encoder), JPOOL_IMAGE, kBlockSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBlockSize;
}

boolean EmptyOutputBuffer(j_compress_ptr encoder) {
    auto* dest = reinterpret_cast<DestinationManager*>(encoder->dest);
    // The whole block is written without looking at free_in_buffer. By libjpeg's contract the
    // buffer is full here, but the codec's own fields may not be up to date.
    WriteOrFail(encoder, kBlockSize);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBlockSize;
    return TRUE;
}

void TermDestination(j_compress_ptr encoder) {
    auto* dest = reinterpret_cast<DestinationManager*>(encoder->dest);
    // Only the used part of the last block is written: with 4000 bytes free, that is 96.
    const size_t count = kBlockSize - dest->pub.free_in_buffer;
    if (count > 0) WriteOrFail(encoder, count);
}

}  // namespace

// --- codec context -----------------------------------------------------------------

CodecContext::CodecContext(Kind kind, TJPEGImage* owner) {
    std::memset(&err_, 0, sizeof err_);
    std::memset(&progress_, 0, sizeof progress_);
    std::memset(&codec_, 0, sizeof codec_);
    // The error manager must be in place before the create call, which can already fail and jump.
    // Zeroed memory alone would give it null callbacks.
    err_.pub = ErrorManagerTemplate();
    err_.context = this;
    codec_.common.err = &err_.pub;
    try {
        if (kind == Kind::Encoder)
            Run([this] { jpeg_CreateCompress(&codec_.c, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct)); });
        else
            Run([this] { jpeg_CreateDecompress(&codec_.d, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct)); });
    } catch (...) {
        // The destructor does not run for a constructor that throws, so a partly created codec is
        // released here.
        Close();
        throw;
    }
    // Caps the codec's working memory; without backing store, bigger needs fail cleanly.
    codec_.common.mem->max_memory_to_use = kJPEGMaxCodecMemory;
    // Decoders always get the callback: it enforces the scan limit, also
    // where nobody listens for progress.
    if (owner || kind == Kind::Decoder) {
        // Set after creation, because the create calls clear the codec struct apart from the error
        // manager and client data.
        progress_.pub.progress_monitor = ReportCodecProgress;
        progress_.owner = owner;
        codec_.common.progress = &progress_.pub;
    }
}

void CodecContext::Close() {
    if (!Live()) return;
    jpeg_destroy(&codec_.common);
    // A null err marks the codec as destroyed, which is what Live tests.
    codec_.common.err = nullptr;
}

bool CodecContext::RunGuarded(void (*fn)(void*), void* arg) {
    // setjmp returns 0 when called directly and nonzero after LeaveCodec. This frame must still be
    // active at the jump, so fn has to run from here.
    if (setjmp(err_.jump)) return false;
    fn(arg);
    return true;
}

void CodecContext::Keep(std::exception_ptr error) noexcept {
    // The first exception wins, as it is the cause of leaving the codec.
    if (!pending_) pending_ = std::move(error);
}

void CodecContext::ThrowPending() {
    if (pending_) {
        std::exception_ptr error = std::move(pending_);
        // Cleared before the throw, so a later Run on this context does not raise the same
        // exception again.
        pending_ = nullptr;
        std::rethrow_exception(error);
    }
    throw EJPEG(err_.pub.msg_code);
}

// --- stream managers -------------------------------------------------------------------

void AttachStreamSource(j_decompress_ptr decoder, Stream* stream) {
    auto* common = reinterpret_cast<j_common_ptr>(decoder);
    // The manager and its buffer live in the permanent pool and are reused when another stream is
    // attached to the same decoder.
    if (decoder->src == nullptr) {
        auto* src =
            static_cast<SourceManager*>((*decoder->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(SourceManager)));
        src->buffer = static_cast<JOCTET*>((*decoder->mem->alloc_small)(common, JPOOL_PERMANENT, kBlockSize));
        decoder->src = &src->pub;
    }
    auto* src = reinterpret_cast<SourceManager*>(decoder->src);
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInputBuffer;
    src->pub.skip_input_data = SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    src->stream = stream;
    // An empty buffer makes the codec call FillInputBuffer on its first read, so no bytes of an
    // earlier stream are used.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

void AttachStreamDestination(j_compress_ptr encoder, Stream* stream) {
    auto* common = reinterpret_cast<j_common_ptr>(encoder);
    if (encoder->dest == nullptr) {
        auto* dest = static_cast<DestinationManager*>(
            (*encoder->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(DestinationManager)));
        encoder->dest = &dest->pub;
    }
    auto* dest = reinterpret_cast<DestinationManager*>(encoder->dest);
    dest->pub.init_destination = InitDestination;
    dest->pub.empty_output_buffer = EmptyOutputBuffer;
    dest->pub.term_destination = TermDestination;
    dest->stream = stream;
    // InitDestination allocates the buffer for each image.
    dest->buffer = nullptr;
}

// --- palettes ----------------------------------------------------------------------------

// The colour map has one row per output component: blue first for blue-first
// output, red first for the codec's red-first order.
static int RedRow(const jpeg_decompress_struct& decoder) { return decoder.out_color_space == JCS_EXT_BGR ? 2 : 0; }

PaletteHandle PaletteFromColormap(const jpeg_decompress_struct& decoder) {
    auto palette = std::make_shared<Palette>();
    const int count = std::clamp(decoder.actual_number_of_colors, 0, 256);
    palette->Entries.resize(static_cast<size_t>(count));
    const bool gray = decoder.out_color_space == JCS_GRAYSCALE;
    // Red and blue sit in rows 0 and 2 in either order, so one gives the other: red 2 means blue
    // 0. Green is row 1 in both.
    const int red = RedRow(decoder), blue = 2 - red;
    for (int i = 0; i < count; ++i) {
        PaletteEntry& e = palette->Entries[static_cast<size_t>(i)];
        if (gray) {
            e.Red = e.Green = e.Blue = decoder.colormap[0][i];
        } else {
            e.Red = decoder.colormap[red][i];
            e.Green = decoder.colormap[1][i];
            e.Blue = decoder.colormap[blue][i];
        }
        e.Flags = 0;
    }
    return palette;
}

// The map is in the image pool and lasts as long as the decoder's current image. An empty palette
// leaves the decoder's map unchanged.
void ColormapFromPalette(j_decompress_ptr decoder, const PaletteEntry* entries, size_t count) {
    count = std::min<size_t>(count, 256);
    if (count == 0) return;
    JSAMPARRAY map = (*decoder->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(decoder), JPOOL_IMAGE,
                                                   static_cast<JDIMENSION>(count), 3);
    const int red = RedRow(*decoder), blue = 2 - red;
    for (size_t i = 0; i < count; ++i) {
        map[red][i] = entries[i].Red;
        map[1][i] = entries[i].Green;
        map[blue][i] = entries[i].Blue;
    }
    decoder->colormap = map;
    decoder->actual_number_of_colors = static_cast<int>(count);
}

// Throws directly instead of going through the codec's error exit. The size limit's
// EInvalidGraphic becomes an EJPEG that keeps its message.
void CheckPictureSize(unsigned width, unsigned height, int bitsPerPixel) {
    try {
        CheckedImageBytes(width, height, bitsPerPixel,
                          "the JPEG picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    } catch (const EInvalidGraphic& e) {
        throw EJPEG(JERR_IMAGE_TOO_BIG, e.what());
    }
}

}  // namespace jpegcodec
}  // namespace tamblor
