#include "cli/input_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tamblor {

InputList::InputList(std::vector<std::filesystem::path> files, const std::string& listPath, bool nullSeparated,
                     int shardIndex, int shardCount)
    : files_(std::move(files)),
      listName_(listPath == "-" ? "standard input" : listPath),
      separator_(nullSeparated ? '\0' : '\n'),
      shardIndex_(static_cast<size_t>(shardIndex)),
      shardCount_(static_cast<size_t>(shardCount)) {
    if (listPath.empty()) return;
    if (listPath == "-") {
        list_ = stdin;
        return;
    }
    list_ = std::fopen(listPath.c_str(), "rb");
    if (!list_) throw std::runtime_error("cannot read the file list '" + listPath + "': " + std::strerror(errno));
    ownsList_ = true;
}

InputList::~InputList() {
    if (ownsList_) std::fclose(list_);
    std::free(line_);
}

std::optional<std::filesystem::path> InputList::Next() {
    for (;;) {
        std::optional<std::filesystem::path> input = NextOfAll();
        if (!input) return std::nullopt;
        if (position_++ % shardCount_ == shardIndex_) return input;
    }
}

std::optional<size_t> InputList::KnownTotal() const {
    if (list_) return std::nullopt;
    const size_t all = files_.size();
    return all / shardCount_ + (shardIndex_ < all % shardCount_ ? 1 : 0);
}

std::optional<std::filesystem::path> InputList::NextOfAll() {
    if (nextFile_ < files_.size()) return std::move(files_[nextFile_++]);
    return list_ ? NextFromList() : std::nullopt;
}

std::optional<std::filesystem::path> InputList::NextFromList() {
    for (;;) {
        errno = 0;
        const ssize_t length = getdelim(&line_, &lineCapacity_, separator_, list_);
        if (length < 0) {
            if (std::ferror(list_))
                throw std::runtime_error("reading the file list from " + listName_ +
                                         " failed: " + std::strerror(errno ? errno : EIO));
            return std::nullopt;
        }
        std::string name(line_, static_cast<size_t>(length));
        if (!name.empty() && name.back() == separator_) name.pop_back();
        // Lists written on other systems end their lines with CR LF.
        if (separator_ == '\n' && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) return std::filesystem::path(std::move(name));
    }
}

}  // namespace tamblor
