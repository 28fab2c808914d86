#pragma once
// The engine's flow watcher beside a benchmark's figures: its wake-ups, and
// the parked work it handed on from a thread held up in one piece, per unit
// (per iteration by default). Both should stay near zero per unit: wake-ups
// are what the common path pays for the watcher, hand-offs what a held-up
// thread cost.
//
//   zem::engine::FlowWatchCounts before = zem::engine::flowWatchCounts();
//   for (auto _ : state) { ... }
//   reportFlowWatch(state, before);

#include <benchmark/benchmark.h>

#include "composition/engine/engine.h"

inline void reportFlowWatch(benchmark::State &state, const zem::engine::FlowWatchCounts &before, double units = 0) {
  if (units <= 0) units = static_cast<double>(state.iterations());
  if (units <= 0) return;
  zem::engine::FlowWatchCounts now = zem::engine::flowWatchCounts();
  state.counters["watch_wakeups"] = static_cast<double>(now.wakeUps - before.wakeUps) / units;
  state.counters["handed_on"] = static_cast<double>(now.handedOn - before.handedOn) / units;
}
