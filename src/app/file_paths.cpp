/*
 * Converts file names between QString and std::filesystem::path in Qt's file name encoding, with
 * two small helpers beside it.
 */
#include "app/file_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "imaging/format_table.h"

namespace tamblor {

std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString PathText(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

bool IsImageFileName(const QString& path) { return !path.isEmpty() && IsImageFile(ToPath(path)); }

QString PicturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The system may name a Pictures folder that does not exist, so it is checked before use.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

}  // namespace tamblor
