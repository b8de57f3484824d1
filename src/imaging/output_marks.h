// The mark every output of the program carries, naming its source, so that a
// folder walk never takes an output for a source and a second run can tell
// which sources were converted already. The mark is an extended attribute on
// the output; where the file system has no user attributes it is a record in
// a hidden list in the output's folder. Sources are never marked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tamblor {

// The extended attribute holding the source's path (NormalisedSource).
inline constexpr const char* kSourceAttribute = "user.tamblor.source";
// The list in an output's folder, for file systems without user attributes:
// one line per output, appended in one write each (see output_marks.cpp).
inline constexpr const char* kOutputListName = ".tamblor-outputs";

// The path a mark names: absolute and lexically normal.
std::filesystem::path NormalisedSource(const std::filesystem::path& source);

// Marks the open, fully written file `fd`, which is about to be put in
// `folder`, as an output of `source`: the attribute on the file, or (where the
// file system refuses user attributes) a record of the file's inode, size and
// modification time in the folder's list. Call it after the file's last
// change of bytes or dates. Throws std::system_error when neither works: an
// output is never put in place unmarked.
void MarkOutput(int fd, const std::filesystem::path& folder, const std::filesystem::path& source);

// Reads marks, each folder's list at most once (for a folder walk).
class OutputMarkReader {
  public:
    // The source named by the mark of `file`; nothing when it carries none or
    // the mark cannot be read (a mark that cannot be read is no mark).
    std::optional<std::filesystem::path> MarkedSourceOf(const std::filesystem::path& file);

  private:
    struct Record {
        uint64_t inode = 0, size = 0;
        int64_t seconds = 0, nanoseconds = 0;
        std::filesystem::path source;
    };
    const std::vector<Record>& ListOf(const std::filesystem::path& folder);
    static std::optional<std::filesystem::path> FromList(const std::vector<Record>& list, const struct stat& file);

    std::map<std::filesystem::path, std::vector<Record>> lists_;
};

// The same for one file.
std::optional<std::filesystem::path> MarkedSourceOf(const std::filesystem::path& file);
// True when `file` is an output of the program (it carries a mark).
bool IsOwnOutput(const std::filesystem::path& file);

// An earlier output of `source` that still exists where its output would go:
// a file named like its outputs from `outputBase` (the source path for an
// output beside it, see OutputBasePath) with any output extension or the
// source's own, numbered or not ("photo.jpg", "photo[2].webp"), whose mark
// names `source`. Nothing when there is none.
std::optional<std::filesystem::path> EarlierOutputOf(const std::filesystem::path& source,
                                                     const std::filesystem::path& outputBase);

}  // namespace tamblor
