// The exported functions of tolvanrik.makeInitialPhraseOrder.

#include "composition/make_initial_phrase_order/make_initial_phrase_order.h"

#include "composition/engine/program.h"

using zem::composition::make_initial_phrase_order::kTable;

// Stamps the stateless entry points, one text list in and one integer list out as in kInputs and
// kOutputs, and the worker for fired.
ZEM_DEFINE_STATELESS_SUBCOMPOSITION(tolvanrik_makeInitialPhraseOrder, kTable, (ZemList_ZemText), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKERS(kTable, tolvanrik_makeInitialPhraseOrder, ZEM_MAKE_INITIAL_PHRASE_ORDER_TRIGGERS)
