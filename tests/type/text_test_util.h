#pragma once
// Small helpers for the text tests: holding texts the way a port does and
// reading them back as std::string.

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

}  // namespace zem::test
