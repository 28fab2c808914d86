#pragma once
// tolvanrik.putTextInLayers: the text layers of one row of the display, one
// per phrase of "Phrases", centred on (XPositions[i], 0), in the font
// "HelveticaNeue-Light" at 28 points coloured by the row's selection and
// hover state:
//   SelectColor when the version selected for phrase i is this row's
//   (CurrentVersion), or when this is the main row (CurrentVersion 0);
//   else HoverCoor when the pointer is over phrase i in this row
//   (HoveredPhrase i, HoveredVersion equal to CurrentVersion);
//   else the colour whose four components are 0.
// A list-build node asks for the layers one at a time; the list leaves as
// "Layers", a new event of the parent. Its build node rebuilds: inputs that
// enter while a row is built get a row of their own next.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/type/anchor.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/font.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "node/data.h"
#include "node/font.h"
#include "node/layer.h"
#include "node/list.h"
#include "node/list_build.h"
#include "node/logic.h"
#include "node/math.h"
#include "node/select.h"
#include "node/type_conversion.h"

ZEM_DECLARE_SUBCOMPOSITION(tolvanrik_putTextInLayers,
                           (ZemList_ZemText, ZemList_ZemReal, ZemList_ZemInteger, ZemInteger, ZemInteger, ZemInteger,
                            ZemColor, ZemColor),
                           (ZemList_ZemLayer))

// The triggers (composition/trigger_list.h).
#define ZEM_PUT_TEXT_IN_LAYERS_TRIGGERS(ROW, context)                 \
  ROW(context, BuildList3, buildItem, (ZemInteger), kBuildItem)       \
  ROW(context, BuildList3, builtList, (ZemList_ZemLayer), kBuiltList) \
  ROW(context, PublishedInputs, fired, (), kFired)

namespace zem::composition::put_text_in_layers {
using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/put_text_in_layers/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/put_text_in_layers/values.inc"
};
inline constexpr const TypeDescriptor *kTypes[] = {
#include "composition/put_text_in_layers/types.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/put_text_in_layers/cables.inc"
};
inline constexpr Maker kMakers[] = {
#include "composition/put_text_in_layers/makers.inc"
};
#include "composition/put_text_in_layers/BuildList3__buildItem.inc"
#include "composition/put_text_in_layers/BuildList3__builtList.inc"
#include "composition/put_text_in_layers/PublishedInputs__fired.inc"
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_PUT_TEXT_IN_LAYERS_TRIGGERS)};
inline constexpr PublishedPort kInputs[] = {
    {"Phrases", &types::ZemList_ZemText},        {"XPositions", &types::ZemList_ZemReal},
    {"SelectedVersions", &types::ZemList_ZemInteger}, {"HoveredPhrase", &types::ZemInteger},
    {"HoveredVersion", &types::ZemInteger},      {"CurrentVersion", &types::ZemInteger},
    {"SelectColor", &types::ZemColor},           {"HoverCoor", &types::ZemColor},
};
inline constexpr PublishedPort kOutputs[] = {{"Layers", &types::ZemList_ZemLayer}};

}  // namespace zem::composition::put_text_in_layers

namespace zem::composition {

inline constexpr engine::CompositionTable kPutTextInLayers = {
    .identifier = "tolvanrik.putTextInLayers",
    .prefix = "tolvanrik_putTextInLayers",
    .title = "Put Text In Layers",
    .description = "This composition does...",
    .nodes = put_text_in_layers::kNodes,
    .initialValues = put_text_in_layers::kValues,
    .cables = put_text_in_layers::kCables,
    .makers = put_text_in_layers::kMakers,
    .statefulOrder = "HoldValue5 HoldList5 HoldList2 BuildList3 HoldValue6 HoldValue3 HoldList3 HoldValue2 HoldValue4",
    .triggers = put_text_in_layers::kTriggers,
    .publishedInputs = put_text_in_layers::kInputs,
    .publishedOutputs = put_text_in_layers::kOutputs,
    .enteringSet = "BuildList3 PublishedInputs CountItemsInList HoldList2 HoldList5 HoldList3 HoldValue2 HoldValue3 "
                   "HoldValue4 HoldValue5 HoldValue6 PublishedOutputs",
    .types = put_text_in_layers::kTypes,
    .functions = &tolvanrik_putTextInLayers__functions,
};
inline constexpr engine::NodeClassDescriptor kPutTextInLayersClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_putTextInLayers, kPutTextInLayers);

}  // namespace zem::composition

// The trigger functions of an instance at `path` (its identifier, as
// Top__PutTextInLayers), stamped at global scope in the source of the program that
// holds it, with composition/engine/program.h.
#define ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(Program, path) \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_putTextInLayers, ZEM_PUT_TEXT_IN_LAYERS_TRIGGERS)
