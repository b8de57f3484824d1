// Bitmap: a device-independent picture in memory. 8-bit (palette indices),
// 24-bit (B,G,R) or 32-bit (B,G,R,x: the fourth byte carries no colour).
// Rows are top-down and each row's stride is a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "graphics/graphic.h"

namespace tamblor {

enum class PixelFormat { pf8bit = 8, pf24bit = 24, pf32bit = 32 };
enum class TransparentMode { tmAuto, tmFixed };

// The platform reports a bitmap's transparent colour with this flag set.
constexpr TColor kPaletteRelativeFlag = 0x02000000;

class Bitmap : public GraphicClass<Bitmap> {
  public:
    Bitmap() = default;
    Bitmap(int width, int height, PixelFormat format);  // pixels white
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;
    ~Bitmap() override = default;

    const char* ClassName() const override { return "TBitmap"; }

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // Sizing keeps the pixels that still fit; new pixels follow the background
    // rule: the canvas brush colour once the canvas was used, white otherwise.
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    void SetSize(int width, int height);
    bool Empty() const override { return width_ == 0 || height_ == 0; }

    PixelFormat GetPixelFormat() const { return format_; }
    // Converts the existing pixels (8-bit through the palette).
    void SetPixelFormat(PixelFormat format);
    int BytesPerPixel() const { return static_cast<int>(format_) / 8; }

    // Resizes without keeping or filling the pixels: for decoders that write every row.
    void ResetUninitialized(int width, int height, PixelFormat format);
    // Makes the bitmap 0 x 0 (format, palette and transparency stay).
    void Clear();

    uint8_t* ScanLine(int row) { return pixels_.get() + static_cast<size_t>(row) * stride_; }
    const uint8_t* ScanLine(int row) const { return pixels_.get() + static_cast<size_t>(row) * stride_; }
    size_t Stride() const { return stride_; }
    size_t ByteSize() const { return stride_ * static_cast<size_t>(height_); }

    // Colour of one pixel as 0x00BBGGRR (8-bit through the palette).
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    // Palette (meaningful for 8-bit pixels; other formats just carry it).
    PaletteHandle GetPalette() override { return palette_; }
    PaletteHandle Palette() const { return palette_; }
    void SetPalette(PaletteHandle palette) override { palette_ = std::move(palette); }
    // Palette entry for an index; out-of-range indices give black, never a read past the end.
    PaletteEntry PaletteColor(uint8_t index) const;

    // Transparency: the transparent colour is the fixed colour, or in automatic
    // mode the colour of the bottom-left pixel; reported with kPaletteRelativeFlag.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor color);  // also switches to fixed mode
    TransparentMode GetTransparentMode() const { return transparentMode_; }
    void SetTransparentMode(TransparentMode mode);

    // Canvas state: brush colour and whether the canvas has been used.
    TColor BrushColor() const { return brushColor_; }
    void SetBrushColor(TColor color) {
        brushColor_ = color & 0xFFFFFF;
        canvasUsed_ = true;
    }
    bool BrushClear() const { return brushClear_; }
    void SetBrushClear(bool clear) {
        brushClear_ = clear;
        canvasUsed_ = true;
    }
    bool PenClear() const { return penClear_; }
    void SetPenClear(bool clear) {
        penClear_ = clear;
        canvasUsed_ = true;
    }
    bool CanvasUsed() const { return canvasUsed_; }
    // Fills the rectangle (clipped) with the brush colour, unless the brush is clear.
    void FillRect(const Rect& rect);
    // Draws `graphic` at its own size with its top-left corner at (x, y).
    void DrawGraphic(int x, int y, Graphic& graphic);
    // Draws `graphic` stretched into `rect`.
    void StretchDraw(const Rect& rect, Graphic& graphic);

    // Draws this bitmap stretched (nearest pixel) into `rect` of `canvas`; with
    // the transparent flag set, pixels of the transparent colour are left out.
    void Draw(Bitmap& canvas, const Rect& rect) override;
    // Bitmaps are read by the BMP reader of the format table; this fails.
    void LoadFromStream(Stream& stream) override;
    // Writes an uncompressed BMP file image.
    void SaveToStream(Stream& stream) override;
    // From another Bitmap: a full copy (pixels, format, palette, transparency).
    void Assign(Graphic& source) override;

  private:
    void Resize(int width, int height);
    void AllocateFor(int width, int height, PixelFormat format);
    TColor BackgroundColor() const { return canvasUsed_ ? brushColor_ : clWhite; }

    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::pf24bit;
    size_t stride_ = 0;
    std::unique_ptr<uint8_t[]> pixels_;
    PaletteHandle palette_;
    TColor transparentColor_ = 0;
    TransparentMode transparentMode_ = TransparentMode::tmAuto;
    TColor brushColor_ = clWhite;
    bool brushClear_ = false;
    bool penClear_ = false;
    bool canvasUsed_ = false;
};

// Makes a gray ramp palette of `count` entries (0..255 spread evenly).
PaletteHandle MakeGrayPalette(int count);

}  // namespace tamblor
