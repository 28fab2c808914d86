// The exported functions of tolvanrik.getIndexOfVersionAtPoint.

#include "composition/get_index_of_version_at_point/get_index_of_version_at_point.h"

#include "composition/engine/program.h"

using zem::composition::get_index_of_version_at_point::kTable;

// Stamps the entry points from kTable in the stateless form, matching the header's stateless
// declaration and hasInstanceData = false, plus a worker for the single trigger, fired.
ZEM_DEFINE_STATELESS_SUBCOMPOSITION(tolvanrik_getIndexOfVersionAtPoint, kTable, (ZemReal), (ZemInteger))
ZEM_TRIGGER_WORKERS(kTable, tolvanrik_getIndexOfVersionAtPoint, ZEM_GET_INDEX_OF_VERSION_AT_POINT_TRIGGERS)
