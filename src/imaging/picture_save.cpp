#include "imaging/picture_save.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/output_marks.h"
#include "imaging/output_names.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

namespace {

[[noreturn]] void ThrowCreateError(const std::filesystem::path& path, int err) {
    throw EFOpenError("Cannot create file", path.string(), std::strerror(err));
}

[[noreturn]] void ThrowWriteError(const std::filesystem::path& path, int err) {
    throw EStreamError("Cannot write file \"" + path.string() + "\". " + std::strerror(err));
}

std::string RandomTemporaryName() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".tamblor-%012llx.tmp",
                  static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
    return name;
}

// Write-only stream over a file descriptor it does not own.
class DescriptorStream final : public Stream {
  public:
    explicit DescriptorStream(int fd) : fd_(fd) {}
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void* buffer, size_t count) override {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(n);
            position_ += n;
        }
        return done;
    }
    int64_t Position() const override { return position_; }
    void SetPosition(int64_t) override { throw EStreamError("Stream write error"); }
    int64_t Size() const override { return position_; }
    int Error() const { return error_; }

  private:
    int fd_;
    int64_t position_ = 0;
    int error_ = 0;
};

// The temporary files being written, for a terminating signal to remove: their
// paths sit in fixed slots that a signal handler can read without allocating.
class LiveTemporaries {
  public:
    // Returns the slot, or -1 when the path does not fit or every slot is taken.
    int Add(const char* path) {
        const size_t length = std::strlen(path);
        if (length >= kMaxPath) return -1;
        for (int i = 0; i < kSlots; ++i) {
            int expected = kFree;
            if (!state_[i].compare_exchange_strong(expected, kFilling)) continue;
            std::memcpy(paths_[i], path, length + 1);
            state_[i].store(kLive);
            return i;
        }
        return -1;
    }
    void Remove(int slot) {
        if (slot >= 0) state_[slot].store(kFree);
    }
    // Async-signal-safe: atomic loads and unlink only.
    void UnlinkAll() {
        for (int i = 0; i < kSlots; ++i)
            if (state_[i].load() == kLive) ::unlink(paths_[i]);
    }

  private:
    static constexpr int kSlots = 32;
    static constexpr size_t kMaxPath = 4096;
    enum { kFree, kFilling, kLive };
    std::atomic<int> state_[kSlots] = {};
    char paths_[kSlots][kMaxPath] = {};
};

LiveTemporaries liveTemporaries;

void RemoveTemporariesAndEnd(int signal) {
    liveTemporaries.UnlinkAll();
    std::raise(signal);  // the handler was reset: the default action ends the process once this returns
}

// A new, empty file with a free name in a folder; removed by the destructor
// unless it was put in place.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        std::filesystem::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        // Opened with O_EXCL under a random name: the kernel applies the umask
        // to 0666 as for any new file, and an existing file is never touched.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate = folder / RandomTemporaryName();
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                slot_ = liveTemporaries.Add(path_.c_str());
                return;
            }
            if (errno != EEXIST) break;
        }
        ThrowCreateError(target, errno);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
        liveTemporaries.Remove(slot_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Descriptor() const { return fd_; }
    const std::filesystem::path& Path() const { return path_; }

    // Flushes the file to the disk and closes it.
    void Finish(const std::filesystem::path& target) {
        if (fsync(fd_) != 0) ThrowWriteError(target, errno);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) ThrowWriteError(target, errno);
    }
    // The file now lives under another name (or was renamed away): nothing to remove.
    void Release() {
        path_.clear();
        liveTemporaries.Remove(slot_);
        slot_ = -1;
    }

  private:
    int fd_ = -1;
    std::filesystem::path path_;
    int slot_ = -1;  // in liveTemporaries
};

// A file that replaces another keeps the permissions of the one it replaces.
void KeepPermissionsOf(const std::filesystem::path& target, const TemporaryFile& temp) {
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && fchmod(temp.Descriptor(), st.st_mode & 07777) != 0)
        ThrowWriteError(target, errno);
}

using Writer = std::function<void(Stream&)>;

void WriteInto(TemporaryFile& temp, const Writer& write, const std::filesystem::path& target) {
    DescriptorStream stream(temp.Descriptor());
    try {
        write(stream);
    } catch (const EStreamError&) {
        if (stream.Error() != 0) ThrowWriteError(target, stream.Error());
        throw;
    }
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Gives the temporary file for `target` the stamp's dates and then its mark (a
// mark kept in the folder's list records the final dates). Returns why the
// dates were refused, empty when they were given or not asked for; a mark that
// cannot be made fails the write.
std::string ApplyStamp(const TemporaryFile& temp, const OutputStamp& stamp, const std::filesystem::path& target) {
    std::string datesRefused;
    if (stamp.dates) {
        const timespec times[2] = {stamp.dates->access, stamp.dates->modification};
        if (::futimens(temp.Descriptor(), times) != 0) datesRefused = std::strerror(errno);
    }
    if (!stamp.source.empty()) {
        try {
            MarkOutput(temp.Descriptor(), FolderOf(target), stamp.source);
        } catch (const std::system_error& e) {
            throw EStreamError("Cannot mark file \"" + target.string() + "\" as an output: " + e.what());
        }
    }
    return datesRefused;
}

std::string WriteReplacing(const Writer& write, const std::filesystem::path& target, const OutputStamp& stamp) {
    TemporaryFile temp(target);
    WriteInto(temp, write, target);
    KeepPermissionsOf(target, temp);
    // A file saved over its own source is no output of it.
    OutputStamp kept = stamp;
    if (!kept.source.empty() && NormalisedSource(kept.source) == NormalisedSource(target)) kept.source.clear();
    std::string datesRefused = ApplyStamp(temp, kept, target);
    temp.Finish(target);
    if (std::rename(temp.Path().c_str(), target.c_str()) != 0) ThrowCreateError(target, errno);
    temp.Release();
    return datesRefused;
}

// Puts the temporary file at `target` unless an entry is already there.
// Returns false on a clash.
bool PlaceWithoutReplacing(TemporaryFile& temp, const std::filesystem::path& target) {
    if (renameat2(AT_FDCWD, temp.Path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        temp.Release();
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) ThrowCreateError(target, errno);
    // The file system cannot rename without replacing: a hard link never replaces.
    if (::link(temp.Path().c_str(), target.c_str()) == 0) return true;  // the temporary name is removed
    if (errno == EEXIST) return false;
    ThrowCreateError(target, errno);
}

WrittenOutput WriteAsNew(const Writer& write, const std::filesystem::path& base, const OutputStamp& stamp = {}) {
    TemporaryFile temp(base);
    WriteInto(temp, write, base);
    WrittenOutput written;
    written.datesRefused = ApplyStamp(temp, stamp, base);
    temp.Finish(base);
    for (uint64_t n = 0;; ++n) {
        // Skip the names UniqueFileName would skip; a folder or a file that
        // appeared meanwhile shows as a clash and the next name is tried.
        while (FileEntryExists(NumberedFileName(base, n))) ++n;
        written.path = NumberedFileName(base, n);
        if (PlaceWithoutReplacing(temp, written.path)) return written;
    }
}

Graphic& GraphicOf(const Picture& picture) {
    Graphic* graphic = picture.GetGraphic();
    if (!graphic) throw EInvalidGraphicOperation("The picture holds no image to save");
    return *graphic;
}

Writer GraphicWriter(Graphic& graphic) {
    return [&graphic](Stream& stream) { graphic.SaveToStream(stream); };
}

Writer BytesWriter(std::span<const uint8_t> bytes) {
    return [bytes](Stream& stream) { stream.WriteBuffer(bytes.data(), bytes.size()); };
}

}  // namespace

std::optional<FileDates> DatesOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileDates{st.st_atim, st.st_mtim};
}

void SaveGraphic(Graphic& graphic, const std::filesystem::path& target, const OutputStamp& stamp) {
    WriteReplacing(GraphicWriter(graphic), target, stamp);
}

void SavePicture(const Picture& picture, const std::filesystem::path& target, const OutputStamp& stamp) {
    SaveGraphic(GraphicOf(picture), target, stamp);
}

std::filesystem::path SaveGraphicAsNew(Graphic& graphic, const std::filesystem::path& base) {
    return WriteAsNew(GraphicWriter(graphic), base).path;
}

std::filesystem::path SavePictureAsNew(const Picture& picture, const std::filesystem::path& base) {
    return SaveGraphicAsNew(GraphicOf(picture), base);
}

std::string WriteFileReplacing(std::span<const uint8_t> bytes, const std::filesystem::path& target,
                               const OutputStamp& stamp) {
    return WriteReplacing(BytesWriter(bytes), target, stamp);
}

std::filesystem::path WriteNewFile(std::span<const uint8_t> bytes, const std::filesystem::path& base) {
    return WriteAsNew(BytesWriter(bytes), base).path;
}

WrittenOutput WriteNewOutput(std::span<const uint8_t> bytes, const std::filesystem::path& base,
                             const OutputStamp& stamp) {
    return WriteAsNew(BytesWriter(bytes), base, stamp);
}

void RemoveTemporaryFilesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;  // e.g. nohup
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace tamblor
