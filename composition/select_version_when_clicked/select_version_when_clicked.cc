// The exported functions of tolvanrik.selectVersionWhenClicked.

#include "composition/select_version_when_clicked/select_version_when_clicked.h"

#include "composition/engine/program.h"

using zem::composition::select_version_when_clicked::kTable;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_selectVersionWhenClicked, kTable,
                          (ZemInteger, ZemList_ZemReal, ZemList_ZemReal, ZemWindowReference),
                          (ZemInteger, ZemInteger, ZemList_ZemInteger, ZemPoint2d))
ZEM_TRIGGER_WORKER(kTable, tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__pressed)
ZEM_TRIGGER_WORKER(kTable, tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__released)
ZEM_TRIGGER_WORKER(kTable, tolvanrik_selectVersionWhenClicked__ReceiveMouseMoves__movedTo)
ZEM_TRIGGER_WORKER(kTable, tolvanrik_selectVersionWhenClicked__GetIndexOfPhraseAtPoint__Index)
ZEM_TRIGGER_WORKER(kTable, tolvanrik_selectVersionWhenClicked__GetIndexOfPhraseAtPoint2__Index)
ZEM_TRIGGER_WORKER(kTable, tolvanrik_selectVersionWhenClicked__PublishedInputs__fired)
