#pragma once
// Small helpers for the text tests: holding texts the way a port does and
// reading them (and the lists they give) back as C++ values.

#include <stdint.h>

#include <string>
#include <vector>

#include "framework/heap.h"
#include "type/text.h"

namespace zem::test {

// Holds one reference to a text for the length of a scope, as a port would.
// A text that the operation handed back unchanged (one of its arguments) is
// recognised by the caller and not wrapped.
class HeldText {
 public:
  explicit HeldText(ZemText text) : text_(text) { ZemRetain(text_); }
  ~HeldText() { ZemRelease(text_); }
  HeldText(const HeldText &) = delete;
  HeldText &operator=(const HeldText &) = delete;
  ZemText get() const { return text_; }
  operator ZemText() const { return text_; }
  bool isNull() const { return text_ == nullptr; }
  std::string str() const { return text_ ? std::string(text_) : std::string("<null>"); }

 private:
  ZemText text_;
};

// The text's bytes, or "<null>"; drops the text when nobody else holds it.
inline std::string take(ZemText text) {
  HeldText held(text);
  return held.str();
}

// Drops a text that may be one of `keep` handed back unchanged.
inline std::string takeUnless(ZemText text, std::initializer_list<ZemText> keep) {
  for (ZemText k : keep)
    if (text == k) return text ? std::string(text) : std::string("<null>");
  return take(text);
}

// A list's elements, read through its own count and value functions while
// this holds a reference of its own; drops the list when nobody else holds it.
template <typename Result, typename List, typename T>
std::vector<Result> takeValues(List list, void (*retain)(List), void (*release)(List), uint64_t (*count)(List),
                               T (*value)(List, uint64_t)) {
  retain(list);
  std::vector<Result> values;
  for (uint64_t i = 1; i <= count(list); ++i) values.push_back(value(list, i));
  release(list);
  return values;
}

// takeValues for a ZemList_T, e.g. ZEM_TAKE_LIST_VALUES(int, ZemTextCase, list).
#define ZEM_TAKE_LIST_VALUES(Result, T, list)                                                                  \
  zem::test::takeValues<Result>((list), ZemList_##T##_retain, ZemList_##T##_release, ZemListGetCount_##T, \
                                ZemListGetValue_##T)

}  // namespace zem::test
