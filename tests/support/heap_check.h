#pragma once
// Counts heap values registered while the object lives and not freed since:
// a test that made and dropped its values ends with leaked() == 0.

#include <stddef.h>

namespace zem::test {

// Bytes the allocator has handed out and not had back, blocks it mapped on
// their own included (a large picture is one), under a sanitizer's
// allocator as well as the C library's.
size_t heapBytesInUse();

class HeapCheck {
 public:
  HeapCheck();
  // Values registered since construction and still alive (negative when the
  // test freed values that were made before it).
  long leaked() const;

 private:
  unsigned long before_;
};

}  // namespace zem::test
