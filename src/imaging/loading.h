// Loading any supported image file into a 32-bit bitmap, and the small bitmap
// factories the rest of the imaging library builds on.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/picture.h"

namespace tamblor {

// "Unknown picture file extension (.%s)": no registered format has the extension.
class EUnknownPictureExtension : public EInvalidGraphic {
  public:
    explicit EUnknownPictureExtension(const std::string& extension);
};

// The picture used for loading: it holds at most one graphic, and its file
// loader picks the reader from the registered-format list by the extension.
class TTNTPicture : public Picture {
  public:
    // Fails with "Unknown picture file extension (.%s)" when no registered
    // format has the path's extension; otherwise with the reader's own error.
    void LoadFromFile(const std::filesystem::path& path);
};

// Whether a loader puts the file's path in front of a reader's error text; a
// caller whose own message names the file takes the text without it.
enum class ErrorPath { Prefixed, Omitted };

// What loading a file found out beside its pixels.
struct LoadNotes {
    bool toneMapped = false;  // a high dynamic range picture was tone-mapped to SDR
};

// Reads any supported image file into a new 32-bit bitmap of the image's size
// (icons 64 x 64), drawn over white, with the transparency state the reader
// reports. Reader errors name the file (unless `errorPath` omits it); "JPEG
// error #%d" texts stay as they are. `notes`, when given, receives what the
// reader reported of the picture.
std::unique_ptr<Bitmap> LoadBitmapFromFile(const std::filesystem::path& path, ErrorPath errorPath = ErrorPath::Prefixed,
                                           LoadNotes* notes = nullptr);

// A loaded picture that may keep its transparency: 32-bit, B,G,R and, when
// hasAlpha, straight (not premultiplied) alpha in the fourth byte.
struct LoadedPicture {
    Bitmap pixels;
    bool hasAlpha = false;
};

// Reads the file as LoadBitmapFromFile does (the reader's orientation and
// colour conversion applied, the same errors), but hands over the reader's
// straight-alpha picture before any blend over white when some pixel is not
// fully opaque. Otherwise, and for icons (drawn at 64 x 64 with their mask),
// the pixels are exactly LoadBitmapFromFile's and hasAlpha is false. `notes`
// as for LoadBitmapFromFile.
LoadedPicture LoadPictureFromFile(const std::filesystem::path& path, ErrorPath errorPath = ErrorPath::Prefixed,
                                  LoadNotes* notes = nullptr);

// One read of the file for both: LoadBitmapFromFile's bitmap, and the
// straight-alpha picture LoadPictureFromFile hands over when some pixel is not
// fully opaque (none otherwise).
struct BitmapAndAlpha {
    std::unique_ptr<Bitmap> overWhite;
    std::optional<Bitmap> straight;
};
BitmapAndAlpha LoadBitmapAndAlphaFromFile(const std::filesystem::path& path);

// LoadPictureFromFile for a file's bytes in memory, read by the registered
// reader of `extension` (without the dot). Throws the reader's error as it is.
LoadedPicture LoadPictureFromBytes(const std::string& extension, std::span<const uint8_t> bytes);

// A new 32-bit bitmap of the graphic's size, or none without a graphic. With
// copyContent the graphic is drawn into it over white. Icons give IconToBitmap(64).
std::unique_ptr<Bitmap> GraphicToBitmap(Graphic* graphic, bool copyContent);

// The icon drawn scaled to size x size on white; white is the fixed transparent
// colour. For the graphics whose reader draws them as icons (DrawRule::Icon).
std::unique_ptr<Bitmap> IconToBitmap(Graphic& icon, int size);

// A new 0 x 0 32-bit bitmap. With a colour (not clNone) the canvas brush holds
// it, so the pixels the bitmap gains when it is sized take that colour.
std::unique_ptr<Bitmap> NewBitmap32(TColor color);

// A new 32-bit bitmap of the size, all pixels of the colour (white for clNone).
std::unique_ptr<Bitmap> NewBitmapOfSize(int width, int height, TColor color);

// NewBitmapOfSize with the rectangle's width and height.
std::unique_ptr<Bitmap> NewBitmapForRect(const Rect& rect, TColor color);

// The brush takes the colour and the whole bitmap is filled with it; no bitmap, no effect.
void FillBitmap(Bitmap* bitmap, TColor color);

// (0, 0, width, height) of the graphic; without a graphic `bounds` is left as it was.
void BitmapBounds(const Graphic* graphic, Rect& bounds);
Rect BitmapBounds(const Graphic& graphic);

}  // namespace tamblor
