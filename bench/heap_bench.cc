// Retain+release pairs of the heap service against a bare atomic increment
// and decrement doing the same work in the same run:
//   shared     one value held by every thread (contention on one count);
//   distinct   one value per thread (no sharing, everything in L1);
//   scattered  10k, 200k or 1M live values, each allocated on its own and
//              visited in a shuffled order, so that most visits miss the
//              cache; the baseline counts in the value itself, as an
//              intrusive reference count would.
// After the usual output, a table sets each heap figure beside its atomic
// baseline, with the process CPU time per pair.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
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

// A value of the scattered rows: 32 bytes, as small heap values are, with the
// count the atomic baseline works on.
struct ScatteredValue {
  std::atomic<long> count{0};
  char payload[24];
};

// The values of the scattered rows in the order they are visited; each
// thread starts at its own place in it.
std::vector<ScatteredValue *> scattered;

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

void freeScattered(void *value) { delete static_cast<ScatteredValue *>(value); }

// Makes `count` live values, each its own allocation, interleaved with
// allocations of other sizes so that neighbours in the visiting order are
// not neighbours in memory.
void makeScattered(size_t count) {
  std::mt19937_64 random(42);
  std::vector<void *> filler;
  scattered.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto *value = new ScatteredValue;
    ZemRegisterF(value, freeScattered, __FILE__, __LINE__, __func__, "value");
    ZemRetain(value);
    scattered.push_back(value);
    if (random() % 4 == 0) filler.push_back(malloc(16 + random() % 200));
  }
  std::shuffle(scattered.begin(), scattered.end(), random);
  for (void *block : filler) free(block);
}

void dropScattered() {
  for (ScatteredValue *value : scattered) ZemRelease(value);
  scattered.clear();
  scattered.shrink_to_fit();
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

size_t startOf(const benchmark::State &state) {
  return scattered.size() / static_cast<size_t>(state.threads()) * static_cast<size_t>(state.thread_index());
}

void atomicScattered(benchmark::State &state) {
  const size_t count = scattered.size();
  size_t i = startOf(state);
  for (auto _ : state) {
    ScatteredValue *value = scattered[i];
    value->count.fetch_add(1, std::memory_order_acq_rel);
    value->count.fetch_sub(1, std::memory_order_acq_rel);
    if (++i == count) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void heapScattered(benchmark::State &state) {
  const size_t count = scattered.size();
  size_t i = startOf(state);
  for (auto _ : state) {
    const void *value = scattered[i];
    benchmark::DoNotOptimize(ZemRetain(value));
    benchmark::DoNotOptimize(ZemRelease(value));
    if (++i == count) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Keeps the wall and process CPU time per pair of every run, by benchmark,
// live values and thread count.
class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // Names are "<implementation>/<kind>" with the live values appended
      // to the kind of scattered rows.
      const std::string &name = run.run_name.function_name;
      size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      Figures figures;
      // The iterations are those of all threads together; real time is the
      // run's wall time and CPU time the process's, over all threads.
      double pairs = static_cast<double>(run.iterations);
      figures.wallNs = run.real_accumulated_time * 1e9 / pairs;
      figures.cpuNs = run.cpu_accumulated_time * 1e9 / pairs;
      results[{name.substr(slash + 1), name.substr(0, slash), run.threads}] = figures;
    }
  }

  void printTable() const {
    printf("\nretain+release pair vs atomic increment+decrement, per pair over all threads\n");
    printf("%-18s %7s %10s %10s %8s %10s %10s %8s\n", "value", "threads", "atomic ns", "heap ns", "ratio",
           "atomic cpu", "heap cpu", "ratio");
    for (const auto &[key, heap] : results) {
      const auto &[kind, implementation, threads] = key;
      if (implementation != "heap") continue;
      auto atomic = results.find({kind, "atomic", threads});
      if (atomic == results.end()) continue;
      printf("%-18s %7d %10.2f %10.2f %7.2fx %10.2f %10.2f %7.2fx\n", kind.c_str(), threads, atomic->second.wallNs,
             heap.wallNs, heap.wallNs / atomic->second.wallNs, atomic->second.cpuNs, heap.cpuNs,
             heap.cpuNs / atomic->second.cpuNs);
    }
  }

 private:
  struct Figures {
    double wallNs = 0;
    double cpuNs = 0;
  };
  // By kind of value, implementation ("atomic" or "heap") and thread count.
  std::map<std::tuple<std::string, std::string, int>, Figures> results;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ComparingReporter reporter;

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
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();

  // Each size runs with only its own values live, as a process holding that
  // many would.
  for (size_t count : {size_t{10'000}, size_t{200'000}, size_t{1'000'000}}) {
    makeScattered(count);
    std::string kind = "scattered " + std::to_string(count / 1000) + "k";
    for (int threads : {1, 8}) {
      benchmark::RegisterBenchmark(("atomic/" + kind).c_str(), atomicScattered)->Threads(threads)->UseRealTime();
      benchmark::RegisterBenchmark(("heap/" + kind).c_str(), heapScattered)->Threads(threads)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
    dropScattered();
  }

  reporter.printTable();
  benchmark::Shutdown();
  return 0;
}
