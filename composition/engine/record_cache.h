#pragma once
// Blocks for event records. An event is mostly made on the thread that fires
// it and let go of on the worker that ran it last. Through malloc, each such
// pair lands in the other thread's cache of the allocator: the firing thread
// finds its own cache empty every time and takes the arena's lock, which the
// worker takes too to hand the block back, so both threads write the same
// allocator lines for every event.
//
// Here each thread keeps the blocks it made. A block let go of on its own
// thread goes back to that thread's spare list; one let go of elsewhere is
// pushed onto its maker's returned list (one compare-and-swap), which the
// maker takes whole when its spare list runs dry. A thread's cache outlives
// the thread: a thread that ends leaves it for the next thread to start, so
// a block may always go back to its cache.
//
// Blocks bigger than kRecordBytes come from malloc. Spare blocks beyond
// kSpareRecords per thread, and blocks handed back to it beyond as many
// again, go back to malloc, so that a burst of events leaves at most about
// 66 KB behind per thread that fired it, even one that fires no more.

#include <stddef.h>

namespace zem::engine {

inline constexpr size_t kRecordBytes = 512;
inline constexpr size_t kSpareRecords = 64;

// A block of at least `size` bytes, aligned to 16; never null (malloc's
// failure ends the process, as `new` would).
void *takeRecord(size_t size);
// Hands a block of takeRecord back; null does nothing. Any thread.
void giveBackRecord(void *record);

// For tests: the blocks the calling thread keeps spare, after it took what
// other threads handed back to it.
size_t spareRecordsOfThisThread();

}  // namespace zem::engine
