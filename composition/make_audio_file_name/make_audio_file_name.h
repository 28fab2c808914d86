#pragma once
// tolvanrik.makeAudioFileName ("Make Audio File Name"), a stateless
// subcomposition: the relative path of the recording of one version of one
// phrase of one line, "soundfiles/L<line>P<phrase>V<version>.wav".

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/text.h"
#include "node/data.h"
#include "node/list.h"
#include "node/text.h"

ZEM_DECLARE_STATELESS_SUBCOMPOSITION(tolvanrik_makeAudioFileName, (ZemInteger, ZemInteger, ZemInteger), (ZemText))

// The triggers (composition/trigger_list.h).
#define ZEM_MAKE_AUDIO_FILE_NAME_TRIGGERS(ROW, context) \
  ROW(context, PublishedInputs, fired, (), kFired)

namespace zem::composition::make_audio_file_name {

using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/make_audio_file_name/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/make_audio_file_name/values.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/make_audio_file_name/cables.inc"
};
// Run once at set-up (its list goes to the text join) and whenever one of
// its ports is set from outside.
inline constexpr Maker kMakers[] = {{"MakeList10", "AppendTexts2"}};
#include "composition/make_audio_file_name/fired.inc"

inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_MAKE_AUDIO_FILE_NAME_TRIGGERS)};
inline constexpr PublishedPort kInputs[] = {
    {"Line", &types::ZemInteger},
    {"Phrase", &types::ZemInteger},
    {"Version", &types::ZemInteger},
};
inline constexpr PublishedPort kOutputs[] = {{"CompositeText", &types::ZemText}};
inline constexpr const TypeDescriptor *kTypes[] = {&types::ZemList_ZemText, &types::ZemText, &types::ZemInteger};

inline constexpr CompositionTable kTable = {
    .identifier = "tolvanrik.makeAudioFileName",
    .prefix = "tolvanrik_makeAudioFileName",
    .title = "Make Audio File Name",
    .description = "This composition does...",
    .hasInstanceData = false,
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .makers = kMakers,
    .triggers = kTriggers,
    .publishedInputs = kInputs,
    .publishedOutputs = kOutputs,
    .enteringSet = "PublishedInputs SummarizeValue2 SummarizeValue5 SummarizeValue6",
    .enteringEvents = "SummarizeValue2__value SummarizeValue6__value SummarizeValue5__value",
    .types = kTypes,
    .functions = &tolvanrik_makeAudioFileName__functions,
};

inline constexpr NodeClassDescriptor kClass = ZEM_STATELESS_SUBCOMPOSITION_CLASS(tolvanrik_makeAudioFileName, kTable);

}  // namespace zem::composition::make_audio_file_name

// The trigger functions of an instance at `path` (its identifier, as
// Top__MakeAudioFileName), stamped at global scope in the source of the program that
// holds it, with composition/engine/program.h.
#define ZEM_MAKE_AUDIO_FILE_NAME_TRIGGER_FUNCTIONS(Program, path) \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_makeAudioFileName, ZEM_MAKE_AUDIO_FILE_NAME_TRIGGERS)
