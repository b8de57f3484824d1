#include "controls/clipboard_watcher.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QImage>
#include <QMimeData>

#include "controls/clipboard.h"

namespace tamblor {

namespace {

QByteArray ImageDigest(const QImage& source) {
    // One pixel layout whatever format the image came in, so that a clipboard manager
    // offering the same picture in another encoding gives the same digest.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray size = QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height());
    hash.addData(size);
    const qsizetype rowBytes = static_cast<qsizetype>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes));
    return "image:" + hash.result().toHex();
}

}  // namespace

TClipNote::TClipNote(QObject* owner) : QObject(owner) {
    try {
        clipboard_ = &OpenClipboard();
    } catch (const EClipboardException&) {
        clipboard_ = nullptr;  // no clipboard: nothing to watch
    }
    if (clipboard_ != nullptr) connect(clipboard_, &QClipboard::dataChanged, this, &TClipNote::ClipboardChanged);
}

void TClipNote::SetActive(bool active) {
    if (active == active_) return;
    active_ = active;
    // What is on the clipboard now arrived while inactive: it is never reported.
    if (active_) lastHandled_ = CurrentFingerprint();
}

QByteArray TClipNote::CurrentFingerprint() const {
    return clipboard_ ? ContentFingerprint(clipboard_->mimeData(QClipboard::Clipboard)) : QByteArray();
}

void TClipNote::ClipboardChanged() {
    if (!active_) return;
    const QByteArray fingerprint = CurrentFingerprint();
    // An emptied clipboard offers nothing to paste. On X11 it is often only the gap
    // between an owner's exit and a clipboard manager offering the same content again,
    // so it does not count as the last content handled either.
    if (fingerprint.isEmpty() || fingerprint == lastHandled_) return;
    lastHandled_ = fingerprint;
    if (OnClipboardChange) OnClipboardChange(this);
}

QByteArray TClipNote::ContentFingerprint(const QMimeData* data) {
    if (data == nullptr || data->formats().isEmpty()) return QByteArray();
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull()) return ImageDigest(image);
    }
    const QStringList names = FileNamesFromMimeData(data);
    if (!names.isEmpty()) return "files:" + names.join(QLatin1Char('\n')).toUtf8();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(data->formats().join(QLatin1Char('\n')).toUtf8());
    hash.addData(data->text().toUtf8());
    return "other:" + hash.result().toHex();
}

}  // namespace tamblor
