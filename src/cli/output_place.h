// Where tamblor-batch puts the output of one source file.
#pragma once

#include <filesystem>
#include <optional>

namespace tamblor {

// The path whose name, with the extension ".jpg", the output takes (the first
// free name of its sequence). Without an output folder it is the source itself.
// With one, a relative source path keeps its folders under it (created here);
// an absolute path or one that climbs with ".." keeps only its file name.
// Throws std::filesystem::filesystem_error when a folder cannot be made.
std::filesystem::path OutputBaseFor(const std::filesystem::path& source,
                                    const std::optional<std::filesystem::path>& outputDir);

}  // namespace tamblor
