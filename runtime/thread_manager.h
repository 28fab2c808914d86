#pragma once
// Grants worker threads to events.
//
// Every event that a trigger port fires is carried by one trigger worker and,
// below it, by chains of nodes, each run inline by the worker that reached it
// or as a chain worker of its own. A worker may start only once it holds
// between its minimum and maximum number of threads: a trigger worker takes
// them from the process-wide budget of 60, a chain takes them from what its
// event's trigger got, and a subcomposition runs inside a chain on the threads
// of that chain. The manager starts a worker by handing its function to the
// queue the caller named; it never runs composition code itself.
//
// A broken contract between generated code and the manager (returning threads
// nobody holds, asking a pool for more than it has) raises std::logic_error.
// Workers started here never let an exception escape: it is logged as an
// error at the worker's boundary.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"

// The library is built position independent, where a function any module
// could see may be replaced at load time and so is never inlined; these,
// on every chain's path and called from this module alone, are not.
#define ZEM_INLINABLE [[gnu::visibility("hidden")]]

class ZemThreadManager {
 public:
  using WorkerFunction = void (*)(void *context);

  // The whole budget of the process.
  static constexpr int kTotalThreads = 60;

  // One scheduled worker. Chain index all bits set and upstream count 0 mark
  // a trigger worker; chain count -1 marks a chain worker.
  class Worker {
   public:
    // Trigger form.
    Worker(zem::dispatch::Queue *queue, void *context, WorkerFunction function, int minThreadsNeeded,
           int maxThreadsNeeded, uint64_t eventId, uint64_t compositionHash, int chainCount);
    // Chain form; the upstream array is the manager's from here on.
    Worker(zem::dispatch::Queue *queue, void *context, WorkerFunction function, int minThreadsNeeded,
           int maxThreadsNeeded, uint64_t eventId, uint64_t compositionHash, uint64_t chainIndex,
           uint64_t *upstreamChainIndices, int upstreamChainCount);

    zem::dispatch::Queue *queue;
    void *context;
    WorkerFunction function;
    bool isTrigger;
    int minThreadsNeeded;
    int maxThreadsNeeded;
    uint64_t eventId;
    uint64_t compositionHash;
    int chainCount;
    uint64_t chainIndex;
    uint64_t *upstreamChainIndices;
    int upstreamChainCount;
    // A whole event's trigger worker: where the loop writes the threads it
    // took off the budget for it (it gets no pool), and its chain's minimum.
    int *wholeThreads = nullptr;
    int chainMinThreadsNeeded = 0;
    // Links records that wait to be reused, so that scheduling does not
    // allocate once the process has seen its busiest moment.
    Worker *nextFree = nullptr;
  };

  // The waiting list, oldest first. Only the dequeue loop unlinks nodes, so a
  // pass may walk the nodes it saw while other threads append newer ones.
  class WorkerQueue {
   public:
    struct Node {
      Worker *worker;
      Node *older;
      Node *newer;
    };

    WorkerQueue() = default;
    ~WorkerQueue();
    WorkerQueue(const WorkerQueue &) = delete;
    WorkerQueue &operator=(const WorkerQueue &) = delete;

    void enqueue(Worker *worker);
    // Unlinks any node; its storage is kept for the next enqueue.
    void dequeue(Node *node);
    Node *getOldest() const { return oldest_; }
    Node *getNewest() const { return newest_; }
    // The node after `node` towards the newer end, or null when `node` is
    // `last`: a walk never reads past the newest node it started from.
    static Node *getNextOldest(Node *last, Node *node) { return node == last ? nullptr : node->newer; }
    size_t size() const { return size_; }

   private:
    Node *newest_ = nullptr;
    Node *oldest_ = nullptr;
    Node *freeNodes_ = nullptr;
    size_t size_ = 0;
  };

  // A budget of threads and the claims on it, keyed by worker id: the event
  // identifier for a trigger's claim on the process pool, the chain index for
  // a chain's claim on an event's pool.
  class ThreadPool {
   public:
    // Claims the smaller of `maxThreadsNeeded` and what is available when at
    // least `minThreadsNeeded` is; otherwise changes nothing and claims 0.
    ZEM_INLINABLE bool tryClaimThreads(int minThreadsNeeded, int maxThreadsNeeded, uint64_t workerId,
                                       int &threadsClaimed);
    // Throw std::logic_error for an id that holds no claim.
    int getThreadsClaimed(uint64_t workerId) const;
    ZEM_INLINABLE void returnThreads(uint64_t workerId);
    // Marks a chain done without a claim of its own to give back.
    ZEM_INLINABLE void completeChain(uint64_t chainIndex);
    bool hasClaim(uint64_t workerId) const;
    void setTotalThreads(int threads);

    int getTotalThreads() const { return totalThreads_; }
    int getThreadsAvailable() const { return threadsAvailable_; }
    int getChainCount() const { return chainCount_; }
    void setChainCount(int chainCount) { chainCount_ = chainCount; }
    size_t getCompletedChainCount() const { return completedChainCount_; }
    bool isChainCompleted(uint64_t chainIndex) const {
      return chainIndex < 64 ? (completedChainBits_ >> chainIndex) & 1 : isCompletedBeyondBits(chainIndex);
    }
    // Back to a new pool, keeping the storage.
    void reset();

   private:
    bool isCompletedBeyondBits(uint64_t chainIndex) const;

    int totalThreads_ = 0;
    int threadsAvailable_ = 0;
    std::vector<std::pair<uint64_t, int>> threadsClaimed_;
    int chainCount_ = 0;
    // Every chain asks whether its upstream chains are done, and nearly all
    // events have fewer than 64 chains: those are bits, the rest a list.
    uint64_t completedChainBits_ = 0;
    std::vector<uint64_t> completedChainsBeyondBits_;
    size_t completedChainCount_ = 0;
  };

  ZemThreadManager();
  ~ZemThreadManager();
  ZemThreadManager(const ZemThreadManager &) = delete;
  ZemThreadManager &operator=(const ZemThreadManager &) = delete;

  // Starts the loop that hands out threads and starts workers.
  void enableSchedulingWorkers();
  // Returns once every waiting worker has been started and the loop has
  // ended. Workers scheduled afterwards wait for the next enable.
  void disableSchedulingWorkers();

  void scheduleTriggerWorker(zem::dispatch::Queue *queue, void *context, WorkerFunction function,
                             int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                             const char *compositionIdentifier, int chainCount);
  void scheduleChainWorker(zem::dispatch::Queue *queue, void *context, WorkerFunction function,
                           int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                           const char *compositionIdentifier, uint64_t chainIndex,
                           uint64_t *upstreamChainIndices, int upstreamChainCount);
  void grantThreadsToChain(int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                           const char *compositionIdentifier, uint64_t chainIndex);
  void grantThreadsToSubcomposition(uint64_t eventId, const char *compositionIdentifier, uint64_t chainIndex,
                                    const char *subcompositionIdentifier);
  void returnThreadsForTriggerWorker(uint64_t eventId);
  void returnThreadsForChainWorker(uint64_t eventId, const char *compositionIdentifier, uint64_t chainIndex);

  // An event granted as a whole, the engine's way: its threads come
  // straight off the process budget, without a lock and without an event
  // pool (its chains share them among themselves), and go back to it in one
  // step once it is done (returnWholeEvent). Granted now when workers are
  // started, no trigger worker waits for threads and the budget holds the
  // larger of its minimum and its chains' largest minimum; `threads` is what
  // it holds. False changes nothing.
  bool tryGrantWholeEvent(int minThreadsNeeded, int maxThreadsNeeded, int chainMinThreadsNeeded, int &threads);
  // The same event when it waits: scheduled as a trigger worker, in the same
  // order, granted the same way; once granted, `*threads` holds what it took
  // before its worker starts.
  void scheduleWholeEventWorker(zem::dispatch::Queue *queue, void *context, WorkerFunction function,
                                int minThreadsNeeded, int maxThreadsNeeded, int chainMinThreadsNeeded,
                                uint64_t eventId, const char *compositionIdentifier, int *threads);
  void returnWholeEvent(int threads);
  // Whether workers are started now.
  bool isSchedulingWorkers() const { return schedulingOn_.load(); }

  // Snapshots for diagnostics: threads the process pool has left, and
  // threads left in the pool of (event, composition), -1 when there is none.
  int getProcessThreadsAvailable();
  int getEventThreadsAvailable(uint64_t eventId, const char *compositionIdentifier);

 private:
  // A mutex that spins a little before it sleeps: the regions it guards last
  // well under a microsecond, less than a trip through the scheduler. Free,
  // it is taken and let go with one atomic step each, where the library's
  // mutex costs a call and some forty instructions either way, on every
  // chain's path.
  class BriefLock {
   public:
    BriefLock() = default;
    BriefLock(const BriefLock &) = delete;
    BriefLock &operator=(const BriefLock &) = delete;
    void lock() {
      if (!try_lock()) lockSlowly();
    }
    void unlock() {
      if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) wakeOne();
    }
    bool try_lock() {
      int free = kFree;
      return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }

   private:
    static constexpr int kFree = 0, kHeld = 1, kHeldWithSleepers = 2;
    void lockSlowly();
    void wakeOne();
    std::atomic<int> state_{kFree};
  };

  struct EventPool {
    uint64_t eventId;
    uint64_t compositionHash;
    ThreadPool pool;
  };

  static void runDequeueLoop(void *manager);
  // One pass or more, until there are workers to start or the loop should
  // end; fills workersToStart_ and returns whether to keep dequeuing.
  bool dequeueWorkers();
  void enqueueWorker(const Worker &worker);
  void waitForWorkersWaitingSignal();
  void signalWorkersWaiting();

  // Event pools; callers hold threadPoolMutex_.
  static constexpr size_t kNoPool = ~size_t(0);
  ZEM_INLINABLE ThreadPool *returnChainLocked(uint64_t eventId, uint64_t compositionHash, uint64_t chainIndex);
  ZEM_INLINABLE size_t findEventPoolIndex(uint64_t eventId, uint64_t compositionHash) const;
  ZEM_INLINABLE ThreadPool *findEventPool(uint64_t eventId, uint64_t compositionHash);
  ThreadPool &findOrCreateEventPool(uint64_t eventId, uint64_t compositionHash);
  void removeEventPoolAt(size_t index);
  bool eventHasPools(uint64_t eventId) const;

  // Guarded by workersWaitingMutex_. The waiting workers, in order of
  // arrival, in two lists: trigger workers that wait for the process pool,
  // and the rest (chain workers, and trigger workers that reuse their parent
  // chain's event), which wait for their event's pool. A pass thus stops at
  // the first trigger held back without walking past every later one to
  // reach the chains behind it; what each worker is granted is the same as
  // if all waited in one list.
  WorkerQueue triggersWaiting_;
  WorkerQueue othersWaiting_;
  Worker *freeWorkers_ = nullptr;
  bool schedulingEnabled_ = false;
  // Copies of the above for the grants that take no place in the lists:
  // written under workersWaitingMutex_, read without it. A return of
  // threads wakes the loop only while a worker waits for them.
  std::atomic<bool> schedulingOn_{false};
  std::atomic<size_t> triggersWaitingCount_{0};
  std::atomic<size_t> waitingCount_{0};
  bool keepDequeuing_ = false;
  bool loopRunning_ = false;

  // What the process budget has left: every claim on it takes from here
  // first (a whole event's with no lock), so processPool_ below, which
  // records the other claims, always has room for them. On a line of its
  // own: a whole event takes from it on the thread that fires and gives
  // back on its worker, and the flags above, which both only read, would
  // otherwise be missed by each every time the other wrote it.
  alignas(128) std::atomic<int> processThreadsFree_{kTotalThreads};
  inline bool takeProcessThreads(int minThreadsNeeded, int maxThreadsNeeded, int &threads);
  // Callers hold threadPoolMutex_.
  bool claimProcessThreads(int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId, int &threads);
  void returnProcessThreads(uint64_t eventId);

  // Guarded by threadPoolMutex_. Event pools live in the first
  // eventPoolCount_ slots; the slots after them keep their storage for reuse.
  alignas(128) ThreadPool processPool_;
  std::vector<EventPool> eventPools_;
  size_t eventPoolCount_ = 0;

  // The two regions never nest.
  BriefLock workersWaitingMutex_;
  BriefLock threadPoolMutex_;
  std::condition_variable_any loopEnded_;
  zem::dispatch::Semaphore *workersWaitingSemaphore_;

  // Touched by the loop alone.
  std::vector<Worker *> workersToStart_;
  std::vector<WorkerQueue::Node *> triggersToUnlink_;
  std::vector<WorkerQueue::Node *> othersToUnlink_;
};

// The flat interface of generated code. Each call finds the manager through
// the composition state (runtime state, persistent state, thread manager) and
// acts on behalf of the state's composition. The logic errors of the methods
// above pass through; called from a worker the manager started, as generated
// code does, they end up logged at that worker's boundary.
extern "C" {
void zemScheduleTriggerWorker(ZemCompositionState *compositionState, zem::dispatch::Queue *triggerQueue,
                              void *workerContext, void (*workerFunction)(void *), int minThreadsNeeded,
                              int maxThreadsNeeded, uint64_t eventId, int chainCount);
void zemScheduleChainWorker(ZemCompositionState *compositionState, zem::dispatch::Queue *queue,
                            void *workerContext, void (*workerFunction)(void *), int minThreadsNeeded,
                            int maxThreadsNeeded, uint64_t eventId, uint64_t chainIndex,
                            uint64_t *upstreamChainIndices, int upstreamChainCount);
void zemGrantThreadsToChain(ZemCompositionState *compositionState, int minThreadsNeeded, int maxThreadsNeeded,
                            uint64_t eventId, uint64_t chainIndex);
void zemGrantThreadsToSubcomposition(ZemCompositionState *compositionState, uint64_t eventId, uint64_t chainIndex,
                                     const char *subcompositionIdentifier);
void zemReturnThreadsForTriggerWorker(ZemCompositionState *compositionState, uint64_t eventId);
void zemReturnThreadsForChainWorker(ZemCompositionState *compositionState, uint64_t eventId, uint64_t chainIndex);
}

// The engine's grants and returns: every event is granted as a whole
// (ZemThreadManager::tryGrantWholeEvent and the like), the manager found
// through the composition state as the flat calls find it.
namespace zem::threads {
bool tryGrantWholeEvent(ZemCompositionState *compositionState, int minThreadsNeeded, int maxThreadsNeeded,
                        int chainMinThreadsNeeded, int &threads);
void scheduleWholeEventWorker(ZemCompositionState *compositionState, zem::dispatch::Queue *triggerQueue,
                              void *workerContext, void (*workerFunction)(void *), int minThreadsNeeded,
                              int maxThreadsNeeded, int chainMinThreadsNeeded, uint64_t eventId, int *threads);
void returnWholeEvent(ZemCompositionState *compositionState, int threads);
}  // namespace zem::threads
