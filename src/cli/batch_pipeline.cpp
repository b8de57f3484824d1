/*
 * Worker threads read inputs one at a time, encode them in parallel and park the results in a ring
 * of slots that Take empties in reading order. A worker claims an index and its slot while holding
 * readMutex_, encodes with no lock held, then marks the slot done. Where both locks are held,
 * readMutex_ is taken before mutex_, and new code must keep that order. One condition variable
 * serves the workers and the taker, hence notify_all.
 */
#include "cli/batch_pipeline.h"

#include <chrono>

#include <utility>

#include "imaging/format_table.h"
#include "imaging/process_file.h"

namespace tamblor {

// Two slots per job let 4 jobs have up to 8 inputs read but not yet taken. `jobs` must be
// positive, as Take divides by the ring size.
BatchPipeline::BatchPipeline(InputList& inputs, int jobs, Encoder encode)
    : inputs_(inputs), encode_(std::move(encode)), slots_(static_cast<size_t>(jobs) * 2) {
    for (int t = 0; t < jobs; ++t) workers_.emplace_back([this] { Work(); });
}

BatchPipeline::~BatchPipeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

std::optional<BatchItem> BatchPipeline::Take() {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[taken_ % slots_.size()];
    // `exhausted_` alone does not end the wait, because inputs read earlier may still be encoding.
    changed_.wait(lock, [&] { return (slot.used && slot.done) || (exhausted_ && taken_ == next_); });
    if (!slot.used) {
        // Clearing the stored failure makes it surface once, after the items read before it; a
        // later call returns nothing.
        if (listFailure_) std::rethrow_exception(std::exchange(listFailure_, nullptr));
        return std::nullopt;
    }
    BatchItem item = std::move(slot.item);
    // The slot is reset before `taken_` grows, since that increment lets a worker reuse it.
    slot = Slot{};
    ++taken_;
    changed_.notify_all();
    return item;
}

void BatchPipeline::Work() {
    for (;;) {
        size_t index;
        BatchInput input;
        {
            // One reader at a time, so that inputs are numbered in list order;
            // the ring's lock is not held while a slow list is read.
            std::lock_guard reading(readMutex_);
            {
                std::unique_lock lock(mutex_);
                // With 8 slots and 3 taken, input 11 has to wait: it would land on slot 3, which
                // still belongs to input 3.
                changed_.wait(lock, [&] { return stopping_ || exhausted_ || next_ < taken_ + slots_.size(); });
                if (stopping_ || exhausted_) return;
            }
            std::optional<BatchInput> next;
            std::exception_ptr failure;
            try {
                next = inputs_.Next();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            if (!next) {
                exhausted_ = true;
                listFailure_ = failure;
                changed_.notify_all();
                return;
            }
            index = next_++;
            Slot& slot = slots_[index % slots_.size()];
            slot.used = true;
            slot.item.result.source = next->source;
            slot.item.result.error = next->error;
            slot.item.belowFolder = next->belowFolder;
            // A folder that could not be read fails as an image would.
            slot.item.isImage = !next->error.empty() || IsImageFile(next->source);
            slot.done = !slot.item.isImage || !next->error.empty();
            if (slot.done) {
                changed_.notify_all();
                continue;
            }
            input = std::move(*next);
        }
        FileResult result;
        const auto start = std::chrono::steady_clock::now();
        try {
            result = encode_(input);
        } catch (...) {
            result.error = FailureReason(input.source);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The encoder's result replaces the slot's whole result below, so the source is put back
        // first.
        result.source = std::move(input.source);
        {
            std::lock_guard lock(mutex_);
            Slot& slot = slots_[index % slots_.size()];
            slot.item.result = std::move(result);
            slot.item.seconds = seconds;
            slot.done = true;
        }
        changed_.notify_all();
    }
}

}  // namespace tamblor
