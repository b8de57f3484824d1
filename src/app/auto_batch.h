// AUTO's batch: the dropped files converted one after the other on a worker
// thread, so that the window stays responsive. The window's thread keeps the
// list and hands the worker one file at a time, so a Cancel takes effect after
// the file being converted, which is finished and written (the engine's safe
// save leaves no temporary behind either way). Files dropped while a batch
// runs join its end.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/compress_rules.h"
#include "imaging/process_file.h"

namespace tamblor {

// One file of a batch: what to do with it, taken when it was dropped, and what
// became of it.
struct BatchEntry {
    enum class State { Waiting, Converting, Written, Failed, Skipped, Cancelled };

    QString name;                    // the dropped name, or the path found in a dropped folder
    std::filesystem::path source;    // empty for a name that is no local file
    std::filesystem::path mirrored;  // its path below the dropped folder (or its file name)
    int maxSize = 0, quality = 0;
    CompressRules rules;
    std::optional<std::filesystem::path> outputFolder;  // none: beside the source
    State state = State::Waiting;
    FileResult result;  // once Written or Failed (without the encoded bytes)
};

// What a batch has come to so far.
struct BatchCounts {
    int total = 0, done = 0;  // done: every entry no longer waiting or converting
    int written = 0, failed = 0, skipped = 0, cancelled = 0;
    uint64_t bytesIn = 0, bytesOut = 0;  // of the written files
    int larger = 0;                      // written files larger than their source
};

class AutoBatch : public QObject {
    Q_OBJECT

  public:
    explicit AutoBatch(QObject* parent = nullptr);
    // Stops after the file being converted and waits for it.
    ~AutoBatch() override;

    // Adds files at the end of the running batch, or starts a new one (the
    // previous batch's list is then cleared). Entries that are not waiting
    // (skipped ones) are listed as they are.
    void Add(std::vector<BatchEntry> entries);
    // No further file is started; the waiting ones become cancelled once the
    // file being converted is done (at once when none is).
    void Cancel();
    // Cancel and wait for the file being converted; nothing more is reported.
    // For the window's close.
    void Stop();

    bool Running() const { return running_; }
    const std::vector<BatchEntry>& Entries() const { return entries_; }
    BatchCounts Counts() const;

  signals:
    // A new batch has begun (the list is empty again).
    void Started();
    // Entries [first, first + count) were added.
    void EntriesAdded(int first, int count);
    // An entry's state changed.
    void EntryChanged(int index);
    // No file is waiting or being converted any more.
    void Finished();

  private:
    void StartNext();
    void Done(int index, const FileResult& result);
    void Finish();

    QThread thread_;
    // Lives in thread_: the context the files are converted in. Deleted once
    // ~AutoBatch has stopped the thread.
    std::unique_ptr<QObject> worker_;
    std::vector<BatchEntry> entries_;
    size_t next_ = 0;  // the first entry not started yet
    bool running_ = false;
    bool converting_ = false;
    bool cancelling_ = false;
    bool stopped_ = false;
};

}  // namespace tamblor
