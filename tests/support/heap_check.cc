#include "tests/support/heap_check.h"

#include "framework/heap.h"

namespace zem::test {

HeapCheck::HeapCheck() : before_(ZemHeap_liveCount()) {}

long HeapCheck::leaked() const { return static_cast<long>(ZemHeap_liveCount()) - static_cast<long>(before_); }

}  // namespace zem::test
