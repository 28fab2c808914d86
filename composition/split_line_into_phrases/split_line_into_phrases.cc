// The exported functions of tolvanrik.splitLineIntoPhrases, stamped from its
// tables.

#include "composition/split_line_into_phrases/split_line_into_phrases.h"

#include "composition/engine/program.h"

using zem::composition::kSplitLineIntoPhrases;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_splitLineIntoPhrases, kSplitLineIntoPhrases, (ZemText), (ZemList_ZemText))
ZEM_TRIGGER_WORKERS(kSplitLineIntoPhrases, tolvanrik_splitLineIntoPhrases, ZEM_SPLIT_LINE_INTO_PHRASES_TRIGGERS)
