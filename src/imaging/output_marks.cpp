#include "imaging/output_marks.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

#include "imaging/output_names.h"
#include "writers/output_registry.h"

namespace tamblor {

namespace {

// A mark longer than this is not ours: it is dropped unread.
constexpr size_t kMaxAttributeBytes = 64 * 1024;
// Only this much of a folder's list is read; records beyond it are dropped.
constexpr size_t kMaxListBytes = 32 * 1024 * 1024;
// The numbered names of an output sequence are followed past this many
// missing ones in a row (a deleted output leaves a gap).
constexpr int kMissingNamesPassed = 16;

// Closes a descriptor on every path out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

[[noreturn]] void ThrowSystemError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A record of the list: "\n<inode> <size> <seconds> <nanoseconds> <source>\n",
// the source with "\" written "\\" and a line break "\n", so that one line is
// one record whatever the name holds. The line break in front keeps a record
// whole after one cut short by a full disk.
std::string EscapedPath(const std::string& path) {
    std::string text;
    text.reserve(path.size());
    for (const char c : path) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    return text;
}

std::optional<std::string> UnescapedPath(std::string_view text) {
    std::string path;
    path.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            path += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        if (text[i] == '\\')
            path += '\\';
        else if (text[i] == 'n')
            path += '\n';
        else
            return std::nullopt;
    }
    return path;
}

std::string RecordLine(const struct stat& file, const std::filesystem::path& source) {
    return '\n' + std::to_string(file.st_ino) + ' ' + std::to_string(file.st_size) + ' ' +
           std::to_string(file.st_mtim.tv_sec) + ' ' + std::to_string(file.st_mtim.tv_nsec) + ' ' +
           EscapedPath(source.native()) + '\n';
}

// Reads one number and the space after it from the front of `text`.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
    return true;
}

void AppendRecord(const std::filesystem::path& list, const std::string& line) {
    const Descriptor fd(::open(list.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.Get() < 0) ThrowSystemError("cannot open " + list.string());
    // One write: records of outputs written at the same time never interleave.
    const ssize_t written = ::write(fd.Get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        if (written >= 0) errno = ENOSPC;
        ThrowSystemError("cannot write " + list.string());
    }
    if (::fdatasync(fd.Get()) != 0) ThrowSystemError("cannot write " + list.string());
}

std::optional<std::string> SourceAttributeOf(const std::filesystem::path& file) {
    std::string value(4096, '\0');
    ssize_t length = ::getxattr(file.c_str(), kSourceAttribute, value.data(), value.size());
    if (length < 0 && errno == ERANGE) {
        const ssize_t needed = ::getxattr(file.c_str(), kSourceAttribute, nullptr, 0);
        if (needed <= 0 || static_cast<size_t>(needed) > kMaxAttributeBytes) return std::nullopt;
        value.resize(static_cast<size_t>(needed));
        length = ::getxattr(file.c_str(), kSourceAttribute, value.data(), value.size());
    }
    if (length <= 0) return std::nullopt;
    value.resize(static_cast<size_t>(length));
    return value;
}

// The first kMaxListBytes of a folder's list; empty when there is none or it
// cannot be read.
std::string ListText(const std::filesystem::path& folder) {
    const Descriptor fd(::open((folder / kOutputListName).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string text;
    text.resize(std::min(kMaxListBytes, static_cast<size_t>(std::max<off_t>(st.st_size, 0))));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    return text;
}

std::vector<std::string> OutputExtensionsFor(const std::filesystem::path& source) {
    std::vector<std::string> extensions;
    for (const OutputFormat* format : OutputFormats()) extensions.emplace_back(format->Extension);
    const std::string own = ExtractFileExtension(source);
    if (!own.empty() && std::find(extensions.begin(), extensions.end(), own) == extensions.end())
        extensions.push_back(own);
    return extensions;
}

}  // namespace

std::filesystem::path NormalisedSource(const std::filesystem::path& source) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(source, error);
    return (error ? source : absolute).lexically_normal();
}

void MarkOutput(int fd, const std::filesystem::path& folder, const std::filesystem::path& source) {
    const std::string value = NormalisedSource(source).native();
    if (::fsetxattr(fd, kSourceAttribute, value.data(), value.size(), 0) == 0) return;
    // No user attributes here (or none this long): the folder's list instead.
    struct stat st {};
    if (::fstat(fd, &st) != 0) ThrowSystemError("cannot mark the output");
    AppendRecord(folder / kOutputListName, RecordLine(st, value));
}

std::optional<std::filesystem::path> OutputMarkReader::MarkedSourceOf(const std::filesystem::path& file) {
    if (std::optional<std::string> source = SourceAttributeOf(file)) return std::filesystem::path(std::move(*source));
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FromList(ListOf(FolderOf(file)), st);
}

const std::vector<OutputMarkReader::Record>& OutputMarkReader::ListOf(const std::filesystem::path& folder) {
    const auto [place, added] = lists_.try_emplace(folder);
    if (!added) return place->second;
    const std::string text = ListText(folder);
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a record cut short
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        Record record;
        if (!TakeNumber(line, record.inode) || !TakeNumber(line, record.size) || !TakeNumber(line, record.seconds) ||
            !TakeNumber(line, record.nanoseconds))
            continue;
        std::optional<std::string> source = UnescapedPath(line);
        if (!source || source->empty()) continue;
        record.source = std::move(*source);
        place->second.push_back(std::move(record));
    }
    return place->second;
}

std::optional<std::filesystem::path> OutputMarkReader::FromList(const std::vector<Record>& list,
                                                                const struct stat& file) {
    // The last record wins: an inode used again by a later output.
    for (auto record = list.rbegin(); record != list.rend(); ++record) {
        if (record->inode == static_cast<uint64_t>(file.st_ino) &&
            record->size == static_cast<uint64_t>(file.st_size) && record->seconds == file.st_mtim.tv_sec &&
            record->nanoseconds == file.st_mtim.tv_nsec)
            return record->source;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> MarkedSourceOf(const std::filesystem::path& file) {
    return OutputMarkReader().MarkedSourceOf(file);
}

bool IsOwnOutput(const std::filesystem::path& file) { return MarkedSourceOf(file).has_value(); }

std::optional<std::filesystem::path> EarlierOutputOf(const std::filesystem::path& source,
                                                     const std::filesystem::path& outputBase) {
    const std::filesystem::path wanted = NormalisedSource(source);
    OutputMarkReader marks;
    for (const std::string& extension : OutputExtensionsFor(source)) {
        const std::filesystem::path named = ChangeFileExtension(outputBase, extension);
        int missing = 0;
        for (uint64_t n = 0; missing < kMissingNamesPassed; ++n) {
            const std::filesystem::path candidate = NumberedFileName(named, n);
            if (!FileEntryExists(candidate)) {
                ++missing;
                continue;
            }
            missing = 0;
            if (marks.MarkedSourceOf(candidate) == wanted) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tamblor
