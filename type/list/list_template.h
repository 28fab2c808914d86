#pragma once
// The one template behind every list type ZemList_<T>.
//
// Adding a member for a new element type ZemFoo takes one line in the file
// of ZemFoo's type module, type/list/members/<module>.cc, next to the include
// of its header (which declares the list with ZEM_LIST_DECLARE(ZemFoo)). One
// file per type module, so that the members compile side by side and a
// change to one type's header recompiles only the lists it declares (the
// lists of the types that library/ makes, images, layers and scene objects,
// are in library/list_members/):
//
//   ZEM_LIST_MEMBER(ZemFoo, PLAIN, UNSORTED)
//
// The second argument is REFERENCES when a ZemFoo holds heap values (texts,
// images, records with text members): the list then retains each element
// with ZemFoo_retain when it enters and releases it with ZemFoo_release when
// it leaves; REFERENCES_IN_PLACE does the same with ZemFoo_retainAt and
// ZemFoo_releaseAt, which take the element where it lies (for large records).
// PLAIN elements are only copied. The third argument is SORTABLE
// when ZemFoo has both ZemFoo_areEqual and ZemFoo_isLessThan (its header then
// also has ZEM_LIST_DECLARE_ORDER(ZemFoo)); the member gets a sort and the two
// list comparisons. The line makes every exported ZemList... function of the
// member with C linkage (declared again, so that the definitions always match
// the declarations), and the ZemList_ZemFoo__moduleDetails symbol. The read of
// a null or empty list gives ZemFoo_makeFromJson(nullptr), the type's default.
// The JSON, text and summary forms are built from ZemFoo_makeFromJson,
// ZemFoo_getJson and ZemFoo_getSummary, which every type module has.
//
// Layout: one allocation holds the list record and, right after it, room for
// the elements it was made with; a list that outgrows that room moves its
// elements to an array of their own that grows geometrically. So copies and
// lists of known length are single allocations, appends are amortised O(1),
// and only the list itself is registered with the heap service.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/app.h"
#include "framework/heap.h"
#include "type/contract.h"
#include "type/integer.h"
#include "type/list/list.h"

namespace zem::list {

template <typename Member>
class List {
 public:
  using T = typename Member::Element;
  using Handle = typename Member::Handle;

  // Elements are moved with memcpy and zero-filled with memset.
  static_assert(std::is_trivially_copyable_v<T>, "list elements are plain C values and records");

  static Handle create() { return publish(allocate(kCreateCapacity), 136, Member::createName, "l"); }

  static Handle createWithCount(uint64_t count) {
    // Every element starts all-zero: safe to release if the caller never
    // writes it, and never retained.
    Object *list = allocate(count);
    if (list) {
      memset(static_cast<void *>(list->begin), 0, count * sizeof(T));
      list->count = count;
    }
    return publish(list, 143, Member::createWithCountName, "l");
  }

  static Handle copy(Handle handle) {
    const Object *source = object(handle);
    if (!source) return nullptr;
    return duplicate(source->begin, source->count, 155, Member::copyName);
  }

  // The deallocator the heap service calls at the last release.
  static void destroy(void *pointer) {
    Object *list = static_cast<Object *>(pointer);
    if (!list) return;
    releaseAll(list);
    if (list->begin != list->inlineElements()) free(list->begin);
    free(list);
  }

  static T *data(Handle handle) {
    Object *list = object(handle);
    return list && list->count ? list->begin : nullptr;
  }

  static uint64_t count(Handle handle) {
    const Object *list = object(handle);
    return list ? list->count : 0;
  }

  static T value(Handle handle, uint64_t index) {
    const Object *list = object(handle);
    if (!list || list->count == 0) return Member::makeDefault();
    return list->begin[clampedOffset(index, list->count)];
  }

  static void removeAll(Handle handle) {
    if (Object *list = object(handle)) releaseAll(list);
  }

  static void setValue(Handle handle, T value, uint64_t index, bool expandListIfNeeded) {
    Object *list = object(handle);
    if (!list || (!expandListIfNeeded && list->count == 0)) return;
    uint64_t offset = index == 0 ? 0 : index - 1;
    if (expandListIfNeeded && offset >= list->count) {
      if (!reserve(list, offset + 1)) return;
      memset(static_cast<void *>(list->begin + list->count), 0, (offset - list->count) * sizeof(T));
      list->begin[offset] = value;
      list->count = offset + 1;
      retain(value);
      return;
    }
    if (offset >= list->count) offset = list->count - 1;
    T replaced = list->begin[offset];
    list->begin[offset] = value;
    // Retain before release: replacing an element by itself (or by a record
    // sharing its heap values) must not free it in between.
    retain(value);
    release(replaced);
  }

  static void insertValue(Handle handle, T value, uint64_t index) {
    Object *list = object(handle);
    if (!list) return;
    uint64_t offset = index == 0 ? 0 : std::min(index - 1, list->count);
    insertAt(list, value, offset);
  }

  static void prependValue(Handle handle, T value) {
    if (Object *list = object(handle)) insertAt(list, value, 0);
  }

  static void appendValue(Handle handle, T value) {
    Object *list = object(handle);
    if (!list || !reserve(list, list->count + 1)) return;
    list->begin[list->count++] = value;
    retain(value);
  }

  static void removeFirstValue(Handle handle) {
    Object *list = object(handle);
    if (list && list->count) removeAt(list, 0);
  }

  static void removeLastValue(Handle handle) {
    Object *list = object(handle);
    if (list && list->count) removeAt(list, list->count - 1);
  }

  static void removeValue(Handle handle, uint64_t index) {
    Object *list = object(handle);
    if (!list || index == 0 || index > list->count) return;
    removeAt(list, index - 1);
  }

  // Reordering moves elements by value: each keeps the one reference the list
  // holds for it, so nothing is retained or released.

  static void exchangeValues(Handle handle, uint64_t first, uint64_t second) {
    Object *list = object(handle);
    if (!list || list->count == 0) return;
    std::swap(list->begin[clampedOffset(first, list->count)], list->begin[clampedOffset(second, list->count)]);
  }

  // A forward Fisher-Yates shuffle cut short after ceil(count x chaos) steps,
  // so a low chaos only stirs the front of the list.
  static void shuffle(Handle handle, double chaos) {
    Object *list = object(handle);
    if (!list || list->count == 0) return;
    double fraction = chaos > 0 ? std::min(chaos, 1.0) : 0;  // NaN gives 0
    double steps = static_cast<double>(list->count) * fraction;
    ZemInteger last = static_cast<ZemInteger>(list->count - 1);
    for (uint64_t i = 0; static_cast<double>(i) < steps; ++i) {
      // Equal bounds on the last step give i without a draw.
      auto j = static_cast<uint64_t>(ZemInteger_random(static_cast<ZemInteger>(i), last));
      std::swap(list->begin[i], list->begin[j]);
    }
  }

  static void reverse(Handle handle) {
    Object *list = object(handle);
    if (list) std::reverse(list->begin, list->begin + list->count);
  }

  // The elements at the positions that lie both in the window and in the list;
  // null, not an empty list, when there are none.
  static Handle subset(Handle handle, int64_t startIndex, int64_t itemCount) {
    const Object *source = object(handle);
    if (!source || source->count == 0) return nullptr;
    // Wide enough that no start and count can overflow.
    __int128 first = static_cast<__int128>(startIndex) - 1;
    __int128 last = first + itemCount - 1;
    first = std::max<__int128>(first, 0);
    last = std::min<__int128>(last, source->count - 1);
    if (first > last) return nullptr;
    return duplicate(source->begin + static_cast<uint64_t>(first), static_cast<uint64_t>(last - first + 1), 412,
                     Member::subsetName);
  }

  // Stable, so equal elements keep their order; merging also stays inside
  // the list when the element order is not a strict weak order (NaN).
  static void sort(Handle handle) {
    Object *list = object(handle);
    if (!list || list->count < 2) return;
    std::stable_sort(list->begin, list->begin + list->count,
                     [](const T &a, const T &b) { return Member::isLessThan(a, b); });
  }

  static bool areEqual(Handle handleA, Handle handleB) {
    const Object *a = object(handleA);
    const Object *b = object(handleB);
    if (!a || !b) return !a && !b;
    if (a->count != b->count) return false;
    for (uint64_t i = 0; i < a->count; ++i) {
      if (!Member::areEqual(a->begin[i], b->begin[i])) return false;
    }
    return true;
  }

  static bool isLessThan(Handle handleA, Handle handleB) {
    const Object *a = object(handleA);
    const Object *b = object(handleB);
    if (!a || !b) return !a && b;
    if (a->count != b->count) return a->count < b->count;
    for (uint64_t i = 0; i < a->count; ++i) {
      if (Member::isLessThan(a->begin[i], b->begin[i])) return true;
      if (Member::isLessThan(b->begin[i], a->begin[i])) return false;
    }
    return false;
  }

  // Anything but a JSON array gives a new empty list; every entry gives one
  // element, whatever the element type makes of it (a JSON null entry arrives
  // as a null pointer). The list takes the one reference to each element.
  static Handle makeFromJson(json_object *js) {
    Handle handle = create();
    Object *list = object(handle);
    if (!list || json_object_get_type(js) != json_type_array) return handle;
    size_t entries = json_object_array_length(js);
    if (!reserve(list, entries)) return handle;
    for (size_t i = 0; i < entries; ++i) appendValue(handle, Member::makeFromJson(json_object_array_get_idx(js, i)));
    return handle;
  }

  // An element whose JSON form is null stands as a null entry.
  static json_object *getJson(Handle handle) {
    json_object *array = json_object_new_array();
    const Object *list = object(handle);
    for (uint64_t i = 0; list && i < list->count; ++i) json_object_array_add(array, Member::getJson(list->begin[i]));
    return array;
  }

  static Handle makeFromString(const char *text) { return zem::type::makeFromString(text, makeFromJson); }
  static char *getString(Handle handle) { return zem::type::getString(handle, getJson); }

  // At most kSummaryItems items, and an item only while the element summaries
  // taken so far come to at most kSummaryBytes: the element that crosses the
  // budget is still shown whole. The head always counts every element.
  static char *summary(Handle handle) {
    const Object *list = object(handle);
    if (!list || list->count == 0) return zem::type::copySummary("(empty list)");
    uint64_t count = list->count;
    std::string text = "List containing " + std::to_string(count) + (count == 1 ? " item: <ul>" : " items: <ul>");
    uint64_t bytes = 0;
    uint64_t i = 0;
    for (; i < count && i < kSummaryItems && bytes <= kSummaryBytes; ++i) {
      char *item = Member::getSummary(list->begin[i]);
      size_t length = item ? strlen(item) : 0;
      if (strspn(item ? item : "", " ") == length) {
        text += "<li>&nbsp;</li>";
      } else {
        text += "<li>";
        text.append(item, length);
        text += "</li>";
      }
      free(item);
      bytes += length;
    }
    if (i < count) text += "<li>\xE2\x80\xA6</li>";  // U+2026
    text += "</ul>";
    return zem::type::copySummary(text.c_str());
  }

 private:
  struct Object {
    T *begin;
    uint64_t count;
    uint64_t capacity;

    T *inlineElements() { return reinterpret_cast<T *>(reinterpret_cast<char *>(this) + kInlineOffset); }
  };

  static constexpr size_t kInlineOffset = (sizeof(Object) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= alignof(max_align_t), "malloc must align the inline elements");
  // A new empty list has room for what fits in one 64-byte allocation.
  static constexpr uint64_t kCreateCapacity =
      sizeof(T) <= 64 - kInlineOffset ? (64 - kInlineOffset) / sizeof(T) : 0;
  static constexpr uint64_t kMaxCount = (PTRDIFF_MAX - kInlineOffset) / sizeof(T);
  static constexpr uint64_t kMinGrowth = 8;
  static constexpr uint64_t kSummaryItems = 20;
  static constexpr uint64_t kSummaryBytes = 400;

  static Object *object(Handle handle) { return const_cast<Object *>(reinterpret_cast<const Object *>(handle)); }

  static void retain(const T &value) {
    if constexpr (Member::holdsReferences) Member::retain(value);
  }
  static void release(const T &value) {
    if constexpr (Member::holdsReferences) Member::release(value);
  }

  static size_t clampedOffset(uint64_t index, uint64_t count) {
    if (index == 0) return 0;
    return index <= count ? index - 1 : count - 1;
  }

  static Object *allocate(uint64_t capacity) {
    if (capacity > kMaxCount) {
      ZEM_LOG("Error: a list of %llu elements is too large to make", static_cast<unsigned long long>(capacity));
      return nullptr;
    }
    Object *list = static_cast<Object *>(malloc(kInlineOffset + capacity * sizeof(T)));
    if (!list) {
      ZEM_LOG("Error: out of memory making a list of %llu elements", static_cast<unsigned long long>(capacity));
      return nullptr;
    }
    list->begin = list->inlineElements();
    list->count = 0;
    list->capacity = capacity;
    return list;
  }

  // A new list of the `count` elements at `from`, holding its own reference to
  // each of them.
  static Handle duplicate(const T *from, uint64_t count, unsigned line, const char *function) {
    Object *newList = allocate(std::max(count, kCreateCapacity));
    if (!newList) return nullptr;
    if (count) memcpy(static_cast<void *>(newList->begin), from, count * sizeof(T));
    newList->count = count;
    Handle handle = publish(newList, line, function, "newList");
    if constexpr (Member::holdsReferences) {
      for (uint64_t i = 0; i < count; ++i) Member::retain(newList->begin[i]);
    }
    return handle;
  }

  // The registration counts no reference: the caller retains the new list.
  static Handle publish(Object *list, unsigned line, const char *function, const char *expression) {
    if (list) ZemRegisterF(list, destroy, Member::file, line, function, expression);
    return reinterpret_cast<Handle>(list);
  }

  // Room for `needed` elements; false (list unchanged) when it cannot be had.
  static bool reserve(Object *list, uint64_t needed) {
    if (needed <= list->capacity) return true;
    if (needed > kMaxCount) {
      ZEM_LOG("Error: a list cannot grow to %llu elements", static_cast<unsigned long long>(needed));
      return false;
    }
    uint64_t capacity = std::max({needed, kMinGrowth, std::min(list->capacity * 2, kMaxCount)});
    T *elements;
    if (list->begin == list->inlineElements()) {
      elements = static_cast<T *>(malloc(capacity * sizeof(T)));
      if (elements && list->count) memcpy(static_cast<void *>(elements), list->begin, list->count * sizeof(T));
    } else {
      elements = static_cast<T *>(realloc(static_cast<void *>(list->begin), capacity * sizeof(T)));
    }
    if (!elements) {
      ZEM_LOG("Error: out of memory growing a list to %llu elements", static_cast<unsigned long long>(capacity));
      return false;
    }
    list->begin = elements;
    list->capacity = capacity;
    return true;
  }

  static void insertAt(Object *list, T value, uint64_t offset) {
    if (!reserve(list, list->count + 1)) return;
    T *at = list->begin + offset;
    memmove(static_cast<void *>(at + 1), at, (list->count - offset) * sizeof(T));
    *at = value;
    ++list->count;
    retain(value);
  }

  // The element leaves the list before it is released, so a release that
  // frees it never sees it still stored.
  static void removeAt(Object *list, uint64_t offset) {
    T removed = list->begin[offset];
    T *at = list->begin + offset;
    memmove(static_cast<void *>(at), at + 1, (list->count - offset - 1) * sizeof(T));
    --list->count;
    release(removed);
  }

  // Last first, so nothing is shifted; the storage is kept for later appends.
  static void releaseAll(Object *list) {
    if constexpr (Member::holdsReferences) {
      while (list->count) Member::release(list->begin[--list->count]);
    } else {
      list->count = 0;
    }
  }
};

}  // namespace zem::list

#define ZEM_LIST_ELEMENTS_PLAIN false
#define ZEM_LIST_ELEMENTS_REFERENCES true
// Large records whose type has T_retainAt and T_releaseAt: elements are
// retained and released where they lie instead of being copied for the call.
#define ZEM_LIST_ELEMENTS_REFERENCES_IN_PLACE true

#define ZEM_LIST_MEMBER_RETAIN_PLAIN(T)                         \
  static void retain(const T &value) { T##_retain(value); }          \
  static void release(const T &value) { T##_release(value); }
#define ZEM_LIST_MEMBER_RETAIN_REFERENCES(T) ZEM_LIST_MEMBER_RETAIN_PLAIN(T)
#define ZEM_LIST_MEMBER_RETAIN_REFERENCES_IN_PLACE(T)           \
  static void retain(const T &value) { T##_retainAt(&value); }       \
  static void release(const T &value) { T##_releaseAt(&value); }

#define ZEM_LIST_MEMBER(T, ELEMENTS, ORDER)                                                                    \
  ZEM_LIST_DECLARE(T)                                                                                          \
  namespace {                                                                                                  \
  struct ZemListMember_##T {                                                                                   \
    using Element = T;                                                                                         \
    using Handle = ZemList_##T;                                                                                \
    static constexpr bool holdsReferences = ZEM_LIST_ELEMENTS_##ELEMENTS;                                      \
    static constexpr const char *file = "ZemList_" #T ".cc";                                                   \
    static constexpr const char *createName = "ZemListCreate_" #T;                                             \
    static constexpr const char *createWithCountName = "ZemListCreateWithCount_" #T;                           \
    static constexpr const char *copyName = "ZemListCopy_" #T;                                                 \
    static constexpr const char *subsetName = "ZemListSubset_" #T;                                             \
    ZEM_LIST_MEMBER_RETAIN_##ELEMENTS(T)                                                                  \
    static T makeDefault() { return T##_makeFromJson(nullptr); }                                               \
    static T makeFromJson(json_object *js) { return T##_makeFromJson(js); }                                    \
    static json_object *getJson(T value) { return T##_getJson(value); }                                        \
    static char *getSummary(T value) { return T##_getSummary(value); }                                         \
    ZEM_LIST_ORDER_MEMBERS_##ORDER(T)                                                                          \
  };                                                                                                           \
  using ZemListOf_##T = ::zem::list::List<ZemListMember_##T>;                                                  \
  }                                                                                                            \
  ZEM_MODULE_DETAILS(ZemList_##T, "{\"title\":\"List of " #T " elements\",\"keywords\":[],"                     \
                                  "\"version\":\"1.0.0\",\"dependencies\":[\"ZemInteger\"]}")                  \
  extern "C" {                                                                                                 \
  ZemList_##T ZemListCreate_##T(void) { return ZemListOf_##T::create(); }                                      \
  ZemList_##T ZemListCreateWithCount_##T(uint64_t count, T) { return ZemListOf_##T::createWithCount(count); }  \
  ZemList_##T ZemListCopy_##T(ZemList_##T list) { return ZemListOf_##T::copy(list); }                          \
  void ZemList_##T##_retain(ZemList_##T list) { ZemRetain(list); }                                             \
  void ZemList_##T##_release(ZemList_##T list) { ZemRelease(list); }                                           \
  T *ZemListGetData_##T(ZemList_##T list) { return ZemListOf_##T::data(list); }                                \
  uint64_t ZemListGetCount_##T(ZemList_##T list) { return ZemListOf_##T::count(list); }                        \
  T ZemListGetValue_##T(ZemList_##T list, uint64_t index) { return ZemListOf_##T::value(list, index); }        \
  void ZemListRemoveAll_##T(ZemList_##T list) { ZemListOf_##T::removeAll(list); }                              \
  void ZemListSetValue_##T(ZemList_##T list, T value, uint64_t index, bool expandListIfNeeded) {               \
    ZemListOf_##T::setValue(list, value, index, expandListIfNeeded);                                           \
  }                                                                                                            \
  void ZemListInsertValue_##T(ZemList_##T list, T value, uint64_t index) {                                     \
    ZemListOf_##T::insertValue(list, value, index);                                                            \
  }                                                                                                            \
  void ZemListPrependValue_##T(ZemList_##T list, T value) { ZemListOf_##T::prependValue(list, value); }        \
  void ZemListAppendValue_##T(ZemList_##T list, T value) { ZemListOf_##T::appendValue(list, value); }          \
  void ZemListRemoveFirstValue_##T(ZemList_##T list) { ZemListOf_##T::removeFirstValue(list); }                \
  void ZemListRemoveLastValue_##T(ZemList_##T list) { ZemListOf_##T::removeLastValue(list); }                  \
  void ZemListRemoveValue_##T(ZemList_##T list, uint64_t index) { ZemListOf_##T::removeValue(list, index); }   \
  void ZemListExchangeValues_##T(ZemList_##T list, uint64_t firstIndex, uint64_t secondIndex) {                \
    ZemListOf_##T::exchangeValues(list, firstIndex, secondIndex);                                              \
  }                                                                                                            \
  void ZemListShuffle_##T(ZemList_##T list, double chaos) { ZemListOf_##T::shuffle(list, chaos); }             \
  void ZemListReverse_##T(ZemList_##T list) { ZemListOf_##T::reverse(list); }                                  \
  ZemList_##T ZemListSubset_##T(ZemList_##T list, int64_t startIndex, int64_t itemCount) {                     \
    return ZemListOf_##T::subset(list, startIndex, itemCount);                                                 \
  }                                                                                                            \
  ZemList_##T ZemList_##T##_makeFromJson(json_object *js) { return ZemListOf_##T::makeFromJson(js); }          \
  json_object *ZemList_##T##_getJson(ZemList_##T list) { return ZemListOf_##T::getJson(list); }                \
  ZemList_##T ZemList_##T##_makeFromString(const char *text) { return ZemListOf_##T::makeFromString(text); }   \
  char *ZemList_##T##_getString(ZemList_##T list) { return ZemListOf_##T::getString(list); }                   \
  char *ZemList_##T##_getSummary(ZemList_##T list) { return ZemListOf_##T::summary(list); }                    \
  }                                                                                                            \
  ZEM_LIST_ORDER_FUNCTIONS_##ORDER(T)

// The sort and the list comparisons, for SORTABLE members only.
#define ZEM_LIST_ORDER_MEMBERS_UNSORTED(T)
#define ZEM_LIST_ORDER_MEMBERS_SORTABLE(T)                          \
  static bool areEqual(T a, T b) { return T##_areEqual(a, b); } \
  static bool isLessThan(T a, T b) { return T##_isLessThan(a, b); }

#define ZEM_LIST_ORDER_FUNCTIONS_UNSORTED(T)
#define ZEM_LIST_ORDER_FUNCTIONS_SORTABLE(T)                                                                \
  ZEM_LIST_DECLARE_ORDER(T)                                                                                 \
  extern "C" {                                                                                              \
  void ZemListSort_##T(ZemList_##T list) { ZemListOf_##T::sort(list); }                                     \
  bool ZemList_##T##_areEqual(ZemList_##T a, ZemList_##T b) { return ZemListOf_##T::areEqual(a, b); }       \
  bool ZemList_##T##_isLessThan(ZemList_##T a, ZemList_##T b) { return ZemListOf_##T::isLessThan(a, b); }   \
  }
