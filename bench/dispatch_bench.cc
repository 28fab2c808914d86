// The dispatch layer beside baselines doing the same work in the same run.
//
// Round trips: one item handed to another thread and waited for. Baselines:
// a mutex and condition variables (both threads sleep for every item); a
// hand-off with the pool's own spin policy (the worker watches for work for
// 20 µs before it sleeps on a futex, the caller sleeps on a futex); two
// std::binary_semaphore. The fair ratios are ours against the last two.
// Every line shows wall time, and "process_cpu" is the whole process's CPU
// time per round trip (every thread's), since spinning trades CPU for wall.
//
// Bursts: N CPU-bound items handed over at once, against a fixed pool of one
// thread per processor; items per second and the pool's peak threads.
//
// Latency: a 0.1 ms item on an interactive serial queue while a burst runs,
// against the same item on an idle pool; p50, p90 and max in microseconds.
//
// Sleeping hand-off: one item handed to a pool worker that sleeps (the pool
// idle), beside the same between two plain threads over a mutex and
// condition variables, and over bare futexes; quiet and beside busy loops.

#include <linux/futex.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu/relax.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace zem::dispatch;

uint64_t processCpuNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t monotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Adds the process's CPU time per iteration as a counter.
class ProcessCpu {
 public:
  ProcessCpu() : start_(processCpuNanoseconds()) {}
  void report(benchmark::State &state) {
    state.counters["process_cpu"] =
        benchmark::Counter(double(processCpuNanoseconds() - start_) * 1e-9, benchmark::Counter::kAvgIterations);
  }

 private:
  uint64_t start_;
};

// ---- Round trips --------------------------------------------------------------

// Posts one item to a serial queue and waits until it has run.
void BM_DispatchAsyncRoundTrip(benchmark::State &state) {
  Queue *queue = queueCreate("bench.serial");
  Semaphore *done = semaphoreCreate(0);
  long counter = 0;
  ProcessCpu cpu;
  for (auto _ : state) {
    async(queue, [&] {
      ++counter;
      semaphoreSignal(done);
    });
    semaphoreWait(done, kTimeForever);
  }
  cpu.report(state);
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
  ProcessCpu cpu;
  for (auto _ : state) {
    asyncF(queue, &context, [](void *c) {
      auto *ctx = static_cast<Context *>(c);
      ++ctx->counter;
      semaphoreSignal(ctx->done);
    });
    semaphoreWait(context.done, kTimeForever);
  }
  cpu.report(state);
  benchmark::DoNotOptimize(context.counter);
  release(context.done);
  release(queue);
}
BENCHMARK(BM_DispatchAsyncFRoundTrip)->UseRealTime();

// A round trip through the global concurrent queue.
void BM_DispatchGlobalRoundTrip(benchmark::State &state) {
  Semaphore *done = semaphoreCreate(0);
  long counter = 0;
  ProcessCpu cpu;
  for (auto _ : state) {
    asyncF(globalQueue(), &done, [](void *d) { semaphoreSignal(*static_cast<Semaphore **>(d)); });
    semaphoreWait(done, kTimeForever);
    ++counter;
  }
  cpu.report(state);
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

// Baseline: a mutex and condition variables handing work to one thread that
// waits for it, and answering when it is done.
void BM_BaselineMutexCondvarRoundTrip(benchmark::State &state) {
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
  ProcessCpu cpu;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    request = true;
    requestCv.notify_one();
    doneCv.wait(lock, [&] { return done; });
    done = false;
  }
  cpu.report(state);
  {
    std::lock_guard lock(mutex);
    stop = true;
    requestCv.notify_one();
  }
  worker.join();
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_BaselineMutexCondvarRoundTrip)->UseRealTime();

long futex(std::atomic<uint32_t> &word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), op, value, nullptr, nullptr, 0);
}

// Baseline: the pool's spin policy without the pool. The worker watches for a
// request for 20 µs after each item, then sleeps on a futex; the caller
// sleeps on a futex until the answer comes, as a semaphore wait does.
void BM_BaselineSpinHandoffRoundTrip(benchmark::State &state) {
  // request: 0 none, 1 posted, 2 stop. workerSleeps: the worker is, or is
  // about to be, asleep on `request`. done: the answer.
  std::atomic<uint32_t> request{0}, workerSleeps{0}, done{0};
  long counter = 0;
  std::thread worker([&] {
    for (;;) {
      uint64_t until = monotonicNanoseconds() + 20000;
      for (unsigned i = 1; request.load(std::memory_order_acquire) == 0; ++i) {
        zem::cpu::relax();
        if (i % 64 == 0 && monotonicNanoseconds() >= until) {
          workerSleeps.store(1, std::memory_order_seq_cst);
          while (request.load(std::memory_order_seq_cst) == 0) futex(request, FUTEX_WAIT_PRIVATE, 0);
          workerSleeps.store(0, std::memory_order_relaxed);
        }
      }
      if (request.exchange(0, std::memory_order_acquire) == 2) return;
      ++counter;
      done.store(1, std::memory_order_release);
      futex(done, FUTEX_WAKE_PRIVATE, 1);
    }
  });
  auto post = [&](uint32_t what) {
    request.store(what, std::memory_order_seq_cst);
    if (workerSleeps.load(std::memory_order_seq_cst)) futex(request, FUTEX_WAKE_PRIVATE, 1);
  };
  ProcessCpu cpu;
  for (auto _ : state) {
    post(1);
    while (done.load(std::memory_order_acquire) == 0) futex(done, FUTEX_WAIT_PRIVATE, 0);
    done.store(0, std::memory_order_relaxed);
  }
  cpu.report(state);
  post(2);
  worker.join();
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_BaselineSpinHandoffRoundTrip)->UseRealTime();

// Baseline: two binary semaphores between the caller and one thread.
void BM_BaselineBinarySemaphoreRoundTrip(benchmark::State &state) {
  std::binary_semaphore request{0}, done{0};
  std::atomic<bool> stop{false};
  long counter = 0;
  std::thread worker([&] {
    for (;;) {
      request.acquire();
      if (stop.load(std::memory_order_relaxed)) return;
      ++counter;
      done.release();
    }
  });
  ProcessCpu cpu;
  for (auto _ : state) {
    request.release();
    done.acquire();
  }
  cpu.report(state);
  stop = true;
  request.release();
  worker.join();
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_BaselineBinarySemaphoreRoundTrip)->UseRealTime();

// ---- Bursts -------------------------------------------------------------------

// CPU-bound work of a given length: a fixed number of steps, measured once, so
// that an item preempted takes longer rather than doing less.
class Work {
 public:
  // Measures the step rate, before any timing starts.
  static void calibrate() { stepsPerMicrosecond(); }

  static void run(uint64_t microseconds) {
    uint64_t x = microseconds;
    for (uint64_t i = 0, n = microseconds * stepsPerMicrosecond(); i < n; ++i) x = x * 6364136223846793005ull + 1;
    benchmark::DoNotOptimize(x);
  }

 private:
  static uint64_t stepsPerMicrosecond() {
    static const uint64_t steps = [] {
      constexpr uint64_t kSteps = 20000000;
      uint64_t best = UINT64_MAX;
      for (int round = 0; round < 5; ++round) {
        uint64_t start = monotonicNanoseconds(), x = 1;
        for (uint64_t i = 0; i < kSteps; ++i) x = x * 6364136223846793005ull + 1;
        benchmark::DoNotOptimize(x);
        best = std::min(best, monotonicNanoseconds() - start);
      }
      return std::max<uint64_t>(1, kSteps * 1000 / best);
    }();
    return steps;
  }
};

size_t processors() { return poolStatistics().processors; }

// A plain pool of one thread per processor: a locked queue of functions.
class FixedPool {
 public:
  FixedPool() {
    for (size_t i = 0; i < processors(); ++i) threads_.emplace_back([this] { run(); });
  }
  ~FixedPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto &thread : threads_) thread.join();
  }
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Counts items down and wakes the waiter after the last.
class Countdown {
 public:
  explicit Countdown(long count) : left_(count) {}
  void done() {
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(mutex_);
      finished_ = true;
      cv_.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return finished_; });
  }

 private:
  std::atomic<long> left_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
};

// Arguments: items, microseconds each.
void BM_DispatchBurst(benchmark::State &state) {
  long items = state.range(0);
  uint64_t microseconds = uint64_t(state.range(1));
  Work::calibrate();
  poolStatistics(true);
  for (auto _ : state) {
    Countdown countdown(items);
    for (long i = 0; i < items; ++i) {
      async(globalQueue(), [&countdown, microseconds] {
        Work::run(microseconds);
        countdown.done();
      });
    }
    countdown.wait();
  }
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["peak_threads"] = double(poolStatistics().peakThreads);
  state.counters["processors"] = double(processors());
}

void BM_BaselineFixedPoolBurst(benchmark::State &state) {
  long items = state.range(0);
  uint64_t microseconds = uint64_t(state.range(1));
  Work::calibrate();
  FixedPool pool;
  for (auto _ : state) {
    Countdown countdown(items);
    for (long i = 0; i < items; ++i) {
      pool.post([&countdown, microseconds] {
        Work::run(microseconds);
        countdown.done();
      });
    }
    countdown.wait();
  }
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["peak_threads"] = double(processors());
}

BENCHMARK(BM_DispatchBurst)->Args({100000, 15})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineFixedPoolBurst)->Args({100000, 15})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchBurst)->Args({1000, 50000})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BaselineFixedPoolBurst)->Args({1000, 50000})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- Latency --------------------------------------------------------------------

// Arguments: burst items and microseconds each (0 items: an idle pool). A
// 0.1 ms item goes to an interactive serial queue every 2 ms while the burst
// lasts (or 200 times); the counters are its latency from post to finish.
void BM_DispatchInteractiveLatency(benchmark::State &state) {
  long items = state.range(0);
  uint64_t microseconds = uint64_t(state.range(1));
  Work::calibrate();
  Queue *interactive = queueCreate("bench.interactive", QueueAttribute::SerialInteractive);
  Semaphore *finished = semaphoreCreate(0);
  std::vector<double> latencies;
  for (auto _ : state) {
    Countdown countdown(items);
    std::atomic<long> left{items};
    for (long i = 0; i < items; ++i) {
      async(globalQueue(), [&] {
        Work::run(microseconds);
        left.fetch_sub(1, std::memory_order_relaxed);
        countdown.done();
      });
    }
    for (int sample = 0; items > 0 ? left.load(std::memory_order_relaxed) > 0 : sample < 200; ++sample) {
      uint64_t posted = monotonicNanoseconds();
      uint64_t ran = 0;
      async(interactive, [&] {
        Work::run(100);
        ran = monotonicNanoseconds();
        semaphoreSignal(finished);
      });
      semaphoreWait(finished, kTimeForever);
      latencies.push_back(double(ran - posted) / 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (items > 0) countdown.wait();
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double share) { return latencies[std::min(latencies.size() - 1, size_t(share * latencies.size()))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p90_us"] = at(0.9);
  state.counters["max_us"] = latencies.back();
  state.counters["samples"] = double(latencies.size());
  release(finished);
  release(interactive);
}
BENCHMARK(BM_DispatchInteractiveLatency)->Args({0, 0})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DispatchInteractiveLatency)->Args({100000, 15})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DispatchInteractiveLatency)->Args({1000, 50000})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- A hand-off onto a sleeping thread --------------------------------------------

// Busy loops in child processes, so that they load the machine without
// counting in this process's CPU time and context switches; they end with
// it, however it ends.
class BusyLoops {
 public:
  explicit BusyLoops(int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(0);
        uint64_t x = 0;
        for (;;) benchmark::DoNotOptimize(++x);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

pid_t threadId() { return pid_t(syscall(SYS_gettid)); }

// The hand-offs: each runs an item of `work` microseconds on another
// thread, waits for its answer and tells which thread ran it.
class PoolHandOff {
 public:
  explicit PoolHandOff(Queue *queue) : queue_(queue) {}
  ~PoolHandOff() { release(done_); }
  pid_t run(uint64_t work) {
    work_ = work;
    asyncF(queue_, this, [](void *self) {
      auto *handOff = static_cast<PoolHandOff *>(self);
      Work::run(handOff->work_);
      handOff->tid_ = threadId();
      semaphoreSignal(handOff->done_);
    });
    semaphoreWait(done_, kTimeForever);
    return tid_;
  }

 private:
  Queue *queue_;
  Semaphore *done_ = semaphoreCreate(0);
  uint64_t work_ = 0;
  pid_t tid_ = 0;
};

class CondvarHandOff {
 public:
  CondvarHandOff() : thread_([this] { serve(); }) {}
  ~CondvarHandOff() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    requestCv_.notify_one();
    thread_.join();
  }
  pid_t run(uint64_t work) {
    std::unique_lock lock(mutex_);
    work_ = work;
    request_ = true;
    requestCv_.notify_one();
    doneCv_.wait(lock, [&] { return done_; });
    done_ = false;
    return tid_;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    tid_ = threadId();
    for (;;) {
      requestCv_.wait(lock, [&] { return request_ || stop_; });
      if (stop_) return;
      request_ = false;
      lock.unlock();
      Work::run(work_);
      lock.lock();
      done_ = true;
      doneCv_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable requestCv_, doneCv_;
  bool request_ = false, done_ = false, stop_ = false;
  uint64_t work_ = 0;
  pid_t tid_ = 0;
  std::thread thread_;
};

// Both sides sleep on a futex word each, and every hand-off wakes both.
class FutexHandOff {
 public:
  FutexHandOff() : thread_([this] { serve(); }) {}
  ~FutexHandOff() {
    post(2);
    thread_.join();
  }
  pid_t run(uint64_t work) {
    work_ = work;
    post(1);
    while (done_.load(std::memory_order_acquire) == 0) futex(done_, FUTEX_WAIT_PRIVATE, 0);
    done_.store(0, std::memory_order_relaxed);
    return tid_;
  }

 private:
  void post(uint32_t what) {
    request_.store(what, std::memory_order_release);
    futex(request_, FUTEX_WAKE_PRIVATE, 1);
  }
  void serve() {
    tid_ = threadId();
    for (;;) {
      while (request_.load(std::memory_order_acquire) == 0) futex(request_, FUTEX_WAIT_PRIVATE, 0);
      if (request_.exchange(0, std::memory_order_acquire) == 2) return;
      Work::run(work_);
      done_.store(1, std::memory_order_release);
      futex(done_, FUTEX_WAKE_PRIVATE, 1);
    }
  }

  std::atomic<uint32_t> request_{0}, done_{0};
  uint64_t work_ = 0;
  pid_t tid_ = 0;
  std::thread thread_;
};

struct ThreadCounts {
  uint64_t cpuNanoseconds;
  long switches;
  // The process's (RUSAGE_SELF) or the calling thread's (RUSAGE_THREAD).
  static ThreadCounts now(int who) {
    rusage usage{};
    getrusage(who, &usage);
    timespec cpu;
    clock_gettime(who == RUSAGE_SELF ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID, &cpu);
    return {uint64_t(cpu.tv_sec) * 1000000000ull + uint64_t(cpu.tv_nsec), usage.ru_nvcsw + usage.ru_nivcsw};
  }
};

// One kind of hand-off's figures, over runs of hand-offs in a row: each
// hand-off's wall time; and the CPU time and context switches of the whole
// process from a run's start until the thread that ran it sleeps again (so
// that a watch after the last item counts), without the waiting thread's own
// in its pause after the run.
class HandOffFigures {
 public:
  // The run's wall time.
  template <typename HandOff>
  double measure(HandOff &handOff, int64_t inARow, uint64_t work) {
    const ThreadCounts process = ThreadCounts::now(RUSAGE_SELF);
    double runWall = 0;
    pid_t ran = 0;
    for (int64_t i = 0; i < inARow; ++i) {
      const uint64_t start = monotonicNanoseconds();
      ran = handOff.run(work);
      const double wall = double(monotonicNanoseconds() - start) / 1e3;
      wallMicroseconds_.push_back(wall);
      runWall += wall;
    }
    const ThreadCounts paused = ThreadCounts::now(RUSAGE_THREAD);
    // Long enough for any watch to end; longer while the thread still runs.
    for (int i = 0; i < 100 && (i == 0 || !threadSleeps(ran)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const ThreadCounts resumed = ThreadCounts::now(RUSAGE_THREAD), end = ThreadCounts::now(RUSAGE_SELF);
    cpuNanoseconds_ += end.cpuNanoseconds - process.cpuNanoseconds - (resumed.cpuNanoseconds - paused.cpuNanoseconds);
    switches_ += end.switches - process.switches - (resumed.switches - paused.switches);
    return runWall;
  }

  double median() const { return at(0.5); }

  // "_x": the median against `baselineMedian`, where given.
  void report(benchmark::State &state, const std::string &name, double baselineMedian = 0) const {
    const double count = double(wallMicroseconds_.size());
    state.counters[name + "_us"] = median();
    state.counters[name + "_p90_us"] = at(0.9);
    state.counters[name + "_cpu_us"] = double(cpuNanoseconds_) / 1e3 / count;
    state.counters[name + "_switches"] = double(switches_) / count;
    if (baselineMedian > 0) state.counters[name + "_x"] = median() / baselineMedian;
  }

 private:
  double at(double share) const {
    if (wallMicroseconds_.empty()) return 0;
    std::vector<double> sorted = wallMicroseconds_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(share * double(sorted.size())))];
  }

  std::vector<double> wallMicroseconds_;
  uint64_t cpuNanoseconds_ = 0;
  long switches_ = 0;
};

// Arguments: busy loops beside it, hand-offs in a row, microseconds of work
// in each item. Each iteration runs the hand-offs in a row each way in turn
// (which goes first rotates), so that the machine's quiet and busy moments
// fall on all alike; the first of each run finds the thread it wakes asleep.
// "pool" hands to the global queue, "serial" to an interactive serial queue;
// their "_x" and futex's are their medians against the condition variables'.
// "load": the machine's load average at the end, busy loops included.
void BM_SleepingHandOff(benchmark::State &state) {
  const int64_t inARow = state.range(1);
  const uint64_t work = uint64_t(state.range(2));
  Work::calibrate();
  Queue *serial = queueCreate("bench.sleeping", QueueAttribute::SerialInteractive);
  PoolHandOff global(globalQueue()), interactive(serial);
  CondvarHandOff condvar;
  FutexHandOff futexes;
  global.run(0);  // the pool's first thread starts outside the figures
  std::array<HandOffFigures, 4> figures;
  BusyLoops busy(state.range(0));
  int turn = 0;
  for (auto _ : state) {
    double wall = 0;
    for (int i = 0; i < 4; ++i) {
      const int kind = (turn + i) % 4;
      if (kind == 0) wall += figures[0].measure(global, inARow, work);
      if (kind == 1) wall += figures[1].measure(interactive, inARow, work);
      if (kind == 2) wall += figures[2].measure(condvar, inARow, work);
      if (kind == 3) wall += figures[3].measure(futexes, inARow, work);
    }
    ++turn;
    state.SetIterationTime(wall / 1e6);
  }
  const double baseline = figures[2].median();
  figures[0].report(state, "pool", baseline);
  figures[1].report(state, "serial", baseline);
  figures[2].report(state, "condvar");
  figures[3].report(state, "futex", baseline);
  double load = 0;
  if (getloadavg(&load, 1) == 1) state.counters["load"] = load;
  release(serial);
}
BENCHMARK(BM_SleepingHandOff)
    ->ArgNames({"busy_loops", "in_a_row", "work_us"})
    ->Args({0, 1, 0})
    ->Args({8, 1, 0})
    ->Args({0, 8, 30})
    ->Args({8, 8, 30})
    ->UseManualTime()
    ->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
