// The exported functions of tolvanrik.selectVersionWhenClicked, and the
// check it makes beyond its tables.

#include "composition/select_version_when_clicked/select_version_when_clicked.h"

#include "composition/engine/engine.h"
#include "composition/engine/program.h"

namespace zem::composition::select_version_when_clicked {
namespace {

// An event from the parent whose centres are not as many as the choices held
// resets the choices, as a new line does. The parent sends the line number
// it holds now with centres that may still be those of the line before: on
// quick line changes the new number can come with the old centres (a reset
// of the old length) and the new centres then with an unchanged number.
bool enter(CheckContext &check) {
  ZemList_ZemReal centers = check.at<ZemList_ZemReal>("PublishedInputs__PhraseCenters");
  ZemList_ZemInteger choices = check.at<ZemList_ZemInteger>("HoldList8__newValue");
  if (ZemListGetCount_ZemReal(centers) != ZemListGetCount_ZemInteger(choices)) check.setEvent("HoldList3__refresh");
  return true;
}

constexpr TriggerCheck kTriggerChecks[] = {
    {"PublishedInputs__fired", &enter},
};

}  // namespace

const CompositionChecks kChecks = {
    .triggers = kTriggerChecks,
};

}  // namespace zem::composition::select_version_when_clicked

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
