#pragma once
// TEMPORARY: stand-ins for node classes that other branches are still
// building, so that the top-level composition's tables compile and can be
// checked now. Each stand-in has exactly the ports of the class it stands
// for, and does nothing: a stand-in subcomposition's outputs never fire, a
// stand-in stock class ignores its inputs. Remove each one when its class
// lands, and this file with the last of them.

#define ZEM_TOP_CLASSES_PENDING 1

#include "composition/engine/data_types.h"
#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "node/data.h"
#include "type/audio_device.h"
#include "type/audio_samples.h"
#include "type/enumerations.h"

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

#define ZEM_PENDING_STATELESS_SUBCOMPOSITION(NAME, PREFIX, DOTTED, INPUTS, OUTPUTS, INPUT_PORTS, OUTPUT_PORTS)             \
  ZEM_DECLARE_STATELESS_SUBCOMPOSITION(PREFIX, INPUTS, OUTPUTS)                                                    \
  namespace zem::composition::pending::NAME {                                                                      \
  using namespace zem::engine;                                                                                     \
  inline constexpr NodeEntry kNodes[] = {{"PublishedInputs", &kPublishedInputs},                                   \
                                         {"PublishedOutputs", &kPublishedOutputs}};                                \
  inline constexpr ChainTable kFiredChains[] = {{.steps = "PublishedOutputs"}};                                    \
  inline constexpr TriggerTable kTriggers[] = {                                                                    \
      {.port = "PublishedInputs__fired", .threads = {-1, -1}, .chains = kFiredChains}};                            \
  inline constexpr PublishedPort kInputs[] = {ZEM_PENDING_UNPAREN INPUT_PORTS};                                         \
  inline constexpr PublishedPort kOutputs[] = {ZEM_PENDING_UNPAREN OUTPUT_PORTS};                                       \
  inline constexpr CompositionTable kTable = {                                                                     \
      .identifier = DOTTED,                                                                                    \
      .prefix = #PREFIX,                                                                                           \
      .title = "Pending",                                                                                          \
      .hasInstanceData = false,                                                                                    \
      .nodes = kNodes,                                                                                             \
      .triggers = kTriggers,                                                                                       \
      .publishedInputs = kInputs,                                                                                  \
      .publishedOutputs = kOutputs,                                                                                \
      .enteringSet = "PublishedInputs PublishedOutputs",                                                                            \
      .functions = &PREFIX##__functions,                                                                           \
  };                                                                                                               \
  }
#define ZEM_PENDING_UNPAREN(...) __VA_ARGS__

ZEM_PENDING_STATEFUL_SUBCOMPOSITION(calculate_layer_widths, tolvanrik_calculateLayerWidths,
                                    "tolvanrik.calculateLayerWidths",
                                    (ZemInteger, ZemInteger, ZemList_ZemText, ZemReal), (ZemList_ZemReal),
                                    ({"WindowWidth", &types::ZemInteger}, {"WindowHeight", &types::ZemInteger},
                                     {"Phrases", &types::ZemList_ZemText}, {"Padding", &types::ZemReal}),
                                    ({"Widths", &types::ZemList_ZemReal}))
ZEM_PENDING_STATEFUL_SUBCOMPOSITION(put_text_in_layers, tolvanrik_putTextInLayers, "tolvanrik.putTextInLayers",
                                    (ZemList_ZemText, ZemList_ZemReal, ZemList_ZemInteger, ZemInteger, ZemInteger,
                                     ZemInteger, ZemColor, ZemColor),
                                    (ZemList_ZemLayer),
                                    ({"Phrases", &types::ZemList_ZemText}, {"XPositions", &types::ZemList_ZemReal},
                                     {"SelectedVersions", &types::ZemList_ZemInteger},
                                     {"HoveredPhrase", &types::ZemInteger}, {"HoveredVersion", &types::ZemInteger},
                                     {"CurrentVersion", &types::ZemInteger}, {"SelectColor", &types::ZemColor},
                                     {"HoverCoor", &types::ZemColor}),
                                    ({"Layers", &types::ZemList_ZemLayer}))
ZEM_PENDING_STATEFUL_SUBCOMPOSITION(rearrange_when_dragged, tolvanrik_rearrangeWhenDragged,
                                    "tolvanrik.rearrangeWhenDragged",
                                    (ZemInteger, ZemList_ZemText, ZemList_ZemReal, ZemList_ZemReal, ZemColor,
                                     ZemWindowReference),
                                    (ZemLayer, ZemList_ZemInteger),
                                    ({"Line", &types::ZemInteger}, {"Phrases", &types::ZemList_ZemText},
                                     {"PhraseWidths", &types::ZemList_ZemReal},
                                     {"PhraseCenters", &types::ZemList_ZemReal},
                                     {"DraggedPhraseColor", &types::ZemColor},
                                     {"Window", &types::ZemWindowReference}),
                                    ({"DraggedPhrase", &types::ZemLayer},
                                     {"NewPhraseOrder", &types::ZemList_ZemInteger}))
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
ZEM_PENDING_STATELESS_SUBCOMPOSITION(make_initial_phrase_order, tolvanrik_makeInitialPhraseOrder,
                                     "tolvanrik.makeInitialPhraseOrder", (ZemList_ZemText), (ZemList_ZemInteger),
                                     ({"Phrases", &types::ZemList_ZemText}),
                                     ({"Integers", &types::ZemList_ZemInteger}))
ZEM_PENDING_STATELESS_SUBCOMPOSITION(make_audio_file_name, tolvanrik_makeAudioFileName,
                                     "tolvanrik.makeAudioFileName", (ZemInteger, ZemInteger, ZemInteger), (ZemText),
                                     ({"Line", &types::ZemInteger}, {"Phrase", &types::ZemInteger},
                                      {"Version", &types::ZemInteger}),
                                     ({"CompositeText", &types::ZemText}))

namespace zem::composition {
inline constexpr engine::NodeClassDescriptor kCalculateLayerWidthsClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_calculateLayerWidths, pending::calculate_layer_widths::kTable);
inline constexpr engine::NodeClassDescriptor kPutTextInLayersClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_putTextInLayers, pending::put_text_in_layers::kTable);
inline constexpr engine::NodeClassDescriptor kRearrangeWhenDraggedClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_rearrangeWhenDragged, pending::rearrange_when_dragged::kTable);
inline constexpr engine::NodeClassDescriptor kSelectVersionWhenClickedClass =
    ZEM_SUBCOMPOSITION_CLASS(tolvanrik_selectVersionWhenClicked, pending::select_version_when_clicked::kTable);
inline constexpr engine::NodeClassDescriptor kMakeInitialPhraseOrderClass =
    ZEM_STATELESS_SUBCOMPOSITION_CLASS(tolvanrik_makeInitialPhraseOrder, pending::make_initial_phrase_order::kTable);
inline constexpr engine::NodeClassDescriptor kMakeAudioFileNameClass =
    ZEM_STATELESS_SUBCOMPOSITION_CLASS(tolvanrik_makeAudioFileName, pending::make_audio_file_name::kTable);
}  // namespace zem::composition

// The inner trigger functions of instances whose subcomposition is a
// stand-in: the stand-ins have "fired" alone.
#define ZEM_TOP_IF_tolvanrik_calculateLayerWidths(...)
#define ZEM_TOP_IF_tolvanrik_putTextInLayers(...)
#define ZEM_TOP_IF_tolvanrik_rearrangeWhenDragged(...)
#define ZEM_TOP_IF_tolvanrik_selectVersionWhenClicked(...)
#define ZEM_TOP_IF_tolvanrik_makeInitialPhraseOrder(...)
#define ZEM_TOP_IF_tolvanrik_makeAudioFileName(...)
#define ZEM_TOP_IF_tolvanrik_getIndexOfPhraseAtPoint(...)
#define ZEM_TOP_IF_tolvanrik_getIndexOfVersionAtPoint(...)

// ---- Stock classes still to come ------------------------------------------------------
// The audio player and sender, with the ports and argument orders of their
// classes; the stand-ins play and send nothing.

namespace zem::composition::pending {
inline void audioSlot(void **) {}
inline void audioFilePlayEvent(ZemText, bool, bool, bool, ZemLoopType, ZemReal, bool, void (*)(ZemList_ZemAudioSamples),
                               void (*)(), void **) {}
inline void *audioFilePlayInitData(ZemText, ZemLoopType, ZemReal) { return nullptr; }
inline void audioFilePlayTriggerStart(void **, void (*)(ZemList_ZemAudioSamples), void (*)()) {}
inline void audioFilePlayTriggerUpdate(ZemLoopType, void **) {}
inline void *audioSendInit(ZemAudioOutputDevice) { return nullptr; }
inline void audioSendEvent(void **, ZemAudioOutputDevice, ZemList_ZemAudioSamples, bool, void (*)(ZemReal)) {}
inline void audioSendTrigger(void **, void (*)(ZemReal)) {}
inline void audioSendTriggerUpdate(void **, ZemAudioOutputDevice, void (*)(ZemReal)) {}

using namespace zem::engine;
inline constexpr PortDescriptor kAudioFilePlayPorts[] = {
    input("url", types::ZemText),
    input("play"),
    input("pause"),
    input("loop", types::ZemLoopType),
    input("setTime", types::ZemReal),
    triggerOutput("decodedChannels", types::ZemList_ZemAudioSamples),
    triggerOutput("finishedPlayback"),
};
inline constexpr PortDescriptor kAudioSendPorts[] = {
    input("device", types::ZemAudioOutputDevice),
    input("sendChannels", types::ZemList_ZemAudioSamples),
    triggerOutput("requestedChannels", types::ZemReal),
};
}  // namespace zem::composition::pending

namespace zem::node {
inline constexpr engine::NodeClassDescriptor kAudioFilePlay = {
    .identifier = "zem.audio.file.play",
    .ports = composition::pending::kAudioFilePlayPorts,
    .isStateful = true,
    .event = engine::adapter<&composition::pending::audioFilePlayEvent, engine::in(1), engine::inEvent(1),
                             engine::inEvent(2), engine::inEvent(3), engine::in(4), engine::in(5), engine::inEvent(5),
                             engine::trigger(6), engine::trigger(7), engine::slot>,
    .init = engine::adapter<&composition::pending::audioFilePlayInitData, engine::in(1), engine::in(4), engine::in(5)>,
    .fini = engine::adapter<&composition::pending::audioSlot, engine::slot>,
    .triggerStart = engine::adapter<&composition::pending::audioFilePlayTriggerStart, engine::slot, engine::trigger(6),
                                    engine::trigger(7)>,
    .triggerUpdate = engine::adapter<&composition::pending::audioFilePlayTriggerUpdate, engine::in(4), engine::slot>,
    .triggerStop = engine::adapter<&composition::pending::audioSlot, engine::slot>,
};
inline constexpr engine::NodeClassDescriptor kAudioSend = {
    .identifier = "zem.audio.send",
    .ports = composition::pending::kAudioSendPorts,
    .isStateful = true,
    .event = engine::adapter<&composition::pending::audioSendEvent, engine::slot, engine::in(1), engine::in(2),
                             engine::inEvent(2), engine::trigger(3)>,
    .init = engine::adapter<&composition::pending::audioSendInit, engine::in(1)>,
    .fini = engine::adapter<&composition::pending::audioSlot, engine::slot>,
    .triggerStart = engine::adapter<&composition::pending::audioSendTrigger, engine::slot, engine::trigger(3)>,
    .triggerUpdate = engine::adapter<&composition::pending::audioSendTriggerUpdate, engine::slot, engine::in(1),
                                     engine::trigger(3)>,
    .triggerStop = engine::adapter<&composition::pending::audioSendTrigger, engine::slot, engine::trigger(3)>,
};
}  // namespace zem::node
