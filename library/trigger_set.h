#pragma once
// A set of trigger functions of one argument type, fired together.
//
// Device modules keep one per kind of event (a window's file drags, an audio
// stream's time and input channels); listeners add their trigger functions
// and the device fires every one of them with each value. Every operation
// runs synchronously on the set's own serial queue, so a trigger added or
// removed from another thread waits for a firing under way to end, and a
// firing is not joined by triggers added meanwhile.
//
// Triggers are called in ascending order of their addresses, not in the
// order they were added. The value belongs to the caller of fire(): a trigger
// that keeps a reference-counted value retains it itself.
//
// A trigger runs on the firing thread, inside the set's queue, so it must
// return quickly and should not call back into the set that fires it; if it
// does, the change applies from the next firing.

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"

template <typename T, typename C = void *>
class ZemTriggerSet {
 public:
  using Trigger = void (*)(T);

  ZemTriggerSet() : queue(zem::dispatch::queueCreate("ZemTriggerSet")), triggers(std::make_shared<const List>()) {}
  ~ZemTriggerSet() { zem::dispatch::release(queue); }
  ZemTriggerSet(const ZemTriggerSet &) = delete;
  ZemTriggerSet &operator=(const ZemTriggerSet &) = delete;

  // A trigger already in the set is not added again; null is never added.
  void addTrigger(Trigger trigger) {
    if (!trigger) return;
    zem::dispatch::sync(queue, [&] {
      auto at = std::lower_bound(triggers->begin(), triggers->end(), trigger, before);
      if (at != triggers->end() && *at == trigger) return;
      auto changed = std::make_shared<List>(*triggers);
      changed->insert(changed->begin() + (at - triggers->begin()), trigger);
      triggers = std::move(changed);
    });
  }

  // Removing a trigger that is not in the set changes nothing.
  void removeTrigger(Trigger trigger) {
    zem::dispatch::sync(queue, [&] {
      auto at = std::lower_bound(triggers->begin(), triggers->end(), trigger, before);
      if (at == triggers->end() || *at != trigger) return;
      auto changed = std::make_shared<List>(*triggers);
      changed->erase(changed->begin() + (at - triggers->begin()));
      triggers = std::move(changed);
    });
  }

  int32_t size() {
    int32_t count = 0;
    zem::dispatch::sync(queue, [&] { count = static_cast<int32_t>(triggers->size()); });
    return count;
  }

  // Returns after every trigger has returned.
  void fire(T value) {
    zem::dispatch::sync(queue, [&] {
      // The list is replaced, never changed in place, so a trigger that adds
      // or removes triggers cannot disturb this walk.
      std::shared_ptr<const List> current = triggers;
      for (Trigger trigger : *current) trigger(value);
    });
  }

 private:
  using List = std::vector<Trigger>;

  // Function pointers are ordered by address through std::less, which gives
  // a total order where the built-in comparison does not promise one.
  static bool before(Trigger a, Trigger b) {
    return std::less<const void *>()(reinterpret_cast<const void *>(a), reinterpret_cast<const void *>(b));
  }

  zem::dispatch::Queue *queue;
  // Touched only on the queue.
  std::shared_ptr<const List> triggers;
};
