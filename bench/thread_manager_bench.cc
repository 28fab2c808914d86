// Events per second through the thread manager, next to the same work handed
// straight to the dispatch layer.
//
// One event: a trigger worker on its trigger port's serial queue runs one
// chain inline and hands two more to the global queue; each chain does a
// little arithmetic. Under the manager the trigger worker waits for its
// threads, the chains are scheduled and granted, and every chain returns its
// threads; the bare version only hands the work over. A batch of events is
// fired at once from the benchmark's thread and the batch ends when the last
// chain has finished.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "runtime/thread_manager.h"

namespace dispatch = zem::dispatch;

namespace {

constexpr int kEventsPerBatch = 2000;
constexpr int kChainsPerEvent = 3;

void trivialWork(uint64_t seed) {
  uint64_t x = seed;
  for (int i = 0; i < 16; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  benchmark::DoNotOptimize(x);
}

// Counts chains down to the end of a batch.
class Batch {
 public:
  void start(int chains) { left_.store(chains, std::memory_order_relaxed); }
  void chainDone() {
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(mutex_);
      done_ = true;
      cv_.notify_one();
    }
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
    done_ = false;
  }

 private:
  std::atomic<int> left_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

struct Event {
  ZemThreadManager *manager;
  Batch *batch;
  uint64_t id;
};

// ---- Under the thread manager ---------------------------------------------------

void managedChain(Event *event, uint64_t chainIndex) {
  trivialWork(event->id + chainIndex);
  event->manager->returnThreadsForChainWorker(event->id, "Top", chainIndex);
  event->batch->chainDone();
}

void managedChain0(void *context) { managedChain(static_cast<Event *>(context), 0); }
void managedChain1(void *context) { managedChain(static_cast<Event *>(context), 1); }

void managedTriggerWorker(void *context) {
  auto *event = static_cast<Event *>(context);
  ZemThreadManager *manager = event->manager;
  // The inline chain is the highest first chain.
  manager->grantThreadsToChain(1, 1, event->id, "Top", 2);
  manager->scheduleChainWorker(dispatch::globalQueue(), event, managedChain0, 1, 1, event->id, "Top", 0,
                               static_cast<uint64_t *>(malloc(sizeof(uint64_t))), 0);
  manager->scheduleChainWorker(dispatch::globalQueue(), event, managedChain1, 1, 1, event->id, "Top", 1,
                               static_cast<uint64_t *>(malloc(sizeof(uint64_t))), 0);
  managedChain(event, 2);
}

// Fires one batch of events and returns when every chain has finished.
class ManagedRun {
 public:
  ManagedRun() : triggerQueue_(dispatch::queueCreate("bench.threadManager.trigger")), events_(kEventsPerBatch) {
    manager_.enableSchedulingWorkers();
  }
  ~ManagedRun() {
    manager_.disableSchedulingWorkers();
    dispatch::sync(triggerQueue_, [] {});
    dispatch::release(reinterpret_cast<dispatch::Object *>(triggerQueue_));
  }

  void batch() {
    batch_.start(kEventsPerBatch * kChainsPerEvent);
    for (Event &event : events_) {
      event = Event{&manager_, &batch_, nextId_++};
      manager_.scheduleTriggerWorker(triggerQueue_, &event, managedTriggerWorker, 3, 3, event.id, "Top",
                                     kChainsPerEvent);
    }
    batch_.wait();
  }

 private:
  ZemThreadManager manager_;
  dispatch::Queue *triggerQueue_;
  Batch batch_;
  std::vector<Event> events_;
  uint64_t nextId_ = 1;
};

void BM_ThreadManager(benchmark::State &state) {
  ManagedRun run;
  for (auto _ : state) run.batch();
  state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
}

// ---- Bare dispatch --------------------------------------------------------------

void bareChain(Event *event, uint64_t chainIndex) {
  trivialWork(event->id + chainIndex);
  event->batch->chainDone();
}

void bareChain0(void *context) { bareChain(static_cast<Event *>(context), 0); }
void bareChain1(void *context) { bareChain(static_cast<Event *>(context), 1); }

void bareTriggerWorker(void *context) {
  auto *event = static_cast<Event *>(context);
  dispatch::asyncF(dispatch::globalQueue(), event, bareChain0);
  dispatch::asyncF(dispatch::globalQueue(), event, bareChain1);
  bareChain(event, 2);
}

class BareRun {
 public:
  BareRun() : triggerQueue_(dispatch::queueCreate("bench.bare.trigger")), events_(kEventsPerBatch) {}
  ~BareRun() {
    dispatch::sync(triggerQueue_, [] {});
    dispatch::release(reinterpret_cast<dispatch::Object *>(triggerQueue_));
  }

  void batch() {
    batch_.start(kEventsPerBatch * kChainsPerEvent);
    for (Event &event : events_) {
      event = Event{nullptr, &batch_, nextId_++};
      dispatch::asyncF(triggerQueue_, &event, bareTriggerWorker);
    }
    batch_.wait();
  }

 private:
  dispatch::Queue *triggerQueue_;
  Batch batch_;
  std::vector<Event> events_;
  uint64_t nextId_ = 1;
};

void BM_BareDispatch(benchmark::State &state) {
  BareRun run;
  for (auto _ : state) run.batch();
  state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
}

// Both, batch after batch, so that a busy machine slows them alike: events per
// second of each and what the manager costs as a multiple of the bare
// hand-off.
void BM_SideBySide(benchmark::State &state) {
  BareRun bare;
  ManagedRun managed;
  double bareSeconds = 0, managedSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bare.batch();
    auto t1 = std::chrono::steady_clock::now();
    managed.batch();
    auto t2 = std::chrono::steady_clock::now();
    bareSeconds += std::chrono::duration<double>(t1 - t0).count();
    managedSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  double events = double(state.iterations()) * kEventsPerBatch;
  state.counters["bare_events_per_s"] = events / bareSeconds;
  state.counters["managed_events_per_s"] = events / managedSeconds;
  state.counters["cost_x"] = managedSeconds / bareSeconds;
}

}  // namespace

BENCHMARK(BM_BareDispatch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadManager)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SideBySide)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
