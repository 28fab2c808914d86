/*
 * Describes the parent composition as constant tables of nodes, starting values, cables, chains
 * and triggers, which kTop gathers and Program turns into the type the tests use. A fired value
 * runs down its source's chain through one or more instances to an Entered… probe. The list an
 * instance produces is a trigger of its own, with its own chain to a P… probe, so seeing the input
 * enter does not mean its list is out. The tables refer to nodes by name, and in some claims by
 * index, so a renamed, added or moved node has to be followed through all of them.
 */
#pragma once
// The parent composition the text layout tests run ("Top", prefix
// layoutTop): each subcomposition instance under the identifier the
// application gives it, fed by typed sources that the tests fire through
// their exported trigger functions, and read by probes.
//
//   Line (ZemText)              -> SplitLineIntoPhrases.Text, then EnteredLine
//   SplitLineIntoPhrases.Phrases -> PPhrases
//   WidthsIn (list of reals)    -> CalculateCenters.Widths, then EnteredWidths
//   CalculateCenters.Centers    -> PCenters
//   RowPhrases (list of texts)  -> Phrases of the five rows, then EnteredRows
//   RowPositions (list of reals) -> XPositions of the five rows, then EnteredRows
//   Hover (ZemInteger)          -> HoveredPhrase of the four version rows, then EnteredRows
//   PutTextInLayers….Layers     -> PLayers…
//   PhrasesIn (list of texts)   -> CalculateLayerWidths.Phrases, then EnteredPhrases
//   CalculateLayerWidths.Widths -> PWidths
// The rows are the main row (PutTextInLayers, CurrentVersion 0) and the
// version rows PutTextInLayers2 to PutTextInLayers5 (CurrentVersion 1 to 4);
// their other inputs are set from outside.
//
// An Entered… probe runs in the parent's event right after the instance it
// follows: once it has run, that instance's entering event is over.

#include "composition/calculate_centers/calculate_centers.h"
#include "composition/calculate_layer_widths/calculate_layer_widths.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/put_text_in_layers/put_text_in_layers.h"
#include "composition/split_line_into_phrases/split_line_into_phrases.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "tests/composition/text_layout/classes.h"

// The token given here has to agree with the prefix in kTop, with layoutTop__functions, whose
// address kTop takes, and with the layoutTop part of the trigger function names below.
ZEM_DECLARE_TOP_LEVEL_COMPOSITION(layoutTop)

// The sources' trigger functions, which the tests call to fire them.
extern "C" {
// Each name ends in a node of kNodes and its port, and the parameter has the type given in that
// node's trigger row. The tests pass freshly made values and do not release them afterwards. A
// null line is accepted here and gives an empty phrase list, as "" does.
void Top__layoutTop__Line__value(ZemText value);
// Firing {2, 4, 6} brings {-5, -2, 3} to PCenters: the total is 12, so the first centre is 0 + 2/2
// - 12/2 = -5, the second 2 + 4/2 - 6 = -2 and the third 6 + 6/2 - 6 = 3.
void Top__layoutTop__WidthsIn__value(ZemList_ZemReal value);
void Top__layoutTop__RowPhrases__value(ZemList_ZemText value);
// The list may be shorter than the phrases: a phrase past its end takes the last position, and
// with an empty list each phrase sits at 0.
void Top__layoutTop__RowPositions__value(ZemList_ZemReal value);
// Phrases count from 1, and 0 means the pointer is over none. Only the row whose CurrentVersion
// equals its HoveredVersion shows the hover, so that input has to be set before this is fired.
void Top__layoutTop__Hover__value(ZemInteger value);
void Top__layoutTop__PhrasesIn__value(ZemList_ZemText value);
}

namespace zem::test::layout::tables {
using namespace zem::engine;
using namespace zem::test::layout::classes;
using zem::composition::kCalculateCentersClass;
using zem::composition::kCalculateLayerWidthsClass;
using zem::composition::kPutTextInLayersClass;
using zem::composition::kSplitLineIntoPhrasesClass;

// These are references, so &kTextSource in kNodes is the address of the class descriptor itself,
// not of a copy. Nodes of one type share a descriptor: WidthsIn and RowPositions both use
// kRealListSource. The two template arguments have to name the same type.
inline constexpr const NodeClassDescriptor &kTextSource = kSource<types::ZemText, ZemText>;
inline constexpr const NodeClassDescriptor &kRealListSource = kSource<types::ZemList_ZemReal, ZemList_ZemReal>;
inline constexpr const NodeClassDescriptor &kTextListSource = kSource<types::ZemList_ZemText, ZemList_ZemText>;
inline constexpr const NodeClassDescriptor &kIntegerSource = kSource<types::ZemInteger, ZemInteger>;
inline constexpr const NodeClassDescriptor &kLayerListProbe = kProbe<types::ZemList_ZemLayer, ZemList_ZemLayer>;
inline constexpr const NodeClassDescriptor &kTextListProbe = kProbe<types::ZemList_ZemText, ZemList_ZemText>;
inline constexpr const NodeClassDescriptor &kRealListProbe = kProbe<types::ZemList_ZemReal, ZemList_ZemReal>;

// The position in this array is the node's index, and the row triggers claim the rows by these
// numbers (11 to 15). A node inserted before PutTextInLayers5 therefore shifts what those claims
// mean, so append new nodes or renumber the claims.
inline constexpr NodeEntry kNodes[] = {
    {"Line", &kTextSource},                             // 0
    {"SplitLineIntoPhrases", &kSplitLineIntoPhrasesClass},  // 1
    {"EnteredLine", &kEventProbe},                      // 2
    {"PPhrases", &kTextListProbe},                      // 3
    {"WidthsIn", &kRealListSource},                     // 4
    {"CalculateCenters", &kCalculateCentersClass},      // 5
    {"EnteredWidths", &kEventProbe},                    // 6
    {"PCenters", &kRealListProbe},                      // 7
    {"RowPhrases", &kTextListSource},                   // 8
    {"RowPositions", &kRealListSource},                 // 9
    {"Hover", &kIntegerSource},                         // 10
    {"PutTextInLayers", &kPutTextInLayersClass},        // 11
    {"PutTextInLayers2", &kPutTextInLayersClass},       // 12
    {"PutTextInLayers3", &kPutTextInLayersClass},       // 13
    {"PutTextInLayers4", &kPutTextInLayersClass},       // 14
    {"PutTextInLayers5", &kPutTextInLayersClass},       // 15
    {"EnteredRows", &kEventProbe},                      // 16
    {"PLayers", &kLayerListProbe},                      // 17
    {"PLayers2", &kLayerListProbe},                     // 18
    {"PLayers3", &kLayerListProbe},                     // 19
    {"PLayers4", &kLayerListProbe},                     // 20
    {"PLayers5", &kLayerListProbe},                     // 21
    {"PhrasesIn", &kTextListSource},                    // 22
    {"CalculateLayerWidths", &kCalculateLayerWidthsClass},  // 23
    {"EnteredPhrases", &kEventProbe},                   // 24
    {"PWidths", &kRealListProbe},                       // 25
};

// Values are written as JSON, which is why the raw strings keep quotation marks inside them. A
// probe's name is the key under which the tests look up its observations, so it has to match their
// strings. The window size matters to expected results too: a text 256 pixels wide measures 2 *
// 256 / 1024 = 0.5 before padding.
inline constexpr InitialValue kValues[] = {
    {"EnteredLine__name", R"("EnteredLine")"},
    {"PPhrases__name", R"("PPhrases")"},
    {"EnteredWidths__name", R"("EnteredWidths")"},
    {"PCenters__name", R"("PCenters")"},
    {"PutTextInLayers2__CurrentVersion", "1"},
    {"PutTextInLayers3__CurrentVersion", "2"},
    {"PutTextInLayers4__CurrentVersion", "3"},
    {"PutTextInLayers5__CurrentVersion", "4"},
    {"EnteredRows__name", R"("EnteredRows")"},
    {"PLayers__name", R"("PLayers")"},
    {"PLayers2__name", R"("PLayers2")"},
    {"PLayers3__name", R"("PLayers3")"},
    {"PLayers4__name", R"("PLayers4")"},
    {"PLayers5__name", R"("PLayers5")"},
    {"CalculateLayerWidths__WindowWidth", "1024"},
    {"CalculateLayerWidths__WindowHeight", "768"},
    {"EnteredPhrases__name", R"("EnteredPhrases")"},
    {"PWidths__name", R"("PWidths")"},
};

// Each cable needs its counterpart in the chains and claims below, where the receiving node
// appears as a step of the sending port's trigger. PutTextInLayers has no Hover cable, so the main
// row is not rebuilt when the pointer moves. Inputs without a cable, such as SelectColor or
// HoveredVersion, keep what the tests store in them.
inline constexpr Cable kCables[] = {
    {"Line__value", "SplitLineIntoPhrases__Text"},
    {"Line__value", "EnteredLine__event"},
    {"SplitLineIntoPhrases__Phrases", "PPhrases__value"},
    {"WidthsIn__value", "CalculateCenters__Widths"},
    {"WidthsIn__value", "EnteredWidths__event"},
    {"CalculateCenters__Centers", "PCenters__value"},
    {"RowPhrases__value", "PutTextInLayers__Phrases"},
    {"RowPhrases__value", "PutTextInLayers2__Phrases"},
    {"RowPhrases__value", "PutTextInLayers3__Phrases"},
    {"RowPhrases__value", "PutTextInLayers4__Phrases"},
    {"RowPhrases__value", "PutTextInLayers5__Phrases"},
    {"RowPhrases__value", "EnteredRows__event"},
    {"RowPositions__value", "PutTextInLayers__XPositions"},
    {"RowPositions__value", "PutTextInLayers2__XPositions"},
    {"RowPositions__value", "PutTextInLayers3__XPositions"},
    {"RowPositions__value", "PutTextInLayers4__XPositions"},
    {"RowPositions__value", "PutTextInLayers5__XPositions"},
    {"RowPositions__value", "EnteredRows__event"},
    {"Hover__value", "PutTextInLayers2__HoveredPhrase"},
    {"Hover__value", "PutTextInLayers3__HoveredPhrase"},
    {"Hover__value", "PutTextInLayers4__HoveredPhrase"},
    {"Hover__value", "PutTextInLayers5__HoveredPhrase"},
    {"Hover__value", "EnteredRows__event"},
    {"PutTextInLayers__Layers", "PLayers__value"},
    {"PutTextInLayers2__Layers", "PLayers2__value"},
    {"PutTextInLayers3__Layers", "PLayers3__value"},
    {"PutTextInLayers4__Layers", "PLayers4__value"},
    {"PutTextInLayers5__Layers", "PLayers5__value"},
    {"PhrasesIn__value", "CalculateLayerWidths__Phrases"},
    {"PhrasesIn__value", "EnteredPhrases__event"},
    {"CalculateLayerWidths__Widths", "PWidths__value"},
};

// The probe has to come after the instance. Tests hold a build still, fire a second line and wait
// for two EnteredLine observations before letting the build go on; with the probe first, they
// could go on before the second line had entered.
inline constexpr ChainTable kLineChains[] = {{.steps = "SplitLineIntoPhrases, EnteredLine"}};
// Runs for the instance's output, not for the line. The list may come long after EnteredLine has
// run, so tests that need the phrases wait for PPhrases instead.
inline constexpr ChainTable kPhrasesChains[] = {{.steps = "PPhrases"}};
inline constexpr ChainTable kWidthsChains[] = {{.steps = "CalculateCenters, EnteredWidths"}};
inline constexpr ChainTable kCentersChains[] = {{.steps = "PCenters"}};
// Shared by RowPhrases and RowPositions, which reach the same nodes. Hover ends in EnteredRows as
// well, so that probe's count is the sum over all three sources: one hover and one phrase list
// make 2.
inline constexpr ChainTable kRowsChains[] = {{.steps = "PutTextInLayers, PutTextInLayers2, PutTextInLayers3, "
                                                      "PutTextInLayers4, PutTextInLayers5, EnteredRows"}};
// Leaves out the main row, so the probes' counts drift apart. After one hover and one phrase list,
// each built to the end, PLayers holds 1 list while PLayers2 to PLayers5 hold 2, and the same
// phrase list is at index 0 in the first and index 1 in the others.
inline constexpr ChainTable kHoverChains[] = {
    {.steps = "PutTextInLayers2, PutTextInLayers3, PutTextInLayers4, PutTextInLayers5, EnteredRows"}};
// Each row has its own output trigger and probe, so the rows' lists may arrive in any order. A
// test that compares several rows has to wait for each probe separately.
inline constexpr ChainTable kLayersChains[] = {{.steps = "PLayers"}};
inline constexpr ChainTable kLayers2Chains[] = {{.steps = "PLayers2"}};
inline constexpr ChainTable kLayers3Chains[] = {{.steps = "PLayers3"}};
inline constexpr ChainTable kLayers4Chains[] = {{.steps = "PLayers4"}};
inline constexpr ChainTable kLayers5Chains[] = {{.steps = "PLayers5"}};
// Only says that the phrases have entered. The widths follow once the layers have been built,
// rendered and measured, and come through kWidthsOutChains.
inline constexpr ChainTable kPhrasesInChains[] = {{.steps = "CalculateLayerWidths, EnteredPhrases"}};
inline constexpr ChainTable kWidthsOutChains[] = {{.steps = "PWidths"}};

// One row per output port that sends something: node, port, type in parentheses, then the table
// fields. The claims name the sending node and each node in the steps of its chains, so a step
// added to a chain has to be added to the claims too. Numbers in the claims are kNodes indices: 12
// to 15 are the version rows, and 11 is the main row, which Hover does not claim because it never
// reaches it.
#define ZEM_LAYOUT_TOP_TRIGGERS(ROW, context)                                                                    \
  ROW(context, Line, value, (ZemText), .claims = "Line SplitLineIntoPhrases EnteredLine", .chains = kLineChains) \
  ROW(context, SplitLineIntoPhrases, Phrases, (ZemList_ZemText), .claims = "SplitLineIntoPhrases PPhrases",      \
      .chains = kPhrasesChains)                                                                                  \
  ROW(context, WidthsIn, value, (ZemList_ZemReal), .claims = "WidthsIn CalculateCenters EnteredWidths",          \
      .chains = kWidthsChains)                                                                                   \
  ROW(context, CalculateCenters, Centers, (ZemList_ZemReal), .claims = "CalculateCenters PCenters",              \
      .chains = kCentersChains)                                                                                  \
  ROW(context, RowPhrases, value, (ZemList_ZemText), .claims = "RowPhrases 11 12 13 14 15 EnteredRows",          \
      .chains = kRowsChains)                                                                                     \
  ROW(context, RowPositions, value, (ZemList_ZemReal), .claims = "RowPositions 11 12 13 14 15 EnteredRows",      \
      .chains = kRowsChains)                                                                                     \
  ROW(context, Hover, value, (ZemInteger), .claims = "Hover 12 13 14 15 EnteredRows", .chains = kHoverChains)    \
  ROW(context, PutTextInLayers, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers PLayers",                 \
      .chains = kLayersChains)                                                                                   \
  ROW(context, PutTextInLayers2, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers2 PLayers2",              \
      .chains = kLayers2Chains)                                                                                  \
  ROW(context, PutTextInLayers3, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers3 PLayers3",              \
      .chains = kLayers3Chains)                                                                                  \
  ROW(context, PutTextInLayers4, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers4 PLayers4",              \
      .chains = kLayers4Chains)                                                                                  \
  ROW(context, PutTextInLayers5, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers5 PLayers5",              \
      .chains = kLayers5Chains)                                                                                  \
  ROW(context, PhrasesIn, value, (ZemList_ZemText), .claims = "PhrasesIn CalculateLayerWidths EnteredPhrases",   \
      .chains = kPhrasesInChains)                                                                                \
  ROW(context, CalculateLayerWidths, Widths, (ZemList_ZemReal), .claims = "CalculateLayerWidths PWidths",        \
      .chains = kWidthsOutChains)
// The macro's rows are expanded here, so the chain arrays they name have to be declared above this
// line. The table needs static storage because kFireableTriggers takes it as a template argument.
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_LAYOUT_TOP_TRIGGERS)};

// The stateful order lists the subcomposition instances, in the order of kNodes, and leaves out
// sources and probes; a new instance belongs in it as well. The object itself is a template
// argument of Program, so it has to stay a constant with static storage. The consistency test and
// the check for installed trigger functions both work on the resulting LayoutProgram.
inline constexpr CompositionTable kTop = {
    .identifier = "layoutTop",
    .prefix = "layoutTop",
    .title = "Text layout test",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .statefulOrder = "SplitLineIntoPhrases CalculateCenters PutTextInLayers PutTextInLayers2 PutTextInLayers3 "
                     "PutTextInLayers4 PutTextInLayers5 CalculateLayerWidths",
    .triggers = kTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTriggers>,
    .functions = &layoutTop__functions,
};

using LayoutProgram = Program<&kTop>;

}  // namespace zem::test::layout::tables
