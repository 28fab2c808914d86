// The list-building class: items per second of a loop of 10 and of 100 items,
// against building the same list directly, in one run.
//
// - Engine: the class in a program (a source fires the count, a share node
//   answers each index, a sink counts the finished lists), one event per item,
//   as the compositions run it.
// - Class: the class's event function driven step by step on this thread,
//   with trigger functions that only note what they are given: the class's
//   own share of the cost, without events.
// - Direct (baseline): the same list made with the list functions, the same
//   share call per item and the same retain and release.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/direct_list_build.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "framework/heap.h"
#include "node/data.h"
#include "node/list_build.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/main_loop.h"

namespace {
std::atomic<uint64_t> listsBuilt{0};
}

extern "C" {
void bench_source_ZemInteger__nodeEvent(void (*)(ZemInteger)) {}
void bench_sink_list_ZemInteger__nodeEvent(ZemList_ZemInteger) { listsBuilt.fetch_add(1, std::memory_order_release); }
}

namespace bench {
using namespace zem::engine;
namespace types = zem::types;

inline constexpr PortDescriptor kSourcePorts[] = {triggerOutput("value", types::ZemInteger)};
inline constexpr PortDescriptor kSinkPorts[] = {input("value", types::ZemList_ZemInteger)};
inline constexpr NodeClassDescriptor kSource = {
    .identifier = "bench.source.ZemInteger",
    .ports = kSourcePorts,
    .event = adapter<&bench_source_ZemInteger__nodeEvent, trigger(1)>,
};
inline constexpr NodeClassDescriptor kSink = {
    .identifier = "bench.sink.list.ZemInteger",
    .ports = kSinkPorts,
    .event = adapter<&bench_sink_list_ZemInteger__nodeEvent, in(1)>,
};
}  // namespace bench

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(buildBench)

namespace bench {

inline constexpr NodeEntry kNodes[] = {
    {"Count", &kSource},
    {"Build", &zem::node::kListBuildZemInteger},
    {"Item", &zem::node::kDataShareZemInteger},
    {"Sink", &kSink},
};
inline constexpr Cable kCables[] = {
    {"Count__value", "Build__fire"},
    {"Build__buildItem", "Item__value"},
    {"Item__sameValue", "Build__builtItem"},
    {"Build__builtList", "Sink__value"},
};
inline constexpr ChainTable kCountChains[] = {{.steps = "Build"}};
inline constexpr ChainTable kBuildItemChains[] = {{.steps = "Item [Build], Build"}};
inline constexpr ChainTable kBuiltListChains[] = {{.steps = "Sink"}};
#define ZEM_BUILD_BENCH_TRIGGERS(ROW, context)                                                             \
  ROW(context, Count, value, (ZemInteger), .claims = "Count Build", .chains = kCountChains)                \
  ROW(context, Build, buildItem, (ZemInteger), .claims = "Build Item", .chains = kBuildItemChains)         \
  ROW(context, Build, builtList, (ZemList_ZemInteger), .claims = "Build Sink", .chains = kBuiltListChains)
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_BUILD_BENCH_TRIGGERS)};
inline constexpr CompositionTable kTop = {
    .identifier = "buildBench",
    .prefix = "buildBench",
    .nodes = kNodes,
    .cables = kCables,
    .statefulOrder = "Build",
    .triggers = kTriggers,
    .fireableTriggers = zem::composition::kFireableTriggers<kTriggers>,
    .functions = &buildBench__functions,
};
using BenchProgram = Program<&kTop>;

}  // namespace bench

ZEM_TOP_LEVEL_TRIGGERS(bench::BenchProgram, buildBench, ZEM_BUILD_BENCH_TRIGGERS)
ZEM_DEFINE_TOP_LEVEL_COMPOSITION(buildBench, bench::BenchProgram)

namespace {

void BM_Engine_Build(benchmark::State &state) {
  ZemInteger items = state.range(0);
  for (auto _ : state) {
    uint64_t target = listsBuilt.load(std::memory_order_acquire) + 1;
    Top__buildBench__Count__value(items);
    while (listsBuilt.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * items);
}

// What the class fires, noted for the driver loop: the index asked for, 0
// once the list has gone out.
ZemInteger asked = 0;
void noteAsked(ZemInteger index) { asked = index; }
void takeList(ZemList_ZemInteger list) {
  asked = 0;
  ZemList_ZemInteger_retain(list);  // as a trigger function does, and the event's end
  bench_sink_list_ZemInteger__nodeEvent(list);
  ZemList_ZemInteger_release(list);
}

void BM_Class_Build(benchmark::State &state) {
  ZemInteger items = state.range(0);
  void *instance = zem_list_build_ZemInteger__nodeInstanceInit();
  ZemRetain(instance);
  for (auto _ : state) {
    zem_list_build_ZemInteger__nodeInstanceEvent(items, true, 0, false, takeList, noteAsked, &instance);
    while (asked) {
      ZemInteger same = 0;
      zem_data_share_ZemInteger__nodeEvent(asked, &same);
      zem_list_build_ZemInteger__nodeInstanceEvent(0, false, same, true, takeList, noteAsked, &instance);
    }
  }
  zem_list_build_ZemInteger__nodeInstanceFini(&instance);
  ZemRelease(instance);
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_Direct_Build(benchmark::State &state) {
  ZemInteger items = state.range(0);
  for (auto _ : state) {
    ZemList_ZemInteger list = buildListDirectly(items);
    bench_sink_list_ZemInteger__nodeEvent(list);
    ZemList_ZemInteger_release(list);
  }
  state.SetItemsProcessed(state.iterations() * items);
}

BENCHMARK(BM_Engine_Build)->Arg(10)->Arg(100)->UseRealTime();
BENCHMARK(BM_Class_Build)->Arg(10)->Arg(100);
BENCHMARK(BM_Direct_Build)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char **argv) {
  auto run = zem::test::InProcessRuntime::started();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  run.stop(/*isLastEverInProcess=*/true);
  return 0;
}
