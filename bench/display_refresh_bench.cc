// The display clock: 600 ticks at 60 Hz, its mean period, how late ticks
// come (99th percentile) and the processor time it takes, side by side with
// a bare clock_nanosleep loop on the same deadlines.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "library/display_refresh.h"

namespace {

constexpr int kTicks = 600;
constexpr double kHertz = 60;

int64_t nowNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Ticks {
  std::vector<int64_t> arrivals = std::vector<int64_t>(kTicks);   // monotonic time each tick ran
  std::vector<double> frameTimes = std::vector<double>(kTicks);   // what the clock said
  int64_t cpuStart = 0, cpuEnd = 0;
  std::atomic<int> count{0};
};

Ticks *ticks = nullptr;

void record(void *, double frameTime) {
  int n = ticks->count.load(std::memory_order_relaxed);
  if (n >= kTicks) return;
  if (n == 0) ticks->cpuStart = nowNs(CLOCK_THREAD_CPUTIME_ID);
  ticks->arrivals[static_cast<size_t>(n)] = nowNs(CLOCK_MONOTONIC);
  ticks->frameTimes[static_cast<size_t>(n)] = frameTime;
  if (n == kTicks - 1) ticks->cpuEnd = nowNs(CLOCK_THREAD_CPUTIME_ID);
  ticks->count.store(n + 1, std::memory_order_release);
}

// Each tick belongs to the deadline its frame time names (first + n
// periods; a late clock skips deadlines rather than bunching ticks). Mean
// period (ms) over the deadlines passed, 99th-percentile lateness (ms)
// against each tick's deadline, deadlines skipped, and processor time per
// second of ticking (ms).
void report(benchmark::State &state, const Ticks &t, int64_t period) {
  double span = static_cast<double>(t.arrivals.back() - t.arrivals.front());
  double deadlines = std::round((t.frameTimes.back() - t.frameTimes.front()) * 1e9 / static_cast<double>(period));
  std::vector<double> lateness;
  for (size_t i = 0; i < t.arrivals.size(); ++i) {
    double deadline = static_cast<double>(t.arrivals.front()) + (t.frameTimes[i] - t.frameTimes.front()) * 1e9;
    lateness.push_back((static_cast<double>(t.arrivals[i]) - deadline) / 1e6);
  }
  std::sort(lateness.begin(), lateness.end());
  double mean = span / deadlines;
  state.counters["mean_period_ms"] = mean / 1e6;
  state.counters["period_error_pct"] = std::fabs(mean - static_cast<double>(period)) / static_cast<double>(period) * 100;
  state.counters["p99_late_ms"] = lateness[static_cast<size_t>(0.99 * static_cast<double>(lateness.size() - 1))];
  state.counters["skipped"] = deadlines - static_cast<double>(kTicks - 1);
  state.counters["cpu_ms_per_s"] = static_cast<double>(t.cpuEnd - t.cpuStart) / (span / 1e9) / 1e6;
}

void BM_DisplayRefresh600Ticks(benchmark::State &state) {
  for (auto _ : state) {
    Ticks t;
    ticks = &t;
    ZemDisplayRefresh *clock = ZemDisplayRefresh_makeWithRate(nullptr, kHertz);
    ZemRetain(clock);
    ZemDisplayRefresh_enableTriggers(clock, nullptr, record);
    while (t.count.load(std::memory_order_acquire) < kTicks) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ZemDisplayRefresh_disableTriggers(clock);
    int64_t period = ZemDisplayRefresh_getPeriod(clock);
    ZemRelease(clock);
    state.PauseTiming();
    report(state, t, period);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DisplayRefresh600Ticks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_BareClockNanosleep600Ticks(benchmark::State &state) {
  for (auto _ : state) {
    Ticks t;
    ticks = &t;
    int64_t period = std::llround(1e9 / kHertz);
    std::thread loop([&] {
      int64_t first = nowNs(CLOCK_MONOTONIC);
      for (int i = 0; i < kTicks; ++i) {
        int64_t deadline = first + i * period;
        timespec when{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
        record(nullptr, static_cast<double>(i * period) / 1e9);
      }
    });
    loop.join();
    state.PauseTiming();
    report(state, t, period);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareClockNanosleep600Ticks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
