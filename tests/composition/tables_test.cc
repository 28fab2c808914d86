// The table-consistency checks: the test program passes them, and tables
// broken in the ways that would otherwise deadlock, lose events or misread
// values fail them with a problem naming the fault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composition/engine/consistency.h"
#include "composition/engine/resolve.h"
#include "tests/composition/consistency_test.h"
#include "tests/composition/test_program.h"

namespace {

using namespace zem::engine;
using namespace zem::test;
using namespace zem::test::tables;

ZEM_COMPOSITION_CONSISTENCY_TEST(TestProgramTables, TestProgram)

// Every stock class's adapters against its ports, used here or not.
TEST(StockClasses, AdaptersMatchTheirPorts) {
  for (const NodeClassDescriptor *nodeClass :
       {&zem::node::kDataHoldZemInteger, &zem::node::kDataShareZemInteger, &zem::node::kDataShareListZemInteger,
        &zem::node::kListMake0ZemInteger, &zem::node::kListMake2ZemInteger, &zem::node::kListMake3ZemInteger,
        &zem::node::kListBuildZemInteger})
    EXPECT_EQ(checkNodeClass(*nodeClass), std::vector<std::string>{}) << nodeClass->identifier;
}

// A stateful gate whose instance init and trigger stop also take the output's
// event flag: the engine hands those calls no flags, so each would write
// through a null pointer.
void gateInstanceEvent(void **, ZemInteger, ZemBoolean, ZemInteger *, bool *) {}
void *flaggedInit(bool *) { return nullptr; }
void gateFini(void **) {}
void flaggedStop(void **, bool *) {}
constexpr NodeClassDescriptor kFlagsOutsideTheEvent = {
    .identifier = "test.flagsOutsideTheEvent",
    .ports = zem::test::kit::detail::kGatePorts,
    .isStateful = true,
    .event = adapter<&gateInstanceEvent, slot, in(1), in(2), out(3), outEvent(3)>,
    .init = adapter<&flaggedInit, outEvent(3)>,
    .fini = adapter<&gateFini, slot>,
    .triggerStop = adapter<&flaggedStop, slot, outEvent(3)>,
};

TEST(NodeClasses, OnlyTheEventEntryPointSetsOutputEvents) {
  std::vector<std::string> problems = checkNodeClass(kFlagsOutsideTheEvent);
  ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
  EXPECT_NE(problems[0].find("init argument outEvent(3) sets an output's event"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("trigger stop argument outEvent(3) sets an output's event"), std::string::npos)
      << problems[1];
}

// ---- A small top-level composition, and its broken variants --------------------------
//
// Source -> P1 -> P2 (probes); Gate beside them.

constexpr NodeEntry kNodes[] = {
    {"Source", &kit::kNamedSource},
    {"P1", &kit::kObservingProbe},
    {"P2", &kit::kObservingProbe},
};
constexpr Cable kCables[] = {{"Source__value", "P1__value"}, {"P1__seen", "P2__value"}};
constexpr ChainTable kChains[] = {{.steps = "P1 [P2], P2"}};

constexpr CompositionTable small(std::span<const TriggerTable> triggers, std::span<const Cable> cables = kCables,
                                 std::string_view statefulOrder = "Source P1 P2",
                                 std::string_view fireable = "Source__value",
                                 std::span<const NodeEntry> nodes = kNodes) {
  return {.identifier = "small",
          .prefix = "small",
          .nodes = nodes,
          .cables = cables,
          .statefulOrder = statefulOrder,
          .triggers = triggers,
          .fireableTriggers = fireable,
          .functions = &testTop__functions};
}

constexpr TriggerTable kGood[] = {{.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P2", .chains = kChains}};
constexpr CompositionTable kSmall = small(kGood);

constexpr TriggerTable kUnordered[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P2 P1", .chains = kChains}};
constexpr TriggerTable kUnclaimedStep[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1", .chains = kChains}};
// The same claims with P2 before P1 in the node order: claiming P2 late,
// while P1 is held, would not be ascending.
constexpr NodeEntry kBackwardNodes[] = {
    {"Source", &kit::kNamedSource}, {"P2", &kit::kObservingProbe}, {"P1", &kit::kObservingProbe}};
constexpr ChainTable kRunsUnclaimed[] = {{.steps = "P1, P2"}};
constexpr TriggerTable kRunsUnclaimedNode[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1", .chains = kRunsUnclaimed}};
constexpr ChainTable kParallel[] = {{.steps = "P2"}, {.steps = "P1 [P2]"}};
constexpr TriggerTable kSendsBack[] = {
    {.port = "Source__value", .threads = {2, 2}, .claims = "Source P1 P2", .chains = kParallel}};
constexpr ChainTable kCycle[] = {{.steps = "P1 [P2]", .upstream = "1"}, {.steps = "P2", .upstream = "0"}};
constexpr TriggerTable kCyclic[] = {{.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P2", .chains = kCycle}};
constexpr ChainTable kOnlyP1[] = {{.steps = "P1"}};
constexpr TriggerTable kNeverReleased[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P2", .chains = kOnlyP1}};
constexpr ChainTable kGreedyChain[] = {{.steps = "P1 [P2], P2", .threads = {2, 2}}};
constexpr TriggerTable kGreedy[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P2", .chains = kGreedyChain}};
constexpr Cable kWrongType[] = {{"Source__value", "P1__name"}};
// P1 runs and sends its event to P2, which the event neither claims nor runs:
// the transmit would write P2's input while another event may hold it.
constexpr TriggerTable kSendsToUnclaimed[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1", .chains = kOnlyP1}};

// P1's step claims P2, which the other first chain runs and lets go, maybe
// before that claim: P2 would stay held for good.
constexpr Cable kFanOutCables[] = {{"Source__value", "P1__value"}, {"Source__value", "P2__value"}};
constexpr TriggerTable kClaimsARunNode[] = {
    {.port = "Source__value", .threads = {2, 2}, .claims = "Source P1 P2", .chains = kParallel}};

// A class whose declared ports are not what its function takes.
constexpr PortDescriptor kRealPorts[] = {input("value", zem::types::ZemReal), output("twice", zem::types::ZemReal)};
constexpr NodeClassDescriptor kMistyped = {
    .identifier = "test.mistyped",
    .ports = kRealPorts,
    .event = adapter<&test_twice_ZemInteger__nodeEvent, in(1), out(2)>,
};
constexpr NodeEntry kMistypedNodes[] = {{"Source", &kit::kNamedSource},
                                        {"P1", &kit::kObservingProbe},
                                        {"P2", &kit::kObservingProbe},
                                        {"Twice", &kMistyped}};

// The trigger's own node left out of its claims; threads it can never have.
constexpr TriggerTable kOwnNodeUnclaimed[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "P1 P2", .chains = kChains}};
constexpr TriggerTable kNoThreads[] = {
    {.port = "Source__value", .threads = {0, 1}, .claims = "Source P1 P2", .chains = kChains}};
// A chain that waits for itself; one whose upstream list repeats a chain.
constexpr ChainTable kSelfWaiting[] = {{.steps = "P1 [P2], P2", .upstream = "0"}};
constexpr TriggerTable kWaitsForItself[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P2", .chains = kSelfWaiting}};
constexpr ChainTable kRepeatedUpstream[] = {{.steps = "P1 [P2]"}, {.steps = "P2", .upstream = "0 0"}};
constexpr TriggerTable kUnorderedUpstream[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P2", .chains = kRepeatedUpstream}};
// P1 runs and is let go of; a later step claims it again, or runs it again.
constexpr ChainTable kReclaims[] = {{.steps = "P1, P2 [P1]"}};
constexpr TriggerTable kClaimsAgain[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P2", .chains = kReclaims}};
constexpr ChainTable kRunsTwice[] = {{.steps = "P1, P1, P2"}};
constexpr TriggerTable kRunsAgain[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P2", .chains = kRunsTwice}};

struct Case {
  const char *name;
  CompositionTable table;
  const char *problem;
};

const Case kCases[] = {
    {"claims out of order", small(kUnordered), "is not in ascending node order"},
    {"a step claims a lower node late", small(kUnclaimedStep, kCables, "Source P1 P2", "Source__value", kBackwardNodes),
     "claims \"P2\" late, while the event may still hold \"P1\""},
    {"a step runs a node nobody claimed", small(kRunsUnclaimedNode), "runs a node it has not claimed"},
    {"an event sent to a node that ran beside", small(kSendsBack), "has already run or runs beside it"},
    {"chains waiting for each other", small(kCyclic), "is never scheduled"},
    {"a claimed node no chain runs", small(kNeverReleased), "is never released"},
    {"a chain needing more than its trigger", small(kGreedy), "more than the 1 its trigger is sure to hold"},
    {"a cable between types", small(kGood, kWrongType), "joins ZemInteger to ZemText"},
    {"a stateful node out of the order", small(kGood, kCables, "Source P1"), "\"P2\" is listed 0 times"},
    {"the fireable list incomplete", small(kGood, kCables, "Source P1 P2", ""), "the fireable list lacks"},
    {"a trigger port without its row", small({}), "has 0 trigger rows"},
    {"an adapter reading the wrong type", small(kGood, kCables, "Source P1 P2", "Source__value", kMistypedNodes),
     "does not read a data input of its parameter's type"},
    {"an unknown node", small(kUnclaimedStep, kCables, "Source P1 P2 P9"), "unknown node \"P9\""},
    {"an event sent to a node nobody holds", small(kSendsToUnclaimed), "\"P1__seen\" sends its event to \"P2\""},
    {"a step claiming a node run beside it", small(kClaimsARunNode, kFanOutCables),
     "step \"P1\" claims \"P2\", which runs beside it"},
    {"a trigger not claiming its own node", small(kOwnNodeUnclaimed), "does not claim its own node \"Source\""},
    {"a trigger without threads", small(kNoThreads), "trigger \"Source__value\" asks for 0/1 threads"},
    {"a chain waiting for itself", small(kWaitsForItself), "chain 0 waits for itself"},
    {"no chain the worker can run first", small(kCyclic), "has no first chain"},
    {"an upstream list out of order", small(kUnorderedUpstream),
     "chain 1's upstream chains are not in ascending order"},
    {"a node claimed again after its release", small(kClaimsAgain),
     "claims \"P1\" again after an earlier step let go of it"},
    {"a node run twice and let go of between", small(kRunsAgain), "and lets go of it in between"},
};

class BrokenTables : public ::testing::Test {
 protected:
  // Registered as the broken tables' workers, so that their absence is not
  // what the cases report.
  static void noWorker(void *) {}
  void SetUp() override {
    for (const Case &broken : kCases)
      for (size_t t = 0; t < broken.table.triggers.size(); ++t) registerTriggerWorker(&broken.table, t, noWorker);
    registerTriggerWorker(&kSmall, 0, noWorker);
  }
};

std::string joined(const std::vector<std::string> &problems) {
  std::string all;
  for (const std::string &problem : problems) all += "\n  " + problem;
  return all;
}

TEST_F(BrokenTables, EachFaultIsNamed) {
  EXPECT_EQ(joined(checkComposition(kSmall, true)), "");
  for (const Case &broken : kCases) {
    std::string problems = joined(checkComposition(broken.table, true));
    EXPECT_NE(problems.find(broken.problem), std::string::npos)
        << broken.name << ": expected a problem with \"" << broken.problem << "\", got:" << problems;
  }
}

// A hold's new value blocks its event: the held value's cable carries none,
// so its far end need not be held; through "refresh" it carries one.
constexpr NodeEntry kHoldNodes[] = {
    {"Source", &kit::kNamedSource}, {"Hold", &zem::node::kDataHoldZemInteger}, {"P2", &kit::kObservingProbe}};
constexpr Cable kIntoNewValue[] = {{"Source__value", "Hold__newValue"}, {"Hold__heldValue", "P2__value"}};
constexpr Cable kIntoRefresh[] = {{"Source__value", "Hold__refresh"}, {"Hold__heldValue", "P2__value"}};
constexpr ChainTable kOnlyHold[] = {{.steps = "Hold"}};
constexpr TriggerTable kHoldOnly[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source Hold", .chains = kOnlyHold}};
constexpr CompositionTable kBlockedHold = small(kHoldOnly, kIntoNewValue, "Source Hold P2", "Source__value", kHoldNodes);
constexpr CompositionTable kRefreshedHold =
    small(kHoldOnly, kIntoRefresh, "Source Hold P2", "Source__value", kHoldNodes);

TEST_F(BrokenTables, OnlyOutputsWithAnEventMustReachHeldNodes) {
  const CompositionTable &blocked = kBlockedHold, &refreshed = kRefreshedHold;
  registerTriggerWorker(&blocked, 0, noWorker);
  registerTriggerWorker(&refreshed, 0, noWorker);
  EXPECT_EQ(joined(checkComposition(blocked, true)), "");
  EXPECT_NE(joined(checkComposition(refreshed, true)).find("\"Hold__heldValue\" sends its event to \"P2\""),
            std::string::npos);
}

// ---- Makers ------------------------------------------------------------------------------
//
// Setting a port of a maker from outside holds the maker's node, claims the
// maker's listed nodes and stores the new list into the inputs it feeds.

constexpr NodeEntry kMakerNodes[] = {{"Source", &kit::kNamedSource},
                                     {"P1", &kit::kObservingProbe},
                                     {"P2", &kit::kObservingProbe},
                                     {"Empty", &zem::node::kListMake0ZemInteger},
                                     {"PList", &kit::kObservingListProbe}};
constexpr Cable kMakerCables[] = {
    {"Source__value", "P1__value"}, {"P1__seen", "P2__value"}, {"Empty__list", "PList__value"}};
constexpr CompositionTable withMakers(std::span<const Maker> makers) {
  CompositionTable table = small(kGood, kMakerCables, "Source P1 P2 PList", "Source__value", kMakerNodes);
  table.makers = makers;
  return table;
}
constexpr Maker kGoodMaker[] = {{"Empty", "PList"}};
// The set already holds the maker's node: claiming it again waits for ever.
constexpr Maker kMakerClaimingItself[] = {{"Empty", "Empty PList"}};
// The new list would be stored into PList while an event may hold it.
constexpr Maker kMakerClaimingTooLittle[] = {{"Empty"}};
constexpr CompositionTable kMakerTables[] = {withMakers(kGoodMaker), withMakers(kMakerClaimingItself),
                                             withMakers(kMakerClaimingTooLittle)};

TEST_F(BrokenTables, MakersClaimWhatTheyFeedAndNotThemselves) {
  for (const CompositionTable &table : kMakerTables) registerTriggerWorker(&table, 0, noWorker);
  EXPECT_EQ(joined(checkComposition(kMakerTables[0], true)), "");
  std::string itself = joined(checkComposition(kMakerTables[1], true));
  EXPECT_NE(itself.find("maker \"Empty\" claims its own node"), std::string::npos) << itself;
  std::string tooLittle = joined(checkComposition(kMakerTables[2], true));
  EXPECT_NE(tooLittle.find("maker \"Empty\" feeds \"PList\", which it does not claim"), std::string::npos)
      << tooLittle;
  // A subcomposition's makers run only at set-up, when nothing else runs.
  EXPECT_EQ(joined(checkComposition(kDoubler, false)), "");
}

// ---- Subcompositions ----------------------------------------------------------------------

// test.doubler with its entering event's chain broken.
constexpr CompositionTable doubler(std::span<const TriggerTable> triggers) {
  CompositionTable table = kDoubler;
  table.triggers = triggers;
  return table;
}
constexpr TriggerTable kFiredWithoutChain[] = {{.port = "PublishedInputs__fired", .threads = {-1, -1}}};
constexpr ChainTable kOutputsFirst[] = {{.steps = "PublishedOutputs"}, {.steps = "Twice [PublishedOutputs]", .upstream = "0"}};
constexpr TriggerTable kFiredOutputsFirst[] = {
    {.port = "PublishedInputs__fired", .threads = {-1, -1}, .chains = kOutputsFirst}};
constexpr ChainTable kGreedyFiredChains[] = {
    {.steps = "Twice [PublishedOutputs]", .threads = {2, 2}},
    {.steps = "PublishedOutputs", .upstream = "0"},
};
constexpr TriggerTable kGreedyFired[] = {
    {.port = "PublishedInputs__fired", .threads = {-1, -1}, .chains = kGreedyFiredChains}};
constexpr TriggerTable kFiredClaiming[] = {
    {.port = "PublishedInputs__fired", .threads = {-1, -1}, .claims = "Twice", .chains = kDoublerFiredChains}};
constexpr TriggerTable kFiredWithThreads[] = {
    {.port = "PublishedInputs__fired", .threads = {1, 1}, .chains = kDoublerFiredChains}};

TEST_F(BrokenTables, EnteringEventsMustReachPublishedOutputs) {
  struct SubCase {
    const char *name;
    CompositionTable table;
    const char *problem;
  };
  const SubCase cases[] = {
      {"fired without a chain", doubler(kFiredWithoutChain), "has no chain"},
      {"PublishedOutputs not last", doubler(kFiredOutputsFirst), "its last chain must run PublishedOutputs alone"},
      {"fired claiming threads", doubler(kFiredWithThreads), "must ask for -1/-1 threads"},
      {"PublishedOutputs in an earlier chain", doubler(kFiredOutputsFirst),
       "only its last chain may run PublishedOutputs"},
      {"fired claiming nodes", doubler(kFiredClaiming), "claims nodes: the entering event already holds them"},
  };
  for (const SubCase &broken : cases) {
    for (size_t t = 0; t < broken.table.triggers.size(); ++t) registerTriggerWorker(&broken.table, t, noWorker);
    std::string problems = joined(checkComposition(broken.table, false));
    EXPECT_NE(problems.find(broken.problem), std::string::npos) << broken.name << ":" << problems;
  }
}

// A subcomposition whose entering chains need more threads than the parent's
// chain that runs its node lends them.
constexpr CompositionTable kGreedyDoubler = doubler(kGreedyFired);
constexpr NodeClassDescriptor kGreedyDoublerClass = [] {
  NodeClassDescriptor descriptor = kDoublerClass;
  descriptor.subcomposition = &kGreedyDoubler;
  return descriptor;
}();
constexpr NodeEntry kLendingNodes[] = {{"Source", &kit::kNamedSource}, {"Doubler", &kGreedyDoublerClass}};
constexpr Cable kLendingCables[] = {{"Source__value", "Doubler__X"}};
constexpr ChainTable kLendingChains[] = {{.steps = "Doubler", .threads = {1, 1}}};
constexpr TriggerTable kLending[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source Doubler", .chains = kLendingChains}};
constexpr CompositionTable kLendingTop =
    small(kLending, kLendingCables, "Source", "Source__value", kLendingNodes);

TEST_F(BrokenTables, InnerChainsNeedNoMoreThreadsThanTheParentsChainLends) {
  registerTriggerWorker(&kLendingTop, 0, noWorker);
  registerTriggerWorker(&kGreedyDoubler, 0, noWorker);
  std::string problems = joined(checkProgram(kLendingTop));
  EXPECT_NE(problems.find("chain 0 needs 2 threads, more than the 1 of chain 0 of \"Source__value\""),
            std::string::npos)
      << problems;
}

// The chain plan: first chains, the inline one, and which chain schedules
// each dependent one (the walk that visits first chains in ascending order).
// What a node's run reads in place of its ports: each input's passing, the
// outputs whose flag the class sets, the retained outputs with their types.
// A class with an input after an output (a problem) still gets a passing for
// every port up to its last input, so that the run reads none past the list.
constexpr PortDescriptor kMisorderedPorts[] = {
    output("early", zem::types::ZemInteger),
    input("late", zem::types::ZemInteger, Passing::kDecided),
};
constexpr NodeClassDescriptor kMisordered = {.identifier = "test.misordered", .ports = kMisorderedPorts};
constexpr NodeEntry kRunListNodes[] = {
    {"Gate", &kit::kGate}, {"ListProbe", &kit::kObservingListProbe}, {"Odd", &kMisordered}};
constexpr CompositionTable kRunLists = {
    .identifier = "runLists", .prefix = "runLists", .nodes = kRunListNodes, .functions = &testTop__functions};

TEST(ResolvedNodes, RunListsFollowThePorts) {
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(kRunLists);
  struct Expected {
    const char *node;
    std::vector<Passing> passing;
    std::vector<uint32_t> flagged;
    std::vector<uint32_t> retained;
  };
  const Expected cases[] = {
      {"Gate", {Passing::kThrough, Passing::kDecided, Passing::kBlocked}, {3}, {}},
      {"ListProbe", {Passing::kThrough, Passing::kThrough, Passing::kThrough}, {}, {3}},
      {"Odd", {Passing::kThrough, Passing::kBlocked, Passing::kDecided}, {}, {}},
  };
  for (const Expected &expected : cases) {
    const ResolvedNode &node = resolved->nodes[resolved->findNode(expected.node)];
    EXPECT_EQ(node.inputPassing, expected.passing) << expected.node;
    EXPECT_EQ(node.inputPassing.size(), node.inputEnd) << expected.node;
    EXPECT_EQ(node.flaggedOutputs, expected.flagged) << expected.node;
    ASSERT_EQ(node.replacers.size(), node.ports.size()) << expected.node;
    std::vector<uint32_t> retained;
    for (uint32_t p = 0; p < node.replacers.size(); ++p) {
      if (!node.replacers[p]) continue;
      retained.push_back(p);
      EXPECT_EQ(node.replacers[p], node.ports[p].type->replace) << expected.node << " port " << p;
    }
    EXPECT_EQ(retained, expected.retained) << expected.node;
  }
}

TEST(ChainPlan, EachDependentChainIsScheduledByTheFirstChainThatReachesIt) {
  static constexpr ChainTable chains[] = {
      {.steps = "P1"},                    // 0
      {.steps = "P2", .upstream = "0"},   // 1
      {.steps = "P3", .upstream = "0"},   // 2
      {.steps = "P4", .upstream = "1 2"},  // 3
      {.steps = "Hold", .upstream = "3"},  // 4
      {.steps = "PJoin"},                 // 5: the inline chain
      {.steps = "Join", .upstream = "3 4"},  // 6: scheduled by 3, not by 4
  };
  static constexpr TriggerTable trigger[] = {{.port = "Source__value", .threads = {2, 2}, .claims = "0", .chains = chains}};
  static constexpr CompositionTable table = {
      .identifier = "plan", .prefix = "plan", .nodes = kTopNodes, .triggers = trigger, .functions = &testTop__functions};
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(table);
  const ResolvedTrigger &plan = resolved->triggers[0];
  EXPECT_EQ(plan.inlineChain, 5);
  EXPECT_EQ(plan.otherFirstChains, std::vector<uint32_t>({0}));
  std::vector<std::vector<uint32_t>> schedules;
  for (const ResolvedChain &chain : plan.chains) schedules.push_back(chain.schedules);
  EXPECT_EQ(schedules, std::vector<std::vector<uint32_t>>({{1, 2}, {3}, {}, {4, 6}, {}, {}, {}}));
  // Run on one thread: the first chains, the inline one last, then each
  // chain's dependents as its end readies them.
  EXPECT_EQ(plan.stepOrder, std::vector<uint32_t>({0, 5, 1, 2, 3, 4, 6}));
}

// Every trigger has the order one thread runs its chains in, whatever the
// threads it asks for (an entering event runs its chains so); a cycle
// leaves it empty.
TEST(ChainPlan, EveryTriggerHasAStepOrderUnlessItsChainsFormACycle) {
  static constexpr ChainTable wide[] = {{.steps = "P1", .threads = {2, 2}}, {.steps = "P2"}};
  static constexpr ChainTable single[] = {{.steps = "P1"}};
  static constexpr ChainTable cycle[] = {{.steps = "P1"}, {.steps = "P2", .upstream = "2"}, {.steps = "P3", .upstream = "1"}};
  static constexpr TriggerTable triggers[] = {
      {.port = "Source__value", .threads = {1, 1}, .claims = "0", .chains = wide},
      {.port = "DoubleSource__value", .threads = {1, 2}, .claims = "0", .chains = single},
      {.port = "GateSource__value", .threads = {1, 2}, .claims = "0", .chains = cycle},
  };
  static constexpr CompositionTable table = {
      .identifier = "plan", .prefix = "plan", .nodes = kTopNodes, .triggers = triggers, .functions = &testTop__functions};
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(table);
  const std::vector<ResolvedTrigger> &plans = resolved->triggers;
  EXPECT_EQ(plans[0].stepOrder, std::vector<uint32_t>({0, 1}));
  EXPECT_EQ(plans[1].stepOrder, std::vector<uint32_t>({0}));
  EXPECT_TRUE(plans[2].stepOrder.empty());
  for (const ResolvedComposition *composition : {&resolve(kCounter), &resolve(kDoubler)})
    for (const ResolvedTrigger &trigger : composition->triggers)
      EXPECT_EQ(trigger.stepOrder.size(), trigger.chains.size()) << trigger.portIdentifier;
}

// A chain runs a step on its short path only when the node is a stock
// class's, claims nothing before its transmit and is let go after it; late
// claims, kept nodes, subcompositions and pseudo-nodes take the full step.
// The chain's output-event flags cover its widest node, and the trigger's
// its widest chain's: a step list's chains share one set.
TEST(ChainPlan, OnlyAStepThatClaimsNothingAndLetsGoIsUsual) {
  static constexpr ChainTable chains[] = {
      {.steps = "P1, Hold [P4], P4"},
      {.steps = "Hold (keep), SubA, Join", .upstream = "0"},
  };
  static constexpr TriggerTable trigger[] = {{.port = "Source__value", .threads = {1, 1}, .claims = "0", .chains = chains}};
  static constexpr CompositionTable table = {
      .identifier = "plan", .prefix = "plan", .nodes = kTopNodes, .triggers = trigger, .functions = &testTop__functions};
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(table);
  auto usualSteps = [](const ResolvedTrigger &trigger) {
    std::vector<std::vector<bool>> usual;
    for (const ResolvedChain &chain : trigger.chains) {
      usual.emplace_back();
      for (const ResolvedStep &step : chain.steps) usual.back().push_back(step.usual);
    }
    return usual;
  };
  EXPECT_EQ(usualSteps(resolved->triggers[0]), std::vector<std::vector<bool>>({{true, false, true}, {false, false, true}}));
  uint32_t widestOfAll = 0;
  for (const ResolvedChain &chain : resolved->triggers[0].chains) {
    uint32_t widest = 0;
    for (const ResolvedStep &step : chain.steps) widest = std::max(widest, resolved->nodes[step.node].portCount);
    EXPECT_EQ(chain.largestPortCount, widest);
    widestOfAll = std::max(widestOfAll, widest);
    // A usual step's quick record leads to its own node's sends.
    ASSERT_EQ(chain.quickSteps.size(), chain.steps.size());
    for (size_t s = 0; s < chain.steps.size(); ++s) {
      const QuickStep &quick = chain.quickSteps[s];
      const ResolvedNode &node = resolved->nodes[chain.steps[s].node];
      EXPECT_EQ(quick.node, chain.steps[s].node);
      EXPECT_EQ(quick.usual, chain.steps[s].usual);
      if (!quick.usual) continue;
      EXPECT_EQ(quick.firstSend, node.firstSend);
      EXPECT_EQ(quick.sendCount, node.sends.size());
      EXPECT_EQ(quick.invoke, node.nodeClass->event.invoke);
      EXPECT_EQ(quick.replacers, node.replacers.data());
    }
  }
  EXPECT_EQ(resolved->triggers[0].largestPortCount, widestOfAll);
  // Each node's sends follow the one's before it, so that an instance's
  // send ends hold every node's in one array.
  uint32_t sends = 0;
  for (const ResolvedNode &node : resolved->nodes) {
    EXPECT_EQ(node.firstSend, sends) << node.identifier;
    sends += static_cast<uint32_t>(node.sends.size());
  }
  // Then each trigger's, its port's cables in order; a "fired" trigger
  // sends nothing.
  const ResolvedComposition *compositions[] = {resolved.get(), &resolve(kCounter)};
  for (const ResolvedComposition *composition : compositions) {
    uint32_t next = 0;
    for (const ResolvedNode &node : composition->nodes) next += static_cast<uint32_t>(node.sends.size());
    for (const ResolvedTrigger &trigger : composition->triggers) {
      EXPECT_EQ(trigger.firstSend, next) << trigger.portIdentifier;
      std::vector<uint32_t> cables;
      for (const ResolvedNode::Send &send : trigger.sends) {
        EXPECT_EQ(send.port, trigger.port) << trigger.portIdentifier;
        cables.push_back(send.cable);
      }
      EXPECT_EQ(cables, trigger.isFired ? std::vector<uint32_t>()
                                        : composition->nodes[trigger.node].ports[trigger.port].cables)
          << trigger.portIdentifier;
      next += static_cast<uint32_t>(trigger.sends.size());
    }
    EXPECT_EQ(composition->sendCount, next);
  }
  // "Twice [PublishedOutputs], PublishedOutputs" and the published outputs' chain.
  const ResolvedComposition &doubler = resolve(kDoubler);
  EXPECT_EQ(usualSteps(doubler.triggers[doubler.firedTrigger]), std::vector<std::vector<bool>>({{false}, {false}}));
}

}  // namespace
