// The shape every reader has. FormatReader::LoadFromStream reads the bytes to
// the stream's end, refuses an empty file, runs the format's magic test, hands
// the bytes to the reader's Decode, takes the decoded picture and notifies the
// change. A reader writes only Decode, and its descriptor beside it.
#pragma once

#include <cstdint>
#include <span>

#include "formats/reader_support.h"
#include "graphics/format_descriptor.h"
#include "graphics/raster_image.h"

namespace tamblor {

// What a reader's Decode gives: a 32-bit B,G,R,A picture, whether its fourth
// byte is alpha, the file's palette when it has one, and whether the picture
// was tone-mapped from high dynamic range to SDR.
struct DecodedPicture {
    Bitmap pixels;
    bool hasAlpha = false;
    PaletteHandle palette;
    bool toneMapped = false;
};

class FormatReader : public RasterImage {
  public:
    const char* ClassName() const override { return format_.ClassName; }
    const FormatDescriptor& Format() const { return format_; }

    // Fails with "<format> file: the file is empty" for no bytes and with
    // "<format> file: the file does not start with the <format> signature"
    // when the magic test refuses them; otherwise with the reader's own error.
    // No partial picture is kept.
    void LoadFromStream(Stream& stream) final;

  protected:
    explicit FormatReader(const FormatDescriptor& format) : format_(format) {}
    // Decodes a whole file that is not empty and passed the magic test.
    virtual DecodedPicture Decode(std::span<const uint8_t> bytes) = 0;
    // The name messages use ("PNG").
    const char* FormatName() const { return format_.FormatName; }

  private:
    const FormatDescriptor& format_;
};

// Concrete readers derive from this: NewInstance makes another `Derived`, and
// the class name comes from the descriptor.
template <typename Derived, const FormatDescriptor& Descriptor>
class ReaderOf : public FormatReader {
  public:
    ReaderOf() : FormatReader(Descriptor) {}
    std::unique_ptr<Graphic> NewInstance() const override { return std::make_unique<Derived>(); }
};

}  // namespace tamblor
