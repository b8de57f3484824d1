// The inputs of one batch run, in order: the file arguments, then the names of a
// list file read as they are needed, so that memory does not grow with the list.
// A folder among them stands for its image files (ImageFilesBelow), walked
// when it is reached.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamblor {

struct BatchInput {
    std::filesystem::path source;
    // For a file found in a folder given: its path below that folder, which
    // an output folder mirrors. Empty for a file named on its own.
    std::filesystem::path belowFolder;
    // Why a folder given could not be read (`source` is the folder); empty
    // for a file.
    std::string error;
};

class InputList {
  public:
    // `listPath`: a list file to read after `files` ("-": standard input), or
    // empty for none. Throws std::runtime_error when the list cannot be opened.
    InputList(std::vector<std::filesystem::path> files, const std::string& listPath, bool nullSeparated,
              int shardIndex = 0, int shardCount = 1);
    ~InputList();
    InputList(const InputList&) = delete;
    InputList& operator=(const InputList&) = delete;

    // The next input of this shard, or nothing at the end. Each file of a
    // folder is one input. Throws std::runtime_error when reading the list fails.
    std::optional<BatchInput> Next();

    // How many inputs this shard has, when that is known without reading a
    // list or walking a folder.
    std::optional<size_t> KnownTotal() const;

  private:
    std::optional<BatchInput> NextOfAll();
    std::optional<std::filesystem::path> NextName();
    std::optional<std::filesystem::path> NextFromList();
    // Makes the folder's image files the next inputs; false when it is empty.
    bool Enter(const std::filesystem::path& folder, BatchInput& failure);

    std::vector<std::filesystem::path> files_;
    size_t nextFile_ = 0;
    bool foldersGiven_ = false;
    // The files of the folder being gone through, below `folderRoot_`.
    std::deque<std::filesystem::path> folderFiles_;
    std::filesystem::path folderRoot_;
    std::FILE* list_ = nullptr;
    bool ownsList_ = false;
    std::string listName_;
    char separator_;
    char* line_ = nullptr;
    size_t lineCapacity_ = 0;
    size_t position_ = 0;  // 0-based index of the next input among all inputs
    size_t shardIndex_;
    size_t shardCount_;
};

}  // namespace tamblor
