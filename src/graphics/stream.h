// Byte streams: the memory stream the JPEG object keeps its data in, and file
// streams for reading and writing files by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace tamblor {

class Stream {
  public:
    virtual ~Stream() = default;
    // Reads up to `count` bytes; returns how many were read (0 at the end).
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes up to `count` bytes; returns how many were written.
    virtual size_t Write(const void* buffer, size_t count) = 0;
    virtual int64_t Position() const = 0;
    virtual void SetPosition(int64_t position) = 0;
    virtual int64_t Size() const = 0;

    // Exactly `count` bytes or EStreamError "Stream read error".
    void ReadBuffer(void* buffer, size_t count);
    // Exactly `count` bytes or EStreamError "Stream write error".
    void WriteBuffer(const void* buffer, size_t count);
    // Copies `count` bytes from `source` at its position; EStreamError when it has fewer.
    void CopyFrom(Stream& source, int64_t count);
    // Bytes from the position to the end.
    int64_t Remaining() const { return Size() - Position(); }
};

class MemoryStream final : public Stream {
  public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Position() const override { return static_cast<int64_t>(position_); }
    void SetPosition(int64_t position) override;
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

    void Clear() {
        bytes_.clear();
        position_ = 0;
    }
    void Reserve(size_t n) { bytes_.reserve(n); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const uint8_t* Data() const { return bytes_.data(); }
    // Moves the bytes out; the stream is left empty.
    std::vector<uint8_t> TakeBytes();

  private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

// A stream over a file. Open failures are EFOpenError naming the path and
// the system's reason.
class FileStream final : public Stream {
  public:
    enum class Mode { OpenRead, Create };
    FileStream(const std::filesystem::path& path, Mode mode);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Position() const override;
    void SetPosition(int64_t position) override;
    int64_t Size() const override;

    // Flushes to the disk; throws EStreamError on failure.
    void Flush();

  private:
    std::FILE* file_ = nullptr;
};

// Reads a whole file; EFOpenError / EStreamError on failure.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

}  // namespace tamblor
