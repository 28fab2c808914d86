/*
 * Offers two separate gauges, the bytes the allocator holds and the framework's count of live heap
 * values since construction.
 */
#include "tests/support/heap_check.h"

#include <malloc.h>

#include "framework/heap.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Both sanitizers' allocators answer this; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zem::test {

size_t heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

HeapCheck::HeapCheck() : before_(ZemHeap_liveCount()) {}

// The casts come before the subtraction so that a drop stays negative: 5 before and 3 now give -2.
long HeapCheck::leaked() const { return static_cast<long>(ZemHeap_liveCount()) - static_cast<long>(before_); }

}  // namespace zem::test
