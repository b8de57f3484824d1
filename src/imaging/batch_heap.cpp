#include "imaging/batch_heap.h"

// <features.h> first: __GLIBC__ is defined by the C library's own headers, so
// testing it before any of them is included would always take the empty branch.
#include <features.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tamblor {

#if defined(__GLIBC__)

void TuneHeapForBatch(BatchThreads threads) {
    if (threads == BatchThreads::Several) mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void RestoreHeapAfterBatch() {
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
}

#else

void TuneHeapForBatch(BatchThreads) {}
void RestoreHeapAfterBatch() {}

#endif

}  // namespace tamblor
