#include "platform/dispatch/dispatch.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cpu/relax.h"
#include "platform/dispatch/dispatch_hooks.h"
#include "platform/dispatch/pool.h"

namespace zem::dispatch {

namespace internal {

// ---- Time -------------------------------------------------------------------

// Wall-clock times carry this bit; the rest is nanoseconds since the epoch.
// Monotonic times are plain nanoseconds of CLOCK_MONOTONIC, far below it.
constexpr uint64_t kWallBit = 1ull << 63;
// The largest value either kind may hold, so that no time collides with
// kTimeForever.
constexpr uint64_t kMaxValue = kWallBit - 2;

uint64_t clockNow(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return uint64_t(ts.tv_sec) * kNsecPerSec + uint64_t(ts.tv_nsec);
}
// A test's stand-in for the system time being set (hooks::shiftWallClock).
std::atomic<int64_t> gWallClockShift{0};

uint64_t monotonicNow() { return clockNow(CLOCK_MONOTONIC); }
uint64_t wallNow() { return clockNow(CLOCK_REALTIME) + uint64_t(gWallClockShift.load(std::memory_order_relaxed)); }

bool isWall(Time t) { return t != kTimeForever && (t & kWallBit); }

// Adds with saturation: the past clamps to 1 (long gone, but not "now"), the
// far future to kMaxValue.
uint64_t addDelta(uint64_t value, int64_t delta) {
  if (delta >= 0) {
    uint64_t d = uint64_t(delta);
    return d > kMaxValue - value ? kMaxValue : value + d;
  }
  uint64_t d = uint64_t(-(delta + 1)) + 1;
  return d >= value ? 1 : value - d;
}

// `deadline` on the monotonic clock, as things stand between the two clocks
// now; the past becomes now.
uint64_t monotonicKey(Time deadline) {
  if (deadline == kTimeForever) return kTimeForever;
  if (deadline == kTimeNow) return monotonicNow();
  if (!isWall(deadline)) return deadline;
  uint64_t wall = deadline & ~kWallBit;
  uint64_t wnow = wallNow();
  uint64_t mnow = monotonicNow();
  return wall <= wnow ? mnow : addDelta(mnow, int64_t(std::min<uint64_t>(wall - wnow, kMaxValue / 2)));
}

bool isDue(Time deadline) {
  if (deadline == kTimeNow) return true;
  if (deadline == kTimeForever) return false;
  return isWall(deadline) ? (deadline & ~kWallBit) <= wallNow() : deadline <= monotonicNow();
}

// Waits on `cv` until `ready()` or `deadline`; returns ready().
template <typename Ready>
bool waitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, Time deadline, Ready ready) {
  if (deadline == kTimeForever) {
    cv.wait(lock, ready);
    return true;
  }
  if (deadline == kTimeNow) return ready();
  if (isWall(deadline)) {
    std::chrono::system_clock::time_point until{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(deadline & ~kWallBit))};
    return cv.wait_until(lock, until, ready);
  }
  std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadline)};
  return cv.wait_until(lock, until, ready);
}

// Futex waits on a 32-bit atomic word, with a deadline of either clock. A
// waker stores to the word and then wakes it, so the wake may come after its
// waiter saw the store, returned and freed the word. The kernel then wakes
// nobody, or some later waiter at that address, which re-checks its own word
// and waits again: every wait here loops on its word, so strays are harmless.
uint32_t *futexWord(std::atomic<uint32_t> &word) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return reinterpret_cast<uint32_t *>(&word);
}

// 0 when woken or the word no longer holds `expected`; ETIMEDOUT once
// `deadline` has passed (EINTR may also come back: the caller loops).
int futexWait(std::atomic<uint32_t> &word, uint32_t expected, Time deadline) {
  if (deadline == kTimeNow) return ETIMEDOUT;
  timespec ts;
  timespec *timeout = nullptr;
  int op = FUTEX_WAIT_BITSET_PRIVATE;
  if (deadline != kTimeForever) {
    uint64_t ns = deadline & ~kWallBit;
    ts.tv_sec = time_t(ns / kNsecPerSec);
    ts.tv_nsec = long(ns % kNsecPerSec);
    timeout = &ts;
    if (isWall(deadline)) op |= FUTEX_CLOCK_REALTIME;
  }
  if (syscall(SYS_futex, futexWord(word), op, expected, timeout, nullptr, FUTEX_BITSET_MATCH_ANY) == 0) return 0;
  return errno == EAGAIN ? 0 : errno;
}

void futexWake(std::atomic<uint32_t> &word, int count) {
  syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// A one-time hand-off between two threads.
class Event {
 public:
  void signal() {
    state_.store(1, std::memory_order_release);
    futexWake(state_, 1);
  }
  void wait() {
    if (state_.load(std::memory_order_acquire) != 0) return;
    BlockingScope blocked;
    while (state_.load(std::memory_order_acquire) == 0) futexWait(state_, 0, kTimeForever);
  }

 private:
  std::atomic<uint32_t> state_{0};
};

void reportException(const char *label) {
  try {
    throw;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "Error: uncaught exception in work on queue \"%s\": %s\n", label, e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: uncaught exception in work on queue \"%s\"\n", label);
  }
}

}  // namespace internal

using namespace internal;

// ---- Work items ---------------------------------------------------------------

namespace {


enum class ItemKind : uint8_t {
  Work,
  Function,
  // A sync() caller waiting on a serial queue or a concurrent queue.
  SyncWaiter,
  // A barrierSync() caller waiting on a concurrent queue.
  BarrierWaiter,
};

struct Item : Task {
  ItemKind kind = ItemKind::Work;
  Queue *queue = nullptr;
  Group *group = nullptr;
  Work work;
  WorkFunction function = nullptr;
  void *context = nullptr;
  Event *waiter = nullptr;
  // In a caller's CallRoom: not freed here, and not read once its function
  // has started, since the function may free the room.
  bool inCallerRoom = false;
};
static_assert(sizeof(Item) <= sizeof(CallRoom) && alignof(Item) <= alignof(CallRoom));

Item *makeItem(Work &&work) {
  Item *item = new Item;
  item->work = std::move(work);
  return item;
}

Item *makeItem(void *context, WorkFunction function) {
  Item *item = new Item;
  item->kind = ItemKind::Function;
  item->context = context;
  item->function = function;
  return item;
}

thread_local Queue *tCurrentQueue = nullptr;

// The serial queues the calling thread holds (drains or syncs on), innermost
// first, so that a sync to one of them runs at once instead of deadlocking.
struct HeldQueue {
  Queue *queue;
  HeldQueue *outer;
};
thread_local HeldQueue *tHeldQueues = nullptr;

bool holds(Queue *queue) {
  for (HeldQueue *h = tHeldQueues; h; h = h->outer)
    if (h->queue == queue) return true;
  return false;
}

// GCC cannot see that the destructor unlinks `held_` again (clang has no
// such warning, and would warn of the unknown name).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
class ScopedQueue {
 public:
  explicit ScopedQueue(Queue *queue, bool hold) : previous_(tCurrentQueue), held_{queue, tHeldQueues}, hold_(hold) {
    tCurrentQueue = queue;
    if (hold_) tHeldQueues = &held_;
  }
  ~ScopedQueue() {
    tCurrentQueue = previous_;
    if (hold_) tHeldQueues = held_.outer;
  }

 private:
  Queue *previous_;
  HeldQueue held_;
  bool hold_;
};
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

// ---- Hooks ----------------------------------------------------------------------

namespace {
std::atomic<void (*)(int)> gSignalHook{nullptr};
}  // namespace

namespace hooks {
void setSignalHook(void (*hook)(int step)) { gSignalHook.store(hook); }
void shiftWallClock(int64_t nanoseconds) { gWallClockShift.store(nanoseconds); }
}  // namespace hooks

// ---- Queues -------------------------------------------------------------------

enum class QueueKind { Serial, Concurrent, Global, Main };

class Queue : public Object {
 public:
  Queue(const char *label, QueueKind kind, Priority priority, bool immortal = false)
      : label(label ? label : ""), kind(kind), priority(priority) {
    immortal_ = immortal;
    drainTask.run = &Queue::drainEntry;
    drainTask.queue = this;
  }

  const std::string label;
  const QueueKind kind;
  const Priority priority;

  std::mutex mutex;
  // Serial and main queues: work not yet run. Concurrent queues: work held
  // back by a barrier.
  Fifo<Item> items;
  // Serial queues: whether `items` holds any, for a look without the lock
  // (the holder asks before each piece of work it runs in a row). Written
  // under the lock with every change of a serial queue's `items`.
  std::atomic<bool> hasItems{false};
  void noteItems() { hasItems.store(!items.empty(), std::memory_order_seq_cst); }
  // Serial: a thread (a pool drain or a sync caller) holds the queue.
  //
  // A holder that leaves through serialGiveUp (a sync caller, trySyncF, work
  // that leaves its queue early) and trySyncF change it without the lock:
  // a sync that finds the queue idle and gives it up again takes no lock
  // (every event run where it was fired does). So whoever adds work notes
  // it in `hasItems` first and then sets `owned` (one exchange each, in one
  // total order with the giver's store of `owned` and its look at
  // `hasItems`): either the giver sees the work and starts a drain, or the
  // adder finds the queue free and does. One who takes the queue so and
  // finds work waiting in it starts a drain for that work.
  std::atomic<bool> owned{false};
  // Concurrent: work items running, and whether a barrier runs.
  size_t running = 0;
  bool barrier = false;

  struct DrainTask : Task {
    Queue *queue;
  } drainTask;

 private:
  static void drainEntry(Task *task);
};

namespace {

constexpr int kDrainBatch = 64;

// What escapes a queue's work is reported and goes no further: the thread
// runs other queues' work next.
template <typename Work>
void runReporting(Queue *queue, const Work &work) {
  try {
    work();
  } catch (...) {
    reportException(queue->label.c_str());
  }
}

// Runs an item's work, catching what escapes it, then frees it.
void invoke(Item *item, Queue *queue) {
  if (item->inCallerRoom) {
    WorkFunction function = item->function;
    void *context = item->context;
    item->~Item();
    runReporting(queue, [&] { function(context); });
    return;
  }
  runReporting(queue, [&] {
    if (item->kind == ItemKind::Function)
      item->function(item->context);
    else
      item->work();
  });
  if (item->group) {
    groupLeave(item->group);
    release(item->group);
  }
  delete item;
}

// Serial queues: the thread that makes `owned` true holds a reference until
// it gives the queue up.
void serialGiveUp(Queue *queue) {
  if (!queue->hasItems.load(std::memory_order_seq_cst)) {
    queue->owned.store(false, std::memory_order_seq_cst);
    // Work added meanwhile whose adder saw the queue still held: this giver
    // starts its drain, unless someone took the queue since.
    if (!queue->hasItems.load(std::memory_order_seq_cst) || queue->owned.exchange(true, std::memory_order_seq_cst)) {
      queue->releaseObject();
      return;
    }
  }
  submit(&queue->drainTask, queue->priority, Lane::kQueues);
}

void serialAsync(Queue *queue, Item *item) {
  bool schedule;
  {
    std::lock_guard lock(queue->mutex);
    queue->items.push(item);
    queue->noteItems();
    schedule = !queue->owned.exchange(true, std::memory_order_seq_cst);
  }
  if (schedule) {
    queue->retainObject();
    submit(&queue->drainTask, queue->priority, Lane::kQueues);
  }
}

// Concurrent queues: lets held-back work go once no barrier stands in its way.
// Called with the queue's lock held; what it collects is started after.
void concurrentPump(Queue *queue, TaskList &start, std::vector<Event *> &wake) {
  while (!queue->barrier && !queue->items.empty()) {
    Item *item = queue->items.head;
    if (item->kind == ItemKind::BarrierWaiter) {
      if (queue->running > 0) return;
      queue->items.pop();
      queue->barrier = true;
      wake.push_back(item->waiter);
      return;
    }
    queue->items.pop();
    ++queue->running;
    if (item->kind == ItemKind::SyncWaiter)
      wake.push_back(item->waiter);
    else
      start.push(item);
  }
}

void concurrentStart(Queue *queue, TaskList &start, std::vector<Event *> &wake) {
  while (Task *t = start.pop()) submit(t, queue->priority, Lane::kItems);
  for (Event *e : wake) e->signal();
}

void concurrentDone(Queue *queue, bool wasBarrier) {
  TaskList start;
  std::vector<Event *> wake;
  {
    std::lock_guard lock(queue->mutex);
    if (wasBarrier)
      queue->barrier = false;
    else
      --queue->running;
    concurrentPump(queue, start, wake);
  }
  concurrentStart(queue, start, wake);
}

void runPoolItem(Task *task) {
  Item *item = static_cast<Item *>(task);
  Queue *queue = item->queue;
  {
    ScopedQueue scope(queue, false);
    invoke(item, queue);
  }
  if (queue->kind == QueueKind::Concurrent) {
    concurrentDone(queue, false);
    queue->releaseObject();
  }
}

void concurrentAsync(Queue *queue, Item *item) {
  queue->retainObject();
  item->queue = queue;
  item->run = runPoolItem;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->barrier || !queue->items.empty()) {
      queue->items.push(item);
      return;
    }
    ++queue->running;
  }
  submit(item, queue->priority, Lane::kItems);
}

// Waits on a concurrent queue until the sync or barrier item may run.
void concurrentEnter(Queue *queue, bool barrier) {
  Event event;
  Item waiter;
  waiter.kind = barrier ? ItemKind::BarrierWaiter : ItemKind::SyncWaiter;
  waiter.waiter = &event;
  {
    std::lock_guard lock(queue->mutex);
    if (!queue->barrier && queue->items.empty() && (!barrier || queue->running == 0)) {
      if (barrier)
        queue->barrier = true;
      else
        ++queue->running;
      return;
    }
    queue->items.push(&waiter);
  }
  event.wait();
}

class MainQueueState {
 public:
  std::atomic<void (*)()> wake{nullptr};
  std::atomic<std::thread::id> mainThread{};
};

MainQueueState &mainState() {
  static MainQueueState *state = new MainQueueState;
  return *state;
}

void mainAsync(Queue *queue, Item *item) {
  {
    std::lock_guard lock(queue->mutex);
    queue->items.push(item);
  }
  if (auto wake = mainState().wake.load(std::memory_order_acquire)) wake();
}

void enqueue(Queue *queue, Item *item) {
  switch (queue->kind) {
    case QueueKind::Serial:
      serialAsync(queue, item);
      break;
    case QueueKind::Concurrent:
      concurrentAsync(queue, item);
      break;
    case QueueKind::Global:
      item->queue = queue;
      item->run = runPoolItem;
      submit(item, queue->priority, Lane::kItems);
      break;
    case QueueKind::Main:
      mainAsync(queue, item);
      break;
  }
}

}  // namespace

void Queue::drainEntry(Task *task) {
  Queue *queue = static_cast<DrainTask *>(task)->queue;
  ScopedQueue scope(queue, true);
  for (int n = 0;; ++n) {
    Item *item = nullptr;
    bool yield = false;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->items.empty())
        queue->owned.store(false, std::memory_order_release);
      else if (n == kDrainBatch)
        yield = true;  // let other queues' work in; the queue stays owned
      else
        item = queue->items.pop();
      queue->noteItems();
    }
    if (yield) {
      submit(&queue->drainTask, queue->priority, Lane::kQueues);
      return;
    }
    if (!item) {
      queue->releaseObject();
      return;
    }
    if (item->kind == ItemKind::SyncWaiter) {
      // The sync caller runs its work on its own thread and takes the queue
      // over from here, so no pool thread waits for it.
      item->waiter->signal();
      return;
    }
    invoke(item, queue);
    // What the item readied on this thread (an event's chains) runs before
    // the queue's next item; the queue stays owned meanwhile.
    if (hasWorkHere()) {
      submit(&queue->drainTask, queue->priority, Lane::kQueues);
      return;
    }
  }
}

Queue *queueCreate(const char *label, QueueAttribute attribute) {
  switch (attribute) {
    case QueueAttribute::Concurrent:
      return new Queue(label, QueueKind::Concurrent, Priority::Default);
    case QueueAttribute::SerialInteractive:
      return new Queue(label, QueueKind::Serial, Priority::High);
    case QueueAttribute::Serial:
      break;
  }
  return new Queue(label, QueueKind::Serial, Priority::Default);
}

Queue *globalQueue(Priority priority) {
  static Queue *high = new Queue("zem.global.high", QueueKind::Global, Priority::High, true);
  static Queue *normal = new Queue("zem.global.default", QueueKind::Global, Priority::Default, true);
  return priority == Priority::High ? high : normal;
}

Queue *mainQueue() {
  static Queue *queue = new Queue("zem.main", QueueKind::Main, Priority::High, true);
  return queue;
}

const char *queueLabel(Queue *queue) { return queue ? queue->label.c_str() : ""; }

Queue *currentQueue() { return tCurrentQueue; }

void async(Queue *queue, Work work) {
  if (!queue || !work) return;
  enqueue(queue, makeItem(std::move(work)));
}

void asyncF(Queue *queue, void *context, WorkFunction function) {
  if (!queue || !function) return;
  enqueue(queue, makeItem(context, function));
}

void asyncF(Queue *queue, CallRoom *room, void *context, WorkFunction function) {
  if (!queue || !function) return;
  if (!room) {
    asyncF(queue, context, function);
    return;
  }
  Item *item = new (room->bytes) Item;
  item->kind = ItemKind::Function;
  item->context = context;
  item->function = function;
  item->inCallerRoom = true;
  enqueue(queue, item);
}

namespace {

template <typename Run>
void syncRun(Queue *queue, bool barrier, Run run) {
  switch (queue->kind) {
    case QueueKind::Global: {
      ScopedQueue scope(queue, false);
      run();
      return;
    }
    case QueueKind::Concurrent: {
      concurrentEnter(queue, barrier);
      struct Leave {
        Queue *queue;
        bool barrier;
        ~Leave() { concurrentDone(queue, barrier); }
      } leave{queue, barrier};
      ScopedQueue scope(queue, false);
      run();
      return;
    }
    case QueueKind::Main: {
      if (isMainThread() || holds(queue)) {
        ScopedQueue scope(queue, true);
        run();
        return;
      }
      Event event;
      std::exception_ptr error;
      Item *item = new Item;
      item->work = [&] {
        try {
          run();
        } catch (...) {
          error = std::current_exception();
        }
        event.signal();
      };
      mainAsync(queue, item);
      event.wait();
      if (error) std::rethrow_exception(error);
      return;
    }
    case QueueKind::Serial: {
      if (holds(queue)) {
        ScopedQueue scope(queue, false);
        run();
        return;
      }
      bool own;
      Event event;
      Item waiter;
      waiter.kind = ItemKind::SyncWaiter;
      waiter.waiter = &event;
      bool drains = false;
      {
        std::lock_guard lock(queue->mutex);
        // Noted before `owned` is set, as any work added (see Queue::owned).
        queue->items.push(&waiter);
        queue->noteItems();
        own = !queue->owned.exchange(true, std::memory_order_seq_cst);
        if (own && queue->items.head == &waiter) {
          queue->items.pop();
          queue->noteItems();
        } else if (own) {
          // Taken with work that a giver left waiting before it: that work
          // runs first, in a drain that hands the queue over at the waiter.
          own = false;
          drains = true;
        }
      }
      if (drains) {
        queue->retainObject();
        submit(&queue->drainTask, queue->priority, Lane::kQueues);
      }
      if (own)
        queue->retainObject();
      else
        event.wait();
      struct GiveUp {
        Queue *queue;
        ~GiveUp() { serialGiveUp(queue); }
      } giveUp{queue};
      ScopedQueue scope(queue, true);
      run();
      return;
    }
  }
}

}  // namespace

void sync(Queue *queue, const Work &work) {
  if (!queue || !work) return;
  syncRun(queue, false, [&] { work(); });
}

void syncF(Queue *queue, void *context, WorkFunction function) {
  if (!queue || !function) return;
  syncRun(queue, false, [&] { function(context); });
}

bool trySyncF(Queue *queue, void *context, WorkFunction function) {
  if (!queue || !function || queue->kind != QueueKind::Serial || holds(queue)) return false;
  bool free = false;
  if (queue->owned.load(std::memory_order_relaxed) ||
      !queue->owned.compare_exchange_strong(free, true, std::memory_order_seq_cst, std::memory_order_relaxed))
    return false;
  queue->retainObject();
  if (queue->hasItems.load(std::memory_order_seq_cst)) {
    // Work a giver left waiting as it let go: it runs first, in a drain.
    submit(&queue->drainTask, queue->priority, Lane::kQueues);
    return false;
  }
  struct GiveUp {
    Queue *queue;
    ~GiveUp() { serialGiveUp(queue); }
  } giveUp{queue};
  ScopedQueue scope(queue, true);
  function(context);
  return true;
}

void barrierSync(Queue *queue, const Work &work) {
  if (!queue || !work) return;
  syncRun(queue, true, [&] { work(); });
}

// ---- Main queue -------------------------------------------------------------

void setMainQueueWakeFunction(void (*wake)()) { mainState().wake.store(wake, std::memory_order_release); }

bool drainMainQueue() {
  Queue *queue = mainQueue();
  Item *items;
  {
    std::lock_guard lock(queue->mutex);
    items = queue->items.head;
    queue->items = {};
  }
  if (!items) return false;
  ScopedQueue scope(queue, true);
  while (items) {
    Item *item = items;
    items = static_cast<Item *>(item->next);
    invoke(item, queue);
  }
  return true;
}

bool isMainThread() { return mainState().mainThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

void setMainThread() { mainState().mainThread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

namespace {
const bool kMainThreadRecorded = (setMainThread(), true);
}

// ---- Time ---------------------------------------------------------------------

Time time(Time base, int64_t deltaNanoseconds) {
  if (base == kTimeForever) return kTimeForever;
  if (base == kTimeNow) return addDelta(monotonicNow(), deltaNanoseconds);
  if (isWall(base)) return addDelta(base & ~kWallBit, deltaNanoseconds) | kWallBit;
  return addDelta(base, deltaNanoseconds);
}

Time walltime(const struct timespec *when, int64_t deltaNanoseconds) {
  uint64_t base;
  if (!when) {
    base = wallNow();
  } else if (when->tv_sec < 0) {
    base = 1;
  } else {
    base = addDelta(std::min<uint64_t>(uint64_t(when->tv_sec), kMaxValue / kNsecPerSec) * kNsecPerSec,
                    when->tv_nsec);
  }
  return addDelta(base, deltaNanoseconds) | kWallBit;
}

// ---- Reference counting -------------------------------------------------------

void retain(Object *object) {
  if (object) object->retainObject();
}

void release(Object *object) {
  if (object) object->releaseObject();
}

// ---- Semaphores ---------------------------------------------------------------

// Only waiters that find the count exhausted touch the futex word, which
// counts the wake-ups that signals hand out and, above them, the waiters
// asleep on it. A waiter mostly takes its wake-up while still watching for
// it, and a futex wake that finds nobody costs as much as the rest of a
// hand-off, so a signal wakes the futex only when someone sleeps. Both live
// in one word because the signal's increment is its last touch of the
// semaphore: the woken waiter may free it at once.

namespace {
constexpr int64_t kSemaphoreRetryNanoseconds = 50000;
// A signal often comes within microseconds (an answer from a worker that was
// watching for work), sooner than a sleep and a wake-up take: a waiter
// watches for it this long first.
constexpr uint64_t kSemaphoreWatchNanoseconds = 3000;
// Wake-ups pending never exceed the waiters counted, nor sleepers the
// threads: 16 bits each is room enough.
constexpr uint32_t kWakeups = 0xffff;
constexpr uint32_t kSleeper = 0x10000;
}  // namespace

long Semaphore::waitExhausted(Time timeout) {
  if (timeout == kTimeNow) return waitCounted(timeout);
  if (takeWakeupSoon()) return 0;
  BlockingScope blocked;
  return waitCounted(timeout);
}

long Semaphore::wakeWaiter() {
  void (*hook)(int) = gSignalHook.load(std::memory_order_relaxed);
  if (hook) hook(0);
  uint32_t before = futex_.fetch_add(1, std::memory_order_seq_cst);
  if (hook) hook(1);
  if (before >= kSleeper) futexWake(futex_, 1);
  return 1;
}

bool Semaphore::takeWakeup() {
  uint32_t w = futex_.load(std::memory_order_relaxed);
  while ((w & kWakeups) > 0) {
    if (futex_.compare_exchange_weak(w, w - 1, std::memory_order_acquire)) return true;
  }
  return false;
}

// Sleeps until woken or `deadline`, unless a wake-up is already there; 0 or
// ETIMEDOUT as futexWait.
int Semaphore::sleep(Time deadline) {
  uint32_t seen = futex_.fetch_add(kSleeper, std::memory_order_seq_cst) + kSleeper;
  int result = (seen & kWakeups) == 0 ? futexWait(futex_, seen, deadline) : 0;
  futex_.fetch_sub(kSleeper, std::memory_order_relaxed);
  return result;
}

bool Semaphore::takeWakeupSoon() {
  uint64_t until = 0;
  for (unsigned i = 1;; ++i) {
    if (takeWakeup()) return true;
    zem::cpu::relax();
    if (i % 32 == 0) {
      uint64_t now = monotonicNow();
      if (until == 0)
        until = now + kSemaphoreWatchNanoseconds;
      else if (now >= until)
        return false;
    }
  }
}

// After the count was taken below zero: waits for a wake-up, or gives the
// count back once `timeout` passed.
long Semaphore::waitCounted(Time timeout) {
  bool timedOut = false;
  for (;;) {
    if (takeWakeup()) return 0;
    if (timedOut) {
      // Give the count back unless a signal already counted on this
      // waiter. Then its wake-up is on the way and is taken instead, unless
      // a newer waiter takes it first: the count then goes below zero
      // again and is given back on one of the next looks.
      long v = value_.load(std::memory_order_relaxed);
      while (v < 0) {
        if (value_.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) return 1;
      }
      sleep(time(kTimeNow, kSemaphoreRetryNanoseconds));
      continue;
    }
    if (sleep(timeout) == ETIMEDOUT) timedOut = true;
  }
}

Semaphore *semaphoreCreate(long value) { return value < 0 ? nullptr : new Semaphore(value); }

// ---- Groups -------------------------------------------------------------------

// A group holds a reference to itself while it is not empty, so that the
// leave that empties it may still wake waiters after a waiter saw it empty and
// released it.
class Group : public Object {
 public:
  void enter() {
    if (count_.fetch_add(1, std::memory_order_relaxed) == 0) retainObject();
  }

  void leave() {
    long before = count_.fetch_sub(1, std::memory_order_seq_cst);
    if (before > 1) return;
    if (before < 1) {
      count_.fetch_add(1, std::memory_order_relaxed);
      std::fprintf(stderr, "Error: a dispatch group was left more often than entered\n");
      return;
    }
    struct Release {
      Group *group;
      ~Release() { group->releaseObject(); }
    } release{this};
    // A group emptied with every event (the engine's scheduled workers) is
    // rarely waited for: the lock is taken only for a waiter or work to run.
    // Sequentially consistent with their count and look: either one counted
    // itself before the count above reached 0, or it sees 0 and stays.
    if (interested_.load(std::memory_order_seq_cst) == 0) return;
    std::vector<std::pair<Queue *, Item *>> notify;
    {
      std::lock_guard lock(mutex_);
      if (count_.load(std::memory_order_acquire) == 0) {
        notify.swap(notify_);
        interested_.fetch_sub(static_cast<long>(notify.size()), std::memory_order_relaxed);
      }
      cv_.notify_all();
    }
    for (auto &[queue, item] : notify) {
      enqueue(queue, item);
      queue->releaseObject();
    }
  }

  long wait(Time timeout) {
    if (count_.load(std::memory_order_acquire) == 0 || timeout == kTimeNow)
      return count_.load(std::memory_order_acquire) == 0 ? 0 : 1;
    BlockingScope blocked;
    std::unique_lock lock(mutex_);
    interested_.fetch_add(1, std::memory_order_seq_cst);
    bool emptied =
        waitUntil(cv_, lock, timeout, [&] { return count_.load(std::memory_order_seq_cst) == 0; });
    interested_.fetch_sub(1, std::memory_order_relaxed);
    return emptied ? 0 : 1;
  }

  void notify(Queue *queue, Item *item) {
    {
      std::lock_guard lock(mutex_);
      interested_.fetch_add(1, std::memory_order_seq_cst);
      if (count_.load(std::memory_order_seq_cst) != 0) {
        queue->retainObject();
        notify_.emplace_back(queue, item);
        return;
      }
      interested_.fetch_sub(1, std::memory_order_relaxed);
    }
    enqueue(queue, item);
  }

 private:
  std::atomic<long> count_{0};
  // Threads waiting and work waiting for the count to reach 0.
  std::atomic<long> interested_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<Queue *, Item *>> notify_;
};

Group *groupCreate() { return new Group; }

void groupEnter(Group *group) {
  if (group) group->enter();
}

void groupLeave(Group *group) {
  if (group) group->leave();
}

long groupWait(Group *group, Time timeout) { return group ? group->wait(timeout) : 0; }

void groupNotify(Group *group, Queue *queue, Work work) {
  if (!group || !queue || !work) return;
  group->notify(queue, makeItem(std::move(work)));
}

void groupAsync(Group *group, Queue *queue, Work work) {
  if (!group || !queue || !work) return;
  Item *item = makeItem(std::move(work));
  group->enter();
  group->retainObject();
  item->group = group;
  enqueue(queue, item);
}

// ---- The timer thread -----------------------------------------------------------

namespace {

// An entry in the timer thread's deadline heaps.
class Deadline {
 public:
  virtual ~Deadline() = default;
  // Called on the timer thread, without its lock, once the deadline has
  // passed, with the generation it was armed with.
  virtual void fire(uint64_t generation) = 0;

 private:
  friend class TimerThread;
  template <uint64_t Deadline::*, size_t Deadline::*>
  friend class DeadlineHeap;
  Time deadline_ = kTimeForever;   // as asked for, on either clock
  uint64_t leeway_ = 0;
  uint64_t key_ = 0;               // deadline_ in monotonic nanoseconds
  uint64_t latest_ = 0;            // key_ plus the leeway: when it must fire
  uint64_t generation_ = 0;        // as armed
  size_t keyIndex_ = SIZE_MAX;     // in the heaps, or SIZE_MAX
  size_t latestIndex_ = SIZE_MAX;
};

// A binary min-heap of entries on one of their keys; each entry knows its
// place, so that moving or removing it is O(log n).
template <uint64_t Deadline::*Key, size_t Deadline::*Index>
class DeadlineHeap {
 public:
  bool empty() const { return items_.empty(); }
  Deadline *top() const { return items_.front(); }
  const std::vector<Deadline *> &items() const { return items_; }

  // Inserts the entry, or moves it after its key changed.
  void place(Deadline *entry) {
    if (entry->*Index == SIZE_MAX) {
      entry->*Index = items_.size();
      items_.push_back(entry);
    }
    siftUp(entry->*Index);
    siftDown(entry->*Index);
  }

  void remove(Deadline *entry) {
    size_t i = entry->*Index;
    size_t last = items_.size() - 1;
    if (i != last) swapAt(i, last);
    items_.pop_back();
    entry->*Index = SIZE_MAX;
    if (i < items_.size()) {
      siftUp(i);
      siftDown(i);
    }
  }

 private:
  bool less(size_t a, size_t b) const { return items_[a]->*Key < items_[b]->*Key; }
  void swapAt(size_t a, size_t b) {
    std::swap(items_[a], items_[b]);
    items_[a]->*Index = a;
    items_[b]->*Index = b;
  }
  void siftUp(size_t i) {
    while (i > 0) {
      size_t parent = (i - 1) / 2;
      if (!less(i, parent)) return;
      swapAt(i, parent);
      i = parent;
    }
  }
  void siftDown(size_t i) {
    for (;;) {
      size_t smallest = i, l = 2 * i + 1, r = l + 1;
      if (l < items_.size() && less(l, smallest)) smallest = l;
      if (r < items_.size() && less(r, smallest)) smallest = r;
      if (smallest == i) return;
      swapAt(i, smallest);
      i = smallest;
    }
  }

  std::vector<Deadline *> items_;
};

// One thread sleeps until the earliest time by which some entry must fire
// (its deadline plus its leeway), then fires every entry already due, so that
// lenient timers share wake-ups. Wall-clock entries are kept on the monotonic
// clock and re-keyed when the wall clock is seen to jump.
class TimerThread {
 public:
  // Arms `entry` for `deadline`, or moves it there; it fires once. True when
  // it was not armed before.
  bool schedule(Deadline *entry, Time deadline, uint64_t leeway, uint64_t generation) {
    bool inserted, start, retry;
    {
      std::lock_guard lock(mutex_);
      inserted = entry->keyIndex_ == SIZE_MAX;
      if (!inserted && isWall(entry->deadline_)) --wallEntries_;
      if (isWall(deadline) && wallEntries_++ == 0) wallOffset_ = clockOffset();
      entry->deadline_ = deadline;
      entry->leeway_ = std::min<uint64_t>(leeway, kMaxValue / 4);
      entry->generation_ = generation;
      placeLocked(entry);
      start = !requested_;
      retry = requested_ && !running_;
      requested_ = true;
      if (entry->latest_ < sleepingUntil_) cv_.notify_one();
    }
    // Without the lock: a refused thread may keep this one a while. The pool
    // starts it again until it runs; it then finds every entry armed so far.
    if (start) {
      if (int error = startKept(&TimerThread::entry, this))
        std::fprintf(stderr, "Error: couldn't start the timer thread: %s; trying again shortly\n",
                     std::strerror(error));
    } else if (retry) {
      wantKept();
    }
    return inserted;
  }

  // True when `entry` was still armed.
  bool cancel(Deadline *entry) {
    std::lock_guard lock(mutex_);
    if (entry->keyIndex_ == SIZE_MAX) return false;
    removeLocked(entry);
    return true;
  }

 private:
  static int64_t clockOffset() { return int64_t(wallNow() - monotonicNow()); }

  static void *entry(void *timerThread) {
    static_cast<TimerThread *>(timerThread)->run();
    return nullptr;
  }

  void placeLocked(Deadline *entry) {
    entry->key_ = monotonicKey(entry->deadline_);
    entry->latest_ = addDelta(entry->key_, int64_t(entry->leeway_));
    byKey_.place(entry);
    byLatest_.place(entry);
  }

  void removeLocked(Deadline *entry) {
    if (isWall(entry->deadline_)) --wallEntries_;
    byKey_.remove(entry);
    byLatest_.remove(entry);
  }

  void rekeyWallEntriesLocked() {
    int64_t offset = clockOffset();
    int64_t moved = offset - wallOffset_;
    if (moved < kNsecPerMsec && moved > -kNsecPerMsec) return;
    wallOffset_ = offset;
    std::vector<Deadline *> wall;
    for (Deadline *entry : byKey_.items())
      if (isWall(entry->deadline_)) wall.push_back(entry);
    for (Deadline *entry : wall) placeLocked(entry);
  }

  void run() {
    pthread_setname_np(pthread_self(), "zem-timers");
    std::unique_lock lock(mutex_);
    running_ = true;
    std::vector<std::pair<Deadline *, uint64_t>> due;
    for (;;) {
      if (wallEntries_ > 0) rekeyWallEntriesLocked();
      uint64_t now = monotonicNow();
      uint64_t wake = byLatest_.empty() ? UINT64_MAX : byLatest_.top()->latest_;
      if (wake > now) {
        // Look at the wall clock now and then while wall deadlines wait.
        if (wallEntries_ > 0) wake = std::min(wake, now + kNsecPerSec);
        sleepingUntil_ = wake;
        if (wake == UINT64_MAX)
          cv_.wait(lock);
        else
          cv_.wait_until(lock, std::chrono::steady_clock::time_point{std::chrono::nanoseconds(wake)});
        sleepingUntil_ = 0;
        continue;
      }
      while (!byKey_.empty() && byKey_.top()->key_ <= now) {
        Deadline *entry = byKey_.top();
        due.emplace_back(entry, entry->generation_);
        removeLocked(entry);
      }
      lock.unlock();
      for (auto &[entry, generation] : due) entry->fire(generation);
      due.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  DeadlineHeap<&Deadline::key_, &Deadline::keyIndex_> byKey_;
  DeadlineHeap<&Deadline::latest_, &Deadline::latestIndex_> byLatest_;
  size_t wallEntries_ = 0;
  // Wall minus monotonic time when the wall entries were last keyed.
  int64_t wallOffset_ = 0;
  // While the thread sleeps: when it wakes (0 while it is awake).
  uint64_t sleepingUntil_ = 0;
  // Its start was asked for (the pool sees it through); it runs.
  bool requested_ = false, running_ = false;
};

TimerThread &timerThread() {
  static TimerThread *instance = new TimerThread;
  return *instance;
}

class AfterEntry : public Deadline {
 public:
  AfterEntry(Queue *queue, Item *item) : queue_(queue), item_(item) {}
  void fire(uint64_t) override {
    enqueue(queue_, item_);
    queue_->releaseObject();
    delete this;
  }

 private:
  Queue *queue_;
  Item *item_;
};

}  // namespace

void after(Time when, Queue *queue, Work work) {
  if (!queue || !work || when == kTimeForever) return;
  Item *item = makeItem(std::move(work));
  if (isDue(when)) {
    enqueue(queue, item);
    return;
  }
  queue->retainObject();
  timerThread().schedule(new AfterEntry(queue, item), when, 0, 0);
}

// ---- Timer sources --------------------------------------------------------------

// Declared before a timer's lock, so that it ends after the lock is let go:
// a pool monitor the system refused meanwhile is tried again then.
class TimerLockScope {
 public:
  TimerLockScope() { ++tHeldTimerLocks; }
  ~TimerLockScope() {
    if (--tHeldTimerLocks == 0 && std::exchange(tMonitorRetryOwed, false)) retryMonitor();
  }
  TimerLockScope(const TimerLockScope &) = delete;
  TimerLockScope &operator=(const TimerLockScope &) = delete;
};

// The timer holds a reference for itself while it is in the timer thread's
// heap (or being fired from it), and one for each handler run it queued, so it
// is never freed while armed or while a handler runs, whatever its owner does.
class TimerSource : public Object, public Deadline {
 public:
  TimerSource(Queue *queue, unsigned long mask) : queue_(queue), strict_(mask != 0) { queue_->retainObject(); }
  ~TimerSource() override { queue_->releaseObject(); }

  void set(Time start, uint64_t interval, uint64_t leeway) {
    TimerLockScope scope;
    std::lock_guard lock(mutex_);
    next_ = start == kTimeNow ? monotonicNow() : start;
    // As with the usual timer interfaces, an interval of 0 fires once.
    interval_ = interval == 0 ? kTimeForever : interval;
    leeway_ = strict_ ? 0 : leeway;
    armLocked();
  }

  void setHandler(Work handler) {
    auto shared = handler ? std::make_shared<Work>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    if (!cancelled_) handler_.swap(shared);
  }

  void setCancelHandler(Work handler) {
    auto shared = handler ? std::make_shared<Work>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    if (!cancelled_) cancelHandler_.swap(shared);
  }

  void resume() {
    TimerLockScope scope;
    std::lock_guard lock(mutex_);
    if (suspended_ == 0) {
      std::fprintf(stderr, "Error: a timer was resumed more often than it was suspended\n");
      return;
    }
    if (--suspended_ == 0) armLocked();
  }

  void suspend() {
    std::lock_guard lock(mutex_);
    if (suspended_++ == 0) disarmLocked();
  }

  void cancel() {
    // Letting go of the handlers may release the caller's last reference
    // (a handler that holds the timer's owner), so the timer holds one of
    // its own until the lock is let go.
    retainObject();
    {
      std::unique_lock lock(mutex_);
      if (!cancelled_) {
        cancelled_ = true;
        disarmLocked();
        if (!inFlight_) finishLocked(lock);
      }
    }
    releaseObject();
  }

  bool testCancel() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  Time nextDue() {
    std::lock_guard lock(mutex_);
    return next_;
  }

  bool owesRun() {
    std::lock_guard lock(mutex_);
    return missed_;
  }

  void fire(uint64_t generation) override {
    {
      TimerLockScope scope;
      std::lock_guard lock(mutex_);
      if (generation == generation_) armLocked();
    }
    releaseObject();  // the heap's reference
  }

 private:
  // Delivers a tick: starts the handler, or folds the tick into one more run
  // after the one in progress.
  void tickLocked() {
    if (inFlight_) {
      missed_ = true;
      return;
    }
    inFlight_ = true;
    retainObject();
    asyncF(queue_, this, [](void *context) { static_cast<TimerSource *>(context)->runHandler(); });
  }

  // Delivers the tick that is due (and one owed from a run that was still
  // going), then arms the heap entry for the next one. Ticks missed while
  // suspended, late or during a run are delivered once, and the schedule
  // stays on the grid of start plus whole intervals.
  void armLocked() {
    ++generation_;
    if (cancelled_ || suspended_ > 0) {
      disarmLocked();
      return;
    }
    bool tick = false;
    if (missed_ && !inFlight_) {
      missed_ = false;
      tick = true;
    }
    if (next_ != kTimeForever && isDue(next_)) {
      tick = true;
      if (interval_ == kTimeForever) {
        next_ = kTimeForever;
      } else {
        bool wall = isWall(next_);
        uint64_t now = wall ? wallNow() : monotonicNow();
        uint64_t at = next_ & ~kWallBit;
        uint64_t steps = now >= at ? (now - at) / interval_ + 1 : 1;
        uint64_t ahead = steps > kMaxValue / interval_ ? kMaxValue : steps * interval_;
        next_ = addDelta(at, int64_t(std::min(ahead, kMaxValue / 2))) | (wall ? kWallBit : 0);
      }
    }
    if (tick) tickLocked();
    // While a run that already owes a tick goes on, later ticks could only
    // fold into that one: the run's end arms the timer again, and until then
    // the timer thread needn't wake at each interval (a 1 ms timer whose
    // handler waits 100 ms would wake it a thousand times a second).
    if (next_ == kTimeForever || missed_) {
      disarmLocked();
      return;
    }
    retainObject();
    if (!timerThread().schedule(this, next_, leeway_, generation_)) releaseObject();
  }

  void disarmLocked() {
    ++generation_;
    if (timerThread().cancel(this)) releaseObject();
  }

  void runHandler() {
    std::shared_ptr<Work> handler;
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_) handler = handler_;
    }
    if (handler) {
      try {
        (*handler)();
      } catch (...) {
        reportException(queue_->label.c_str());
      }
    }
    {
      TimerLockScope scope;
      std::unique_lock lock(mutex_);
      inFlight_ = false;
      if (cancelled_) {
        finishLocked(lock);
      } else if (missed_ && suspended_ == 0) {
        armLocked();
      }
    }
    releaseObject();
  }

  // After cancel, once no handler runs: the cancel handler runs once on the
  // queue, and the handlers are let go (they often hold the timer's owner).
  void finishLocked(std::unique_lock<std::mutex> &lock) {
    if (finished_) return;
    finished_ = true;
    auto handler = std::move(handler_);
    auto cancelHandler = std::move(cancelHandler_);
    lock.unlock();
    handler.reset();
    if (cancelHandler) {
      retainObject();
      async(queue_, [this, cancelHandler = std::move(cancelHandler)] {
        struct Release {
          TimerSource *timer;
          ~Release() { timer->releaseObject(); }
        } release{this};
        (*cancelHandler)();
      });
    }
    lock.lock();
  }

  Queue *const queue_;
  const bool strict_;
  std::mutex mutex_;
  std::shared_ptr<Work> handler_, cancelHandler_;
  Time next_ = kTimeForever;
  uint64_t interval_ = kTimeForever;
  uint64_t leeway_ = 0;
  uint64_t generation_ = 0;
  int suspended_ = 1;
  bool cancelled_ = false;
  bool finished_ = false;
  bool inFlight_ = false;
  bool missed_ = false;
};

TimerSource *timerCreate(Queue *queue, unsigned long mask) { return queue ? new TimerSource(queue, mask) : nullptr; }

void timerSet(TimerSource *timer, Time start, uint64_t intervalNanoseconds, uint64_t leewayNanoseconds) {
  if (timer) timer->set(start, intervalNanoseconds, leewayNanoseconds);
}

namespace hooks {
Time timerNextDue(TimerSource *timer) { return timer ? timer->nextDue() : kTimeForever; }
bool timerOwesRun(TimerSource *timer) { return timer && timer->owesRun(); }
}  // namespace hooks

void timerSetEventHandler(TimerSource *timer, Work handler) {
  if (timer) timer->setHandler(std::move(handler));
}

void timerSetCancelHandler(TimerSource *timer, Work handler) {
  if (timer) timer->setCancelHandler(std::move(handler));
}

void timerResume(TimerSource *timer) {
  if (timer) timer->resume();
}

void timerSuspend(TimerSource *timer) {
  if (timer) timer->suspend();
}

void timerCancel(TimerSource *timer) {
  if (timer) timer->cancel();
}

bool timerTestCancel(TimerSource *timer) { return timer ? timer->testCancel() : true; }

void retain(Queue *o) { retain(static_cast<Object *>(o)); }
void release(Queue *o) { release(static_cast<Object *>(o)); }
void retain(Semaphore *o) { retain(static_cast<Object *>(o)); }
void release(Semaphore *o) { release(static_cast<Object *>(o)); }
void retain(Group *o) { retain(static_cast<Object *>(o)); }
void release(Group *o) { release(static_cast<Object *>(o)); }
void retain(TimerSource *o) { retain(static_cast<Object *>(o)); }
void release(TimerSource *o) { release(static_cast<Object *>(o)); }

}  // namespace zem::dispatch
