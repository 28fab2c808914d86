// The top-level composition set up and cleaned up by the runtime, its node
// instances never initialised (the run starts paused and is stopped): the
// contexts of every instance, the constants read back, every trigger port
// holding its own trigger function, the control entry points, and nothing
// left behind.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/top/top.h"
#include "framework/app.h"
#include "runtime/node_registry.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/consistency_test.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/main_loop.h"

namespace {

using namespace zem::engine;
using zem::composition::TopProgram;
using zem::test::HeapCheck;
using zem::test::LogCapture;

std::string portValue(const char *port, int kind = 1) {
  char *text = zemGetPortValue(port, kind);
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

class TopSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paused: the runtime sets the composition up and initialises nothing.
    run_.start({.paused = true});
    ASSERT_NE(zemRuntimeState, nullptr);
  }

  void TearDown() override {
    stop();
  }

  void stop() {
    if (!zemRuntimeState) return;
    run_.stop();
  }

  // Event identifiers drawn between two calls of this.
  static uint64_t eventIdsDrawnSinceLast() {
    ZemCompositionState state{zemRuntimeState, "Top"};
    static uint64_t last = 0;
    uint64_t now = zemGetNextEventId(&state);
    uint64_t drawn = last ? now - last - 1 : 0;
    last = now;
    return drawn;
  }

  zem::test::InProcessRuntime run_;
};

// Walked from the top level through every node that is a subcomposition:
// each such node has its instance, running its own table, and every
// instance's nodes have their contexts, as many ports as the table says.
TEST_F(TopSetUp, BuildsTheContextsOfEveryInstance) {
  std::vector<std::pair<std::string, const CompositionTable *>> toVisit{{"Top", &zem::composition::kTop}};
  size_t visited = 0;
  while (!toVisit.empty()) {
    auto [identifier, table] = toVisit.back();
    toVisit.pop_back();
    ++visited;
    InstanceRecord *record = findRecord(identifier.c_str());
    ASSERT_NE(record, nullptr) << identifier;
    ZemCompositionState state{zemRuntimeState, identifier.c_str()};
    const ResolvedComposition &composition = recordComposition(record);
    EXPECT_EQ(composition.table, table) << identifier;
    for (uint64_t n = 0; n < composition.nodes.size(); ++n) {
      const ResolvedNode &node = composition.nodes[n];
      NodeContext *context = zemGetNodeContext(&state, n);
      ASSERT_NE(context, nullptr) << identifier << " node " << n;
      EXPECT_EQ(context->portContextCount, node.ports.size()) << identifier << " " << node.identifier;
      // Exactly the stateful nodes (stateful instances included) have an
      // instance-data cell, empty until instance init.
      EXPECT_EQ(context->instanceData != nullptr, node.isStateful) << identifier << " node " << n;
      if (context->instanceData) {
        EXPECT_EQ(*context->instanceData, nullptr);
      }
      if (node.subcomposition) toVisit.emplace_back(identifier + "__" + node.identifier, node.subcomposition);
    }
  }
  // And no instance beside them.
  EXPECT_EQ(visited, TopProgram::instanceCount);
}

TEST_F(TopSetUp, HoldsTheConstantsAndTheMakersLists) {
  struct Case {
    const char *port;
    const char *json;
  };
  // Constants, type defaults of ports without one, and the lists the makers
  // handed on in place of the receiving ports' own initial values.
  const Case cases[] = {
      {"CalculateLayerWidths__WindowWidth", "1024"},
      {"CalculateLayerWidths__WindowHeight", "768"},
      {"CalculateLayerWidths__Padding", "0.050000000000000003"},
      {"FetchData__url", "\"poem.txt\""},
      {"FetchImage__url", "\"triangle.png\""},
      {"PutTextInLayers3__CurrentVersion", "2"},
      {"PutTextInLayers__CurrentVersion", "0"},
      {"HoldValue3__initialValue", "0"},
      {"BuildList__builtItem", "0"},
      {"CountWithinRange__decrement", "1"},
      {"MakeButton__label", "\"\""},
      {"PlayAudioFile__setTime", "0"},
      {"MapImageColors__colors", "[{\"r\":1,\"g\":1,\"b\":0,\"a\":1}]"},
      {"HoldList7__initialValue", "[]"},
      {"RenderLayersToWindow__setWindowProperties", "[]"},
  };
  for (const Case &c : cases) EXPECT_EQ(portValue(c.port), c.json) << c.port;
  // The colours: the main row yellow, its hover colour clear; in each
  // version row a chosen phrase red and a hovered one white; the lines
  // between the rows plum; the dragged copy a translucent yellow; the
  // button's icon tinted yellow (the maker's list above), the button itself
  // clear.
  const std::string yellow = R"({"r":0.89520102739334106,"g":0.89056229591369629,"b":0,"a":1})",
                    red = R"({"r":1,"g":0,"b":0,"a":1})", white = R"({"r":1,"g":1,"b":1,"a":1})",
                    plum = R"({"r":0.32155337929725647,"g":0.059082932770252228,"b":0.2849469780921936,"a":1})";
  std::vector<std::pair<std::string, std::string>> colors = {
      {"PutTextInLayers__SelectColor", yellow},
      {"PutTextInLayers__HoverCoor", R"({"r":0,"g":0,"b":0,"a":0})"},
      {"RearrangeWhenDragged__DraggedPhraseColor", R"({"r":1,"g":1,"b":0,"a":0.74999618530273438})"},
      {"MakeButton__color", R"({"r":0,"g":0,"b":0,"a":0})"},
  };
  for (const char *row : {"PutTextInLayers2", "PutTextInLayers3", "PutTextInLayers4", "PutTextInLayers5"}) {
    colors.push_back({std::string(row) + "__SelectColor", red});
    colors.push_back({std::string(row) + "__HoverCoor", white});
  }
  for (const char *line : {"MakeColorLayer", "MakeColorLayer2", "MakeColorLayer3", "MakeColorLayer4"})
    colors.push_back({std::string(line) + "__color", plum});
  for (const auto &[port, json] : colors) EXPECT_EQ(portValue(port.c_str()), json) << port;
  // Event-only ports have no value.
  EXPECT_EQ(portValue("FireOnStart__started"), "(null)");
  EXPECT_EQ(portValue("PlayAudioFile__play"), "(null)");
  EXPECT_EQ(portValue("MakeList17__refresh"), "(null)");
}

TEST_F(TopSetUp, InstallsEveryTriggerFunction) {
  zem::test::expectTriggerFunctionsInstalled<TopProgram>();
  // A trigger function for every trigger of every instance.
  size_t triggers = 0;
  std::set<const CompositionTable *> tables;
  for (size_t i = 0; i < TopProgram::instanceCount; ++i) {
    triggers += TopProgram::instances[i].table->triggers.size();
    tables.insert(TopProgram::instances[i].table);
  }
  EXPECT_EQ(TopProgram::triggerCount, triggers);
  // One trigger worker per trigger of each composition, found by name.
  std::set<std::string> workers;
  for (size_t k = 0; k < TopProgram::triggerCount; ++k) {
    const CompositionTable &table = *TopProgram::instances[TopProgram::triggers[k].instance].table;
    const ResolvedTrigger &trigger = resolve(table).triggers[TopProgram::triggers[k].trigger];
    std::string name = std::string(table.prefix) + "__" + trigger.portIdentifier;
    void *worker = dlsym(run_.executable(), name.c_str());
    EXPECT_NE(worker, nullptr) << name;
    EXPECT_EQ(reinterpret_cast<void *>(trigger.worker), worker) << name;
    workers.insert(name);
  }
  size_t tableTriggers = 0;
  for (const CompositionTable *table : tables) tableTriggers += table->triggers.size();
  EXPECT_EQ(workers.size(), tableTriggers);
}

// Only the top level's own trigger ports can be fired from outside: those of
// instances and unknown names draw no event identifier and log nothing.
TEST_F(TopSetUp, FiresTopLevelTriggerPortsOnly) {
  LogCapture log;
  eventIdsDrawnSinceLast();
  for (const char *ignored : {"PublishedInputs__fired", "BuildList2__buildItem", "CalculateCenters__Widths",
                              "FireOnStart__refresh", "Nope", ""}) {
    fireTriggerPortEvent(ignored);
    EXPECT_EQ(eventIdsDrawnSinceLast(), 0u) << ignored;
  }
  EXPECT_EQ(log.messages(), std::vector<std::string>{});
  // A data trigger takes an identifier to hold its node and its event one;
  // an event-only trigger only the event's. (Paused: the events are
  // discarded.)
  fireTriggerPortEvent("BuildList__buildItem");
  EXPECT_EQ(eventIdsDrawnSinceLast(), 2u);
  fireTriggerPortEvent("FireOnStart__started");
  EXPECT_EQ(eventIdsDrawnSinceLast(), 1u);
}

TEST_F(TopSetUp, PublishesNoPorts) {
  EXPECT_EQ(getPublishedInputPortCount(), 0);
  EXPECT_EQ(getPublishedOutputPortCount(), 0);
  for (char **names : {getPublishedInputPortNames(), getPublishedOutputPortNames(), getPublishedInputPortTypes(),
                       getPublishedOutputPortTypes(), getPublishedInputPortDetails(), getPublishedOutputPortDetails()}) {
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names[0], nullptr);
  }
  EXPECT_EQ(getPublishedInputPortValue("Line", false), nullptr);
  EXPECT_EQ(getPublishedOutputPortValue("Line", true), nullptr);
  setPublishedInputPortValue("Line", "3");
  firePublishedInputPortEvent("Line");
}

// A set-up and a clean-up leave no value and no context behind.
TEST(TopSetUpAndCleanUp, LeaveNothingBehind) {
  zem::test::InProcessRuntime run;
  HeapCheck heap;
  run.start({.paused = true});
  ASSERT_NE(findRecord("Top"), nullptr);
  run.stopAsRunner();
  for (size_t i = 0; i < TopProgram::instanceCount; ++i)
    EXPECT_EQ(findRecord(TopProgram::instanceIdentifier(i).c_str()), nullptr) << TopProgram::instanceIdentifier(i);
  run.finish();
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
