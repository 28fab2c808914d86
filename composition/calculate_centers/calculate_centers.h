#pragma once
// tolvanrik.calculateCenters: the phrase widths "Widths" of a line turned
// into the centres "Centers" that set the phrases side by side, left to
// right without gaps, the row's middle at 0. Item i is
//   (W[1] + … + W[i−1]) + W[i]/2 − (W[1] + … + W[n])/2,
// evaluated by the calculate node's expression over a dictionary of the
// three sums; a list-build node asks for the items one at a time and the list
// leaves as a new event of the parent. Its build node rebuilds: widths that
// enter while a build runs get their own centres next.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/type/dictionary.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/math_expression_list.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "node/data.h"
#include "node/dictionary.h"
#include "node/list.h"
#include "node/list_build.h"
#include "node/math.h"

ZEM_DECLARE_SUBCOMPOSITION(tolvanrik_calculateCenters, (ZemList_ZemReal), (ZemList_ZemReal))

// The triggers (composition/trigger_list.h).
#define ZEM_CALCULATE_CENTERS_TRIGGERS(ROW, context)                   \
  ROW(context, BuildList2, buildItem, (ZemInteger), kBuildItem)       \
  ROW(context, BuildList2, builtList, (ZemList_ZemReal), kBuiltList)  \
  ROW(context, PublishedInputs, fired, (), kFired)

namespace zem::composition::calculate_centers {
using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/calculate_centers/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/calculate_centers/values.inc"
};
inline constexpr const TypeDescriptor *kTypes[] = {
#include "composition/calculate_centers/types.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/calculate_centers/cables.inc"
};
inline constexpr Maker kMakers[] = {
#include "composition/calculate_centers/makers.inc"
};
#include "composition/calculate_centers/BuildList2__buildItem.inc"
#include "composition/calculate_centers/BuildList2__builtList.inc"
#include "composition/calculate_centers/PublishedInputs__fired.inc"
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_CALCULATE_CENTERS_TRIGGERS)};
inline constexpr PublishedPort kInputs[] = {{"Widths", &types::ZemList_ZemReal}};
inline constexpr PublishedPort kOutputs[] = {{"Centers", &types::ZemList_ZemReal}};

}  // namespace zem::composition::calculate_centers

namespace zem::composition {

inline constexpr engine::CompositionTable kCalculateCenters = {
    .identifier = "tolvanrik.calculateCenters",
    .prefix = "tolvanrik_calculateCenters",
    .title = "Calculate Centers",
    .description = "This composition does...",
    .nodes = calculate_centers::kNodes,
    .initialValues = calculate_centers::kValues,
    .cables = calculate_centers::kCables,
    .makers = calculate_centers::kMakers,
    .statefulOrder = "HoldList2 BuildList2",
    .triggers = calculate_centers::kTriggers,
    .publishedInputs = calculate_centers::kInputs,
    .publishedOutputs = calculate_centers::kOutputs,
    .enteringSet = "BuildList2 PublishedInputs CountItemsInList HoldList2 PublishedOutputs",
    .types = calculate_centers::kTypes,
    .functions = &tolvanrik_calculateCenters__functions,
};
inline constexpr engine::NodeClassDescriptor kCalculateCentersClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_calculateCenters, kCalculateCenters);

}  // namespace zem::composition

// The trigger functions of an instance at `path` (its identifier, as
// Top__CalculateCenters), stamped at global scope in the source of the
// program that holds it, with composition/engine/program.h.
#define ZEM_CALCULATE_CENTERS_TRIGGER_FUNCTIONS(Program, path) \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_calculateCenters, ZEM_CALCULATE_CENTERS_TRIGGERS)
