/*
 * Serves the takes and give-backs that the header's inline paths pass on. A take tries the spare
 * list, then the blocks other threads returned, and malloc last; a give-back goes by the cache
 * pointer in the block's header. Caches of ended threads wait in a list under a mutex until a new
 * thread adopts one.
 */
#include "composition/engine/record_cache.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace zem::engine {

namespace record_cache {

namespace {

struct Orphans {
  std::mutex mutex;
  std::vector<RecordCache *> caches;
};
Orphans &orphans() {
  // Never deleted, so a thread that ends during process exit still finds a live list and mutex.
  static Orphans *list = new Orphans;
  return *list;
}

// Set once the thread's slot is gone: records made later come from malloc,
// and records let go of later go back as from any other thread.
thread_local bool threadEnding = false;

struct CacheSlot {
  RecordCache *cache = nullptr;
  ~CacheSlot() {
    threadEnding = true;
    // With this null, the inline paths no longer match the cache, which another thread may own as
    // soon as it is pushed below.
    ownCache = nullptr;
    if (!cache) return;
    Orphans &list = orphans();
    std::lock_guard lock(list.mutex);
    list.caches.push_back(cache);
    cache = nullptr;
  }
};

thread_local CacheSlot threadCache;

RecordCache *cacheOfThisThread() {
  if (threadEnding) return nullptr;
  if (threadCache.cache) return threadCache.cache;
  RecordCache *cache = nullptr;
  {
    Orphans &list = orphans();
    std::lock_guard lock(list.mutex);
    if (!list.caches.empty()) {
      cache = list.caches.back();
      list.caches.pop_back();
    }
  }
  if (!cache) cache = new RecordCache;
  threadCache.cache = cache;
  ownCache = cache;
  return cache;
}

void *payload(BlockHeader *header) { return header + 1; }

void release(BlockHeader *header) {
  // A block that came through a returned list is still poisoned, and the allocator must get it
  // back accessible.
  ZEM_RECORD_UNPOISON(header, sizeof(BlockHeader) + kRecordBytes);
  free(header);
}

// Keeps the block in the owner's spare list, or frees it beyond the cap.
void keepSpare(RecordCache *cache, BlockHeader *header) {
  if (cache->spareCount >= kSpareRecords) {
    release(header);
    return;
  }
  header->next = cache->spare;
  cache->spare = header;
  ++cache->spareCount;
  ZEM_RECORD_POISON(payload(header), kRecordBytes);
}

// Moves what other threads handed back into the owner's spare list.
void takeReturned(RecordCache *cache) {
  BlockHeader *header = cache->returned.exchange(nullptr, std::memory_order_acquire);
  size_t taken = 0;
  while (header) {
    // Read first, since keepSpare overwrites next or frees the block.
    BlockHeader *next = header->next;
    keepSpare(cache, header);
    header = next;
    ++taken;
  }
  cache->returnedCount.fetch_sub(taken, std::memory_order_relaxed);
}

}  // namespace

void *takeRecordSlowly(size_t size) {
  RecordCache *cache = size <= kRecordBytes ? cacheOfThisThread() : nullptr;
  if (cache) {
    if (!cache->spare) takeReturned(cache);
    if (BlockHeader *header = cache->spare) {
      cache->spare = header->next;
      --cache->spareCount;
      ZEM_RECORD_UNPOISON(payload(header), kRecordBytes);
      return payload(header);
    }
  }
  // A cached block gets the full kRecordBytes even for a 40-byte request, since it may later serve
  // any request up to 512 bytes. Without a cache the size is exact.
  auto *header = static_cast<BlockHeader *>(malloc(sizeof(BlockHeader) + (cache ? kRecordBytes : size)));
  if (!header) throw std::bad_alloc();
  header->cache = cache;
  header->next = nullptr;
  return payload(header);
}

void giveBackRecordSlowly(void *record) {
  if (!record) return;
  BlockHeader *header = static_cast<BlockHeader *>(record) - 1;
  RecordCache *cache = header->cache;
  if (!cache) {
    free(header);
    return;
  }
  if (cache == ownCache) {
    keepSpare(cache, header);
    return;
  }
  if (cache->returnedCount.load(std::memory_order_relaxed) >= kSpareRecords) {
    release(header);
    return;
  }
  cache->returnedCount.fetch_add(1, std::memory_order_relaxed);
  ZEM_RECORD_POISON(payload(header), kRecordBytes);
  BlockHeader *head = cache->returned.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads head, so next is set again on each try. The release publishes it
    // to the acquire in takeReturned.
    header->next = head;
  } while (!cache->returned.compare_exchange_weak(head, header, std::memory_order_release, std::memory_order_relaxed));
}

}  // namespace record_cache

size_t spareRecordsOfThisThread() {
  using namespace record_cache;
  RecordCache *cache = cacheOfThisThread();
  if (!cache) return 0;
  takeReturned(cache);
  return cache->spareCount;
}

}  // namespace zem::engine
