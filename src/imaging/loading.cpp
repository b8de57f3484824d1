#include "imaging/loading.h"

#include <string>

#include "graphics/errors.h"
#include "graphics/raster_image.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/output_names.h"

namespace tamblor {
namespace {

// Whether the graphic's reader draws it as an icon (at 64 x 64 with its mask).
bool DrawsAsIcon(const Graphic& graphic) {
    const TGraphicClass format = GraphicClassOf(graphic);
    return format && format->Draw == DrawRule::Icon;
}

// The colour the file marks transparent (a PNG's tRNS chunk); 0 for none.
TColor MarkedTransparentColor(const Graphic& graphic) {
    const TGraphicClass format = GraphicClassOf(graphic);
    return format && format->MarkedTransparentColor ? format->MarkedTransparentColor(graphic) : 0;
}

std::string NamingFile(const std::filesystem::path& path, const char* message) {
    return path.string() + ": " + message;
}

// Passes the current exception on with the file's path in front of its text,
// keeping its type. Errors that already name the file, JPEG codec errors (their
// text is exact), a cancel and the unknown-extension error pass unchanged.
[[noreturn]] void RethrowNamingFile(const std::filesystem::path& path) {
    try {
        throw;
    } catch (const EJPEG&) {
        throw;
    } catch (const EFOpenError&) {
        throw;
    } catch (const EAbort&) {
        throw;
    } catch (const EUnknownPictureExtension&) {
        throw;
    } catch (const EInvalidGraphic& e) {
        throw EInvalidGraphic(NamingFile(path, e.what()));
    } catch (const EInvalidGraphicOperation& e) {
        throw EInvalidGraphicOperation(NamingFile(path, e.what()));
    } catch (const EStreamError& e) {
        throw EStreamError(NamingFile(path, e.what()));
    } catch (const EConvertError& e) {
        throw EConvertError(NamingFile(path, e.what()));
    } catch (const Exception& e) {
        throw Exception(NamingFile(path, e.what()));
    }
}

// Reads the file with the reader the extension table names.
std::unique_ptr<Graphic> ReadWithClass(TGraphicClass graphicClass, const std::filesystem::path& path) {
    std::unique_ptr<Graphic> graphic = graphicClass->Create();
    FileStream stream(path, FileStream::Mode::OpenRead);
    stream.SetPosition(0);
    graphic->LoadFromStream(stream);
    return graphic;
}

}  // namespace

EUnknownPictureExtension::EUnknownPictureExtension(const std::string& extension)
    : EInvalidGraphic("Unknown picture file extension (." + extension + ")") {}

void TTNTPicture::LoadFromFile(const std::filesystem::path& path) {
    std::string extension = ExtractFileExtension(path);
    if (!extension.empty()) extension.erase(0, 1);
    TGraphicClass graphicClass = FindRegisteredClass(extension);
    if (!graphicClass) throw EUnknownPictureExtension(extension);
    std::unique_ptr<Graphic> graphic = graphicClass->Create();
    // A reader that reads files beside the picture (a CUT file's palette) is told where it is.
    if (graphicClass->GiveSourcePath) graphicClass->GiveSourcePath(*graphic, path);
    graphic->LoadFromFile(path);
    SetGraphic(std::move(graphic));
}

namespace {

// Reads the file into the picture, with the reader the extension table names.
void ReadPicture(TTNTPicture& picture, const std::filesystem::path& path, ErrorPath errorPath) {
    try {
        if (TGraphicClass graphicClass = GraphicClassForExtension(path))
            // The picture keeps the graphic itself: a copy would be observed by no one.
            picture.SetGraphic(ReadWithClass(graphicClass, path));
        else
            picture.LoadFromFile(path);
    } catch (...) {
        if (errorPath == ErrorPath::Prefixed) RethrowNamingFile(path);
        throw;
    }
}

// The graphic drawn over white into a new 32-bit bitmap (icons at 64 x 64),
// with the transparency state the reader reports.
std::unique_ptr<Bitmap> FlattenOverWhite(Graphic& graphic) {
    const TColor chunkColor = MarkedTransparentColor(graphic);
    const bool icon = DrawsAsIcon(graphic);
    std::unique_ptr<Bitmap> result =
        icon ? IconToBitmap(graphic, 64) : NewBitmapOfSize(graphic.Width(), graphic.Height(), clNone);
    if (graphic.Transparent()) {
        result->SetTransparent(true);
        if (chunkColor != 0)
            result->SetTransparentColor(chunkColor);
        else
            result->SetTransparentMode(TransparentMode::tmAuto);  // drops a fixed colour (an icon's white)
    }
    result->SetPalette(graphic.GetPalette());
    if (!icon) result->DrawGraphic(0, 0, graphic);  // transparent parts stay white
    return result;
}

// Whether some pixel's alpha byte is below 255.
bool SomePixelTransparent(const Bitmap& pixels) {
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x)
            if (row[4 * x + 3] != 255) return true;
    }
    return false;
}

// Hands on what the reader reported of the picture beside its pixels.
void NoteWhatReaderFound(const Graphic& graphic, LoadNotes* notes) {
    if (!notes) return;
    const auto* raster = dynamic_cast<const RasterImage*>(&graphic);
    notes->toneMapped = raster && raster->ToneMapped();
}

}  // namespace

std::unique_ptr<Bitmap> LoadBitmapFromFile(const std::filesystem::path& path, ErrorPath errorPath, LoadNotes* notes) {
    TTNTPicture picture;
    ReadPicture(picture, path, errorPath);
    Graphic& graphic = *picture.GetGraphic();
    NoteWhatReaderFound(graphic, notes);
    return FlattenOverWhite(graphic);
}

namespace {

// The reader's straight-alpha pixels when the picture has transparency, else nullptr.
const Bitmap* StraightAlphaOf(const Graphic& graphic) {
    const auto* raster = dynamic_cast<const RasterImage*>(&graphic);
    if (raster && !DrawsAsIcon(graphic) && raster->HasAlpha() &&
        raster->Pixels().GetPixelFormat() == PixelFormat::pf32bit && SomePixelTransparent(raster->Pixels()))
        return &raster->Pixels();
    return nullptr;
}

// The graphic's straight-alpha picture when it has transparency, else its
// picture over white.
LoadedPicture PictureOf(Graphic& graphic) {
    if (const Bitmap* straight = StraightAlphaOf(graphic)) {
        LoadedPicture loaded{*straight, true};
        loaded.pixels.SetTransparent(false);
        return loaded;
    }
    return LoadedPicture{std::move(*FlattenOverWhite(graphic)), false};
}

}  // namespace

LoadedPicture LoadPictureFromFile(const std::filesystem::path& path, ErrorPath errorPath, LoadNotes* notes) {
    TTNTPicture picture;
    ReadPicture(picture, path, errorPath);
    Graphic& graphic = *picture.GetGraphic();
    NoteWhatReaderFound(graphic, notes);
    return PictureOf(graphic);
}

BitmapAndAlpha LoadBitmapAndAlphaFromFile(const std::filesystem::path& path) {
    TTNTPicture picture;
    ReadPicture(picture, path, ErrorPath::Prefixed);
    Graphic& graphic = *picture.GetGraphic();
    BitmapAndAlpha loaded{FlattenOverWhite(graphic), std::nullopt};
    if (const Bitmap* straight = StraightAlphaOf(graphic)) {
        loaded.straight = *straight;
        loaded.straight->SetTransparent(false);
    }
    return loaded;
}

LoadedPicture LoadPictureFromBytes(const std::string& extension, std::span<const uint8_t> bytes) {
    TGraphicClass graphicClass = FindRegisteredClass(extension);
    if (!graphicClass) throw EUnknownPictureExtension(extension);
    std::unique_ptr<Graphic> graphic = graphicClass->Create();
    MemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    graphic->LoadFromStream(stream);
    return PictureOf(*graphic);
}

std::unique_ptr<Bitmap> GraphicToBitmap(Graphic* graphic, bool copyContent) {
    if (!graphic) return nullptr;
    if (DrawsAsIcon(*graphic)) return IconToBitmap(*graphic, 64);
    std::unique_ptr<Bitmap> result = NewBitmapOfSize(graphic->Width(), graphic->Height(), clNone);
    result->SetBrushClear(true);
    if (copyContent) {
        result->SetPalette(graphic->GetPalette());
        result->SetTransparent(graphic->Transparent());
        result->SetTransparentMode(TransparentMode::tmAuto);
        result->SetPenClear(true);
        result->DrawGraphic(0, 0, *graphic);
    }
    return result;
}

std::unique_ptr<Bitmap> IconToBitmap(Graphic& icon, int size) {
    std::unique_ptr<Bitmap> result = NewBitmap32(clWhite);
    result->SetWidth(size);
    result->SetHeight(size);
    result->SetTransparentColor(clWhite);
    result->SetTransparent(true);
    icon.Draw(*result, Rect{0, 0, size, size});  // image and mask: transparent parts stay white
    return result;
}

std::unique_ptr<Bitmap> NewBitmap32(TColor color) {
    auto result = std::make_unique<Bitmap>();
    result->SetPixelFormat(PixelFormat::pf32bit);
    if (color != clNone) FillBitmap(result.get(), color);
    return result;
}

std::unique_ptr<Bitmap> NewBitmapOfSize(int width, int height, TColor color) {
    std::unique_ptr<Bitmap> result = NewBitmap32(clNone);
    result->SetWidth(width);
    result->SetHeight(height);
    if (color != clNone) FillBitmap(result.get(), color);
    return result;
}

std::unique_ptr<Bitmap> NewBitmapForRect(const Rect& rect, TColor color) {
    return NewBitmapOfSize(rect.Right - rect.Left, rect.Bottom - rect.Top, color);
}

void FillBitmap(Bitmap* bitmap, TColor color) {
    if (!bitmap) return;
    bitmap->SetBrushColor(color);
    bitmap->FillRect(BitmapBounds(*bitmap));
}

void BitmapBounds(const Graphic* graphic, Rect& bounds) {
    if (graphic) bounds = Rect{0, 0, graphic->Width(), graphic->Height()};
}

Rect BitmapBounds(const Graphic& graphic) { return Rect{0, 0, graphic.Width(), graphic.Height()}; }

}  // namespace tamblor
