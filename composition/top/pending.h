#pragma once
// TEMPORARY: stand-ins for subcompositions that other branches are still
// building, so that the top-level composition's tables compile and can be
// checked now. Each stand-in has exactly the published ports of the class it
// stands for, and does nothing: its outputs never fire. Remove each one when
// its class lands, and this file with the last of them.

#define ZEM_TOP_CLASSES_PENDING 1

#include "composition/engine/data_types.h"
#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "node/data.h"

// ---- Subcompositions still to come ----------------------------------------------------
// Each: PublishedInputs, PublishedOutputs, one unconnected hold node (a
// subcomposition that keeps instance data has a stateful node) and its
// "fired" trigger.

#define ZEM_PENDING_STATEFUL_SUBCOMPOSITION(NAME, PREFIX, DOTTED, INPUTS, OUTPUTS, INPUT_PORTS, OUTPUT_PORTS)              \
  ZEM_DECLARE_SUBCOMPOSITION(PREFIX, INPUTS, OUTPUTS)                                                              \
  namespace zem::composition::pending::NAME {                                                                      \
  using namespace zem::engine;                                                                                     \
  inline constexpr NodeEntry kNodes[] = {                                                                          \
      {"PublishedInputs", &kPublishedInputs}, {"PublishedOutputs", &kPublishedOutputs},                            \
      {"Pending", &node::kDataHoldZemInteger}};                                                                    \
  inline constexpr ChainTable kFiredChains[] = {{.steps = "PublishedOutputs"}};                                    \
  inline constexpr TriggerTable kTriggers[] = {                                                                    \
      {.port = "PublishedInputs__fired", .threads = {-1, -1}, .chains = kFiredChains}};                            \
  inline constexpr PublishedPort kInputs[] = {ZEM_PENDING_UNPAREN INPUT_PORTS};                                         \
  inline constexpr PublishedPort kOutputs[] = {ZEM_PENDING_UNPAREN OUTPUT_PORTS};                                       \
  inline constexpr CompositionTable kTable = {                                                                     \
      .identifier = DOTTED,                                                                                    \
      .prefix = #PREFIX,                                                                                           \
      .title = "Pending",                                                                                          \
      .nodes = kNodes,                                                                                             \
      .statefulOrder = "Pending",                                                                                  \
      .triggers = kTriggers,                                                                                       \
      .publishedInputs = kInputs,                                                                                  \
      .publishedOutputs = kOutputs,                                                                                \
      .enteringSet = "PublishedInputs PublishedOutputs",                                                           \
      .functions = &PREFIX##__functions,                                                                           \
  };                                                                                                               \
  }

#define ZEM_PENDING_UNPAREN(...) __VA_ARGS__

ZEM_PENDING_STATEFUL_SUBCOMPOSITION(select_version_when_clicked, tolvanrik_selectVersionWhenClicked,
                                    "tolvanrik.selectVersionWhenClicked",
                                    (ZemInteger, ZemList_ZemReal, ZemList_ZemReal, ZemWindowReference),
                                    (ZemInteger, ZemInteger, ZemList_ZemInteger, ZemPoint2d),
                                    ({"Line", &types::ZemInteger}, {"PhraseWidths", &types::ZemList_ZemReal},
                                     {"PhraseCenters", &types::ZemList_ZemReal},
                                     {"Window", &types::ZemWindowReference}),
                                    ({"HoveredPhraseIndex", &types::ZemInteger}, {"HoveredVersion", &types::ZemInteger},
                                     {"SelectedVersions", &types::ZemList_ZemInteger},
                                     {"NewSelectedPhraseAndVersion", &types::ZemPoint2d}))

namespace zem::composition {
namespace select_version_when_clicked {
inline constexpr engine::NodeClassDescriptor kClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_selectVersionWhenClicked, pending::select_version_when_clicked::kTable);
}
}  // namespace zem::composition

// The inner trigger functions of instances whose subcomposition is a
// stand-in (the stand-ins have "fired" alone: pending_trigger_functions.inc),
// and of the instances nested in those, which the stand-ins lack (those
// nested in built subcompositions are in pending_trigger_functions.inc).
#define ZEM_TOP_IF_tolvanrik_selectVersionWhenClicked(...)
#define ZEM_TOP_IF_tolvanrik_getIndexOfPhraseAtPoint(...)
#define ZEM_TOP_IF_tolvanrik_getIndexOfVersionAtPoint(...)
