// Where a batch puts the output of one source file: beside it, or in an
// output folder that mirrors the folders of the source's relative path
// (tamblor-batch --output-dir, the window's output folder).
#pragma once

#include <filesystem>
#include <optional>

namespace tamblor {

// The path whose name, with the output's extension, the output takes (the
// first free name of its sequence). Without an output folder it is the source
// itself. With one, a relative source path keeps its folders under it (created
// here); an absolute path or one that climbs with ".." keeps only its file name.
// Throws std::filesystem::filesystem_error when a folder cannot be made.
std::filesystem::path OutputBaseFor(const std::filesystem::path& source,
                                    const std::optional<std::filesystem::path>& outputDir);
// The same path without making any folder (to look for earlier outputs).
std::filesystem::path OutputBasePath(const std::filesystem::path& source,
                                     const std::optional<std::filesystem::path>& outputDir);

}  // namespace tamblor
