// TJPEGImage: the graphic in which the program holds every image. It keeps the
// JPEG stream (in a shared, reference-counted TJPEGData record) and a cached
// decoded bitmap side by side and makes each from the other only on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/format_descriptor.h"
#include "graphics/stream.h"

namespace tamblor {

enum class JPEGPixelFormat { jf24Bit, jf8Bit };
enum class JPEGPerformance { jpBestQuality, jpBestSpeed };

// The shared record: the JPEG bytes and the dimensions from their header.
// Held through std::shared_ptr: taking a record is copying the pointer,
// releasing it is dropping the pointer, and the last holder frees it.
struct TJPEGData {
    std::unique_ptr<MemoryStream> Data;  // none until data exists; may be 0 bytes long
    int32_t Width = 0;
    int32_t Height = 0;
};

// Per-object settings; new objects copy the process-wide defaults.
struct JPEGSettings {
    uint8_t JPEGQuality = 90;
    bool GrayMode = false;
    JPEGPerformance SpeedMode = JPEGPerformance::jpBestQuality;
    JPEGPixelFormat OutputDepth = JPEGPixelFormat::jf24Bit;
    bool ShowProgressive = false;
    bool EncodeProgressive = false;
    bool BlockSmoothing = true;
    // Decode at M/8 of the size in the DCT (libjpeg's scaling, M = 1..16); 8 is
    // the full size. For callers that shrink the picture right after decoding.
    int DecodeScaleEighths = 8;
    // Encoding: optimised Huffman tables and a progressive scan script; the
    // same decoded pixels in fewer bytes.
    bool OptimizeCoding = false;
};

// The process-wide defaults, written once at start-up before the first object.
JPEGSettings& JPEGDefaults();
// Sets the default OutputDepth from the screen: 8-bit when bits per pixel times
// planes is 8 or less, else 24-bit. The application calls it at start-up.
void SetJPEGDefaultDepthFromScreen(int bitsPerPixel, int planes = 1);
// Bits per pixel times planes of the screen, as last given above (24 until then).
int JPEGScreenDepth();

// The description under which the format table registers "jpeg" and "jpg".
inline constexpr const char* kJPEGFormatDescription = "JPEG Image File";

// The decoder refuses streams with more scans than this (each scan can cost a
// pass over the whole picture, so a flood of tiny scans would hang us).
inline constexpr int kJPEGMaxScans = 500;
// Working memory the codec may use for one operation.
inline constexpr long kJPEGMaxCodecMemory = 1L << 30;

// Progress notifications come at most this often (500 ms). Tests shorten it.
int JPEGProgressIntervalMs();
void SetJPEGProgressIntervalMs(int milliseconds);

// Encodes a bitmap (any pixel format) with the encoding settings of `settings`
// (quality, gray, progressive, optimised coding) into a JPEG stream: the bytes
// TJPEGImage::CompressBitmap would give for that bitmap, without the object.
std::vector<uint8_t> EncodeJPEG(const Bitmap& pixels, const JPEGSettings& settings);

// The JPEG image object's entry in the format registry.
extern const FormatDescriptor kJpegFormat;

class TJPEGImage : public GraphicClass<TJPEGImage> {
  public:
    TJPEGImage();
    ~TJPEGImage() override;

    const char* ClassName() const override { return kJpegFormat.ClassName; }

    // The magic test: a start-of-image marker followed by another marker (FF D8 FF).
    static bool CanRead(const uint8_t* bytes, size_t count);

    // Settings (each object has its own; assignment never copies them).
    uint8_t JPEGQuality() const { return settings_.JPEGQuality; }
    void SetJPEGQuality(uint8_t q) { settings_.JPEGQuality = q; }
    JPEGSettings& Settings() { return settings_; }
    const JPEGSettings& Settings() const { return settings_; }

    int Width() const override;
    int Height() const override;
    void SetWidth(int) override;   // "Cannot change the size of a JPEG image"
    void SetHeight(int) override;  // likewise
    bool Empty() const override;

    PaletteHandle GetPalette() override;
    void SetPalette(PaletteHandle palette) override;

    void Draw(Bitmap& canvas, const Rect& rect) override;
    void LoadFromStream(Stream& stream) override;
    void SaveToStream(Stream& stream) override;
    void Assign(Graphic& source) override;
    void AssignTo(Graphic& dest) override;

    void CompressBitmap();
    void EnsureJPEG();
    Bitmap& EnsureBitmap();
    void ReadJPEG(int64_t count, Stream& source);

    // Container form: a 32-bit little-endian length, then the JPEG bytes.
    void WriteData(Stream& stream) const;
    void ReadData(Stream& stream);
    bool Equals(const Graphic& other) const;

    // Inspection for callers and tests.
    const std::shared_ptr<TJPEGData>& Data() const { return data_; }
    bool HasBitmap() const { return bitmap_ != nullptr; }
    // Whether the last decode met damaged or incomplete data (a cut stream,
    // corrupt entropy data): the codec then fills the rest with gray.
    bool LastDecodeDamaged() const { return lastDecodeDamaged_; }
    Bitmap* CachedBitmap() const { return bitmap_.get(); }

  private:
    friend struct JPEGCodecAccess;
    void NewData();  // release the record, hold a new one
    void FreeBitmap();

    std::shared_ptr<TJPEGData> data_;
    std::unique_ptr<Bitmap> bitmap_;
    PaletteHandle tempPalette_;
    JPEGSettings settings_;
    bool lastDecodeDamaged_ = false;
};

}  // namespace tamblor
