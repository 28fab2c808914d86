// The exported functions of tolvanrik.calculateLayerWidths, stamped from its
// tables.

#include "composition/calculate_layer_widths/calculate_layer_widths.h"

#include "composition/engine/program.h"

using zem::composition::kCalculateLayerWidths;

// The first list holds the input types in the order of kInputs (WindowWidth, WindowHeight,
// Phrases, Padding), the second that of the output Widths.
ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_calculateLayerWidths, kCalculateLayerWidths,
                          (ZemInteger, ZemInteger, ZemList_ZemText, ZemReal), (ZemList_ZemReal))
ZEM_TRIGGER_WORKERS(kCalculateLayerWidths, tolvanrik_calculateLayerWidths, ZEM_CALCULATE_LAYER_WIDTHS_TRIGGERS)
