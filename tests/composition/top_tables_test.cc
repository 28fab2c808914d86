// The top-level composition's tables as data: the engine's consistency checks
// and the composition's own: its sizes, claim sets that are exactly what each
// trigger's events reach, makers that claim what they feed, the rendering
// tail held whole by every picture event, the lifecycle lists the classes
// imply, and the metadata record.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "composition/engine/resolve.h"
#include "composition/top/top.h"
#include "tests/composition/consistency_test.h"
#include "tests/composition/top_expectations.h"

namespace {

using namespace zem::engine;
using zem::composition::kTop;
using zem::composition::TopProgram;

ZEM_COMPOSITION_CONSISTENCY_TEST(TopTables, TopProgram)

const ResolvedComposition &top() { return resolve(kTop); }

std::set<uint32_t> asSet(const std::vector<uint32_t> &nodes) { return {nodes.begin(), nodes.end()}; }

uint32_t nodeIndex(const char *identifier) { return static_cast<uint32_t>(top().findNode(identifier)); }

// The nodes an event entering at `node`'s output port `port` reaches: along
// cables, and through a node only by an input that passes its event on.
std::set<uint32_t> reached(uint32_t node, uint32_t port) {
  const ResolvedComposition &c = top();
  std::set<uint32_t> nodes, passedThrough;
  std::deque<std::pair<uint32_t, uint32_t>> outputs{{node, port}};
  while (!outputs.empty()) {
    auto [n, p] = outputs.front();
    outputs.pop_front();
    for (uint32_t k : c.nodes[n].ports[p].cables) {
      const ResolvedCable &cable = c.cables[k];
      const ResolvedNode &to = c.nodes[cable.toNode];
      nodes.insert(cable.toNode);
      if (to.ports[cable.toPort].passing == Passing::kBlocked || !passedThrough.insert(cable.toNode).second) continue;
      for (uint32_t out : to.outputs) outputs.emplace_back(cable.toNode, out);
    }
  }
  return nodes;
}

TEST(TopTables, HaveTheCompositionsSize) {
  const ResolvedComposition &c = top();
  EXPECT_EQ(c.nodes.size(), 89u);
  size_t ports = 0, eventOnly = 0, stateful = 0, makers = 0;
  std::vector<size_t> portsByNode;
  for (const ResolvedNode &node : c.nodes) {
    portsByNode.push_back(node.ports.size());
    ports += node.ports.size();
    for (const ResolvedPort &port : node.ports) eventOnly += port.type == nullptr;
    stateful += node.isStateful;
    makers += node.isMaker;
  }
  EXPECT_EQ(portsByNode, zem::test::top::kPortsByNode);
  EXPECT_EQ(ports, 422u);
  EXPECT_EQ(eventOnly, 101u);
  EXPECT_EQ(stateful, 35u);
  EXPECT_EQ(makers, 12u);
  EXPECT_EQ(c.makers.size(), 12u);
  EXPECT_EQ(c.cables.size(), 160u);
  EXPECT_EQ(kTop.initialValues.size(), 86u);
  EXPECT_EQ(c.types.size(), 30u);
  EXPECT_EQ(c.eventOnlyTypeIndex(), 30u);

  std::set<uint32_t> triggerNodes;
  size_t chains = 0;
  for (const ResolvedTrigger &trigger : c.triggers) {
    triggerNodes.insert(trigger.node);
    chains += trigger.chains.size();
  }
  EXPECT_EQ(c.triggers.size(), 31u);
  EXPECT_EQ(triggerNodes.size(), 20u);
  EXPECT_EQ(chains, 109u);
  // Every trigger port has its row.
  size_t triggerPorts = 0;
  for (const ResolvedNode &node : c.nodes)
    for (const ResolvedPort &port : node.ports) triggerPorts += port.isTrigger();
  EXPECT_EQ(triggerPorts, 31u);
}

// A claim set holds the trigger's own node and every node its events reach,
// nothing more: a node missing from it would be claimed by no one, one too
// many would hold up other events for nothing.
TEST(TopTables, ClaimSetsAreWhatTheirEventsReach) {
  for (const ResolvedTrigger &trigger : top().triggers) {
    std::set<uint32_t> expected = reached(trigger.node, trigger.port);
    expected.insert(trigger.node);
    EXPECT_EQ(asSet(trigger.claims), expected) << trigger.portIdentifier;
  }
}

// Only the button's own layer comes back to its node (through the scene list
// and the window), so that event alone keeps its trigger's node held.
TEST(TopTables, OnlyTheButtonsLayerComesBackToItsNode) {
  for (const ResolvedTrigger &trigger : top().triggers)
    EXPECT_EQ(trigger.isFeedback, trigger.portIdentifier == "MakeButton__updatedLayer") << trigger.portIdentifier;
}

// A maker's re-run claims the node its list flows into, the scene list's
// included: the window node must not lose the list it is drawing from.
TEST(TopTables, MakersClaimTheNodesTheirListsFeed) {
  const ResolvedComposition &c = top();
  for (const ResolvedMaker &maker : c.makers) {
    std::set<uint32_t> fed;
    for (uint32_t k : c.nodes[maker.node].ports[maker.output].cables) fed.insert(c.cables[k].toNode);
    EXPECT_EQ(asSet(maker.claims), fed) << c.nodes[maker.node].identifier;
  }
  EXPECT_EQ(asSet(c.makers[3].claims), std::set<uint32_t>{nodeIndex("RenderLayersToWindow")});
}

// Picture changes pass the rendering tail one at a time: every event that
// runs the window node holds the button, the scene list and the window.
TEST(TopTables, EveryPictureEventHoldsTheWholeTail) {
  const uint32_t window = nodeIndex("RenderLayersToWindow");
  std::set<uint32_t> tail{nodeIndex("MakeButton"), nodeIndex("MakeList20"), window};
  size_t pictureEvents = 0;
  for (const ResolvedTrigger &trigger : top().triggers) {
    bool runsWindow = false;
    for (const ResolvedChain &chain : trigger.chains)
      for (const ResolvedStep &step : chain.steps) runsWindow |= step.node == window;
    if (!runsWindow) continue;
    ++pictureEvents;
    std::set<uint32_t> claims = asSet(trigger.claims);
    EXPECT_TRUE(std::includes(claims.begin(), claims.end(), tail.begin(), tail.end())) << trigger.portIdentifier;
  }
  EXPECT_EQ(pictureEvents, 7u);  // the main row, four version rows, the dragged phrase, the button
}

// Init and fini reach every stateful node; trigger start those that fire
// events, trigger stop all of those but the list builder and the start event.
TEST(TopTables, LifecycleListsFollowFromTheClasses) {
  const ResolvedComposition &c = top();
  EXPECT_EQ(c.statefulOrder.size(), 35u);
  std::set<uint32_t> starting, stopping, firing;
  for (uint32_t n : c.statefulOrder) {
    if (c.nodes[n].nodeClass->triggerStart) starting.insert(n);
    if (c.nodes[n].nodeClass->triggerStop) stopping.insert(n);
  }
  for (const ResolvedTrigger &trigger : c.triggers) firing.insert(trigger.node);
  EXPECT_EQ(starting, firing);
  EXPECT_EQ(starting.size(), 20u);
  std::set<uint32_t> notStopping;
  std::set_difference(starting.begin(), starting.end(), stopping.begin(), stopping.end(),
                      std::inserter(notStopping, notStopping.end()));
  EXPECT_EQ(notStopping, (std::set<uint32_t>{nodeIndex("FireOnStart"), nodeIndex("BuildList")}));
  EXPECT_EQ(stopping.size(), 18u);
}

TEST(TopTables, MetadataListsTheClassesUsed) {
  json_object *details = json_tokener_parse(rdMo7k__moduleDetails);
  ASSERT_NE(details, nullptr) << rdMo7k__moduleDetails;
  json_object *title = nullptr, *description = nullptr, *dependencies = nullptr, *node = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(details, "title", &title));
  EXPECT_STREQ(json_object_get_string(title), "-rd Mo 7k");
  ASSERT_TRUE(json_object_object_get_ex(details, "description", &description));
  EXPECT_STREQ(json_object_get_string(description), "");
  ASSERT_TRUE(json_object_object_get_ex(details, "node", &node));
  EXPECT_STREQ(json_object_to_json_string_ext(node, 0), "{\"isInterface\":true}");
  ASSERT_TRUE(json_object_object_get_ex(details, "dependencies", &dependencies));
  std::vector<std::string> listed;
  for (size_t i = 0; i < json_object_array_length(dependencies); ++i)
    listed.emplace_back(json_object_get_string(json_object_array_get_idx(dependencies, i)));
  EXPECT_EQ(listed, zem::test::top::kDependencies);
  json_object_put(details);
}

// Each subcomposition installs the trigger functions of an instance in one
// fixed order of its trigger ports, whichever order its table grew in.
TEST(TopTables, SubcompositionsInstallTheirTriggersInOrder) {
  namespace composition = zem::composition;
  const struct {
    const CompositionTable *table;
    std::vector<std::string> ports;
  } cases[] = {
      {&composition::kCalculateCenters, {"BuildList2__buildItem", "BuildList2__builtList", "PublishedInputs__fired"}},
      {&composition::kCalculateLayerWidths,
       {"PublishedInputs__fired", "BuildList2__builtList", "BuildList2__buildItem", "BuildList__builtList",
        "BuildList__buildItem"}},
      {&composition::make_audio_file_name::kTable, {"PublishedInputs__fired"}},
      {&composition::make_initial_phrase_order::kTable, {"PublishedInputs__fired"}},
      {&composition::kPutTextInLayers, {"BuildList3__buildItem", "BuildList3__builtList", "PublishedInputs__fired"}},
      {&composition::rearrange_when_dragged::kTable,
       {"GetIndexOfPhraseAtPoint__Index", "ReceiveMouseDrags__dragStarted", "ReceiveMouseDrags__dragMovedTo",
        "ReceiveMouseDrags__dragEnded", "PublishedInputs__fired", "GetIndexOfPhraseAtPoint2__Index"}},
      {&composition::get_index_of_phrase_at_point::kTable,
       {"BuildList2__builtList", "BuildList2__buildItem", "PublishedInputs__fired"}},
      {&composition::select_version_when_clicked::kTable,
       {"ReceiveMouseButtons__pressed", "ReceiveMouseButtons__released", "PublishedInputs__fired",
        "ReceiveMouseMoves__movedTo", "GetIndexOfPhraseAtPoint2__Index", "GetIndexOfPhraseAtPoint__Index"}},
      {&composition::get_index_of_version_at_point::kTable, {"PublishedInputs__fired"}},
      {&composition::kSplitLineIntoPhrases,
       {"ProcessList3__processedList", "ProcessList3__processItem", "PublishedInputs__fired"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> installed;
    for (const ResolvedTrigger &trigger : resolve(*c.table).triggers) installed.push_back(trigger.portIdentifier);
    EXPECT_EQ(installed, c.ports) << c.table->identifier;
  }
}

}  // namespace
