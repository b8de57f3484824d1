// Heap tuning for a batch of large pictures (glibc; elsewhere nothing happens).
//
// While a batch runs, the large pixel buffers stay in the heap from one file to
// the next instead of being mapped and faulted in afresh for every photo: the
// page faults of a fresh 60-250 MB buffer cost a good part of a decode, and a
// batch of 2-4 megapixel photos took 1.4-1.8 x the CPU time with glibc's
// defaults.
#pragma once

namespace tamblor {

enum class BatchThreads {
    One,
    // One arena for all threads: a thread arena maps a buffer above 64 MB
    // afresh every time.
    Several,
};

// No mapped chunks and no trimming from now on.
void TuneHeapForBatch(BatchThreads threads);

// glibc's default limits (fixed from then on) back, and the memory kept for the
// batch returned to the system.
void RestoreHeapAfterBatch();

// TuneHeapForBatch(BatchThreads::One) for the life of the scope.
class BatchHeapScope {
  public:
    BatchHeapScope() { TuneHeapForBatch(BatchThreads::One); }
    ~BatchHeapScope() { RestoreHeapAfterBatch(); }
    BatchHeapScope(const BatchHeapScope&) = delete;
    BatchHeapScope& operator=(const BatchHeapScope&) = delete;
};

}  // namespace tamblor
