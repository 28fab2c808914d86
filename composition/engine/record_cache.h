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

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZEM_RECORD_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define ZEM_RECORD_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define ZEM_RECORD_POISON(block, size) ((void)(block), (void)(size))
#define ZEM_RECORD_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace zem::engine {

inline constexpr size_t kRecordBytes = 512;
inline constexpr size_t kSpareRecords = 64;

namespace record_cache {

struct RecordCache;

struct alignas(16) BlockHeader {
  RecordCache *cache;  // null: from malloc alone
  BlockHeader *next;   // in a spare or returned list
};

struct RecordCache {
  // Pushed by any thread, taken whole by the owner.
  std::atomic<BlockHeader *> returned{nullptr};
  // Counted before each push: never below the length of `returned`, so that
  // a thread that fires no more (or ended) is not left holding a whole burst.
  std::atomic<size_t> returnedCount{0};
  // The owner's alone, on a line of its own: the threads that give records
  // back write the line above every time, and the owner reads this one
  // every time it takes a record.
  alignas(128) BlockHeader *spare = nullptr;
  size_t spareCount = 0;
};

// The calling thread's cache from its first record on, until the thread
// ends; null before and after. A plain pointer, so that the usual take and
// give-back (a spare block of the thread's own) are a few instructions
// where they are called, without the calls and the guarded thread-local
// slot behind them.
inline thread_local constinit RecordCache *ownCache = nullptr;

void *takeRecordSlowly(size_t size);
void giveBackRecordSlowly(void *record);

}  // namespace record_cache

// A block of at least `size` bytes, aligned to 16; never null (malloc's
// failure ends the process, as `new` would).
inline void *takeRecord(size_t size) {
  using namespace record_cache;
  RecordCache *cache = ownCache;
  if (size <= kRecordBytes && cache && cache->spare) [[likely]] {
    BlockHeader *header = cache->spare;
    cache->spare = header->next;
    --cache->spareCount;
    ZEM_RECORD_UNPOISON(header + 1, kRecordBytes);
    return header + 1;
  }
  return takeRecordSlowly(size);
}

// Hands a block of takeRecord back; null does nothing. Any thread.
inline void giveBackRecord(void *record) {
  using namespace record_cache;
  if (record) {
    BlockHeader *header = static_cast<BlockHeader *>(record) - 1;
    RecordCache *cache = header->cache;
    if (cache && cache == ownCache && cache->spareCount < kSpareRecords) [[likely]] {
      header->next = cache->spare;
      cache->spare = header;
      ++cache->spareCount;
      ZEM_RECORD_POISON(record, kRecordBytes);
      return;
    }
  }
  giveBackRecordSlowly(record);
}

// For tests: the blocks the calling thread keeps spare, after it took what
// other threads handed back to it.
size_t spareRecordsOfThisThread();

}  // namespace zem::engine
