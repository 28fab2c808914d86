// The exported functions of tolvanrik.calculateLayerWidths, stamped from its
// tables.

#include "composition/calculate_layer_widths/calculate_layer_widths.h"

#include "composition/engine/program.h"

using zem::composition::kCalculateLayerWidths;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_calculateLayerWidths, kCalculateLayerWidths,
                          (ZemInteger, ZemInteger, ZemList_ZemText, ZemReal), (ZemList_ZemReal))
ZEM_TRIGGER_WORKER(kCalculateLayerWidths, tolvanrik_calculateLayerWidths__PublishedInputs__fired)
ZEM_TRIGGER_WORKER(kCalculateLayerWidths, tolvanrik_calculateLayerWidths__BuildList2__builtList)
ZEM_TRIGGER_WORKER(kCalculateLayerWidths, tolvanrik_calculateLayerWidths__BuildList2__buildItem)
ZEM_TRIGGER_WORKER(kCalculateLayerWidths, tolvanrik_calculateLayerWidths__BuildList__builtList)
ZEM_TRIGGER_WORKER(kCalculateLayerWidths, tolvanrik_calculateLayerWidths__BuildList__buildItem)
