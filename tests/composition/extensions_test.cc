// Table rules beyond one run per node and one claim set per event: a node
// kept held for a second run in the same event (a feedback cable), claims
// made late in ascending order, and the ports an entering event reaches
// whatever input brought it.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "composition/check_names.h"
#include "composition/engine/consistency.h"
#include "composition/engine/resolve.h"
#include "tests/composition/test_program.h"

namespace {

using namespace zem::engine;
using namespace zem::test;
using namespace zem::test::tables;

void noWorker(void *) {}

std::string problemsOf(const CompositionTable &table, bool isTopLevel = true) {
  for (size_t t = 0; t < table.triggers.size(); ++t) registerTriggerWorker(&table, t, noWorker);
  std::string all;
  for (const std::string &problem : checkComposition(table, isTopLevel)) all += "\n  " + problem;
  return all;
}

// Source refreshes Hold, whose value P2 sees; P2's answer goes back into
// the hold's new value: the event runs Hold, P2, then Hold again, which
// takes the answer and sends nothing (a new value alone passes no event).
constexpr NodeEntry kNodes[] = {
    {"Source", &kit::kNamedSource}, {"Hold", &zem::node::kDataHoldZemInteger}, {"P2", &kit::kObservingProbe}};
constexpr Cable kLoop[] = {{"Source__value", "Hold__refresh"}, {"Hold__heldValue", "P2__value"}, {"P2__seen", "Hold__newValue"}};
// The same loop through a probe, whose value passes: its second run would
// send to P2 again.
constexpr NodeEntry kProbeNodes[] = {
    {"Source", &kit::kNamedSource}, {"Hold", &kit::kObservingProbe}, {"P2", &kit::kObservingProbe}};
constexpr Cable kProbeLoop[] = {{"Source__value", "Hold__value"}, {"Hold__seen", "P2__value"}, {"P2__seen", "Hold__value"}};

constexpr CompositionTable looped(std::span<const TriggerTable> triggers, std::span<const NodeEntry> nodes = kNodes,
                                  std::span<const Cable> cables = kLoop) {
  return {.identifier = "looped",
          .prefix = "looped",
          .nodes = nodes,
          .cables = cables,
          .statefulOrder = "Source Hold P2",
          .triggers = triggers,
          .fireableTriggers = "Source__value",
          .functions = &testTop__functions};
}

#define ZEM_LOOP_CASE(name, ...)                          \
  constexpr ChainTable name##Chains[] = {__VA_ARGS__};      \
  constexpr TriggerTable name[] = {                         \
      {.port = "Source__value", .threads = {1, 1}, .claims = "Source Hold P2", .chains = name##Chains}};

ZEM_LOOP_CASE(kKept, {.steps = "Hold (keep) [P2]"}, {.steps = "P2 [Hold]", .upstream = "0"},
              {.steps = "Hold", .upstream = "1"})
ZEM_LOOP_CASE(kLetGo, {.steps = "Hold [P2]"}, {.steps = "P2 [Hold]", .upstream = "0"}, {.steps = "Hold", .upstream = "1"})
ZEM_LOOP_CASE(kKeptForEver, {.steps = "Hold (keep) [P2]"}, {.steps = "P2 [Hold]", .upstream = "0"},
              {.steps = "Hold (keep)", .upstream = "1"})
ZEM_LOOP_CASE(kBeside, {.steps = "Hold (keep) [P2]"}, {.steps = "P2 [Hold]", .upstream = "0"}, {.steps = "Hold"})
ZEM_LOOP_CASE(kNoSecondRun, {.steps = "Hold [P2]"}, {.steps = "P2", .upstream = "0"})
ZEM_LOOP_CASE(kUnknownMark, {.steps = "Hold (held) [P2]"}, {.steps = "P2 [Hold]", .upstream = "0"},
              {.steps = "Hold", .upstream = "1"})

TEST(TableRules, ANodeKeptHeldRunsAgainForItsFeedbackCable) {
  EXPECT_EQ(problemsOf(looped(kKept)), "");
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(looped(kKept));
  ASSERT_EQ(resolved->triggers[0].chains.size(), 3u);
  EXPECT_TRUE(resolved->triggers[0].chains[0].steps[0].keep);
  EXPECT_FALSE(resolved->triggers[0].chains[2].steps[0].keep);

  struct Case {
    const char *name;
    CompositionTable table;
    const char *problem;
  };
  const Case cases[] = {
      {"released between its runs", looped(kLetGo), "runs a node that an earlier step let go of"},
      {"kept after its last run", looped(kKeptForEver), "keeps \"Hold\" held after its last run"},
      {"second run beside the first", looped(kBeside), "which may run at the same time"},
      {"feedback without a second run", looped(kNoSecondRun), "sends its event to \"Hold\", which has already run"},
      {"a second run that passes the feedback on", looped(kKept, kProbeNodes, kProbeLoop),
       "sends its event to \"P2\", which has already run"},
      {"a mark other than keep", looped(kUnknownMark), "the only mark is \"keep\""},
  };
  for (const Case &broken : cases) {
    std::string problems = problemsOf(broken.table);
    EXPECT_NE(problems.find(broken.problem), std::string::npos) << broken.name << ":" << problems;
  }
}

// Source -> P1 -> P2 without the feedback: P2 claimed only by the step that
// feeds it, after P1 (ascending), or, with P2 before P1 in the node order,
// while a later node is held.
constexpr Cable kStraight[] = {{"Source__value", "P1__value"}, {"P1__seen", "P2__value"}};
constexpr NodeEntry kForward[] = {
    {"Source", &kit::kNamedSource}, {"P1", &kit::kObservingProbe}, {"P2", &kit::kObservingProbe}};
constexpr NodeEntry kBackward[] = {
    {"Source", &kit::kNamedSource}, {"P2", &kit::kObservingProbe}, {"P1", &kit::kObservingProbe}};
constexpr ChainTable kLateChains[] = {{.steps = "P1 [P2], P2"}};
constexpr TriggerTable kLate[] = {{.port = "Source__value", .threads = {1, 1}, .claims = "Source P1", .chains = kLateChains}};
// Two chains beside each other: the one claiming late may meet a node the
// other still holds.
constexpr NodeEntry kFour[] = {{"Source", &kit::kNamedSource},
                               {"P1", &kit::kObservingProbe},
                               {"P2", &kit::kObservingProbe},
                               {"P3", &kit::kObservingProbe}};
constexpr Cable kFan[] = {{"Source__value", "P1__value"}, {"Source__value", "P3__value"}, {"P1__seen", "P2__value"}};
constexpr ChainTable kFanChains[] = {{.steps = "P1 [P2], P2"}, {.steps = "P3"}};
constexpr TriggerTable kFanLate[] = {
    {.port = "Source__value", .threads = {1, 1}, .claims = "Source P1 P3", .chains = kFanChains}};

constexpr CompositionTable straight(std::span<const TriggerTable> triggers, std::span<const NodeEntry> nodes,
                                    std::span<const Cable> cables, std::string_view stateful) {
  return {.identifier = "straight",
          .prefix = "straight",
          .nodes = nodes,
          .cables = cables,
          .statefulOrder = stateful,
          .triggers = triggers,
          .fireableTriggers = "Source__value",
          .functions = &testTop__functions};
}

TEST(TableRules, LateClaimsKeepTheEventsClaimsAscending) {
  EXPECT_EQ(problemsOf(straight(kLate, kForward, kStraight, "Source P1 P2")), "");
  EXPECT_NE(problemsOf(straight(kLate, kBackward, kStraight, "Source P1 P2"))
                .find("claims \"P2\" late, while the event may still hold \"P1\", a later node"),
            std::string::npos);
  EXPECT_NE(problemsOf(straight(kFanLate, kFour, kFan, "Source P1 P2 P3"))
                .find("claims \"P2\" late, while the event may still hold \"P3\""),
            std::string::npos);
}

// test.counter, whose entering event also reaches Item's "refresh" (no
// published input feeds it), listed after the port the input feeds.
constexpr CompositionTable counter(std::string_view enteringEvents, std::string_view enteringSet = kCounter.enteringSet) {
  CompositionTable table = kCounter;
  table.enteringEvents = enteringEvents;
  table.enteringSet = enteringSet;
  return table;
}

TEST(TableRules, EnteringEventsReachTheListedPortsInOrder) {
  std::unique_ptr<ResolvedComposition> plain = resolveFresh(kCounter);
  ASSERT_EQ(plain->enteringEvents.size(), 1u);
  EXPECT_EQ(plain->nodes[plain->enteringEvents[0].first].ports[plain->enteringEvents[0].second].identifier,
            "Entry__value");

  constexpr CompositionTable listed = counter("Entry__value Item__refresh", "0 1 2 3 4");
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(listed);
  std::vector<std::string> ports;
  for (auto [node, port] : resolved->enteringEvents) ports.push_back(resolved->nodes[node].ports[port].identifier);
  EXPECT_EQ(ports, std::vector<std::string>({"Entry__value", "Item__refresh"}));
  EXPECT_EQ(problemsOf(listed, false).find("entering events"), std::string::npos) << problemsOf(listed, false);

  struct Case {
    const char *name;
    CompositionTable table;
    const char *problem;
  };
  const Case cases[] = {
      {"a fed port left out", counter("Item__refresh", "0 1 2 3 4"), "the entering events lack \"Entry__value\""},
      {"a node outside the entering set", counter("Entry__value Item__refresh"), "whose node the entering set lacks"},
      {"an output", counter("Entry__value Entry__seen"), "which is no input of an inner node"},
      {"a port twice", counter("Entry__value Entry__value"), "list \"Entry__value\" twice"},
      {"an unknown port", counter("Entry__value Nobody__refresh"), "unknown port \"Nobody__refresh\""},
  };
  for (const Case &broken : cases) {
    std::string problems = problemsOf(broken.table, false);
    EXPECT_NE(problems.find(broken.problem), std::string::npos) << broken.name << ":" << problems;
  }
}

// A class's metadata lists its own triggers, then those of the instances
// nested in it, which name their class and node and count inside it.
TEST(ModuleDetails, ListNestedInstancesTriggers) {
  json_object *details = json_tokener_parse(test_outer__moduleDetails);
  ASSERT_NE(details, nullptr) << test_outer__moduleDetails;
  json_object *node = json_object_object_get(details, "node");
  json_object *triggers = json_object_object_get(node, "triggers");
  ASSERT_NE(triggers, nullptr);
  auto text = [](json_object *object, const char *key) {
    json_object *value = json_object_object_get(object, key);
    return value ? std::string(json_object_get_string(value)) : std::string("(none)");
  };
  std::vector<std::string> rows;
  for (size_t i = 0; i < json_object_array_length(triggers); ++i) {
    json_object *trigger = json_object_array_get_idx(triggers, i);
    rows.push_back(text(trigger, "nodeIdentifier") + "__" + text(trigger, "portName") + " " +
                   text(trigger, "nodeIndex") + "/" + text(trigger, "portContextIndex") + " " +
                   text(trigger, "subcompositionNodeClassName") + " " + text(trigger, "subcompositionNodeIdentifier"));
  }
  EXPECT_EQ(rows, std::vector<std::string>({
                      "Inner__List 1/2 (none) (none)",
                      "PublishedInputs__fired 0/2 (none) (none)",
                      "Build__builtList 0/3 test.counter Inner",
                      "Build__buildItem 0/4 test.counter Inner",
                      "PublishedInputs__fired 1/2 test.counter Inner",
                  }));
  json_object_put(details);
}

// A composition's own checks are found by their trigger's port.
bool admitAll(CheckContext &) { return true; }
constexpr TriggerCheck kChecks[] = {{"Source__value", &admitAll}, {"Nobody__value", &admitAll}};
constexpr CompositionChecks kCheckList = {.triggers = kChecks};

TEST(TableRules, ChecksBelongToTheirTriggers) {
  CompositionTable table = looped(kKept);
  table.checks = &kCheckList;
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(table);
  EXPECT_EQ(resolved->triggers[0].admit, &admitAll);
  std::string problems;
  for (const std::string &problem : resolved->problems) problems += problem + "\n";
  EXPECT_NE(problems.find("a check names \"Nobody__value\", which is no trigger"), std::string::npos) << problems;
}

// The ports a check reads are resolved with the tables: a name that is no
// port, a port of another type and an event-only port are problems of the
// table, and a check reads only the ports that resolved.
constexpr CompositionTable kChecked = looped(kKept);
const CheckPort<ZemInteger> kHeld(kChecked, "Hold__heldValue");
const CheckPort<ZemInteger> kMisspelt(kChecked, "Hold__heldValu");
const CheckPort<ZemReal> kMistypedRead(kChecked, "Hold__heldValue");
const CheckPort<ZemInteger> kEventOnlyRead(kChecked, "Hold__refresh");

TEST(TableRules, ChecksReadPortsOfTheirOwnType) {
  std::string problems = problemsOf(kChecked);
  EXPECT_NE(problems.find("a check reads \"Hold__heldValu\", which is no port"), std::string::npos) << problems;
  EXPECT_NE(problems.find("a check reads \"Hold__heldValue\" as another type than its ZemInteger"), std::string::npos)
      << problems;
  EXPECT_NE(problems.find("a check reads \"Hold__refresh\", which carries no value"), std::string::npos) << problems;
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(kChecked);
  ASSERT_GT(resolved->checkPorts.size(), kEventOnlyRead.slot());
  EXPECT_TRUE(resolved->checkPorts[kHeld.slot()].found);
  uint32_t node, port;
  ASSERT_TRUE(resolved->findPort("Hold__heldValue", node, port));
  EXPECT_EQ(resolved->checkPorts[kHeld.slot()].node, node);
  EXPECT_EQ(resolved->checkPorts[kHeld.slot()].port, port);
  const CheckPortBase *wrongs[] = {&kMisspelt, &kMistypedRead, &kEventOnlyRead};
  for (const CheckPortBase *wrong : wrongs)
    EXPECT_FALSE(resolved->checkPorts[wrong->slot()].found);
  EXPECT_EQ(problemsOf(looped(kKept)), "");
}

// The names a check gives events to and fires are those of the table's ports
// and published outputs of their kind; any other is a problem of the table.
constexpr CompositionTable kPublishing = kCounter;
const zem::composition::CheckName kNames[] = {
    {kChecked, zem::composition::CheckName::kInput, "Hold__refresh"},
    {kChecked, zem::composition::CheckName::kTrigger, "Source__value"},
    {kPublishing, zem::composition::CheckName::kOutput, "List"},
    {kChecked, zem::composition::CheckName::kInput, "Hold__refrsh"},
    {kChecked, zem::composition::CheckName::kInput, "Source__value"},
    {kChecked, zem::composition::CheckName::kTrigger, "Hold__heldValue"},
    {kPublishing, zem::composition::CheckName::kOutput, "Lists"},
};

TEST(TableRules, ChecksWriteAndFireNamesOfTheirKind) {
  std::vector<std::string> problems = zem::composition::CheckName::problems(kChecked);
  for (const std::string &problem : zem::composition::CheckName::problems(kPublishing)) problems.push_back(problem);
  const std::vector<std::string> expected = {
      "looped: a check names \"Hold__refrsh\", which is no input port of it",
      "looped: a check names \"Source__value\", which is no input port of it",
      "looped: a check names \"Hold__heldValue\", which is no trigger port of it",
      "test.counter: a check names \"Lists\", which is no published output of it",
  };
  EXPECT_EQ(problems, expected);
}

// An event-only cable joins data ports of different types without a value.
constexpr Cable kEventOnlyCables[] = {{"Source__value", "P1__value"}, {"P1__seen", "P2__name", kEventOnly}};
constexpr Cable kMistyped[] = {{"Source__value", "P1__value"}, {"P1__seen", "P2__name"}};

TEST(TableRules, EventOnlyCablesJoinDataPortsOfAnyType) {
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(straight(kLate, kForward, kEventOnlyCables, "Source P1 P2"));
  ASSERT_EQ(resolved->cables.size(), 2u);
  EXPECT_FALSE(resolved->cables[1].carriesData);
  EXPECT_EQ(problemsOf(straight(kLate, kForward, kEventOnlyCables, "Source P1 P2")), "");
  EXPECT_NE(problemsOf(straight(kLate, kForward, kMistyped, "Source P1 P2")).find("joins ZemInteger to ZemText"),
            std::string::npos);
}

}  // namespace
