// The exported functions of the text layout tests' parent composition.

#include "tests/composition/text_layout/program.h"

using zem::test::layout::tables::kTop;
using zem::test::layout::tables::LayoutProgram;

ZEM_TRIGGER_WORKER(kTop, layoutTop__Line__value)
ZEM_TRIGGER_WORKER(kTop, layoutTop__SplitLineIntoPhrases__Phrases)
ZEM_TRIGGER_WORKER(kTop, layoutTop__WidthsIn__value)
ZEM_TRIGGER_WORKER(kTop, layoutTop__CalculateCenters__Centers)

ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__Line__value, ZemText)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__SplitLineIntoPhrases__Phrases, ZemList_ZemText)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__WidthsIn__value, ZemList_ZemReal)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__layoutTop__CalculateCenters__Centers, ZemList_ZemReal)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__SplitLineIntoPhrases__tolvanrik_splitLineIntoPhrases__ProcessList3__processedList,
                     ZemList_ZemText)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__SplitLineIntoPhrases__tolvanrik_splitLineIntoPhrases__ProcessList3__processItem,
                     ZemText)
ZEM_EVENT_TRIGGER_FUNCTION(LayoutProgram, Top__SplitLineIntoPhrases__tolvanrik_splitLineIntoPhrases__PublishedInputs__fired)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__CalculateCenters__tolvanrik_calculateCenters__BuildList2__buildItem, ZemInteger)
ZEM_TRIGGER_FUNCTION(LayoutProgram, Top__CalculateCenters__tolvanrik_calculateCenters__BuildList2__builtList,
                     ZemList_ZemReal)
ZEM_EVENT_TRIGGER_FUNCTION(LayoutProgram, Top__CalculateCenters__tolvanrik_calculateCenters__PublishedInputs__fired)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(layoutTop, LayoutProgram)
