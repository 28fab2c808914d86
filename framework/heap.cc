#include "framework/heap.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "framework/app.h"
#include "platform/cpu/relax.h"

// Retain and release run on every port write and every temporary of the
// runtime, from many threads at once, so they must cost little more than an
// atomic increment. The values are spread over many shards by a hash of their
// address; each shard is a short spin lock over an open-addressing table
// (linear probing, backward-shift deletion), so a retain or a release is one
// uncontended atomic exchange, a probe that usually stays in one cache line and
// a plain store, and never allocates. Only registration grows a table, and it
// allocates with the lock dropped.

namespace {

constexpr unsigned kShardBits = 8;
constexpr unsigned kShardCount = 1u << kShardBits;
constexpr uint32_t kMinimumCapacity = 16;

// A singleton reports this count: it is held for the whole process.
constexpr int kSingletonCount = 1;

// A singleton's slot holds this in place of a count.
constexpr int32_t kSingletonMark = -1;

// Held for a few dozen instructions (longer only while a registration rehashes
// a shard), so waiters spin before they give their core away to a holder that
// may have been preempted.
class SpinLock {
 public:
  static constexpr unsigned kMaxPauses = 256;
  static constexpr unsigned kRoundsBeforeYield = 32;

  void lock() noexcept {
    if (!locked_.exchange(true, std::memory_order_acquire)) return;
    lockContended();
  }
  // The retain and release fast paths take the lock this way, so that they
  // call nothing (and save no registers) unless it is held.
  bool tryLock() noexcept { return !locked_.exchange(true, std::memory_order_acquire); }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  // Waiters back off exponentially so that the lock's cache line is not
  // fought over while it is held.
  __attribute__((noinline)) void lockContended() noexcept {
    unsigned pauses = 1;
    for (unsigned rounds = 0;; ++rounds) {
      for (unsigned i = 0; i < pauses; ++i) zem::cpu::relax();
      if (!locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire)) return;
      if (pauses < kMaxPauses) {
        pauses *= 2;
      } else if (rounds > kRoundsBeforeYield) {
        sched_yield();
      }
    }
  }

  std::atomic<bool> locked_{false};
};

// The hot part of an entry: what a retain or a release reads and writes.
//
// The count shares a word with the number of loans of the value still out
// (ZemLendUnlessDying), so that one unsigned compare of the word tells the
// common retain (no loan, a count below the ceiling) and one the common
// release (no loan, a count above 1) from everything else: a thread need not
// look at its own loans unless the value has some out. A singleton's count,
// kSingletonMark, reads as a word above every common one.
struct Slot {
  const void *pointer;  // null: the slot is free
  uint64_t word;        // the count in the low half, the loans out in the high half

  int32_t count() const { return static_cast<int32_t>(static_cast<uint32_t>(word)); }
  uint32_t lent() const { return static_cast<uint32_t>(word >> 32); }
  bool singleton() const { return count() == kSingletonMark; }
  void setCount(int32_t count) { word = (word & ~uint64_t{UINT32_MAX}) | static_cast<uint32_t>(count); }
  void addLoans(int32_t change) { word += static_cast<uint64_t>(static_cast<int64_t>(change)) << 32; }
};

constexpr uint64_t wordOf(int32_t count) { return static_cast<uint32_t>(count); }

// The words of the common cases: a retain leaves a count below the ceiling
// INT32_MAX, a release one of at least 1.
constexpr uint64_t kMaxCommonRetainWord = wordOf(INT32_MAX - 1);
constexpr uint64_t kMinCommonReleaseWord = wordOf(2);
constexpr uint64_t kMaxCommonReleaseWord = wordOf(INT32_MAX);

// The cold part, kept apart so that probing stays dense: how to free the value
// and where it was registered (texts are string literals, or null).
struct Site {
  ZemDeallocateFunction deallocator;
  const char *file;
  const char *function;
  const char *expression;
  unsigned int line;
};

// A table of one slot that is never written: an empty shard probes it and
// finds nothing, so the hot path needs no "has a table yet" test. The first
// registration replaces it.
constinit Slot emptyTable[1] = {};

struct alignas(128) Shard {
  SpinLock lock;
  uint32_t mask = 0;  // capacity - 1
  uint32_t used = 0;  // slots taken, singletons included
  uint32_t limit = 0;  // the most slots taken before the table grows
  Slot *slots = emptyTable;
  Site *sites = nullptr;
  // Values that are not singletons; written under the lock, read without it.
  std::atomic<unsigned long> live{0};
};

// Constant-initialised and trivially destroyed, so that values may be
// registered by static initialisers and released by static destructors of
// other modules.
constinit Shard shards[kShardCount];

// One multiply (Fibonacci hashing), on the path of every retain and release:
// bit k of the product depends on the address's bits 0 to k, so its high
// half mixes the low bits in which heap addresses differ. The shard takes the
// top bits, a slot the ones below them.
inline uint64_t mix(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer) * 0x9e3779b97f4a7c15ULL; }

inline Shard &shardFor(uint64_t hash) { return shards[hash >> (64 - kShardBits)]; }

inline uint32_t home(const Shard &shard, uint64_t hash) { return static_cast<uint32_t>(hash >> 32) & shard.mask; }

// The slot that holds `pointer`, or else the free slot that ends its probe.
inline uint32_t probe(const Shard &shard, const void *pointer, uint64_t hash) {
  uint32_t i = home(shard, hash);
  for (;;) {
    const void *found = shard.slots[i].pointer;
    if (found == pointer || !found) return i;
    i = (i + 1) & shard.mask;
  }
}

// The slot that holds `pointer`, or null. probe's walk again rather than a
// call of it: returning the slot saves every retain and release a reload and
// a test of what probe found (about 2.5 instructions a call).
inline Slot *find(const Shard &shard, const void *pointer, uint64_t hash) {
  uint32_t i = home(shard, hash);
  for (;;) {
    Slot *slot = &shard.slots[i];
    if (__builtin_expect(slot->pointer == pointer, 1)) return slot;
    if (!slot->pointer) return nullptr;
    i = (i + 1) & shard.mask;
  }
}

// Frees slot `i`, moving later entries of the same probe run back so that no
// probe ever stops short of its value.
void erase(Shard &shard, uint32_t i) {
  for (uint32_t j = (i + 1) & shard.mask;; j = (j + 1) & shard.mask) {
    const void *pointer = shard.slots[j].pointer;
    if (!pointer) break;
    uint32_t start = home(shard, mix(pointer));
    // The entry at j may fill the hole at i when i lies on its path from its
    // home slot to j.
    if (((j - start) & shard.mask) >= ((j - i) & shard.mask)) {
      shard.slots[i] = shard.slots[j];
      shard.sites[i] = shard.sites[j];
      i = j;
    }
  }
  shard.slots[i].pointer = nullptr;
  --shard.used;
}

// At most 70 % of the slots are taken, so that probes stay short.
inline uint32_t limitFor(uint32_t capacity) { return static_cast<uint32_t>(uint64_t{capacity} * 7 / 10); }

inline bool isFull(const Shard &shard) { return shard.used >= shard.limit; }

// A pair of arrays for a table, owned until handed to a shard; freed with no
// lock held.
struct Table {
  Slot *slots = nullptr;
  Site *sites = nullptr;
  uint32_t capacity = 0;

  Table() = default;
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
  ~Table() { release(); }

  bool allocate(uint32_t newCapacity) {
    release();
    slots = static_cast<Slot *>(calloc(newCapacity, sizeof(Slot)));
    sites = static_cast<Site *>(malloc(sizeof(Site) * size_t{newCapacity}));
    capacity = newCapacity;
    if (slots && sites) return true;
    release();
    return false;
  }

  void release() {
    if (slots != emptyTable) free(slots);
    free(sites);
    slots = nullptr;
    sites = nullptr;
    capacity = 0;
  }
};

// Moves the shard's entries into `table` and hands the old arrays back in it.
void rehash(Shard &shard, Table &table) {
  Slot *oldSlots = shard.slots;
  Site *oldSites = shard.sites;
  uint32_t oldCapacity = shard.mask + 1;
  shard.slots = table.slots;
  shard.sites = table.sites;
  shard.mask = table.capacity - 1;
  shard.limit = limitFor(table.capacity);
  for (uint32_t i = 0; i < oldCapacity; ++i) {
    const void *pointer = oldSlots[i].pointer;
    if (!pointer) continue;
    uint32_t j = probe(shard, pointer, mix(pointer));
    shard.slots[j] = oldSlots[i];
    shard.sites[j] = oldSites[i];
  }
  table.slots = oldSlots;
  table.sites = oldSites;
  table.capacity = oldCapacity;
}

// "at file:line in function (expression)", leaving out what is unknown.
void describeSite(const Site &site, char *buffer, size_t size) {
  if (!site.file && !site.function && !site.expression) {
    snprintf(buffer, size, "at an unknown place");
    return;
  }
  int n = 0;
  auto append = [&](const char *format, auto... arguments) {
    if (n < 0 || static_cast<size_t>(n) >= size) return;
    int written = snprintf(buffer + n, size - static_cast<size_t>(n), format, arguments...);
    n = written < 0 ? written : n + written;
  };
  if (site.file) append("at %s:%u", site.file, site.line);
  if (site.function) append("%sin %s", n ? " " : "", site.function);
  if (site.expression) append("%s(%s)", n ? " " : "", site.expression);
}

void logUnregistered(const char *operation, const void *pointer) {
  ZEM_LOG("Error: Couldn't %s %p: it is not a registered heap value (never registered, or already freed).",
          operation, pointer);
}

// Puts a new value into free slot `i`, with the shard locked.
inline void insert(Shard &shard, uint32_t i, const void *pointer, const Site &site, bool singleton) {
  shard.slots[i] = Slot{pointer, wordOf(singleton ? kSingletonMark : 0)};
  shard.sites[i] = site;
  ++shard.used;
  if (!singleton) shard.live.store(shard.live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Registration when the shard has no room for one more value, or the value
// is already there (refused and logged), or another thread holds the lock.
__attribute__((noinline)) int registerSlowly(const void *pointer, const Site &site, bool singleton) {
  uint64_t hash = mix(pointer);
  Shard &shard = shardFor(hash);
  Table spare;  // a grown table, or the arrays it replaced; freed on return
  shard.lock.lock();
  for (;;) {
    uint32_t i = probe(shard, pointer, hash);
    if (shard.slots[i].pointer) {
      Site existing = shard.sites[i];
      bool existingIsSingleton = shard.slots[i].singleton();
      shard.lock.unlock();
      char was[512], now[512];
      describeSite(existing, was, sizeof was);
      describeSite(site, now, sizeof now);
      ZEM_LOG("Error: Couldn't register %p %s: it is already registered%s %s.", pointer, now,
              existingIsSingleton ? " as a singleton" : "", was);
      return -1;
    }
    if (!isFull(shard)) {
      insert(shard, i, pointer, site, singleton);
      break;
    }
    uint32_t wanted = std::max(kMinimumCapacity, (shard.mask + 1) * 2);
    if (spare.capacity == wanted) {
      rehash(shard, spare);
      continue;
    }
    // Allocate with the lock dropped; another registration may grow the
    // table meanwhile, which the next round notices.
    shard.lock.unlock();
    if (!spare.allocate(wanted)) {
      ZEM_LOG("Error: Couldn't register %p: out of memory.", pointer);
      return -1;
    }
    shard.lock.lock();
  }
  shard.lock.unlock();
  return 0;
}

// The common registration, a new value into an unlocked shard with room for
// it, takes the lock once and allocates nothing. The site's fields come apart
// so that they are stored straight into the table, with no copy of them made
// first for the other cases.
inline int registerValue(const void *pointer, ZemDeallocateFunction deallocator, const char *file,
                         unsigned int line, const char *function, const char *expression, bool singleton) {
  if (!pointer) return -1;
  uint64_t hash = mix(pointer);
  Shard &shard = shardFor(hash);
  if (__builtin_expect(shard.lock.tryLock(), 1)) {
    uint32_t i = probe(shard, pointer, hash);
    if (__builtin_expect(!shard.slots[i].pointer && !isFull(shard), 1)) {
      insert(shard, i, pointer, Site{deallocator, file, function, expression, line}, singleton);
      shard.lock.unlock();
      return 0;
    }
    shard.lock.unlock();
  }
  return registerSlowly(pointer, Site{deallocator, file, function, expression, line}, singleton);
}

// Loans of the calling thread (ZemLendUnlessDying): values retained for the
// thread and not yet taken over or given back, usually none or one. A value's
// slot counts its loans of every thread, so that retains and releases look
// here only for a value that has some out.
thread_local constinit unsigned loanCount = 0;

void endLoanMark(const void *pointer);

struct LoanList {
  const void **items = nullptr;
  unsigned capacity = 0;
  LoanList() = default;
  LoanList(const LoanList &) = delete;
  LoanList &operator=(const LoanList &) = delete;
  // Loans still out when the thread ends stay retained (as a new value never
  // released would leak), but no thread can take them over any more: their
  // values count them no longer, and later retains and releases on this
  // thread, from other thread-local destructors, count as any other.
  ~LoanList() {
    for (unsigned i = 0; i < loanCount; ++i) endLoanMark(items[i]);
    free(items);
    items = nullptr;
    capacity = 0;
    loanCount = 0;
  }
};
thread_local LoanList loans;

// Room for one more loan; false when memory is short.
bool reserveLoan() {
  if (loanCount < loans.capacity) return true;
  unsigned capacity = loans.capacity ? loans.capacity * 2 : 8;
  auto *items = static_cast<const void **>(realloc(loans.items, sizeof(const void *) * capacity));
  if (!items) return false;
  loans.items = items;
  loans.capacity = capacity;
  return true;
}

// Ends one loan of the value in `slot` (locked), when this thread has one:
// true then.
bool takeLoan(Slot &slot) {
  if (slot.lent() == 0) return false;
  for (unsigned i = loanCount; i-- > 0;) {
    if (loans.items[i] == slot.pointer) {
      loans.items[i] = loans.items[--loanCount];
      slot.addLoans(-1);
      return true;
    }
  }
  return false;
}

void endLoanMark(const void *pointer) {
  uint64_t hash = mix(pointer);
  Shard &shard = shardFor(hash);
  shard.lock.lock();
  Slot *slot = find(shard, pointer, hash);
  if (slot && slot->lent() != 0) slot->addLoans(-1);
  shard.lock.unlock();
}

enum class Retained { kNo, kCounted, kSingleton };

// Retains a registered value, quietly; *count receives the count after it.
// With `onlyHeld`, a value that nobody holds yet (a count of 0) is left
// alone as if it were not registered: it is its maker's, whose single
// release may free it at any moment. With `lend`, a counted retain is also
// counted as a loan out.
Retained retainIfRegistered(const void *pointer, int *count, bool onlyHeld = false, bool lend = false) {
  uint64_t hash = mix(pointer);
  Shard &shard = shardFor(hash);
  shard.lock.lock();
  Slot *slot = find(shard, pointer, hash);
  Retained retained = Retained::kCounted;
  if (!slot || (onlyHeld && slot->count() == 0)) {
    retained = Retained::kNo;
    *count = 0;
  } else if (slot->singleton()) {
    retained = Retained::kSingleton;
    *count = kSingletonCount;
  } else {
    if (slot->count() < INT32_MAX) slot->setCount(slot->count() + 1);
    if (lend) slot->addLoans(1);
    *count = slot->count();
  }
  shard.lock.unlock();
  return retained;
}

// The slot of `pointer` with its shard locked, or null with the shard
// unlocked after logging that `operation` found no such value.
Slot *lockedSlot(const void *pointer, Shard *&shard, const char *operation) {
  uint64_t hash = mix(pointer);
  shard = &shardFor(hash);
  shard->lock.lock();
  Slot *slot = find(*shard, pointer, hash);
  if (slot) return slot;
  shard->lock.unlock();
  logUnregistered(operation, pointer);
  return nullptr;
}

// The value's slot, with its shard's lock held, when that lock is free at
// once and the value is registered; else null, the lock not held.
[[gnu::always_inline]] inline Slot *lockedSlotAtOnce(const void *pointer, Shard *&shard) {
  uint64_t hash = mix(pointer);
  shard = &shardFor(hash);
  if (!__builtin_expect(shard->lock.tryLock(), 1)) return nullptr;
  Slot *slot = find(*shard, pointer, hash);
  if (__builtin_expect(slot == nullptr, 0)) shard->lock.unlock();
  return slot;
}

// Everything but the common retain, looked at again under the lock: a loan
// of this thread taken over, an unregistered value (logged), a singleton, a
// count at its ceiling.
__attribute__((noinline)) int retainSlowly(const void *pointer) {
  Shard *shard = nullptr;
  Slot *slot = lockedSlot(pointer, shard, "retain");
  if (!slot) return -1;
  int count = kSingletonCount;
  if (!slot->singleton()) {
    // A loan of this thread becomes the caller's reference as it is.
    if (!takeLoan(*slot) && slot->count() < INT32_MAX) slot->setCount(slot->count() + 1);
    count = slot->count();
  }
  shard->lock.unlock();
  return count;
}

// The release that frees the value, with the shard locked: a count of 1, or
// of 0 (a value registered and never retained: one release frees it, as a
// retain and a release would). Unlocks the shard.
__attribute__((noinline)) int releaseLast(Shard &shard, uint32_t i, const void *pointer) {
  ZemDeallocateFunction deallocator = shard.sites[i].deallocator;
  erase(shard, i);
  shard.live.store(shard.live.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  shard.lock.unlock();
  // Outside the lock: a deallocator may release or register other values.
  if (deallocator) deallocator(const_cast<void *>(pointer));
  return 0;
}

// Everything but the common release: a loan given back, an unregistered value
// (logged), a singleton, and the last release, which frees the value.
__attribute__((noinline)) int releaseSlowly(const void *pointer) {
  Shard *found = nullptr;
  Slot *slot = lockedSlot(pointer, found, "release");
  if (!slot) return -1;
  Shard &shard = *found;
  if (slot->singleton()) {
    shard.lock.unlock();
    return kSingletonCount;
  }
  // Giving a loan back drops the reference it carried, as below.
  takeLoan(*slot);
  if (slot->count() > 1) {
    slot->setCount(slot->count() - 1);
    int count = slot->count();
    shard.lock.unlock();
    return count;
  }
  return releaseLast(shard, static_cast<uint32_t>(slot - shard.slots), pointer);
}

struct HeldValue {
  const void *pointer;
  int count;
  Site site;
};

// Copies every value still held (singletons aside), allocating only with no
// lock held.
std::vector<HeldValue> collectHeldValues() {
  std::vector<HeldValue> held;
  for (Shard &shard : shards) {
    for (;;) {
      shard.lock.lock();
      size_t needed = shard.used;
      if (held.capacity() - held.size() >= needed) {
        for (uint32_t i = 0; i <= shard.mask; ++i) {
          const Slot &slot = shard.slots[i];
          if (slot.pointer && !slot.singleton()) held.push_back({slot.pointer, slot.count(), shard.sites[i]});
        }
        shard.lock.unlock();
        break;
      }
      shard.lock.unlock();
      held.reserve(held.size() + needed + needed / 2 + 16);
    }
  }
  return held;
}

}  // namespace

extern "C" {

int ZemRegisterF(const void *pointer, ZemDeallocateFunction deallocator, const char *file, unsigned int line,
                 const char *function, const char *expression) {
  return registerValue(pointer, deallocator, file, line, function, expression, false);
}

int ZemRegisterSingletonF(const void *pointer, const char *file, unsigned int line, const char *function,
                          const char *expression) {
  return registerValue(pointer, nullptr, file, line, function, expression, true);
}

// The common cases alone, kept short and free of calls (anything else is a
// tail call): the fewer instructions a retain takes, the further the
// processor runs ahead into the next one while this one waits for its slot
// to come from memory.
int ZemRetain(const void *pointer) {
  if (!pointer) return 0;
  Shard *shard;
  if (Slot *slot = lockedSlotAtOnce(pointer, shard)) {
    uint64_t word = slot->word;
    if (__builtin_expect(word <= kMaxCommonRetainWord, 1)) {
      slot->word = ++word;
      shard->lock.unlock();
      return static_cast<int>(word);
    }
    // Shared texts and meshes are singletons retained as often as any
    // value: found here, they need no second probe.
    if (word == wordOf(kSingletonMark)) {
      shard->lock.unlock();
      return kSingletonCount;
    }
    shard->lock.unlock();
  }
  return retainSlowly(pointer);
}

int ZemRelease(const void *pointer) {
  if (!pointer) return 0;
  Shard *shard;
  if (Slot *slot = lockedSlotAtOnce(pointer, shard)) {
    uint64_t word = slot->word;
    if (__builtin_expect(word - kMinCommonReleaseWord <= kMaxCommonReleaseWord - kMinCommonReleaseWord, 1)) {
      slot->word = --word;
      shard->lock.unlock();
      return static_cast<int>(word);
    }
    if (word < kMinCommonReleaseWord) return releaseLast(*shard, static_cast<uint32_t>(slot - shard->slots), pointer);
    if (word == wordOf(kSingletonMark)) {
      shard->lock.unlock();
      return kSingletonCount;
    }
    shard->lock.unlock();
  }
  return releaseSlowly(pointer);
}

int ZemRetainUnlessDying(const void *pointer) {
  if (!pointer) return 0;
  int count = 0;
  retainIfRegistered(pointer, &count, true);
  return count;
}

bool ZemLendUnlessDying(const void *pointer) {
  if (!pointer) return false;
  if (!reserveLoan()) {
    ZEM_LOG("Error: Couldn't lend %p: out of memory.", pointer);
    return false;
  }
  int count = 0;
  switch (retainIfRegistered(pointer, &count, true, true)) {
    case Retained::kNo: return false;
    case Retained::kSingleton: return true;  // never freed: nothing to lend
    case Retained::kCounted: break;
  }
  loans.items[loanCount++] = pointer;
  return true;
}

void ZemHeap_report(void) {
  if (!ZemIsDebugEnabled()) return;
  std::vector<HeldValue> held;
  try {
    held = collectHeldValues();
  } catch (const std::bad_alloc &) {
    ZEM_LOG("Error: Couldn't report the heap's values: out of memory.");
    return;
  }
  if (held.empty()) {
    ZEM_LOG("Heap: no values are still held.");
    return;
  }
  ZEM_LOG("Heap: %zu %s still held:", held.size(), held.size() == 1 ? "value is" : "values are");
  for (const HeldValue &value : held) {
    char site[512];
    describeSite(value.site, site, sizeof site);
    ZEM_LOG("Heap:   %p, %d %s, registered %s", value.pointer, value.count,
            value.count == 1 ? "reference" : "references", site);
  }
}

unsigned long ZemHeap_liveCount(void) {
  unsigned long total = 0;
  for (const Shard &shard : shards) total += shard.live.load(std::memory_order_relaxed);
  return total;
}

}  // extern "C"
