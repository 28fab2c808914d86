#pragma once
// tolvanrik.getIndexOfVersionAtPoint ("Get Index Of Version At Point"), a
// stateless subcomposition: the version row 1 to 4 nearest to a height Y,
// the rows lying at 0.1, 0.2, 0.3 and 0.4 (below the first counts as 1,
// above the last as 4), answered within the event that enters it.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/real.h"
#include "node/math.h"

ZEM_DECLARE_STATELESS_SUBCOMPOSITION(tolvanrik_getIndexOfVersionAtPoint, (ZemReal), (ZemInteger))

// The triggers (composition/trigger_list.h).
#define ZEM_GET_INDEX_OF_VERSION_AT_POINT_TRIGGERS(ROW, context) \
  ROW(context, PublishedInputs, fired, (), kFired)

namespace zem::composition::get_index_of_version_at_point {

using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/get_index_of_version_at_point/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/get_index_of_version_at_point/values.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/get_index_of_version_at_point/cables.inc"
};
#include "composition/get_index_of_version_at_point/fired.inc"

inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_GET_INDEX_OF_VERSION_AT_POINT_TRIGGERS)};
inline constexpr PublishedPort kInputs[] = {{"Y", &types::ZemReal, "0."}};
inline constexpr PublishedPort kOutputs[] = {{"Index", &types::ZemInteger}};
inline constexpr const TypeDescriptor *kTypes[] = {&types::ZemReal, &types::ZemInteger, &types::ZemBoolean};

inline constexpr CompositionTable kTable = {
    .identifier = "tolvanrik.getIndexOfVersionAtPoint",
    .prefix = "tolvanrik_getIndexOfVersionAtPoint",
    .title = "Get Index Of Version At Point",
    .description = "This composition does...",
    .hasInstanceData = false,
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .triggers = kTriggers,
    .publishedInputs = kInputs,
    .publishedOutputs = kOutputs,
    .enteringSet = "PublishedInputs Scale",
    .types = kTypes,
    .functions = &tolvanrik_getIndexOfVersionAtPoint__functions,
};

inline constexpr NodeClassDescriptor kClass =
    ZEM_STATELESS_SUBCOMPOSITION_CLASS(tolvanrik_getIndexOfVersionAtPoint, kTable);

}  // namespace zem::composition::get_index_of_version_at_point

// The trigger functions of an instance at `path` (its identifier, as
// Top__GetIndexOfVersionAtPoint), stamped at global scope in the source of the program that
// holds it, with composition/engine/program.h.
#define ZEM_GET_INDEX_OF_VERSION_AT_POINT_TRIGGER_FUNCTIONS(Program, path)          \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_getIndexOfVersionAtPoint, \
                                 ZEM_GET_INDEX_OF_VERSION_AT_POINT_TRIGGERS)
