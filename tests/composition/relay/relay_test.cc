// A stateful subcomposition that asks two inner ones in turn: the second is
// entered by the event that brings the first one's answer, an event of the
// relay's own. The relay's answer must still say which event of its parent
// asked for it, so that a check of the parent takes it.
//
//   Top:   Source -> Relay (test.relay) -> PRelay, with a check on Relay__List
//   Relay: Count -> First (test.counter) -> Length (list count)
//                -> Second (test.counter) -> List

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "node/list.h"
#include "tests/composition/consistency_test.h"
#include "tests/composition/test_program.h"
#include "tests/support/engine_classes.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/wait.h"

ZEM_DECLARE_SUBCOMPOSITION(test_relay, (ZemInteger), (ZemList_ZemInteger))
ZEM_DECLARE_TOP_LEVEL_COMPOSITION(relayTop)

namespace zem::test::relay {
using namespace zem::engine;

// test.counter, as the engine's test program has it (test_program.h, its
// functions in test_counter.cc).
using tables::kCounterClass;

// ---- test.relay ---------------------------------------------------------------------

inline constexpr NodeEntry kRelayNodes[] = {
    {"PublishedInputs", &kPublishedInputs},
    {"First", &kCounterClass},
    {"Length", &node::kListCountZemInteger},
    {"Second", &kCounterClass},
    {"PublishedOutputs", &kPublishedOutputs},
};
inline constexpr Cable kRelayCables[] = {
    {"PublishedInputs__Count", "First__Count"},
    {"First__List", "Length__list"},
    {"Length__itemCount", "Second__Count"},
    {"Second__List", "PublishedOutputs__List"},
};
inline constexpr ChainTable kRelayFiredChains[] = {
    {.steps = "First"},
    {.steps = "PublishedOutputs", .upstream = "0"},
};
inline constexpr ChainTable kRelayFirstChains[] = {{.steps = "Length [Second], Second"}};
inline constexpr ChainTable kRelaySecondChains[] = {{.steps = "PublishedOutputs"}};
#define ZEM_TEST_RELAY_TRIGGERS(ROW, context)                                                              \
  ROW(context, First, List, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "First Length Second",      \
      .chains = kRelayFirstChains)                                                                         \
  ROW(context, Second, List, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Second PublishedOutputs", \
      .chains = kRelaySecondChains)                                                                        \
  ROW(context, PublishedInputs, fired, (), .threads = {-1, -1}, .chains = kRelayFiredChains)
inline constexpr TriggerTable kRelayTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_TEST_RELAY_TRIGGERS)};
inline constexpr PublishedPort kRelayInputs[] = {{"Count", &types::ZemInteger, "1"}};
inline constexpr PublishedPort kRelayOutputs[] = {{"List", &types::ZemList_ZemInteger}};
inline constexpr CompositionTable kRelay = {
    .identifier = "test.relay",
    .prefix = "test_relay",
    .title = "Relay",
    .nodes = kRelayNodes,
    .cables = kRelayCables,
    .statefulOrder = "First Second",
    .triggers = kRelayTriggers,
    .publishedInputs = kRelayInputs,
    .publishedOutputs = kRelayOutputs,
    .enteringSet = "PublishedInputs First PublishedOutputs",
    .functions = &test_relay__functions,
};
inline constexpr NodeClassDescriptor kRelayClass = ZEM_SUBCOMPOSITION_CLASS(test_relay, kRelay);

// ---- Top ----------------------------------------------------------------------------

inline constexpr NodeEntry kTopNodes[] = {
    {"Source", &kit::kNamedSource},
    {"Relay", &kRelayClass},
    {"PRelay", &kit::kObservingListProbe},
};
inline constexpr InitialValue kTopValues[] = {{"Source__name", R"("Source")"}, {"PRelay__name", R"("PRelay")"}};
inline constexpr Cable kTopCables[] = {
    {"Source__value", "Relay__Count"},
    {"Relay__List", "PRelay__value"},
};
inline constexpr ChainTable kSourceChains[] = {{.steps = "Relay"}};
inline constexpr ChainTable kRelayListChains[] = {{.steps = "PRelay"}};

// What the check saw of each answer: its request, the parent's event that
// asked the relay last.
struct Seen {
  uint64_t request, latest;
};
std::mutex seenMutex;
std::vector<Seen> seen;
std::atomic<uint64_t> asked{0};

bool enterRelay(CheckContext &check) {
  asked = check.eventId();
  return true;
}
bool takeAnswer(CheckContext &check) {
  std::lock_guard lock(seenMutex);
  seen.push_back({check.request(), check.latestRequest()});
  return check.request() != 0 && check.request() == check.latestRequest();
}
inline constexpr TriggerCheck kTopTriggerChecks[] = {{"Source__value", &enterRelay}, {"Relay__List", &takeAnswer}};
inline constexpr CompositionChecks kTopChecks = {.triggers = kTopTriggerChecks};

#define ZEM_RELAY_TOP_TRIGGERS(ROW, context)                                                                      \
  ROW(context, Source, value, (ZemInteger), .threads = {1, 1}, .claims = "Source Relay", .chains = kSourceChains) \
  ROW(context, Relay, List, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Relay PRelay",                    \
      .chains = kRelayListChains)
inline constexpr TriggerTable kTopTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_RELAY_TOP_TRIGGERS)};
inline constexpr CompositionTable kTop = {
    .identifier = "relayTop",
    .prefix = "relayTop",
    .title = "Relay test",
    .nodes = kTopNodes,
    .initialValues = kTopValues,
    .cables = kTopCables,
    .statefulOrder = "Source Relay PRelay",
    .triggers = kTopTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTopTriggers>,
    .functions = &relayTop__functions,
    .checks = &kTopChecks,
};
using TopProgram = Program<&kTop>;

}  // namespace zem::test::relay

using zem::test::relay::kRelay;
using zem::test::relay::TopProgram;

ZEM_DEFINE_SUBCOMPOSITION(test_relay, kRelay, (ZemInteger), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKERS(kRelay, test_relay, ZEM_TEST_RELAY_TRIGGERS)

ZEM_TOP_LEVEL_TRIGGERS(TopProgram, relayTop, ZEM_RELAY_TOP_TRIGGERS)
ZEM_INSTANCE_TRIGGER_FUNCTIONS(TopProgram, Top__Relay, test_relay, ZEM_TEST_RELAY_TRIGGERS)
ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(TopProgram, Top__Relay__First)
ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(TopProgram, Top__Relay__Second)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(relayTop, TopProgram)

namespace zem::test::relay {
namespace {

ZEM_COMPOSITION_CONSISTENCY_TEST(RelayTables, TopProgram)

// The relay's answer comes on an event of the second counter's, which the
// first counter's answer asked for; it still answers the source's event.
TEST(Relay, AnAnswerThroughTwoInnerRequestsAnswersTheParentsEvent) {
  clearTestClassLogs();
  InProcessRuntime run;
  run.start();
  ASSERT_TRUE(fireSource("Source", 3));
  ASSERT_TRUE(waitUntil([] {
    std::lock_guard lock(seenMutex);
    return !seen.empty();
  })) << "no answer came";
  Seen answer;
  {
    std::lock_guard lock(seenMutex);
    answer = seen.front();
  }
  EXPECT_EQ(answer.latest, asked.load());
  ASSERT_EQ(answer.request, asked.load()) << "the answer says another event asked for it";
  ASSERT_TRUE(waitForObservations("PRelay", 1));
  EXPECT_EQ(observations("PRelay").front().list, (std::vector<ZemInteger>{1, 2, 3}));
  run.stop();
}

}  // namespace
}  // namespace zem::test::relay
