// An event's chains share the threads its trigger was granted: chains of
// one event never run at once beyond them, even when the first is held up in
// its run and the flow watcher hands the rest on.
//
//   Top: Source -> P1, Source -> P2 (two chains, one thread for the event)
//        Wide -> P3, Wide -> P4 (two chains, up to two threads)
//        Hog -> PHog (one chain on all the process's threads but one)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "composition/engine/engine.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"
#include "runtime/thread_manager.h"
#include "tests/composition/consistency_test.h"
#include "tests/support/engine_classes.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/wait.h"

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(budgetTop)

namespace zem::test::budget {
using namespace zem::engine;

inline constexpr NodeEntry kTopNodes[] = {{"Source", &kit::kNamedSource}, {"P1", &kit::kObservingProbe},
                                          {"P2", &kit::kObservingProbe},  {"Wide", &kit::kNamedSource},
                                          {"P3", &kit::kObservingProbe},  {"P4", &kit::kObservingProbe},
                                          {"Hog", &kit::kNamedSource},    {"PHog", &kit::kObservingProbe}};
inline constexpr InitialValue kTopValues[] = {{"Source__name", R"("Source")"}, {"P1__name", R"("P1")"},
                                              {"P2__name", R"("P2")"},         {"Wide__name", R"("Wide")"},
                                              {"P3__name", R"("P3")"},         {"P4__name", R"("P4")"},
                                              {"Hog__name", R"("Hog")"},       {"PHog__name", R"("PHog")"}};
inline constexpr Cable kTopCables[] = {{"Source__value", "P1__value"},
                                       {"Source__value", "P2__value"},
                                       {"Wide__value", "P3__value"},
                                       {"Wide__value", "P4__value"},
                                       {"Hog__value", "PHog__value"}};
inline constexpr ChainTable kSourceChains[] = {{.steps = "P1"}, {.steps = "P2"}};
inline constexpr ChainTable kWideChains[] = {{.steps = "P3"}, {.steps = "P4"}};
inline constexpr ChainTable kHogChains[] = {{.steps = "PHog"}};
constexpr int kHogThreads = ZemThreadManager::kTotalThreads - 1;
#define ZEM_BUDGET_TOP_TRIGGERS(ROW, context)                                                                     \
  ROW(context, Source, value, (ZemInteger), .threads = {1, 1}, .claims = "Source P1 P2", .chains = kSourceChains) \
  ROW(context, Wide, value, (ZemInteger), .threads = {1, 2}, .claims = "Wide P3 P4", .chains = kWideChains)       \
  ROW(context, Hog, value, (ZemInteger), .threads = {kHogThreads, kHogThreads}, .claims = "Hog PHog",             \
      .chains = kHogChains)
inline constexpr TriggerTable kTopTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_BUDGET_TOP_TRIGGERS)};
inline constexpr CompositionTable kTop = {
    .identifier = "budgetTop",
    .prefix = "budgetTop",
    .title = "Budget test",
    .nodes = kTopNodes,
    .initialValues = kTopValues,
    .cables = kTopCables,
    .statefulOrder = "Source P1 P2 Wide P3 P4 Hog PHog",
    .triggers = kTopTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTopTriggers>,
    .functions = &budgetTop__functions,
};
using TopProgram = Program<&kTop>;

}  // namespace zem::test::budget

using zem::test::budget::TopProgram;

ZEM_TOP_LEVEL_TRIGGERS(TopProgram, budgetTop, ZEM_BUDGET_TOP_TRIGGERS)
ZEM_DEFINE_TOP_LEVEL_COMPOSITION(budgetTop, TopProgram)

namespace zem::test::budget {
namespace {

using namespace std::chrono_literals;

ZEM_COMPOSITION_CONSISTENCY_TEST(BudgetTables, TopProgram)

// Whichever chain of the event runs first waits in its run (asleep, as a
// node waiting for something) until the other has run or a few seconds have
// passed; each notes how many of the two run at once and whether more run
// than the threads granted to the event (those the process has granted, less
// Hog's while its event holds all but one). With Hog's event under way, the
// event that may run two chains at once waits for two threads.
TEST(EventThreads, ChainsOfAnEventRunAtOnceOnlyWithinItsThreads) {
  clearTestClassLogs();
  InProcessRuntime run;
  run.start();
  ZemThreadManager *manager = run.state()->getPersistentState()->threadManager;
  ASSERT_TRUE(manager);
  std::atomic<bool> hogHolds{false}, hogGoes{false};
  struct Case {
    const char *source, *first, *second;
    bool beside;  // the event may run both at once
    bool besideHog;
  } cases[] = {{"Source", "P1", "P2", false, false}, {"Wide", "P3", "P4", true, false}, {"Wide", "P3", "P4", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.besideHog ? " beside Hog" : ""));
    clearTestClassLogs();
    std::atomic<int> running{0}, mostAtOnce{0}, ran{0}, beyondGranted{0};
    auto hook = [&](ZemInteger) {
      int now = ++running;
      int most = mostAtOnce.load();
      while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
      }
      int granted = ZemThreadManager::kTotalThreads - manager->getProcessThreadsAvailable();
      if (hogHolds) granted -= kHogThreads;
      if (now > granted) ++beyondGranted;
      if (++ran == 1) waitUntil([&] { return ran.load() == 2; }, 3s);
      --running;
    };
    setProbeHook(c.first, hook);
    setProbeHook(c.second, hook);
    hogGoes = false;
    setProbeHook("PHog", [&](ZemInteger) {
      hogHolds = true;
      waitUntil([&] { return hogGoes.load(); }, 30s);
      hogHolds = false;
    });
    if (c.besideHog) {
      ASSERT_TRUE(fireSource("Hog", 1));
      ASSERT_TRUE(waitUntil([&] { return hogHolds.load(); }));
    }
    ASSERT_TRUE(fireSource(c.source, 1));
    // Beside Hog, the event starts with the one thread left, or waits.
    if (c.besideHog) waitForObservations(c.second, 1, 1s);
    hogGoes = true;
    ASSERT_TRUE(waitForObservations(c.first, 1, 30s));
    ASSERT_TRUE(waitForObservations(c.second, 1, 30s));
    setProbeHook(c.first, {});
    setProbeHook(c.second, {});
    EXPECT_LE(mostAtOnce.load(), c.beside ? 2 : 1) << "more chains ran at once than the event has threads";
    EXPECT_EQ(beyondGranted.load(), 0) << "chains ran on threads not granted to their event";
    EXPECT_TRUE(
        waitUntil([&] { return manager->getProcessThreadsAvailable() == ZemThreadManager::kTotalThreads; }));
  }
  setProbeHook("PHog", {});
  run.stop();
}

}  // namespace
}  // namespace zem::test::budget
