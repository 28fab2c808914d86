#pragma once
// The worker pool under the queues, and what the queues, semaphores and
// timers share with it. Internal to platform/dispatch.
//
// Where work runs. Work readied on a pool worker (a work item, or a serial
// queue that has work to drain) goes onto that worker's run queue and runs
// there once the worker's current work is done: handing it to another thread
// would cost a wake-up and a context switch, most often for microseconds of
// work. The run queue has two lanes, each first in first out: work items
// first, then queue drains, so that the work of what runs here (an event's
// chains) comes before what was started here (another event). Work readied
// anywhere else, and everything a worker can't get to, goes to the pool's
// queues, which any worker takes from:
// - a worker about to wait inside this layer (a semaphore, a group, a sync,
//   a BlockingScope) hands its run queue to the pool first;
// - the pool's monitor hands on the run queue of a worker that has started
//   nothing for a while: asleep in the kernel for two looks, or running one
//   long item for several;
// - a worker that has run many items in a row from its run queue while work
//   waits in the pool hands the rest on, so that a self-feeding loop lets
//   other work in.
// The monitor looks while anything waits and sleeps otherwise: a run queue
// that fills after a quiet spell wakes it once.

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/dispatch/dispatch.h"

namespace zem::dispatch::internal {

uint64_t monotonicNow();
uint64_t wallNow();

// Futex waits on a 32-bit word, with a deadline of either clock: 0 when
// woken or the word no longer holds `expected`; ETIMEDOUT once `deadline`
// passed (EINTR may also come back: callers loop on their word).
int futexWait(std::atomic<uint32_t> &word, uint32_t expected, Time deadline);
void futexWake(std::atomic<uint32_t> &word, int count);

// Something the pool runs: a work item, or a serial queue's drain.
struct Task {
  Task *next = nullptr;
  void (*run)(Task *) = nullptr;
  Priority priority = Priority::Default;  // set when submitted
};

// A first-in first-out list threaded through the elements' own `next`.
template <typename T>
struct Fifo {
  T *head = nullptr;
  T *tail = nullptr;
  void push(T *t) {
    t->next = nullptr;
    if (tail)
      tail->next = t;
    else
      head = t;
    tail = t;
  }
  T *pop() {
    T *t = head;
    if (t) {
      head = static_cast<T *>(t->next);
      if (!head) tail = nullptr;
    }
    return t;
  }
  // Moves all of `other` to the end of this list.
  void append(Fifo &other) {
    if (other.empty()) return;
    if (tail)
      tail->next = other.head;
    else
      head = other.head;
    tail = other.tail;
    other = {};
  }
  bool empty() const { return head == nullptr; }
};

using TaskList = Fifo<Task>;

// The lanes of a worker's run queue: work items before queue drains.
enum class Lane : uint8_t { kItems = 0, kQueues = 1 };

// Hands `task` to the pool: onto the calling worker's run queue when a pool
// worker running work readies it, else to the pool's queue of `priority`.
void submit(Task *task, Priority priority, Lane lane);

// Whether work waits on the calling worker's run queue (false off the pool).
bool hasWorkHere();

// Starts a thread that runs for good (the timer thread): 0, or the error
// number when the system refused it; the monitor then tries again.
int startKept(void *(*main)(void *), void *argument);
// While a thread that runs for good has not begun: tries it now if the
// monitor that would try again does not run either.
void wantKept();
// Tries again at the monitor that was refused to a thread holding a timer's
// lock, if something still waits for it.
void retryMonitor();

// Timer locks this thread holds, and whether it was refused the pool's
// monitor meanwhile: it then tries again only once it let them go.
extern thread_local int tHeldTimerLocks;
extern thread_local bool tMonitorRetryOwed;

}  // namespace zem::dispatch::internal
