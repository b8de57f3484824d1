// The binding between TJPEGImage and libjpeg: one codec context per operation,
// the error manager that leaves the codec by longjmp, the memory-stream source
// and destination managers and the progress callback.
//
// The longjmp boundary is kept tiny: CodecContext::Run calls setjmp in a
// function that holds no object with a destructor, and the steps it runs touch
// only libjpeg and plain values. Exceptions raised by our own code inside a
// codec callback (a progress listener's EAbort, a failed allocation) are caught
// in the callback, kept in the context, and rethrown by Run after the jump.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t
#include <exception>
#include <type_traits>

#include <jpeglib.h>

#include "graphics/types.h"

namespace tamblor {

class Stream;
class TJPEGImage;
class Bitmap;

namespace jpegcodec {

class CodecContext;

struct ErrorManager {
    jpeg_error_mgr pub;  // first: the codec sees only this part
    std::jmp_buf jump;
    CodecContext* context;
};

struct ProgressRecord {
    jpeg_progress_mgr pub;  // first: the codec sees only this part
    TJPEGImage* owner;
    int32_t lastPercent;
    int32_t lastTime;
    int32_t lastRow;
};

class CodecContext {
  public:
    enum class Kind { Encoder, Decoder };

    // Creates the codec object (jpeg_CreateCompress / jpeg_CreateDecompress,
    // version 62). With an owner, progress goes to it.
    CodecContext(Kind kind, TJPEGImage* owner);
    ~CodecContext() { Close(); }
    CodecContext(const CodecContext&) = delete;
    CodecContext& operator=(const CodecContext&) = delete;

    // Destroys the codec object once; later calls do nothing.
    void Close();
    bool Live() const { return codec_.common.err != nullptr; }

    jpeg_compress_struct& C() { return codec_.c; }
    jpeg_decompress_struct& D() { return codec_.d; }

    // Runs `step` (libjpeg calls and plain values only) with the codec's error
    // exit aimed here. A codec error becomes EJPEG with the codec's message
    // code; an exception kept by a callback is rethrown.
    template <typename Step>
    void Run(Step&& step) {
        using S = std::remove_reference_t<Step>;
        if (!RunGuarded(&Trampoline<S>, const_cast<void*>(static_cast<const void*>(&step)))) ThrowPending();
    }

    // For callbacks: keeps an exception to rethrow once the codec is left.
    void Keep(std::exception_ptr error) noexcept;

    // The decoder's wishes for the final pass of a pass-by-pass decode.
    J_DCT_METHOD finalDctMethod = JDCT_FLOAT;
    bool finalTwoPass = false;
    J_DITHER_MODE finalDitherMode = JDITHER_FS;

  private:
    template <typename S>
    static void Trampoline(void* step) {
        (*static_cast<S*>(step))();
    }
    bool RunGuarded(void (*fn)(void*), void* arg);
    [[noreturn]] void ThrowPending();

    ErrorManager err_;
    ProgressRecord progress_;
    union {
        jpeg_common_struct common;
        jpeg_compress_struct c;
        jpeg_decompress_struct d;
    } codec_;
    std::exception_ptr pending_;
};

// Source and destination managers over our streams, 4096-byte blocks. Call
// them inside CodecContext::Run: they allocate from the codec's pools.
void AttachStreamSource(j_decompress_ptr decoder, Stream* stream);
void AttachStreamDestination(j_compress_ptr encoder, Stream* stream);

// Refuses a picture of width x height whose bitmap at bitsPerPixel would
// exceed the size limit, before anything that big is allocated: EJPEG with
// JERR_IMAGE_TOO_BIG and the limit's message.
void CheckPictureSize(unsigned width, unsigned height, int bitsPerPixel);

// Palette of a decoder colour map (one row per output component, blue first
// for blue-first output, red first otherwise; gray: row 0).
PaletteHandle PaletteFromColormap(const jpeg_decompress_struct& decoder);
// Gives the decoder a colour map made of up to 256 palette entries (inside Run).
void ColormapFromPalette(j_decompress_ptr decoder, const PaletteEntry* entries, size_t count);

}  // namespace jpegcodec

// The operations of TJPEGImage that drive the codec; a friend of the class.
struct JPEGCodecAccess {
    // CompressBitmap: encodes the cached bitmap into a new stream.
    static void Compress(TJPEGImage& image);
    // Decodes the data record's stream into `bitmap`, already cached by the image.
    static void Decode(TJPEGImage& image, Bitmap& bitmap);
    // Reads the header of the record's stream: size and whether it has several scans.
    static void ReadHeader(TJPEGImage& image);
};

}  // namespace tamblor
