// Round trips through the dispatch layer against the plainest hand-off: one
// thread waiting on a condition variable for work and answering on another.
// The two "RoundTrip" lines give the ratio to read.

#include "platform/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace zem::dispatch;

// Posts one item to a serial queue and waits until it has run.
void BM_DispatchAsyncRoundTrip(benchmark::State &state) {
  Queue *queue = queueCreate("bench.serial");
  Semaphore *done = semaphoreCreate(0);
  long counter = 0;
  for (auto _ : state) {
    async(queue, [&] {
      ++counter;
      semaphoreSignal(done);
    });
    semaphoreWait(done, kTimeForever);
  }
  benchmark::DoNotOptimize(counter);
  release(done);
  release(queue);
}
BENCHMARK(BM_DispatchAsyncRoundTrip)->UseRealTime();

// The same with a function pointer, which allocates nothing but the item.
void BM_DispatchAsyncFRoundTrip(benchmark::State &state) {
  struct Context {
    Semaphore *done = semaphoreCreate(0);
    long counter = 0;
  } context;
  Queue *queue = queueCreate("bench.serial.f");
  for (auto _ : state) {
    asyncF(queue, &context, [](void *c) {
      auto *ctx = static_cast<Context *>(c);
      ++ctx->counter;
      semaphoreSignal(ctx->done);
    });
    semaphoreWait(context.done, kTimeForever);
  }
  benchmark::DoNotOptimize(context.counter);
  release(context.done);
  release(queue);
}
BENCHMARK(BM_DispatchAsyncFRoundTrip)->UseRealTime();

// A round trip through the global concurrent queue.
void BM_DispatchGlobalRoundTrip(benchmark::State &state) {
  Semaphore *done = semaphoreCreate(0);
  long counter = 0;
  for (auto _ : state) {
    async(globalQueue(), [&] {
      ++counter;
      semaphoreSignal(done);
    });
    semaphoreWait(done, kTimeForever);
  }
  benchmark::DoNotOptimize(counter);
  release(done);
}
BENCHMARK(BM_DispatchGlobalRoundTrip)->UseRealTime();

// Sync on an idle serial queue: no hand-off at all, the caller runs the work.
void BM_DispatchSyncIdleQueue(benchmark::State &state) {
  Queue *queue = queueCreate("bench.sync");
  long counter = 0;
  for (auto _ : state) sync(queue, [&] { ++counter; });
  benchmark::DoNotOptimize(counter);
  release(queue);
}
BENCHMARK(BM_DispatchSyncIdleQueue);

// The baseline: a mutex and condition variables handing work to one thread
// that waits for it and answering when it is done.
void BM_MutexCondvarHandoffRoundTrip(benchmark::State &state) {
  std::mutex mutex;
  std::condition_variable requestCv, doneCv;
  bool request = false, done = false, stop = false;
  long counter = 0;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      requestCv.wait(lock, [&] { return request || stop; });
      if (stop) return;
      request = false;
      ++counter;
      done = true;
      doneCv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    request = true;
    requestCv.notify_one();
    doneCv.wait(lock, [&] { return done; });
    done = false;
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
    requestCv.notify_one();
  }
  worker.join();
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_MutexCondvarHandoffRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
