// A small composition run by the engine: layers made, listed, rendered to an
// image and measured, as the layer-width measurement of the viewer does.
//
//   Go (test source) -> MakeColor (refresh) -> MakeList "1" -> Render.layers
//   Render.renderedLayers -> Bounds.renderedLayers; Bounds.pixelsWide -> Probe
//
// The test fires Go and reads what Probe saw and Render's ports.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "node/layer.h"
#include "node/list.h"
#include "node/render.h"
#include "runtime/node_registry.h"
#include "tests/composition/consistency_test.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/probe_classes.h"
#include "tests/support/wait.h"

namespace zem::test::layers {

// -1 can't be mistaken for a measured width, not even for 0. Both variables are atomic because
// probe may run on another thread than the test that polls them.
std::atomic<ZemInteger> measured{-1};
std::atomic<int> runs{0};

void probe(ZemInteger pixelsWide, bool, ZemText) {
  // The width is stored before the count goes up: the test waits for runs and then reads measured,
  // so in the other order it could still read -1.
  measured = pixelsWide;
  ++runs;
}

using namespace zem::engine;
inline constexpr const NodeClassDescriptor &kSource = kit::kSource<types::ZemInteger, ZemInteger>;
inline constexpr const NodeClassDescriptor &kProbe = kit::kProbe<types::ZemInteger, ZemInteger, &probe>;

}  // namespace zem::test::layers

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(layersTop)

namespace zem::test::layers {

// The tables below refer to nodes by these names, also as the first half of port names
// (MakeColor__width). Renaming a node means renaming it in the values, cables, makers, chains and
// claims too.
inline constexpr NodeEntry kNodes[] = {
    {"Go", &kSource},                         // 0
    {"MakeColor", &node::kLayerMakeColor},    // 1
    {"MakeList", &node::kListMake7ZemLayer},  // 2
    {"Render", &node::kLayerRenderImage},     // 3
    {"Bounds", &node::kLayerBoundsRendered},  // 4
    {"Probe", &kProbe},                       // 5
};
inline constexpr InitialValue kValues[] = {
    {"MakeColor__name", R"("Rule")"},    {"MakeColor__color", R"({"r":1,"g":0,"b":0,"a":1})"},
    {"MakeColor__width", "0.5"},         {"MakeColor__height", "0.1"},
    {"Render__width", "1024"},           {"Render__height", "768"},
    {"Render__colorDepth", R"("8bpc")"}, {"Render__multisampling", R"("off")"},
    {"Bounds__layerName", R"("Rule")"},  {"Bounds__includeChildren", "true"},
};
inline constexpr Cable kCables[] = {
    {"Go__value", "MakeColor__refresh"},    {"MakeColor__layer", "MakeList__1"},
    {"MakeList__list", "Render__layers"},   {"Render__renderedLayers", "Bounds__renderedLayers"},
    {"Bounds__pixelsWide", "Probe__value"},
};
inline constexpr Maker kMakers[] = {{"MakeList", "Render"}};
// Each step names a node and, in brackets, the node its cable leads to, so a changed cable needs a
// changed step. Probe leads nowhere and ends the chain.
inline constexpr ChainTable kGoChains[] = {{.steps = "MakeColor [MakeList], MakeList [Render], Render [Bounds], "
                                                     "Bounds [Probe], Probe"}};
// The rows are expanded twice, in kTriggers and by ZEM_TOP_LEVEL_TRIGGERS, so both work from one
// list.
#define ZEM_LAYERS_TOP_TRIGGERS(ROW, context)                                                                       \
  ROW(context, Go, value, (ZemInteger), .claims = "Go MakeColor MakeList Render Bounds Probe", .chains = kGoChains)
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_LAYERS_TOP_TRIGGERS)};
inline constexpr CompositionTable kTop = {
    .identifier = "layersTop",
    .prefix = "layersTop",
    .title = "Layer classes",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .makers = kMakers,
    .statefulOrder = "Render",
    .triggers = kTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTriggers>,
    .functions = &layersTop__functions,
};
using LayersProgram = Program<&kTop>;

}  // namespace zem::test::layers

using zem::test::layers::LayersProgram;

ZEM_TOP_LEVEL_TRIGGERS(LayersProgram, layersTop, ZEM_LAYERS_TOP_TRIGGERS)
ZEM_DEFINE_TOP_LEVEL_COMPOSITION(layersTop, LayersProgram)

namespace {

using namespace std::chrono_literals;

ZEM_COMPOSITION_CONSISTENCY_TEST(LayersProgramTables, LayersProgram)

std::string portValue(const char *port) {
  // The caller owns the returned text and frees it once it is copied. A null is replaced first,
  // since a std::string can't be made from one.
  char *text = zemGetPortValue(port, 1);
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

TEST(LayersProgram, LayersAreRenderedToAnImageAndMeasuredThroughTheEngine) {
  // Declared outside the inner block, so the runtime is gone before the leaks are counted.
  zem::test::HeapCheck heap;
  {
    auto run = zem::test::InProcessRuntime::started();
    Top__layersTop__Go__value(1);
    ASSERT_TRUE(zem::test::waitUntil([] { return zem::test::layers::runs != 0; })) << "the measuring node never ran";
    // A rule 0.5 units wide in a rendering 1024 pixels wide.
    EXPECT_EQ(zem::test::layers::measured, 256);
    ZemCompositionState top{zemRuntimeState, "Top"};
    // The port's data is the image pointer itself, borrowed without a reference, so it is read
    // while the runtime still lives.
    ZemImage image = *static_cast<ZemImage *>(zemGetDataForPort(&top, "Render__image"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelsWide, 1024u);
    EXPECT_EQ(image->pixelsHigh, 768u);
    std::string rendered = portValue("Render__renderedLayers");
    EXPECT_NE(rendered.find("\"pixelsHigh\":768"), std::string::npos) << rendered.substr(0, 200);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
