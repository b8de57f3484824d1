/*
 * Holds a JPEG picture in two forms, the compressed bytes in a shared data record and a decoded
 * bitmap, and makes either from the other when needed. Loading stores the bytes and reads just the
 * header. Drawing or assigning to a bitmap decodes through EnsureBitmap, and saving compresses
 * through EnsureJPEG if the record has no stream. Images assigned from one another share a record,
 * so new content goes into a new record. The process-wide defaults, screen depth and progress
 * interval are also kept here.
 */
#include "jpeg/jpeg_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/errors.h"
#include "jpeg/jpeg_codec.h"

namespace tamblor {
namespace {

int g_screenDepth = 24;
int g_progressIntervalMs = 500;

// A stand-in for the screen's halftone palette: the 6 x 6 x 6 colour cube and
// a ramp of 40 grays, 256 entries.
PaletteHandle MakeHalftonePalette() {
    // The cube's steps of 51 run from 0 to 5 * 51 = 255, giving 216 colours. The 40 grays fill the
    // palette to 256.
    auto palette = std::make_shared<Palette>();
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette->Entries.push_back(PaletteEntry{static_cast<uint8_t>(b * 51), static_cast<uint8_t>(g * 51),
                                                        static_cast<uint8_t>(r * 51), 0});
    for (int i = 0; i < 40; ++i) {
        // Dividing by 41 keeps the ramp off black and white, which the cube already has: it runs
        // from 255 / 41 = 6 to 10200 / 41 = 248.
        const auto v = static_cast<uint8_t>((i + 1) * 255 / 41);
        palette->Entries.push_back(PaletteEntry{v, v, v, 0});
    }
    return palette;
}

void WriteLittleEndian32(Stream& stream, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    stream.WriteBuffer(bytes, sizeof bytes);
}

uint32_t ReadLittleEndian32(Stream& stream) {
    uint8_t bytes[4];
    stream.ReadBuffer(bytes, sizeof bytes);
    // The top byte is widened to unsigned first, since shifting a value of 128 or more by 24 would
    // reach the sign bit of an int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

constexpr FormatExtension kExtensions[] = {
    {"jfif", "JPEG image"}, {"jpg", "JPEG image", true}, {"jpe", "JPEG image"}, {"jpeg", "JPEG image", true}};

}  // namespace

const FormatDescriptor kJpegFormat{.ClassName = "TJPEGImage",
                                   .FormatName = "JPEG",
                                   .Create = CreateGraphic<TJPEGImage>,
                                   .Extensions = kExtensions,
                                   .CanRead = TJPEGImage::CanRead,
                                   .RecognitionRank = 30};

bool TJPEGImage::CanRead(const uint8_t* bytes, size_t count) {
    // Tests the start-of-image marker FF D8 and the FF that opens the next marker. The count comes
    // first, so short input is not read past its end.
    return count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// One object for the whole process, returned by reference: a change made through it is seen by
// later callers.
JPEGSettings& JPEGDefaults() {
    static JPEGSettings defaults;
    return defaults;
}

void SetJPEGDefaultDepthFromScreen(int bitsPerPixel, int planes) {
    // Depth is bits times planes: 1 bit on 4 planes gives 4 and selects 8-bit output, while 16
    // bits on 1 plane selects 24-bit. GetPalette also reads the stored depth.
    g_screenDepth = bitsPerPixel * planes;
    JPEGDefaults().OutputDepth = g_screenDepth <= 8 ? JPEGPixelFormat::jf8Bit : JPEGPixelFormat::jf24Bit;
}

int JPEGScreenDepth() { return g_screenDepth; }
int JPEGProgressIntervalMs() { return g_progressIntervalMs; }
void SetJPEGProgressIntervalMs(int milliseconds) { g_progressIntervalMs = milliseconds; }

TJPEGImage::TJPEGImage() : data_(std::make_shared<TJPEGData>()), settings_(JPEGDefaults()) {}

TJPEGImage::~TJPEGImage() = default;

// Replaces the record instead of clearing it, because other images may share it after Assign.
void TJPEGImage::NewData() { data_ = std::make_shared<TJPEGData>(); }

void TJPEGImage::FreeBitmap() { bitmap_.reset(); }

// The decoded bitmap's size takes precedence. Without one, the size in the record is returned and
// nothing is decoded.
int TJPEGImage::Width() const { return bitmap_ ? bitmap_->Width() : data_->Width; }
int TJPEGImage::Height() const { return bitmap_ ? bitmap_->Height() : data_->Height; }

void TJPEGImage::SetWidth(int) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }
void TJPEGImage::SetHeight(int) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }

bool TJPEGImage::Empty() const {
    if (data_->Data) return false;
    return !bitmap_ || bitmap_->Empty();
}

// Does not decode. The halftone palette is made once, and only for 24-bit output on a screen of 8
// bits or fewer.
PaletteHandle TJPEGImage::GetPalette() {
    if (bitmap_) return bitmap_->Palette();
    if (tempPalette_) return tempPalette_;
    if (settings_.OutputDepth == JPEGPixelFormat::jf24Bit && g_screenDepth <= 8) {
        tempPalette_ = MakeHalftonePalette();
        return tempPalette_;
    }
    return nullptr;
}

void TJPEGImage::SetPalette(PaletteHandle palette) {
    if (palette == tempPalette_) return;
    const bool dropBitmap = bitmap_ && bitmap_->Palette() != palette;
    if (dropBitmap) FreeBitmap();
    tempPalette_ = std::move(palette);
    // Listeners are told only when a decoded bitmap was dropped. Otherwise the palette is just
    // stored.
    if (dropBitmap) {
        SetPaletteModified(true);
        Changed();
    }
}

void TJPEGImage::Draw(Bitmap& canvas, const Rect& rect) { EnsureBitmap().Draw(canvas, rect); }

// Takes everything from the stream's current position to its end.
void TJPEGImage::LoadFromStream(Stream& stream) { ReadJPEG(std::max<int64_t>(stream.Remaining(), 0), stream); }

void TJPEGImage::SaveToStream(Stream& stream) {
    EnsureJPEG();
    const std::vector<uint8_t>& bytes = data_->Data->Bytes();
    stream.WriteBuffer(bytes.data(), bytes.size());
}

void TJPEGImage::Assign(Graphic& source) {
    if (&source == this) return;
    if (auto* other = dynamic_cast<TJPEGImage*>(&source)) {
        // The compressed record is shared, while the decoded bitmap is copied, so each image has
        // its own pixels.
        data_ = other->data_;
        bitmap_ = other->bitmap_ ? std::make_unique<Bitmap>(*other->bitmap_) : nullptr;
        return;
    }
    if (auto* bitmap = dynamic_cast<Bitmap*>(&source)) {
        // Copied before the old content is let go, so a failed copy leaves this image as it was.
        auto copy = std::make_unique<Bitmap>(*bitmap);
        NewData();
        bitmap_ = std::move(copy);
        return;
    }
    Graphic::Assign(source);
}

void TJPEGImage::AssignTo(Graphic& dest) {
    if (auto* bitmap = dynamic_cast<Bitmap*>(&dest)) {
        bitmap->Assign(EnsureBitmap());
        return;
    }
    Graphic::AssignTo(dest);
}

void TJPEGImage::CompressBitmap() { JPEGCodecAccess::Compress(*this); }

// SaveToStream reads the record's stream straight after this call and relies on it being there.
void TJPEGImage::EnsureJPEG() {
    if (!data_->Data) CompressBitmap();
}

Bitmap& TJPEGImage::EnsureBitmap() {
    if (bitmap_) return *bitmap_;
    // Stored before decoding starts, so a progress listener that asks for the bitmap gets the one
    // being filled and does not start a second decode.
    bitmap_ = std::make_unique<Bitmap>();
    JPEGCodecAccess::Decode(*this, *bitmap_);
    return *bitmap_;
}

void TJPEGImage::ReadJPEG(int64_t count, Stream& source) {
    // The old record and bitmap both go first, otherwise Width and EnsureBitmap would go on
    // answering from the previous picture.
    NewData();
    FreeBitmap();
    count = std::max<int64_t>(count, 0);
    data_->Data = std::make_unique<MemoryStream>();
    // Reserve only what the source really has, so a false count cannot make us allocate.
    if (count <= source.Remaining()) data_->Data->Reserve(static_cast<size_t>(count));
    data_->Data->CopyFrom(source, count);
    // Rewound so that the header is read from the first byte.
    data_->Data->SetPosition(0);
    if (count > 0) JPEGCodecAccess::ReadHeader(*this);
    SetPaletteModified(true);
    Changed();
}

// Writes a 4-byte little-endian count and then the bytes, the layout ReadData expects. Nothing is
// compressed here: a record without a stream is written as a count of 0.
void TJPEGImage::WriteData(Stream& stream) const {
    const uint32_t count = data_->Data ? static_cast<uint32_t>(data_->Data->Size()) : 0;
    WriteLittleEndian32(stream, count);
    if (count > 0) stream.WriteBuffer(data_->Data->Data(), count);
}

void TJPEGImage::ReadData(Stream& stream) {
    const uint32_t count = ReadLittleEndian32(stream);
    ReadJPEG(count, stream);
}

// Compares compressed bytes when both images have them, otherwise whether they share one record.
// Pixels are not compared, so two images made separately from the same bitmap are unequal until
// both are compressed.
bool TJPEGImage::Equals(const Graphic& other) const {
    const auto* jpeg = dynamic_cast<const TJPEGImage*>(&other);
    if (!jpeg) return false;
    if (data_->Data && jpeg->data_->Data) return data_->Data->Bytes() == jpeg->data_->Data->Bytes();
    return data_ == jpeg->data_;
}

}  // namespace tamblor
