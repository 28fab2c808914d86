// The exported functions of tolvanrik.selectVersionWhenClicked, and the
// check it makes beyond its tables.

#include "composition/select_version_when_clicked/select_version_when_clicked.h"

#include <mutex>

#include "composition/engine/engine.h"
#include "composition/engine/program.h"

namespace zem::composition::select_version_when_clicked {
namespace {

// The ports the checks read.
const CheckPort<ZemList_ZemReal> kPhraseCenters(kTable, "PublishedInputs__PhraseCenters");
const CheckPort<ZemList_ZemInteger> kChoices(kTable, "HoldList8__newValue");
const CheckPort<ZemPoint2d> kBandCenter(kTable, "IsWithinRectangle2__center");
const CheckPort<ZemReal> kBandWidth(kTable, "IsWithinRectangle2__width");
const CheckPort<ZemReal> kBandHeight(kTable, "IsWithinRectangle2__height");
const CheckPort<ZemList_ZemReal> kPressCenters(kTable, "HoldList5__newValue");
const CheckPort<ZemList_ZemReal> kPressWidths(kTable, "HoldList7__newValue");

// An event from the parent whose centres are not as many as the choices held
// resets the choices, as a new line does. The parent sends the line number
// it holds now with centres that may still be those of the line before: on
// quick line changes the new number can come with the old centres (a reset
// of the old length) and the new centres then with an unchanged number.
bool enter(CheckContext &check) {
  ZemList_ZemReal centers = check.at(kPhraseCenters);
  ZemList_ZemInteger choices = check.at(kChoices);
  if (ZemListGetCount_ZemReal(centers) != ZemListGetCount_ZemInteger(choices)) check.setEvent("HoldList3__refresh");
  return true;
}

// What the checks keep for an instance: the phrase the click finder gives
// for the latest press in the band, until it comes. The finder's answers do
// not say which press they answer, and a press that comes during a build
// shares its rebuild with any others that came meanwhile, so an answer is
// paired with the latest press by what the finder gives for its point
// (answerFor); any other is an earlier press's, whose row the latest press
// has already replaced.
//
// Every check runs while its event holds PublishedOutputs, so none runs
// beside another; the mutex keeps the state sound without relying on that.
struct State {
  std::mutex mutex;
  bool phraseAwaited = false;
  ZemInteger phrase = 0;
};

State &stateOf(CheckContext &check) { return *static_cast<State *>(check.state()); }

void *makeState() { return new State; }

void freeState(void *state) { delete static_cast<State *>(state); }

bool press(CheckContext &check) {
  ZemPoint2d point = *static_cast<const ZemPoint2d *>(check.value());
  ZemBoolean inside = false;
  zem_point_within_rectangle__nodeEvent(point, check.at(kBandCenter),
                                        check.at(kBandWidth),
                                        check.at(kBandHeight), &inside);
  if (!inside) return true;  // asks nothing and sets no row
  State &state = stateOf(check);
  std::lock_guard lock(state.mutex);
  // The finder is asked with the widths and centres held from here on.
  state.phrase = get_index_of_phrase_at_point::answerFor(
      point.x, check.at(kPressCenters), check.at(kPressWidths));
  state.phraseAwaited = true;
  return true;
}

bool takePhrase(CheckContext &check) {
  State &state = stateOf(check);
  std::lock_guard lock(state.mutex);
  if (!state.phraseAwaited || *static_cast<const ZemInteger *>(check.value()) != state.phrase) return false;
  state.phraseAwaited = false;
  return true;
}

void triggerStart(CheckContext &check) {
  State &state = stateOf(check);
  std::lock_guard lock(state.mutex);
  state.phraseAwaited = false;
}

constexpr TriggerCheck kTriggerChecks[] = {
    {"PublishedInputs__fired", &enter},
    {"ReceiveMouseButtons__pressed", &press},
    {"GetIndexOfPhraseAtPoint2__Index", &takePhrase},
};

}  // namespace

const CompositionChecks kChecks = {
    .makeState = &makeState,
    .freeState = &freeState,
    .triggerStart = &triggerStart,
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
