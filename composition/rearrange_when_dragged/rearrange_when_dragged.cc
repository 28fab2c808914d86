// The exported functions of tolvanrik.rearrangeWhenDragged, and the checks
// it makes beyond its tables.

#include "composition/rearrange_when_dragged/rearrange_when_dragged.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "composition/check_names.h"
#include "composition/engine/engine.h"
#include "composition/engine/program.h"

namespace zem::composition::rearrange_when_dragged {
namespace {

// The ports the checks read.
const CheckPort<ZemInteger> kLine(kTable, "PublishedInputs__Line");
const CheckPort<ZemList_ZemText> kPhrases(kTable, "PublishedInputs__Phrases");
const CheckPort<ZemBoolean> kDragCounts(kTable, "HoldValue6__newValue");
const CheckPort<ZemInteger> kStartIndex(kTable, "HoldValue2__newValue");
const CheckPort<ZemList_ZemInteger> kOrder(kTable, "HoldList10__newValue");
const CheckPort<ZemList_ZemInteger> kLatestOrder(kTable, "HoldList2__newValue");
const CheckPort<ZemList_ZemInteger> kPublishedOrder(kTable, "PublishedOutputs__NewPhraseOrder");

// The names the checks write and fire.
const CheckName kResetOrder(kTable, CheckName::kInput, "HoldList5__refresh");
const CheckName kDropIndex(kTable, CheckName::kTrigger, "GetIndexOfPhraseAtPoint__Index");
const CheckName kNewOrder(kTable, CheckName::kOutput, "NewPhraseOrder");

// What the checks keep for an instance.
//
// The order the tables keep is a list of phrase numbers; what the order
// stands for is the parent's list of phrases as it shows them: after a reset
// the phrases that came with it, after a drop those with the dragged entry
// moved. `expected` is that list. An event of the parent that brings other
// phrases for the same line means the parent has laid the line out anew, in
// the order it split it: the order resets as for a new line. But the parent
// lays the line out in a drop's order only once it has taken that order up,
// which its events that hold the instance's node wait for; an event that held
// the node before then brings the phrases as they were before the drop,
// whether it was fired before the drop or after it (the parent's answers are
// fired when they are ready, and may take the node first). Such phrases,
// from before a drop the parent has not taken up, leave the order. The
// parent's port of NewPhraseOrder holds what it took up last: once that is
// the order published last, every drop has been laid out, and phrases from
// before them are the line laid out anew. When the parent refused the order
// published last, no drop is on its way either: phrases from before them are
// the line as shown.
// (Laid out anew while a drop is on its way, the line gets that drop's order
// laid over it when the parent takes it up.)
//
// A drop reads the start index of its drag and its own drop index, each of
// which arrives from a finder on an event of its own, later. A finder asked
// again during a build answers the build under way first (for the earlier
// request, or mixed), then rebuilds for the newest request. Each answer
// carries the request it answers: the start or end event that entered its
// finder (CheckContext::request). So the checks take an answer only when it
// answers the latest drag's start or end; any other is an earlier drag's,
// and is let go of. A drag that starts outside the band asks nothing, so no
// start index comes for it, and no earlier one is taken for it. A drag's
// start index is taken once; its drop waits in `deferredDrop` until it is.
//
// The start and the end of a drag are events of two triggers of one node,
// so they run in the order they were fired: a drag's end is the first end
// after its start. An end with no start since the last stop is let go of.
//
// Every check runs while its event holds PublishedOutputs, so none runs
// beside another; the mutex keeps the state sound without relying on that.
struct State {
  std::mutex mutex;
  bool sawEvent = false;
  ZemInteger line = 0;
  ZemList_ZemText expected = nullptr;    // retained
  // For each drop since the order last reset or the parent last took up the
  // order published last, `expected` before it (retained): an event of the
  // parent from before several drops brings the phrases from before the
  // first of them.
  std::vector<ZemList_ZemText> beforeDrops;
  // The order the parent refused last (retained): when that is the order
  // published last, no drop is on its way to be laid out.
  ZemList_ZemInteger refused = nullptr;
  bool pressEnded = true;              // the latest drag has ended, or none started
  uint64_t dragStart = 0;              // the latest drag's start event; 0 after a stop
  bool startTaken = false;             // its start index is in HoldValue2
  uint64_t dropRequest = 0;            // its end event, while its drop index has not come
  bool dropDeferred = false;
  ZemInteger deferredDrop = 0;
};

State &stateOf(CheckContext &check) { return *static_cast<State *>(check.state()); }

void *makeState() { return new State; }

void forgetDrops(State &state) {
  for (ZemList_ZemText phrases : state.beforeDrops) ZemList_ZemText_release(phrases);
  state.beforeDrops.clear();
}

void freeState(void *state) {
  auto *kept = static_cast<State *>(state);
  if (kept->expected) ZemList_ZemText_release(kept->expected);
  forgetDrops(*kept);
  if (kept->refused) ZemList_ZemInteger_release(kept->refused);
  delete kept;
}

void keep(ZemList_ZemText &slot, ZemList_ZemText phrases) {
  if (phrases) ZemList_ZemText_retain(phrases);
  if (slot) ZemList_ZemText_release(slot);
  slot = phrases;
}

void keepExpected(State &state, ZemList_ZemText phrases) { keep(state.expected, phrases); }


bool sameTexts(ZemList_ZemText a, ZemList_ZemText b) {
  uint64_t count = ZemListGetCount_ZemText(a);
  if (count != ZemListGetCount_ZemText(b)) return false;
  for (uint64_t i = 1; i <= count; ++i) {
    ZemText x = ZemListGetValue_ZemText(a, i), y = ZemListGetValue_ZemText(b, i);
    if (strcmp(x ? x : "", y ? y : "") != 0) return false;
  }
  return true;
}

// The list with its entry at `from` moved to `to` (both 1-based, within it).
ZemList_ZemText moved(ZemList_ZemText list, ZemInteger from, ZemInteger to) {
  std::vector<ZemText> texts;
  for (uint64_t i = 1; i <= ZemListGetCount_ZemText(list); ++i) texts.push_back(ZemListGetValue_ZemText(list, i));
  ZemText entry = texts[from - 1];
  texts.erase(texts.begin() + (from - 1));
  texts.insert(texts.begin() + (to - 1), entry);
  ZemList_ZemText result = ZemListCreate_ZemText();
  for (ZemText text : texts) ZemListAppendValue_ZemText(result, text);
  return result;
}

// An event from the parent: the first, a new line, and phrases other than
// those the order stands for reset the order, unless they are those from
// before a drop the parent has not taken up yet.
bool enter(CheckContext &check) {
  State &state = stateOf(check);
  std::lock_guard lock(state.mutex);
  ZemInteger line = check.at(kLine);
  ZemList_ZemText phrases = check.at(kPhrases);
  // The order published last, taken up or refused by the parent: every drop
  // has been laid out, or none will be.
  const void *takenUp = check.parentCell(kNewOrder.name());
  ZemList_ZemInteger published = check.at(kPublishedOrder);
  if ((takenUp && *static_cast<const ZemList_ZemInteger *>(takenUp) == published) ||
      (state.refused && state.refused == published))
    forgetDrops(state);
  bool fromBeforeDrop = false;
  for (ZemList_ZemText before : state.beforeDrops) fromBeforeDrop = fromBeforeDrop || sameTexts(phrases, before);
  bool reset = !state.sawEvent || line != state.line || !state.expected ||
               (!sameTexts(phrases, state.expected) && !fromBeforeDrop);
  state.sawEvent = true;
  state.line = line;
  if (reset) {
    keepExpected(state, phrases);
    forgetDrops(state);
    check.setEvent(kResetOrder.name());
  }
  return true;
}

// A drag starts; one inside the band asks for its start index, and no
// answer or drop of an earlier drag is taken for it from here on.
bool startDrag(CheckContext &check) {
  State &state = stateOf(check);
  std::lock_guard lock(state.mutex);
  // A drop of an earlier drag still waiting for its index is let go of.
  state.pressEnded = false;
  state.dropRequest = 0;
  state.dropDeferred = false;
  state.dragStart = check.eventId();
  state.startTaken = false;
  return true;
}

// A drag ends; one that counts (as the tables tell from HoldValue6) asks for
// its drop index.
bool endDrag(CheckContext &check) {
  State &state = stateOf(check);
  std::lock_guard lock(state.mutex);
  // Its start came before a stop, or it never came (a press outside the
  // window): the band test in the tables is an earlier drag's.
  if (state.pressEnded) return false;
  state.pressEnded = true;
  if (!check.at(kDragCounts)) return true;
  state.dropRequest = check.eventId();
  state.dropDeferred = false;
  return true;
}

// The start index of the latest drag is in: a drop that waited for it goes
// ahead. Any other answer is an earlier drag's.
bool takeStartIndex(CheckContext &check) {
  State &state = stateOf(check);
  ZemInteger drop;
  uint64_t request;
  {
    std::lock_guard lock(state.mutex);
    if (state.dragStart == 0 || check.request() != state.dragStart || state.startTaken) return false;
    state.startTaken = true;
    if (!state.dropDeferred) return true;
    state.dropDeferred = false;
    drop = state.deferredDrop;
    request = state.dropRequest;
  }
  // Its event waits for the start index's hold, which this event holds; it
  // answers the same end as before.
  check.fire(kDropIndex.name(), &drop, request);
  return true;
}

// A drop moves the entry at the start index s of the order its drag took up
// to the drop index d, when that order is still the latest one and
// 1 <= s, d <= n, its length; otherwise nothing changes. Only the latest
// drag drops, once, and only with its own start index.
bool drop(CheckContext &check) {
  State &state = stateOf(check);
  std::lock_guard lock(state.mutex);
  ZemInteger to = *static_cast<const ZemInteger *>(check.value());
  if (state.dropRequest == 0 || check.request() != state.dropRequest) return false;
  if (!state.startTaken) {
    state.dropDeferred = true;
    state.deferredDrop = to;
    return false;
  }
  state.dropRequest = 0;
  // Before the holds first take a value, their new-value ports hold what
  // their initial values do: 0 and empty lists.
  ZemInteger from = check.at(kStartIndex);
  ZemList_ZemInteger order = check.at(kOrder);
  ZemList_ZemInteger latest = check.at(kLatestOrder);
  auto count = static_cast<ZemInteger>(ZemListGetCount_ZemInteger(order));
  if (order != latest || count < 1 || from < 1 || from > count || to < 1 || to > count) return false;
  if (state.expected && static_cast<ZemInteger>(ZemListGetCount_ZemText(state.expected)) == count) {
    ZemList_ZemText next = moved(state.expected, from, to);
    // Drops the parent has not taken up yet are few; a long run of them
    // keeps the latest.
    if (state.beforeDrops.size() >= 64) {
      ZemList_ZemText_release(state.beforeDrops.front());
      state.beforeDrops.erase(state.beforeDrops.begin());
    }
    ZemList_ZemText_retain(state.expected);
    state.beforeDrops.push_back(state.expected);
    keepExpected(state, next);
  }
  return true;
}

// The parent refused a new order: it never lays it out. The instance's
// ports are another event's now, so the order is compared with the one
// published last by the next event of the parent, which holds them.
void answerRefused(CheckContext &check, std::string_view output) {
  if (output != kNewOrder.name()) return;
  ZemList_ZemInteger order = *static_cast<const ZemList_ZemInteger *>(check.value());
  State &state = stateOf(check);
  std::lock_guard lock(state.mutex);
  if (order) ZemList_ZemInteger_retain(order);
  if (state.refused) ZemList_ZemInteger_release(state.refused);
  state.refused = order;
}

// Events from before a stop are gone. A drop's new order fired at the
// parent as the composition paused was let go of with them: the parent shows
// the line as it took it up before, while the order here has the drop, and
// the next drag would move an entry of an order nobody sees. It is fired
// again, so that what is shown is what the order says. (Every drop the
// parent has taken up or refused has been forgotten by then, or the order
// it took up is the one published last.)
void triggerStart(CheckContext &check) {
  State &state = stateOf(check);
  bool lost = false;
  {
    std::lock_guard lock(state.mutex);
    state.pressEnded = true;
    state.dragStart = state.dropRequest = 0;
    state.startTaken = state.dropDeferred = false;
    const void *takenUp = check.parentCell(kNewOrder.name());
    ZemList_ZemInteger published = check.at(kPublishedOrder);
    lost = takenUp && !state.beforeDrops.empty() && *static_cast<const ZemList_ZemInteger *>(takenUp) != published &&
           state.refused != published;
  }
  if (lost) check.fireOutput(kNewOrder.name());
}

constexpr TriggerCheck kTriggerChecks[] = {
    {"GetIndexOfPhraseAtPoint__Index", &drop},
    {"GetIndexOfPhraseAtPoint2__Index", &takeStartIndex},
    {"ReceiveMouseDrags__dragStarted", &startDrag},
    {"ReceiveMouseDrags__dragEnded", &endDrag},
    {"PublishedInputs__fired", &enter},
};

}  // namespace

const CompositionChecks kChecks = {
    .makeState = &makeState,
    .freeState = &freeState,
    .triggerStart = &triggerStart,
    .triggers = kTriggerChecks,
    .answerRefused = &answerRefused,
};

}  // namespace zem::composition::rearrange_when_dragged

using zem::composition::rearrange_when_dragged::kTable;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_rearrangeWhenDragged, kTable,
                          (ZemInteger, ZemList_ZemText, ZemList_ZemReal, ZemList_ZemReal, ZemColor, ZemWindowReference),
                          (ZemLayer, ZemList_ZemInteger))
ZEM_TRIGGER_WORKERS(kTable, tolvanrik_rearrangeWhenDragged, ZEM_REARRANGE_WHEN_DRAGGED_TRIGGERS)
