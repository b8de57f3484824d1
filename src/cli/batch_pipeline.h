// Decodes, fits and encodes the inputs of a batch on several threads, a few
// inputs ahead of the writer, and hands the results over in input order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/input_list.h"
#include "imaging/process_file.h"

namespace tamblor {

struct BatchItem {
    bool isImage = false;
    // For a file found in a folder given: its path below the folder.
    std::filesystem::path belowFolder;
    // Its source; for an image, what the encode made of it or why it failed.
    FileResult result;
    // The wall-clock seconds its encode took on its worker.
    double seconds = 0;
};

class BatchPipeline {
  public:
    // `encode` turns an image input into its encoded output (or a result
    // skipped without an encode) or throws.
    using Encoder = std::function<FileResult(const BatchInput&)>;

    BatchPipeline(InputList& inputs, int jobs, Encoder encode);
    ~BatchPipeline();
    BatchPipeline(const BatchPipeline&) = delete;
    BatchPipeline& operator=(const BatchPipeline&) = delete;

    // Waits for the next input in order; nothing at the end. Rethrows a failure
    // to read the input list.
    std::optional<BatchItem> Take();

  private:
    struct Slot {
        bool used = false, done = false;
        BatchItem item;
    };
    void Work();

    InputList& inputs_;
    Encoder encode_;
    std::vector<Slot> slots_;  // a ring: input n sits at n % size
    std::mutex readMutex_;     // held while the input list is read
    std::mutex mutex_;         // guards the ring and the counters
    std::condition_variable changed_;
    size_t next_ = 0;   // inputs read so far
    size_t taken_ = 0;  // inputs handed over so far
    bool exhausted_ = false;
    bool stopping_ = false;
    std::exception_ptr listFailure_;
    std::vector<std::thread> workers_;
};

}  // namespace tamblor
