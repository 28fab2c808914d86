/*
 * Implements nodes that let events through or hold them back, each by a small record that its init
 * allocates and its later calls reach through the instance slot. The two change filters share one
 * record and the helpers that create it, store the last value and release it at the end. The other
 * two need just a flag: one that a reset can clear, and one that stays set for the life of the
 * instance.
 */
#include "node/event.h"

#include <stdlib.h>

#include "framework/heap.h"
#include "type/contract.h"

namespace {

// The instance data of both change filters.
struct ChangeContext {
  // Guards lastValue: while this is true, the value must be neither compared nor released.
  bool isFirstEvent;
  ZemInteger lastValue;  // unset while isFirstEvent
};

// The flag has to be set by hand, because calloc's zero would mean that a value was already seen,
// and a first value of 0 would then count as unchanged.
void *makeChangeContext(const char *file) {
  auto *context = static_cast<ChangeContext *>(calloc(1, sizeof(ChangeContext)));
  context->isFirstEvent = true;
  ZemRegisterF(context, free, file, 57, "nodeInstanceInit", "context");
  return context;
}

// Stores the value as the last one seen, holding it the way its type is held.
void remember(ChangeContext *context, ZemInteger value) {
  // Retaining before releasing keeps a value alive when the new one is the very one already held.
  ZemInteger_retain(value);
  if (!context->isFirstEvent) ZemInteger_release(context->lastValue);
  context->lastValue = value;
  context->isFirstEvent = false;
}

// Gives back the hold that remember took, if there was one. It leaves the flag as it is, so it
// must run once per instance; the context's own memory was registered with free.
void forget(void **instance) {
  ChangeContext *context = static_cast<ChangeContext *>(*instance);
  if (!context->isFirstEvent) ZemInteger_release(context->lastValue);
}

}  // namespace

extern "C" {

// The instance data is a flag word: whether an event has passed since the
// last reset.
void *zem_event_allowFirst__nodeInstanceInit(void) {
  auto *receivedEvent = static_cast<uint64_t *>(calloc(1, sizeof(uint64_t)));
  ZemRegisterF(receivedEvent, free, "zem.event.allowFirst", 24, "nodeInstanceInit", "receivedEvent");
  return receivedEvent;
}

void zem_event_allowFirst__nodeInstanceEvent(void **instance, bool event, bool reset, bool *firstEvent) {
  uint64_t *receivedEvent = static_cast<uint64_t *>(*instance);
  // The reset comes first, so with both events and the flag at 1, it drops to 0, the event passes,
  // and the flag is 1 again. A reset alone just clears it and puts out nothing.
  if (reset) *receivedEvent = 0;
  // firstEvent is written only when the event passes; otherwise the caller's cell stays as it was.
  if (event && !*receivedEvent) {
    *firstEvent = true;
    *receivedEvent = 1;
  }
}

void zem_event_allowFirst__nodeInstanceFini(void **instance) {}

void *zem_event_changed2_ZemInteger__nodeInstanceInit(void) { return makeChangeContext("zem.event.changed2"); }

// The value's own event is not consulted: "refresh" alone compares as well.
void zem_event_changed2_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger value, bool valueEvent,
                                                      bool *changed) {
  ChangeContext *context = static_cast<ChangeContext *>(*instance);
  // The flag is tested first so that an unset lastValue is never read. The values 3, 3, 5 set
  // changed on the first and third runs and leave it untouched on the second.
  if (context->isFirstEvent || !ZemInteger_areEqual(value, context->lastValue)) *changed = true;
  remember(context, value);
}

void zem_event_changed2_ZemInteger__nodeInstanceFini(void **instance) { forget(instance); }

void *zem_event_allowChanges2_ZemInteger__nodeInstanceInit(void) {
  return makeChangeContext("zem.event.allowChanges2");
}

void zem_event_allowChanges2_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger value, bool valueEvent,
                                                           ZemInteger *changedValue, bool *changedValueEvent) {
  ChangeContext *context = static_cast<ChangeContext *>(*instance);
  // An equal value leaves both outputs unwritten and skips remember, as the stored value already
  // equals it. For 4, 4, 7 the outputs are written with 4 and then 7.
  if (!context->isFirstEvent && ZemInteger_areEqual(value, context->lastValue)) return;
  *changedValue = value;
  *changedValueEvent = true;
  remember(context, value);
}

void zem_event_allowChanges2_ZemInteger__nodeInstanceFini(void **instance) { forget(instance); }

// The instance data is one byte: whether the instance has fired.
void *zem_event_fireOnStart__nodeInstanceInit(void) {
  auto *hasStarted = static_cast<bool *>(calloc(1, sizeof(bool)));
  ZemRegisterF(hasStarted, free, "zem.event.fireOnStart", 25, "nodeInstanceInit", "hasStarted");
  return hasStarted;
}

// Nothing reaches this node but "refresh", and that does nothing.
void zem_event_fireOnStart__nodeInstanceEvent(void **instance, void (*started)(void)) {}

void zem_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void)) {
  bool *hasStarted = static_cast<bool *>(*instance);
  // No function here clears the flag, so later starts of the same instance end at this line.
  if (*hasStarted) return;
  *hasStarted = true;
  // Called after the flag is set, so a start that arrives from within this call returns early
  // instead of firing again.
  started();
}

void zem_event_fireOnStart__nodeInstanceFini(void **instance) {}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_event_allowFirst,
                   R"({"title":"Allow First Event","keywords":["once","first","block","filter","gate","reset"],)"
                   R"("version":"1.0.0"})")
ZEM_MODULE_DETAILS(zem_event_changed2_ZemInteger,
                   R"({"title":"Changed","keywords":["different","compare","detect","update","filter"],)"
                   R"("version":"2.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})")
ZEM_MODULE_DETAILS(zem_event_allowChanges2_ZemInteger,
                   R"({"title":"Allow Changes","keywords":["different","filter","block","duplicate","unique"],)"
                   R"("version":"2.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})")
ZEM_MODULE_DETAILS(zem_event_fireOnStart,
                   R"({"title":"Fire on Start","keywords":["begin","launch","initial","once","start"],)"
                   R"("version":"1.0.0"})")
