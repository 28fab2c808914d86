#pragma once
// Counts heap values registered while the object lives and not freed since:
// a test that made and dropped its values ends with leaked() == 0.

namespace zem::test {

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
