#include "formats/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "GIF";
// LZW with 12-bit codes and a full table emits at most 4096 pixels per code:
// 4096 pixels per 1.5 bytes.
constexpr uint64_t kMaxPixelsPerByte = 2731;

struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* source = static_cast<MemorySource*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), source->size - source->position);
    std::memcpy(out, source->data + source->position, n);
    source->position += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// What the reader learns from its own walk over the file up to the first
// frame's pixels, before giflib sees any of it.
struct FirstFrameLayout {
    unsigned lzwCodeSize = 0;  // the LZW minimum code size, 1 to 8
    size_t dataEnd = 0;        // the byte after the frame's last data sub-block
};

// Skips a chain of data sub-blocks up to and past its zero-length terminator.
void SkipSubBlocks(ByteCursor& cursor, const char* what) {
    for (uint8_t length = cursor.U8(what); length != 0; length = cursor.U8(what)) cursor.Skip(length, what);
}

std::string Hex(unsigned value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[(value >> 4) & 15] + kDigits[value & 15];
}

// Walks the file's blocks to the end of the first frame's data, so that the
// causes giflib reports only as "failed to read" get a message of their own:
// a file that stops early (the shared "ends early" text, naming the part), a
// block of unknown type, an LZW minimum code size giflib cannot decode, a
// frame that lies wholly outside the logical screen.
FirstFrameLayout CheckLayout(std::span<const uint8_t> bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kFormat);
    cursor.Skip(6, "signature");
    const unsigned screenWidth = cursor.U16LE("logical screen descriptor");
    const unsigned screenHeight = cursor.U16LE("logical screen descriptor");
    const uint8_t screenFlags = cursor.U8("logical screen descriptor");
    cursor.Skip(2, "logical screen descriptor");
    if (screenFlags & 0x80) cursor.Skip(size_t{3} << ((screenFlags & 7) + 1), "global colour table");
    for (;;) {
        const size_t at = cursor.Position();
        const uint8_t type = cursor.U8("list of blocks");
        if (type == ',') break;
        if (type == ';') ThrowDamaged(kFormat, "the file holds no image");
        if (type != '!')
            ThrowDamaged(kFormat, "a block of unknown type " + Hex(type) + " at byte " + std::to_string(at));
        cursor.Skip(1, "extension block");
        SkipSubBlocks(cursor, "extension block");
    }
    const unsigned left = cursor.U16LE("image descriptor");
    const unsigned top = cursor.U16LE("image descriptor");
    const unsigned width = cursor.U16LE("image descriptor");
    const unsigned height = cursor.U16LE("image descriptor");
    const uint8_t frameFlags = cursor.U8("image descriptor");
    // A frame that reaches past the screen's edge widens the picture; one that
    // shows nothing on the screen is damage. A screen of no size is taken from the frame.
    if (screenWidth > 0 && screenHeight > 0 && (left >= screenWidth || top >= screenHeight))
        ThrowDamaged(kFormat, "the image at " + std::to_string(left) + "," + std::to_string(top) + " (" +
                                  std::to_string(width) + " x " + std::to_string(height) + ") lies outside the " +
                                  std::to_string(screenWidth) + " x " + std::to_string(screenHeight) + " screen");
    if (frameFlags & 0x80) cursor.Skip(size_t{3} << ((frameFlags & 7) + 1), "local colour table");
    FirstFrameLayout layout;
    layout.lzwCodeSize = cursor.U8("image data");
    // Pixels are 8-bit indices: codes start at most one bit wider. A size of
    // 1 is outside the GIF rules (2 for two colours) but written by some
    // encoders and decoded alike.
    if (layout.lzwCodeSize < 1 || layout.lzwCodeSize > 8)
        ThrowDamaged(kFormat,
                     "the LZW minimum code size " + std::to_string(layout.lzwCodeSize) + " is out of range (1 to 8)");
    SkipSubBlocks(cursor, "image data");
    layout.dataEnd = cursor.Position();
    return layout;
}

// giflib's decoder error codes in words.
std::string GifErrorText(int code) {
    switch (code) {
        case D_GIF_ERR_OPEN_FAILED:
            return "the data could not be opened";
        case D_GIF_ERR_READ_FAILED:
            return "the data could not be read";
        case D_GIF_ERR_NOT_GIF_FILE:
            return "it does not start with GIF87a or GIF89a";
        case D_GIF_ERR_NO_SCRN_DSCR:
            return "the logical screen descriptor is missing";
        case D_GIF_ERR_NO_IMAG_DSCR:
            return "the image descriptor is missing";
        case D_GIF_ERR_NO_COLOR_MAP:
            return "the colour table is missing";
        case D_GIF_ERR_WRONG_RECORD:
            return "a block of unknown type";
        case D_GIF_ERR_DATA_TOO_BIG:
            return "the image data holds more pixels than the frame";
        case D_GIF_ERR_NOT_READABLE:
            return "the data is not readable";
        case D_GIF_ERR_IMAGE_DEFECT:
            return "the image data holds an invalid LZW code";
        case D_GIF_ERR_EOF_TOO_SOON:
            return "the image data ends before the last pixel";
        default:
            return "giflib error " + std::to_string(code);
    }
}

// Where giflib stopped, for its message: how many of the frame's rows it had
// given (-1: it was not reading rows) and where the frame's data ends.
struct DecodeState {
    const MemorySource* source;
    int row = -1;
    int height = 0;
    size_t dataEnd = 0;
};

[[noreturn]] void ThrowGifError(int code, const DecodeState& state) {
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
    const MemorySource& source = *state.source;
    if (code == D_GIF_ERR_READ_FAILED && source.position == source.size) ThrowEndsEarly(kFormat);
    // giflib finds an empty sub-block where it needs more codes: the data ran out.
    if (code == D_GIF_ERR_IMAGE_DEFECT && state.dataEnd != 0 && source.position >= state.dataEnd)
        code = D_GIF_ERR_EOF_TOO_SOON;
    std::string text = GifErrorText(code);
    if (state.row >= 0)
        text += " (after " + std::to_string(state.row) + " of " + std::to_string(state.height) + " rows)";
    ThrowDamaged(kFormat, text);
}

void Check(GifFileType* gif, int result, const DecodeState& state) {
    if (result == GIF_ERROR) ThrowGifError(gif->Error, state);
}

// Skips extension blocks up to the first image descriptor; returns the
// transparent index of the graphic control block before it, or -1.
int SkipToFirstImage(GifFileType* gif, const DecodeState& state) {
    int transparentIndex = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        Check(gif, DGifGetRecordType(gif, &type), state);
        if (type == IMAGE_DESC_RECORD_TYPE) return transparentIndex;
        if (type == TERMINATE_RECORD_TYPE) ThrowDamaged(kFormat, "the file holds no image");
        if (type != EXTENSION_RECORD_TYPE) ThrowDamaged(kFormat, "a block of unknown type");
        int code = 0;
        GifByteType* block = nullptr;
        Check(gif, DGifGetExtension(gif, &code, &block), state);
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparentIndex = control.TransparentColor;
        }
        while (block) Check(gif, DGifGetExtensionNext(gif, &block), state);
    }
}

// Frame rows in file order: interlaced frames come in four passes.
std::vector<int> FrameRowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(static_cast<size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
    return order;
}

PaletteLookup ToLookup(const ColorMapObject& map) {
    PaletteLookup lookup;
    for (int i = 0; i < map.ColorCount; ++i) lookup.Add(map.Colors[i].Red, map.Colors[i].Green, map.Colors[i].Blue);
    return lookup;
}

PaletteLookup DefaultColourTable(unsigned lzwCodeSize) {
    // A file with neither a global nor a local colour table leaves the colours
    // to the decoder. Ours has one entry for every index the LZW code size
    // allows, N = 2^size: 0 is black, 1 white, and 2 to N-1 a gray ramp
    // between them, entry i = round(255 * (i - 1) / (N - 1)) (for N = 4: 85
    // and 170; for N = 256: 1 to 254).
    const unsigned count = 1u << std::clamp(lzwCodeSize, 1u, 8u);
    PaletteLookup lookup;
    lookup.Add(0, 0, 0);
    lookup.Add(255, 255, 255);
    for (unsigned i = 2; i < count; ++i) {
        const auto v = static_cast<uint8_t>((255 * (i - 1) + (count - 1) / 2) / (count - 1));
        lookup.Add(v, v, v);
    }
    return lookup;
}

constexpr FormatExtension kExtensions[] = {{"gif", "GIF image", true}};

}  // namespace

const FormatDescriptor kGifFormat{.ClassName = "TGIFImage",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TGIFImage>,
                                  .Extensions = kExtensions,
                                  .CanRead = TGIFImage::CanRead,
                                  .RecognitionRank = 20};

bool TGIFImage::CanRead(const uint8_t* bytes, size_t count) {
    return count >= 6 && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

DecodedPicture TGIFImage::Decode(std::span<const uint8_t> bytes) {
    const FirstFrameLayout layout = CheckLayout(bytes);
    MemorySource source{bytes.data(), bytes.size(), 0};
    DecodeState state{&source};
    int openError = 0;
    GifHandle gif(DGifOpen(&source, ReadFromMemory, &openError));
    if (!gif) ThrowGifError(openError, state);

    const int transparentIndex = SkipToFirstImage(gif.get(), state);
    Check(gif.get(), DGifGetImageDesc(gif.get()), state);
    const GifImageDesc& frame = gif->Image;
    ValidateImageDimensions(frame.Width, frame.Height, "the GIF frame");
    const int64_t canvasWidth = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
    const int64_t canvasHeight = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
    ValidateImageDimensions(canvasWidth, canvasHeight, "the GIF image");
    CheckPlausibleSize(static_cast<uint64_t>(canvasWidth) * static_cast<uint64_t>(canvasHeight), bytes.size(),
                       kMaxPixelsPerByte, kFormat);
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    const PaletteLookup colours = map && map->ColorCount > 0 ? ToLookup(*map) : DefaultColourTable(layout.lzwCodeSize);

    Bitmap pixels = NewReaderBitmap(static_cast<int>(canvasWidth), static_cast<int>(canvasHeight), kFormat, 0);
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    state.height = frame.Height;
    state.dataEnd = layout.dataEnd;
    state.row = 0;
    for (int frameRow : FrameRowOrder(frame.Height, frame.Interlace)) {
        Check(gif.get(), DGifGetLine(gif.get(), line.data(), frame.Width), state);
        ++state.row;
        uint8_t* out = pixels.ScanLine(frame.Top + frameRow) + 4 * static_cast<size_t>(frame.Left);
        for (int x = 0; x < frame.Width; ++x, out += 4) {
            const int index = line[static_cast<size_t>(x)];
            if (index == transparentIndex) continue;               // left undrawn
            PutPixel(out, colours[static_cast<uint32_t>(index)]);  // outside the table: opaque black
        }
    }

    const bool coversCanvas =
        frame.Left == 0 && frame.Top == 0 && frame.Width == canvasWidth && frame.Height == canvasHeight;
    return {std::move(pixels), transparentIndex >= 0 || !coversCanvas, colours.Handle()};
}

}  // namespace tamblor
