#include "runtime/thread_manager.h"

#include <linux/futex.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>

#include "platform/cpu/relax.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"

namespace dispatch = zem::dispatch;

namespace {

constexpr uint64_t kNoChainIndex = ~0ull;

const char *const kNotEnoughThreadsForChain = "Not enough threads available in the thread pool to execute the chain.";
const char *const kNoClaimToGet = "Couldn't find worker in thread pool to get its claimed threads.";
const char *const kNoClaimToReturn = "Couldn't find worker in thread pool to return its threads.";

// Out of the grant and return paths, which every chain takes, so that they
// stay small enough to be inlined.
[[noreturn, gnu::cold, gnu::noinline]] void fail(const char *message) { throw std::logic_error(message); }

// Worker records come back here from the threads that ran them. Many threads
// push; a scheduler takes the whole stack at once, which needs no lock and
// cannot suffer from a record being popped and pushed again meanwhile. The
// stack is process-wide so that a worker still queued when its manager goes
// away has somewhere to return its record.
std::atomic<ZemThreadManager::Worker *> returnedWorkers{nullptr};

void recycleWorker(ZemThreadManager::Worker *worker) {
  ZemThreadManager::Worker *top = returnedWorkers.load(std::memory_order_relaxed);
  do {
    worker->nextFree = top;
  } while (!returnedWorkers.compare_exchange_weak(top, worker, std::memory_order_release, std::memory_order_relaxed));
}

ZemThreadManager::Worker *takeReturnedWorkers() {
  return returnedWorkers.exchange(nullptr, std::memory_order_acquire);
}

// Sets how many of the available threads a claim takes, and whether it can
// have them: none unless its minimum is free, else as many as it may use.
bool fitClaim(int available, int minThreadsNeeded, int maxThreadsNeeded, int &threads) {
  if (available < minThreadsNeeded) {
    threads = 0;
    return false;
  }
  // A negative maximum claims nothing rather than adding to the budget.
  threads = std::max(0, std::min(maxThreadsNeeded, available));
  return true;
}

// The boundary of every worker the manager starts. An exception that left a
// worker would end the process, so it stops here and is logged whole.
void runWorker(void *record) {
  auto *worker = static_cast<ZemThreadManager::Worker *>(record);
  ZemThreadManager::WorkerFunction function = worker->function;
  void *context = worker->context;
  recycleWorker(worker);
  try {
    function(context);
  } catch (const std::exception &exception) {
    ZEM_LOG("Error: %s", exception.what());
  } catch (...) {
    ZEM_LOG("Error: A worker ended with an exception that carries no message.");
  }
}

// Chain workers claim from their event's pool, and a trigger worker with a
// negative count reuses the event of the parent chain that runs its
// subcomposition: neither waits for the process pool.
bool claimsFromProcessPool(const ZemThreadManager::Worker &worker) {
  return worker.isTrigger && worker.minThreadsNeeded >= 0 && worker.maxThreadsNeeded >= 0;
}

}  // namespace

// ---- Worker -------------------------------------------------------------------

ZemThreadManager::Worker::Worker(dispatch::Queue *queue, void *context, WorkerFunction function,
                                 int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                                 uint64_t compositionHash, int chainCount)
    : queue(queue),
      context(context),
      function(function),
      isTrigger(true),
      minThreadsNeeded(minThreadsNeeded),
      maxThreadsNeeded(maxThreadsNeeded),
      eventId(eventId),
      compositionHash(compositionHash),
      chainCount(chainCount),
      chainIndex(kNoChainIndex),
      upstreamChainIndices(nullptr),
      upstreamChainCount(0) {}

ZemThreadManager::Worker::Worker(dispatch::Queue *queue, void *context, WorkerFunction function,
                                 int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                                 uint64_t compositionHash, uint64_t chainIndex, uint64_t *upstreamChainIndices,
                                 int upstreamChainCount)
    : queue(queue),
      context(context),
      function(function),
      isTrigger(false),
      minThreadsNeeded(minThreadsNeeded),
      maxThreadsNeeded(maxThreadsNeeded),
      eventId(eventId),
      compositionHash(compositionHash),
      chainCount(-1),
      chainIndex(chainIndex),
      upstreamChainIndices(upstreamChainIndices),
      upstreamChainCount(upstreamChainCount) {}

// ---- WorkerQueue --------------------------------------------------------------

ZemThreadManager::WorkerQueue::~WorkerQueue() {
  for (Node *node = oldest_; node;) {
    Node *newer = node->newer;
    delete node;
    node = newer;
  }
  for (Node *node = freeNodes_; node;) {
    Node *next = node->newer;
    delete node;
    node = next;
  }
}

void ZemThreadManager::WorkerQueue::enqueue(Worker *worker) {
  Node *node = freeNodes_;
  if (node)
    freeNodes_ = node->newer;
  else
    node = new Node;
  node->worker = worker;
  node->older = newest_;
  node->newer = nullptr;
  if (newest_)
    newest_->newer = node;
  else
    oldest_ = node;
  newest_ = node;
  ++size_;
}

void ZemThreadManager::WorkerQueue::dequeue(Node *node) {
  if (node->older)
    node->older->newer = node->newer;
  else
    oldest_ = node->newer;
  if (node->newer)
    node->newer->older = node->older;
  else
    newest_ = node->older;
  --size_;
  node->worker = nullptr;
  node->older = nullptr;
  node->newer = freeNodes_;
  freeNodes_ = node;
}

// ---- ThreadPool ---------------------------------------------------------------

bool ZemThreadManager::ThreadPool::tryClaimThreads(int minThreadsNeeded, int maxThreadsNeeded, uint64_t workerId,
                                                   int &threadsClaimed) {
  if (!fitClaim(threadsAvailable_, minThreadsNeeded, maxThreadsNeeded, threadsClaimed)) return false;
  threadsAvailable_ -= threadsClaimed;
  for (auto &claim : threadsClaimed_) {
    if (claim.first == workerId) {
      claim.second = threadsClaimed;
      return true;
    }
  }
  threadsClaimed_.emplace_back(workerId, threadsClaimed);
  return true;
}

bool ZemThreadManager::ThreadPool::hasClaim(uint64_t workerId) const {
  for (const auto &claim : threadsClaimed_)
    if (claim.first == workerId) return true;
  return false;
}

int ZemThreadManager::ThreadPool::getThreadsClaimed(uint64_t workerId) const {
  for (const auto &claim : threadsClaimed_)
    if (claim.first == workerId) return claim.second;
  fail(kNoClaimToGet);
}

void ZemThreadManager::ThreadPool::returnThreads(uint64_t workerId) {
  auto claim = std::find_if(threadsClaimed_.begin(), threadsClaimed_.end(),
                            [workerId](const auto &entry) { return entry.first == workerId; });
  if (claim == threadsClaimed_.end()) fail(kNoClaimToReturn);
  threadsAvailable_ += claim->second;
  completeChain(workerId);
  *claim = threadsClaimed_.back();
  threadsClaimed_.pop_back();
}

void ZemThreadManager::ThreadPool::completeChain(uint64_t chainIndex) {
  if (chainCount_ <= 0 || isChainCompleted(chainIndex)) return;
  if (chainIndex < 64)
    completedChainBits_ |= uint64_t{1} << chainIndex;
  else
    completedChainsBeyondBits_.push_back(chainIndex);
  ++completedChainCount_;
}

void ZemThreadManager::ThreadPool::setTotalThreads(int threads) {
  totalThreads_ = threads;
  threadsAvailable_ = threads;
}

bool ZemThreadManager::ThreadPool::isCompletedBeyondBits(uint64_t chainIndex) const {
  return std::find(completedChainsBeyondBits_.begin(), completedChainsBeyondBits_.end(), chainIndex) !=
         completedChainsBeyondBits_.end();
}

void ZemThreadManager::ThreadPool::reset() {
  totalThreads_ = 0;
  threadsAvailable_ = 0;
  threadsClaimed_.clear();
  chainCount_ = 0;
  completedChainBits_ = 0;
  completedChainsBeyondBits_.clear();
  completedChainCount_ = 0;
}

// ---- ZemThreadManager ---------------------------------------------------------

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the lock's state is the word its sleepers wait on");

void ZemThreadManager::BriefLock::lockSlowly() {
  // The holder is most likely on another core and about to let go.
  for (int spins = 0; spins < 100; ++spins) {
    zem::cpu::relax();
    if (state_.load(std::memory_order_relaxed) == kFree && try_lock()) return;
  }
  // Whoever takes it this way marks it as slept on, as others may still
  // sleep; the cost is a wake-up call too many at its unlock.
  while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree)
    syscall(SYS_futex, reinterpret_cast<int *>(&state_), FUTEX_WAIT_PRIVATE, kHeldWithSleepers, nullptr, nullptr, 0);
}

void ZemThreadManager::BriefLock::wakeOne() {
  syscall(SYS_futex, reinterpret_cast<int *>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

ZemThreadManager::ZemThreadManager() : workersWaitingSemaphore_(dispatch::semaphoreCreate(0)) {
  processPool_.setTotalThreads(kTotalThreads);
  workersToStart_.reserve(64);
  triggersToUnlink_.reserve(64);
  othersToUnlink_.reserve(64);
}

ZemThreadManager::~ZemThreadManager() {
  // Normally scheduling was disabled when the composition stopped. If not,
  // the loop is ended here without waiting for workers that may never get
  // their threads.
  {
    std::unique_lock lock(workersWaitingMutex_);
    schedulingEnabled_ = false;
    schedulingOn_.store(false);
    keepDequeuing_ = false;
    signalWorkersWaiting();
    loopEnded_.wait(lock, [this] { return !loopRunning_; });
  }
  // Workers that never started: their contexts belong to the code that
  // scheduled them, their records and upstream arrays to us.
  for (WorkerQueue *waiting : {&triggersWaiting_, &othersWaiting_}) {
    for (WorkerQueue::Node *node = waiting->getOldest(); node; node = node->newer) {
      free(node->worker->upstreamChainIndices);
      delete node->worker;
    }
  }
  for (Worker *worker = freeWorkers_; worker;) {
    Worker *next = worker->nextFree;
    delete worker;
    worker = next;
  }
  dispatch::release(reinterpret_cast<dispatch::Object *>(workersWaitingSemaphore_));
}

void ZemThreadManager::signalWorkersWaiting() { dispatch::semaphoreSignal(workersWaitingSemaphore_); }

void ZemThreadManager::waitForWorkersWaitingSignal() {
  dispatch::semaphoreWait(workersWaitingSemaphore_, dispatch::kTimeForever);
  // Signals that arrived meanwhile are answered by the same pass: it reads
  // the state that their changes left.
  while (dispatch::semaphoreWait(workersWaitingSemaphore_, dispatch::kTimeNow) == 0) {
  }
}

void ZemThreadManager::enableSchedulingWorkers() {
  bool startLoop = false;
  {
    std::lock_guard lock(workersWaitingMutex_);
    schedulingEnabled_ = true;
    schedulingOn_.store(true);
    keepDequeuing_ = true;
    if (!loopRunning_) {
      loopRunning_ = true;
      startLoop = true;
    }
  }
  if (startLoop) dispatch::asyncF(dispatch::globalQueue(dispatch::Priority::High), this, runDequeueLoop);
}

void ZemThreadManager::disableSchedulingWorkers() {
  std::unique_lock lock(workersWaitingMutex_);
  schedulingEnabled_ = false;
  schedulingOn_.store(false);
  // The signal wakes the loop so that it notices; one that finds no loop is
  // kept for the next enable, which does no harm.
  signalWorkersWaiting();
  loopEnded_.wait(lock, [this] { return !loopRunning_; });
}

void ZemThreadManager::runDequeueLoop(void *argument) {
  auto *manager = static_cast<ZemThreadManager *>(argument);
  for (;;) {
    bool keepDequeuing = true;
    try {
      keepDequeuing = manager->dequeueWorkers();
    } catch (const std::exception &exception) {
      // Only running out of memory can get here; the next signal retries.
      ZEM_LOG("Error: %s", exception.what());
    }
    for (Worker *worker : manager->workersToStart_) dispatch::asyncF(worker->queue, worker, runWorker);
    manager->workersToStart_.clear();
    if (keepDequeuing) continue;

    std::lock_guard lock(manager->workersWaitingMutex_);
    // Enabled again while this pass was ending: carry on as the same loop.
    if (manager->keepDequeuing_) continue;
    manager->loopRunning_ = false;
    manager->loopEnded_.notify_all();
    return;
  }
}

bool ZemThreadManager::dequeueWorkers() {
  workersToStart_.clear();
  triggersToUnlink_.clear();
  othersToUnlink_.clear();
  for (;;) {
    waitForWorkersWaitingSignal();

    WorkerQueue::Node *oldestTrigger, *newestTrigger, *oldestOther, *newestOther;
    {
      std::lock_guard lock(workersWaitingMutex_);
      oldestTrigger = triggersWaiting_.getOldest();
      newestTrigger = triggersWaiting_.getNewest();
      oldestOther = othersWaiting_.getOldest();
      newestOther = othersWaiting_.getNewest();
      // Marking and starting must not fail half way for want of room.
      triggersToUnlink_.reserve(triggersWaiting_.size());
      othersToUnlink_.reserve(othersWaiting_.size());
      workersToStart_.reserve(triggersWaiting_.size() + othersWaiting_.size());
    }

    int chainWarnings = 0;
    if (oldestTrigger || oldestOther) {
      std::lock_guard lock(threadPoolMutex_);
      // Triggers are served in order of arrival: the first that cannot get
      // its minimum holds back every later one, even one that would fit.
      for (WorkerQueue::Node *node = oldestTrigger; node; node = WorkerQueue::getNextOldest(newestTrigger, node)) {
        Worker &worker = *node->worker;
        int claimed;
        if (worker.wholeThreads) {
          if (!takeProcessThreads(std::max(worker.minThreadsNeeded, worker.chainMinThreadsNeeded),
                                  worker.maxThreadsNeeded, claimed))
            break;
          *worker.wholeThreads = claimed;
          triggersToUnlink_.push_back(node);
          continue;
        }
        if (!claimProcessThreads(worker.minThreadsNeeded, worker.maxThreadsNeeded, worker.eventId, claimed)) break;
        ThreadPool &pool = findOrCreateEventPool(worker.eventId, worker.compositionHash);
        pool.setTotalThreads(claimed);
        pool.setChainCount(worker.chainCount);
        triggersToUnlink_.push_back(node);
      }

      for (WorkerQueue::Node *node = oldestOther; node; node = WorkerQueue::getNextOldest(newestOther, node)) {
        Worker &worker = *node->worker;
        ThreadPool &pool = findOrCreateEventPool(worker.eventId, worker.compositionHash);
        if (worker.isTrigger) {
          // Runs on threads its parent's chain already holds.
          pool.setChainCount(worker.chainCount);
          othersToUnlink_.push_back(node);
          continue;
        }
        bool upstreamDone = true;
        for (int i = 0; i < worker.upstreamChainCount && upstreamDone; ++i)
          upstreamDone = pool.isChainCompleted(worker.upstreamChainIndices[i]);
        if (!upstreamDone) continue;
        // A chain that wants more than its event's pool holds in all would
        // wait for ever; it runs with what the pool can give instead.
        if (worker.minThreadsNeeded > pool.getTotalThreads()) {
          worker.minThreadsNeeded = pool.getTotalThreads();
          ++chainWarnings;
        }
        int claimed;
        if (pool.tryClaimThreads(worker.minThreadsNeeded, worker.maxThreadsNeeded, worker.chainIndex, claimed)) {
          free(worker.upstreamChainIndices);
          worker.upstreamChainIndices = nullptr;
          othersToUnlink_.push_back(node);
        }
      }
    }
    for (int i = 0; i < chainWarnings; ++i)
      ZEM_LOG("Warning: Couldn't allocate as many threads to a chain worker as it requires.");

    bool keepDequeuing;
    {
      std::lock_guard lock(workersWaitingMutex_);
      for (WorkerQueue::Node *node : triggersToUnlink_) {
        workersToStart_.push_back(node->worker);
        triggersWaiting_.dequeue(node);
        triggersWaitingCount_.fetch_sub(1);
        waitingCount_.fetch_sub(1);
      }
      for (WorkerQueue::Node *node : othersToUnlink_) {
        workersToStart_.push_back(node->worker);
        othersWaiting_.dequeue(node);
        waitingCount_.fetch_sub(1);
      }
      if (!schedulingEnabled_ && triggersWaiting_.size() == 0 && othersWaiting_.size() == 0) keepDequeuing_ = false;
      keepDequeuing = keepDequeuing_;
    }
    triggersToUnlink_.clear();
    othersToUnlink_.clear();
    if (!workersToStart_.empty() || !keepDequeuing) return keepDequeuing;
  }
}

void ZemThreadManager::enqueueWorker(const Worker &worker) {
  if (!worker.queue || !worker.function) {
    // The dispatch layer would drop it without a word.
    ZEM_LOG("Error: A %s worker of event %llu was scheduled without a %s; it is not run.",
            worker.isTrigger ? "trigger" : "chain", static_cast<unsigned long long>(worker.eventId),
            worker.queue ? "function" : "queue");
    free(worker.upstreamChainIndices);
    return;
  }
  {
    std::lock_guard lock(workersWaitingMutex_);
    if (!freeWorkers_) freeWorkers_ = takeReturnedWorkers();
    Worker *record = freeWorkers_;
    if (record) {
      freeWorkers_ = record->nextFree;
      *record = worker;
    } else {
      record = new Worker(worker);
    }
    record->nextFree = nullptr;
    bool fromProcessPool = claimsFromProcessPool(worker);
    (fromProcessPool ? triggersWaiting_ : othersWaiting_).enqueue(record);
    if (fromProcessPool) triggersWaitingCount_.fetch_add(1);
    waitingCount_.fetch_add(1);
  }
  signalWorkersWaiting();
}

void ZemThreadManager::scheduleTriggerWorker(dispatch::Queue *queue, void *context, WorkerFunction function,
                                             int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                                             const char *compositionIdentifier, int chainCount) {
  if (minThreadsNeeded > kTotalThreads) {
    // Kept at this place so that log readers can match the line.
    ZemLog("ZemThreadManager.cc", 429, "scheduleTriggerWorker",
           "Warning: Couldn't allocate as many threads to a trigger worker as it requires.");
    minThreadsNeeded = kTotalThreads;
  }
  Worker worker(queue, context, function, minThreadsNeeded, maxThreadsNeeded, eventId,
                ZemRuntimeUtilities::hash(compositionIdentifier), chainCount);
  enqueueWorker(worker);
}

void ZemThreadManager::scheduleChainWorker(dispatch::Queue *queue, void *context, WorkerFunction function,
                                           int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                                           const char *compositionIdentifier, uint64_t chainIndex,
                                           uint64_t *upstreamChainIndices, int upstreamChainCount) {
  Worker worker(queue, context, function, minThreadsNeeded, maxThreadsNeeded, eventId,
                ZemRuntimeUtilities::hash(compositionIdentifier), chainIndex, upstreamChainIndices,
                std::max(0, upstreamChainCount));
  enqueueWorker(worker);
}

void ZemThreadManager::grantThreadsToChain(int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                                           const char *compositionIdentifier, uint64_t chainIndex) {
  uint64_t compositionHash = ZemRuntimeUtilities::hash(compositionIdentifier);
  std::lock_guard lock(threadPoolMutex_);
  int claimed;
  if (!findOrCreateEventPool(eventId, compositionHash)
           .tryClaimThreads(minThreadsNeeded, maxThreadsNeeded, chainIndex, claimed))
    fail(kNotEnoughThreadsForChain);
  // A claim only ever takes threads, so it cannot let a waiting worker start:
  // no pass is asked for.
}

void ZemThreadManager::grantThreadsToSubcomposition(uint64_t eventId, const char *compositionIdentifier,
                                                    uint64_t chainIndex, const char *subcompositionIdentifier) {
  uint64_t compositionHash = ZemRuntimeUtilities::hash(compositionIdentifier);
  uint64_t subcompositionHash = ZemRuntimeUtilities::hash(subcompositionIdentifier);
  std::lock_guard lock(threadPoolMutex_);
  ThreadPool *pool = findEventPool(eventId, compositionHash);
  if (!pool) fail(kNoClaimToGet);
  int threads = pool->getThreadsClaimed(chainIndex);
  findOrCreateEventPool(eventId, subcompositionHash).setTotalThreads(threads);
}

void ZemThreadManager::returnThreadsForTriggerWorker(uint64_t eventId) {
  {
    std::lock_guard lock(threadPoolMutex_);
    if (!processPool_.hasClaim(eventId)) fail(kNoClaimToReturn);
    for (size_t i = eventPoolCount_; i-- > 0;)
      if (eventPools_[i].eventId == eventId) removeEventPoolAt(i);
    returnProcessThreads(eventId);
  }
  // A worker that starts waiting after this look finds the threads back.
  if (waitingCount_.load() != 0) signalWorkersWaiting();
}

void ZemThreadManager::returnThreadsForChainWorker(uint64_t eventId, const char *compositionIdentifier,
                                                   uint64_t chainIndex) {
  uint64_t compositionHash = ZemRuntimeUtilities::hash(compositionIdentifier);
  {
    std::lock_guard lock(threadPoolMutex_);
    returnChainLocked(eventId, compositionHash, chainIndex);
  }
  if (waitingCount_.load() != 0) signalWorkersWaiting();
}

// The event's pool, or null when this return completed its last chain and
// removed it.
ZemThreadManager::ThreadPool *ZemThreadManager::returnChainLocked(uint64_t eventId, uint64_t compositionHash,
                                                                 uint64_t chainIndex) {
  size_t index = findEventPoolIndex(eventId, compositionHash);
  if (index == kNoPool) fail(kNoClaimToReturn);
  ThreadPool &pool = eventPools_[index].pool;
  pool.returnThreads(chainIndex);
  if (pool.getCompletedChainCount() != static_cast<size_t>(std::max(0, pool.getChainCount()))) return &pool;
  removeEventPoolAt(index);
  // The event's claim on the process pool goes back with its last pool.
  if (!eventHasPools(eventId) && processPool_.hasClaim(eventId)) returnProcessThreads(eventId);
  return nullptr;
}

bool ZemThreadManager::tryGrantWholeEvent(int minThreadsNeeded, int maxThreadsNeeded, int chainMinThreadsNeeded,
                                          int &threads) {
  threads = 0;
  if (minThreadsNeeded < 0 || maxThreadsNeeded < 0 || minThreadsNeeded > kTotalThreads) return false;
  if (!schedulingOn_.load() || triggersWaitingCount_.load() != 0) return false;
  // The chain's minimum must fit what the trigger gets, or its own claim
  // would fail; the chain takes its share of that, as it would from an
  // event pool.
  if (chainMinThreadsNeeded > maxThreadsNeeded) return false;
  return takeProcessThreads(std::max(minThreadsNeeded, chainMinThreadsNeeded), maxThreadsNeeded, threads);
}

void ZemThreadManager::scheduleWholeEventWorker(dispatch::Queue *queue, void *context, WorkerFunction function,
                                                int minThreadsNeeded, int maxThreadsNeeded,
                                                int chainMinThreadsNeeded, uint64_t eventId,
                                                const char *compositionIdentifier, int *threads) {
  // As any trigger worker's: else it would wait for more than there is.
  if (std::max(minThreadsNeeded, chainMinThreadsNeeded) > kTotalThreads) {
    ZemLog("ZemThreadManager.cc", 429, "scheduleTriggerWorker",
           "Warning: Couldn't allocate as many threads to a trigger worker as it requires.");
    minThreadsNeeded = std::min(minThreadsNeeded, kTotalThreads);
    chainMinThreadsNeeded = std::min(chainMinThreadsNeeded, kTotalThreads);
  }
  Worker worker(queue, context, function, minThreadsNeeded, maxThreadsNeeded, eventId,
                ZemRuntimeUtilities::hash(compositionIdentifier), 1);
  worker.wholeThreads = threads;
  worker.chainMinThreadsNeeded = chainMinThreadsNeeded;
  enqueueWorker(worker);
}

void ZemThreadManager::returnWholeEvent(int threads) {
  processThreadsFree_.fetch_add(threads);
  // A worker that starts waiting after this look finds the threads back.
  if (waitingCount_.load() != 0) signalWorkersWaiting();
}

bool ZemThreadManager::takeProcessThreads(int minThreadsNeeded, int maxThreadsNeeded, int &threads) {
  int available = processThreadsFree_.load();
  do {
    if (!fitClaim(available, minThreadsNeeded, maxThreadsNeeded, threads)) return false;
  } while (!processThreadsFree_.compare_exchange_weak(available, available - threads));
  return true;
}

bool ZemThreadManager::claimProcessThreads(int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                                           int &threads) {
  if (!takeProcessThreads(minThreadsNeeded, maxThreadsNeeded, threads)) return false;
  int recorded;
  processPool_.tryClaimThreads(threads, threads, eventId, recorded);
  return true;
}

void ZemThreadManager::returnProcessThreads(uint64_t eventId) {
  int threads = processPool_.getThreadsClaimed(eventId);
  processPool_.returnThreads(eventId);
  processThreadsFree_.fetch_add(threads);
}

int ZemThreadManager::getProcessThreadsAvailable() { return processThreadsFree_.load(); }

int ZemThreadManager::getEventThreadsAvailable(uint64_t eventId, const char *compositionIdentifier) {
  uint64_t compositionHash = ZemRuntimeUtilities::hash(compositionIdentifier);
  std::lock_guard lock(threadPoolMutex_);
  ThreadPool *pool = findEventPool(eventId, compositionHash);
  return pool ? pool->getThreadsAvailable() : -1;
}

size_t ZemThreadManager::findEventPoolIndex(uint64_t eventId, uint64_t compositionHash) const {
  for (size_t i = 0; i < eventPoolCount_; ++i)
    if (eventPools_[i].eventId == eventId && eventPools_[i].compositionHash == compositionHash) return i;
  return kNoPool;
}

ZemThreadManager::ThreadPool *ZemThreadManager::findEventPool(uint64_t eventId, uint64_t compositionHash) {
  size_t index = findEventPoolIndex(eventId, compositionHash);
  return index == kNoPool ? nullptr : &eventPools_[index].pool;
}

ZemThreadManager::ThreadPool &ZemThreadManager::findOrCreateEventPool(uint64_t eventId, uint64_t compositionHash) {
  if (ThreadPool *pool = findEventPool(eventId, compositionHash)) return *pool;
  if (eventPoolCount_ == eventPools_.size()) eventPools_.push_back(EventPool{0, 0, ThreadPool()});
  EventPool &slot = eventPools_[eventPoolCount_++];
  slot.eventId = eventId;
  slot.compositionHash = compositionHash;
  slot.pool.reset();
  return slot.pool;
}

void ZemThreadManager::removeEventPoolAt(size_t index) {
  // The last live slot takes its place; the removed one keeps its storage
  // beyond the live slots for the next pool.
  --eventPoolCount_;
  if (index != eventPoolCount_) std::swap(eventPools_[index], eventPools_[eventPoolCount_]);
}

bool ZemThreadManager::eventHasPools(uint64_t eventId) const {
  for (size_t i = 0; i < eventPoolCount_; ++i)
    if (eventPools_[i].eventId == eventId) return true;
  return false;
}

// ---- Flat interface -----------------------------------------------------------

namespace {

// Composition state -> runtime state -> persistent state -> thread manager.
// Null only when generated code passes a state it never made; that is logged
// and the call does nothing.
[[gnu::cold, gnu::noinline]] void logNoThreadManager(const char *function) {
  ZemLog(__FILE__, __LINE__, function, "Error: %s was called without a running composition's state.", function);
}

inline ZemThreadManager *threadManagerOf(ZemCompositionState *compositionState, const char *function) {
  ZemRuntimeState *runtimeState =
      compositionState ? static_cast<ZemRuntimeState *>(compositionState->runtimeState) : nullptr;
  ZemRuntimePersistentState *persistentState = runtimeState ? runtimeState->getPersistentState() : nullptr;
  if (!persistentState || !persistentState->threadManager) [[unlikely]] {
    logNoThreadManager(function);
    return nullptr;
  }
  return persistentState->threadManager;
}

}  // namespace

namespace zem::threads {

// Flattened: the manager's take from the process budget is inlined into its
// grant here, one call fewer per event.
[[gnu::flatten]] bool tryGrantWholeEvent(ZemCompositionState *compositionState, int minThreadsNeeded,
                                         int maxThreadsNeeded, int chainMinThreadsNeeded, int &threads) {
  ZemThreadManager *manager = threadManagerOf(compositionState, "tryGrantWholeEvent");
  threads = 0;
  return manager && manager->tryGrantWholeEvent(minThreadsNeeded, maxThreadsNeeded, chainMinThreadsNeeded, threads);
}

void scheduleWholeEventWorker(ZemCompositionState *compositionState, dispatch::Queue *triggerQueue,
                              void *workerContext, void (*workerFunction)(void *), int minThreadsNeeded,
                              int maxThreadsNeeded, int chainMinThreadsNeeded, uint64_t eventId, int *threads) {
  if (ZemThreadManager *manager = threadManagerOf(compositionState, "scheduleWholeEventWorker"))
    manager->scheduleWholeEventWorker(triggerQueue, workerContext, workerFunction, minThreadsNeeded,
                                      maxThreadsNeeded, chainMinThreadsNeeded, eventId,
                                      compositionState->compositionIdentifier, threads);
}

[[gnu::flatten]] void returnWholeEvent(ZemCompositionState *compositionState, int threads) {
  if (ZemThreadManager *manager = threadManagerOf(compositionState, "returnWholeEvent"))
    manager->returnWholeEvent(threads);
}

}  // namespace zem::threads

extern "C" {

void zemScheduleTriggerWorker(ZemCompositionState *compositionState, dispatch::Queue *triggerQueue,
                              void *workerContext, void (*workerFunction)(void *), int minThreadsNeeded,
                              int maxThreadsNeeded, uint64_t eventId, int chainCount) {
  if (ZemThreadManager *manager = threadManagerOf(compositionState, __func__))
    manager->scheduleTriggerWorker(triggerQueue, workerContext, workerFunction, minThreadsNeeded, maxThreadsNeeded,
                                   eventId, compositionState->compositionIdentifier, chainCount);
}

void zemScheduleChainWorker(ZemCompositionState *compositionState, dispatch::Queue *queue, void *workerContext,
                            void (*workerFunction)(void *), int minThreadsNeeded, int maxThreadsNeeded,
                            uint64_t eventId, uint64_t chainIndex, uint64_t *upstreamChainIndices,
                            int upstreamChainCount) {
  ZemThreadManager *manager = threadManagerOf(compositionState, __func__);
  if (!manager) {
    free(upstreamChainIndices);
    return;
  }
  manager->scheduleChainWorker(queue, workerContext, workerFunction, minThreadsNeeded, maxThreadsNeeded, eventId,
                               compositionState->compositionIdentifier, chainIndex, upstreamChainIndices,
                               upstreamChainCount);
}

void zemGrantThreadsToChain(ZemCompositionState *compositionState, int minThreadsNeeded, int maxThreadsNeeded,
                            uint64_t eventId, uint64_t chainIndex) {
  if (ZemThreadManager *manager = threadManagerOf(compositionState, __func__))
    manager->grantThreadsToChain(minThreadsNeeded, maxThreadsNeeded, eventId, compositionState->compositionIdentifier,
                                 chainIndex);
}

void zemGrantThreadsToSubcomposition(ZemCompositionState *compositionState, uint64_t eventId, uint64_t chainIndex,
                                     const char *subcompositionIdentifier) {
  if (ZemThreadManager *manager = threadManagerOf(compositionState, __func__))
    manager->grantThreadsToSubcomposition(eventId, compositionState->compositionIdentifier, chainIndex,
                                          subcompositionIdentifier);
}

void zemReturnThreadsForTriggerWorker(ZemCompositionState *compositionState, uint64_t eventId) {
  if (ZemThreadManager *manager = threadManagerOf(compositionState, __func__))
    manager->returnThreadsForTriggerWorker(eventId);
}

void zemReturnThreadsForChainWorker(ZemCompositionState *compositionState, uint64_t eventId, uint64_t chainIndex) {
  if (ZemThreadManager *manager = threadManagerOf(compositionState, __func__))
    manager->returnThreadsForChainWorker(eventId, compositionState->compositionIdentifier, chainIndex);
}

}  // extern "C"
