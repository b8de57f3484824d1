// Readers for registered formats that this program does not decode: the two
// registrations that later ones supersede. Each
// is a graphic of the format's own class name, so the format table and the
// transparency rules already treat it right; loading it fails with a message
// that names the format and its extensions.
#pragma once

#include "graphics/format_descriptor.h"
#include "graphics/graphic.h"

namespace tamblor {

struct UnsupportedFormat {
    const char* className;
    const char* formatName;  // "<formatName> files (<extensions>) are not readable yet"
    const char* extensions;
    bool transparent;  // what the reader reports
};

// The shared behaviour: no pixels, nothing drawn, loading fails.
class UnsupportedGraphic : public Graphic {
  public:
    explicit UnsupportedGraphic(const UnsupportedFormat& format) : format_(format) {}

    const char* ClassName() const override { return format_.className; }
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    bool Empty() const override { return true; }
    bool Transparent() const override { return format_.transparent; }
    void Draw(Bitmap&, const Rect&) override {}
    // Throws EInvalidGraphic "<Format> files (.ext) are not readable yet".
    void LoadFromStream(Stream& stream) override;
    void Assign(Graphic& source) override;

  private:
    const UnsupportedFormat& format_;
};

template <const UnsupportedFormat& Format>
class UnsupportedReader final : public UnsupportedGraphic {
  public:
    UnsupportedReader() : UnsupportedGraphic(Format) {}
    std::unique_ptr<Graphic> NewInstance() const override { return std::make_unique<UnsupportedReader>(); }
};

// The classes TGIFGraphic and TPNGGraphic: registered for .gif and .png, and
// always superseded by the later registrations of the readers TGIFImage
// (kGifFormat) and TPNGObject (kPngFormat). kSupersededGifFormat and
// kSupersededPngFormat are their descriptors.
inline constexpr UnsupportedFormat kSupersededGif{"TGIFGraphic", "GIF", ".gif", false};
inline constexpr UnsupportedFormat kSupersededPng{"TPNGGraphic", "PNG", ".png", false};

using TGIFGraphic = UnsupportedReader<kSupersededGif>;
using TPNGGraphic = UnsupportedReader<kSupersededPng>;

extern const FormatDescriptor kSupersededGifFormat;
extern const FormatDescriptor kSupersededPngFormat;

}  // namespace tamblor
