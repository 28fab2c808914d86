#pragma once
// One shared instance per key, made by a factory on the first request.
//
// The audio library keeps one pool that maps a device id to the one open
// stream of that device. Instances are heap values (framework/heap.h): every
// request hands the caller one reference of its own, taken inside the pool,
// so a holder elsewhere that drops the last reference at the same moment
// cannot free the instance between the lookup and the caller's retain. An
// instance whose last release has already begun is as good as gone: the
// request makes a new one in its place. The dying instance's deallocator
// leaves the pool with removeSharedInstance(key, instance), which only
// erases the key while it still names that instance.
//
// A null instance from the factory is not kept: the next request for the key
// calls the factory again, so a device that couldn't be opened (no sound
// server yet) is opened once it can be.
//
// Both operations run synchronously on the pool's own serial queue, and the
// factory runs there with the requesting caller waiting: two threads asking
// for the same missing key get the same instance from one factory call.

#include <functional>
#include <map>
#include <string>

#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"

template <typename K, typename V>
class ZemKeyedPool {
 public:
  using Factory = std::function<V(K)>;

  ZemKeyedPool(std::string name, Factory factory)
      : name(std::move(name)), factory(std::move(factory)), queue(zem::dispatch::queueCreate(this->name.c_str())) {}
  ~ZemKeyedPool() { zem::dispatch::release(queue); }
  ZemKeyedPool(const ZemKeyedPool &) = delete;
  ZemKeyedPool &operator=(const ZemKeyedPool &) = delete;

  // The instance for the key, with one reference for the caller (null when
  // the factory gave null for this key).
  V getSharedInstance(K key) {
    V instance{};
    zem::dispatch::sync(queue, [&] {
      auto found = instances.find(key);
      // Still alive: the retain is the caller's. Dying: make a new one.
      if (found != instances.end() && ZemRetainUnlessDying(found->second) > 0) {
        instance = found->second;
        return;
      }
      instance = factory(key);
      // The factory may have called back into this pool (a failure path that
      // releases what it made), so the entry is looked up again.
      if (instance) {
        instances[key] = instance;
        ZemRetain(instance);
      } else {
        instances.erase(key);
      }
    });
    return instance;
  }

  // Forgets the key, whatever it names. The instance is neither destroyed
  // nor released.
  void removeSharedInstance(K key) {
    zem::dispatch::sync(queue, [&] { instances.erase(key); });
  }

  // Forgets the key only while it still names this instance: for the
  // instance's deallocator, which must not drop a newer instance that a
  // request made for the same key while this one was dying.
  void removeSharedInstance(K key, V instance) {
    zem::dispatch::sync(queue, [&] {
      auto found = instances.find(key);
      if (found != instances.end() && found->second == instance) instances.erase(found);
    });
  }

 private:
  std::string name;
  Factory factory;
  zem::dispatch::Queue *queue;
  // Touched only on the queue.
  std::map<K, V> instances;
};
