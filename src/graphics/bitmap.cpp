/*
 * Holds a picture as one block of padded rows and implements sizing, format conversion, pixel
 * access, drawing and BMP output on it. Every new buffer comes from AllocateFor, which sets size,
 * format and stride together and leaves the bytes unwritten, so its callers must fill them.
 * Drawing and saving read colours through the palette for 8-bit pixels. Using the canvas sets a
 * flag that later decides which colour fills the area added by a resize.
 */
#include "graphics/bitmap.h"

#include <algorithm>
#include <cstring>

#include "graphics/checked_size.h"
#include "graphics/errors.h"
#include "graphics/stream.h"

namespace tamblor {
namespace {

// Fills the columns from `from` up to but not including `to`. The caller must keep both inside the
// row and `from` no greater than `to`, since a negative length would become a huge memset.
void FillRow(uint8_t* row, int from, int to, PixelFormat format, TColor color) {
    const uint8_t b = GetBValue(color), g = GetGValue(color), r = GetRValue(color);
    switch (format) {
        case PixelFormat::pf8bit:
            // An 8-bit bitmap has no colour of its own: fill with index 0.
            std::memset(row + from, 0, static_cast<size_t>(to - from));
            break;
        case PixelFormat::pf24bit:
            for (int x = from; x < to; ++x) {
                row[3 * x] = b;
                row[3 * x + 1] = g;
                row[3 * x + 2] = r;
            }
            break;
        case PixelFormat::pf32bit: {
            // The fourth byte becomes 0. Red 0x11, green 0x22 and blue 0x33 make 0x00112233, which
            // lies in memory as 33 22 11 00 on a little-endian machine.
            const uint32_t px = b | (g << 8) | (r << 16);
            for (int x = from; x < to; ++x) std::memcpy(row + 4 * x, &px, 4);
            break;
        }
    }
}

}  // namespace

Bitmap::Bitmap(int width, int height, PixelFormat format) {
    // The format has to be set first, because SetSize allocates and fills in the current format.
    format_ = format;
    SetSize(width, height);
}

Bitmap::Bitmap(const Bitmap& other) : GraphicClass<Bitmap>() { *this = other; }

Bitmap& Bitmap::operator=(const Bitmap& other) {
    if (this == &other) return *this;
    AllocateFor(other.width_, other.height_, other.format_);
    if (other.ByteSize()) std::memcpy(pixels_.get(), other.pixels_.get(), other.ByteSize());
    // Only the handle is copied, so both bitmaps share one palette object, whereas the pixels are
    // duplicated.
    palette_ = other.palette_;
    transparentColor_ = other.transparentColor_;
    transparentMode_ = other.transparentMode_;
    brushColor_ = other.brushColor_;
    brushClear_ = other.brushClear_;
    penClear_ = other.penClear_;
    canvasUsed_ = other.canvasUsed_;
    Graphic::SetTransparent(other.Transparent());
    return *this;
}

Bitmap::Bitmap(Bitmap&& other) noexcept : GraphicClass<Bitmap>() { *this = std::move(other); }

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    if (this == &other) return *this;
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    stride_ = other.stride_;
    pixels_ = std::move(other.pixels_);
    palette_ = std::move(other.palette_);
    transparentColor_ = other.transparentColor_;
    transparentMode_ = other.transparentMode_;
    brushColor_ = other.brushColor_;
    brushClear_ = other.brushClear_;
    penClear_ = other.penClear_;
    canvasUsed_ = other.canvasUsed_;
    Graphic::SetTransparent(other.Transparent());
    // The source has lost its buffer, so its size must drop to 0 x 0 to keep it a valid empty
    // bitmap. It keeps its format and colours.
    other.width_ = other.height_ = 0;
    other.stride_ = 0;
    return *this;
}

// The size check comes before any field changes. If either side is 0 the buffer is null, yet the
// other side is remembered: 5 x 0 still has width 5.
void Bitmap::AllocateFor(int width, int height, PixelFormat format) {
    const size_t bytes = CheckedImageBytes(width, height, static_cast<int>(format));
    width_ = width;
    height_ = height;
    format_ = format;
    stride_ = CheckedStride(width, static_cast<int>(format));
    pixels_ = bytes ? std::make_unique_for_overwrite<uint8_t[]>(bytes) : nullptr;
}

void Bitmap::ResetUninitialized(int width, int height, PixelFormat format) {
    AllocateFor(std::max(width, 0), std::max(height, 0), format);
}

void Bitmap::Clear() { AllocateFor(0, 0, format_); }

void Bitmap::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_) return;
    // The old buffer and its stride are kept until the copy is done, because a new width usually
    // changes where each row starts.
    std::unique_ptr<uint8_t[]> oldPixels = std::move(pixels_);
    const size_t oldStride = stride_;
    const int oldWidth = width_, oldHeight = height_;
    AllocateFor(width, height, format_);
    if (!pixels_) return;  // a side is 0: no rows to fill
    const TColor background = BackgroundColor();
    const int keepWidth = std::min(oldWidth, width);
    const int bpp = BytesPerPixel();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = ScanLine(y);
        if (y < oldHeight && keepWidth > 0) {
            std::memcpy(row, oldPixels.get() + static_cast<size_t>(y) * oldStride,
                        static_cast<size_t>(keepWidth) * bpp);
            // Going from 100 to 150 columns keeps 100 and fills 100 to 149. Shrinking to 60 keeps
            // 60, and the fill range is empty.
            FillRow(row, keepWidth, width, format_, background);
        } else {
            FillRow(row, 0, width, format_, background);
        }
        // Padding bytes are zero so that whole rows compare and hash reproducibly.
        const size_t used = static_cast<size_t>(width) * bpp;
        std::memset(row + used, 0, stride_ - used);
    }
}

void Bitmap::SetWidth(int width) { Resize(width, height_); }
void Bitmap::SetHeight(int height) { Resize(width_, height); }
void Bitmap::SetSize(int width, int height) { Resize(width, height); }

PaletteEntry Bitmap::PaletteColor(uint8_t index) const {
    if (palette_ && index < palette_->Entries.size()) return palette_->Entries[index];
    return PaletteEntry{};
}

void Bitmap::SetPixelFormat(PixelFormat format) {
    if (format == format_) return;
    // With no pixels to convert, any format is accepted, 8-bit included.
    if (Empty()) {
        AllocateFor(width_, height_, format);
        return;
    }
    // Going to 8 bits would need a palette chosen and colours matched to it, which this class does
    // not do.
    if (format == PixelFormat::pf8bit)
        throw EInvalidGraphicOperation("Cannot convert a bitmap with pixels to 8 bits per pixel");
    std::unique_ptr<uint8_t[]> oldPixels = std::move(pixels_);
    const size_t oldStride = stride_;
    const PixelFormat oldFormat = format_;
    AllocateFor(width_, height_, format);
    const int outBpp = BytesPerPixel();
    for (int y = 0; y < height_; ++y) {
        const uint8_t* in = oldPixels.get() + static_cast<size_t>(y) * oldStride;
        uint8_t* out = ScanLine(y);
        // Clearing the row first zeroes the padding and, for 32-bit output, the fourth byte that
        // the loop below never writes.
        std::memset(out, 0, stride_);
        for (int x = 0; x < width_; ++x) {
            uint8_t b, g, r;
            if (oldFormat == PixelFormat::pf8bit) {
                const PaletteEntry e = PaletteColor(in[x]);
                b = e.Blue, g = e.Green, r = e.Red;
            } else {
                const uint8_t* p = in + x * (oldFormat == PixelFormat::pf24bit ? 3 : 4);
                b = p[0], g = p[1], r = p[2];
            }
            uint8_t* q = out + x * outBpp;
            q[0] = b, q[1] = g, q[2] = r;
        }
    }
}

TColor Bitmap::Pixel(int x, int y) const {
    // Coordinates outside the bitmap give clNone here and are ignored by SetPixel, so callers need
    // not clip.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return clNone;
    const uint8_t* row = ScanLine(y);
    if (format_ == PixelFormat::pf8bit) {
        const PaletteEntry e = PaletteColor(row[x]);
        return RGB(e.Red, e.Green, e.Blue);
    }
    const uint8_t* p = row + x * BytesPerPixel();
    return RGB(p[2], p[1], p[0]);
}

void Bitmap::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    if (format_ == PixelFormat::pf8bit) {
        ScanLine(y)[x] = static_cast<uint8_t>(color & 0xFF);  // 8-bit: the colour is an index
        return;
    }
    uint8_t* p = ScanLine(y) + x * BytesPerPixel();
    // In a 32-bit bitmap the fourth byte keeps its old value.
    p[0] = GetBValue(color), p[1] = GetGValue(color), p[2] = GetRValue(color);
}

TColor Bitmap::TransparentColor() const {
    if (transparentMode_ == TransparentMode::tmFixed) return (transparentColor_ & 0xFFFFFF) | kPaletteRelativeFlag;
    if (Empty()) return clWhite | kPaletteRelativeFlag;
    // Rows are stored top-down, so the bottom-left pixel is in the last row. The answer follows
    // that pixel whenever it changes.
    return Pixel(0, height_ - 1) | kPaletteRelativeFlag;
}

void Bitmap::SetTransparentColor(TColor color) {
    // Masking drops the flag that TransparentColor adds, so its result can be passed back in.
    transparentColor_ = color & 0xFFFFFF;
    transparentMode_ = TransparentMode::tmFixed;
}

void Bitmap::SetTransparentMode(TransparentMode mode) {
    // Switching to automatic drops a fixed colour.
    if (mode == TransparentMode::tmAuto) transparentColor_ = 0;
    transparentMode_ = mode;
}

void Bitmap::FillRect(const Rect& rect) {
    // Set even when a clear brush or clipping means nothing is painted, so later growth uses the
    // brush colour instead of white.
    canvasUsed_ = true;
    if (brushClear_) return;
    const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, width_), bottom = std::min(rect.Bottom, height_);
    // A rectangle wholly to the right of the bitmap has left beyond right: columns 20 to 30 on a
    // width of 10 clip to 20 and 10. Taking the larger makes the range empty.
    for (int y = top; y < bottom; ++y) FillRow(ScanLine(y), left, std::max(left, right), format_, brushColor_);
}

void Bitmap::DrawGraphic(int x, int y, Graphic& graphic) {
    StretchDraw(Rect{x, y, x + graphic.Width(), y + graphic.Height()}, graphic);
}

void Bitmap::StretchDraw(const Rect& rect, Graphic& graphic) {
    canvasUsed_ = true;
    graphic.Draw(*this, rect);
}

void Bitmap::Draw(Bitmap& canvas, const Rect& rect) {
    if (Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
    // Drawing onto itself would read pixels this loop had already overwritten.
    if (&canvas == this) return;
    const bool skipTransparent = Transparent();
    // The flag is masked off because Pixel returns colours without it. The key is compared with
    // source colours, before anything reaches the canvas.
    const TColor key = TransparentColor() & 0xFFFFFF;
    const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, canvas.Width()), bottom = std::min(rect.Bottom, canvas.Height());
    for (int y = top; y < bottom; ++y) {
        // The offset is measured from the unclipped top, so clipping does not shift the picture.
        // With Top -10, a target height of 50 and 100 source rows, canvas row 0 reads source row
        // 10 * 100 / 50 = 20. The 64-bit product cannot overflow.
        const int sy = static_cast<int>((static_cast<int64_t>(y - rect.Top) * height_) / rect.Height());
        for (int x = left; x < right; ++x) {
            const int sx = static_cast<int>((static_cast<int64_t>(x - rect.Left) * width_) / rect.Width());
            const TColor c = Pixel(sx, sy);
            if (skipTransparent && c == key) continue;
            if (canvas.format_ == PixelFormat::pf8bit) continue;  // no colour matching into palettes
            canvas.SetPixel(x, y, c);
        }
    }
}

void Bitmap::LoadFromStream(Stream&) {
    throw EInvalidGraphicOperation("A TBitmap is read from a file by the BMP reader");
}

void Bitmap::SaveToStream(Stream& stream) {
    // BITMAPFILEHEADER + BITMAPINFOHEADER, bottom-up rows, palette for 8-bit.
    const uint32_t paletteCount = format_ == PixelFormat::pf8bit ? 256 : 0;
    // Pixel data begins right after the headers and palette: at byte 54, or at 54 + 1024 = 1078
    // for 8-bit bitmaps.
    const uint32_t headerBytes = 14 + 40 + paletteCount * 4;
    const uint32_t imageBytes = static_cast<uint32_t>(ByteSize());
    auto put16 = [&](uint16_t v) { stream.WriteBuffer(&v, 2); };
    auto put32 = [&](uint32_t v) { stream.WriteBuffer(&v, 4); };
    put16(0x4D42);
    put32(headerBytes + imageBytes);
    put32(0);
    put32(headerBytes);
    put32(40);
    put32(static_cast<uint32_t>(width_));
    put32(static_cast<uint32_t>(height_));
    put16(1);
    // The enum values are the bit depths themselves, so the format goes into the header directly.
    put16(static_cast<uint16_t>(format_));
    put32(0);
    put32(imageBytes);
    put32(0);
    put32(0);
    put32(paletteCount);
    put32(0);
    // All 256 entries are written even when the palette is shorter or absent, which keeps the
    // offset stated in the header right.
    for (uint32_t i = 0; i < paletteCount; ++i) {
        const PaletteEntry e = PaletteColor(static_cast<uint8_t>(i));
        const uint8_t quad[4] = {e.Blue, e.Green, e.Red, 0};
        stream.WriteBuffer(quad, 4);
    }
    // A positive height in the header means bottom-up rows, so the last one goes first. The stride
    // already has the 4-byte padding BMP requires.
    for (int y = height_ - 1; y >= 0; --y) stream.WriteBuffer(ScanLine(y), stride_);
}

void Bitmap::Assign(Graphic& source) {
    if (&source == this) return;
    if (auto* other = dynamic_cast<Bitmap*>(&source)) {
        *this = *other;
        // Plain assignment with operator= does not make this call; only Assign does.
        Changed();
        return;
    }
    Graphic::Assign(source);
}

PaletteHandle MakeGrayPalette(int count) {
    auto palette = std::make_shared<Palette>();
    count = std::clamp(count, 1, 256);
    for (int i = 0; i < count; ++i) {
        // Adding half the divisor rounds to nearest: with 3 entries the middle one is (255 + 1) /
        // 2 = 128. A single entry is black and avoids dividing by zero.
        const uint8_t v = count == 1 ? 0 : static_cast<uint8_t>((i * 255 + (count - 1) / 2) / (count - 1));
        palette->Entries.push_back(PaletteEntry{v, v, v, 0});
    }
    return palette;
}

}  // namespace tamblor
