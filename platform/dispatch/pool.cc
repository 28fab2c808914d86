#include "platform/dispatch/pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cpu/relax.h"
#include "platform/dispatch/dispatch_hooks.h"

namespace zem::dispatch {

using namespace internal;

// ---- Threads ------------------------------------------------------------------

namespace {

std::atomic<int> gFailingThreadStarts{0};
std::atomic<bool> gHoldLongWaitGrowth{false};
std::atomic<void (*)()> gRefusedStartHook{nullptr};

// Starts a detached thread; 0 or the error number.
int startThread(void *(*main)(void *), void *argument) {
  int failing = gFailingThreadStarts.load(std::memory_order_relaxed);
  while (failing > 0) {
    if (gFailingThreadStarts.compare_exchange_weak(failing, failing - 1)) {
      if (auto hook = gRefusedStartHook.load()) hook();
      return EAGAIN;
    }
  }
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes)) return error;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, main, argument);
  pthread_attr_destroy(&attributes);
  return error;
}

// The calling thread's involuntary context switches so far.
long preemptions() {
  rusage usage;
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : 0;
}

size_t processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return size_t(CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? size_t(online) : 1;
}

}  // namespace

// As the process's task list tells.
bool threadSleeps(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256];
  ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  // "tid (name) S …": the name may hold anything, so the state follows the last ')'.
  const char *name = std::strrchr(text, ')');
  return name && name[1] == ' ' && (name[2] == 'S' || name[2] == 'D');
}

// ---- The pool -----------------------------------------------------------------

namespace {

constexpr size_t kMaxThreads = 4096;
constexpr int64_t kIdleExitNanoseconds = 5 * kNsecPerSec;
constexpr uint64_t kSpinNanoseconds = 20000;
// Tries at the pool's lock by a watcher that saw work come, before it
// sleeps on the lock: the submitter holds it only briefly, and a sleep
// there costs a wake-up on both sides.
constexpr int kSpinLockTries = 64;
// The most chances at a watch let go after watches that saw no work.
constexpr int kWatchBackoffMax = 64;
// While work waits for a thread, the monitor looks at the pool this often.
constexpr int64_t kStarvationTick = 2 * kNsecPerMsec;
// A worker seen asleep this many ticks in a row in one item counts as blocked.
constexpr int kBlockedTicks = 2;
// With work waiting and nothing started for this long (nothing at all, or
// nothing of its priority while workers of that priority hold every
// processor), one more thread is let in even though no worker sleeps (one
// may spin waiting for queued work).
constexpr uint64_t kForcedGrowthNanoseconds = 250 * kNsecPerMsec;
// Wake-ups and thread starts done per round, outside the lock.
constexpr int kServeBatch = 8;
// While the system refuses threads, the monitor tries again a tick after a
// refusal, then twice as long after each further one, up to this.
constexpr uint64_t kRetryMaxNanoseconds = 128 * kNsecPerMsec;
// Tries at a refused monitor by the thread that wanted it, the first a
// millisecond after the refusal and each later one twice as long after the
// one before: some eighth of a second in all.
constexpr int kMonitorTries = 8;
// Items a worker runs in a row from its run queue while work waits in the
// pool before it hands the rest on.
constexpr int kRunQueueTurns = 64;
// Looks in a row at which a worker with work on its run queue has started
// nothing, after which that work is handed on: asleep in the kernel at the
// last two looks, or at any number of them in one long item.
constexpr int kAsleepLooks = 2;
constexpr int kBusyLooks = 8;
// While run queues hold work the monitor looks every kStarvationTick; once
// they are empty, this seldom for kQuietLooks looks (about a second), and
// then not until a run queue fills again. Work that comes often (a drag, a
// sound's buffers) so costs a look per slow tick instead of a wake-up each.
constexpr int64_t kQuietTick = 16 * kNsecPerMsec;
constexpr int kQuietLooks = 64;

// A worker's run queue (see pool.h). Its owner pushes and pops; a hand-on
// (the owner about to wait, or the monitor) takes everything. Nearly always
// free, so a lock of one word that only waiting makes a call of.
class RunQueue {
 public:
  void push(Task *task, Lane lane) {
    lock();
    lanes_[int(lane)].push(task);
    // Counted under the lock, so that a hand-on taking everything in between
    // can't leave the count at one with both lanes empty; and ordered before
    // the caller's look at whether the monitor sleeps.
    size_.fetch_add(1, std::memory_order_seq_cst);
    unlock();
  }
  Task *pop() {
    if (size_.load(std::memory_order_relaxed) == 0) return nullptr;
    lock();
    Task *task = lanes_[0].pop();
    if (!task) task = lanes_[1].pop();
    if (task) size_.fetch_sub(1, std::memory_order_relaxed);
    unlock();
    return task;
  }
  // Everything, items before queue drains.
  TaskList takeAll() {
    TaskList all;
    if (size_.load(std::memory_order_acquire) == 0) return all;
    lock();
    all.append(lanes_[0]);
    all.append(lanes_[1]);
    size_.store(0, std::memory_order_relaxed);
    unlock();
    return all;
  }
  bool empty() const { return size_.load(std::memory_order_seq_cst) == 0; }

 private:
  void lock() {
    if (held_.exchange(true, std::memory_order_acquire)) lockWhenFree();
  }
  void unlock() { held_.store(false, std::memory_order_release); }
  [[gnu::noinline]] void lockWhenFree() {
    for (unsigned spins = 0;;) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins % 256 == 0)
          std::this_thread::yield();  // the holder may be off its processor
        else
          cpu::relax();
      }
      if (!held_.exchange(true, std::memory_order_acquire)) return;
    }
  }

  std::atomic<bool> held_{false};
  TaskList lanes_[2];
  std::atomic<uint32_t> size_{0};
};

class Pool {
 public:
  Pool() : processors_(processorCount()) {}

  // Work readied by a worker that runs work stays on its run queue; any
  // other goes to the pool's queues.
  void submit(Task *task, Priority priority, Lane lane) {
    task->priority = priority;
    Worker *self = tWorker;
    if (self && self->running) {
      self->runQueue.push(task, lane);
      if (watchAsleep_.load(std::memory_order_seq_cst)) [[unlikely]]
        wakeWatch();
      return;
    }
    TaskList one;
    one.push(task);
    std::unique_lock lock(mutex_);
    queueLocked(one);
    if (!self) outsideSubmitterCpu_.store(sched_getcpu(), std::memory_order_relaxed);
    serveLocked(lock);
  }

  bool hasWorkHere() const { return tWorker && !tWorker->runQueue.empty(); }
  static bool onWorker() { return tWorker != nullptr; }

  // The first push onto a run queue after the monitor went to sleep wakes it.
  [[gnu::noinline]] void wakeWatch() {
    if (!watchAsleep_.exchange(false, std::memory_order_seq_cst)) return;
    std::unique_lock lock(mutex_);
    wakeMonitorLocked(lock);
  }

  // Starts a thread that runs for good (the timer thread): 0, or the error
  // number when the system refused it; the monitor then tries again, backing
  // off, until it runs.
  int startKept(void *(*main)(void *), void *argument) {
    int error = startThread(main, argument);
    if (error == 0) return 0;
    std::unique_lock lock(mutex_);
    kept_.push_back({main, argument});
    refusedLocked();
    wakeMonitorLocked(lock);
    return error;
  }

  // Called while a thread that runs for good has not begun: if the system
  // refused it and the monitor that tries again does not run either, it is
  // tried now.
  void wantKept() {
    std::unique_lock lock(mutex_);
    if (!kept_.empty()) wakeMonitorLocked(lock);
  }

  // Tries again at the monitor that was refused a thread holding a timer's
  // lock, if something still waits for it.
  void retryMonitor() {
    std::unique_lock lock(mutex_);
    if (highQueued_ + normalQueued_ > 0 || !kept_.empty()) wakeMonitorLocked(lock);
  }

  bool hasQueuedWork() const { return queued_.load(std::memory_order_relaxed) != 0; }

  // A worker about to wait hands its run queue to the pool first: what it
  // readied would otherwise wait for the end of the wait, which may itself
  // wait for that work.
  void beginBlocking() {
    Worker *self = tWorker;
    if (!self || self->blockDepth++ > 0) return;
    TaskList ready = self->runQueue.takeAll();
    std::unique_lock lock(mutex_);
    handedOn_ += countOf(ready);
    queueLocked(ready);
    if (!self->running) {
      serveLocked(lock);
      return;
    }
    self->running = false;
    self->blocked = true;
    --running_;
    if (self->high) --runningHigh_;
    ++blocked_;
    // Its wait here gives its place up, so the thread let in for its sleep
    // outside the layer's waits goes now: else two would come in for it.
    if (self->countedAsleep) {
      self->countedAsleep = false;
      --extra_;
    }
    serveLocked(lock);
  }

  void endBlocking() {
    Worker *self = tWorker;
    if (!self || self->blockDepth == 0 || --self->blockDepth > 0) return;
    std::lock_guard lock(mutex_);
    if (!self->blocked) return;
    unblockLocked(self);
    self->running = true;
    ++running_;
    if (self->high) ++runningHigh_;
  }

  PoolStatistics statistics(bool resetPeak) {
    std::lock_guard lock(mutex_);
    // Asleep until woken, or not started yet (the first push starts it).
    const bool resting = watchAsleep_.load(std::memory_order_relaxed) && (monitorSleeping_ || !monitorRunning_);
    PoolStatistics result{processors_, threads_,  peakThreads_,    running_.load(),
                          blocked_,    handedOn_, monitorWakeups_, resting};
    if (resetPeak) peakThreads_ = threads_;
    return result;
  }

 private:
  // One per thread, kept after the thread ends and reused by a later one, so
  // that a record the monitor sampled stays valid while it reads the task
  // list without the lock. Fields other than blockDepth change under the lock.
  struct Worker {
    // Set under the lock when a submitter picks this idle worker, then
    // `woken` is raised after the lock to wake it.
    bool claimed = false;
    std::atomic<uint32_t> woken{0};
    pid_t tid = 0;
    uint64_t generation = 0;  // which thread uses the record
    // Running an item and counted in running_; or blocked inside it.
    bool running = false;
    bool blocked = false;
    bool high = false;
    int blockDepth = 0;  // the thread's own
    // Items started, so that a sample knows its item: the run queue's too,
    // which the owner starts without the lock.
    std::atomic<uint64_t> started{0};
    RunQueue runQueue;
    int inARow = 0;  // the owner's: items from its run queue in a row
    // The monitor's: `started` at its last look while the run queue held
    // work, and its looks in a row at which it stood still.
    uint64_t watchedStarted = 0;
    int stillLooks = 0;
    // Ticks in a row the monitor saw it asleep in item `asleepItem`.
    int asleepTicks = 0;
    uint64_t asleepItem = 0;
    // Among the sleepers extra_ lets threads in for, as of the monitor's
    // last look: its thread goes when its item ends or it waits inside the
    // layer.
    bool countedAsleep = false;
  };

  struct Sample {
    Worker *worker;
    uint64_t generation;
    uint64_t started;
    pid_t tid;
    bool asleep;
  };

  static thread_local Worker *tWorker;

  size_t limitLocked() const { return processors_ + extra_; }

  // How many queued items may start now: high-priority work has a full set
  // of running workers of its own, default work shares what is left.
  size_t startableLocked() const {
    size_t limit = limitLocked();
    size_t high = std::min(highQueued_, limit > runningHigh_ ? limit - runningHigh_ : 0);
    size_t used = running_ + high;
    return high + std::min(normalQueued_, limit > used ? limit - used : 0);
  }

  // Puts tasks into the pool's queues, in order, each by its priority.
  void queueLocked(TaskList &tasks) {
    size_t count = 0;
    while (Task *task = tasks.pop()) {
      if (task->priority == Priority::High) {
        high_.push(task);
        ++highQueued_;
      } else {
        normal_.push(task);
        ++normalQueued_;
      }
      ++count;
    }
    if (count > 0) queued_.store(queued_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
  }

  // Hands the rest of a run queue to the pool, `first` ahead of it.
  void handOn(Task *first, TaskList rest) {
    TaskList tasks;
    if (first) tasks.push(first);
    tasks.append(rest);
    if (tasks.empty()) return;
    std::unique_lock lock(mutex_);
    handedOn_ += countOf(tasks);
    queueLocked(tasks);
    serveLocked(lock);
  }

  static size_t countOf(const TaskList &tasks) {
    size_t count = 0;
    for (Task *task = tasks.head; task; task = task->next) ++count;
    return count;
  }

  // More workers run than the pool lets in now: a thread let in for a
  // worker that slept, or for work that waited long, has outlived its cause.
  bool crowded() const {
    return running_.load(std::memory_order_relaxed) > processors_ + extra_.load(std::memory_order_relaxed);
  }

  // Runs `task`, then what it and those after it readied here, until the
  // run queue is empty; after kRunQueueTurns in a row while work waits in
  // the pool, or while the pool is crowded, the rest goes to the pool
  // instead, behind the work waiting there.
  void runHere(Worker *self, Task *task) {
    self->inARow = 0;
    for (;;) {
      task->run(task);
      task = self->runQueue.pop();
      if (!task) return;
      if ((++self->inARow >= kRunQueueTurns && hasQueuedWork()) || crowded()) {
        handOn(task, self->runQueue.takeAll());
        return;
      }
      self->started.fetch_add(1, std::memory_order_relaxed);
    }
  }

  Task *takeLocked(Worker *self) {
    size_t limit = limitLocked();
    Task *task = nullptr;
    bool high = false;
    if (highQueued_ > 0 && runningHigh_ < limit) {
      task = high_.pop();
      --highQueued_;
      high = true;
    } else if (normalQueued_ > 0 && running_ < limit) {
      task = normal_.pop();
      --normalQueued_;
    }
    if (!task) return nullptr;
    size_t queued = queued_.load(std::memory_order_relaxed) - 1;
    queued_.store(queued, std::memory_order_relaxed);
    // The threads let in for work that waited long were for the work queued
    // then: with none left, work that comes later gets none of them.
    if (queued == 0 && forcedExtra_ > 0) {
      extra_ -= forcedExtra_;
      forcedExtra_ = 0;
    }
    taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    ++running_;
    if (high) ++runningHigh_;
    self->running = true;
    self->high = high;
    self->started.fetch_add(1, std::memory_order_relaxed);
    ++starts_[high];
    return task;
  }

  void finishLocked(Worker *self) {
    if (self->blocked) {
      // A bracket the item left open ends with it.
      unblockLocked(self);
      self->blockDepth = 0;
    } else {
      --running_;
      if (self->high) --runningHigh_;
    }
    self->running = false;
    // The item it slept in is over, and so is the thread let in for it:
    // else work that comes before the monitor looks again would run beside
    // the threads let in, on more workers than processors.
    if (self->countedAsleep) {
      self->countedAsleep = false;
      --extra_;
    }
  }

  void unblockLocked(Worker *self) {
    self->blocked = false;
    self->asleepTicks = 0;
    --blocked_;
  }

  // Makes sure that enough threads are on their way to the work that may
  // start now, waking idle ones first; wakes the monitor when work must wait.
  // Called and returns with the lock held; lets it go while threads are woken
  // or started. The monitor's own calls start no thread while it backs off
  // from a refusal.
  void serveLocked(std::unique_lock<std::mutex> &lock, bool fromMonitor = false) {
    bool startFailed = false;
    for (;;) {
      Worker *wake[kServeBatch];
      int wakes = 0, starts = 0;
      while (wakes + starts < kServeBatch && startableLocked() > searching_) {
        if (!idle_.empty()) {
          Worker *worker = idle_.back();
          idle_.pop_back();
          worker->claimed = true;
          wake[wakes++] = worker;
        } else if (fromMonitor && !retryDueLocked()) {
          break;
        } else if (threads_ < kMaxThreads) {
          ++threads_;
          peakThreads_ = std::max(peakThreads_, threads_);
          ++starts;
        } else {
          if (!reportedCap_) {
            reportedCap_ = true;
            std::fprintf(stderr, "Error: the worker pool is at its limit of %zu threads; queued work waits for one\n",
                         kMaxThreads);
          }
          break;
        }
        ++searching_;
      }
      if (wakes + starts == 0) break;
      lock.unlock();
      for (int i = 0; i < wakes; ++i) {
        wake[i]->woken.store(1, std::memory_order_release);
        futexWake(wake[i]->woken, 1);
      }
      int failed = 0, error = 0;
      for (int i = 0; i < starts; ++i) {
        if (int e = startThread(&Pool::workerEntry, this)) {
          ++failed;
          error = e;
        }
      }
      lock.lock();
      if (failed > 0) {
        threads_ -= size_t(failed);
        searching_ -= size_t(failed);
        if (!startFailing_) {
          startFailing_ = true;
          std::fprintf(stderr, "Error: couldn't start a worker thread: %s; trying again shortly\n",
                       std::strerror(error));
        }
        refusedLocked();
        startFailed = true;
        break;
      }
      if (starts > 0) {
        startFailing_ = false;
        monitorGaveUp_ = false;
        retryDelay_ = 0;
      }
      if (wakes + starts < kServeBatch) break;
    }
    // Work that can't start now (or whose thread didn't start) is the
    // monitor's to watch, as is a refused thread that runs for good.
    size_t queued = highQueued_ + normalQueued_;
    if ((queued > 0 && (startFailed || queued > startableLocked())) || (!kept_.empty() && !monitorRunning_))
      wakeMonitorLocked(lock);
  }

  // The system refused a thread: the monitor tries again once the wait,
  // doubled from a tick on each refusal in a row, is over.
  void refusedLocked() {
    retryDelay_ = retryDelay_ == 0 ? uint64_t(kStarvationTick) : std::min(2 * retryDelay_, kRetryMaxNanoseconds);
    retryAt_ = monotonicNow() + retryDelay_;
  }

  bool retryDueLocked() const { return retryDelay_ == 0 || monotonicNow() >= retryAt_; }

  // Tries the refused threads that run for good again, once the back-off
  // allows.
  void retryKeptLocked(std::unique_lock<std::mutex> &lock) {
    if (kept_.empty() || !retryDueLocked()) return;
    std::vector<KeptThread> trying;
    trying.swap(kept_);
    lock.unlock();
    std::erase_if(trying, [](const KeptThread &thread) { return startThread(thread.main, thread.argument) == 0; });
    lock.lock();
    if (trying.empty()) {
      retryDelay_ = 0;
      return;
    }
    kept_.insert(kept_.end(), trying.begin(), trying.end());
    refusedLocked();
  }

  // The monitor is what tries refused threads again, so when the system
  // refuses the monitor itself, the thread that wanted it tries again,
  // backing off, without the lock (others that want it meanwhile leave it to
  // that one) until it runs or kMonitorTries are up; after that, the next
  // thread that wants it tries, once and without waiting, until some thread
  // starts again: a refusal that outlasts the tries is no passing one, and
  // every caller waiting out tries of its own would stall its thread for
  // nothing. A thread that holds a timer's lock does its tries once it let
  // the lock go, so that no one waits for it meanwhile.
  void wakeMonitorLocked(std::unique_lock<std::mutex> &lock) {
    if (monitorRunning_) {
      if (monitorSleeping_) monitorCv_.notify_one();
      return;
    }
    if (monitorStarting_) return;
    int error = startThread(&Pool::monitorEntry, this);
    if (error) {
      if (!monitorFailing_) {
        monitorFailing_ = true;
        std::fprintf(stderr, "Error: couldn't start the worker pool's monitor thread: %s; trying again shortly\n",
                     std::strerror(error));
      }
      if (monitorGaveUp_) return;
      if (tHeldTimerLocks > 0) {
        tMonitorRetryOwed = true;
        return;
      }
      monitorStarting_ = true;
      lock.unlock();
      int64_t delay = kNsecPerMsec;
      for (int tries = 1; error && tries < kMonitorTries; ++tries, delay *= 2) {
        timespec pause{time_t(delay / kNsecPerSec), long(delay % kNsecPerSec)};
        while (nanosleep(&pause, &pause) == EINTR) {
        }
        error = startThread(&Pool::monitorEntry, this);
      }
      lock.lock();
      monitorStarting_ = false;
      if (error) {
        monitorGaveUp_ = true;
        return;
      }
    }
    monitorFailing_ = monitorGaveUp_ = false;
    monitorRunning_ = true;
  }

  static void *workerEntry(void *pool) {
    static_cast<Pool *>(pool)->workerMain();
    return nullptr;
  }

  static void *monitorEntry(void *pool) {
    static_cast<Pool *>(pool)->monitorMain();
    return nullptr;
  }

  // A worker that runs out of work first watches the queue for a moment, as
  // the thread on its way to the next item, since work often comes in runs
  // and a futex wake costs more than a short spin. One worker at a time, and
  // only while it is the one that takes the work: once another worker takes
  // an item first (one just back from its own item), its watch is wasted.
  // Only while watching pays, too: after a watch that saw no work come,
  // workers let the next chance at one go, after two such watches in a row
  // the next two, and so on up to kWatchBackoffMax; a watch that saw work
  // ends that. A watch that was preempted saw no work either: on a busy
  // machine the thread it waits for (the one its item answered) is mostly
  // woken onto the watcher's processor and hands the next item in only once
  // the scheduler takes the processor from the watch. Work that comes seldom
  // so costs a wake-up, as it must, and no watch holds up the thread that
  // brings the work.
  void spinLocked(std::unique_lock<std::mutex> &lock) {
    spinning_ = true;
    ++searching_;
    uint64_t taken = taken_.load(std::memory_order_relaxed);
    lock.unlock();
    const long preemptedBefore = preemptions();
    uint64_t until = monotonicNow() + kSpinNanoseconds;
    for (unsigned i = 1;
         queued_.load(std::memory_order_relaxed) == 0 && taken_.load(std::memory_order_relaxed) == taken; ++i) {
      zem::cpu::relax();
      if (i % 64 == 0 && monotonicNow() >= until) break;
    }
    const bool preempted = preemptions() != preemptedBefore;
    for (int i = 0; !lock.try_lock(); ++i) {
      if (i == kSpinLockTries) {
        lock.lock();
        break;
      }
      zem::cpu::relax();
    }
    spinning_ = false;
    --searching_;
    const bool paid =
        !preempted && (queued_.load(std::memory_order_relaxed) != 0 || taken_.load(std::memory_order_relaxed) != taken);
    watchBackoff_ = paid ? 0 : std::clamp(2 * watchBackoff_, 1, kWatchBackoffMax);
    watchSkips_ = watchBackoff_;
  }

  bool watchDueLocked() {
    if (watchSkips_ == 0) return true;
    --watchSkips_;
    return false;
  }

  // Waits until a submitter picks this worker (true) or it has been idle too
  // long (false, with the worker out of the idle list). With the lock held.
  bool parkLocked(std::unique_lock<std::mutex> &lock, Worker *self) {
    self->claimed = false;
    self->woken.store(0, std::memory_order_relaxed);
    idle_.push_back(self);
    lock.unlock();
    Time deadline = time(kTimeNow, kIdleExitNanoseconds);
    while (self->woken.load(std::memory_order_acquire) == 0) {
      if (futexWait(self->woken, 0, deadline) != ETIMEDOUT) continue;
      lock.lock();
      if (!self->claimed) {
        std::erase(idle_, self);
        return false;
      }
      // Picked just as the wait ended: the wake is on its way.
      lock.unlock();
      deadline = kTimeForever;
    }
    lock.lock();
    --searching_;
    return true;
  }

  void workerMain() {
    pthread_setname_np(pthread_self(), "zem-worker");
    std::unique_lock lock(mutex_);
    Worker *self;
    if (spareWorkers_.empty()) {
      workers_.push_back(std::make_unique<Worker>());
      self = workers_.back().get();
    } else {
      self = spareWorkers_.back();
      spareWorkers_.pop_back();
    }
    self->tid = pid_t(syscall(SYS_gettid));
    self->running = self->blocked = false;
    self->blockDepth = 0;
    self->asleepTicks = 0;
    active_.push_back(self);
    tWorker = self;
    --searching_;
    // A thread woken or started for work that another worker took meanwhile
    // (mostly one back from a short item before the wake-up landed) goes back
    // to sleep at once: that worker is the one to watch for more.
    for (bool spun = true;;) {
      if (Task *task = takeLocked(self)) {
        lock.unlock();
        runHere(self, task);
        lock.lock();
        finishLocked(self);
        spun = false;
        continue;
      }
      if (!spun && !spinning_ && queued_.load(std::memory_order_relaxed) == 0) {
        spun = true;
        if (!watchDueLocked()) continue;
        // On the processor of the thread that hands it work from outside,
        // a watch would keep that thread from handing it any until the
        // watch ends; asleep, the worker leaves the processor to it.
        if (sched_getcpu() != outsideSubmitterCpu_.load(std::memory_order_relaxed)) spinLocked(lock);
        continue;
      }
      if (!parkLocked(lock, self)) break;
      spun = true;
    }
    tWorker = nullptr;
    ++self->generation;
    std::erase(active_, self);
    spareWorkers_.push_back(self);
    --threads_;
  }

  // Runs while work is queued: when work of either priority waits and none
  // of that priority has started for a tick, looks for running workers that
  // sleep in the kernel (waiting outside this layer's waits) and lets as many
  // more threads in. Work that waits a long while lets one more in per while:
  // when nothing at all starts, or when workers of its own priority hold
  // every processor (they may spin waiting for it). The allowance follows
  // the sleepers and the waits and ends when the queue empties; between two
  // looks, a sleeper's share ends with its item and the waits' share as the
  // queue empties, so that work coming in between finds no stale room. Each
  // priority is judged alone: high-priority work starting beside them must
  // not hide that default work never starts.
  void monitorMain() {
    pthread_setname_np(pthread_self(), "zem-pool-watch");
    std::unique_lock lock(mutex_);
    // Already, while the thread that started it may still be on its way back
    // to the lock: a submit that comes meanwhile must wake this thread.
    monitorRunning_ = true;
    Progress progress;
    progress.restart(starts_, monotonicNow());
    for (int quietLooks = 0;;) {
      bool ready = watchRunQueuesLocked(lock);
      quietLooks = ready ? 0 : quietLooks + 1;
      if (highQueued_ + normalQueued_ == 0) {
        restLocked(lock, ready, quietLooks);
        progress.restart(starts_, monotonicNow());
        continue;
      }
      monitorCv_.wait_for(lock, std::chrono::nanoseconds(kStarvationTick));
      retryKeptLocked(lock);
      judgeStarvationLocked(lock, progress);
      serveLocked(lock, true);
    }
  }

  // What the monitor last saw start, by priority (default, high).
  struct Progress {
    uint64_t lastStarts[2];
    uint64_t lastProgress;
    uint64_t lastOwnProgress[2];
    void restart(const uint64_t (&starts)[2], uint64_t now) {
      lastStarts[0] = starts[0];
      lastStarts[1] = starts[1];
      lastProgress = lastOwnProgress[0] = lastOwnProgress[1] = now;
    }
  };

  // Nothing waits in the pool: the monitor looks again a tick later while
  // run queues hold work, a slow tick later for a while after, and then
  // sleeps until woken (a submit that must wait, a run queue that fills).
  void restLocked(std::unique_lock<std::mutex> &lock, bool ready, int &quietLooks) {
    extra_ = forcedExtra_ = 0;
    for (Worker *worker : active_) {
      worker->asleepTicks = 0;
      worker->countedAsleep = false;
    }
    const bool deep = !ready && quietLooks > kQuietLooks;
    if (deep) {
      // Before the last look: a push either sees the flag or is seen here.
      watchAsleep_.store(true, std::memory_order_seq_cst);
      if (anyRunQueueWorkLocked()) {
        watchAsleep_.store(false, std::memory_order_relaxed);
        quietLooks = 0;
        return;
      }
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point until = Clock::time_point::max();
    if (!deep) until = Clock::now() + std::chrono::nanoseconds(ready ? kStarvationTick : kQuietTick);
    if (!kept_.empty()) until = std::min(until, Clock::time_point{std::chrono::nanoseconds(retryAt_)});
    monitorSleeping_ = true;
    if (until == Clock::time_point::max())
      monitorCv_.wait(lock);
    else
      monitorCv_.wait_until(lock, until);
    monitorSleeping_ = false;
    ++monitorWakeups_;
    if (deep) {
      watchAsleep_.store(false, std::memory_order_relaxed);
      quietLooks = 0;
    }
    retryKeptLocked(lock);
  }

  // Work waits in the pool: lets threads in for workers asleep in the kernel
  // and, after a long wait, one more per while (see monitorMain's comment).
  void judgeStarvationLocked(std::unique_lock<std::mutex> &lock, Progress &seen) {
    uint64_t now = monotonicNow();
    const size_t queued[2] = {normalQueued_, highQueued_};
    const size_t ownRunning[2] = {running_ - runningHigh_, runningHigh_};
    bool starved = false, progress = false;
    size_t forcedByOwn[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
      bool started = starts_[c] != seen.lastStarts[c];
      seen.lastStarts[c] = starts_[c];
      progress |= started;
      if (started || queued[c] == 0) seen.lastOwnProgress[c] = now;
      starved |= queued[c] > 0 && !started;
      if (queued[c] > 0 && ownRunning[c] >= processors_)
        forcedByOwn[c] = size_t((now - seen.lastOwnProgress[c]) / kForcedGrowthNanoseconds);
    }
    if (progress) seen.lastProgress = now;
    if (gHoldLongWaitGrowth.load(std::memory_order_relaxed)) {
      seen.lastProgress = seen.lastOwnProgress[0] = seen.lastOwnProgress[1] = now;
      forcedByOwn[0] = forcedByOwn[1] = 0;
    }
    if (!starved && extra_ == 0) return;
    size_t sleepers = countSleepersLocked(lock);
    // Work that started while the sleepers were looked at ended the wait
    // that was to let a thread in for it (the next look counts it as
    // progress), and the queue may have emptied meanwhile.
    const bool startedSince[2] = {starts_[0] != seen.lastStarts[0], starts_[1] != seen.lastStarts[1]};
    size_t forced = progress || startedSince[0] || startedSince[1]
                        ? 0
                        : size_t((now - seen.lastProgress) / kForcedGrowthNanoseconds);
    for (int c = 0; c < 2; ++c)
      if (!startedSince[c]) forced = std::max(forced, forcedByOwn[c]);
    forcedExtra_ = highQueued_ + normalQueued_ > 0 ? forced : 0;
    extra_ = sleepers + forcedExtra_;
  }

  bool anyRunQueueWorkLocked() const {
    for (const Worker *worker : active_)
      if (!worker->runQueue.empty()) return true;
    return false;
  }

  // Hands to the pool the run queues of workers that started nothing from
  // one look to the next: asleep in the kernel at kAsleepLooks looks in a
  // row, or at kBusyLooks in one long item. The task list is read without
  // the lock. True when any run queue held work.
  bool watchRunQueuesLocked(std::unique_lock<std::mutex> &lock) {
    bool any = false;
    samples_.clear();
    for (Worker *worker : active_) {
      if (worker->runQueue.empty()) {
        worker->stillLooks = 0;
        continue;
      }
      any = true;
      uint64_t started = worker->started.load(std::memory_order_relaxed);
      if (worker->stillLooks == 0 || started != worker->watchedStarted) {
        worker->watchedStarted = started;
        worker->stillLooks = 1;
        continue;
      }
      if (++worker->stillLooks < kAsleepLooks) continue;
      // A tid of 0: handed on whatever it does.
      bool busyLong = worker->stillLooks >= kBusyLooks;
      samples_.push_back({worker, worker->generation, started, busyLong ? 0 : worker->tid, busyLong});
    }
    if (samples_.empty()) return any;
    lock.unlock();
    for (Sample &sample : samples_)
      if (sample.tid) sample.asleep = threadSleeps(sample.tid);
    lock.lock();
    TaskList handed;
    for (const Sample &sample : samples_) {
      Worker *worker = sample.worker;
      if (!sample.asleep || worker->generation != sample.generation ||
          worker->started.load(std::memory_order_relaxed) != sample.started)
        continue;
      TaskList ready = worker->runQueue.takeAll();
      handedOn_ += countOf(ready);
      handed.append(ready);
      worker->stillLooks = 0;
    }
    queueLocked(handed);
    serveLocked(lock, true);
    return any;
  }

  // Running workers seen asleep in the same item for kBlockedTicks ticks. The
  // task list is read without the lock.
  size_t countSleepersLocked(std::unique_lock<std::mutex> &lock) {
    samples_.clear();
    for (Worker *worker : active_) {
      if (worker->running)
        samples_.push_back({worker, worker->generation, worker->started.load(std::memory_order_relaxed), worker->tid, false});
    }
    lock.unlock();
    for (Sample &sample : samples_) sample.asleep = threadSleeps(sample.tid);
    lock.lock();
    size_t sleepers = 0;
    for (Worker *worker : active_) worker->countedAsleep = false;
    for (const Sample &sample : samples_) {
      Worker *worker = sample.worker;
      if (worker->generation != sample.generation || !worker->running ||
          worker->started.load(std::memory_order_relaxed) != sample.started)
        continue;
      if (!sample.asleep) {
        worker->asleepTicks = 0;
        continue;
      }
      if (worker->asleepItem != sample.started) {
        worker->asleepItem = sample.started;
        worker->asleepTicks = 0;
      }
      if (++worker->asleepTicks >= kBlockedTicks) {
        worker->countedAsleep = true;
        ++sleepers;
      }
    }
    return sleepers;
  }

  const size_t processors_;
  std::mutex mutex_;
  TaskList high_, normal_;
  size_t highQueued_ = 0, normalQueued_ = 0;
  // The queued count and items taken, written under the lock; read without it
  // by a spinner.
  std::atomic<size_t> queued_{0};
  std::atomic<uint64_t> taken_{0};
  // Written under the lock; read without it by a worker going on with its
  // run queue (crowded()).
  std::atomic<size_t> running_{0};
  size_t runningHigh_ = 0, blocked_ = 0;
  // Threads woken, started or spinning for queued work that have not yet
  // looked for it.
  size_t searching_ = 0;
  size_t threads_ = 0, peakThreads_ = 0;
  // Running workers allowed beyond processors_, for workers the monitor
  // found blocked (those marked countedAsleep) and, of that, forcedExtra_
  // for work that waited long.
  std::atomic<size_t> extra_{0};
  size_t forcedExtra_ = 0;
  uint64_t starts_[2] = {0, 0};  // items started, by priority: default, high
  bool spinning_ = false;
  // Chances at a watch let go after watches that saw no work, and how many
  // workers let go before the next one (see spinLocked).
  int watchBackoff_ = 0, watchSkips_ = 0;
  // The processor of the thread outside the pool that handed it work last.
  std::atomic<int> outsideSubmitterCpu_{-1};
  bool startFailing_ = false, reportedCap_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker *> active_, idle_, spareWorkers_;
  std::vector<Sample> samples_;
  // The monitor sleeps until woken (or does not run yet): the next push onto
  // a run queue wakes it.
  std::atomic<bool> watchAsleep_{true};
  // Tasks handed from run queues to the pool, and the monitor's wake-ups
  // from rest: for tests and benchmarks.
  uint64_t handedOn_ = 0, monitorWakeups_ = 0;
  std::condition_variable monitorCv_;
  bool monitorRunning_ = false, monitorSleeping_ = false, monitorFailing_ = false;
  // A thread is trying again at the monitor the system refused.
  bool monitorStarting_ = false;
  // Those tries ran out, and no thread has started since.
  bool monitorGaveUp_ = false;
  // While the system refuses threads: the wait before the monitor tries
  // again (0 once a start went through), and when it is over.
  uint64_t retryDelay_ = 0, retryAt_ = 0;
  struct KeptThread {
    void *(*main)(void *);
    void *argument;
  };
  // Threads that run for good that the system refused, for the monitor to
  // try again.
  std::vector<KeptThread> kept_;
};

thread_local Pool::Worker *Pool::tWorker = nullptr;

Pool &pool() {
  // Never destroyed: detached workers may still run while the process exits.
  static Pool *instance = new Pool;
  return *instance;
}

}  // namespace

void beginBlocking() { pool().beginBlocking(); }
void endBlocking() { pool().endBlocking(); }
PoolStatistics poolStatistics(bool resetPeak) { return pool().statistics(resetPeak); }

namespace internal {
thread_local int tHeldTimerLocks = 0;
thread_local bool tMonitorRetryOwed = false;
void submit(Task *task, Priority priority, Lane lane) { pool().submit(task, priority, lane); }
bool hasWorkHere() { return pool().hasWorkHere(); }
int startKept(void *(*main)(void *), void *argument) { return pool().startKept(main, argument); }
void wantKept() { pool().wantKept(); }
void retryMonitor() { pool().retryMonitor(); }
}  // namespace internal

bool onPoolWorker() { return Pool::onWorker(); }

namespace hooks {
void failThreadStarts(int count) { gFailingThreadStarts.store(count); }
void holdLongWaitGrowth(bool hold) { gHoldLongWaitGrowth.store(hold); }
void setRefusedStartHook(void (*hook)()) { gRefusedStartHook.store(hook); }
}  // namespace hooks

}  // namespace zem::dispatch
