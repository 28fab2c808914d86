#pragma once
// tolvanrik.calculateLayerWidths: how wide each phrase of "Phrases" is when
// drawn. Each phrase becomes a text layer (the font "HelveticaNeue-Light" at
// 28 points, centred at the origin) named by its position, the layers are
// rendered together off-screen at WindowWidth × WindowHeight pixels, and item
// i of "Widths" is the rendered width of the layer named i, in units in
// which the window spans 2, plus "Padding".
//
// Two list builds run in turn, each asking for its items one at a time: the
// layers, then (after the render) the widths; the widths leave as a new
// event of the parent. Both rebuild: phrases that enter while a build runs
// get their own layers and widths next. A width list can thus come from the
// newest phrases measured over layers rendered for the ones before; the
// list for the newest phrases always follows it.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/type/anchor.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/font.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/rendered_layers.h"
#include "descriptor/type/text.h"
#include "node/data.h"
#include "node/layer.h"
#include "node/layer_name.h"
#include "node/list.h"
#include "node/list_build.h"
#include "node/math.h"
#include "node/render.h"

ZEM_DECLARE_SUBCOMPOSITION(tolvanrik_calculateLayerWidths, (ZemInteger, ZemInteger, ZemList_ZemText, ZemReal),
                           (ZemList_ZemReal))

// The triggers (composition/trigger_list.h).
#define ZEM_CALCULATE_LAYER_WIDTHS_TRIGGERS(ROW, context)            \
  ROW(context, PublishedInputs, fired, (), kFired)                   \
  ROW(context, BuildList2, builtList, (ZemList_ZemReal), kWidthList) \
  ROW(context, BuildList2, buildItem, (ZemInteger), kWidthItem)      \
  ROW(context, BuildList, builtList, (ZemList_ZemLayer), kLayerList) \
  ROW(context, BuildList, buildItem, (ZemInteger), kLayerItem)

namespace zem::composition::calculate_layer_widths {
using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/calculate_layer_widths/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/calculate_layer_widths/values.inc"
};
inline constexpr const TypeDescriptor *kTypes[] = {
#include "composition/calculate_layer_widths/types.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/calculate_layer_widths/cables.inc"
};
inline constexpr Maker kMakers[] = {
#include "composition/calculate_layer_widths/makers.inc"
};
#include "composition/calculate_layer_widths/PublishedInputs__fired.inc"
#include "composition/calculate_layer_widths/BuildList2__builtList.inc"
#include "composition/calculate_layer_widths/BuildList2__buildItem.inc"
#include "composition/calculate_layer_widths/BuildList__builtList.inc"
#include "composition/calculate_layer_widths/BuildList__buildItem.inc"
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_CALCULATE_LAYER_WIDTHS_TRIGGERS)};
inline constexpr PublishedPort kInputs[] = {
    {"WindowWidth", &types::ZemInteger, "1024"},
    {"WindowHeight", &types::ZemInteger, "768"},
    {"Phrases", &types::ZemList_ZemText},
    {"Padding", &types::ZemReal},
};
inline constexpr PublishedPort kOutputs[] = {{"Widths", &types::ZemList_ZemReal}};

}  // namespace zem::composition::calculate_layer_widths

namespace zem::composition {

inline constexpr engine::CompositionTable kCalculateLayerWidths = {
    .identifier = "tolvanrik.calculateLayerWidths",
    .prefix = "tolvanrik_calculateLayerWidths",
    .title = "Calculate Layer Widths",
    .description = "This composition does...",
    .nodes = calculate_layer_widths::kNodes,
    .initialValues = calculate_layer_widths::kValues,
    .cables = calculate_layer_widths::kCables,
    .makers = calculate_layer_widths::kMakers,
    .statefulOrder = "HoldValue2 HoldValue3 HoldValue4 HoldValue5 HoldList2 HoldList3 BuildList RenderLayersToImage "
                     "BuildList2",
    .triggers = calculate_layer_widths::kTriggers,
    .publishedInputs = calculate_layer_widths::kInputs,
    .publishedOutputs = calculate_layer_widths::kOutputs,
    .enteringSet = "PublishedInputs CountItemsInList BuildList HoldList2 HoldList3 HoldValue3 HoldValue4 HoldValue5 "
                   "PublishedOutputs",
    .types = calculate_layer_widths::kTypes,
    .functions = &tolvanrik_calculateLayerWidths__functions,
};
inline constexpr engine::NodeClassDescriptor kCalculateLayerWidthsClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_calculateLayerWidths, kCalculateLayerWidths);

}  // namespace zem::composition

// The trigger functions of an instance at `path` (its identifier, as
// Top__CalculateLayerWidths), stamped at global scope in the source of the program that
// holds it, with composition/engine/program.h.
#define ZEM_CALCULATE_LAYER_WIDTHS_TRIGGER_FUNCTIONS(Program, path) \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_calculateLayerWidths, ZEM_CALCULATE_LAYER_WIDTHS_TRIGGERS)
