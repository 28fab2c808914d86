// The exported functions of the top-level composition: its trigger workers,
// one trigger function per trigger port of every instance, and the entry
// points the runtime looks up by name. The program's set-up is stamped last,
// after every trigger function.

#include "composition/top/top.h"

#include <string.h>

#include <atomic>
#include <string>

#include "composition/engine/engine.h"
#include "framework/app.h"
#include "type/url_fetch.h"

namespace zem::composition::top {
namespace {

const CheckPort<ZemList_ZemText> kPhrases(kTop, "HoldList8__newValue");
const CheckPort<ZemText> kPoemUrl(kTop, "FetchData__url");
const CheckPort<ZemText> kLine(kTop, "SplitLineIntoPhrases__Text");
const CheckPort<ZemList_ZemInteger> kOrder(kTop, "HoldList7__newValue");

// What the checks keep: the start-up's event and the poem it reads, so that
// what the poem's first line shows can be said about the poem.
struct State {
  std::atomic<uint64_t> startUp{0};
  std::string poem;  // written before startUp, read after it
};

State &stateOf(CheckContext &check) { return *static_cast<State *>(check.state()); }
void *makeState() { return new State; }
void freeState(void *state) { delete static_cast<State *>(state); }

bool noteStartUp(CheckContext &check) {
  State &state = stateOf(check);
  state.poem = type::urlForMessages(check.at(kPoemUrl));
  state.startUp.store(check.eventId(), std::memory_order_release);
  return true;
}

// The phrases of the line the start-up sent: a line is never empty (the
// empty parts between line feeds are left out), so an empty one says that
// the poem has none. A carriage return inside it (not only at its end, as
// line ends of a carriage return and a line feed leave it) says that the
// poem's lines end in carriage returns alone, which end no line, so that
// they all show as this one.
bool sayWhatLine1Shows(CheckContext &check) {
  State &state = stateOf(check);
  const uint64_t startUp = state.startUp.load(std::memory_order_acquire);
  if (startUp == 0 || check.request() != startUp) return true;
  ZemText line = check.at(kLine);
  const char *carriageReturn = line ? strchr(line, '\r') : nullptr;
  if (!line || !*line)
    ZEM_LOG("Warning: The poem \"%s\" has no lines to show.", ZemLog_quote(state.poem).c_str());
  else if (carriageReturn && carriageReturn[1])
    ZEM_LOG("Warning: The poem \"%s\" has carriage returns inside its line 1: lines end at line feeds only, so "
            "lines that end in a carriage return alone show as one.",
            ZemLog_quote(state.poem).c_str());
  return true;
}

// A click on a version row when the line shows no phrase (a poem without
// lines, a line of spaces) names no phrase: there is no recording to look
// for.
bool admitVersionClick(CheckContext &check) { return ZemListGetCount_ZemInteger(check.at(kOrder)) > 0; }

// A phrase order is a list of positions in the line's phrases as split. The
// drag instance learns the line number sooner than the phrases (the number
// comes with whatever centres are being sent), so after quick line changes
// it can reset to an order made for the previous line's phrases, which
// arrives when the new line's phrases are held: applied, it would repeat or
// drop phrases, and the instance would take the result for the line's
// phrases and keep it. An order that doesn't fit the phrases held is
// ignored; the instance resets again once the new line's centres reach it.
// This compares an order with the phrases it indexes, not an answer with its
// request: a drop's order answers no event of this composition (it comes
// from the drag's own events), and a reset's comes from whichever event
// brought the line number, while the phrases come with another.
bool admitPhraseOrder(CheckContext &check) {
  ZemList_ZemInteger order = *static_cast<const ZemList_ZemInteger *>(check.value());
  ZemList_ZemText phrases = check.at(kPhrases);
  return ZemListGetCount_ZemInteger(order) == ZemListGetCount_ZemText(phrases);
}

constexpr TriggerCheck kTriggerChecks[] = {
    {"RearrangeWhenDragged__NewPhraseOrder", &admitPhraseOrder},
    {"FireOnStart__started", &noteStartUp},
    {"SplitLineIntoPhrases__Phrases", &sayWhatLine1Shows},
    {"SelectVersionWhenClicked__NewSelectedPhraseAndVersion", &admitVersionClick},
};

}  // namespace

const CompositionChecks kChecks = {
    .makeState = &makeState,
    .freeState = &freeState,
    .triggers = kTriggerChecks,
};

}  // namespace zem::composition::top

using zem::composition::TopProgram;

// The trigger functions of every instance: the top level's, then each
// subcomposition instance's with those nested in it.
ZEM_TOP_LEVEL_TRIGGERS(TopProgram, rdMo7k, ZEM_TOP_TRIGGERS)
ZEM_CALCULATE_CENTERS_TRIGGER_FUNCTIONS(TopProgram, Top__CalculateCenters)
ZEM_CALCULATE_LAYER_WIDTHS_TRIGGER_FUNCTIONS(TopProgram, Top__CalculateLayerWidths)
ZEM_MAKE_AUDIO_FILE_NAME_TRIGGER_FUNCTIONS(TopProgram, Top__MakeAudioFileName)
ZEM_MAKE_AUDIO_FILE_NAME_TRIGGER_FUNCTIONS(TopProgram, Top__MakeAudioFileName2)
ZEM_MAKE_INITIAL_PHRASE_ORDER_TRIGGER_FUNCTIONS(TopProgram, Top__MakeInitialPhraseOrder)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(TopProgram, Top__PutTextInLayers)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(TopProgram, Top__PutTextInLayers2)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(TopProgram, Top__PutTextInLayers3)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(TopProgram, Top__PutTextInLayers4)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(TopProgram, Top__PutTextInLayers5)
ZEM_REARRANGE_WHEN_DRAGGED_TRIGGER_FUNCTIONS(TopProgram, Top__RearrangeWhenDragged)
ZEM_SELECT_VERSION_WHEN_CLICKED_TRIGGER_FUNCTIONS(TopProgram, Top__SelectVersionWhenClicked)
ZEM_SPLIT_LINE_INTO_PHRASES_TRIGGER_FUNCTIONS(TopProgram, Top__SplitLineIntoPhrases)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(rdMo7k, TopProgram)
