#pragma once
// ZemKeyedPool: one shared instance per key, made by a factory on the first
// request and handed to every later one until the key is removed. The pool
// neither retains nor destroys what it holds; its users own the instances.
//
// Both operations run synchronously on the pool's serial queue (labelled
// with its name), so two threads asking for the same missing key get the
// same instance and the factory runs once. A null instance is kept like any
// other, so a key whose instance could not be made is not tried again until
// it is removed. A factory must not call its own pool.

#include <map>
#include <string>

#include "platform/dispatch/dispatch.h"

template <typename K, typename V>
class ZemKeyedPool {
 public:
  typedef V (*Factory)(K);

  ZemKeyedPool(const std::string &name, Factory factory)
      : name_(name), factory_(factory), queue_(zem::dispatch::queueCreate(name_.c_str())) {}
  ~ZemKeyedPool() { zem::dispatch::release(queue_); }
  ZemKeyedPool(const ZemKeyedPool &) = delete;
  ZemKeyedPool &operator=(const ZemKeyedPool &) = delete;

  V getSharedInstance(K key) {
    V instance{};
    zem::dispatch::sync(queue_, [&] {
      auto found = instances_.find(key);
      if (found != instances_.end()) {
        instance = found->second;
        return;
      }
      instance = factory_ ? factory_(key) : V{};
      instances_.emplace(key, instance);
    });
    return instance;
  }

  // The instance is neither destroyed nor released.
  void removeSharedInstance(K key) {
    zem::dispatch::sync(queue_, [&] { instances_.erase(key); });
  }

 private:
  std::string name_;
  Factory factory_;
  zem::dispatch::Queue *queue_;
  std::map<K, V> instances_;
};
