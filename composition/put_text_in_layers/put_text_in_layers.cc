// The exported functions of tolvanrik.putTextInLayers, stamped from its
// tables.

#include "composition/put_text_in_layers/put_text_in_layers.h"

#include "composition/engine/program.h"

using zem::composition::kPutTextInLayers;

// The types follow the order of kInputs and kOutputs and repeat the header's declaration, so a
// port change touches all three; swapping two of the three adjacent ZemIntegers leaves these lists
// unchanged.
ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_putTextInLayers, kPutTextInLayers,
                          (ZemList_ZemText, ZemList_ZemReal, ZemList_ZemInteger, ZemInteger, ZemInteger, ZemInteger,
                           ZemColor, ZemColor),
                          (ZemList_ZemLayer))
ZEM_TRIGGER_WORKERS(kPutTextInLayers, tolvanrik_putTextInLayers, ZEM_PUT_TEXT_IN_LAYERS_TRIGGERS)
