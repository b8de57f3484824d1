#include "imaging/folder_images.h"

#include <algorithm>
#include <system_error>

#include "imaging/format_table.h"
#include "imaging/output_marks.h"

namespace tamblor {

namespace {

bool Hidden(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

}  // namespace

std::vector<std::filesystem::path> ImageFilesBelow(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    OutputMarkReader marks;
    // `folder` itself must be readable (the walk below would take a refusal
    // as an empty folder); unreadable folders below it are skipped, any other
    // error throws.
    fs::directory_iterator{folder};
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied);
    for (auto it = fs::begin(walk); it != fs::end(walk); ++it) {
        const fs::directory_entry& entry = *it;
        std::error_code error;
        if (Hidden(entry.path())) {
            if (entry.is_directory(error)) it.disable_recursion_pending();
        } else if (entry.is_regular_file(error) && IsImageFile(entry.path()) && !marks.MarkedSourceOf(entry.path())) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tamblor
