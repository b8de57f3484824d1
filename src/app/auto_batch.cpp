#include "app/auto_batch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "graphics/errors.h"
#include "imaging/batch_heap.h"

namespace tamblor {

namespace {

// The worker thread's nice value (the window's thread keeps its own, 0 by default).
constexpr int kWorkerNice = 10;

// One file through the engine, on the worker thread. Nothing escapes: the
// engine catches the file's own errors, this the rest (a failed allocation).
FileResult Convert(const BatchEntry& entry) {
    FileResult result;
    try {
        result = ProcessFile(entry.source, entry.maxSize, entry.quality, entry.rules,
                             OutputPlace{entry.outputFolder, entry.mirrored});
    } catch (...) {
        result = FileResult{};
        result.source = entry.source;
        result.error = DescribeCurrentException();
        if (result.error.empty()) result.error = "Unknown error";
    }
    // The bytes are in the file; the list keeps only what it shows.
    result.encoded = {};
    return result;
}

}  // namespace

AutoBatch::AutoBatch(QObject* parent) : QObject(parent), worker_(std::make_unique<QObject>()) {
    thread_.setObjectName(QStringLiteral("AUTO batch"));
    worker_->moveToThread(&thread_);
}

AutoBatch::~AutoBatch() { Stop(); }

void AutoBatch::Stop() {
    stopped_ = true;
    cancelling_ = true;
    if (!thread_.isRunning()) return;
    // Queued behind the file handed over last: that one is finished and written.
    QMetaObject::invokeMethod(
        worker_.get(), [thread = &thread_] { thread->quit(); }, Qt::QueuedConnection);
    thread_.wait();
}

BatchCounts AutoBatch::Counts() const {
    BatchCounts counts;
    counts.total = static_cast<int>(entries_.size());
    for (const BatchEntry& entry : entries_) {
        switch (entry.state) {
            case BatchEntry::State::Written:
                ++counts.written;
                counts.bytesIn += entry.result.bytesIn;
                counts.bytesOut += entry.result.bytesOut;
                if (entry.result.bytesOut > entry.result.bytesIn) ++counts.larger;
                break;
            case BatchEntry::State::Failed:
                ++counts.failed;
                break;
            case BatchEntry::State::Skipped:
                ++counts.skipped;
                break;
            case BatchEntry::State::Cancelled:
                ++counts.cancelled;
                break;
            case BatchEntry::State::Waiting:
            case BatchEntry::State::Converting:
                continue;
        }
        ++counts.done;
    }
    return counts;
}

void AutoBatch::Add(std::vector<BatchEntry> entries) {
    if (stopped_ || entries.empty()) return;
    if (!running_) {
        entries_.clear();
        next_ = 0;
        cancelling_ = false;
        running_ = true;
        // Before the worker's first allocation: one heap for both threads, its
        // large buffers kept from one file to the next (imaging/batch_heap.h).
        TuneHeapForBatch(BatchThreads::Several);
        if (!thread_.isRunning()) {
            thread_.start();
            // Below the window's thread, so that a busy machine serves the window first.
            QMetaObject::invokeMethod(
                worker_.get(), [] { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice); },
                Qt::QueuedConnection);
        }
        emit Started();
    }
    const int first = static_cast<int>(entries_.size());
    for (BatchEntry& entry : entries) entries_.push_back(std::move(entry));
    emit EntriesAdded(first, static_cast<int>(entries.size()));
    if (!converting_) StartNext();
}

void AutoBatch::Cancel() {
    if (!running_ || cancelling_) return;
    cancelling_ = true;
    if (!converting_) StartNext();
}

void AutoBatch::StartNext() {
    while (next_ < entries_.size() && entries_[next_].state != BatchEntry::State::Waiting) ++next_;
    if (cancelling_) {
        for (; next_ < entries_.size(); ++next_) {
            if (entries_[next_].state != BatchEntry::State::Waiting) continue;
            entries_[next_].state = BatchEntry::State::Cancelled;
            emit EntryChanged(static_cast<int>(next_));
        }
    }
    if (next_ == entries_.size()) return Finish();
    const int index = static_cast<int>(next_++);
    BatchEntry& entry = entries_[index];
    entry.state = BatchEntry::State::Converting;
    converting_ = true;
    // The worker gets its own copy; the result comes back as a queued call,
    // which is dropped if this object is gone by then. Handed over before the
    // change is shown, so that a Stop from there still finishes this file.
    QMetaObject::invokeMethod(
        worker_.get(),
        [this, index, job = entry] {
            auto result = std::make_shared<const FileResult>(Convert(job));
            QMetaObject::invokeMethod(
                this, [this, index, result] { Done(index, *result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    emit EntryChanged(index);
}

void AutoBatch::Done(int index, const FileResult& result) {
    BatchEntry& entry = entries_[static_cast<size_t>(index)];
    entry.result = result;
    entry.state = result.Failed()    ? BatchEntry::State::Failed
                  : result.Skipped() ? BatchEntry::State::Skipped
                                     : BatchEntry::State::Written;
    // Still converting while the change is shown: a Cancel from there waits for StartNext.
    if (!stopped_) emit EntryChanged(index);
    converting_ = false;
    if (!stopped_) StartNext();
}

void AutoBatch::Finish() {
    running_ = false;
    RestoreHeapAfterBatch();
    emit Finished();
}

}  // namespace tamblor
