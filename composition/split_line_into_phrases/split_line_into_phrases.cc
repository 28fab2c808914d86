// The exported functions of tolvanrik.splitLineIntoPhrases, stamped from its
// tables.

#include "composition/split_line_into_phrases/split_line_into_phrases.h"

#include "composition/engine/program.h"

using zem::composition::kSplitLineIntoPhrases;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_splitLineIntoPhrases, kSplitLineIntoPhrases, (ZemText), (ZemList_ZemText))
ZEM_TRIGGER_WORKER(kSplitLineIntoPhrases, tolvanrik_splitLineIntoPhrases__ProcessList3__processedList)
ZEM_TRIGGER_WORKER(kSplitLineIntoPhrases, tolvanrik_splitLineIntoPhrases__ProcessList3__processItem)
ZEM_TRIGGER_WORKER(kSplitLineIntoPhrases, tolvanrik_splitLineIntoPhrases__PublishedInputs__fired)
