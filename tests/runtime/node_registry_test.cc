// The node registry: registration, lookups and their misses, context set-up
// and tear-down, and carrying contexts and port values across a live edit.

#include "runtime/node_registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/composition_diff.h"
#include "runtime/runtime_state.h"
#include "tests/runtime/test_composition.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

using namespace zem::test;
using Lines = std::vector<std::string>;
constexpr uint64_t kNotFound = ZemNodeRegistry::kNotFoundIndex;
constexpr uint64_t kComposition = ZemNodeRegistry::kCompositionContextIndex;

// A runtime state that has read the test composition's symbols (so "Top" is
// the top composition) but never starts it.
class NodeRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetTestComposition();
    handle_ = dlopen(nullptr, RTLD_NOW);
    state_.init(nullptr, nullptr, nullptr, false, 0, -1, true, "", handle_);
    registry_ = state_.getPersistentState()->nodeRegistry;
  }
  void TearDown() override {
    dlclose(handle_);
    resetTestComposition();
  }

  Lines logSince(size_t first) {
    Lines all = testLog();
    return Lines(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
  }

  void *handle_ = nullptr;
  ZemRuntimeState state_;
  ZemNodeRegistry *registry_ = nullptr;
  ZemCompositionState top_{&state_, "Top"};
};

TEST_F(NodeRegistryTest, SplitAndJoinCompositionIdentifiers) {
  std::string parent, node;
  ZemNodeRegistry::splitCompositionIdentifier("Top", parent, node);
  EXPECT_EQ(parent, "Top");
  EXPECT_EQ(node, "");
  ZemNodeRegistry::splitCompositionIdentifier("Top__SelectVersionWhenClicked__GetIndexOfPhraseAtPoint2", parent, node);
  EXPECT_EQ(parent, "Top__SelectVersionWhenClicked");
  EXPECT_EQ(node, "GetIndexOfPhraseAtPoint2");
  EXPECT_EQ(ZemNodeRegistry::joinCompositionIdentifier("Top", "S"), "Top__S");
  EXPECT_EQ(ZemNodeRegistry::joinCompositionIdentifier("Top", ""), "Top__");
}

TEST_F(NodeRegistryTest, RegistrationOrderGivesIndices) {
  LogCapture log;
  for (const char *node : {"A", "B", "A"}) registry_->addNodeMetadata("Top", node);
  EXPECT_EQ(registry_->getNodeIndexForIdentifier("Top", "A"), 0u);  // the first of two
  EXPECT_EQ(registry_->getNodeIndexForIdentifier("Top", "B"), 1u);
  EXPECT_EQ(registry_->getNodeIdentifierForIndex("Top", 2), "A");
  EXPECT_EQ(registry_->getNodeIndexForIdentifier("Top", ""), kComposition);
  EXPECT_EQ(registry_->getNodeIdentifierForIndex("Top", kComposition), "");
  EXPECT_TRUE(log.messages().empty());

  EXPECT_EQ(registry_->getNodeIndexForIdentifier("Top", "Z"), kNotFound);
  EXPECT_EQ(registry_->getNodeIndexForIdentifier("Nowhere", "A"), kNotFound);
  EXPECT_EQ(registry_->getNodeIdentifierForIndex("Top", 3), "");
  EXPECT_EQ(registry_->getNodeIdentifierForIndex("Nowhere", 0), "");
  EXPECT_EQ(registry_->getCompositionIdentifierForHash(12345), "");
  EXPECT_EQ(log.messages(), (Lines{"Couldn't find index for node Top:Z", "Couldn't find index for node Nowhere:A",
                                   "Couldn't find identifier for node Top:3",
                                   "Couldn't find identifier for node Nowhere:0",
                                   "Couldn't find composition identifier for hash 12345"}));
}

TEST_F(NodeRegistryTest, NodeContextLookups) {
  LogCapture log;
  registry_->addNodeMetadata("Top", "A");
  registry_->addNodeMetadata("Top", "B");
  NodeContext *first = zemCreateNodeContext(false, false, 0), *second = zemCreateNodeContext(false, false, 0);

  registry_->addNodeContext("Top", 0, first);
  registry_->addNodeContext("Top", 0, second);
  EXPECT_EQ(registry_->getNodeContext("Top", 0), second);
  EXPECT_EQ(zemGetNodeContext(&top_, 0), second);
  EXPECT_EQ(registry_->getCompositionIdentifierForHash(ZemRuntimeUtilities::hash("Top")), "Top");
  EXPECT_EQ(registry_->getNodeContext("Top", 1), nullptr);
  EXPECT_EQ(log.messages(), (Lines{"Context overwritten for node Top:A", "Couldn't find context for node Top:B"}));

  // Removing the last context removes the composition's entry.
  log.clear();
  registry_->removeNodeContext("Top", 0);
  EXPECT_EQ(registry_->getNodeContext("Top", 0), nullptr);
  registry_->removeNodeContext("Top", 1);
  EXPECT_EQ(log.messages(), (Lines{"Couldn't find context for node Top:A", "Couldn't find context for node Top:B"}));

  // The composition context of a subcomposition instance is its node's
  // context in the parent; an unknown one logs the index, identifier and
  // context misses.
  registry_->addNodeContext("Top", 1, first);
  EXPECT_EQ(registry_->getCompositionContext("Top__B"), first);
  log.clear();
  EXPECT_EQ(zemGetCompositionContext(&top_), nullptr);  // nothing under -1
  EXPECT_EQ(log.messages(), (Lines{"Couldn't find context for node Top:"}));
  registry_->removeNodeContext("Top", 1);
  zemFreeNodeContext(first);
  zemFreeNodeContext(second);
}

TEST_F(NodeRegistryTest, PortCacheLookups) {
  LogCapture log;
  int cell = 0, newerCell = 0;
  auto *semaphore = reinterpret_cast<zem::dispatch::Semaphore *>(&cell);
  registry_->addPortIdentifier("Top", "A__value", &cell, semaphore, 3, 1);
  EXPECT_EQ(zemGetDataForPort(&top_, "A__value"), &cell);
  EXPECT_EQ(zemGetNodeSemaphoreForPort(&top_, "A__value"), semaphore);
  EXPECT_EQ(zemGetNodeIndexForPort(&top_, "A__value"), 3u);
  EXPECT_EQ(zemGetTypeIndexForPort(&top_, "A__value"), 1u);
  EXPECT_TRUE(log.messages().empty());

  registry_->addPortIdentifier("Top", "A__value", &newerCell, nullptr, 4, 2);
  EXPECT_EQ(zemGetDataForPort(&top_, "A__value"), &newerCell);
  EXPECT_EQ(zemGetNodeIndexForPort(&top_, "A__value"), 4u);
  EXPECT_EQ(log.messages(), (Lines{"Cache overwritten for port Top:A__value"}));

  log.clear();
  EXPECT_EQ(zemGetDataForPort(&top_, "A__missing"), nullptr);
  EXPECT_EQ(zemGetNodeSemaphoreForPort(&top_, "A__missing"), nullptr);
  // Not a real node index: callers can tell a miss.
  EXPECT_EQ(zemGetNodeIndexForPort(&top_, "A__missing"), kNotFound);
  EXPECT_EQ(zemGetTypeIndexForPort(&top_, "A__missing"), 0u);
  ZemCompositionState unknown{&state_, "Top__Nowhere"};
  EXPECT_EQ(zemGetDataForPort(&unknown, "A__value"), nullptr);
  EXPECT_EQ(log.messages(),
            (Lines{"Couldn't find data for port Top:A__missing", "Couldn't find node semaphore for port Top:A__missing",
                   "Couldn't find node index for port Top:A__missing",
                   "Couldn't find type index for port Top:A__missing",
                   "Couldn't find data for port Top__Nowhere:A__value"}));

  log.clear();
  registry_->removePortIdentifier("Top", "A__value");
  EXPECT_TRUE(log.messages().empty());
  registry_->removePortIdentifier("Top", "A__value");
  EXPECT_EQ(log.messages(),
            (Lines{"Couldn't find data for port Top:A__value", "Couldn't find node semaphore for port Top:A__value",
                   "Couldn't find node index for port Top:A__value", "Couldn't find type index for port Top:A__value"}));
}

// Top: A (two data ports, one with no initial value, and a trigger), S (a
// subcomposition holding X).
void useGraphWithSubcomposition() {
  testGraphs().clear();
  testGraphs()["Top"] = {
      {"A", {{"value", kIntegerType, "7"}, {"name", kTextType, ""}, {"fired", kEventType, "", true}}},
      {"S", {{"in", kIntegerType, "3"}}, true, true},
  };
  testGraphs()["Top__S"] = {{"X", {{"value", kIntegerType, "4"}, {"label", kTextType, "\"x\""}}}};
}

TEST_F(NodeRegistryTest, SetUpAndTearDownWithoutADiff) {
  HeapCheck heap;
  useGraphWithSubcomposition();
  NodeContext *compositionContext = setUpTestComposition(&top_);
  EXPECT_EQ(compositionContext, zemGetCompositionContext(&top_));

  // Create once per node in order, set once per data port, with the
  // initial value (also the empty one) and the flags of a fresh cell.
  EXPECT_EQ(testLog(), (Lines{"create Top 0", "set Top A__value=7 00001", "set Top A__name= 00001", "create Top 1",
                              "create Top__S 0", "set Top__S X__value=4 00001", "set Top__S X__label=\"x\" 00001",
                              "set Top S__in=3 00001"}));
  EXPECT_EQ(*static_cast<int64_t *>(zemGetDataForPort(&top_, "A__value")), 7);
  EXPECT_STREQ(*static_cast<char **>(zemGetDataForPort(&top_, "A__name")), "");

  // Event-only ports are cached with no data cell.
  LogCapture log;
  EXPECT_EQ(zemGetDataForPort(&top_, "A__fired"), nullptr);
  EXPECT_EQ(zemGetNodeIndexForPort(&top_, "A__fired"), 0u);
  EXPECT_EQ(zemGetNodeSemaphoreForPort(&top_, "A__fired"), zemGetNodeContextSemaphore(zemGetNodeContext(&top_, 0)));

  // The subcomposition's context is its node's context in the parent; its
  // nodes are registered under its own identifier.
  ZemCompositionState inner{&state_, "Top__S"};
  EXPECT_EQ(zemGetCompositionContext(&inner), zemGetNodeContext(&top_, 1));
  EXPECT_EQ(*static_cast<int64_t *>(zemGetDataForPort(&inner, "X__value")), 4);
  EXPECT_EQ(zemGetNodeIndexForPort(&inner, "X__value"), 0u);
  EXPECT_TRUE(log.messages().empty());

  clearTestLog();
  tearDownTestComposition(&top_);
  Lines teardown = testLog();
  EXPECT_EQ(std::count(teardown.begin(), teardown.end(), "release 2"), 2);  // A__name, X__label
  EXPECT_EQ(std::count(teardown.begin(), teardown.end(), "destroy Top A"), 1);
  EXPECT_EQ(std::count(teardown.begin(), teardown.end(), "destroy Top S"), 1);
  EXPECT_EQ(std::count(teardown.begin(), teardown.end(), "destroy Top__S X"), 1);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_EQ(zemGetDataForPort(&top_, "A__value"), nullptr);
  EXPECT_EQ(zemGetNodeContext(&top_, kComposition), nullptr);
}

// The old code has A, B, S (a subcomposition holding X) and R; the new code
// has A, N, S and E. The diff removes B, adds E, and replaces R by N, whose
// port "value" continues R's.
TEST_F(NodeRegistryTest, LiveEditCarriesContextsAndValuesOver) {
  HeapCheck heap;
  testGraphs().clear();
  testGraphs()["Top"] = {
      {"A", {{"value", kIntegerType, "1"}}, true},
      {"B", {{"value", kIntegerType, "2"}}},
      {"S", {{"in", kIntegerType, "3"}}, true, true},
      {"R", {{"value", kIntegerType, "5"}, {"label", kTextType, "\"r\""}}},
  };
  testGraphs()["Top__S"] = {{"X", {{"value", kIntegerType, "4"}, {"label", kTextType, "\"x\""}}}};
  NodeContext *oldComposition = setUpTestComposition(&top_);
  ZemCompositionState inner{&state_, "Top__S"};

  // Values that the running composition changed.
  *static_cast<int64_t *>(zemGetDataForPort(&top_, "A__value")) = 100;
  *static_cast<int64_t *>(zemGetDataForPort(&top_, "R__value")) = 500;
  *static_cast<int64_t *>(zemGetDataForPort(&inner, "X__value")) = 400;
  NodeContext *contextA = zemGetNodeContext(&top_, 0), *contextS = zemGetNodeContext(&top_, 2);
  NodeContext *contextX = zemGetNodeContext(&inner, 0);
  void *cellR = zemGetDataForPort(&top_, "R__value");

  zemSetCompositionDiff(&top_, strdup(R"([{"remove":"B"},{"add":"E"},{"remove":"R"},{"add":"N"},)"
                                      R"({"map":"R","to":"N","ports":[{"map":"value","to":"value"}]}])"));
  LogCapture log;
  clearTestLog();
  tearDownTestComposition(&top_);
  // B is gone; R releases all but the value cell N takes over, and its
  // context goes; A and S are left alone.
  EXPECT_EQ(testLog(), (Lines{"release 1", "destroy Top B", "release 2", "destroy Top R"}));

  testGraphs()["Top"] = {
      {"A", {{"value", kIntegerType, "1"}}, true},
      {"N", {{"value", kIntegerType, "6"}, {"other", kTextType, "\"n\""}}},
      {"S", {{"in", kIntegerType, "3"}}, true, true},
      {"E", {{"value", kIntegerType, "8"}}},
  };
  clearTestLog();
  NodeContext *newComposition = setUpTestComposition(&top_);

  EXPECT_EQ(newComposition, oldComposition);
  EXPECT_EQ(zemGetNodeContext(&top_, 0), contextA);
  EXPECT_EQ(*static_cast<int64_t *>(zemGetDataForPort(&top_, "A__value")), 100);
  EXPECT_EQ(zemGetNodeContext(&top_, 2), contextS);
  EXPECT_EQ(zemGetNodeIndexForPort(&top_, "S__in"), 2u);
  EXPECT_EQ(zemGetNodeContext(&inner, 0), contextX);
  EXPECT_EQ(*static_cast<int64_t *>(zemGetDataForPort(&inner, "X__value")), 400);
  EXPECT_STREQ(*static_cast<char **>(zemGetDataForPort(&inner, "X__label")), "x");
  // N took R's cell and value; its other port started from its initial value.
  EXPECT_EQ(zemGetDataForPort(&top_, "N__value"), cellR);
  EXPECT_EQ(zemGetPortContextData(zemGetNodeContextPortContext(zemGetNodeContext(&top_, 1), 1)), cellR);
  EXPECT_EQ(*static_cast<int64_t *>(cellR), 500);
  EXPECT_STREQ(*static_cast<char **>(zemGetDataForPort(&top_, "N__other")), "n");
  EXPECT_EQ(zemGetNodeIndexForPort(&top_, "N__value"), 1u);
  EXPECT_EQ(*static_cast<int64_t *>(zemGetDataForPort(&top_, "E__value")), 8);
  // Only N and E were made, and nothing was left over to destroy.
  EXPECT_EQ(testLog(), (Lines{"create Top 1", "set Top N__other=\"n\" 00001", "create Top 3",
                              "set Top E__value=8 00001"}));
  EXPECT_TRUE(log.messages().empty()) << log.messages().front();

  // A normal stop afterwards frees everything.
  zemSetCompositionDiff(&top_, nullptr);
  tearDownTestComposition(&top_);
  EXPECT_EQ(heap.leaked(), 0);
}

// Live edits around subcomposition nodes, each from a set-up through the
// edit to a normal stop: every port of the new code holds its own value
// (carried over, or its initial value), no context or cache is overwritten
// or missing, and in the end every context made was destroyed once and
// every value released.
TEST_F(NodeRegistryTest, LiveEditsAroundSubcompositions) {
  using Graphs = std::map<std::string, std::vector<TestNode>>;
  const TestNode subcomposition{"S", {{"in", kIntegerType, "3"}}, true, true};
  const Graphs xInS = {{"Top", {subcomposition}},
                       {"Top__S", {{"X", {{"value", kIntegerType, "4"}, {"label", kTextType, "\"x\""}}}}}};
  // The same node identifier, other nodes inside, in another order and of
  // other types.
  const Graphs yAndXInS = {{"Top", {subcomposition}},
                           {"Top__S", {{"Y", {{"label", kTextType, "\"y\""}}},
                                       {"X", {{"value", kIntegerType, "9"}}}}}};
  const char *replaceS = R"([{"remove":"S"},{"add":"S"},{"map":"S","to":"S","ports":[{"map":"in","to":"in"}]}])";
  // S beside S1, whose identifier begins with S's.
  const TestNode subcomposition1{"S1", {{"in", kIntegerType, "5"}}, true, true};
  const Graphs sAndS1 = {{"Top", {subcomposition, subcomposition1}},
                         {"Top__S", {{"X", {{"value", kIntegerType, "4"}}}}},
                         {"Top__S1", {{"X", {{"value", kIntegerType, "6"}}}}}};
  const Graphs sAndNewS1 = {{"Top", {subcomposition, subcomposition1}},
                            {"Top__S", {{"X", {{"value", kIntegerType, "4"}}}}},
                            {"Top__S1", {{"Z", {{"label", kTextType, "\"z\""}}}}}};
  const char *replaceS1 = R"([{"remove":"S1"},{"add":"S1"},{"map":"S1","to":"S1"}])";
  // S holds Q, itself a subcomposition holding X.
  const Graphs nested = {{"Top", {subcomposition}},
                         {"Top__S", {{"Q", {{"in", kIntegerType, "7"}}, true, true}}},
                         {"Top__S__Q", {{"X", {{"value", kIntegerType, "4"}}}}}};

  struct Case {
    const char *name;
    Graphs before;
    const char *diff;
    Graphs after;
    // (composition, port, value as text) after the edit; before it, every
    // integer port held 100 more than its initial value.
    std::vector<std::tuple<std::string, std::string, std::string>> values;
  };
  const Case cases[] = {
      {"a subcomposition replaced under its own identifier", xInS, replaceS, yAndXInS,
       {{"Top", "S__in", "103"}, {"Top__S", "Y__label", "y"}, {"Top__S", "X__value", "9"}}},
      {"a subcomposition replaced by another node", xInS,
       R"([{"remove":"S"},{"add":"T"},{"map":"S","to":"T","ports":[{"map":"in","to":"in"}]}])",
       {{"Top", {{"T", {{"in", kIntegerType, "3"}}, true, true}}},
        {"Top__T", {{"Y", {{"label", kTextType, "\"t\""}}}}}},
       {{"Top", "T__in", "103"}, {"Top__T", "Y__label", "t"}}},
      {"a subcomposition removed", xInS, R"([{"remove":"S"}])", {{"Top", {}}}, {}},
      {"a subcomposition kept beside a replaced one whose identifier begins the same", sAndS1, replaceS1, sAndNewS1,
       {{"Top__S", "X__value", "104"}, {"Top", "S1__in", "5"}, {"Top__S1", "Z__label", "z"}}},
      {"a subcomposition kept with one nested in it", nested, R"([{"add":"E"}])",
       {{"Top", {subcomposition, {"E", {{"value", kIntegerType, "8"}}}}},
        {"Top__S", {{"Q", {{"in", kIntegerType, "7"}}, true, true}}},
        {"Top__S__Q", {{"X", {{"value", kIntegerType, "4"}}}}}},
       {{"Top__S", "Q__in", "107"}, {"Top__S__Q", "X__value", "104"}, {"Top", "E__value", "8"}}},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    resetTestComposition();
    HeapCheck heap;
    testGraphs() = c.before;
    setUpTestComposition(&top_);
    for (const auto &[composition, nodes] : c.before) {
      ZemCompositionState state{&state_, composition.c_str()};
      for (const TestNode &node : nodes)
        for (const TestPort &port : node.ports)
          if (port.type == kIntegerType)
            *static_cast<int64_t *>(zemGetDataForPort(&state, (node.identifier + "__" + port.name).c_str())) =
                100 + std::stoll(port.initialValue);
    }

    zemSetCompositionDiff(&top_, strdup(c.diff));
    LogCapture log;
    tearDownTestComposition(&top_);
    testGraphs() = c.after;
    setUpTestComposition(&top_);

    for (const auto &[composition, port, expected] : c.values) {
      ZemCompositionState state{&state_, composition.c_str()};
      void *data = zemGetDataForPort(&state, port.c_str());
      ASSERT_NE(data, nullptr) << composition << " " << port;
      std::string value = zemGetTypeIndexForPort(&state, port.c_str()) == kTextType
                              ? std::string(*static_cast<char **>(data))
                              : std::to_string(*static_cast<int64_t *>(data));
      EXPECT_EQ(value, expected) << composition << " " << port;
    }
    // Every node of the new code has its context, under its own index.
    for (const auto &[composition, nodes] : c.after) {
      ZemCompositionState state{&state_, composition.c_str()};
      for (uint64_t i = 0; i < nodes.size(); ++i) EXPECT_NE(zemGetNodeContext(&state, i), nullptr) << composition;
    }
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();

    zemSetCompositionDiff(&top_, nullptr);
    tearDownTestComposition(&top_);
    EXPECT_EQ(heap.leaked(), 0);
    Lines all = testLog();
    auto linesStarting = [&all](const char *word) {
      return std::count_if(all.begin(), all.end(), [word](const std::string &line) { return line.starts_with(word); });
    };
    EXPECT_EQ(linesStarting("create "), linesStarting("destroy "));
  }
}

TEST_F(NodeRegistryTest, MappedPortWithoutCarriedDataStartsFromItsInitialValue) {
  HeapCheck heap;
  testGraphs().clear();
  testGraphs()["Top"] = {{"R", {{"label", kTextType, "\"r\""}}}};
  setUpTestComposition(&top_);
  zemSetCompositionDiff(&top_, strdup(R"([{"remove":"R"},{"add":"N"},)"
                                      R"({"map":"R","to":"N","ports":[{"map":"value","to":"value"}]}])"));
  tearDownTestComposition(&top_);

  testGraphs()["Top"] = {{"N", {{"value", kIntegerType, "6"}}}};
  LogCapture log;
  clearTestLog();
  setUpTestComposition(&top_);
  EXPECT_EQ(*static_cast<int64_t *>(zemGetDataForPort(&top_, "N__value")), 6);
  // R's old context went with the old code; nothing is left to destroy.
  EXPECT_EQ(testLog(), (Lines{"create Top 0", "set Top N__value=6 00001"}));
  EXPECT_EQ(log.messages(), (Lines{"Couldn't find data for carried-over port Top:N__value"}));

  zemSetCompositionDiff(&top_, nullptr);
  tearDownTestComposition(&top_);
  EXPECT_EQ(heap.leaked(), 0);
}

// The runner's diff may map a data port to an old port that had no data
// (an event-only one): the new port must not lose its cell.
TEST_F(NodeRegistryTest, MappedPortWhoseOldPortHadNoDataStartsFromItsInitialValue) {
  HeapCheck heap;
  testGraphs().clear();
  testGraphs()["Top"] = {{"R", {{"fired", kEventType, "", true}}}};
  setUpTestComposition(&top_);
  zemSetCompositionDiff(&top_, strdup(R"([{"remove":"R"},{"add":"N"},)"
                                      R"({"map":"R","to":"N","ports":[{"map":"fired","to":"value"}]}])"));
  tearDownTestComposition(&top_);

  testGraphs()["Top"] = {{"N", {{"value", kIntegerType, "6"}}}};
  LogCapture log;
  setUpTestComposition(&top_);
  void *cell = zemGetDataForPort(&top_, "N__value");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(zemGetPortContextData(zemGetNodeContextPortContext(zemGetNodeContext(&top_, 0), 1)), cell);
  EXPECT_EQ(*static_cast<int64_t *>(cell), 6);
  EXPECT_EQ(log.messages(), (Lines{"Couldn't find data for carried-over port Top:N__value"}));

  zemSetCompositionDiff(&top_, nullptr);
  tearDownTestComposition(&top_);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(NodeRegistryTest, UnparsableDiffCarriesEverythingAndMissingEntriesAreLogged) {
  testGraphs().clear();
  testGraphs()["Top"] = {{"A", {{"value", kIntegerType, "1"}}}};
  setUpTestComposition(&top_);
  NodeContext *contextA = zemGetNodeContext(&top_, 0);
  *static_cast<int64_t *>(zemGetDataForPort(&top_, "A__value")) = 11;

  zemSetCompositionDiff(&top_, strdup("["));
  clearTestLog();
  tearDownTestComposition(&top_);
  EXPECT_TRUE(testLog().empty());  // every node counts as kept

  // K is new but the diff doesn't say so: there is nothing to carry over.
  testGraphs()["Top"] = {{"A", {{"value", kIntegerType, "1"}}}, {"K", {{"value", kIntegerType, "2"}}}};
  LogCapture log;
  setUpTestComposition(&top_);
  EXPECT_EQ(zemGetNodeContext(&top_, 0), contextA);
  EXPECT_EQ(*static_cast<int64_t *>(zemGetDataForPort(&top_, "A__value")), 11);
  EXPECT_EQ(log.errors(), (Lines{"Error: Couldn't parse the composition diff: [",
                                 "Error: Couldn't parse the composition diff: [", "Couldn't find context for node Top:K",
                                 "Couldn't find cache for port Top:K__refresh",
                                 "Couldn't find cache for port Top:K__value"}));
  EXPECT_EQ(zemGetNodeContext(&top_, 1), nullptr);

  zemSetCompositionDiff(&top_, nullptr);
  tearDownTestComposition(&top_);
  EXPECT_EQ(zemGetNodeContext(&top_, 0), nullptr);
}

}  // namespace
