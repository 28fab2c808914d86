#pragma once
// ZemTriggerSet: the trigger functions that listeners registered for one
// kind of event, fired together with a value. Device libraries keep one per
// kind of event (a window's file drags, an audio stream's time and input).
//
// Every operation runs synchronously on the set's own serial queue, so adding
// or removing from any thread is safe while another thread fires, and fire
// returns once every trigger has returned. Triggers run in ascending order of
// their addresses, whatever order they were added in. The set neither copies
// nor retains what is behind the value: a trigger that keeps a
// reference-counted value retains it itself.
//
// A trigger should not change the set that is firing it; if it does, that
// firing still calls the triggers it started with.

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"

template <typename T, typename C>
class ZemTriggerSet {
 public:
  typedef void (*Trigger)(T);
  typedef void (*TriggerWithContext)(T, C);

  ZemTriggerSet() : queue_(zem::dispatch::queueCreate("ZemTriggerSet")), triggers_(std::make_shared<List>()) {}
  ~ZemTriggerSet() { zem::dispatch::release(queue_); }
  ZemTriggerSet(const ZemTriggerSet &) = delete;
  ZemTriggerSet &operator=(const ZemTriggerSet &) = delete;

  // A trigger already in the set is not added again.
  void addTrigger(Trigger trigger) {
    zem::dispatch::sync(queue_, [&] {
      if (!trigger) return;
      auto at = std::lower_bound(triggers_->begin(), triggers_->end(), trigger, before);
      if (at != triggers_->end() && *at == trigger) return;
      auto changed = std::make_shared<List>(*triggers_);
      changed->insert(changed->begin() + (at - triggers_->begin()), trigger);
      triggers_ = std::move(changed);
    });
  }

  // Also forgets every (trigger, context) pair of this trigger.
  void removeTrigger(Trigger trigger) {
    zem::dispatch::sync(queue_, [&] {
      auto at = std::lower_bound(triggers_->begin(), triggers_->end(), trigger, before);
      if (at != triggers_->end() && *at == trigger) {
        auto changed = std::make_shared<List>(*triggers_);
        changed->erase(changed->begin() + (at - triggers_->begin()));
        triggers_ = std::move(changed);
      }
      std::erase_if(triggersWithContext_, [&](const std::pair<TriggerWithContext, C> &pair) {
        return reinterpret_cast<void (*)()>(pair.first) == reinterpret_cast<void (*)()>(trigger);
      });
    });
  }

  // Triggers plus (trigger, context) pairs; nothing in this system adds
  // pairs, so it counts the triggers.
  int32_t size() {
    int32_t count = 0;
    zem::dispatch::sync(queue_, [&] { count = static_cast<int32_t>(triggers_->size() + triggersWithContext_.size()); });
    return count;
  }

  // Calls every trigger with the value, in address order, on the set's queue.
  void fire(T value) {
    zem::dispatch::sync(queue_, [&] {
      // The list is never changed in place, so a trigger that changes the
      // set leaves this walk alone.
      std::shared_ptr<const List> triggers = triggers_;
      for (Trigger trigger : *triggers) trigger(value);
    });
  }

 private:
  using List = std::vector<Trigger>;
  static bool before(Trigger a, Trigger b) { return std::less<Trigger>()(a, b); }

  zem::dispatch::Queue *queue_;
  std::shared_ptr<const List> triggers_;
  std::vector<std::pair<TriggerWithContext, C>> triggersWithContext_;
};
