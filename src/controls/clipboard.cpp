#include "controls/clipboard.h"

#include <cstring>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QSysInfo>
#include <QUrl>

#include "controls/bitmap_qimage.h"
#include "graphics/checked_size.h"

namespace tamblor {

namespace {

constexpr const char* kUriListFormat = "text/uri-list";

// A file URL names a file of this machine when it has no host, "localhost" or
// this machine's own name; file://otherhost/path is a file elsewhere.
bool IsLocalFileUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return false;
    const QString host = url.host();
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

QString LocalFileName(const QUrl& url) {
    if (!IsLocalFileUrl(url)) return QString();
    QUrl withoutHost = url;
    withoutHost.setHost(QString());
    return withoutHost.toLocalFile();
}

const QMimeData* CurrentMimeData() { return OpenClipboard().mimeData(QClipboard::Clipboard); }

// Takes ownership of `data`. The clipboard keeps whatever it is given; when it
// afterwards does not hand back the same data, it could not be taken over (on X11:
// the selection owner could not be set).
void PutMimeData(QMimeData* data) {
    QClipboard* clipboard = nullptr;
    try {
        clipboard = &OpenClipboard();
    } catch (...) {
        delete data;
        throw;
    }
    clipboard->setMimeData(data, QClipboard::Clipboard);
    if (clipboard->mimeData(QClipboard::Clipboard) != data) throw EClipboardException(kCannotOpenClipboard);
}

}  // namespace

QClipboard& OpenClipboard() {
    QClipboard* clipboard =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (clipboard == nullptr) throw EClipboardException(kCannotOpenClipboard);
    return *clipboard;
}

bool ClipboardHasBitmap() {
    const QMimeData* data = CurrentMimeData();
    return data != nullptr && data->hasImage();
}

bool ClipboardHasFileList() {
    for (const QString& name : FileNamesFromMimeData(CurrentMimeData()))
        if (!name.isEmpty()) return true;
    return false;
}

void PutBitmapOnClipboard(const Bitmap& bitmap) {
    QImage image = BitmapToQImage(bitmap);
    auto* data = new QMimeData;
    data->setImageData(image);
    PutMimeData(data);
}

void PutFileListOnClipboard(const QStringList& paths) {
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
    auto* data = new QMimeData;
    data->setUrls(urls);
    PutMimeData(data);
}

Bitmap ReadClipboardBitmap() {
    const QMimeData* data = CurrentMimeData();
    if (data == nullptr || !data->hasImage()) throw EInvalidGraphic(kUnsupportedClipboardFormat);
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) throw EInvalidGraphic(kUnsupportedClipboardFormat);
    return QImageToBitmap(image);
}

Bitmap QImageToBitmap(const QImage& image) {
    ValidateImageDimensions(image.width(), image.height(), "clipboard image");
    // Laid over white into Qt's 32-bit layout, which is B,G,R,x in memory.
    QImage opaque(image.size(), QImage::Format_RGB32);
    if (opaque.isNull()) throw std::bad_alloc();
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, image);
    }
    Bitmap bitmap;
    bitmap.ResetUninitialized(opaque.width(), opaque.height(), PixelFormat::pf32bit);
    const size_t rowBytes = static_cast<size_t>(opaque.width()) * 4;
    for (int y = 0; y < opaque.height(); ++y) std::memcpy(bitmap.ScanLine(y), opaque.constScanLine(y), rowBytes);
    return bitmap;
}

QStringList FileNamesFromMimeData(const QMimeData* data) {
    QStringList names;
    if (data == nullptr || !data->hasFormat(QLatin1String(kUriListFormat))) return names;
    // Parsed here rather than with QMimeData::urls(), which keeps comment lines.
    // Some sources end the list with a NUL.
    QByteArray list = data->data(QLatin1String(kUriListFormat));
    while (list.endsWith('\0')) list.chop(1);
    for (const QByteArray& line : list.split('\n')) {
        const QByteArray entry = line.trimmed();
        if (entry.isEmpty() || entry.startsWith('#')) continue;
        names.append(LocalFileName(QUrl::fromEncoded(entry)));
    }
    return names;
}

}  // namespace tamblor
