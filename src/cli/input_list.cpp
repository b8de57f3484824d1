/*
 * Inputs come from three sources in turn: files of the folder being walked, the remaining
 * arguments, then the list. NextOfAll merges them into one sequence, and Next counts that sequence
 * and passes on those that fall to this shard. Since the count covers inputs of other shards too,
 * runs with the same shard count split the work without overlap only if they see the same
 * sequence.
 */
#include "cli/input_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "imaging/folder_images.h"
#include "imaging/format_table.h"

namespace tamblor {

namespace {

// A folder to walk: a name that is a folder and not named like an image file
// (a folder "album.jpg" is one input that fails to load, as in the window).
bool IsFolderToWalk(const std::filesystem::path& name) {
    // With the error code, a missing or unreachable name does not throw here; it goes on as an
    // ordinary file input.
    std::error_code error;
    if (!std::filesystem::is_directory(name, error)) return false;
    // "photos/" by its last name; ".", ".." and "/" have none to go by.
    std::filesystem::path folder = name.lexically_normal();
    // Normalising keeps the trailing slash, which leaves "photos/" without a file name; its parent
    // path is "photos".
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::filesystem::path last = folder.filename();
    return last.empty() || last == "." || last == ".." || !IsImageFile(folder);
}

}  // namespace

InputList::InputList(std::vector<std::filesystem::path> files, const std::string& listPath, bool nullSeparated,
                     int shardIndex, int shardCount)
    : files_(std::move(files)),
      listName_(listPath == "-" ? "standard input" : listPath),
      separator_(nullSeparated ? '\0' : '\n'),
      shardIndex_(static_cast<size_t>(shardIndex)),
      shardCount_(static_cast<size_t>(shardCount)) {
    // This has to run before Next, because NextName moves the names out of `files_`.
    for (const std::filesystem::path& file : files_) foldersGiven_ = foldersGiven_ || IsFolderToWalk(file);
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
    // Standard input is left open, as it was not opened here. The line buffer was allocated by
    // getdelim, so it goes to free.
    if (ownsList_) std::fclose(list_);
    std::free(line_);
}

std::optional<BatchInput> InputList::Next() {
    for (;;) {
        std::optional<BatchInput> input = NextOfAll();
        if (!input) return std::nullopt;
        // With 3 shards, shard 1 gets inputs 1, 4, 7 and so on. An unreadable folder takes one
        // position, an empty one none.
        if (position_++ % shardCount_ == shardIndex_) return input;
    }
}

std::optional<size_t> InputList::KnownTotal() const {
    if (list_ || foldersGiven_) return std::nullopt;
    const size_t all = files_.size();
    // For 10 files and 3 shards, each has 10 / 3 = 3 and the remainder 1 goes to shard 0, which
    // has 4.
    return all / shardCount_ + (shardIndex_ < all % shardCount_ ? 1 : 0);
}

std::optional<BatchInput> InputList::NextOfAll() {
    for (;;) {
        if (!folderFiles_.empty()) {
            BatchInput input;
            input.source = std::move(folderFiles_.front());
            folderFiles_.pop_front();
            input.belowFolder = input.source.lexically_relative(folderRoot_);
            return input;
        }
        std::optional<std::filesystem::path> name = NextName();
        if (!name) return std::nullopt;
        if (!IsFolderToWalk(*name)) return BatchInput{std::move(*name), {}, {}};
        BatchInput failure;
        // An empty folder yields neither files nor an error, so the loop moves on to the next
        // name.
        if (!Enter(*name, failure) && !failure.error.empty()) return failure;
    }
}

std::optional<std::filesystem::path> InputList::NextName() {
    // Moved-out names stay in the vector as elements, so its size, and with it KnownTotal, does
    // not change.
    if (nextFile_ < files_.size()) return std::move(files_[nextFile_++]);
    return list_ ? NextFromList() : std::nullopt;
}

bool InputList::Enter(const std::filesystem::path& folder, BatchInput& failure) {
    // "photos/" as "photos", so that the paths below it come out relative.
    folderRoot_ = folder.lexically_normal();
    if (!folderRoot_.has_filename()) folderRoot_ = folderRoot_.parent_path();
    try {
        std::vector<std::filesystem::path> files = ImageFilesBelow(folderRoot_);
        // Nothing is lost by replacing the queue: NextOfAll enters a folder only once the previous
        // one is used up.
        folderFiles_.assign(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    } catch (const std::filesystem::filesystem_error& e) {
        failure.source = folder;
        failure.error = "cannot read the folder: " + e.code().message();
        return false;
    }
    return !folderFiles_.empty();
}

std::optional<std::filesystem::path> InputList::NextFromList() {
    for (;;) {
        // getdelim returns -1 both at the end and on failure. ferror tells them apart, and
        // clearing errno first keeps an older error out of the message.
        errno = 0;
        const ssize_t length = getdelim(&line_, &lineCapacity_, separator_, list_);
        if (length < 0) {
            if (std::ferror(list_))
                throw std::runtime_error("reading the file list from " + listName_ +
                                         " failed: " + std::strerror(errno ? errno : EIO));
            return std::nullopt;
        }
        std::string name(line_, static_cast<size_t>(length));
        // The length includes the separator, except for a last name that ends with the file.
        if (!name.empty() && name.back() == separator_) name.pop_back();
        // Lists written on other systems end their lines with CR LF.
        if (separator_ == '\n' && !name.empty() && name.back() == '\r') name.pop_back();
        // Blank entries are passed over and do not use up a position in the sharding.
        if (!name.empty()) return std::filesystem::path(std::move(name));
    }
}

}  // namespace tamblor
