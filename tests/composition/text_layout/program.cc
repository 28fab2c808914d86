// The exported functions of the text layout tests' parent composition.

#include "tests/composition/text_layout/program.h"

using zem::test::layout::tables::kTop;
using zem::test::layout::tables::LayoutProgram;

// Each trigger of the parent composition needs two lines in this file, a worker built from kTop
// and a function built from LayoutProgram, and the two must name the same node and port. Line, for
// example, has layoutTop__Line__value here and Top__layoutTop__Line__value below, where the type
// of the value is given as well. For the five rows of layers the second line comes from
// LAYOUT_ROW_TRIGGERS, which pastes the row's name into the path. Triggers inside the
// subcompositions get just their functions here, one group per instance path, such as
// Top__PutTextInLayers2.
ZEM_TRIGGER_WORKER(kTop, layoutTop__Line__value)
ZEM_TRIGGER_WORKER(kTop, layoutTop__SplitLineIntoPhrases__Phrases)
ZEM_TRIGGER_WORKER(kTop, layoutTop__WidthsIn__value)
ZEM_TRIGGER_WORKER(kTop, layoutTop__CalculateCenters__Centers)
ZEM_TRIGGER_WORKER(kTop, layoutTop__RowPhrases__value)
ZEM_TRIGGER_WORKER(kTop, layoutTop__RowPositions__value)
ZEM_TRIGGER_WORKER(kTop, layoutTop__Hover__value)
ZEM_TRIGGER_WORKER(kTop, layoutTop__PutTextInLayers__Layers)
ZEM_TRIGGER_WORKER(kTop, layoutTop__PutTextInLayers2__Layers)
ZEM_TRIGGER_WORKER(kTop, layoutTop__PutTextInLayers3__Layers)
ZEM_TRIGGER_WORKER(kTop, layoutTop__PutTextInLayers4__Layers)
ZEM_TRIGGER_WORKER(kTop, layoutTop__PutTextInLayers5__Layers)
ZEM_TRIGGER_WORKER(kTop, layoutTop__PhrasesIn__value)
ZEM_TRIGGER_WORKER(kTop, layoutTop__CalculateLayerWidths__Widths)

ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__Line__value, ZemText)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__SplitLineIntoPhrases__Phrases, ZemList_ZemText)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__WidthsIn__value, ZemList_ZemReal)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__CalculateCenters__Centers, ZemList_ZemReal)
ZEM_SPLIT_LINE_INTO_PHRASES_TRIGGER_FUNCTIONS(LayoutProgram, Top__SplitLineIntoPhrases)
ZEM_CALCULATE_CENTERS_TRIGGER_FUNCTIONS(LayoutProgram, Top__CalculateCenters)

ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__RowPhrases__value, ZemList_ZemText)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__RowPositions__value, ZemList_ZemReal)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__Hover__value, ZemInteger)

// Each row's output and inner triggers.
#define LAYOUT_ROW_TRIGGERS(Row)                                                          \
  ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__##Row##__Layers, ZemList_ZemLayer) \
  ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(LayoutProgram, Top__##Row)
LAYOUT_ROW_TRIGGERS(PutTextInLayers)
LAYOUT_ROW_TRIGGERS(PutTextInLayers2)
LAYOUT_ROW_TRIGGERS(PutTextInLayers3)
LAYOUT_ROW_TRIGGERS(PutTextInLayers4)
LAYOUT_ROW_TRIGGERS(PutTextInLayers5)

ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__PhrasesIn__value, ZemList_ZemText)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__CalculateLayerWidths__Widths, ZemList_ZemReal)
ZEM_CALCULATE_LAYER_WIDTHS_TRIGGER_FUNCTIONS(LayoutProgram, Top__CalculateLayerWidths)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(layoutTop, LayoutProgram)
