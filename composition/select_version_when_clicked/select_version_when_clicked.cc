// The exported functions of tolvanrik.selectVersionWhenClicked, and the
// check it makes beyond its tables.

#include "composition/select_version_when_clicked/select_version_when_clicked.h"

#include "composition/check_names.h"
#include "composition/engine/engine.h"
#include "composition/engine/program.h"

namespace zem::composition::select_version_when_clicked {
namespace {

// The ports the checks read.
const CheckPort<ZemList_ZemReal> kPhraseCenters(kTable, "PublishedInputs__PhraseCenters");
const CheckPort<ZemList_ZemInteger> kChoices(kTable, "HoldList8__newValue");
// The input the checks give an event.
const CheckName kResetChoices(kTable, CheckName::kInput, "HoldList3__refresh");

// An event from the parent whose centres are not as many as the choices held
// resets the choices, as a new line does. The parent sends the line number
// it holds now with centres that may still be those of the line before: on
// quick line changes the new number can come with the old centres (a reset
// of the old length) and the new centres then with an unchanged number.
bool enter(CheckContext &check) {
  ZemList_ZemReal centers = check.at(kPhraseCenters);
  ZemList_ZemInteger choices = check.at(kChoices);
  if (ZemListGetCount_ZemReal(centers) != ZemListGetCount_ZemInteger(choices)) check.setEvent(kResetChoices.name());
  return true;
}

// A click's phrase commits only when it answers the latest press in the
// band: each press there asks the click finder, whose answer comes later on
// an event of its own and says which press asked (CheckContext::request). A
// finder asked again during a build answers the build under way first (for
// the earlier press, or mixed), then rebuilds for the newest press; an answer
// to an earlier press goes nowhere, since the latest press has already
// replaced its row. A press outside the band asks nothing, and leaves the
// latest press in the band waiting for its phrase. Each press gets one
// answer, so its phrase commits once.
bool takePhrase(CheckContext &check) { return check.request() != 0 && check.request() == check.latestRequest(); }

constexpr TriggerCheck kTriggerChecks[] = {
    {"PublishedInputs__fired", &enter},
    {"GetIndexOfPhraseAtPoint2__Index", &takePhrase},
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
ZEM_TRIGGER_WORKERS(kTable, tolvanrik_selectVersionWhenClicked, ZEM_SELECT_VERSION_WHEN_CLICKED_TRIGGERS)
