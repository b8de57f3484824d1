/*
 * Maps a source path to the path its output is named from, keeping relative folders under the
 * output folder unless they could lead outside it. OutputBasePath only computes the path;
 * OutputBaseFor takes that answer and then makes the folders it needs.
 */
#include "imaging/output_place.h"

#include <algorithm>

namespace tamblor {

namespace {

// The relative folders a source keeps under the output folder, or nothing when
// they could lead outside it.
std::optional<std::filesystem::path> MirroredPart(const std::filesystem::path& source) {
    if (source.is_absolute() || source.has_root_name()) return std::nullopt;
    const std::filesystem::path normal = source.lexically_normal();
    // Checked after normalising: "a/../b" has become "b" and is kept, while "../b" still starts
    // with ".." and is refused.
    if (std::any_of(normal.begin(), normal.end(), [](const std::filesystem::path& part) { return part == ".."; }))
        return std::nullopt;
    return normal;
}

}  // namespace

std::filesystem::path OutputBasePath(const std::filesystem::path& source,
                                     const std::optional<std::filesystem::path>& outputDir) {
    if (!outputDir) return source;
    const std::optional<std::filesystem::path> mirrored = MirroredPart(source);
    if (!mirrored || !mirrored->has_filename()) return *outputDir / source.filename();
    return *outputDir / *mirrored;
}

std::filesystem::path OutputBaseFor(const std::filesystem::path& source,
                                    const std::optional<std::filesystem::path>& outputDir) {
    const std::filesystem::path base = OutputBasePath(source, outputDir);
    const std::optional<std::filesystem::path> mirrored = MirroredPart(source);
    // The condition matches the mirrored case of OutputBasePath. For an absolute source no folder
    // is made, not even the output folder.
    if (outputDir && mirrored && mirrored->has_filename()) std::filesystem::create_directories(base.parent_path());
    return base;
}

}  // namespace tamblor
