#pragma once
// Lists a test makes from vectors and holds for as long as the holder lives,
// and lists read back into vectors.

#include <string>
#include <vector>

#include "framework/heap.h"
#include "type/boolean.h"
#include "type/integer.h"
#include "type/real.h"
#include "type/text.h"

namespace zem::test {

// Holds one reference, as a port holds its value.
template <typename List, void (*Release)(List)>
class Held {
 public:
  explicit Held(List list) : list_(list) { ZemRetain(list_); }
  ~Held() { Release(list_); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  operator List() const { return list_; }

 private:
  List list_;
};

template <typename List, typename T, List (*Create)(), void (*Append)(List, T), void (*Release)(List)>
Held<List, Release> held(const std::vector<T> &items) {
  List list = Create();
  for (const T &item : items) Append(list, item);
  return Held<List, Release>(list);
}

inline auto booleans(const std::vector<ZemBoolean> &items) {
  return held<ZemList_ZemBoolean, ZemBoolean, ZemListCreate_ZemBoolean, ZemListAppendValue_ZemBoolean,
              ZemList_ZemBoolean_release>(items);
}
inline auto integers(const std::vector<ZemInteger> &items) {
  return held<ZemList_ZemInteger, ZemInteger, ZemListCreate_ZemInteger, ZemListAppendValue_ZemInteger,
              ZemList_ZemInteger_release>(items);
}
inline auto reals(const std::vector<ZemReal> &items) {
  return held<ZemList_ZemReal, ZemReal, ZemListCreate_ZemReal, ZemListAppendValue_ZemReal,
              ZemList_ZemReal_release>(items);
}
// Each text is new and held by the list alone; a null pointer stands for a
// null item.
inline Held<ZemList_ZemText, ZemList_ZemText_release> texts(const std::vector<const char *> &items) {
  ZemList_ZemText list = ZemListCreate_ZemText();
  for (const char *item : items) ZemListAppendValue_ZemText(list, item ? ZemText_make(item) : nullptr);
  return Held<ZemList_ZemText, ZemList_ZemText_release>(list);
}

inline std::vector<ZemInteger> integerItems(ZemList_ZemInteger list) {
  const ZemInteger *items = ZemListGetData_ZemInteger(list);
  return items ? std::vector<ZemInteger>(items, items + ZemListGetCount_ZemInteger(list)) : std::vector<ZemInteger>{};
}
inline std::vector<ZemReal> realItems(ZemList_ZemReal list) {
  const ZemReal *items = ZemListGetData_ZemReal(list);
  return items ? std::vector<ZemReal>(items, items + ZemListGetCount_ZemReal(list)) : std::vector<ZemReal>{};
}
// A null item reads as "(null)".
inline std::vector<std::string> textItems(ZemList_ZemText list) {
  std::vector<std::string> found;
  for (uint64_t i = 1; i <= ZemListGetCount_ZemText(list); ++i) {
    ZemText item = ZemListGetValue_ZemText(list, i);
    found.push_back(item ? item : "(null)");
  }
  return found;
}

}  // namespace zem::test
