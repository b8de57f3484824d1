#include "formats/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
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

// giflib's message; when the reader had used up every byte, the real cause:
// the file ends early.
[[noreturn]] void ThrowGifError(int code, const MemorySource& source) {
    const char* text = GifErrorString(code);
    std::string detail = text ? text : "giflib failed";
    if (source.position == source.size) ThrowEndsEarly(kFormat, " (" + detail + ")");
    ThrowDamaged(kFormat, detail);
}

void Check(GifFileType* gif, int result) {
    if (result == GIF_ERROR) ThrowGifError(gif->Error, *static_cast<const MemorySource*>(gif->UserData));
}

// Skips extension blocks up to the first image descriptor; returns the
// transparent index of the graphic control block before it, or -1.
int SkipToFirstImage(GifFileType* gif) {
    int transparentIndex = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        Check(gif, DGifGetRecordType(gif, &type));
        if (type == IMAGE_DESC_RECORD_TYPE) return transparentIndex;
        if (type == TERMINATE_RECORD_TYPE) ThrowDamaged(kFormat, "the file holds no image");
        if (type != EXTENSION_RECORD_TYPE) ThrowDamaged(kFormat, "unknown block type");
        int code = 0;
        GifByteType* block = nullptr;
        Check(gif, DGifGetExtension(gif, &code, &block));
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparentIndex = control.TransparentColor;
        }
        while (block) Check(gif, DGifGetExtensionNext(gif, &block));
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

PaletteHandle ToPalette(const ColorMapObject& map) {
    auto palette = std::make_shared<Palette>();
    for (int i = 0; i < map.ColorCount; ++i)
        palette->Entries.push_back(PaletteEntry{map.Colors[i].Blue, map.Colors[i].Green, map.Colors[i].Red, 0});
    return palette;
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
    MemorySource source{bytes.data(), bytes.size(), 0};
    int openError = 0;
    GifHandle gif(DGifOpen(&source, ReadFromMemory, &openError));
    if (!gif) ThrowGifError(openError, source);

    const int transparentIndex = SkipToFirstImage(gif.get());
    Check(gif.get(), DGifGetImageDesc(gif.get()));
    const GifImageDesc& frame = gif->Image;
    ValidateImageDimensions(frame.Width, frame.Height, "the GIF frame");
    const int64_t canvasWidth = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
    const int64_t canvasHeight = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
    ValidateImageDimensions(canvasWidth, canvasHeight, "the GIF image");
    CheckPlausibleSize(static_cast<uint64_t>(canvasWidth) * static_cast<uint64_t>(canvasHeight), bytes.size(),
                                kMaxPixelsPerByte, kFormat);
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0) ThrowDamaged(kFormat, "the image has no colour table");

    Bitmap pixels = NewReaderBitmap(static_cast<int>(canvasWidth), static_cast<int>(canvasHeight), kFormat, 0);
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    for (int frameRow : FrameRowOrder(frame.Height, frame.Interlace)) {
        Check(gif.get(), DGifGetLine(gif.get(), line.data(), frame.Width));
        uint8_t* out = pixels.ScanLine(frame.Top + frameRow) + 4 * static_cast<size_t>(frame.Left);
        for (int x = 0; x < frame.Width; ++x, out += 4) {
            const int index = line[static_cast<size_t>(x)];
            if (index == transparentIndex) continue;  // left undrawn
            if (index >= map->ColorCount) {  // opaque black, as for every reader
                out[0] = out[1] = out[2] = 0, out[3] = 255;
                continue;
            }
            const GifColorType& c = map->Colors[index];
            out[0] = c.Blue, out[1] = c.Green, out[2] = c.Red, out[3] = 255;
        }
    }

    const bool coversCanvas =
        frame.Left == 0 && frame.Top == 0 && frame.Width == canvasWidth && frame.Height == canvasHeight;
    return {std::move(pixels), transparentIndex >= 0 || !coversCanvas, ToPalette(*map)};
}

}  // namespace tamblor
