#pragma once
// The dispatch pool beside a benchmark's figures: work handed from a
// worker's run queue to the pool, and the pool monitor's wake-ups, per unit
// (per iteration by default). Both should stay near zero per unit: hand-offs
// are what a held-up worker cost, wake-ups what watching for one costs.
//
//   PoolCounts before = PoolCounts::now();
//   for (auto _ : state) { ... }
//   (PoolCounts::now() - before).report(state);

#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/dispatch/dispatch.h"

struct PoolCounts {
  uint64_t handedOn = 0;
  uint64_t monitorWakeups = 0;

  static PoolCounts now() {
    zem::dispatch::PoolStatistics statistics = zem::dispatch::poolStatistics();
    return {statistics.handedOn, statistics.monitorWakeups};
  }

  PoolCounts operator-(const PoolCounts &other) const {
    return {handedOn - other.handedOn, monitorWakeups - other.monitorWakeups};
  }

  // Per unit of work; `units` 0 means per iteration.
  void report(benchmark::State &state, double units = 0) const {
    if (units <= 0) units = static_cast<double>(state.iterations());
    if (units <= 0) return;
    state.counters["handed_on"] = static_cast<double>(handedOn) / units;
    state.counters["monitor_wakeups"] = static_cast<double>(monitorWakeups) / units;
  }
};
