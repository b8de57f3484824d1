// Paths between the window's text and the file system: Qt's file name encoding
// both ways, and the folder a picture without a file is saved in.
#pragma once

#include <QString>
#include <filesystem>

namespace tamblor {

std::filesystem::path ToPath(const QString& path);
QString PathText(const std::filesystem::path& path);

// Whether the name is an image file's by its extension (imaging's IsImageFile);
// an empty name is none.
bool IsImageFileName(const QString& path);

// The user's Pictures folder, else the home folder.
QString PicturesFolder();

}  // namespace tamblor
