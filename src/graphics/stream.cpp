/*
 * Supplies the exact-length operations that sit on top of each stream's Read and Write, and the
 * memory and file streams themselves. Read and Write report short counts; ReadBuffer and
 * WriteBuffer turn these into exceptions, and CopyFrom and ReadWholeFile build on them.
 */
#include "graphics/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "graphics/errors.h"

namespace tamblor {

void Stream::ReadBuffer(void* buffer, size_t count) {
    // A zero count skips the call, so an empty vector's null data pointer is fine here.
    if (count != 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void Stream::WriteBuffer(const void* buffer, size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

void Stream::CopyFrom(Stream& source, int64_t count) {
    // A memory source holding too few bytes takes the loop below instead, where ReadBuffer throws;
    // chunks copied before that stay written.
    if (auto* memory = dynamic_cast<MemoryStream*>(&source); memory && count <= memory->Remaining()) {
        // Straight from the source's bytes, without a bounce buffer.
        WriteBuffer(memory->Data() + memory->Position(), static_cast<size_t>(count));
        memory->SetPosition(memory->Position() + count);
        return;
    }
    // At most 64 KiB at a time: 150000 bytes go as 65536, 65536 and 18928.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(chunk.size())));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        count -= static_cast<int64_t>(n);
    }
}

size_t MemoryStream::Read(void* buffer, size_t count) {
    // The position may lie past the end, where the unsigned subtraction would wrap; such a read
    // returns 0.
    const size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const size_t n = std::min(count, available);
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

size_t MemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (position_ == bytes_.size()) {
        // Appending, the common case: no zero fill before the copy.
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    } else {
        // Overwrites in place and grows only as needed: 4 bytes at position 8 of 10 make the size
        // 12. If the position is past the end, resize fills the gap with zeros.
        if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
        std::memcpy(bytes_.data() + position_, bytes, count);
    }
    position_ += count;
    return count;
}

void MemoryStream::SetPosition(int64_t position) { position_ = static_cast<size_t>(std::max<int64_t>(position, 0)); }

std::vector<uint8_t> MemoryStream::TakeBytes() {
    std::vector<uint8_t> out = std::move(bytes_);
    // A moved-from vector has unspecified contents, so it is cleared explicitly.
    bytes_.clear();
    position_ = 0;
    return out;
}

namespace {

[[noreturn]] void ThrowOpenError(const std::filesystem::path& path, bool creating, int err) {
    throw EFOpenError(creating ? "Cannot create file" : "Cannot open file", path.string(), std::strerror(err));
}

}  // namespace

FileStream::FileStream(const std::filesystem::path& path, Mode mode) {
    const bool creating = mode == Mode::Create;
    // The "x" makes creation fail when the file already exists, so Create never overwrites one.
    file_ = std::fopen(path.c_str(), creating ? "wbx" : "rb");
    if (!file_) ThrowOpenError(path, creating, errno);
    if (!creating) {
        // A folder opens for reading on Linux; refuse it like a missing file.
        struct stat st {};
        if (fstat(fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
            // The destructor does not run when a constructor throws, so the file is closed here.
            std::fclose(file_);
            file_ = nullptr;
            ThrowOpenError(path, false, EISDIR);
        }
    }
}

FileStream::~FileStream() {
    if (file_) std::fclose(file_);
}

size_t FileStream::Read(void* buffer, size_t count) { return std::fread(buffer, 1, count, file_); }

size_t FileStream::Write(const void* buffer, size_t count) { return std::fwrite(buffer, 1, count, file_); }

int64_t FileStream::Position() const { return ftello(file_); }

void FileStream::SetPosition(int64_t position) {
    if (fseeko(file_, position, SEEK_SET) != 0) throw EStreamError("Stream read error");
}

int64_t FileStream::Size() const {
    struct stat st {};
    // Bytes still in the stdio buffer are not in the size fstat reports until they are flushed.
    std::fflush(file_);
    if (fstat(fileno(file_), &st) != 0) return 0;
    return st.st_size;
}

void FileStream::Flush() {
    // The order matters: fflush hands the stdio buffer to the system, and only then can fsync put
    // it on the disk.
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) throw EStreamError("Stream write error");
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    FileStream in(path, FileStream::Mode::OpenRead);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.Size()));
    in.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace tamblor
