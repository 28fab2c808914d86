// The exported functions of tolvanrik.calculateCenters, stamped from its
// tables.

#include "composition/calculate_centers/calculate_centers.h"

#include "composition/engine/program.h"

using zem::composition::kCalculateCenters;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_calculateCenters, kCalculateCenters, (ZemList_ZemReal), (ZemList_ZemReal))
ZEM_TRIGGER_WORKERS(kCalculateCenters, tolvanrik_calculateCenters, ZEM_CALCULATE_CENTERS_TRIGGERS)
