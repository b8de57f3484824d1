/*
 * Finds a reader for a picture from its content alone and takes over that reader's result. The
 * rest of the stream is buffered, the recognisers look at it in list order, and the first to
 * return an object ends the search. That object then decodes the same buffer, and its pixels,
 * alpha flag, palette and class name end up in this graphic.
 */
#include "formats/ole_reader.h"

#include <functional>
#include <memory>
#include <vector>

#include "formats/autodesk_reader.h"
#include "formats/byte_reader.h"
#include "formats/eps_reader.h"
#include "formats/pcd_reader.h"
#include "formats/psd_reader.h"
#include "formats/psp_reader.h"
#include "formats/rla_reader.h"
#include "formats/sgi_reader.h"
#include "graphics/stream.h"

#include "formats/png_reader.h"
#include "formats/gif_reader.h"
#include "formats/bmp_reader.h"
#include "formats/ico_reader.h"
#include "formats/tiff_reader.h"
#include "formats/pcx_reader.h"
#include "formats/pnm_reader.h"
#include "formats/jpeg2000_reader.h"
#include "formats/metafile/metafile_reader.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {
namespace {

using Recogniser = std::function<std::unique_ptr<Graphic>(const uint8_t*, size_t)>;

// A recogniser for a reader with a static magic test; none when the reader has no such test.
template <typename Reader>
void AddReader(std::vector<Recogniser>& list) {
    // Decided at compile time: a reader without a fitting CanRead still compiles here and adds no
    // entry, so changing that signature drops the reader from the list without an error.
    if constexpr (requires(const uint8_t* p, size_t n) {
                      { Reader::CanRead(p, n) } -> std::convertible_to<bool>;
                  }) {
        list.push_back([](const uint8_t* bytes, size_t count) -> std::unique_ptr<Graphic> {
            if (!Reader::CanRead(bytes, count)) return nullptr;
            return std::make_unique<Reader>();
        });
    }
}

// The tests in order, the strongest signatures first. Targa and CUT files carry
// no signature, so they are never recognised this way.
std::vector<Recogniser> Recognisers() {
    std::vector<Recogniser> list;
    AddReader<TPNGObject>(list);
    AddReader<TGIFImage>(list);
    // The count is tested first, so a buffer shorter than three bytes is never indexed.
    list.push_back([](const uint8_t* bytes, size_t count) -> std::unique_ptr<Graphic> {
        if (count < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return nullptr;
        return std::make_unique<TJPEGImage>();
    });
    AddReader<TTIFFGraphic>(list);
    AddReader<TJpeg2000Bitmap>(list);
    AddReader<TPSDGraphic>(list);
    AddReader<TPSPGraphic>(list);
    AddReader<TEPSGraphic>(list);
    AddReader<TPCDGraphic>(list);
    AddReader<TSGIGraphic>(list);
    AddReader<TAutodeskGraphic>(list);
    AddReader<TBMPGraphic>(list);
    AddReader<TIcon>(list);
    // This test looks at just three header bytes (0x0A, a version, an encoding of 0 or 1), so the
    // readers above must get their say first.
    AddReader<TPCXGraphic>(list);
    AddReader<TPPMGraphic>(list);
    AddReader<TMetafile>(list);
    AddReader<TRLAGraphic>(list);
    return list;
}

}  // namespace

void TOleGraphic::LoadFromStream(Stream& stream) {
    // The tests get a plain pointer and so leave the position of `bytes` alone for the reader that
    // loads from it afterwards.
    MemoryStream bytes(ReadRestOfStream(stream));
    std::unique_ptr<Graphic> reader;
    for (const Recogniser& recognise : Recognisers())
        if ((reader = recognise(bytes.Data(), bytes.Bytes().size()))) break;
    if (!reader)
        throw EInvalidGraphic(
            "Unknown picture format: the file's content matches none of the picture formats this program reads");
    // Nothing in this object has changed yet: if decoding or the size test throws, the former
    // picture and recognisedAs_ stay.
    reader->LoadFromStream(bytes);
    const int width = reader->Width(), height = reader->Height();
    if (width <= 0 || height <= 0) throw EInvalidGraphic(std::string(reader->ClassName()) + ": the picture is empty");
    bool hasAlpha = false;
    Bitmap pixels;
    // A raster reader hands over its pixels as they are; any other graphic has to be drawn, and
    // hasAlpha then stays false.
    if (auto* raster = dynamic_cast<RasterImage*>(reader.get())) {
        pixels = raster->Pixels();
        hasAlpha = raster->HasAlpha();
    } else {
        pixels = Bitmap(width, height, PixelFormat::pf32bit);  // white: the picture is drawn over it
        reader->Draw(pixels, Rect{0, 0, width, height});
    }
    SetPalette(reader->GetPalette());
    recognisedAs_ = reader->ClassName();
    SetPixels(std::move(pixels), hasAlpha);
}

}  // namespace tamblor
