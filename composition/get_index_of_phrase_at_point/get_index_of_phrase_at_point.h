#pragma once
// tolvanrik.getIndexOfPhraseAtPoint ("Get Index Of Phrase At Point"), a
// stateful subcomposition: the largest phrase number whose left edge (centre
// minus half the width) lies at or left of X; 1 when X lies left of every
// phrase, 0 without phrases. A list-build loop asks each phrase on an event
// of its own, so the answer leaves later, on an event of its own, through the
// trigger port Index of the instance's node. The answer's event carries the
// parent's event that asked (CheckContext::request): a parent's check tells
// by it which of its requests an answer answers.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/type/boolean.h"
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
#include "node/select.h"
#include "node/type_conversion.h"

ZEM_DECLARE_SUBCOMPOSITION(tolvanrik_getIndexOfPhraseAtPoint, (ZemReal, ZemList_ZemReal, ZemList_ZemReal), (ZemInteger))

// The triggers (composition/trigger_list.h).
#define ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGERS(ROW, context)         \
  ROW(context, BuildList2, builtList, (ZemList_ZemInteger), kBuiltList) \
  ROW(context, BuildList2, buildItem, (ZemInteger), kBuildItem)         \
  ROW(context, PublishedInputs, fired, (), kFired)

namespace zem::composition::get_index_of_phrase_at_point {

using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/get_index_of_phrase_at_point/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/get_index_of_phrase_at_point/values.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/get_index_of_phrase_at_point/cables.inc"
};
inline constexpr Maker kMakers[] = {
#include "composition/get_index_of_phrase_at_point/makers.inc"
};
#include "composition/get_index_of_phrase_at_point/flows.inc"

inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGERS)};
inline constexpr PublishedPort kInputs[] = {
    {"X", &types::ZemReal},
    {"PhraseCenters", &types::ZemList_ZemReal},
    {"PhraseWidths", &types::ZemList_ZemReal},
};
inline constexpr PublishedPort kOutputs[] = {{"Index", &types::ZemInteger}};
inline constexpr const TypeDescriptor *kTypes[] = {
    &types::ZemInteger, &types::ZemList_ZemInteger,           &types::ZemList_ZemReal,
    &types::ZemReal,    &types::ZemBoolean,                   &types::ZemList_ZemText,
    &types::ZemDictionary_ZemText_ZemReal, &types::ZemText, &types::ZemMathExpressionList,
};

inline constexpr CompositionTable kTable = {
    .identifier = "tolvanrik.getIndexOfPhraseAtPoint",
    .prefix = "tolvanrik_getIndexOfPhraseAtPoint",
    .title = "Get Index Of Phrase At Point",
    .description = "This composition does...",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .makers = kMakers,
    .statefulOrder = "BuildList2 HoldList3 HoldList4 HoldValue2",
    .triggers = kTriggers,
    .publishedInputs = kInputs,
    .publishedOutputs = kOutputs,
    .enteringSet = "BuildList2 PublishedInputs CountItemsInList HoldList3 HoldList4 HoldValue2 PublishedOutputs",
    .enteringEvents = "CountItemsInList__list HoldValue2__newValue HoldList3__newValue HoldList4__newValue",
    .types = kTypes,
    .functions = &tolvanrik_getIndexOfPhraseAtPoint__functions,
};

inline constexpr NodeClassDescriptor kClass = ZEM_SUBCOMPOSITION_CLASS(tolvanrik_getIndexOfPhraseAtPoint, kTable);

}  // namespace zem::composition::get_index_of_phrase_at_point

// The trigger functions of an instance at `path` (its identifier, as
// Top__GetIndexOfPhraseAtPoint), stamped at global scope in the source of the program that
// holds it, with composition/engine/program.h.
#define ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGER_FUNCTIONS(Program, path)          \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_getIndexOfPhraseAtPoint, \
                                 ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGERS)
