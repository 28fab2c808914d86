// Tables whose trigger may be granted fewer threads than one of its chains
// needs (its maximum below that chain's minimum, which the tables' checks
// report): the event still runs every chain, logs no error and gives every
// thread back, for every later event too.
//
//   Top: Narrow -> N1, Narrow -> N2 (N1 needs two threads, the trigger gets one)
//        Usual -> U1, Usual -> U2 (U1 needs more than the trigger's minimum)

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"
#include "runtime/thread_manager.h"
#include "tests/support/engine_classes.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(unevenTop)

namespace zem::test::uneven {
using namespace zem::engine;

inline constexpr NodeEntry kTopNodes[] = {{"Narrow", &kit::kNamedSource}, {"N1", &kit::kObservingProbe},
                                          {"N2", &kit::kObservingProbe},  {"Usual", &kit::kNamedSource},
                                          {"U1", &kit::kObservingProbe},  {"U2", &kit::kObservingProbe}};
inline constexpr InitialValue kTopValues[] = {{"Narrow__name", R"("Narrow")"}, {"N1__name", R"("N1")"},
                                              {"N2__name", R"("N2")"},         {"Usual__name", R"("Usual")"},
                                              {"U1__name", R"("U1")"},         {"U2__name", R"("U2")"}};
inline constexpr Cable kTopCables[] = {{"Narrow__value", "N1__value"},
                                       {"Narrow__value", "N2__value"},
                                       {"Usual__value", "U1__value"},
                                       {"Usual__value", "U2__value"}};
inline constexpr ChainTable kNarrowChains[] = {{.steps = "N1", .threads = {2, 2}}, {.steps = "N2"}};
inline constexpr ChainTable kUsualChains[] = {{.steps = "U1", .threads = {2, 2}}, {.steps = "U2"}};
#define ZEM_UNEVEN_TOP_TRIGGERS(ROW, context)                                                                     \
  ROW(context, Narrow, value, (ZemInteger), .threads = {2, 1}, .claims = "Narrow N1 N2", .chains = kNarrowChains) \
  ROW(context, Usual, value, (ZemInteger), .threads = {1, 2}, .claims = "Usual U1 U2", .chains = kUsualChains)
inline constexpr TriggerTable kTopTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_UNEVEN_TOP_TRIGGERS)};
inline constexpr CompositionTable kTop = {
    .identifier = "unevenTop",
    .prefix = "unevenTop",
    .title = "Uneven threads test",
    .nodes = kTopNodes,
    .initialValues = kTopValues,
    .cables = kTopCables,
    .statefulOrder = "Narrow N1 N2 Usual U1 U2",
    .triggers = kTopTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTopTriggers>,
    .functions = &unevenTop__functions,
};
using TopProgram = Program<&kTop>;

}  // namespace zem::test::uneven

using zem::test::uneven::TopProgram;

ZEM_TOP_LEVEL_TRIGGERS(TopProgram, unevenTop, ZEM_UNEVEN_TOP_TRIGGERS)
ZEM_DEFINE_TOP_LEVEL_COMPOSITION(unevenTop, TopProgram)

namespace zem::test::uneven {
namespace {

using namespace std::chrono_literals;

// Narrow's event is granted one thread (its maximum) though N1 needs two:
// N1 runs on what the event got, as any chain whose event holds fewer
// threads than it needs. N1 dawdles (asleep) with N2 still to run, so that
// the flow watcher may hand N2 on meanwhile. Usual's events, granted their
// threads as a trigger worker's, then show whether the process's budget
// still adds up.
TEST(UnevenThreads, ATriggerGrantedFewerThreadsThanAChainNeedsGivesThemAllBack) {
  clearTestClassLogs();
  LogCapture log;
  InProcessRuntime run;
  run.start();
  ZemThreadManager *manager = run.state()->getPersistentState()->threadManager;
  ASSERT_TRUE(manager);
  auto wholeBudget = [&] {
    return waitUntil([&] { return manager->getProcessThreadsAvailable() == ZemThreadManager::kTotalThreads; });
  };
  setProbeDelay("N1", 30ms);
  constexpr int kNarrowEvents = 4;
  for (int i = 0; i < kNarrowEvents; ++i) ASSERT_TRUE(fireSource("Narrow", i));
  ASSERT_TRUE(waitForObservations("N1", kNarrowEvents, 30s)) << observations("N1").size();
  ASSERT_TRUE(waitForObservations("N2", kNarrowEvents, 30s)) << observations("N2").size();
  constexpr int kUsualEvents = 100;
  for (int i = 0; i < kUsualEvents; ++i) ASSERT_TRUE(fireSource("Usual", i));
  EXPECT_TRUE(waitForObservations("U1", kUsualEvents, 30s)) << observations("U1").size();
  EXPECT_TRUE(waitForObservations("U2", kUsualEvents, 30s)) << observations("U2").size();
  EXPECT_TRUE(wholeBudget()) << "threads still granted: "
                             << ZemThreadManager::kTotalThreads - manager->getProcessThreadsAvailable();
  EXPECT_EQ(log.errors(), std::vector<std::string>{});
  setProbeDelay("N1", 0us);
  run.stop();
}

}  // namespace
}  // namespace zem::test::uneven
