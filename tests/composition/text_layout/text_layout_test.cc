// The text layout subcompositions run by the engine inside a real runtime,
// as instances of a parent composition: what each computes, how a build
// behaves when new input comes while it runs, and their lifecycle.
//
// Races are made deterministic by holding inner nodes through the
// instances' exported wait-for-node functions and by holding a trigger's
// serial queue, never by sleeping.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "framework/app.h"
#include "framework/heap.h"
#include "library/image_text.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/node_context.h"
#include "runtime/node_registry.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/consistency_test.h"
#include "tests/composition/text_layout/program.h"
#include "tests/support/heap_check.h"
#include "tests/support/held_node.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/runtime_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/main_loop.h"
#include "tests/support/queue_latch.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace zem::test;
using namespace zem::test::layout;
using Reals = std::vector<double>;
using Texts = std::vector<std::string>;

ZEM_COMPOSITION_CONSISTENCY_TEST(TextLayoutTables, zem::test::layout::tables::LayoutProgram)

// ---- Values ---------------------------------------------------------------------

ZemList_ZemText textList(const Texts &items) {
  ZemList_ZemText list = ZemListCreate_ZemText();
  for (const std::string &item : items) ZemListAppendValue_ZemText(list, ZemText_make(item.c_str()));
  return list;
}

ZemList_ZemReal realList(const Reals &items) {
  ZemList_ZemReal list = ZemListCreate_ZemReal();
  for (double item : items) ZemListAppendValue_ZemReal(list, item);
  return list;
}

Texts strings(ZemList_ZemText list) {
  Texts found;
  for (uint64_t i = 1; i <= ZemListGetCount_ZemText(list); ++i) {
    ZemText text = ZemListGetValue_ZemText(list, i);
    found.push_back(text ? text : "(null)");
  }
  return found;
}

Reals reals(ZemList_ZemReal list) {
  Reals found;
  for (uint64_t i = 1; i <= ZemListGetCount_ZemReal(list); ++i) found.push_back(ZemListGetValue_ZemReal(list, i));
  return found;
}

Texts phrasesSeen(size_t index) { return strings(observations("PPhrases").at(index).value<ZemList_ZemText>()); }
Reals centersSeen(size_t index) { return reals(observations("PCenters").at(index).value<ZemList_ZemReal>()); }

// Item i of the centres of `widths` as the module computes it, in the same
// order of operations: the sums from 0 in list order, then the expression.
// Reads past the end take the last width, as the list reads do.
double centerOf(const Reals &widths, size_t i, size_t cutCount) {
  double total = 0, left = 0;
  for (double width : widths) total += width;
  for (size_t k = 0; k < std::min(cutCount, widths.size()); ++k) left += widths[k];
  double width = widths.empty() ? 0 : widths[std::min(i, widths.size()) - 1];
  return left + width / 2 - total / 2;
}

Reals centersOf(const Reals &widths) {
  Reals centers;
  for (size_t i = 1; i <= widths.size(); ++i) centers.push_back(centerOf(widths, i, i - 1));
  return centers;
}

// What a row's layer shows.
struct LayerSeen {
  std::string text;
  float x, y;
  ZemColor color;
  std::string fontName;
  double pointSize;

  bool operator==(const LayerSeen &other) const {
    return text == other.text && x == other.x && y == other.y && color.r == other.color.r &&
           color.g == other.color.g && color.b == other.color.b && color.a == other.color.a &&
           fontName == other.fontName && pointSize == other.pointSize;
  }
};

std::ostream &operator<<(std::ostream &out, const LayerSeen &layer) {
  return out << "{" << layer.text << " at (" << layer.x << ", " << layer.y << ") in " << layer.fontName << " "
             << layer.pointSize << " (" << layer.color.r << ", " << layer.color.g << ", " << layer.color.b
             << ", " << layer.color.a << ")}";
}

std::vector<LayerSeen> layersSeen(const std::string &probe, size_t index) {
  std::vector<LayerSeen> found;
  ZemList_ZemLayer list = observations(probe).at(index).value<ZemList_ZemLayer>();
  for (uint64_t i = 1; i <= ZemListGetCount_ZemLayer(list); ++i) {
    const ZemSceneObject &object = ZemListGetValue_ZemLayer(list, i).sceneObject;
    found.push_back({object.text ? object.text : "(null)", object.transform.translation.x,
                     object.transform.translation.y, object.font.color,
                     object.font.fontName ? object.font.fontName : "(null)", object.font.pointSize});
  }
  return found;
}

// The layers a row should show: phrase i at (x of position i, 0) in the
// colour given.
std::vector<LayerSeen> row(const Texts &texts, const std::vector<float> &xs, const std::vector<ZemColor> &colors) {
  std::vector<LayerSeen> layers;
  for (size_t i = 0; i < texts.size(); ++i) layers.push_back({texts[i], xs[i], 0, colors[i], "HelveticaNeue-Light", 28});
  return layers;
}

// The width a phrase's layer measures in a rendering `windowWidth` pixels
// wide: twice its text's width in pixels (as the text maker lays it out,
// trailing white space included) over the window's width.
double textWidth(const std::string &phrase, double windowWidth) {
  ZemFont font = ZemFont_makeFromString(R"({"fontName":"HelveticaNeue-Light","pointSize":28})");
  ZemFont_retain(font);
  double pixels = ZemImage_getTextRectangle(phrase.c_str(), font, true).size.x;
  ZemFont_release(font);
  EXPECT_EQ(pixels, std::floor(pixels)) << "the text image is a whole number of pixels wide";
  return 2 * pixels / windowWidth;
}

const char *const kRows[] = {"PutTextInLayers", "PutTextInLayers2", "PutTextInLayers3", "PutTextInLayers4",
                             "PutTextInLayers5"};
const char *const kRowProbes[] = {"PLayers", "PLayers2", "PLayers3", "PLayers4", "PLayers5"};

// Sets one input of every row from outside.
void setRows(const char *input, const std::string &value) {
  for (const char *row : kRows) zemSetInputPortValue((std::string(row) + "__" + input).c_str(), value.c_str());
}

// ---- Holding inner nodes and trigger queues ----------------------------------------

// Whether an event comes to hold the inner node.
bool becomesClaimed(const char *instance, uint32_t index) {
  return waitUntil([&] { return instanceNode(instance, index)->claimingEventId.load() != 0; });
}

using zem::test::QueueLatch;

// The serial queue of an inner trigger port.
zem::dispatch::Queue *innerTriggerQueue(const char *instance, uint32_t node, uint32_t port) {
  return instanceNode(instance, node)->portContexts[port]->triggerQueue;
}

// ---- The fixture ---------------------------------------------------------------

class TextLayout : public RuntimeTest {
 protected:
  void SetUp() override {
    clearObservations();
  }

  void TearDown() override {
    stop();
    clearObservations();
  }

  // Fires a line and waits for its phrases, the `count`th list in all.
  static Texts split(const char *line, size_t count) {
    Top__layoutTop__Line__value(line ? ZemText_make(line) : nullptr);
    EXPECT_TRUE(waitForObservations("PPhrases", count)) << (line ? line : "(null)");
    return phrasesSeen(count - 1);
  }

  static Reals centers(const Reals &widths, size_t count) {
    Top__layoutTop__WidthsIn__value(realList(widths));
    EXPECT_TRUE(waitForObservations("PCenters", count));
    return centersSeen(count - 1);
  }
};

// Each module's metadata: its title, the classes it uses and its triggers
// with the threads and chains their trigger functions ask for ("fired" asks
// for none: it runs on the threads its parent lends).
TEST(TextLayoutModules, MetadataNamesClassesAndTriggers) {
  struct Module {
    const char *details, *title;
    std::vector<std::string> dependencies, triggers;
  } modules[] = {
      {tolvanrik_splitLineIntoPhrases__moduleDetails, "Split Line Into Phrases",
       {"zem.list.process.ZemText.ZemText", "zem.text.replace", "zem.text.split.ZemText"},
       {"0 ProcessList3.processedList 3 ZemList_ZemText 1/1/1", "0 ProcessList3.processItem 4 ZemText 1/1/1",
        "1 PublishedInputs.fired 2 event -1/-1/2"}},
      {tolvanrik_calculateCenters__moduleDetails, "Calculate Centers",
       {"zem.data.hold.list.ZemReal", "zem.dictionary.make.ZemText.ZemReal", "zem.list.build.ZemReal",
        "zem.list.count.ZemReal", "zem.list.cut.ZemReal", "zem.list.get.ZemReal", "zem.list.make.0.ZemReal",
        "zem.list.make.3.ZemReal", "zem.list.make.3.ZemText", "zem.math.add.ZemReal", "zem.math.calculate",
        "zem.math.subtract.ZemInteger"},
       {"0 BuildList2.builtList 3 ZemList_ZemReal 1/1/1", "0 BuildList2.buildItem 4 ZemInteger 1/4/6",
        "1 PublishedInputs.fired 2 event -1/-1/3"}},
      {tolvanrik_calculateLayerWidths__moduleDetails, "Calculate Layer Widths",
       {"co.quillet.layer.name", "zem.data.hold.ZemInteger", "zem.data.hold.ZemReal",
        "zem.data.hold.ZemRenderedLayers", "zem.data.hold.list.ZemText", "zem.data.summarize.ZemInteger",
        "zem.layer.bounds.rendered", "zem.layer.make.text", "zem.layer.render.image", "zem.list.build.ZemLayer",
        "zem.list.build.ZemReal", "zem.list.count.ZemText", "zem.list.get.ZemText", "zem.list.make.0.ZemText",
        "zem.list.make.2.ZemReal", "zem.math.add.ZemReal"},
       {"4 BuildList.builtList 3 ZemList_ZemLayer 1/4/5", "4 BuildList.buildItem 4 ZemInteger 1/2/4",
        "1 BuildList2.builtList 3 ZemList_ZemReal 1/1/1", "1 BuildList2.buildItem 4 ZemInteger 1/3/5",
        "0 PublishedInputs.fired 5 event -1/-1/7"}},
      {tolvanrik_putTextInLayers__moduleDetails, "Put Text In Layers",
       {"zem.data.hold.ZemColor", "zem.data.hold.ZemInteger", "zem.data.hold.list.ZemInteger",
        "zem.data.hold.list.ZemReal", "zem.data.hold.list.ZemText", "zem.font.make", "zem.layer.make.text",
        "zem.list.build.ZemLayer", "zem.list.count.ZemText", "zem.list.get.ZemInteger", "zem.list.get.ZemReal",
        "zem.list.get.ZemText", "zem.list.make.0.ZemInteger", "zem.list.make.0.ZemReal",
        "zem.list.make.0.ZemText", "zem.list.make.2.ZemBoolean", "zem.list.make.2.ZemInteger",
        "zem.logic.areAllTrue", "zem.logic.areAnyTrue", "zem.math.areEqual.ZemInteger",
        "zem.select.in.boolean.ZemColor", "zem.type.real.point2d.x"},
       {"0 BuildList3.builtList 3 ZemList_ZemLayer 1/1/1", "0 BuildList3.buildItem 4 ZemInteger 1/10/20",
        "1 PublishedInputs.fired 9 event -1/-1/10"}},
  };
  for (const Module &module : modules) {
    SCOPED_TRACE(module.title);
    json_object *details = json_tokener_parse(module.details);
    ASSERT_NE(details, nullptr);
    auto member = [](json_object *object, const char *name) {
      json_object *found = nullptr;
      json_object_object_get_ex(object, name, &found);
      return found;
    };
    EXPECT_STREQ(json_object_get_string(member(details, "title")), module.title);
    EXPECT_STREQ(json_object_get_string(member(details, "description")), "This composition does...");
    std::vector<std::string> dependencies, triggers;
    json_object *list = member(details, "dependencies");
    for (size_t i = 0; i < json_object_array_length(list); ++i)
      dependencies.push_back(json_object_get_string(json_object_array_get_idx(list, i)));
    EXPECT_EQ(dependencies, module.dependencies);
    json_object *node = member(details, "node");
    EXPECT_FALSE(json_object_get_boolean(member(node, "isInterface")));
    list = member(node, "triggers");
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object *trigger = json_object_array_get_idx(list, i);
      EXPECT_STREQ(json_object_get_string(member(trigger, "eventThrottling")), "enqueue");
      triggers.push_back(std::to_string(json_object_get_int(member(trigger, "nodeIndex"))) + " " +
                         json_object_get_string(member(trigger, "nodeIdentifier")) + "." +
                         json_object_get_string(member(trigger, "portName")) + " " +
                         std::to_string(json_object_get_int(member(trigger, "portContextIndex"))) + " " +
                         json_object_get_string(member(trigger, "dataType")) + " " +
                         std::to_string(json_object_get_int(member(trigger, "minWorkerThreadsNeeded"))) + "/" +
                         std::to_string(json_object_get_int(member(trigger, "maxWorkerThreadsNeeded"))) + "/" +
                         std::to_string(json_object_get_int(member(trigger, "chainCount"))));
    }
    EXPECT_EQ(triggers, module.triggers);
    json_object_put(details);
  }
}

// Set-up installs every inner trigger function, gives every inner port its
// initial value and runs the makers once, handing their lists on.
TEST_F(TextLayout, SetUpGivesInnerPortsTheirValues) {
  start();
  expectTriggerFunctionsInstalled<zem::test::layout::tables::LayoutProgram>();
  using GetPortValue = char *(*)(ZemCompositionState *, const char *, int, int);
  struct Port {
    const char *instance;
    GetPortValue get;
    const char *port, *json;
  } ports[] = {
      {"Top__SplitLineIntoPhrases", tolvanrik_splitLineIntoPhrases__compositionGetPortValue, "SplitText__separator",
       R"(" ")"},
      {"Top__SplitLineIntoPhrases", tolvanrik_splitLineIntoPhrases__compositionGetPortValue,
       "PublishedOutputs__Phrases", "[]"},
      {"Top__CalculateCenters", tolvanrik_calculateCenters__compositionGetPortValue, "Calculate__values",
       R"({"keys":["totalWidths","width","widthsToLeft"],"values":[0,0,0]})"},
      {"Top__CalculateCenters", tolvanrik_calculateCenters__compositionGetPortValue, "HoldList2__initialValue", "[]"},
      {"Top__CalculateLayerWidths", tolvanrik_calculateLayerWidths__compositionGetPortValue, "Add__values", "[0,0]"},
      {"Top__CalculateLayerWidths", tolvanrik_calculateLayerWidths__compositionGetPortValue,
       "HoldList3__initialValue", "[]"},
      {"Top__CalculateLayerWidths", tolvanrik_calculateLayerWidths__compositionGetPortValue,
       "PublishedInputs__WindowWidth", "1024"},
      {"Top__CalculateLayerWidths", tolvanrik_calculateLayerWidths__compositionGetPortValue, "BuildList__fire", "10"},
      {"Top__CalculateLayerWidths", tolvanrik_calculateLayerWidths__compositionGetPortValue,
       "GetRenderedLayerBounds__includeChildren", "true"},
      {"Top__CalculateLayerWidths", tolvanrik_calculateLayerWidths__compositionGetPortValue,
       "RenderLayersToImage__colorDepth", R"("8bpc")"},
      {"Top__CalculateLayerWidths", tolvanrik_calculateLayerWidths__compositionGetPortValue,
       "PublishedInputs__fired", "(null)"},
      {"Top__PutTextInLayers3", tolvanrik_putTextInLayers__compositionGetPortValue, "AreEqual6__values", "[0,0]"},
      {"Top__PutTextInLayers3", tolvanrik_putTextInLayers__compositionGetPortValue, "AreAllTrue__values",
       "[false,false]"},
      {"Top__PutTextInLayers3", tolvanrik_putTextInLayers__compositionGetPortValue, "HoldList5__initialValue", "[]"},
      {"Top__PutTextInLayers3", tolvanrik_putTextInLayers__compositionGetPortValue, "HoldValue2__newValue", "2"},
      {"Top__PutTextInLayers3", tolvanrik_putTextInLayers__compositionGetPortValue, "MakeFont__pointSize", "28"},
      {"Top__PutTextInLayers3", tolvanrik_putTextInLayers__compositionGetPortValue, "PublishedOutputs__Layers",
       "[]"},
  };
  for (const Port &port : ports) {
    ZemCompositionState state{zemRuntimeState, port.instance};
    char *text = port.get(&state, port.port, 1, true);
    EXPECT_EQ(std::string(text ? text : "(null)"), port.json) << port.instance << " " << port.port;
    free(text);
  }
}

// ---- Split Line Into Phrases ---------------------------------------------------------

TEST_F(TextLayout, SplitKeepsTheWordsBetweenSpacesAndJoinsWithUnderscores) {
  start();
  struct Case {
    const char *line;
    Texts phrases;
  } cases[] = {
      {"a b c", {"a", "b", "c"}},
      {"  a   b ", {"a", "b"}},
      {"", {}},
      {nullptr, {}},
      {"   ", {}},
      {"sea_of_glass", {"sea of glass"}},
      {"well-known", {"wellknown"}},
      {"a - b", {"a", "", "b"}},  // a lone hyphen leaves an empty phrase
      {"a_-b", {"a b"}},          // underscores go first
      {"a\tb c\u00a0d", {"a\tb", "c\u00a0d"}},
      {"_x_ -", {" x ", ""}},
  };
  size_t count = 0;
  for (const Case &c : cases) EXPECT_EQ(split(c.line, ++count), c.phrases) << (c.line ? c.line : "(null)");
}

// ---- Calculate Centers -------------------------------------------------------------

TEST_F(TextLayout, CentersSetTheWidthsSideBySideAroundZero) {
  start();
  double a = 0.75, b = 2.5;  // exact in binary, so the example holds bit for bit
  struct Case {
    Reals widths, centers;
  } cases[] = {
      {{2, 4, 6}, {-5, -2, 3}},
      {{a, b}, {-b / 2, a / 2}},
      {{5}, {0}},
      {{}, {}},
      {{0, -2, 4}, {-1, -2, -1}},  // zero and negative widths as they are
  };
  size_t count = 0;
  for (const Case &c : cases) EXPECT_EQ(centers(c.widths, ++count), c.centers);
  // Bit for bit the formula in the module's order of operations.
  Reals odd = {0.1, 1.0 / 3, 123.456, 7e-9, 2.5};
  EXPECT_EQ(centers(odd, ++count), centersOf(odd));
}

// ---- New input while a list is built -------------------------------------------------

// One stage of holding a build still: the test holds inner node `hold`; the
// build's item event, once node `detect` shows it under way, waits for it
// on the serial queue of trigger port (`queueNode`, `queuePort`), which the
// test then latches, so that the events that item asks for queue behind the
// latch. Stage 0 stops the first item, while the second input enters; a
// later stage stops the next item, while the list the first stages made
// runs on to its output.
struct Stage {
  uint32_t hold, detect, queueNode, queuePort;
};

struct RebuildCase {
  const char *module;
  const char *instance;
  WaitForNode wait;
  std::vector<Stage> stages;
  const char *entered, *output;
  std::function<void()> fireFirst, fireSecond, fireThird;
  // The outputs: the list of the build that the second input met half
  // done, the list made for the second input, and that of the third.
  std::function<void(const std::vector<Observation> &)> check;
  // How many lists come in all: 2 where the build gives up the list the
  // second input met half done.
  size_t outputs = 3;
};

// A second input that enters while the first input's list is built, between
// its first and second item: the build finishes with the first input's
// count, its later items read the second input (the mixed list), and a build
// for the second input follows at once, exactly as for that input alone.
// A row's layers, which go straight to the window, are not finished for an
// input already replaced: the build starts over for the second input, and
// its list is the first to come. A third input afterwards gets its list
// next: nothing else was pending.
TEST_F(TextLayout, InputDuringABuildIsBuiltRightAfterIt) {
  const RebuildCase cases[] = {
      {"split", "Top__SplitLineIntoPhrases", tolvanrik_splitLineIntoPhrases__compositionWaitForNode,
       // Hold ReplaceText2; the item event is under way once it holds ReplaceText.
       {{5, 4, 0, 4}}, "EnteredLine", "PPhrases",
       [] { Top__layoutTop__Line__value(ZemText_make("a b c")); },
       [] { Top__layoutTop__Line__value(ZemText_make("x y")); },
       [] { Top__layoutTop__Line__value(ZemText_make("z")); },
       [](const std::vector<Observation> &seen) {
         // The parts come from the process node's own list: the first line whole.
         EXPECT_EQ(strings(seen[0].value<ZemList_ZemText>()), Texts({"a", "b", "c"}));
         EXPECT_EQ(strings(seen[1].value<ZemList_ZemText>()), Texts({"x", "y"}));
         EXPECT_EQ(strings(seen[2].value<ZemList_ZemText>()), Texts({"z"}));
       }},
      {"centres", "Top__CalculateCenters", tolvanrik_calculateCenters__compositionWaitForNode,
       // Hold CutList2; the item event is under way once it holds Subtract3.
       {{8, 7, 0, 4}}, "EnteredWidths", "PCenters",
       [] { Top__layoutTop__WidthsIn__value(realList({1, 2, 3})); },
       [] { Top__layoutTop__WidthsIn__value(realList({10, 20})); },
       [] { Top__layoutTop__WidthsIn__value(realList({4})); },
       [](const std::vector<Observation> &seen) {
         Reals second = {10, 20};
         EXPECT_EQ(reals(seen[0].value<ZemList_ZemReal>()),
                   Reals({centerOf({1, 2, 3}, 1, 0), centerOf(second, 2, 1), centerOf(second, 3, 2)}));
         EXPECT_EQ(reals(seen[1].value<ZemList_ZemReal>()), centersOf(second));
         EXPECT_EQ(reals(seen[2].value<ZemList_ZemReal>()), Reals({0}));
       }},
      {"widths", "Top__CalculateLayerWidths", tolvanrik_calculateLayerWidths__compositionWaitForNode,
       // The layer build: hold AssignNameToLayer; the item event is under
       // way once it holds SummarizeValue2. Stage 1 stops the last item of
       // the first layer build, so that the layers for the second input
       // wait until the first layers are rendered and measured.
       {{11, 10, 4, 4}, {11, 10, 4, 4}}, "EnteredPhrases", "PWidths",
       [] { Top__layoutTop__PhrasesIn__value(textList({"a", "bb"})); },
       [] { Top__layoutTop__PhrasesIn__value(textList({"dddd", "e", "gg"})); },
       [] { Top__layoutTop__PhrasesIn__value(textList({"ffffff"})); },
       [](const std::vector<Observation> &seen) {
         auto expectWidths = [&](size_t index, const Texts &phrases) {
           Reals widths = reals(seen[index].value<ZemList_ZemReal>());
           ASSERT_EQ(widths.size(), phrases.size()) << index;
           for (size_t i = 0; i < phrases.size(); ++i) EXPECT_NEAR(widths[i], textWidth(phrases[i], 1024), 1e-6);
         };
         // The mixed layers "a", "e", measured as many as the newest
         // phrases count, the last name found in none of them repeating the
         // width before it: the transient list of the newest phrases over
         // the layers of the ones before.
         expectWidths(0, {"a", "e", "e"});
         expectWidths(1, {"dddd", "e", "gg"});
         expectWidths(2, {"ffffff"});
       }},
      {"main row", "Top__PutTextInLayers", tolvanrik_putTextInLayers__compositionWaitForNode,
       // Hold MakeTextLayer2; the item event is under way once it holds MakeFont.
       {{34, 33, 0, 4}}, "EnteredRows", "PLayers",
       [] { Top__layoutTop__RowPhrases__value(textList({"a", "b", "c"})); },
       [] { Top__layoutTop__RowPhrases__value(textList({"x", "y"})); },
       [] { Top__layoutTop__RowPhrases__value(textList({"z"})); },
       [](const std::vector<Observation> &) {
         auto texts = [](size_t index) {
           Texts found;
           for (const LayerSeen &layer : layersSeen("PLayers", index)) found.push_back(layer.text);
           return found;
         };
         // The answer to the item the given-up build had asked for is let
         // go, not taken for the new build's first.
         EXPECT_EQ(texts(0), Texts({"x", "y"}));
         EXPECT_EQ(texts(1), Texts({"z"}));
       },
       2},
  };
  for (const RebuildCase &c : cases) {
    SCOPED_TRACE(c.module);
    start();
    auto held = std::make_unique<HeldNode>(c.instance, c.stages[0].hold, c.wait);
    c.fireFirst();
    for (size_t s = 0; s < c.stages.size(); ++s) {
      const Stage &stage = c.stages[s];
      ASSERT_TRUE(becomesClaimed(c.instance, stage.detect));
      QueueLatch latch(innerTriggerQueue(c.instance, stage.queueNode, stage.queuePort));
      if (s == 0) c.fireSecond();
      held->release();
      if (s == 0) {
        // The second input has entered, between the first and second items.
        ASSERT_TRUE(waitForObservations(c.entered, 2));
      } else {
        ASSERT_TRUE(waitForObservations(c.output, s));
      }
      // The next stage's node: this stage's event is done with it, and the
      // next item, which wants it, waits behind the latch.
      if (s + 1 < c.stages.size()) held = std::make_unique<HeldNode>(c.instance, c.stages[s + 1].hold, c.wait);
      latch.release();
    }
    ASSERT_TRUE(waitForObservations(c.output, c.outputs - 1));
    c.fireThird();
    ASSERT_TRUE(waitForObservations(c.output, c.outputs));
    std::vector<Observation> seen = observations(c.output);
    ASSERT_EQ(seen.size(), c.outputs);
    c.check(seen);
    stop();
    clearObservations();
  }
}

// Inputs in quick succession, many of them while builds run: whatever lists
// come between, the last one is the newest input's, exactly. Where each
// input of the storm lands depends on the machine: its last input often
// finds the builds idle and starts a loop of its own, which would hide a
// build that keeps the oldest of the inputs waiting for it. So the storm
// ends with inputs that certainly wait: the build is held still between its
// items while three inputs enter, and the list after it must be the
// newest's, not that of the first to wait.
TEST_F(TextLayout, QuickInputsEndWithTheNewestList) {
  start();
  const int kInputs = 40;
  for (int i = 1; i <= kInputs; ++i) {
    std::string line;
    Reals widths;
    for (int k = 0; k <= i % 7; ++k) {
      line += "w" + std::to_string(i) + "_" + std::to_string(k) + " ";
      widths.push_back(i + k);
    }
    Top__layoutTop__Line__value(ZemText_make(line.c_str()));
    Top__layoutTop__WidthsIn__value(realList(widths));
  }
  Texts lastPhrases;
  Reals lastWidths;
  for (int k = 0; k <= kInputs % 7; ++k) {
    lastPhrases.push_back("w" + std::to_string(kInputs) + " " + std::to_string(k));
    lastWidths.push_back(kInputs + k);
  }
  // The newest input's list comes, and nothing after it.
  auto arrived = [&] {
    std::vector<Observation> phrases = observations("PPhrases"), centres = observations("PCenters");
    return !phrases.empty() && strings(phrases.back().value<ZemList_ZemText>()) == lastPhrases && !centres.empty() &&
           reals(centres.back().value<ZemList_ZemReal>()) == centersOf(lastWidths);
  };
  ASSERT_TRUE(waitUntil(arrived)) << observations("PPhrases").size() << " phrase lists, "
                                  << observations("PCenters").size() << " centre lists";
  {
    size_t phraseLists = observations("PPhrases").size(), centreLists = observations("PCenters").size();
    EXPECT_LE(phraseLists, size_t{kInputs});
    EXPECT_LE(centreLists, size_t{kInputs});
    EXPECT_EQ(split("after", phraseLists + 1), Texts({"after"}));
    EXPECT_EQ(centers({3}, centreLists + 1), Reals({0}));
  }

  // The first input's build held still between its first and second item
  // (as in InputDuringABuildIsBuiltRightAfterIt), three more inputs entering
  // meanwhile, each of another length.
  struct Held {
    const char *instance;
    WaitForNode wait;
    Stage stage;
    const char *entered, *output;
    std::function<void(int)> fire;  // input k: k + 1 items
    std::function<size_t(size_t)> itemsSeen;
  } builds[] = {
      {"Top__SplitLineIntoPhrases", tolvanrik_splitLineIntoPhrases__compositionWaitForNode, {5, 4, 0, 4},
       "EnteredLine", "PPhrases",
       [](int k) {
         std::string line;
         for (int i = 0; i <= k; ++i) line += "p" + std::to_string(k) + " ";
         Top__layoutTop__Line__value(ZemText_make(line.c_str()));
       },
       [](size_t index) { return phrasesSeen(index).size(); }},
      {"Top__CalculateCenters", tolvanrik_calculateCenters__compositionWaitForNode, {8, 7, 0, 4}, "EnteredWidths",
       "PCenters", [](int k) { Top__layoutTop__WidthsIn__value(realList(Reals(k + 1, k))); },
       [](size_t index) { return centersSeen(index).size(); }},
  };
  for (const Held &build : builds) {
    SCOPED_TRACE(build.instance);
    size_t entered = observations(build.entered).size(), lists = observations(build.output).size();
    auto held = std::make_unique<HeldNode>(build.instance, build.stage.hold, build.wait);
    build.fire(3);
    ASSERT_TRUE(becomesClaimed(build.instance, build.stage.detect));
    QueueLatch latch(innerTriggerQueue(build.instance, build.stage.queueNode, build.stage.queuePort));
    for (int k : {1, 4, 2}) build.fire(k);
    held->release();
    ASSERT_TRUE(waitForObservations(build.entered, entered + 4));
    latch.release();
    // The held build's list, then one for the newest input: 3 items.
    ASSERT_TRUE(waitForObservations(build.output, lists + 2));
    EXPECT_EQ(build.itemsSeen(lists + 1), 3u) << "the list after the held build is the newest input's";
    // The next input's list comes next: none came for the inputs between.
    build.fire(0);
    ASSERT_TRUE(waitForObservations(build.output, lists + 3));
    EXPECT_EQ(build.itemsSeen(lists + 2), 1u);
  }
  size_t phraseLists = observations("PPhrases").size(), centreLists = observations("PCenters").size();
  EXPECT_EQ(phrasesSeen(phraseLists - 2), Texts({"p2", "p2", "p2"}));
  EXPECT_EQ(centersSeen(centreLists - 2), centersOf({2, 2, 2}));
}

// A pause stops the build between two items and drops its next item; the
// build stays unfinished until unpausing starts the triggers again, which
// abandons it. The input that met the pause gets no list: the next input's
// list is the next to come.
TEST_F(TextLayout, UnpauseAbandonsTheBuildThatAPauseInterrupted) {
  start();
  const char *instance = "Top__CalculateCenters";
  auto held = std::make_unique<HeldNode>(instance, 8, tolvanrik_calculateCenters__compositionWaitForNode);
  Top__layoutTop__WidthsIn__value(realList({1, 2, 3}));
  ASSERT_TRUE(becomesClaimed(instance, 7));
  // The pause's trigger stop waits for the item event, which holds nodes of
  // the instance; the item it asks for next meets the pause.
  std::thread pause([&] { runtime_->pauseComposition(); });
  ZemCompositionState top{zemRuntimeState, "Top"};
  EXPECT_TRUE(waitUntil([&] { return zemIsPaused(&top); })) << "the pause never came";
  held->release();
  pause.join();
  runBesideMainLoop([&] { runtime_->unpauseComposition(); });
  EXPECT_EQ(centers({2, 4, 6}, 1), Reals({-5, -2, 3}));
  Top__layoutTop__WidthsIn__value(realList({8}));
  ASSERT_TRUE(waitForObservations("PCenters", 2));
  EXPECT_EQ(centersSeen(1), Reals({0}));
}

// Setting an input from outside stores it without a build; the next entering
// event brings its own value.
TEST_F(TextLayout, TriggerUpdateStoresWithoutBuilding) {
  start();
  zemSetInputPortValue("CalculateCenters__Widths", "[1,3]");
  ZemCompositionState instance{zemRuntimeState, "Top__CalculateCenters"};
  char *held = tolvanrik_calculateCenters__compositionGetPortValue(&instance, "HoldList2__newValue", 1, true);
  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(held, "[1,3]");
  free(held);
  EXPECT_EQ(centers({2, 2}, 1), Reals({-1, 1}));
}

// ---- Put Text In Layers -----------------------------------------------------------

// The colour of each phrase in each of the five rows: SelectColor where the
// phrase's selected version is the row's, or in the main row; else
// HoverCoor where the pointer is over the phrase in this row; else the
// colour of all zeros. Positions are read clamped and kept in single
// precision; layers come in phrase order.
TEST_F(TextLayout, RowsColourEachPhraseBySelectionAndHover) {
  start();
  const ZemColor select = {1, 0, 0, 1}, hover = {0, 1, 0, 0.5f}, none = {0, 0, 0, 0};
  setRows("SelectColor", R"({"r":1,"g":0,"b":0,"a":1})");
  setRows("HoverCoor", R"({"r":0,"g":1,"b":0,"a":0.5})");
  setRows("SelectedVersions", "[1,3,2]");  // phrase 4 reads the last item
  setRows("HoveredVersion", "2");
  setRows("XPositions", "[-0.5,0.1,0.7]");  // phrase 4 at the last position
  Top__layoutTop__Hover__value(2);          // the version rows: the pointer is over phrase 2
  ASSERT_TRUE(waitForObservations("EnteredRows", 1));
  Top__layoutTop__RowPhrases__value(textList({"a", "b", "c", "d"}));
  // The hover entered the version rows only, with no phrases yet.
  for (const char *probe : kRowProbes) ASSERT_TRUE(waitForObservations(probe, probe == kRowProbes[0] ? 1 : 2)) << probe;

  Texts texts = {"a", "b", "c", "d"};
  std::vector<float> xs = {-0.5f, 0.1f, 0.7f, 0.7f};
  EXPECT_TRUE(layersSeen("PLayers2", 0).empty());
  EXPECT_EQ(layersSeen("PLayers", 0), row(texts, xs, {select, select, select, select}));
  std::vector<ZemColor> expected[] = {
      {select, none, none, none},      // version 1: phrase 1 chose it
      {none, hover, select, select},   // version 2: phrase 2 is hovered, phrases 3 and 4 chose it
      {none, select, none, none},      // version 3: chosen by phrase 2, hovered in another row
      {none, none, none, none},        // version 4
  };
  for (size_t r = 1; r < 5; ++r) EXPECT_EQ(layersSeen(kRowProbes[r], 1), row(texts, xs, expected[r - 1])) << kRows[r];

  // Hovered and selected: the selection wins. Over no phrase: no hover.
  Top__layoutTop__Hover__value(3);
  ASSERT_TRUE(waitForObservations("PLayers3", 3));
  EXPECT_EQ(layersSeen("PLayers3", 2), row(texts, xs, {none, none, select, select}));
  Top__layoutTop__Hover__value(0);
  // Every version row answers each hover; all of them have answered this one
  // before the counts below are taken.
  for (size_t r = 1; r < 5; ++r) ASSERT_TRUE(waitForObservations(kRowProbes[r], 4)) << kRows[r];
  EXPECT_EQ(layersSeen("PLayers3", 3), row(texts, xs, {none, none, select, select}));

  // The pointer over each row in turn, over a phrase whose number is not the
  // row's: only that phrase of that row turns, so that a row comparing the
  // hovered phrase with its own version (or the hovered version with a
  // phrase's number) shows.
  struct Hovered {
    int version, phrase;
  } hovers[] = {{1, 3}, {2, 1}, {3, 4}, {4, 2}};
  const std::vector<ZemColor> chosen[] = {
      {select, none, none, none}, {none, none, select, select}, {none, select, none, none}, {none, none, none, none}};
  for (const Hovered &h : hovers) {
    SCOPED_TRACE("version " + std::to_string(h.version) + ", phrase " + std::to_string(h.phrase));
    setRows("HoveredVersion", std::to_string(h.version));
    size_t seen = observations("PLayers2").size();
    Top__layoutTop__Hover__value(h.phrase);
    for (size_t r = 1; r < 5; ++r) ASSERT_TRUE(waitForObservations(kRowProbes[r], seen + 1)) << kRows[r];
    for (int version = 1; version <= 4; ++version) {
      std::vector<ZemColor> colors = chosen[version - 1];
      if (version == h.version) colors[h.phrase - 1] = hover;
      EXPECT_EQ(layersSeen(kRowProbes[version], seen), row(texts, xs, colors)) << kRows[version];
    }
  }
  setRows("HoveredVersion", "2");

  // No positions: every phrase at 0; no phrases: an empty row.
  setRows("XPositions", "[]");
  Top__layoutTop__RowPhrases__value(textList({"only"}));
  ASSERT_TRUE(waitForObservations("PLayers", 2));
  EXPECT_EQ(layersSeen("PLayers", 1), row({"only"}, {0}, {select}));
  Top__layoutTop__RowPhrases__value(textList({}));
  ASSERT_TRUE(waitForObservations("PLayers", 3));
  EXPECT_TRUE(layersSeen("PLayers", 2).empty());
}

// ---- Calculate Layer Widths ---------------------------------------------------------

// Item i is the width of phrase i drawn in the window, plus the padding; the
// rendered layers are named by their positions, in phrase order.
TEST_F(TextLayout, LayerWidthsMeasureEachPhraseAsDrawn) {
  start();
  zemSetInputPortValue("CalculateLayerWidths__Padding", "0.25");
  Texts phrases = {"a", "wide phrase", "", "Wj"};
  Top__layoutTop__PhrasesIn__value(textList(phrases));
  ASSERT_TRUE(waitForObservations("PWidths", 1));
  Reals widths = reals(observations("PWidths")[0].value<ZemList_ZemReal>());
  ASSERT_EQ(widths.size(), phrases.size());
  for (size_t i = 0; i < phrases.size(); ++i)
    EXPECT_NEAR(widths[i], textWidth(phrases[i], 1024) + 0.25, 1e-6) << phrases[i];
  EXPECT_EQ(widths[2], 0.25) << "an empty phrase measures the padding alone";
  EXPECT_GT(widths[1], widths[0]);

  // The layers the widths were measured on, as the last render holds them.
  ZemCompositionState instance{zemRuntimeState, "Top__CalculateLayerWidths"};
  ZemRenderedLayers rendered =
      *static_cast<ZemRenderedLayers *>(zemGetDataForPort(&instance, "HoldValue2__heldValue"));
  EXPECT_EQ(rendered.pixelsWide, 1024u);
  EXPECT_EQ(rendered.pixelsHigh, 768u);
  ZemList_ZemSceneObject children = rendered.rootSceneObject.childObjects;
  ASSERT_EQ(ZemListGetCount_ZemSceneObject(children), phrases.size());
  for (size_t i = 0; i < phrases.size(); ++i) {
    ZemSceneObject layer = ZemListGetValue_ZemSceneObject(children, i + 1);
    EXPECT_STREQ(layer.name, std::to_string(i + 1).c_str());
    EXPECT_EQ(std::string(layer.text ? layer.text : ""), phrases[i]);
  }

  // A narrower window and a negative padding; no phrases.
  zemSetInputPortValue("CalculateLayerWidths__WindowWidth", "512");
  zemSetInputPortValue("CalculateLayerWidths__Padding", "-0.125");
  Top__layoutTop__PhrasesIn__value(textList({"a"}));
  ASSERT_TRUE(waitForObservations("PWidths", 2));
  Reals narrow = reals(observations("PWidths")[1].value<ZemList_ZemReal>());
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_NEAR(narrow[0], textWidth("a", 512) - 0.125, 1e-6);
  Top__layoutTop__PhrasesIn__value(textList({}));
  ASSERT_TRUE(waitForObservations("PWidths", 3));
  EXPECT_TRUE(reals(observations("PWidths")[2].value<ZemList_ZemReal>()).empty());
}

// ---- Lifecycle -------------------------------------------------------------------

// The instances' whole life leaves nothing behind: every list, text, layer,
// image and instance datum made by the inner graphs is freed by the stop,
// builds under way at the stop (with input kept for after them) included.
TEST_F(TextLayout, LifecycleLeavesNothingBehind) {
  ZemImageTextCache_fini();  // what earlier tests left in the cache is not this test's
  HeapCheck heap;
  LogCapture log;
  start();
  EXPECT_EQ(split("one two_three", 1), Texts({"one", "two three"}));
  EXPECT_EQ(centers({1, 2}, 1), Reals({-1, 0.5}));
  Top__layoutTop__PhrasesIn__value(textList({"one", "two"}));
  Top__layoutTop__RowPhrases__value(textList({"one", "two"}));
  ASSERT_TRUE(waitForObservations("PWidths", 1));
  for (const char *probe : kRowProbes) ASSERT_TRUE(waitForObservations(probe, 1)) << probe;

  // Builds under way at the stop, each with an input kept for after it.
  HeldNode centresItem("Top__CalculateCenters", 8, tolvanrik_calculateCenters__compositionWaitForNode);
  HeldNode layerItem("Top__CalculateLayerWidths", 11, tolvanrik_calculateLayerWidths__compositionWaitForNode);
  HeldNode splitItem("Top__SplitLineIntoPhrases", 5, tolvanrik_splitLineIntoPhrases__compositionWaitForNode);
  Top__layoutTop__WidthsIn__value(realList({1, 2, 3}));
  Top__layoutTop__PhrasesIn__value(textList({"a", "b", "c"}));
  Top__layoutTop__Line__value(ZemText_make("a b c"));
  ASSERT_TRUE(becomesClaimed("Top__CalculateCenters", 7));
  ASSERT_TRUE(becomesClaimed("Top__CalculateLayerWidths", 10));
  ASSERT_TRUE(becomesClaimed("Top__SplitLineIntoPhrases", 4));
  Top__layoutTop__WidthsIn__value(realList({5, 6}));
  Top__layoutTop__PhrasesIn__value(textList({"d"}));
  Top__layoutTop__Line__value(ZemText_make("d e"));
  centresItem.release();
  layerItem.release();
  splitItem.release();
  stop();
  clearObservations();
  ZemImageTextCache_fini();  // as the process's last stop does: the text images cached by the render
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.errors().empty()) << log.errors().front();
}

// Stopping while phrases are measured, at many moments of the two builds and
// the render between them: the stop waits for the events inside the
// instance, and each run frees all it made.
TEST_F(TextLayout, StopDuringLayerWidthBuildsIsClean) {
  ZemImageTextCache_fini();
  HeapCheck heap;
  LogCapture log;
  std::mt19937 random(20241214);
  Texts many;
  for (int i = 0; i < 24; ++i) many.push_back("phrase " + std::to_string(i));
  for (int iteration = 0; iteration < 30; ++iteration) {
    start();
    Top__layoutTop__PhrasesIn__value(textList(many));
    Top__layoutTop__PhrasesIn__value(textList({"kept", "for", "after"}));
    // Varies where the builds are when the stop comes; nothing depends on it.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 12000));
    stop();
    clearObservations();
  }
  ZemImageTextCache_fini();
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.errors().empty()) << log.errors().front();
}

}  // namespace
