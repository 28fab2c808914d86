#pragma once
// tolvanrik.splitLineIntoPhrases: the line "Text" split at every space into
// the list "Phrases", empty parts dropped, each part with its underscores
// made spaces and then its hyphens removed. A list-process node hands the
// parts out one at a time to the two replacements; the list leaves as a new
// event of the parent. Its process node rebuilds: a line entering while the
// parts of the last one are still being processed gets its phrases next.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/text.h"
#include "node/list_process.h"
#include "node/text.h"

ZEM_DECLARE_SUBCOMPOSITION(tolvanrik_splitLineIntoPhrases, (ZemText), (ZemList_ZemText))

// The triggers (composition/trigger_list.h).
#define ZEM_SPLIT_LINE_INTO_PHRASES_TRIGGERS(ROW, context)                     \
  ROW(context, ProcessList3, processedList, (ZemList_ZemText), kProcessedList) \
  ROW(context, ProcessList3, processItem, (ZemText), kProcessItem)             \
  ROW(context, PublishedInputs, fired, (), kFired)

namespace zem::composition::split_line_into_phrases {
using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/split_line_into_phrases/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/split_line_into_phrases/values.inc"
};
inline constexpr const TypeDescriptor *kTypes[] = {
#include "composition/split_line_into_phrases/types.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/split_line_into_phrases/cables.inc"
};
#include "composition/split_line_into_phrases/ProcessList3__processedList.inc"
#include "composition/split_line_into_phrases/ProcessList3__processItem.inc"
#include "composition/split_line_into_phrases/PublishedInputs__fired.inc"
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_SPLIT_LINE_INTO_PHRASES_TRIGGERS)};
inline constexpr PublishedPort kInputs[] = {{"Text", &types::ZemText}};
inline constexpr PublishedPort kOutputs[] = {{"Phrases", &types::ZemList_ZemText}};

}  // namespace zem::composition::split_line_into_phrases

namespace zem::composition {

inline constexpr engine::CompositionTable kSplitLineIntoPhrases = {
    .identifier = "tolvanrik.splitLineIntoPhrases",
    .prefix = "tolvanrik_splitLineIntoPhrases",
    .title = "Split Line Into Phrases",
    .description = "This composition does...",
    .nodes = split_line_into_phrases::kNodes,
    .initialValues = split_line_into_phrases::kValues,
    .cables = split_line_into_phrases::kCables,
    .statefulOrder = "ProcessList3",
    .triggers = split_line_into_phrases::kTriggers,
    .publishedInputs = split_line_into_phrases::kInputs,
    .publishedOutputs = split_line_into_phrases::kOutputs,
    .enteringSet = "ProcessList3 PublishedInputs SplitText PublishedOutputs",
    .types = split_line_into_phrases::kTypes,
    .functions = &tolvanrik_splitLineIntoPhrases__functions,
};
inline constexpr engine::NodeClassDescriptor kSplitLineIntoPhrasesClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_splitLineIntoPhrases, kSplitLineIntoPhrases);

}  // namespace zem::composition

// The trigger functions of an instance at `path` (its identifier, as
// Top__SplitLineIntoPhrases), stamped at global scope in the source of the program that
// holds it, with composition/engine/program.h.
#define ZEM_SPLIT_LINE_INTO_PHRASES_TRIGGER_FUNCTIONS(Program, path) \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_splitLineIntoPhrases, ZEM_SPLIT_LINE_INTO_PHRASES_TRIGGERS)
