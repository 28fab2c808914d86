#pragma once
// The application's top-level composition (module rdMo7k, instance "Top"):
// the poem viewer's graph as tables the composition engine runs. One data
// file per table, rows in their source order:
//
//   nodes.inc      the 89 nodes in node order, with their classes
//   types.inc      the type indices 0 to 29 (30: event only)
//   values.inc     the 86 constants, as initial values of input ports
//   cables.inc     the 160 cables, each output's in the order followed
//   makers.inc     the 12 init-time makers in run order, with what a re-run claims
//   lifecycle.inc  the 35 stateful nodes in lifecycle order
//   triggers.inc   the 31 trigger ports in installation order, the one list
//                  their table rows, workers, trigger functions and the
//                  fireable list are stamped from; their claim sets and chains
//                  stand in one file per flow: start_up, line_stepping,
//                  phrase_layout, rendering, version_rows, drag,
//                  version_selection, playback
//
// Claim sets, per-step claims and makers' claims name nodes, in node order;
// chains go by their position in the trigger's list.

#include "composition/calculate_centers/calculate_centers.h"
#include "composition/calculate_layer_widths/calculate_layer_widths.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/make_audio_file_name/make_audio_file_name.h"
#include "composition/make_initial_phrase_order/make_initial_phrase_order.h"
#include "composition/put_text_in_layers/put_text_in_layers.h"
#include "composition/rearrange_when_dragged/rearrange_when_dragged.h"
#include "composition/select_version_when_clicked/select_version_when_clicked.h"
#include "composition/split_line_into_phrases/split_line_into_phrases.h"
#include "composition/trigger_list.h"
#include "descriptor/type/anchor.h"
#include "descriptor/type/audio_device.h"
#include "descriptor/type/audio_samples.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/data.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/font.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/key.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/rendered_layers.h"
#include "descriptor/type/text.h"
#include "descriptor/type/transform2d.h"
#include "descriptor/type/window_property.h"
#include "node/audio.h"
#include "node/button.h"
#include "node/data.h"
#include "node/event.h"
#include "node/fetch.h"
#include "node/image.h"
#include "node/input.h"
#include "node/layer.h"
#include "node/list.h"
#include "node/list_build.h"
#include "node/math.h"
#include "node/point.h"
#include "node/render.h"
#include "node/select.h"
#include "node/text.h"
#include "node/type_conversion.h"

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(rdMo7k)

namespace zem::composition::top {
using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/top/nodes.inc"
};
inline constexpr const TypeDescriptor *kTypes[] = {
#include "composition/top/types.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/top/values.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/top/cables.inc"
};
inline constexpr Maker kMakers[] = {
#include "composition/top/makers.inc"
};

#include "composition/top/start_up.inc"
#include "composition/top/line_stepping.inc"
#include "composition/top/phrase_layout.inc"
#include "composition/top/rendering.inc"
#include "composition/top/version_rows.inc"
#include "composition/top/drag.inc"
#include "composition/top/version_selection.inc"
#include "composition/top/playback.inc"

#include "composition/top/triggers.inc"
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_TOP_TRIGGERS)};

// The checks beyond the tables (top.cc).
extern const CompositionChecks kChecks;

}  // namespace zem::composition::top

namespace zem::composition {

inline constexpr engine::CompositionTable kTop = {
    .identifier = "rdMo7k",
    .prefix = "rdMo7k",
    .title = "-rd Mo 7k",
    .description = "",
    .nodes = top::kNodes,
    .initialValues = top::kValues,
    .cables = top::kCables,
    .makers = top::kMakers,
    .statefulOrder =
#include "composition/top/lifecycle.inc"
    ,
    .triggers = top::kTriggers,
    .fireableTriggers = kFireableTriggers<top::kTriggers>,
    .types = top::kTypes,
    .functions = &rdMo7k__functions,
    .checks = &top::kChecks,
};

using TopProgram = engine::Program<&kTop>;

}  // namespace zem::composition
