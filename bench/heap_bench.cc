// Retain+release pairs of the heap service against a bare atomic increment
// and decrement, on one value shared by every thread and on one value per
// thread. After the usual output, a table sets each heap figure beside its
// atomic baseline.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/heap.h"

namespace {

constexpr int kMaxThreads = 64;

struct alignas(128) PaddedCounter {
  std::atomic<long> value{0};
};

struct alignas(128) PaddedValue {
  char bytes[16];
};

PaddedCounter sharedCounter;
PaddedCounter ownCounters[kMaxThreads];
PaddedValue sharedValue;
PaddedValue ownValues[kMaxThreads];

// Every value is registered once and held by the benchmark, so the pairs
// measured never free it.
void registerValues() {
  ZemRegisterF(&sharedValue, nullptr, __FILE__, __LINE__, __func__, "sharedValue");
  ZemRetain(&sharedValue);
  for (auto &value : ownValues) {
    ZemRegisterF(&value, nullptr, __FILE__, __LINE__, __func__, "ownValue");
    ZemRetain(&value);
  }
}

void atomicShared(benchmark::State &state) {
  for (auto _ : state) {
    sharedCounter.value.fetch_add(1, std::memory_order_acq_rel);
    sharedCounter.value.fetch_sub(1, std::memory_order_acq_rel);
  }
  state.SetItemsProcessed(state.iterations());
}

void atomicDistinct(benchmark::State &state) {
  auto &counter = ownCounters[state.thread_index()].value;
  for (auto _ : state) {
    counter.fetch_add(1, std::memory_order_acq_rel);
    counter.fetch_sub(1, std::memory_order_acq_rel);
  }
  state.SetItemsProcessed(state.iterations());
}

void heapShared(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZemRetain(&sharedValue));
    benchmark::DoNotOptimize(ZemRelease(&sharedValue));
  }
  state.SetItemsProcessed(state.iterations());
}

void heapDistinct(benchmark::State &state) {
  const void *value = &ownValues[state.thread_index()];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZemRetain(value));
    benchmark::DoNotOptimize(ZemRelease(value));
  }
  state.SetItemsProcessed(state.iterations());
}

// Keeps the throughput of every run, by benchmark and thread count.
class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto found = run.counters.find("items_per_second");
      if (found == run.counters.end()) continue;
      pairsPerSecond[{run.run_name.function_name, run.threads}] = found->second.value;
    }
  }

  void printTable() const {
    printf("\nretain+release pair vs atomic increment+decrement (wall time per pair over all threads)\n");
    printf("%-10s %7s %14s %14s %8s %16s\n", "value", "threads", "atomic ns", "heap ns", "ratio", "heap Mpairs/s");
    for (const char *kind : {"shared", "distinct"}) {
      for (const auto &[key, heapRate] : pairsPerSecond) {
        if (key.first != std::string("heap/") + kind) continue;
        auto atomic = pairsPerSecond.find({std::string("atomic/") + kind, key.second});
        if (atomic == pairsPerSecond.end()) continue;
        double atomicNs = 1e9 / atomic->second, heapNs = 1e9 / heapRate;
        printf("%-10s %7d %14.2f %14.2f %7.2fx %16.1f\n", kind, key.second, atomicNs, heapNs, heapNs / atomicNs,
               heapRate / 1e6);
      }
    }
  }

 private:
  std::map<std::pair<std::string, int>, double> pairsPerSecond;
};

}  // namespace

int main(int argc, char **argv) {
  registerValues();
  const std::vector<int> threadCounts = {1, 2, 4, 8};
  for (int threads : threadCounts) {
    benchmark::RegisterBenchmark("atomic/shared", atomicShared)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("heap/shared", heapShared)->Threads(threads)->UseRealTime();
  }
  for (int threads : threadCounts) {
    benchmark::RegisterBenchmark("atomic/distinct", atomicDistinct)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("heap/distinct", heapDistinct)->Threads(threads)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ComparingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTable();
  benchmark::Shutdown();
  return 0;
}
