// The exported functions of tolvanrik.getIndexOfPhraseAtPoint.

#include "composition/get_index_of_phrase_at_point/get_index_of_phrase_at_point.h"

#include "composition/engine/program.h"

using zem::composition::get_index_of_phrase_at_point::kTable;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_getIndexOfPhraseAtPoint, kTable, (ZemReal, ZemList_ZemReal, ZemList_ZemReal),
                          (ZemInteger))
ZEM_TRIGGER_WORKER(kTable, tolvanrik_getIndexOfPhraseAtPoint__BuildList2__builtList)
ZEM_TRIGGER_WORKER(kTable, tolvanrik_getIndexOfPhraseAtPoint__BuildList2__buildItem)
ZEM_TRIGGER_WORKER(kTable, tolvanrik_getIndexOfPhraseAtPoint__PublishedInputs__fired)
