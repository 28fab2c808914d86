// The top-level composition's tables as data: the engine's consistency checks
// and the composition's own: rows that agree, claim sets that are exactly what each
// trigger's events reach, makers that claim what they feed, the rendering
// tail held whole by every picture event, the lifecycle lists the classes
// imply, the metadata record, and node lists that name their nodes.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "composition/engine/resolve.h"
#include "composition/top/top.h"
#include "tests/composition/consistency_test.h"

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

// What the tables say twice agrees: one trigger row for each trigger port,
// one maker row for each maker node, and one type row for each type a port
// carries, the event-only index after them.
TEST(TopTables, TriggersMakersAndTypesHaveARowEach) {
  const ResolvedComposition &c = top();
  std::set<std::pair<uint32_t, uint32_t>> triggerPorts, triggerRows;
  std::set<const TypeDescriptor *> carried;
  size_t makerNodes = 0;
  for (uint32_t n = 0; n < c.nodes.size(); ++n) {
    makerNodes += c.nodes[n].isMaker;
    for (uint32_t p = 0; p < c.nodes[n].ports.size(); ++p) {
      const ResolvedPort &port = c.nodes[n].ports[p];
      if (port.isTrigger()) triggerPorts.insert({n, p});
      if (port.type) carried.insert(port.type);
    }
  }
  for (const ResolvedTrigger &trigger : c.triggers) triggerRows.insert({trigger.node, trigger.port});
  EXPECT_EQ(triggerRows, triggerPorts);
  EXPECT_EQ(triggerRows.size(), c.triggers.size()) << "a trigger port with two rows";
  EXPECT_EQ(c.makers.size(), makerNodes);
  EXPECT_EQ(std::set<const TypeDescriptor *>(c.types.begin(), c.types.end()), carried);
  EXPECT_EQ(c.types.size(), carried.size()) << "a type with two rows";
  EXPECT_EQ(c.eventOnlyTypeIndex(), c.types.size());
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
  std::set<uint32_t> stateful;
  for (uint32_t n = 0; n < c.nodes.size(); ++n)
    if (c.nodes[n].isStateful) stateful.insert(n);
  EXPECT_EQ(asSet(c.statefulOrder), stateful);
  EXPECT_EQ(c.statefulOrder.size(), stateful.size()) << "a node listed twice";
  std::set<uint32_t> starting, stopping, firing;
  for (uint32_t n : c.statefulOrder) {
    if (c.nodes[n].nodeClass->triggerStart) starting.insert(n);
    if (c.nodes[n].nodeClass->triggerStop) stopping.insert(n);
  }
  for (const ResolvedTrigger &trigger : c.triggers) firing.insert(trigger.node);
  EXPECT_EQ(starting, firing);
  std::set<uint32_t> notStopping;
  std::set_difference(starting.begin(), starting.end(), stopping.begin(), stopping.end(),
                      std::inserter(notStopping, notStopping.end()));
  EXPECT_EQ(notStopping, (std::set<uint32_t>{nodeIndex("FireOnStart"), nodeIndex("BuildList")}));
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
  // The classes of the composition's own nodes, each once, in byte order.
  std::set<std::string> used;
  for (const ResolvedNode &n : top().nodes) used.emplace(n.nodeClass->identifier);
  EXPECT_EQ(listed, std::vector<std::string>(used.begin(), used.end()));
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

// Every node list of the application's tables (claim sets, steps and their
// claims, makers' claims, entering sets, the lifecycle order) names its
// nodes: the engine would take a node index too, but an index silently points
// at another node once a node is added or moved.
TEST(TopTables, NodeListsNameTheirNodes) {
  std::vector<const CompositionTable *> tables{&kTop};
  std::set<const CompositionTable *> seen{&kTop};
  for (size_t i = 0; i < tables.size(); ++i)
    for (const ResolvedNode &node : resolve(*tables[i]).nodes)
      if (node.subcomposition && seen.insert(node.subcomposition).second) tables.push_back(node.subcomposition);
  EXPECT_EQ(tables.size(), 11u);

  auto expectNames = [](const CompositionTable &table, std::string_view field, std::string list) {
    for (char &c : list)
      if (c == '[' || c == ']' || c == '(' || c == ')') c = ' ';
    for (std::string_view name : splitNames(list))
      EXPECT_FALSE(std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
          << table.identifier << ' ' << field << ": " << name;
  };
  for (const CompositionTable *table : tables) {
    expectNames(*table, "statefulOrder", std::string(table->statefulOrder));
    expectNames(*table, "enteringSet", std::string(table->enteringSet));
    for (const Maker &maker : table->makers) expectNames(*table, maker.node, std::string(maker.claims));
    for (const TriggerTable &trigger : table->triggers) {
      expectNames(*table, trigger.port, std::string(trigger.claims));
      for (const ChainTable &chain : trigger.chains) expectNames(*table, trigger.port, std::string(chain.steps));
    }
  }
}

}  // namespace
