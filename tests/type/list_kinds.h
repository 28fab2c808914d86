#pragma once
// Three kinds of list element for tables that run over every kind: a plain
// number, a reference-counted text, and a record holding a text (as device,
// screen and window-property records do). Each element stands for a small
// whole-number label, so one table of labels describes a list of any kind.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "framework/heap.h"
#include "tests/type/type_contract_harness.h"
#include "type/contract.h"
#include "type/integer.h"
#include "type/list/list.h"
#include "type/real.h"
#include "type/text.h"

// The record: a name and a weight. Ordered by weight alone, so records of
// equal weight show whether sorting keeps their order; equal when both
// members are. Its summary is the name as it is, so tests choose it freely.
struct ZemTag {
  ZemText name;
  double weight;
};
ZEM_LIST_DECLARE(ZemTag)
ZEM_LIST_DECLARE_ORDER(ZemTag)

inline ZemTag ZemTag_makeFromJson(json_object *js) {
  ZemTag tag{nullptr, 0};
  json_object *member;
  if (zem::type::readMember(js, "name", &member)) tag.name = ZemText_makeFromJson(member);
  if (zem::type::readMember(js, "weight", &member)) tag.weight = ZemReal_makeFromJson(member);
  return tag;
}
inline json_object *ZemTag_getJson(ZemTag tag) {
  json_object *js = json_object_new_object();
  zem::type::addMember(js, "name", ZemText_getJson(tag.name));
  zem::type::addMember(js, "weight", ZemReal_getJson(tag.weight));
  return js;
}
inline char *ZemTag_getSummary(ZemTag tag) { return strdup(tag.name ? tag.name : ""); }
inline void ZemTag_retain(ZemTag tag) { ZemRetain(tag.name); }
inline void ZemTag_release(ZemTag tag) { ZemRelease(tag.name); }
inline bool ZemTag_areEqual(ZemTag a, ZemTag b) { return a.weight == b.weight && ZemText_areEqual(a.name, b.name); }
inline bool ZemTag_isLessThan(ZemTag a, ZemTag b) { return a.weight < b.weight; }

namespace zem::test {

// References held on a heap value that someone holds.
inline int referencesOf(const void *pointer) {
  int count = ZemRetain(pointer);
  ZemRelease(pointer);
  return count - 1;
}

// A label as text: the label's digits; 0 stands for a null text.
inline ZemText labelText(int label) { return label ? ZemText_make(std::to_string(label).c_str()) : nullptr; }
inline int textLabel(ZemText text) { return text ? atoi(text) : 0; }

#define ZEM_TEST_LIST_FUNCTIONS(T)                        \
  using Element = T;                                      \
  using List = ZemList_##T;                               \
  static constexpr const char *name = #T;                 \
  static List create() { return ZemListCreate_##T(); }    \
  static void retain(List l) { ZemList_##T##_retain(l); } \
  static void release(List l) { ZemList_##T##_release(l); }

struct IntegerKind {
  ZEM_TEST_LIST_FUNCTIONS(ZemInteger)
  static Element make(int label) { return label; }
  static int label(Element e) { return static_cast<int>(e); }
  static const void *heapValue(Element) { return nullptr; }
};

struct TextKind {
  ZEM_TEST_LIST_FUNCTIONS(ZemText)
  static Element make(int label) { return labelText(label); }
  static int label(Element e) { return textLabel(e); }
  static const void *heapValue(Element e) { return e; }
};

struct TagKind {
  ZEM_TEST_LIST_FUNCTIONS(ZemTag)
  static Element make(int label) { return ZemTag{labelText(label), static_cast<double>(label)}; }
  static int label(Element e) { return static_cast<int>(e.weight); }
  static const void *heapValue(Element e) { return e.name; }
};

#undef ZEM_TEST_LIST_FUNCTIONS

// Every list operation of one kind, reached through overloads on the list type.
#define ZEM_TEST_LIST_OVERLOADS(T)                                                                                   \
  inline uint64_t countOf(ZemList_##T l) { return ZemListGetCount_##T(l); }                                         \
  inline T valueOf(ZemList_##T l, uint64_t i) { return ZemListGetValue_##T(l, i); }                                 \
  inline void append(ZemList_##T l, T v) { ZemListAppendValue_##T(l, v); }                                          \
  inline void exchange(ZemList_##T l, uint64_t a, uint64_t b) { ZemListExchangeValues_##T(l, a, b); }               \
  inline void shuffle(ZemList_##T l, double chaos) { ZemListShuffle_##T(l, chaos); }                                \
  inline void reverse(ZemList_##T l) { ZemListReverse_##T(l); }                                                     \
  inline ZemList_##T subset(ZemList_##T l, int64_t s, int64_t n) { return ZemListSubset_##T(l, s, n); }             \
  inline void sort(ZemList_##T l) { ZemListSort_##T(l); }                                                           \
  inline bool areEqual(ZemList_##T a, ZemList_##T b) { return ZemList_##T##_areEqual(a, b); }                       \
  inline bool isLessThan(ZemList_##T a, ZemList_##T b) { return ZemList_##T##_isLessThan(a, b); }                   \
  inline ZemList_##T makeFromJson(ZemList_##T, json_object *js) { return ZemList_##T##_makeFromJson(js); }          \
  inline ZemList_##T makeFromString(ZemList_##T, const char *text) { return ZemList_##T##_makeFromString(text); }   \
  inline json_object *getJson(ZemList_##T l) { return ZemList_##T##_getJson(l); }                                   \
  inline char *getString(ZemList_##T l) { return ZemList_##T##_getString(l); }                                      \
  inline char *getSummary(ZemList_##T l) { return ZemList_##T##_getSummary(l); }

ZEM_TEST_LIST_OVERLOADS(ZemInteger)
ZEM_TEST_LIST_OVERLOADS(ZemText)
ZEM_TEST_LIST_OVERLOADS(ZemTag)
#undef ZEM_TEST_LIST_OVERLOADS

// A list of one kind that the test holds for its scope, as a port would;
// a list made as null stays null.
template <typename Kind>
class Held {
 public:
  using List = typename Kind::List;

  // Takes a list that nobody holds yet.
  static Held adopt(List list) {
    Held held;
    held.list_ = list;
    Kind::retain(list);
    return held;
  }
  static Held of(std::initializer_list<int> labels) {
    Held held = adopt(Kind::create());
    for (int label : labels) append(held.list_, Kind::make(label));
    return held;
  }
  static Held of(const std::vector<int> &labels) {
    Held held = adopt(Kind::create());
    for (int label : labels) append(held.list_, Kind::make(label));
    return held;
  }
  static Held null() { return Held(); }

  Held() = default;
  Held(Held &&other) noexcept : list_(other.list_) { other.list_ = nullptr; }
  Held &operator=(Held &&other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  ~Held() { Kind::release(list_); }

  List get() const { return list_; }

  // Labels in order; nullopt for a null list.
  std::optional<std::vector<int>> labels() const {
    if (!list_) return std::nullopt;
    std::vector<int> result;
    for (uint64_t i = 1; i <= countOf(list_); ++i) result.push_back(Kind::label(valueOf(list_, i)));
    return result;
  }

  // References on each element's heap value (the list's one, plus any other).
  std::vector<int> references() const {
    std::vector<int> result;
    for (uint64_t i = 1; i <= countOf(list_); ++i) {
      if (const void *value = Kind::heapValue(valueOf(list_, i))) result.push_back(referencesOf(value));
    }
    return result;
  }

 private:
  List list_ = nullptr;
};

using ListKinds = ::testing::Types<IntegerKind, TextKind, TagKind>;

struct KindNames {
  template <typename Kind>
  static std::string GetName(int) {
    return Kind::name;
  }
};

}  // namespace zem::test
