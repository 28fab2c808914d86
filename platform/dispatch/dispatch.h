#pragma once
// Work queues, semaphores, groups and timers.
//
// Serial queues run their work one item at a time, in order, on threads of a
// shared pool. The global concurrent queues run work on that pool as soon as
// a thread is free for it. The main queue is drained by the app service's
// event loop on the main thread.
//
// The pool keeps about one running worker per processor; more work waits in
// the queue (high-priority work and interactive queues first) rather than
// crowding the processors. A worker that waits counts as blocked, and another
// thread takes its place, while it waits inside this layer (a semaphore or
// group wait, a sync waiting for its turn) or inside a BlockingScope (see
// below). A worker blocked any other way is noticed only by the pool's
// starvation check: when queued work has not started for a few milliseconds
// and workers sleep in the kernel, or after a long while with no progress at
// all, it lets more threads in. High-priority work is let in beside a pool
// full of default-priority work, so a burst never holds it up for long. Idle
// threads end after a few seconds.
//
// Objects are reference counted: a create function returns one reference that
// the caller gives back with release(). Global and main queues are never freed.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zem::dispatch {

using Work = std::function<void()>;
using WorkFunction = void (*)(void *context);

// Time: nanoseconds on the monotonic clock (CLOCK_MONOTONIC), or wall-clock
// nanoseconds since the epoch with the top bit set (see walltime()). Both
// kinds compare against their own clock when waited on, so a wall deadline
// follows changes of the system time. kTimeNow and kTimeForever are neither.
using Time = uint64_t;
inline constexpr Time kTimeNow = 0;
inline constexpr Time kTimeForever = ~0ull;
inline constexpr int64_t kNsecPerMsec = 1000000;
inline constexpr int64_t kNsecPerSec = 1000000000;

// `base` kTimeNow means the current monotonic time; a wall `base` stays on
// the wall clock; kTimeForever stays forever. Sums saturate.
Time time(Time base, int64_t deltaNanoseconds);
// A deadline on the wall clock; `when` null means now.
Time walltime(const struct timespec *when, int64_t deltaNanoseconds);

// What every object shares: the references that keep it, the last of which
// frees it.
class Object {
 public:
  Object() = default;
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;
  virtual ~Object() = default;

  void retainObject() {
    if (!immortal_) references_.fetch_add(1, std::memory_order_relaxed);
  }
  void releaseObject() {
    if (immortal_) return;
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  bool immortal_ = false;

 private:
  std::atomic<long> references_{1};
};

class Queue;
class Semaphore;
class Group;
class TimerSource;

void retain(Object *object);
void release(Object *object);
// The object types are opaque here, so each has its own pair; null is ignored.
void retain(Queue *queue);
void release(Queue *queue);
void retain(Semaphore *semaphore);
void release(Semaphore *semaphore);
void retain(Group *group);
void release(Group *group);
void retain(TimerSource *timer);
void release(TimerSource *timer);

enum class Priority { Default, High };

// Queue attributes: a serial queue may be marked interactive (work that a
// person waits for); its work is then taken by the pool at high priority.
enum class QueueAttribute { Serial, SerialInteractive, Concurrent };

Queue *queueCreate(const char *label, QueueAttribute attribute = QueueAttribute::Serial);
Queue *globalQueue(Priority priority = Priority::Default);
Queue *mainQueue();
const char *queueLabel(Queue *queue);

// The queue whose work the calling thread is running, or null.
Queue *currentQueue();
// Whether the calling thread is one of the pool's workers (not the main
// thread, a timer's or one of another library, such as a sound device's).
bool onPoolWorker();

void async(Queue *queue, Work work);
void asyncF(Queue *queue, void *context, WorkFunction function);

// Room for one queued call, kept inside a record of the caller's that is
// queued often, so that queuing it takes no allocation. The caller leaves it
// alone from asyncF until `function` starts; from then on it is the
// caller's again, and `function` may free the record around it. One call at
// a time per room.
struct alignas(16) CallRoom {
  unsigned char bytes[112];
};
void asyncF(Queue *queue, CallRoom *room, void *context, WorkFunction function);

// Runs `work` on the calling thread once the work queued before it on a
// serial queue is done, and nothing else runs on that queue meanwhile. A sync
// to a serial queue the calling thread already runs work for runs at once. On
// a concurrent queue it runs at once (after a barrier that runs or waits). To
// the main queue from the main thread it runs at once; from another thread it
// waits for the main loop to run it. An exception from `work` reaches the
// caller; one escaping async work is written to standard error.
void sync(Queue *queue, const Work &work);
void syncF(Queue *queue, void *context, WorkFunction function);

// Runs `function` on the calling thread at once when the serial `queue` is
// idle (nothing queued or running on it), holding the queue meanwhile as a
// sync does, and returns true. Otherwise, and for a queue that is not serial
// or that the calling thread already runs work for, runs nothing and returns
// false: it never waits. An exception from `function` reaches the caller.
bool trySyncF(Queue *queue, void *context, WorkFunction function);

// Runs `work` on `queue` no earlier than `when`.
void after(Time when, Queue *queue, Work work);

// On a queue made with QueueAttribute::Concurrent: waits for all work queued
// before it, runs `work` on the calling thread, then lets later work go on.
// On a serial queue it is the same as sync().
void barrierSync(Queue *queue, const Work &work);

// A semaphore's layout is here so that a wait that finds a count and a
// signal that no waiter needs (a node claim and release, nearly always) each
// cost one atomic add where they are called; waiting and waking stay out of
// line.
class Semaphore final : public Object {
 public:
  explicit Semaphore(long value) : value_(value) {}

  long wait(Time timeout) {
    if (value_.fetch_sub(1, std::memory_order_acquire) > 0) return 0;
    return waitExhausted(timeout);
  }
  long signal() {
    if (value_.fetch_add(1, std::memory_order_release) >= 0) return 0;
    return wakeWaiter();
  }

 private:
  long waitExhausted(Time timeout);
  long wakeWaiter();
  bool takeWakeup();
  int sleep(Time deadline);
  bool takeWakeupSoon();
  long waitCounted(Time timeout);

  // Below zero by the waiters that found it exhausted.
  std::atomic<long> value_;
  // Wake-ups handed out and not yet taken (low bits); sleepers (high bits).
  std::atomic<uint32_t> futex_{0};
};

Semaphore *semaphoreCreate(long value);
// 0 when the semaphore was taken, non-zero when `timeout` passed first; a
// wait that times out takes nothing, so no later signal's count is lost.
inline long semaphoreWait(Semaphore *semaphore, Time timeout) { return semaphore ? semaphore->wait(timeout) : 1; }
// Non-zero when the signal woke a waiter.
inline long semaphoreSignal(Semaphore *semaphore) { return semaphore ? semaphore->signal() : 0; }

Group *groupCreate();
void groupEnter(Group *group);
void groupLeave(Group *group);
// 0 when the group emptied, non-zero when `timeout` passed first.
long groupWait(Group *group, Time timeout);
// Runs `work` on `queue` once the group is empty (at once if it is now).
void groupNotify(Group *group, Queue *queue, Work work);
void groupAsync(Group *group, Queue *queue, Work work);

// Timers start suspended: set the timer and handlers, then resume().
// A tick that falls due while the handler still runs is merged into the next
// run rather than queued, so a slow handler never falls behind by a backlog.
// `mask` carries the app service's strictness flags (see
// ZemEventLoop_getDispatchStrictMask); strict timers are never coalesced
// with other timers' ticks.
TimerSource *timerCreate(Queue *queue, unsigned long mask = 0);
// The start may be on either clock; an interval of kTimeForever (or 0) makes
// a one-shot timer. The leeway lets a tick come that much late so that it can
// share a wake-up with others.
void timerSet(TimerSource *timer, Time start, uint64_t intervalNanoseconds, uint64_t leewayNanoseconds);
void timerSetEventHandler(TimerSource *timer, Work handler);
void timerSetCancelHandler(TimerSource *timer, Work handler);
void timerResume(TimerSource *timer);
void timerSuspend(TimerSource *timer);
// Stops the timer; a handler already running finishes, no new tick starts,
// then the cancel handler runs once on the timer's queue (a suspended timer
// need not be resumed for it). A timer is kept alive while armed and while a
// handler or the cancel handler runs, so releasing it at any time is safe; an
// armed timer that nobody cancels goes on ticking.
void timerCancel(TimerSource *timer);
bool timerTestCancel(TimerSource *timer);

// Marks the calling pool thread as blocked until the matching endBlocking(),
// so that the pool lets another thread run queued work meanwhile. Work that
// waits outside this layer's own waits brackets the wait with it: a node
// claim that polls, a socket poll, a sleep, a lock held long elsewhere. Keep
// the bracket around the wait alone, not around work. Brackets nest; on
// threads that are not the pool's both calls do nothing.
void beginBlocking();
void endBlocking();

// Whether thread `tid` of this process sleeps in the kernel now (waits, as
// opposed to running or waiting for a processor); false when it can't be told.
bool threadSleeps(pid_t tid);

class BlockingScope {
 public:
  BlockingScope() { beginBlocking(); }
  ~BlockingScope() { endBlocking(); }
  BlockingScope(const BlockingScope &) = delete;
  BlockingScope &operator=(const BlockingScope &) = delete;
};

// What the pool is doing, for tests and benchmarks.
struct PoolStatistics {
  size_t processors;   // running workers the pool aims for
  size_t threads;      // worker threads alive
  size_t peakThreads;  // most worker threads alive at once since the last reset
  size_t running;      // workers running work
  size_t blocked;      // workers inside a blocking wait or bracket
  uint64_t handedOn;   // work items and queues handed from run queues to the pool so far
  uint64_t monitorWakeups;  // the pool monitor's wake-ups from rest so far
  bool monitorResting;      // the monitor sleeps until a run queue fills again
};
PoolStatistics poolStatistics(bool resetPeak = false);

// The main queue's link to the event loop that drains it. The app service
// installs a wake function (called from any thread when work arrives) and
// calls drainMainQueue() on the main thread. Main-queue work never runs a
// nested event loop of its own (a modal dialog): the loop does not serve the
// main queue meanwhile, so every other hand-off to main would wait. A dialog
// is opened by main-queue work that returns at once; its answer comes later
// from the loop and goes to the asker's queue with async().
void setMainQueueWakeFunction(void (*wake)());
// Runs the work queued on the main queue so far; true when anything ran.
bool drainMainQueue();
bool isMainThread();
// Records the calling thread as the main thread; done before main() runs by
// default, for the thread that runs static initialisers.
void setMainThread();

}  // namespace zem::dispatch
