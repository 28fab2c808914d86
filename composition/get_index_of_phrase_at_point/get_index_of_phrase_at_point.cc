// The exported functions of tolvanrik.getIndexOfPhraseAtPoint.

#include "composition/get_index_of_phrase_at_point/get_index_of_phrase_at_point.h"

#include "composition/engine/program.h"

using zem::composition::get_index_of_phrase_at_point::kTable;

// Stamps the stateful subcomposition's entry points and three trigger workers from kTable; the
// type lists must match the header's declaration, in kInputs and kOutputs order.
ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_getIndexOfPhraseAtPoint, kTable, (ZemReal, ZemList_ZemReal, ZemList_ZemReal),
                          (ZemInteger))
ZEM_TRIGGER_WORKERS(kTable, tolvanrik_getIndexOfPhraseAtPoint, ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGERS)
