#pragma once
// tolvanrik.makeInitialPhraseOrder ("Make Initial Phrase Order"), a
// stateless subcomposition: for n phrases the order 1, 2, ..., n (n points
// spread evenly from 1 to n, rounded).

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/type/curve.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "node/list.h"
#include "node/point.h"
#include "node/type_conversion.h"

ZEM_DECLARE_STATELESS_SUBCOMPOSITION(tolvanrik_makeInitialPhraseOrder, (ZemList_ZemText), (ZemList_ZemInteger))

// The triggers (composition/trigger_list.h).
#define ZEM_MAKE_INITIAL_PHRASE_ORDER_TRIGGERS(ROW, context) \
  ROW(context, PublishedInputs, fired, (), kFired)

namespace zem::composition::make_initial_phrase_order {

using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/make_initial_phrase_order/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/make_initial_phrase_order/values.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/make_initial_phrase_order/cables.inc"
};
#include "composition/make_initial_phrase_order/fired.inc"

inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_MAKE_INITIAL_PHRASE_ORDER_TRIGGERS)};
inline constexpr PublishedPort kInputs[] = {{"Phrases", &types::ZemList_ZemText}};
inline constexpr PublishedPort kOutputs[] = {{"Integers", &types::ZemList_ZemInteger}};
inline constexpr const TypeDescriptor *kTypes[] = {
    &types::ZemList_ZemReal, &types::ZemList_ZemInteger, &types::ZemList_ZemText, &types::ZemInteger,
    &types::ZemReal,         &types::ZemCurve,           &types::ZemCurveEasing,
};

inline constexpr CompositionTable kTable = {
    .identifier = "tolvanrik.makeInitialPhraseOrder",
    .prefix = "tolvanrik_makeInitialPhraseOrder",
    .title = "Make Initial Phrase Order",
    .description = "This composition does...",
    .hasInstanceData = false,
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .triggers = kTriggers,
    .publishedInputs = kInputs,
    .publishedOutputs = kOutputs,
    .enteringSet = "PublishedInputs CountItemsInList2",
    .types = kTypes,
    .functions = &tolvanrik_makeInitialPhraseOrder__functions,
};

inline constexpr NodeClassDescriptor kClass =
    ZEM_STATELESS_SUBCOMPOSITION_CLASS(tolvanrik_makeInitialPhraseOrder, kTable);

}  // namespace zem::composition::make_initial_phrase_order

// The trigger functions of an instance at `path` (its identifier, as
// Top__MakeInitialPhraseOrder), stamped at global scope in the source of the program that
// holds it, with composition/engine/program.h.
#define ZEM_MAKE_INITIAL_PHRASE_ORDER_TRIGGER_FUNCTIONS(Program, path)            \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_makeInitialPhraseOrder, \
                                 ZEM_MAKE_INITIAL_PHRASE_ORDER_TRIGGERS)
