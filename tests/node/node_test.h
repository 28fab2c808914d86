#pragma once
// What the node-class tests share: instance data held the way the engine
// holds it (one reference from init to fini), and lists read into vectors.

#include <vector>

#include "framework/heap.h"
#include "type/integer.h"

namespace zem::test {

// Holds an instance made by a class's init: retains it as the engine does,
// runs the class's fini and releases it at the end.
class Instance {
 public:
  Instance(void *made, void (*fini)(void **)) : slot_(made), fini_(fini) { ZemRetain(slot_); }
  ~Instance() {
    fini_(&slot_);
    ZemRelease(slot_);
  }
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;
  void **slot() { return &slot_; }

 private:
  void *slot_;
  void (*fini_)(void **);
};

inline std::vector<ZemInteger> items(ZemList_ZemInteger list) {
  std::vector<ZemInteger> found;
  for (uint64_t i = 1; i <= ZemListGetCount_ZemInteger(list); ++i) found.push_back(ZemListGetValue_ZemInteger(list, i));
  return found;
}

}  // namespace zem::test
