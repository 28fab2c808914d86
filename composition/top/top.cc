// The exported functions of the top-level composition: its trigger workers,
// one trigger function per trigger port of every instance, and the entry
// points the runtime looks up by name. The program's set-up is stamped last,
// after every trigger function.

#include "composition/top/top.h"

#include "composition/engine/engine.h"

namespace zem::composition::top {
namespace {

const CheckPort<ZemList_ZemText> kPhrases(kTop, "HoldList8__newValue");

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
};

}  // namespace

const CompositionChecks kChecks = {
    .triggers = kTriggerChecks,
};

}  // namespace zem::composition::top

using zem::composition::kTop;
using zem::composition::TopProgram;

// A row stamps the trigger function of its port in its instance and, for the
// top level, the port's trigger worker (those of subcompositions live with
// them).
#define ZEM_TOP_WORKER_rdMo7k(name) ZEM_TRIGGER_WORKER(kTop, rdMo7k__##name)
#define ZEM_TOP_WORKER_tolvanrik_calculateCenters(name)
#define ZEM_TOP_WORKER_tolvanrik_calculateLayerWidths(name)
#define ZEM_TOP_WORKER_tolvanrik_getIndexOfPhraseAtPoint(name)
#define ZEM_TOP_WORKER_tolvanrik_getIndexOfVersionAtPoint(name)
#define ZEM_TOP_WORKER_tolvanrik_makeAudioFileName(name)
#define ZEM_TOP_WORKER_tolvanrik_makeInitialPhraseOrder(name)
#define ZEM_TOP_WORKER_tolvanrik_putTextInLayers(name)
#define ZEM_TOP_WORKER_tolvanrik_rearrangeWhenDragged(name)
#define ZEM_TOP_WORKER_tolvanrik_selectVersionWhenClicked(name)
#define ZEM_TOP_WORKER_tolvanrik_splitLineIntoPhrases(name)

#define ZEM_TOP_TRIGGER(path, prefix, node, port, Type)                               \
  ZEM_TRIGGER_FUNCTION(TopProgram, path##__##prefix##__##node##__##port, Type) \
  ZEM_TOP_WORKER_##prefix(node##__##port)
#define ZEM_TOP_EVENT_TRIGGER(path, prefix, node, port)                               \
  ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, path##__##prefix##__##node##__##port) \
  ZEM_TOP_WORKER_##prefix(node##__##port)

#include "composition/top/trigger_functions.inc"

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(rdMo7k, TopProgram)
