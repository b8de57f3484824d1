/*
 * Decodes a picture whose format is found from its bytes. Decode asks the registered readers in
 * turn, has a fresh instance of the matching one load the data, and converts its result into a
 * DecodedPicture.
 */
#include "imaging/recognising_reader.h"

#include <memory>
#include <vector>

#include "graphics/stream.h"
#include "imaging/format_table.h"

namespace tamblor {
namespace {

constexpr FormatExtension kExtensions[] = {{"", "OLE picture"}};

}  // namespace

const FormatDescriptor kRecognisingFormat{.ClassName = "TOleGraphic",
                                          .FormatName = "Picture",
                                          .Create = CreateGraphic<TOleGraphic>,
                                          .Extensions = kExtensions};

DecodedPicture TOleGraphic::Decode(std::span<const uint8_t> bytes) {
    TGraphicClass format = nullptr;
    // The first reader to accept the bytes wins, so the order of ReadersByContent() decides when
    // several would.
    for (TGraphicClass candidate : ReadersByContent())
        if (candidate->CanRead(bytes.data(), bytes.size())) {
            format = candidate;
            break;
        }
    if (!format)
        throw EInvalidGraphic(
            "Unknown picture format: the file's content matches none of the picture formats this program reads");
    std::unique_ptr<Graphic> reader = format->Create();
    MemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    reader->LoadFromStream(stream);
    const int width = reader->Width(), height = reader->Height();
    // Checked before the drawing branch below, which sizes its bitmap from these values.
    if (width <= 0 || height <= 0) throw EInvalidGraphic(std::string(reader->ClassName()) + ": the picture is empty");
    DecodedPicture picture;
    // Raster readers hand over their pixels and flags; any other graphic can only be drawn, at its
    // own size.
    if (auto* raster = dynamic_cast<RasterImage*>(reader.get())) {
        picture.pixels = raster->Pixels();
        picture.hasAlpha = raster->HasAlpha();
        picture.toneMapped = raster->ToneMapped();
    } else {
        picture.pixels = Bitmap(width, height, PixelFormat::pf32bit);  // white: the picture is drawn over it
        reader->Draw(picture.pixels, Rect{0, 0, width, height});
    }
    picture.palette = reader->GetPalette();
    // Set last, so a decode that throws leaves the earlier name.
    recognisedAs_ = reader->ClassName();
    return picture;
}

}  // namespace tamblor
