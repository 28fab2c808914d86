#pragma once
// The list functions of an element type, reached through the element type, so
// that one template serves every specialisation of a list node class:
//
//   using Items = zem::node::ListOf<ZemText>;
//   Items::List list = Items::create();
//
// One line per element type below. A type whose C++ type another element type
// shares (ZemUrl is ZemText) cannot have a line of its own.

#include <stdint.h>

#include "library/layer.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/integer.h"
#include "type/real.h"
#include "type/text.h"
#include "type/window_property.h"

namespace zem::node {

template <typename T>
struct ListOf;

// Lists made here are new and registered, with no reference of their own.
#define ZEM_NODE_LIST_OF(T)                                                                                       \
  template <>                                                                                                     \
  struct ListOf<T> {                                                                                              \
    using Item = T;                                                                                               \
    using List = ZemList_##T;                                                                                     \
    static List create() { return ZemListCreate_##T(); }                                                          \
    /* Every item all-zero, to be written through data(); null when too large. */                                 \
    static List createWithCount(uint64_t count) { return ZemListCreateWithCount_##T(count, T{}); }                \
    static List copy(List list) { return ZemListCopy_##T(list); }                                                 \
    static List subset(List list, int64_t start, int64_t count) { return ZemListSubset_##T(list, start, count); } \
    static T *data(List list) { return ZemListGetData_##T(list); }                                                \
    static uint64_t count(List list) { return ZemListGetCount_##T(list); }                                        \
    static T value(List list, uint64_t index) { return ZemListGetValue_##T(list, index); }                        \
    static void setValue(List list, T value, uint64_t index, bool grow) {                                         \
      ZemListSetValue_##T(list, value, index, grow);                                                              \
    }                                                                                                             \
    static void insertValue(List list, T value, uint64_t index) { ZemListInsertValue_##T(list, value, index); }   \
    static void prependValue(List list, T value) { ZemListPrependValue_##T(list, value); }                        \
    static void appendValue(List list, T value) { ZemListAppendValue_##T(list, value); }                          \
    static void retain(List list) { ZemList_##T##_retain(list); }                                                 \
    static void release(List list) { ZemList_##T##_release(list); }                                               \
    /* For items written through data(), which the list then holds. */                                            \
    static void retainItem(T value) { T##_retain(value); }                                                        \
  };

ZEM_NODE_LIST_OF(ZemBoolean)
ZEM_NODE_LIST_OF(ZemColor)
ZEM_NODE_LIST_OF(ZemInteger)
ZEM_NODE_LIST_OF(ZemLayer)
ZEM_NODE_LIST_OF(ZemReal)
ZEM_NODE_LIST_OF(ZemText)
ZEM_NODE_LIST_OF(ZemWindowProperty)

// The 1-based position a node's integer input names; positions below 1 read
// as 0, which the list functions take as the first item.
inline uint64_t listPosition(ZemInteger position) { return position < 0 ? 0 : static_cast<uint64_t>(position); }

}  // namespace zem::node
