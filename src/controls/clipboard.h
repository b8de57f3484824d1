// Pictures and file lists through the system clipboard.
//
// How the main window uses it:
//   Copy:            PutBitmapOnClipboard(jpeg.EnsureBitmap());   (the decoded pixels, never JPEG bytes)
//   Ctrl+C capture:  PutBitmapOnClipboard(captured32BitBitmap);
//   Paste:           if (ClipboardHasBitmap()) { Bitmap b = ReadClipboardBitmap(); ... }
//                    else if (ClipboardHasFileList()) DFT->ClipboardPaste();
//                    else nothing.
//   Clipboard watcher handler: the same two tests decide whether to run Paste.
// Every function throws; none shows a message.
#pragma once

#include <QStringList>

#include "graphics/bitmap.h"
#include "graphics/errors.h"

class QClipboard;
class QImage;
class QMimeData;

namespace tamblor {

// The clipboard cannot be reached or taken: "Cannot open clipboard".
class EClipboardException : public Exception {
  public:
    using Exception::Exception;
};

inline constexpr const char* kCannotOpenClipboard = "Cannot open clipboard";
inline constexpr const char* kUnsupportedClipboardFormat = "Unsupported clipboard format";

// The application's clipboard; throws EClipboardException ("Cannot open clipboard")
// when there is none (no application object, or a platform without a clipboard).
QClipboard& OpenClipboard();

// Whether the clipboard offers a picture.
bool ClipboardHasBitmap();
// Whether the clipboard offers a file list: text/uri-list naming at least one local
// file. A list of web links only is not a file list.
bool ClipboardHasFileList();

// Puts the bitmap's pixels on the clipboard as an image (8-bit bitmaps as an indexed
// image with their palette). Throws "Cannot open clipboard" when the clipboard could
// not be taken over.
void PutBitmapOnClipboard(const Bitmap& bitmap);
// Puts the paths on the clipboard as text/uri-list of local files, in order.
void PutFileListOnClipboard(const QStringList& paths);

// The clipboard's picture as a new 32-bit bitmap. Transparent pixels are laid over
// white, as the image readers do. Throws EInvalidGraphic "Unsupported clipboard
// format" when the clipboard offers no picture (it changed after the test).
Bitmap ReadClipboardBitmap();

// A 32-bit bitmap (B,G,R,x) with the image's pixels, alpha laid over white.
// The size is checked before anything is allocated.
Bitmap QImageToBitmap(const QImage& image);

// File names of a text/uri-list, in order, duplicates kept; an entry that is not a
// local file gives an empty name; comment lines ("#") are skipped. Empty when the
// data offers no text/uri-list.
QStringList FileNamesFromMimeData(const QMimeData* data);

}  // namespace tamblor
