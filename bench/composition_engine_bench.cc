// The composition engine against hand-written code doing the same work, in
// one run.
//
// The program (tables below) has chains of 1, 10 and 50 share nodes of
// integers and one of 10 share nodes of lists, each from a source to a sink;
// three share nodes fanned out and joined against the same nodes in one
// chain; a stateless subcomposition of three share nodes against the same
// nodes inline; and a list-build loop. Events enter through the exported
// trigger functions, as a node class fires them; a batch ends when its sink
// has counted every event.
//
// Baselines:
// - Loop: the same node functions called in a loop, with the same retains
//   and releases: the floor, with no claims, telemetry or threads.
// - StraightLine: a hand-written trigger function and worker for the chain,
//   generated-style: the same claims, stores, telemetry calls, thread
//   manager calls and releases, with the node functions called directly and
//   the node contexts at hand, but no tables.
// - Floor: the straight-line event flow (the same claims, stores, telemetry
//   and releases) run on the calling thread, with no thread manager and no
//   hand-off at all: what an event costs when it runs where it was fired.
// - DispatchHop: one event's node calls handed to a serial queue and waited
//   for, against one event through the engine. The ratio printed comes from
//   rounds of each taken in turn (OneEventAndHop_Alternated), the median of
//   each; the two run alone are printed too.
// - Floor_BuildLoop: a list-build loop's items as events run on the calling
//   thread, each with its claims, stores, telemetry and releases.
// - DirectBuild, TypeFunctions: building the list, reading and writing the
//   value with the type functions alone.
//
// Each figure also counts the process's CPU time and context switches per
// event (cpu_us, ctx_switches) and the CPU time of the threads other than
// the benchmark's own (other_threads_cpu_us: the engine's work on the pool,
// without the benchmark's thread, which waits for the sink in a yielding
// loop and so is busy all along), and the end of the run prints the engine's
// figures beside their baselines as ratios.
//
// AllocationsPerEvent counts the heap allocations of one event through the
// chains of 10 and 50 nodes: equal counts mean no allocation per node.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/direct_list_build.h"
#include "bench/pool_counts.h"
#include "bench/process_counts.h"
#include "descriptor/data_types.h"
#include "composition/engine/engine.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "framework/app.h"
#include "framework/heap.h"
#include "node/data.h"
#include "node/list.h"
#include "node/list_build.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_communicator.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "runtime/thread_manager.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/main_loop.h"

namespace dispatch = zem::dispatch;

// ---- Counting allocations ----------------------------------------------------------

namespace {
// Counts allocation calls from each thread of the process, the pool's included. It is never reset:
// BM_AllocationsPerEvent takes the difference of two readings. Relaxed order is enough because the
// number guards no other data.
std::atomic<uint64_t> allocations{0};
}

extern "C" {
// glibc's own entry points to its allocator. The replacements below need them because a call to
// plain malloc from inside malloc would come back to itself without end.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
// Defined in the executable, these three take the place of the C library's for the whole process.
// free needs no counterpart: the memory still comes from glibc's allocator, so glibc's free takes
// it back.
void *malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
// Counts one per call, whether the block grows in place or moves, so a buffer that grows step by
// step shows up as several allocations.
void *realloc(void *pointer, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
}

// ---- Bench classes -------------------------------------------------------------------

namespace {
// One slot per sink, indexed by the Sink enum below. The counts only grow, for the life of the
// process, so a benchmark reads the present count and waits for that plus the number of events it
// fires.
std::atomic<uint64_t> sinkCounts[16];
}

extern "C" {
// The sources do nothing when they get an event: the benchmarks start events by calling the
// trigger functions directly, and the classes exist to own the trigger ports.
void bench_source_ZemInteger__nodeEvent(void (*)(ZemInteger)) {}
void bench_source_list_ZemInteger__nodeEvent(void (*)(ZemList_ZemInteger)) {}
// `index` comes from the node's "index" port, so one sink class can serve many chains, each
// counting in its own slot. The release order pairs with the acquire in waitForSink: what this
// thread wrote before counting is visible to the thread that sees the count.
void bench_sink_ZemInteger__nodeEvent(ZemInteger value, ZemInteger index) {
  sinkCounts[index].fetch_add(1, std::memory_order_release);
}
// The list is only borrowed for the call, so it is neither retained nor released here.
void bench_sink_list_ZemInteger__nodeEvent(ZemList_ZemInteger value, ZemInteger index) {
  sinkCounts[index].fetch_add(1, std::memory_order_release);
}
}

namespace bench {
using namespace zem::engine;
namespace types = zem::types;

inline constexpr PortDescriptor kSourcePorts[] = {triggerOutput("value", types::ZemInteger)};
inline constexpr PortDescriptor kListSourcePorts[] = {triggerOutput("value", types::ZemList_ZemInteger)};
// The order of the ports is part of the contract: value is port 1 and index port 2, which is how
// the adapter's in(1) and in(2) name them and how runChain reaches them in portContexts.
inline constexpr PortDescriptor kSinkPorts[] = {input("value", types::ZemInteger), input("index", types::ZemInteger)};
inline constexpr PortDescriptor kListSinkPorts[] = {input("value", types::ZemList_ZemInteger),
                                                    input("index", types::ZemInteger)};
inline constexpr NodeClassDescriptor kSource = {
    .identifier = "bench.source.ZemInteger",
    .ports = kSourcePorts,
    .event = adapter<&bench_source_ZemInteger__nodeEvent, trigger(1)>,
};
inline constexpr NodeClassDescriptor kListSource = {
    .identifier = "bench.source.list.ZemInteger",
    .ports = kListSourcePorts,
    .event = adapter<&bench_source_list_ZemInteger__nodeEvent, trigger(1)>,
};
inline constexpr NodeClassDescriptor kSink = {
    .identifier = "bench.sink.ZemInteger",
    .ports = kSinkPorts,
    .event = adapter<&bench_sink_ZemInteger__nodeEvent, in(1), in(2)>,
};
inline constexpr NodeClassDescriptor kListSink = {
    .identifier = "bench.sink.list.ZemInteger",
    .ports = kListSinkPorts,
    .event = adapter<&bench_sink_list_ZemInteger__nodeEvent, in(1), in(2)>,
};
}  // namespace bench

// ---- bench.three: a stateless subcomposition of three share nodes --------------------

ZEM_DECLARE_STATELESS_SUBCOMPOSITION(bench_three, (ZemInteger), (ZemInteger))

namespace bench {
// An integer enters at X, passes through S1, S2 and S3 and leaves at Y: the same three share nodes
// that the Inline group of the top-level composition holds directly.
inline constexpr NodeEntry kThreeNodes[] = {
    {"PublishedInputs", &kPublishedInputs},
    {"S1", &zem::node::kDataShareZemInteger},
    {"S2", &zem::node::kDataShareZemInteger},
    {"S3", &zem::node::kDataShareZemInteger},
    {"PublishedOutputs", &kPublishedOutputs},
};
inline constexpr Cable kThreeCables[] = {
    {"PublishedInputs__X", "S1__value"},
    {"S1__sameValue", "S2__value"},
    {"S2__sameValue", "S3__value"},
    {"S3__sameValue", "PublishedOutputs__Y"},
};
// The brackets after a step name the nodes its output goes to, so they have to agree with the
// cables above. Chains are referred to by position: the second one runs after chain 0, the three
// shares.
inline constexpr ChainTable kThreeFiredChains[] = {
    {.steps = "S1 [S2], S2 [S3], S3 [PublishedOutputs]"},
    {.steps = "PublishedOutputs", .upstream = "0"},
};
// The rows are written as a macro that takes ROW, so that one list can be expanded several times:
// into the trigger table, the workers and the functions of the instance Top__Sub. A trigger
// changed here changes in all of them.
#define ZEM_BENCH_THREE_TRIGGERS(ROW, context)                                               \
  ROW(context, PublishedInputs, fired, (), .threads = {-1, -1}, .chains = kThreeFiredChains)
inline constexpr TriggerTable kThreeTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_BENCH_THREE_TRIGGERS)};
inline constexpr PublishedPort kThreeInputs[] = {{"X", &types::ZemInteger}};
inline constexpr PublishedPort kThreeOutputs[] = {{"Y", &types::ZemInteger}};
// The table takes the address of bench_three__functions, while the macros that define the
// subcomposition's functions are given the table. Hence the order: declaration, table, definition.
inline constexpr CompositionTable kThree = {
    .identifier = "bench.three",
    .prefix = "bench_three",
    .hasInstanceData = false,
    .nodes = kThreeNodes,
    .cables = kThreeCables,
    .triggers = kThreeTriggers,
    .publishedInputs = kThreeInputs,
    .publishedOutputs = kThreeOutputs,
    .enteringSet = "PublishedInputs S1",
    .functions = &bench_three__functions,
};
// Makes the subcomposition usable as a node class, which is how the node "Sub" gets it in
// kBenchNodes.
inline constexpr NodeClassDescriptor kThreeClass = ZEM_STATELESS_SUBCOMPOSITION_CLASS(bench_three, kThree);
}  // namespace bench

ZEM_DEFINE_STATELESS_SUBCOMPOSITION(bench_three, bench::kThree, (ZemInteger), (ZemInteger))
ZEM_TRIGGER_WORKERS(bench::kThree, bench_three, ZEM_BENCH_THREE_TRIGGERS)

// ---- The program ---------------------------------------------------------------------

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(benchTop)

namespace bench {

// The number after each entry is its position, so inserting an entry shifts those that follow. The
// names of the three integer chains carry meaning too: prepareStraightChains builds them from a
// prefix and a count, as in "Chain10Share3", and looks the nodes up by them.
inline constexpr NodeEntry kBenchNodes[] = {
    {"Chain1Source", &kSource},  // 0
    {"Chain1Share1", &zem::node::kDataShareZemInteger},  // 1
    {"Chain1Sink", &kSink},  // 2
    {"Chain10Source", &kSource},  // 3
    {"Chain10Share1", &zem::node::kDataShareZemInteger},  // 4
    {"Chain10Share2", &zem::node::kDataShareZemInteger},  // 5
    {"Chain10Share3", &zem::node::kDataShareZemInteger},  // 6
    {"Chain10Share4", &zem::node::kDataShareZemInteger},  // 7
    {"Chain10Share5", &zem::node::kDataShareZemInteger},  // 8
    {"Chain10Share6", &zem::node::kDataShareZemInteger},  // 9
    {"Chain10Share7", &zem::node::kDataShareZemInteger},  // 10
    {"Chain10Share8", &zem::node::kDataShareZemInteger},  // 11
    {"Chain10Share9", &zem::node::kDataShareZemInteger},  // 12
    {"Chain10Share10", &zem::node::kDataShareZemInteger},  // 13
    {"Chain10Sink", &kSink},  // 14
    {"Chain50Source", &kSource},  // 15
    {"Chain50Share1", &zem::node::kDataShareZemInteger},  // 16
    {"Chain50Share2", &zem::node::kDataShareZemInteger},  // 17
    {"Chain50Share3", &zem::node::kDataShareZemInteger},  // 18
    {"Chain50Share4", &zem::node::kDataShareZemInteger},  // 19
    {"Chain50Share5", &zem::node::kDataShareZemInteger},  // 20
    {"Chain50Share6", &zem::node::kDataShareZemInteger},  // 21
    {"Chain50Share7", &zem::node::kDataShareZemInteger},  // 22
    {"Chain50Share8", &zem::node::kDataShareZemInteger},  // 23
    {"Chain50Share9", &zem::node::kDataShareZemInteger},  // 24
    {"Chain50Share10", &zem::node::kDataShareZemInteger},  // 25
    {"Chain50Share11", &zem::node::kDataShareZemInteger},  // 26
    {"Chain50Share12", &zem::node::kDataShareZemInteger},  // 27
    {"Chain50Share13", &zem::node::kDataShareZemInteger},  // 28
    {"Chain50Share14", &zem::node::kDataShareZemInteger},  // 29
    {"Chain50Share15", &zem::node::kDataShareZemInteger},  // 30
    {"Chain50Share16", &zem::node::kDataShareZemInteger},  // 31
    {"Chain50Share17", &zem::node::kDataShareZemInteger},  // 32
    {"Chain50Share18", &zem::node::kDataShareZemInteger},  // 33
    {"Chain50Share19", &zem::node::kDataShareZemInteger},  // 34
    {"Chain50Share20", &zem::node::kDataShareZemInteger},  // 35
    {"Chain50Share21", &zem::node::kDataShareZemInteger},  // 36
    {"Chain50Share22", &zem::node::kDataShareZemInteger},  // 37
    {"Chain50Share23", &zem::node::kDataShareZemInteger},  // 38
    {"Chain50Share24", &zem::node::kDataShareZemInteger},  // 39
    {"Chain50Share25", &zem::node::kDataShareZemInteger},  // 40
    {"Chain50Share26", &zem::node::kDataShareZemInteger},  // 41
    {"Chain50Share27", &zem::node::kDataShareZemInteger},  // 42
    {"Chain50Share28", &zem::node::kDataShareZemInteger},  // 43
    {"Chain50Share29", &zem::node::kDataShareZemInteger},  // 44
    {"Chain50Share30", &zem::node::kDataShareZemInteger},  // 45
    {"Chain50Share31", &zem::node::kDataShareZemInteger},  // 46
    {"Chain50Share32", &zem::node::kDataShareZemInteger},  // 47
    {"Chain50Share33", &zem::node::kDataShareZemInteger},  // 48
    {"Chain50Share34", &zem::node::kDataShareZemInteger},  // 49
    {"Chain50Share35", &zem::node::kDataShareZemInteger},  // 50
    {"Chain50Share36", &zem::node::kDataShareZemInteger},  // 51
    {"Chain50Share37", &zem::node::kDataShareZemInteger},  // 52
    {"Chain50Share38", &zem::node::kDataShareZemInteger},  // 53
    {"Chain50Share39", &zem::node::kDataShareZemInteger},  // 54
    {"Chain50Share40", &zem::node::kDataShareZemInteger},  // 55
    {"Chain50Share41", &zem::node::kDataShareZemInteger},  // 56
    {"Chain50Share42", &zem::node::kDataShareZemInteger},  // 57
    {"Chain50Share43", &zem::node::kDataShareZemInteger},  // 58
    {"Chain50Share44", &zem::node::kDataShareZemInteger},  // 59
    {"Chain50Share45", &zem::node::kDataShareZemInteger},  // 60
    {"Chain50Share46", &zem::node::kDataShareZemInteger},  // 61
    {"Chain50Share47", &zem::node::kDataShareZemInteger},  // 62
    {"Chain50Share48", &zem::node::kDataShareZemInteger},  // 63
    {"Chain50Share49", &zem::node::kDataShareZemInteger},  // 64
    {"Chain50Share50", &zem::node::kDataShareZemInteger},  // 65
    {"Chain50Sink", &kSink},  // 66
    {"ListSource", &kListSource},  // 67
    {"ListShare1", &zem::node::kDataShareListZemInteger},  // 68
    {"ListShare2", &zem::node::kDataShareListZemInteger},  // 69
    {"ListShare3", &zem::node::kDataShareListZemInteger},  // 70
    {"ListShare4", &zem::node::kDataShareListZemInteger},  // 71
    {"ListShare5", &zem::node::kDataShareListZemInteger},  // 72
    {"ListShare6", &zem::node::kDataShareListZemInteger},  // 73
    {"ListShare7", &zem::node::kDataShareListZemInteger},  // 74
    {"ListShare8", &zem::node::kDataShareListZemInteger},  // 75
    {"ListShare9", &zem::node::kDataShareListZemInteger},  // 76
    {"ListShare10", &zem::node::kDataShareListZemInteger},  // 77
    {"ListSink", &kListSink},  // 78
    {"FanSource", &kSource},  // 79
    {"FanA", &zem::node::kDataShareZemInteger},  // 80
    {"FanB", &zem::node::kDataShareZemInteger},  // 81
    {"FanC", &zem::node::kDataShareZemInteger},  // 82
    {"FanJoin", &zem::node::kListMake3ZemInteger},  // 83
    {"FanSink", &kListSink},  // 84
    {"LineSource", &kSource},  // 85
    {"LineA", &zem::node::kDataShareZemInteger},  // 86
    {"LineB", &zem::node::kDataShareZemInteger},  // 87
    {"LineC", &zem::node::kDataShareZemInteger},  // 88
    {"LineJoin", &zem::node::kListMake3ZemInteger},  // 89
    {"LineSink", &kListSink},  // 90
    {"SubSource", &kSource},  // 91
    {"Sub", &kThreeClass},  // 92
    {"SubSink", &kSink},  // 93
    {"InlineSource", &kSource},  // 94
    {"InlineShare1", &zem::node::kDataShareZemInteger},  // 95
    {"InlineShare2", &zem::node::kDataShareZemInteger},  // 96
    {"InlineShare3", &zem::node::kDataShareZemInteger},  // 97
    {"InlineSink", &kSink},  // 98
    {"BuildSource", &kSource},  // 99
    {"Build", &zem::node::kListBuildZemInteger},  // 100
    {"BuildItem", &zem::node::kDataShareZemInteger},  // 101
    {"BuildSink", &kListSink},  // 102
};
// Gives each sink its slot in sinkCounts, as text, and has to agree with the Sink enum: ListSink's
// "3" is kList10 and BuildSink's "8" is kBuild. Two sinks sharing a number would add to one count,
// and a wait for either chain could end too early.
inline constexpr InitialValue kBenchValues[] = {
    {"Chain1Sink__index", "0"},
    {"Chain10Sink__index", "1"},
    {"Chain50Sink__index", "2"},
    {"ListSink__index", "3"},
    {"FanSink__index", "4"},
    {"LineSink__index", "5"},
    {"SubSink__index", "6"},
    {"InlineSink__index", "7"},
    {"BuildSink__index", "8"},
};
// The Fan and Line groups are wired alike, from one source to three shares and on to one join;
// what sets them apart is how their chain tables split the work. The Build group holds the one
// loop: buildItem goes out to BuildItem, whose output comes back into Build at builtItem.
inline constexpr Cable kBenchCables[] = {
    {"Chain1Source__value", "Chain1Share1__value"},
    {"Chain1Share1__sameValue", "Chain1Sink__value"},
    {"Chain10Source__value", "Chain10Share1__value"},
    {"Chain10Share1__sameValue", "Chain10Share2__value"},
    {"Chain10Share2__sameValue", "Chain10Share3__value"},
    {"Chain10Share3__sameValue", "Chain10Share4__value"},
    {"Chain10Share4__sameValue", "Chain10Share5__value"},
    {"Chain10Share5__sameValue", "Chain10Share6__value"},
    {"Chain10Share6__sameValue", "Chain10Share7__value"},
    {"Chain10Share7__sameValue", "Chain10Share8__value"},
    {"Chain10Share8__sameValue", "Chain10Share9__value"},
    {"Chain10Share9__sameValue", "Chain10Share10__value"},
    {"Chain10Share10__sameValue", "Chain10Sink__value"},
    {"Chain50Source__value", "Chain50Share1__value"},
    {"Chain50Share1__sameValue", "Chain50Share2__value"},
    {"Chain50Share2__sameValue", "Chain50Share3__value"},
    {"Chain50Share3__sameValue", "Chain50Share4__value"},
    {"Chain50Share4__sameValue", "Chain50Share5__value"},
    {"Chain50Share5__sameValue", "Chain50Share6__value"},
    {"Chain50Share6__sameValue", "Chain50Share7__value"},
    {"Chain50Share7__sameValue", "Chain50Share8__value"},
    {"Chain50Share8__sameValue", "Chain50Share9__value"},
    {"Chain50Share9__sameValue", "Chain50Share10__value"},
    {"Chain50Share10__sameValue", "Chain50Share11__value"},
    {"Chain50Share11__sameValue", "Chain50Share12__value"},
    {"Chain50Share12__sameValue", "Chain50Share13__value"},
    {"Chain50Share13__sameValue", "Chain50Share14__value"},
    {"Chain50Share14__sameValue", "Chain50Share15__value"},
    {"Chain50Share15__sameValue", "Chain50Share16__value"},
    {"Chain50Share16__sameValue", "Chain50Share17__value"},
    {"Chain50Share17__sameValue", "Chain50Share18__value"},
    {"Chain50Share18__sameValue", "Chain50Share19__value"},
    {"Chain50Share19__sameValue", "Chain50Share20__value"},
    {"Chain50Share20__sameValue", "Chain50Share21__value"},
    {"Chain50Share21__sameValue", "Chain50Share22__value"},
    {"Chain50Share22__sameValue", "Chain50Share23__value"},
    {"Chain50Share23__sameValue", "Chain50Share24__value"},
    {"Chain50Share24__sameValue", "Chain50Share25__value"},
    {"Chain50Share25__sameValue", "Chain50Share26__value"},
    {"Chain50Share26__sameValue", "Chain50Share27__value"},
    {"Chain50Share27__sameValue", "Chain50Share28__value"},
    {"Chain50Share28__sameValue", "Chain50Share29__value"},
    {"Chain50Share29__sameValue", "Chain50Share30__value"},
    {"Chain50Share30__sameValue", "Chain50Share31__value"},
    {"Chain50Share31__sameValue", "Chain50Share32__value"},
    {"Chain50Share32__sameValue", "Chain50Share33__value"},
    {"Chain50Share33__sameValue", "Chain50Share34__value"},
    {"Chain50Share34__sameValue", "Chain50Share35__value"},
    {"Chain50Share35__sameValue", "Chain50Share36__value"},
    {"Chain50Share36__sameValue", "Chain50Share37__value"},
    {"Chain50Share37__sameValue", "Chain50Share38__value"},
    {"Chain50Share38__sameValue", "Chain50Share39__value"},
    {"Chain50Share39__sameValue", "Chain50Share40__value"},
    {"Chain50Share40__sameValue", "Chain50Share41__value"},
    {"Chain50Share41__sameValue", "Chain50Share42__value"},
    {"Chain50Share42__sameValue", "Chain50Share43__value"},
    {"Chain50Share43__sameValue", "Chain50Share44__value"},
    {"Chain50Share44__sameValue", "Chain50Share45__value"},
    {"Chain50Share45__sameValue", "Chain50Share46__value"},
    {"Chain50Share46__sameValue", "Chain50Share47__value"},
    {"Chain50Share47__sameValue", "Chain50Share48__value"},
    {"Chain50Share48__sameValue", "Chain50Share49__value"},
    {"Chain50Share49__sameValue", "Chain50Share50__value"},
    {"Chain50Share50__sameValue", "Chain50Sink__value"},
    {"ListSource__value", "ListShare1__value"},
    {"ListShare1__sameValue", "ListShare2__value"},
    {"ListShare2__sameValue", "ListShare3__value"},
    {"ListShare3__sameValue", "ListShare4__value"},
    {"ListShare4__sameValue", "ListShare5__value"},
    {"ListShare5__sameValue", "ListShare6__value"},
    {"ListShare6__sameValue", "ListShare7__value"},
    {"ListShare7__sameValue", "ListShare8__value"},
    {"ListShare8__sameValue", "ListShare9__value"},
    {"ListShare9__sameValue", "ListShare10__value"},
    {"ListShare10__sameValue", "ListSink__value"},
    {"FanSource__value", "FanA__value"},
    {"FanA__sameValue", "FanJoin__1"},
    {"FanSource__value", "FanB__value"},
    {"FanB__sameValue", "FanJoin__2"},
    {"FanSource__value", "FanC__value"},
    {"FanC__sameValue", "FanJoin__3"},
    {"FanJoin__list", "FanSink__value"},
    {"LineSource__value", "LineA__value"},
    {"LineA__sameValue", "LineJoin__1"},
    {"LineSource__value", "LineB__value"},
    {"LineB__sameValue", "LineJoin__2"},
    {"LineSource__value", "LineC__value"},
    {"LineC__sameValue", "LineJoin__3"},
    {"LineJoin__list", "LineSink__value"},
    {"SubSource__value", "Sub__X"},
    {"Sub__Y", "SubSink__value"},
    {"InlineSource__value", "InlineShare1__value"},
    {"InlineShare1__sameValue", "InlineShare2__value"},
    {"InlineShare2__sameValue", "InlineShare3__value"},
    {"InlineShare3__sameValue", "InlineSink__value"},
    {"BuildSource__value", "Build__fire"},
    {"Build__buildItem", "BuildItem__value"},
    {"BuildItem__sameValue", "Build__builtItem"},
    {"Build__builtList", "BuildSink__value"},
};
inline constexpr Maker kBenchMakers[] = {
    {"FanJoin", "FanSink"},
    {"LineJoin", "LineSink"},
};
// The source is not a step: the chain starts at the first node that the trigger's value reaches,
// and the sink is the last step, with no bracket since nothing follows it.
inline constexpr ChainTable kChain1SourcevalueChains[] = {
    {.steps = "Chain1Share1 [Chain1Sink], Chain1Sink"},
};
inline constexpr ChainTable kChain10SourcevalueChains[] = {
    {.steps = "Chain10Share1 [Chain10Share2], Chain10Share2 [Chain10Share3], Chain10Share3 [Chain10Share4], Chain10Share4 [Chain10Share5], Chain10Share5 [Chain10Share6], Chain10Share6 [Chain10Share7], Chain10Share7 [Chain10Share8], Chain10Share8 [Chain10Share9], Chain10Share9 [Chain10Share10], Chain10Share10 [Chain10Sink], Chain10Sink"},
};
inline constexpr ChainTable kChain50SourcevalueChains[] = {
    {.steps = "Chain50Share1 [Chain50Share2], Chain50Share2 [Chain50Share3], Chain50Share3 [Chain50Share4], Chain50Share4 [Chain50Share5], Chain50Share5 [Chain50Share6], Chain50Share6 [Chain50Share7], Chain50Share7 [Chain50Share8], Chain50Share8 [Chain50Share9], Chain50Share9 [Chain50Share10], Chain50Share10 [Chain50Share11], Chain50Share11 [Chain50Share12], Chain50Share12 [Chain50Share13], Chain50Share13 [Chain50Share14], Chain50Share14 [Chain50Share15], Chain50Share15 [Chain50Share16], Chain50Share16 [Chain50Share17], Chain50Share17 [Chain50Share18], Chain50Share18 [Chain50Share19], Chain50Share19 [Chain50Share20], Chain50Share20 [Chain50Share21], Chain50Share21 [Chain50Share22], Chain50Share22 [Chain50Share23], Chain50Share23 [Chain50Share24], Chain50Share24 [Chain50Share25], Chain50Share25 [Chain50Share26], Chain50Share26 [Chain50Share27], Chain50Share27 [Chain50Share28], Chain50Share28 [Chain50Share29], Chain50Share29 [Chain50Share30], Chain50Share30 [Chain50Share31], Chain50Share31 [Chain50Share32], Chain50Share32 [Chain50Share33], Chain50Share33 [Chain50Share34], Chain50Share34 [Chain50Share35], Chain50Share35 [Chain50Share36], Chain50Share36 [Chain50Share37], Chain50Share37 [Chain50Share38], Chain50Share38 [Chain50Share39], Chain50Share39 [Chain50Share40], Chain50Share40 [Chain50Share41], Chain50Share41 [Chain50Share42], Chain50Share42 [Chain50Share43], Chain50Share43 [Chain50Share44], Chain50Share44 [Chain50Share45], Chain50Share45 [Chain50Share46], Chain50Share46 [Chain50Share47], Chain50Share47 [Chain50Share48], Chain50Share48 [Chain50Share49], Chain50Share49 [Chain50Share50], Chain50Share50 [Chain50Sink], Chain50Sink"},
};
inline constexpr ChainTable kListSourcevalueChains[] = {
    {.steps = "ListShare1 [ListShare2], ListShare2 [ListShare3], ListShare3 [ListShare4], ListShare4 [ListShare5], ListShare5 [ListShare6], ListShare6 [ListShare7], ListShare7 [ListShare8], ListShare8 [ListShare9], ListShare9 [ListShare10], ListShare10 [ListSink], ListSink"},
};
// Four chains: 0, 1 and 2 hold one share each and may run side by side, and the last waits for all
// three of them before it joins their values and counts the event. The trigger's row asks for
// three threads to match.
inline constexpr ChainTable kFanSourcevalueChains[] = {
    {.steps = "FanA [FanJoin]"},
    {.steps = "FanB [FanJoin]"},
    {.steps = "FanC [FanJoin]"},
    {.steps = "FanJoin [FanSink], FanSink", .upstream = "0 1 2"},
};
// The same five nodes as the Fan table, as one chain on one thread. Comparing the two shows what
// splitting the work costs or gains when each node does next to nothing.
inline constexpr ChainTable kLineSourcevalueChains[] = {
    {.steps = "LineA [LineJoin], LineB [LineJoin], LineC [LineJoin], LineJoin [LineSink], LineSink"},
};
inline constexpr ChainTable kSubSourcevalueChains[] = {
    {.steps = "Sub [SubSink], SubSink"},
};
inline constexpr ChainTable kInlineSourcevalueChains[] = {
    {.steps = "InlineShare1 [InlineShare2], InlineShare2 [InlineShare3], InlineShare3 [InlineSink], InlineSink"},
};
// A build is a series of events over three triggers. BuildSource runs Build once, each buildItem
// runs BuildItem and then Build again, and builtList runs the sink. A list of 3 items therefore
// takes 1 + 3 + 1 = 5 events.
inline constexpr ChainTable kBuildSourcevalueChains[] = {
    {.steps = "Build"},
};
inline constexpr ChainTable kBuildbuildItemChains[] = {
    {.steps = "BuildItem [Build], Build"},
};
inline constexpr ChainTable kBuildbuiltListChains[] = {
    {.steps = "BuildSink"},
};
// One row per trigger of the program, expanded into the trigger table and the exported trigger
// functions. The claims name the source and the nodes its event can reach, as the cables give
// them; the row for buildItem names Build once although Build is both the source and the last step
// of that chain.
#define ZEM_BENCH_TOP_TRIGGERS(ROW, context)                                                                            \
  ROW(context, Chain1Source, value, (ZemInteger), .threads = {1, 1}, .claims = "Chain1Source Chain1Share1 Chain1Sink",  \
      .chains = kChain1SourcevalueChains)                                                                               \
  ROW(context, Chain10Source, value, (ZemInteger), .threads = {1, 1},                                                   \
      .claims = "Chain10Source Chain10Share1 Chain10Share2 Chain10Share3 Chain10Share4 Chain10Share5 Chain10Share6 Chain10Share7 Chain10Share8 Chain10Share9 Chain10Share10 Chain10Sink", \
      .chains = kChain10SourcevalueChains)                                                                              \
  ROW(context, Chain50Source, value, (ZemInteger), .threads = {1, 1},                                                   \
      .claims = "Chain50Source Chain50Share1 Chain50Share2 Chain50Share3 Chain50Share4 Chain50Share5 Chain50Share6 Chain50Share7 Chain50Share8 Chain50Share9 Chain50Share10 Chain50Share11 Chain50Share12 Chain50Share13 Chain50Share14 Chain50Share15 Chain50Share16 Chain50Share17 Chain50Share18 Chain50Share19 Chain50Share20 Chain50Share21 Chain50Share22 Chain50Share23 Chain50Share24 Chain50Share25 Chain50Share26 Chain50Share27 Chain50Share28 Chain50Share29 Chain50Share30 Chain50Share31 Chain50Share32 Chain50Share33 Chain50Share34 Chain50Share35 Chain50Share36 Chain50Share37 Chain50Share38 Chain50Share39 Chain50Share40 Chain50Share41 Chain50Share42 Chain50Share43 Chain50Share44 Chain50Share45 Chain50Share46 Chain50Share47 Chain50Share48 Chain50Share49 Chain50Share50 Chain50Sink", \
      .chains = kChain50SourcevalueChains)                                                                              \
  ROW(context, ListSource, value, (ZemList_ZemInteger), .threads = {1, 1},                                              \
      .claims = "ListSource ListShare1 ListShare2 ListShare3 ListShare4 ListShare5 ListShare6 ListShare7 ListShare8 ListShare9 ListShare10 ListSink", \
      .chains = kListSourcevalueChains)                                                                                 \
  ROW(context, FanSource, value, (ZemInteger), .threads = {3, 3}, .claims = "FanSource FanA FanB FanC FanJoin FanSink", \
      .chains = kFanSourcevalueChains)                                                                                  \
  ROW(context, LineSource, value, (ZemInteger), .threads = {1, 1},                                                      \
      .claims = "LineSource LineA LineB LineC LineJoin LineSink", .chains = kLineSourcevalueChains)                     \
  ROW(context, SubSource, value, (ZemInteger), .threads = {1, 1}, .claims = "SubSource Sub SubSink",                    \
      .chains = kSubSourcevalueChains)                                                                                  \
  ROW(context, InlineSource, value, (ZemInteger), .threads = {1, 1},                                                    \
      .claims = "InlineSource InlineShare1 InlineShare2 InlineShare3 InlineSink", .chains = kInlineSourcevalueChains)   \
  ROW(context, BuildSource, value, (ZemInteger), .threads = {1, 1}, .claims = "BuildSource Build",                      \
      .chains = kBuildSourcevalueChains)                                                                                \
  ROW(context, Build, buildItem, (ZemInteger), .threads = {1, 1}, .claims = "Build BuildItem",                          \
      .chains = kBuildbuildItemChains)                                                                                  \
  ROW(context, Build, builtList, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Build BuildSink",                  \
      .chains = kBuildbuiltListChains)
inline constexpr TriggerTable kBenchTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_BENCH_TOP_TRIGGERS)};
// Gathers the tables above into the one description that BenchProgram is made from. The default of
// the fields left out applies, unlike in kThree, which says that it has no instance data. Build is
// the node whose event function works on an instance, as floorBuildEvent shows.
inline constexpr CompositionTable kBenchTop = {
    .identifier = "benchTop",
    .prefix = "benchTop",
    .nodes = kBenchNodes,
    .initialValues = kBenchValues,
    .cables = kBenchCables,
    .makers = kBenchMakers,
    .statefulOrder = "Build",
    .triggers = kBenchTriggers,
    .fireableTriggers = zem::composition::kFireableTriggers<kBenchTriggers>,
    .functions = &benchTop__functions,
};
using BenchProgram = Program<&kBenchTop>;

}  // namespace bench

using bench::BenchProgram;

// Expands the rows into the functions that the benchmarks fire, such as
// Top__benchTop__Chain1Source__value. A renamed source node or port changes the name of its
// function and so the calls below.
ZEM_TOP_LEVEL_TRIGGERS(BenchProgram, benchTop, ZEM_BENCH_TOP_TRIGGERS)
ZEM_INSTANCE_TRIGGER_FUNCTIONS(BenchProgram, Top__Sub, bench_three, ZEM_BENCH_THREE_TRIGGERS)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(benchTop, BenchProgram)

namespace {

// The values are indexes into sinkCounts and follow the order of kBenchValues, from kChain1 at 0
// to kBuild at 8. A new sink needs an entry in both, and its index must stay below the 16 slots.
enum Sink { kChain1, kChain10, kChain50, kList10, kFan, kLine, kSub, kInline, kBuild };
// Events fired per iteration before the benchmark waits for the sink. One wait is spread over 200
// events, so the batch figures show throughput, where the one-event benchmarks show the time of a
// single round trip.
constexpr int kBatch = 200;

// The caller must work out the target before it fires, or events that finish early would be
// counted twice in it. The test is "less than", so a count that has already passed the target ends
// the wait at once. Yielding keeps the thread from holding a core that the pool may need, but it
// still uses CPU time.
void waitForSink(int sink, uint64_t target) {
  while (sinkCounts[sink].load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// ns per node: the run's time over every node the events executed.
void reportPerNode(benchmark::State &state, int nodes) {
  // An item is an event here, while per_node divides further. As an inverted rate the counter
  // shows seconds per node: with 51 nodes one iteration stands for 200 * 51 = 10,200 node runs,
  // and the elapsed time is divided by that many for each iteration.
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["per_node"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch * nodes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The value a share of the way up sorted values: 0.5 the median.
double atShare(const std::vector<double> &sorted, double share) {
  // Takes the entry at the truncated position share * size. Of ten values, 0.5 gives index 5 and
  // 0.9 index 9; with an even number the median is thus the upper of the middle two. The bound
  // keeps a share of 1 on the last entry. The vector must not be empty, which the callers check
  // first.
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(share * sorted.size()))];
}

// How long each event fired from outside waited for its chain's end: the
// spread, not only the mean, tells whether a loop running in place lets it in
// at once every time or holds it up now and then.
class Waits {
 public:
  // begin() and end() come in pairs around one event. The steady clock can't jump when the system
  // time is set.
  void begin() { start_ = std::chrono::steady_clock::now(); }
  void end() { micros_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count()); }
  // Call it once, after the loop: it sorts the samples in place, so their order in time is gone
  // afterwards. The library may run a benchmark several times with growing iteration counts; each
  // run overwrites the entry under its name, so the last one is what gets printed.
  void note(benchmark::State &state, const std::string &name) {
    if (micros_.empty()) return;
    std::sort(micros_.begin(), micros_.end());
    Spread spread{atShare(micros_, 0.5), atShare(micros_, 0.9), micros_.back()};
    state.counters["wait_median_us"] = spread.median;
    state.counters["wait_90th_us"] = spread.ninetieth;
    state.counters["wait_worst_us"] = spread.worst;
    spreads[name] = spread;
  }

  struct Spread {
    double median = 0, ninetieth = 0, worst = 0;
  };
  // Shared by all Waits objects and kept until the program ends, because each object is gone with
  // its benchmark function while printSpread reads the results after the last one.
  static std::map<std::string, Spread> spreads;

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<double> micros_;
};
std::map<std::string, Waits::Spread> Waits::spreads;

// ---- Figures side by side ------------------------------------------------------------------

// Per unit (an event, or a build of a list): wall time, process CPU time and
// context switches, as the last run of each benchmark measured them; and the
// CPU time of the threads other than the benchmark's own, which for the
// engine's figures is the work on the pool without the benchmark's thread
// waiting for the sink (it yields in a loop, and so is busy all along).
struct Figure {
  // The -1 marks "not measured": the alternated rounds leave it so, and printRatio then omits that
  // column. The other fields are meaningful only in an entry that was stored, so a missing
  // benchmark is recognised by its missing name.
  double ns = 0, cpuUs = 0, switches = 0, otherCpuUs = -1;
};

// User and system time of the calling thread alone. 2 s and 500,000 us become 2,500,000. Measure
// takes the difference of two calls, so both have to come from the same thread.
double threadCpuMicroseconds() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  auto micros = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}
// Filled by name as benchmarks finish and read by printFigures at the end. The names given to
// note() and to printRatio must match letter for letter; a name that isn't found makes its row
// vanish without a message.
std::map<std::string, Figure> figures;
// The one-event and hop rounds taken in turn, and each round's ratio.
struct AlternatedRounds {
  // The vectors run in parallel: entry i of each belongs to round i, and the ratio is that round's
  // engine time over its hop time.
  std::vector<Figure> engine, hop;
  std::vector<double> ratios;
};
AlternatedRounds alternated;

// Measures the benchmark's loop from construction to note().
class Measure {
 public:
  // Members are initialized in the order they are declared, which puts the clock last: the other
  // readings are over before the wall time starts. note() mirrors this by reading the clock first,
  // before it gathers the rest.
  Measure()
      : counts_(ProcessCounts::now()),
        ownCpu_(threadCpuMicroseconds()),
        pooled_(PoolCounts::now()),
        start_(std::chrono::steady_clock::now()) {}
  // A unit is whatever the figure is given per: an event for the batches (200 per iteration) or a
  // whole list for the builds (1 per iteration). Five iterations of a batch make 1000 units, and
  // each total is divided by that.
  void note(benchmark::State &state, const std::string &name, double unitsPerIteration) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    ProcessCounts spent = ProcessCounts::now() - counts_;
    // What the process used minus what this thread used over the same span. If the process spent
    // 900 us and this thread 600 us, 300 us went to the other threads. note() must therefore run
    // on the thread that constructed the object.
    double otherCpu = spent.cpuMicroseconds - (threadCpuMicroseconds() - ownCpu_);
    double units = static_cast<double>(state.iterations()) * unitsPerIteration;
    // With no units there is nothing to divide by, so no counters are set and an earlier figure
    // under the name stays.
    if (units <= 0) return;
    spent.report(state, units);
    state.counters["other_threads_cpu_us"] = otherCpu / units;
    (PoolCounts::now() - pooled_).report(state, units);
    figures[name] = {seconds * 1e9 / units, spent.cpuMicroseconds / units, spent.contextSwitches / units,
                     otherCpu / units};
  }

 private:
  ProcessCounts counts_;
  double ownCpu_;
  PoolCounts pooled_;
  std::chrono::steady_clock::time_point start_;
};

// Prints nothing when either figure is missing, as happens when a filter on the command line left
// a benchmark out, or when the base took no time. For 2400 ns against 2000 ns it prints 1.20x,
// which meets a goal of 1.3. A goal of 0 means that none is set and leaves the verdict out.
void printRatio(const char *what, const std::string &ours, const std::string &base, double goal) {
  auto a = figures.find(ours), b = figures.find(base);
  if (a == figures.end() || b == figures.end() || b->second.ns <= 0) return;
  double ratio = a->second.ns / b->second.ns;
  std::printf("%-44s %10.2f us %10.2f us %7.2fx", what, a->second.ns / 1e3, b->second.ns / 1e3, ratio);
  if (goal > 0) std::printf("  (goal <= %.1fx: %s)", goal, ratio <= goal ? "met" : "not met");
  std::printf("   cpu %.2f/%.2f us  ctx %.2f/%.2f", a->second.cpuUs, b->second.cpuUs, a->second.switches,
              b->second.switches);
  // Shown only when both sides were measured, since a -1 beside a real time would read as a
  // figure.
  if (a->second.otherCpuUs >= 0 && b->second.otherCpuUs >= 0)
    std::printf("  other threads' cpu %.2f/%.2f us", a->second.otherCpuUs, b->second.otherCpuUs);
  std::printf("\n");
}

// Divides the time per event by the nodes an event runs. 10,200 ns over 51 nodes is 200 ns,
// printed as 0.200 us, and meets a goal of 300 ns. The goal is passed in nanoseconds although it
// is printed in microseconds.
void printPerNode(const char *what, const std::string &ours, int nodes, double goalNs) {
  auto a = figures.find(ours);
  if (a == figures.end()) return;
  double perNode = a->second.ns / nodes;
  std::printf("%-44s %10.3f us per node", what, perNode / 1e3);
  if (goalNs > 0) std::printf("  (goal <= %.2f us: %s)", goalNs / 1e3, perNode <= goalNs ? "met" : "not met");
  std::printf("\n");
}

// Each pair is ours first and the base second. The figures come from Waits, not from `figures`, so
// both benchmarks must have called note() on a Waits object.
void printSpread(const char *what, const std::string &ours, const std::string &base) {
  auto a = Waits::spreads.find(ours), b = Waits::spreads.find(base);
  if (a == Waits::spreads.end() || b == Waits::spreads.end()) return;
  std::printf("%-44s wait median %.1f/%.1f us  90th %.1f/%.1f us  worst %.1f/%.1f us\n", what, a->second.median,
              b->second.median, a->second.ninetieth, b->second.ninetieth, a->second.worst, b->second.worst);
}

// Takes the vector by value because it sorts it: the caller's copy keeps its order of rounds. The
// 10th and 90th show how far single rounds stray from the median.
void printRoundRatios(const char *what, std::vector<double> ratios) {
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  std::printf("%-44s median %.2fx  10th %.2fx  90th %.2fx  over %zu alternated rounds\n", what, atShare(ratios, 0.5),
              atShare(ratios, 0.1), atShare(ratios, 0.9), ratios.size());
}

// Reads only what the benchmarks left in `figures`, `alternated` and Waits::spreads, so it has to
// run after them. Rows with a last argument of 0 are for information; the others carry a goal and
// print whether it was met.
void printFigures() {
  std::printf("\n%-44s %13s %13s %8s\n", "engine figure (per event or list)", "ours", "baseline", "ratio");
  printRatio("one event / bare dispatch hop", "Engine_OneEvent_Alternated", "DispatchHop_OneEvent_Alternated", 1.3);
  printRoundRatios("one event / bare dispatch hop, per round", alternated.ratios);
  printRatio("one event / bare dispatch hop, each alone", "Engine_OneEvent", "DispatchHop_OneEvent", 0);
  printRatio("one event / floor", "Engine_OneEvent", "Floor_Chain1", 0);
  printRatio("one event beside a long build / alone", "Engine_OneEventBesideALongBuild", "Engine_OneEvent", 0);
  printSpread("one event beside a long build / alone", "Engine_OneEventBesideALongBuild", "Engine_OneEvent");
  // The names are put together from the chain's length, so the benchmarks have to store theirs
  // under the number of shares ("Floor_Chain50") and not under the index they are registered with.
  for (const char *chain : {"1", "10", "50"}) {
    std::string engine = std::string("Engine_Chain") + chain;
    printRatio((std::string("chain of ") + chain + " / straight-line worker").c_str(), engine,
               std::string("StraightLine_Chain") + chain, 0);
    printRatio((std::string("chain of ") + chain + " / floor").c_str(), engine, std::string("Floor_Chain") + chain, 0);
    printRatio((std::string("chain of ") + chain + " / node functions alone").c_str(), engine,
               std::string("Loop_Chain") + chain, 0);
  }
  // 51 because the sink runs as well as the 50 shares; the source does not run.
  printPerNode("chain of 50, per node (51 nodes)", "Engine_Chain50", 51, 300);
  printRatio("subcomposition of 3 / the same nodes inline", "Engine_Subcomposition3", "Engine_Inline3", 1.5);
  printRatio("list build of 10 / building the list", "Engine_BuildLoop10", "DirectBuild10", 0);
  printRatio("list build of 100 / building the list", "Engine_BuildLoop100", "DirectBuild100", 5);
  printRatio("list build of 100 / its floor", "Engine_BuildLoop100", "Floor_BuildLoop100", 0);
  printRatio("floor of a list build of 100 / building it", "Floor_BuildLoop100", "DirectBuild100", 0);
  std::fflush(stdout);
}

// ---- Engine ----------------------------------------------------------------------------

template <typename Fire>
void engineBatches(benchmark::State &state, Fire fire, int sink, int nodes, const std::string &name) {
  // The measuring loop shared by the engine, the straight-line worker, the floor and the plain
  // loop, so that the same steps surround each of them. `fire` gets the event's number within the
  // batch and may return before the event has run; the wait at the end of each iteration ensures
  // that no counted event is carried over into the next.
  Measure measure;
  for (auto _ : state) {
    // Read anew for each batch, before the first fire. With the slot at 1000 the target is 1200,
    // whatever other benchmarks added to it earlier.
    uint64_t target = sinkCounts[sink].load() + kBatch;
    for (int i = 0; i < kBatch; ++i) fire(i);
    waitForSink(sink, target);
  }
  // The unit is one event. The node count goes only to the per_node counter, so a wrong one would
  // not alter the ratios printed at the end.
  measure.note(state, name, kBatch);
  reportPerNode(state, nodes);
}

// The node count is the shares plus the sink, here 1 + 1. The chains of 10 and 50 pass 11 and 51
// for the same reason.
void BM_Engine_Chain1(benchmark::State &state) { engineBatches(state, Top__benchTop__Chain1Source__value, kChain1, 2, "Engine_Chain1"); }
void BM_Engine_Chain10(benchmark::State &state) {
  engineBatches(state, Top__benchTop__Chain10Source__value, kChain10, 11, "Engine_Chain10");
}
void BM_Engine_Chain50(benchmark::State &state) {
  engineBatches(state, Top__benchTop__Chain50Source__value, kChain50, 51, "Engine_Chain50");
}
// Every event carries the same one-item list. The reference taken here belongs to the benchmark
// and is given up after engineBatches has returned, when the last batch has reached its sink;
// without it the list could go away between two events.
void BM_Engine_ListChain10(benchmark::State &state) {
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  ZemListAppendValue_ZemInteger(list, 1);
  ZemList_ZemInteger_retain(list);
  engineBatches(state, [list](int) { Top__benchTop__ListSource__value(list); }, kList10, 11, "Engine_ListChain10");
  ZemList_ZemInteger_release(list);
}
// Five nodes run for each event: three shares, the join and the sink. The count is the same for
// the single chain below, so the two per_node counters can be compared directly.
void BM_Engine_FanOutAndJoin(benchmark::State &state) { engineBatches(state, Top__benchTop__FanSource__value, kFan, 5, "Engine_FanOutAndJoin"); }
void BM_Engine_SameNodesInOneChain(benchmark::State &state) {
  engineBatches(state, Top__benchTop__LineSource__value, kLine, 5, "Engine_SameNodesInOneChain");
}
// Five nodes are counted here and four for the inline version, so their per_node counters are not
// on the same scale. The ratio printed at the end compares the time per event and is not affected.
void BM_Engine_Subcomposition3(benchmark::State &state) {
  engineBatches(state, Top__benchTop__SubSource__value, kSub, 5, "Engine_Subcomposition3");
}
void BM_Engine_Inline3(benchmark::State &state) { engineBatches(state, Top__benchTop__InlineSource__value, kInline, 4, "Engine_Inline3"); }

// ---- Loop: the node functions alone ------------------------------------------------------

void BM_Loop_Chain(benchmark::State &state) {
  // Here the argument is the number of shares itself. The sink's function runs on the calling
  // thread, so the target is reached by the time engineBatches waits for it. Whatever the length,
  // the count goes to the slot of kChain1, which is the sink passed to engineBatches.
  int shares = static_cast<int>(state.range(0));
  auto chain = [shares](int i) {
    ZemInteger value = i, same = 0;
    for (int n = 0; n < shares; ++n) {
      // Each pass feeds the node's output to the next as its input, so each call depends on the
      // one before, as it does along a chain of cables.
      zem_data_share_ZemInteger__nodeEvent(value, &same);
      value = same;
    }
    bench_sink_ZemInteger__nodeEvent(value, kChain1);
  };
  engineBatches(state, chain, kChain1, shares + 1, "Loop_Chain" + std::to_string(shares));
}

// The same retains and releases as the engine: each output cell and each
// input cell a list is stored into retains the new list and releases the old.
void BM_Loop_ListChain10(benchmark::State &state) {
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  ZemListAppendValue_ZemInteger(list, 1);
  ZemList_ZemInteger_retain(list);
  // One cell per port that holds a list: eleven inputs (ten shares and the sink) and ten outputs.
  // They start out null, and a reference belongs to each cell for as long as a list is in it.
  ZemList_ZemInteger inputs[11] = {}, outputs[10] = {};
  // Retains the new list before it releases the old one. If both are the same list, the other
  // order could drop its last reference and free it while the cell still points to it.
  auto store = [](ZemList_ZemInteger &cell, ZemList_ZemInteger value) {
    ZemList_ZemInteger_retain(value);
    ZemList_ZemInteger old = cell;
    cell = value;
    ZemList_ZemInteger_release(old);
  };
  for (auto _ : state) {
    uint64_t target = sinkCounts[kList10].load() + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      // Alternate values, as events carrying new lists would.
      ZemList_ZemInteger value = (i & 1) ? list : nullptr;
      // One event makes 1 + 10 * 2 = 21 retain calls and as many release calls: one pair for the
      // first input, then one for each share's output and one for the input after it.
      store(inputs[0], value);
      for (int n = 0; n < 10; ++n) {
        // The node's function overwrites the output cell, so the old list has to be remembered
        // first to be released afterwards.
        ZemList_ZemInteger old = outputs[n];
        zem_data_share_list_ZemInteger__nodeEvent(inputs[n], &outputs[n]);
        ZemList_ZemInteger_retain(outputs[n]);
        ZemList_ZemInteger_release(old);
        store(inputs[n + 1], outputs[n]);
      }
      bench_sink_list_ZemInteger__nodeEvent(inputs[10], kList10);
    }
    waitForSink(kList10, target);
  }
  // Puts null in each cell to give back the references they still hold from the last events; only
  // then is the benchmark's own reference released.
  for (ZemList_ZemInteger &cell : inputs) store(cell, nullptr);
  for (ZemList_ZemInteger &cell : outputs) store(cell, nullptr);
  ZemList_ZemInteger_release(list);
  reportPerNode(state, 11);
}

// ---- StraightLine: the same event flow written out for one chain ------------------------

struct ChainNodes {
  // Mind the shift between the vectors: valuePorts[n] belongs to nodes[n], but outputPorts begins
  // with the source's port, so the output of nodes[n] is outputPorts[n + 1]. For the chain of 1,
  // outputPorts[0] is "Chain1Source__value" and outputPorts[1] "Chain1Share1__sameValue".
  int shares = 0;
  int sink = 0;  // the sink counting its events
  NodeContext *source;
  std::vector<NodeContext *> nodes;  // the shares, then the sink
  // Pointers into the strings of the resolved composition, not copies: they hold only as long as
  // that composition does.
  std::vector<const char *> identifiers;
  std::vector<std::string> valuePorts, outputPorts;
};
// For the chains of 1, 10 and 50, in this order. prepareStraightChains fills them once, before any
// benchmark runs; after that the number of shares and the names are only read.
ChainNodes straightChains[3];

// What an event takes along to its worker. straightFire allocates one for each event and
// straightWorker frees it on both of its ways out, so the one who fired must not touch it after
// scheduling.
struct StraightEvent {
  ZemCompositionState state;
  uint64_t eventId;
  ZemInteger value;
  ChainNodes *chain;
};

// Returns once the node is held for this event, at once if it already is. The semaphore wait is
// limited, so the loop keeps coming back to look at the id again instead of sleeping on a single
// signal. Only the thread that got the semaphore writes the id.
void claimNode(NodeContext *node, uint64_t eventId) {
  while (node->claimingEventId.load(std::memory_order_acquire) != eventId) {
    if (dispatch::semaphoreWait(node->semaphore, dispatch::time(dispatch::kTimeNow, 1000000)) == 0)
      node->claimingEventId.store(eventId, std::memory_order_release);
  }
}

// The id is cleared before the signal. The other way round, the next event could take the
// semaphore and store its own id, only to have it wiped by this late 0, and would then wait for a
// node it already holds.
void releaseNode(NodeContext *node) {
  node->claimingEventId.store(0, std::memory_order_release);
  dispatch::semaphoreSignal(node->semaphore);
}

// One output's telemetry and cable to the next node's "value" port.
void straightTransmit(ZemCompositionState *state, const char *outputPort, const char *inputPort, void *from,
                      PortContext *to) {
  // The summary text is made only if someone follows the data of either port, so without a
  // subscriber a cable costs two checks and no allocation for it. One text serves both messages
  // and is freed at the end; freeing null does nothing.
  bool inputData = zemShouldSendPortDataTelemetry(state, inputPort);
  bool outputData = zemShouldSendPortDataTelemetry(state, outputPort);
  char *summary = inputData || outputData ? ZemInteger_getSummary(*static_cast<ZemInteger *>(from)) : nullptr;
  // The order is that of the event itself: the output's message, the value and the event flag set
  // on the receiving port, then the input's message. The caller must hold the claim on the
  // receiving node, since its port is written here without any other lock.
  zemSendOutputPortsUpdated(state, outputPort, summary != nullptr, summary);
  *static_cast<ZemInteger *>(to->data) = *static_cast<ZemInteger *>(from);
  *to->eventFlag = true;
  zemSendInputPortsUpdated(state, inputPort, true, inputData, inputData ? summary : nullptr);
  free(summary);
}

// One node's event function between its telemetry, as the engine calls it.
template <typename Call>
void runNode(ZemCompositionState *state, const char *identifier, Call call) {
  // The state is in thread-local storage only while the node's function runs, so that code called
  // from it can find its composition without an argument. Removing it afterwards matters on a pool
  // thread, which goes on to serve other work.
  zemSendNodeExecutionStarted(state, identifier);
  zemAddCompositionStateToThreadLocalStorage(state);
  call();
  zemRemoveCompositionStateFromThreadLocalStorage();
  zemSendNodeExecutionFinished(state, identifier);
}

// The chain's event work: every claim, the trigger's value stored and
// carried, each node in turn, the releases. Whatever the event must do once
// its source is let go (a worker leaves the scheduled group and takes its
// thread grant there) goes in sourceReleased.
template <typename SourceReleased>
void runChain(ChainNodes &chain, ZemCompositionState *state, uint64_t eventId, ZemInteger value,
              SourceReleased sourceReleased) {
  // Claims the source first and then the nodes down the chain. Every event of the chain takes them
  // in this one order, so two events can't each hold a node that the other is waiting for.
  claimNode(chain.source, eventId);
  for (NodeContext *node : chain.nodes) claimNode(node, eventId);
  PortContext *trigger = chain.source->portContexts[1];
  *static_cast<ZemInteger *>(trigger->data) = value;
  straightTransmit(state, chain.outputPorts[0].c_str(), chain.valuePorts[0].c_str(), trigger->data,
                   chain.nodes[0]->portContexts[1]);
  // The source is let go as soon as its value has been carried to the first node. The next event
  // can then claim it and store its own value, but waits at the first share until that one is
  // released too.
  releaseNode(chain.source);
  sourceReleased();
  // The last entry of nodes is the sink, hence the minus one and the "<=" in the loop. For the
  // chain of 1, n = 0 is the share and n = 1 the sink.
  size_t shares = chain.nodes.size() - 1;
  for (size_t n = 0; n <= shares; ++n) {
    NodeContext *node = chain.nodes[n];
    PortContext **ports = node->portContexts;
    // A node runs only if the event reached it, which straightTransmit marks in the flag of the
    // value port. A node that was not reached is still released below, because it was claimed with
    // the others at the start.
    if (node->eventFlags[0] || node->eventFlags[1]) {
      if (n < shares) {
        runNode(state, chain.identifiers[n], [ports] {
          zem_data_share_ZemInteger__nodeEvent(*static_cast<ZemInteger *>(ports[1]->data),
                                               static_cast<ZemInteger *>(ports[2]->data));
        });
        node->eventFlags[2] = true;
        // The node is already held since the start of the event, so this returns after one look at
        // the id. It stands for the claim made before each transmission and keeps its cost in the
        // comparison.
        claimNode(chain.nodes[n + 1], eventId);
        straightTransmit(state, chain.outputPorts[n + 1].c_str(), chain.valuePorts[n + 1].c_str(), ports[2]->data,
                         chain.nodes[n + 1]->portContexts[1]);
      } else {
        runNode(state, chain.identifiers[n], [ports] {
          bench_sink_ZemInteger__nodeEvent(*static_cast<ZemInteger *>(ports[1]->data),
                                           *static_cast<ZemInteger *>(ports[2]->data));
        });
      }
      // One byte per port is cleared, so this depends on a flag being one byte wide. It has to
      // come before the release: the next event to claim the node must not find this one's flags.
      memset(node->eventFlags, 0, node->portContextCount);
    }
    releaseNode(node);
  }
}

// Runs on a pool thread for each event fired by straightFire. The group is left exactly once on
// either path, to balance the groupEnter made when the event was fired.
void straightWorker(void *context) {
  auto *event = static_cast<StraightEvent *>(context);
  ZemCompositionState *state = &event->state;
  dispatch::Group *scheduled = zemGetTriggerWorkersScheduled(state);
  // A paused composition drops the event: the threads go back, the group is left and the record
  // freed, and the sink never counts it. A batch waiting for that count would not end, so the
  // benchmarks need a running composition.
  if (zemIsPaused(state)) {
    zemReturnThreadsForTriggerWorker(state, event->eventId);
    dispatch::groupLeave(scheduled);
    free(event);
    return;
  }
  // The callback runs between the source's release and the first node: only then does the worker
  // leave the group and ask for the one thread it uses as chain 0. That grant is given back once
  // the chain is through.
  runChain(*event->chain, state, event->eventId, event->value, [&] {
    dispatch::groupLeave(scheduled);
    zemGrantThreadsToChain(state, 1, 1, event->eventId, 0);
  });
  zemReturnThreadsForChainWorker(state, event->eventId, 0);
  free(event);
}

void straightFire(ChainNodes *chain, ZemInteger value) {
  auto *event = static_cast<StraightEvent *>(malloc(sizeof(StraightEvent)));
  event->state = ZemCompositionState{zemRuntimeState, "Top"};
  event->chain = chain;
  event->value = value;
  // Entered on the firing thread, before the work is scheduled. If the worker entered the group
  // itself, someone waiting on the group could find it empty while the event was still in the
  // queue.
  dispatch::groupEnter(zemGetTriggerWorkersScheduled(&event->state));
  // The id is taken when the event is fired, not when it runs, so ids follow the order of firing.
  // claimNode compares it with the id stored in each node to tell events apart.
  event->eventId = zemGetNextEventId(&event->state);
  zemScheduleTriggerWorker(&event->state, chain->source->portContexts[1]->triggerQueue, event, straightWorker, 1, 1,
                           event->eventId, 1);
}

// Looks the nodes up once so that the workers have their contexts at hand. The composition must
// have started, since its record is searched by the name "Top"; and it may run only once, because
// it appends to the vectors.
void prepareStraightChains() {
  zem::engine::InstanceRecord *top = zem::engine::findRecord("Top");
  const zem::engine::ResolvedComposition &composition = zem::engine::recordComposition(top);
  struct {
    const char *prefix;
    int shares, sink;
  } chains[] = {{"Chain1", 1, kChain1}, {"Chain10", 10, kChain10}, {"Chain50", 50, kChain50}};
  for (int c = 0; c < 3; ++c) {
    ChainNodes &chain = straightChains[c];
    std::string prefix = chains[c].prefix;
    chain.shares = chains[c].shares;
    chain.sink = chains[c].sink;
    chain.source = zem::engine::recordNodeContext(top, composition.findNode(prefix + "Source"));
    chain.outputPorts.push_back(prefix + "Source__value");
    // Counts one past the shares to take in the sink: for the chain of 10, n = 1 to 10 give
    // "Chain10Share1" to "Chain10Share10" and n = 11 gives "Chain10Sink".
    for (int n = 1; n <= chain.shares + 1; ++n) {
      std::string name = n <= chain.shares ? prefix + "Share" + std::to_string(n) : prefix + "Sink";
      int index = composition.findNode(name);
      chain.nodes.push_back(zem::engine::recordNodeContext(top, index));
      chain.identifiers.push_back(composition.nodes[index].identifier.c_str());
      chain.valuePorts.push_back(name + "__value");
      chain.outputPorts.push_back(name + "__sameValue");
    }
  }
}

void BM_StraightLine_Chain(benchmark::State &state) {
  // The argument is an index into straightChains, not a length. The figure is still stored under
  // the length: argument 2 becomes "StraightLine_Chain50", the name printFigures looks for.
  ChainNodes &chain = straightChains[state.range(0)];
  engineBatches(state, [&chain](int i) { straightFire(&chain, i); }, chain.sink, chain.shares + 1,
                "StraightLine_Chain" + std::to_string(chain.shares));
}

// The straight-line event's work on the calling thread: the same claims,
// stores, telemetry and releases, no thread manager and no hand-off.
void floorEvent(ChainNodes &chain, ZemCompositionState *state, ZemInteger value) {
  // No group was entered and no thread granted for this event, so there is nothing to do when the
  // source is released, and the callback is empty.
  runChain(chain, state, zemGetNextEventId(state), value, [] {});
}

void BM_Floor_Chain(benchmark::State &state) {
  ChainNodes &chain = straightChains[state.range(0)];
  // One state serves the whole run. That works here because each event is finished when floorEvent
  // returns, whereas straightFire has to give each event its own.
  ZemCompositionState compositionState{zemRuntimeState, "Top"};
  engineBatches(state, [&](int i) { floorEvent(chain, &compositionState, i); }, chain.sink, chain.shares + 1,
                "Floor_Chain" + std::to_string(chain.shares));
}

// ---- One event at a time -----------------------------------------------------------------

// Both fire one event and wait for its sink the same way: the engine's from
// its trigger function, the hop's by handing the same node calls to a serial
// queue.
void oneEngineEvent() {
  // Waits for one more count than now, so no other event of this chain may be under way: its
  // arrival would end the wait before this event was done.
  uint64_t target = sinkCounts[kChain1].load() + 1;
  Top__benchTop__Chain1Source__value(1);
  waitForSink(kChain1, target);
}

// Waits on the same slot as the engine's event, so both sides pay for the same waiting loop. The
// block captures nothing and calls the share and the sink with the value 1, like the engine's
// event.
void oneDispatchHop(dispatch::Queue *queue) {
  uint64_t target = sinkCounts[kChain1].load() + 1;
  dispatch::async(queue, [] {
    ZemInteger same = 0;
    zem_data_share_ZemInteger__nodeEvent(1, &same);
    bench_sink_ZemInteger__nodeEvent(same, kChain1);
  });
  waitForSink(kChain1, target);
}

dispatch::Queue *hopQueue() {
  // Made at the first call and kept for the rest of the process, so its creation falls outside the
  // measured loops and both hop benchmarks use the same queue.
  static dispatch::Queue *queue = dispatch::queueCreate("bench.hop", ZemEventLoop_getDispatchInteractiveAttribute());
  return queue;
}

// Each sample is the full time of one event, from the call of the trigger function to the moment
// the sink's count is seen. The samples are also the base that the waits beside a long build are
// compared with.
void BM_Engine_OneEvent(benchmark::State &state) {
  Measure measure;
  Waits waits;
  for (auto _ : state) {
    waits.begin();
    oneEngineEvent();
    waits.end();
  }
  measure.note(state, "Engine_OneEvent", 1);
  waits.note(state, "Engine_OneEvent");
}

void BM_DispatchHop_OneEvent(benchmark::State &state) {
  dispatch::Queue *queue = hopQueue();
  Measure measure;
  for (auto _ : state) oneDispatchHop(queue);
  measure.note(state, "DispatchHop_OneEvent", 1);
}

// The ratio of one event to a hop, from rounds of each taken in turn in one
// loop (which goes first alternates), each figure the median over the
// rounds: a quiet or busy moment of the machine falls on both alike, and one
// such moment can't decide the ratio as it could between two benchmarks run
// one after the other.
Figure medianFigure(std::vector<Figure> rounds) {
  // The median is taken for each field on its own, so the three numbers may come from different
  // rounds. otherCpuUs is not given and keeps its -1. `rounds` must hold at least one entry.
  auto median = [&](double Figure::*field) {
    std::vector<double> values;
    for (const Figure &round : rounds) values.push_back(round.*field);
    std::sort(values.begin(), values.end());
    return atShare(values, 0.5);
  };
  return {median(&Figure::ns), median(&Figure::cpuUs), median(&Figure::switches)};
}

void BM_OneEventAndHop_Alternated(benchmark::State &state) {
  // One iteration is a round of 100 engine events and one of 100 hops. Reading the clock and the
  // process counters is thus spread over 100 events instead of weighing on each.
  constexpr int kRound = 100;
  dispatch::Queue *queue = hopQueue();
  AlternatedRounds rounds;
  // Generic over the thing to repeat, so that both kinds are measured by the same code. It returns
  // the cost of one, e.g. 250,000 ns for the round gives 2500 ns.
  auto round = [&](auto one) {
    ProcessCounts before = ProcessCounts::now();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRound; ++i) one();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    ProcessCounts spent = ProcessCounts::now() - before;
    return Figure{ns / kRound, spent.cpuMicroseconds / kRound, spent.contextSwitches / kRound};
  };
  bool engineFirst = true;
  for (auto _ : state) {
    Figure engine, hop;
    if (engineFirst) {
      engine = round(oneEngineEvent);
      hop = round([queue] { oneDispatchHop(queue); });
    } else {
      hop = round([queue] { oneDispatchHop(queue); });
      engine = round(oneEngineEvent);
    }
    engineFirst = !engineFirst;
    rounds.engine.push_back(engine);
    rounds.hop.push_back(hop);
    // Both times come from the same iteration, one straight after the other. The median of these
    // ratios need not equal the ratio of the two medians; printFigures shows both.
    rounds.ratios.push_back(engine.ns / hop.ns);
  }
  // Without a round there would be no element for the median to pick.
  if (rounds.engine.empty()) return;
  Figure engine = medianFigure(rounds.engine), hop = medianFigure(rounds.hop);
  figures["Engine_OneEvent_Alternated"] = engine;
  figures["DispatchHop_OneEvent_Alternated"] = hop;
  state.counters["rounds"] = static_cast<double>(rounds.engine.size());
  state.counters["engine_us"] = engine.ns / 1e3;
  state.counters["hop_us"] = hop.ns / 1e3;
  // Moved last, after the sizes and medians have been read. A repeated run replaces the rounds of
  // the one before, so the printed spread belongs to the same run as the figures.
  alternated = std::move(rounds);
}

// Fairness under a burst: one event fired from outside while a list-build
// loop of many items runs, each item fired from inside the event before it
// and run on the same thread as long as nothing else waits for a pool thread.
// The event does not wait for the loop's end. A build that ends during the
// run is followed by the next, so that every event is fired beside one.
void BM_Engine_OneEventBesideALongBuild(benchmark::State &state) {
  // The count of finished builds before this run. Adding the number started here tells whether one
  // is still going: with 40 before and 2 started, a count of 42 means that both are done and a
  // third is due.
  uint64_t built = sinkCounts[kBuild].load();
  Top__benchTop__BuildSource__value(300000);
  int builds = 1;
  Measure measure;
  Waits waits;
  for (auto _ : state) {
    // Checked before the clock for the wait starts, so firing the next build is left out of that
    // event's wait, though it does count in the figure taken by Measure.
    if (sinkCounts[kBuild].load() == built + builds) {
      Top__benchTop__BuildSource__value(300000);
      ++builds;
    }
    waits.begin();
    oneEngineEvent();
    waits.end();
  }
  measure.note(state, "Engine_OneEventBesideALongBuild", 1);
  waits.note(state, "Engine_OneEventBesideALongBuild");
  state.counters["builds"] = builds;
  // Lets the last build finish before returning. Otherwise its late count would fall into whatever
  // waits on the same slot next, and a repeated run would start from a number about to change.
  waitForSink(kBuild, built + builds);
}

// ---- Build loops ----------------------------------------------------------------------

void BM_Engine_BuildLoop(benchmark::State &state) {
  // The unit is a whole list, so the figure grows with the number of items; the item rate is
  // reported beside it. A build of 100 goes through 102 events: the first, one for each item and
  // the one that carries the finished list.
  ZemInteger items = state.range(0);
  Measure measure;
  for (auto _ : state) {
    uint64_t target = sinkCounts[kBuild].load() + 1;
    Top__benchTop__BuildSource__value(items);
    waitForSink(kBuild, target);
  }
  measure.note(state, "Engine_BuildLoop" + std::to_string(items), 1);
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_DirectBuild(benchmark::State &state) {
  ZemInteger items = state.range(0);
  Measure measure;
  for (auto _ : state) {
    // The list arrives with a reference that belongs to this loop, which gives it up after the
    // sink's function has looked at it. Nothing waits here: the work is done when the call
    // returns.
    ZemList_ZemInteger list = buildListDirectly(items);
    bench_sink_list_ZemInteger__nodeEvent(list, kBuild);
    ZemList_ZemInteger_release(list);
  }
  measure.note(state, "DirectBuild" + std::to_string(items), 1);
  state.SetItemsProcessed(state.iterations() * items);
}

// The floor of a build loop: each item's event work (its claims, the value
// stored into the item trigger port and carried to the item's node, the
// node functions with their telemetry, the build node's own event function,
// the releases) on the calling thread, with no event record, queue, grant or
// hand-off: the least a loop costs while each item is an event of its own.
struct FloorLoop {
  // The build node's callbacks have no context argument, so they leave their results in this one
  // global, where floorList picks them up. It holds a single pending item, which is enough because
  // each item is finished before the build node is called again.
  NodeContext *build = nullptr, *item = nullptr;
  void *instance = nullptr;  // a build node of its own, with the bench's reference
  ZemInteger next = 0;       // the item the build node asked for last; 0 for none
  ZemList_ZemInteger built = nullptr;
};
FloorLoop floorLoop;

void floorBuildItem(ZemInteger index) { floorLoop.next = index; }
// The list has to outlive the callback, so a reference is taken here; floorList gives it back once
// the sink has had the list.
void floorBuiltList(ZemList_ZemInteger list) {
  ZemList_ZemInteger_retain(list);
  floorLoop.built = list;
}

// Serves both ways in: with fireEvent true it starts a list of `fire` items, and with false it
// delivers the built item that straightTransmit left in port 2 together with its flag. The flags
// are cleared afterwards, or the next call would take the same item again.
void floorBuildEvent(ZemCompositionState *state, ZemInteger fire, bool fireEvent) {
  PortContext **ports = floorLoop.build->portContexts;
  runNode(state, "Build", [&] {
    zem_list_build_ZemInteger__nodeInstanceEvent(fire, fireEvent, *static_cast<ZemInteger *>(ports[2]->data),
                                                 floorLoop.build->eventFlags[2], floorBuiltList, floorBuildItem, &floorLoop.instance);
  });
  memset(floorLoop.build->eventFlags, 0, floorLoop.build->portContextCount);
}

// For a list of 3 the first call makes the build node ask for an item, and the loop body then runs
// three times. The build node's call at the end of each pass either asks for the next item or,
// after the last, hands over the list; `next` stays 0 then and the loop ends.
void floorList(ZemCompositionState *state, ZemInteger items) {
  NodeContext *build = floorLoop.build, *item = floorLoop.item;
  claimNode(build, zemGetNextEventId(state));
  floorBuildEvent(state, items, true);
  releaseNode(build);
  // Takes the request and clears it in one go, so that a number found on the next pass can only
  // have been asked for during this one. 0 serves as "none", which relies on items being numbered
  // from 1.
  while (ZemInteger index = std::exchange(floorLoop.next, 0)) {
    uint64_t eventId = zemGetNextEventId(state);
    // Build first and then the item, the order in which the engine's row for this trigger names
    // its claims.
    claimNode(build, eventId);
    claimNode(item, eventId);
    // Port 4 is the build node's item trigger and port 2, used further down, the input where the
    // built item comes back.
    PortContext *trigger = build->portContexts[4];
    *static_cast<ZemInteger *>(trigger->data) = index;
    straightTransmit(state, "Build__buildItem", "BuildItem__value", trigger->data, item->portContexts[1]);
    PortContext **ports = item->portContexts;
    runNode(state, "BuildItem", [ports] {
      zem_data_share_ZemInteger__nodeEvent(*static_cast<ZemInteger *>(ports[1]->data),
                                           static_cast<ZemInteger *>(ports[2]->data));
    });
    straightTransmit(state, "BuildItem__sameValue", "Build__builtItem", ports[2]->data, build->portContexts[2]);
    memset(item->eventFlags, 0, item->portContextCount);
    // The item's node is finished once its value is in the build node's port, but Build stays
    // claimed until its own function has run on that value.
    releaseNode(item);
    floorBuildEvent(state, 0, false);
    releaseNode(build);
  }
  // Counted in the same slot as the engine's builds, and the reference taken in floorBuiltList is
  // given back. The null keeps a released list from being left in the global.
  bench_sink_list_ZemInteger__nodeEvent(floorLoop.built, kBuild);
  ZemList_ZemInteger_release(floorLoop.built);
  floorLoop.built = nullptr;
}

void BM_Floor_BuildLoop(benchmark::State &state) {
  zem::engine::InstanceRecord *top = zem::engine::findRecord("Top");
  const zem::engine::ResolvedComposition &composition = zem::engine::recordComposition(top);
  floorLoop.build = zem::engine::recordNodeContext(top, composition.findNode("Build"));
  floorLoop.item = zem::engine::recordNodeContext(top, composition.findNode("BuildItem"));
  // The node contexts are those of the running composition, but the instance is a new one, so the
  // floor does not disturb the list state of the engine's own Build node. After the loop it is
  // finished first and its reference released second.
  floorLoop.instance = zem_list_build_ZemInteger__nodeInstanceInit();
  ZemRetain(floorLoop.instance);
  ZemCompositionState compositionState{zemRuntimeState, "Top"};
  ZemInteger items = state.range(0);
  Measure measure;
  for (auto _ : state) floorList(&compositionState, items);
  measure.note(state, "Floor_BuildLoop" + std::to_string(items), 1);
  state.SetItemsProcessed(state.iterations() * items);
  zem_list_build_ZemInteger__nodeInstanceFini(&floorLoop.instance);
  ZemRelease(floorLoop.instance);
}

// ---- Port values -----------------------------------------------------------------------------

void BM_Engine_SetInputPortValue(benchmark::State &state) {
  // Sets the value from text, the way a runner does when it modifies a port. The input belongs to
  // a chain that is idle at this time, so no event competes for the node.
  for (auto _ : state) zemSetInputPortValue("Chain1Share1__value", "5");
}

// The type's share of the work above: reading the integer from its text and making a summary,
// which is allocated and has to be freed.
void BM_TypeFunctions_Set(benchmark::State &state) {
  for (auto _ : state) {
    ZemInteger value = ZemInteger_makeFromString("5");
    benchmark::DoNotOptimize(value);
    free(ZemInteger_getSummary(value));
  }
}

void BM_Engine_GetPortValue(benchmark::State &state) {
  // The text returned belongs to the caller and is freed on every pass, so the cost of freeing is
  // part of both figures that are compared.
  for (auto _ : state) free(zemGetPortValue("Chain1Share1__value", 1));
}

void BM_TypeFunctions_Get(benchmark::State &state) {
  ZemInteger value = 5;
  for (auto _ : state) {
    // Makes the compiler treat the value as unknown on each pass, so that it can't work out the
    // text of a constant 5 in advance.
    benchmark::DoNotOptimize(value);
    free(ZemInteger_getString(value));
  }
}

// ---- Allocations ----------------------------------------------------------------------------

void BM_AllocationsPerEvent(benchmark::State &state) {
  // 10 selects the chain of 10 and any other argument the chain of 50; trigger and sink must be
  // chosen alike, or the wait would watch a slot that nothing adds to.
  auto fire = state.range(0) == 10 ? Top__benchTop__Chain10Source__value : Top__benchTop__Chain50Source__value;
  int sink = state.range(0) == 10 ? kChain10 : kChain50;
  uint64_t made = 0, events = 0;
  for (auto _ : state) {
    uint64_t target = sinkCounts[sink].load() + kBatch;
    // The counter covers the whole process, so allocations by any thread between the two readings
    // are charged to the batch. If 200 events add 2000 to it, the result is 10 per event.
    uint64_t before = allocations.load();
    for (int i = 0; i < kBatch; ++i) fire(i);
    waitForSink(sink, target);
    made += allocations.load() - before;
    events += kBatch;
  }
  state.counters["allocations_per_event"] = static_cast<double>(made) / static_cast<double>(events);
}

// Brings the thread pool and the caches up before the first figure.
void BM_WarmUp(benchmark::State &state) {
  for (auto _ : state) {
    // Twice the batch, because each pass fires two events into the same sink: one through the
    // engine and one through the straight-line worker for the chain of 10. 200 passes make 400
    // counts.
    uint64_t target = sinkCounts[kChain10].load() + 2 * kBatch;
    for (int i = 0; i < kBatch; ++i) {
      Top__benchTop__Chain10Source__value(i);
      straightFire(&straightChains[1], i);
    }
    waitForSink(kChain10, target);
  }
}
// Benchmarks run in the order they are registered, so the warm-up has to stay first. Real time is
// used where the work is done on other threads: the CPU time of the calling thread would say
// little about it.
BENCHMARK(BM_WarmUp)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Engine_Chain1)->UseRealTime();
// The straight-line and floor benchmarks take an index (0, 1, 2), the loop its number of shares
// (1, 10, 50). Each group of four rows covers one chain length, so the runs that are compared lie
// close together in time.
BENCHMARK(BM_StraightLine_Chain)->Arg(0)->UseRealTime();
BENCHMARK(BM_Floor_Chain)->Arg(0)->UseRealTime();
BENCHMARK(BM_Loop_Chain)->Arg(1)->UseRealTime();
BENCHMARK(BM_Engine_Chain10)->UseRealTime();
BENCHMARK(BM_StraightLine_Chain)->Arg(1)->UseRealTime();
BENCHMARK(BM_Floor_Chain)->Arg(1)->UseRealTime();
BENCHMARK(BM_Loop_Chain)->Arg(10)->UseRealTime();
BENCHMARK(BM_Engine_Chain50)->UseRealTime();
BENCHMARK(BM_StraightLine_Chain)->Arg(2)->UseRealTime();
BENCHMARK(BM_Floor_Chain)->Arg(2)->UseRealTime();
BENCHMARK(BM_Loop_Chain)->Arg(50)->UseRealTime();
BENCHMARK(BM_Engine_ListChain10)->UseRealTime();
BENCHMARK(BM_Loop_ListChain10)->UseRealTime();
BENCHMARK(BM_Engine_OneEvent)->UseRealTime();
BENCHMARK(BM_DispatchHop_OneEvent)->UseRealTime();
// A longer minimum time than the default gives the medians more rounds to be taken from.
BENCHMARK(BM_OneEventAndHop_Alternated)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Engine_FanOutAndJoin)->UseRealTime();
BENCHMARK(BM_Engine_SameNodesInOneChain)->UseRealTime();
BENCHMARK(BM_Engine_Subcomposition3)->UseRealTime();
BENCHMARK(BM_Engine_Inline3)->UseRealTime();
BENCHMARK(BM_Engine_BuildLoop)->Arg(10)->Arg(100)->UseRealTime();
BENCHMARK(BM_Floor_BuildLoop)->Arg(10)->Arg(100)->UseRealTime();
// Runs wholly on the calling thread. The ratios at the end are not affected by which clock the
// library uses, since Measure takes the wall time itself.
BENCHMARK(BM_DirectBuild)->Arg(10)->Arg(100);
BENCHMARK(BM_Engine_SetInputPortValue);
BENCHMARK(BM_TypeFunctions_Set);
BENCHMARK(BM_Engine_GetPortValue);
BENCHMARK(BM_TypeFunctions_Get);
BENCHMARK(BM_AllocationsPerEvent)->Arg(10)->Arg(50)->UseRealTime();
// Registered last, so the long builds it starts can't weigh on the figures of the other
// benchmarks.
BENCHMARK(BM_Engine_OneEventBesideALongBuild)->UseRealTime();

}  // namespace

// The order matters: the runtime has to be up before prepareStraightChains can find its nodes, and
// that must be done before a benchmark uses them. The figures are printed after the last
// benchmark, and the runtime is stopped only when nothing needs the composition any more.
int main(int argc, char **argv) {
  auto run = zem::test::InProcessRuntime::started();
  prepareStraightChains();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printFigures();
  run.stop(/*isLastEverInProcess=*/true);
  return 0;
}
