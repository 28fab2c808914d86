// TEMPORARY, with pending.h: the stand-ins' exported functions.

#include "composition/top/pending.h"

#include "composition/engine/program.h"

namespace pending = zem::composition::pending;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_selectVersionWhenClicked, pending::select_version_when_clicked::kTable,
                          (ZemInteger, ZemList_ZemReal, ZemList_ZemReal, ZemWindowReference),
                          (ZemInteger, ZemInteger, ZemList_ZemInteger, ZemPoint2d))
ZEM_TRIGGER_WORKER(pending::select_version_when_clicked::kTable,
                   tolvanrik_selectVersionWhenClicked__PublishedInputs__fired)
