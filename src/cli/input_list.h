// The inputs of one batch run, in order: the file arguments, then the names of a
// list file read as they are needed, so that memory does not grow with the list.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamblor {

class InputList {
  public:
    // `listPath`: a list file to read after `files` ("-": standard input), or
    // empty for none. Throws std::runtime_error when the list cannot be opened.
    InputList(std::vector<std::filesystem::path> files, const std::string& listPath, bool nullSeparated,
              int shardIndex = 0, int shardCount = 1);
    ~InputList();
    InputList(const InputList&) = delete;
    InputList& operator=(const InputList&) = delete;

    // The next input of this shard, or nothing at the end. Throws
    // std::runtime_error when reading the list fails.
    std::optional<std::filesystem::path> Next();

    // How many inputs this shard has, when that is known without reading a list.
    std::optional<size_t> KnownTotal() const;

  private:
    std::optional<std::filesystem::path> NextOfAll();
    std::optional<std::filesystem::path> NextFromList();

    std::vector<std::filesystem::path> files_;
    size_t nextFile_ = 0;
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
