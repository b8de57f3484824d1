// The image files of a folder tree, for a batch given a folder.
#pragma once

#include <filesystem>
#include <vector>

namespace tamblor {

// The files in `folder` and its subfolders whose names are image files'
// (IsImageFile), sorted by path (folder by folder, names in byte order, a
// folder's own files among its subfolders by name). Hidden files and folders
// (names starting with ".") are left out, as file managers hide them; folder
// links are not followed, file links are taken. The program's own outputs
// (files carrying its mark, imaging/output_marks.h) are left out, so that a
// second run over a folder never takes the first one's outputs for sources.
// Subfolders that cannot be read are passed over. Throws std::filesystem::filesystem_error when `folder`
// itself cannot be read or the walk fails otherwise.
std::vector<std::filesystem::path> ImageFilesBelow(const std::filesystem::path& folder);

}  // namespace tamblor
