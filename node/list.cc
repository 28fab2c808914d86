/*
 * Implements the list node classes as one template per operation, which macros then stamp into C
 * functions for the element types chosen in the header. Operations that know their items up front
 * go through makeFilled, which allocates once, writes in place and then takes the references;
 * change, insert and add instead edit a fresh copy, so the input list stays as it was. get, count
 * and cut hand the work to the ListOf functions. No state is kept here, but make reads its output
 * before writing it, to reuse the list from its last event.
 */
#include "node/list.h"

#include <string.h>

#include "framework/app.h"
#include "node/list_functions.h"
#include "type/contract.h"

using zem::node::ListOf;
using zem::node::listPosition;

namespace {

// A new list of exactly `count` items, written in place by fill(items) and
// held by the list from then on. Every class below knows its length before
// it starts, so each makes its list in one allocation. Null, after the list
// module has logged why, when the list cannot be made.
template <typename T, typename Fill>
typename ListOf<T>::List makeFilled(uint64_t count, Fill fill) {
  typename ListOf<T>::List list = ListOf<T>::createWithCount(count);
  // A null list goes straight back to the caller, and an empty one has no slots to fill, so fill
  // runs just for a count of at least 1.
  if (!list || count == 0) return list;
  T *items = ListOf<T>::data(list);
  // fill gets its own copy of the pointer, so a fill that advances it, as in make and spread,
  // leaves items at the first slot for the loop below.
  fill(items);
  // Writing through the raw pointer takes no references, so they are taken here, one per slot: an
  // item that fills three slots is retained three times.
  for (uint64_t i = 0; i < count; ++i) ListOf<T>::retainItem(items[i]);
  return list;
}

// Whether `list` holds exactly these items, bit for bit (a handle item is the
// same value only as the same handle).
template <typename T, typename... Items>
bool holdsJust(typename ListOf<T>::List list, Items... items) {
  // A null output never matches, so a maker without items still makes an empty list when its
  // output is null. The counts must agree before the comparison below, which reads one stored item
  // per argument.
  if (!list || ListOf<T>::count(list) != sizeof...(Items)) return false;
  [[maybe_unused]] const T *at = ListOf<T>::data(list);
  // The fold runs left to right, moves the pointer along by one per item and stops at the first
  // mismatch; with no items it is true. Comparing bits makes 0.0 and -0.0 different, while a NaN
  // matches a NaN with the same bits.
  return ((memcmp(static_cast<const void *>(at++), static_cast<const void *>(&items), sizeof(T)) == 0) && ...);
}

// The output still holds the list this node wrote for its last event. When
// the items are those again, that list goes out again: a list is never
// changed once made, and a node that runs once per item of a loop with mostly
// the same inputs would otherwise make, register and free one list per item.
template <typename T, typename... Items>
void make(typename ListOf<T>::List *list, Items... items) {
  if (holdsJust<T>(*list, items...)) return;
  *list = makeFilled<T>(sizeof...(Items), [&]([[maybe_unused]] T *out) { ((*out++ = items), ...); });
}

template <typename T>
void get(typename ListOf<T>::List list, ZemInteger which, T *item) {
  *item = ListOf<T>::value(list, listPosition(which));
}

// A null positions list writes nothing: the output keeps the list it had.
template <typename T>
void getMultiple(typename ListOf<T>::List list, ZemList_ZemInteger positions, typename ListOf<T>::List *items) {
  if (!positions) return;
  // An empty positions list differs from a null one: the count is 0 and the output becomes a new
  // empty list.
  uint64_t count = ZemListGetCount_ZemInteger(positions);
  const ZemInteger *at = ZemListGetData_ZemInteger(positions);
  *items = makeFilled<T>(count, [&](T *out) {
    // Positions may repeat and come in any order: from 10, 20, 30 the positions 3, 1, 3 give 30,
    // 10, 30. Each is clamped on its own, so position 0 gives 10 here.
    for (uint64_t i = 0; i < count; ++i) out[i] = ListOf<T>::value(list, listPosition(at[i]));
  });
}

template <typename T>
void count(typename ListOf<T>::List list, ZemInteger *itemCount) {
  *itemCount = static_cast<ZemInteger>(ListOf<T>::count(list));
}

// Unlike in get, change and insert, the position goes on as it came, without listPosition, so zero
// and negative starts are left to subset.
template <typename T>
void cut(typename ListOf<T>::List list, ZemInteger startPosition, ZemInteger itemCount,
         typename ListOf<T>::List *partialList) {
  *partialList = ListOf<T>::subset(list, startPosition, itemCount);
}

// The copy goes into the output first and is then edited in place, because the input list may be
// held elsewhere and must keep its items.
template <typename T>
void change(typename ListOf<T>::List list, ZemInteger position, T newItem, ZemBoolean expandListIfNeeded,
            typename ListOf<T>::List *modifiedList) {
  *modifiedList = ListOf<T>::copy(list);
  // Value comes before position in this call, the reverse of the node's own parameters. Whether a
  // position past the end grows the list is left to setValue.
  ListOf<T>::setValue(*modifiedList, newItem, listPosition(position), expandListIfNeeded);
}

template <typename T>
void insert(typename ListOf<T>::List list, ZemInteger position, T item, typename ListOf<T>::List *modifiedList) {
  *modifiedList = ListOf<T>::copy(list);
  ListOf<T>::insertValue(*modifiedList, item, listPosition(position));
}

template <typename T>
void append(typename ListOf<T>::List list1, typename ListOf<T>::List list2, typename ListOf<T>::List *combinedList) {
  // Null inputs count as 0, so a null list1 with a list2 of three items gives just those three,
  // and two null inputs ask for a new empty list.
  uint64_t count1 = ListOf<T>::count(list1), count2 = ListOf<T>::count(list2);
  *combinedList = makeFilled<T>(count1 + count2, [&](T *out) {
    // Copying bytes duplicates handles without retaining them; makeFilled adds the references
    // afterwards. The count check keeps a null data pointer away from memcpy, which must not
    // receive one even for zero bytes.
    if (count1) memcpy(static_cast<void *>(out), ListOf<T>::data(list1), count1 * sizeof(T));
    if (count2) memcpy(static_cast<void *>(out + count1), ListOf<T>::data(list2), count2 * sizeof(T));
  });
}

// A result too long to count in 64 bits is refused here; one merely too long
// to make, by the list module. Either way the output is null, read as empty.
template <typename T>
void spread(typename ListOf<T>::List list, ZemInteger copies, typename ListOf<T>::List *outputList) {
  // A negative number of copies means none; cast unchanged, -1 would become 2^64 - 1.
  uint64_t each = copies < 0 ? 0 : static_cast<uint64_t>(copies);
  uint64_t count = ListOf<T>::count(list);
  uint64_t total;
  // A wrapped total would size the list too small for the loops below: 5 items at 2^62 copies
  // would wrap to 2^62 slots, one fifth of what they write.
  if (__builtin_mul_overflow(count, each, &total)) {
    ZEM_LOG("Error: %llu copies of %llu items are too many for a list", static_cast<unsigned long long>(each),
            static_cast<unsigned long long>(count));
    *outputList = nullptr;
    return;
  }
  // For a null or empty list total is 0, so the fill does not run and items is never read.
  const T *items = ListOf<T>::data(list);
  *outputList = makeFilled<T>(total, [&](T *out) {
    // Copies of one item stay together: 7, 9 with 3 copies gives 7, 7, 7, 9, 9, 9.
    for (uint64_t i = 0; i < count; ++i)
      for (uint64_t k = 0; k < each; ++k) *out++ = items[i];
  });
}

// On a copy, which holds its own reference to each item; a null list stays
// null (its copy is null, and adding to null does nothing).
template <typename T>
void add(typename ListOf<T>::List list, ZemListPosition position, T item, typename ListOf<T>::List *modifiedList) {
  *modifiedList = ListOf<T>::copy(list);
  // Any value other than Beginning adds at the end, so the item is added whatever the position
  // says.
  if (position == ZemListPosition_Beginning)
    ListOf<T>::prependValue(*modifiedList, item);
  else
    ListOf<T>::appendValue(*modifiedList, item);
}

// One record serves all element types of its family. The adjacent pieces join into a single JSON
// object, so the comma that closes a piece is part of the syntax.
constexpr char kGetDetails[] =
    R"({"title":"Get Item from List","keywords":["index","pick","select","choose","element","member"],)"
    R"("version":"1.0.1","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kGetMultipleDetails[] =
    R"({"title":"Get Items from List","keywords":["index","pick","select","choose","element","member","reorder"],)"
    R"("version":"1.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kCountDetails[] =
    R"({"title":"Count Items in List","keywords":["length","size","number","amount","how many"],)"
    R"("version":"1.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kCutDetails[] =
    R"({"title":"Cut List","keywords":["part","piece","subset","sublist","slice","truncate","trim"],)"
    R"("version":"1.0.1","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kChangeDetails[] =
    R"({"title":"Change Item in List","keywords":["replace","set","modify","edit","element","member"],)"
    R"("version":"1.1.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kInsertDetails[] = R"({"title":"Insert in List","keywords":["add","put","element","member","middle"],)"
                                  R"("version":"1.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kAppendDetails[] =
    R"({"title":"Append Lists","keywords":["combine","join","merge","concatenate","together"],)"
    R"("version":"1.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kSpreadDetails[] =
    R"({"title":"Copy List Items","keywords":["duplicate","repeat","clone","multiply","spread"],)"
    R"("version":"1.0.1","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kAddDetails[] =
    R"({"title":"Add to List","keywords":["insert","append","prepend","push","put","element","member"],)"
    R"("version":"1.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";

}  // namespace

// The parameter macro brings its own trailing comma and the argument macro its own leading one, so
// N = 0 gives a function that takes just list and calls make<T>(list), while X(2, ZemReal) gives
// one that calls make<ZemReal>(list, item1, item2).
#define ZEM_LIST_DEFINE_MAKE(N, T)                                                               \
  void zem_list_make_##N##_##T##__nodeEvent(ZEM_LIST_ITEM_PARAMETERS_##N(T) ZemList_##T *list) { \
    make<T>(list ZEM_LIST_ITEM_ARGUMENTS_##N);                                                   \
  }
#define ZEM_LIST_DEFINE_GET(T) \
  void zem_list_get_##T##__nodeEvent(ZemList_##T list, ZemInteger which, T *item) { get<T>(list, which, item); }
#define ZEM_LIST_DEFINE_GET_MULTIPLE(T)                                                                             \
  void zem_list_get_multiple_##T##__nodeEvent(ZemList_##T list, ZemList_ZemInteger positions, ZemList_##T *items) { \
    getMultiple<T>(list, positions, items);                                                                         \
  }
#define ZEM_LIST_DEFINE_COUNT(T) \
  void zem_list_count_##T##__nodeEvent(ZemList_##T list, ZemInteger *itemCount) { count<T>(list, itemCount); }
#define ZEM_LIST_DEFINE_CUT(T)                                                                         \
  void zem_list_cut_##T##__nodeEvent(ZemList_##T list, ZemInteger startPosition, ZemInteger itemCount, \
                                     ZemList_##T *partialList) {                                       \
    cut<T>(list, startPosition, itemCount, partialList);                                               \
  }
#define ZEM_LIST_DEFINE_CHANGE(T)                                                                   \
  void zem_list_change_##T##__nodeEvent(ZemList_##T list, ZemInteger position, T newItem,           \
                                        ZemBoolean expandListIfNeeded, ZemList_##T *modifiedList) { \
    change<T>(list, position, newItem, expandListIfNeeded, modifiedList);                           \
  }
#define ZEM_LIST_DEFINE_INSERT(T)                                                                                   \
  void zem_list_insert_##T##__nodeEvent(ZemList_##T list, ZemInteger position, T item, ZemList_##T *modifiedList) { \
    insert<T>(list, position, item, modifiedList);                                                                  \
  }
#define ZEM_LIST_DEFINE_APPEND(T)                                                                          \
  void zem_list_append_##T##__nodeEvent(ZemList_##T list1, ZemList_##T list2, ZemList_##T *combinedList) { \
    append<T>(list1, list2, combinedList);                                                                 \
  }
#define ZEM_LIST_DEFINE_SPREAD(T)                                                                       \
  void zem_list_spread_##T##__nodeEvent(ZemList_##T list, ZemInteger copies, ZemList_##T *outputList) { \
    spread<T>(list, copies, outputList);                                                                \
  }

#define ZEM_LIST_DEFINE_ADD(T)                                                                                        \
  void zem_list_add_##T##__nodeEvent(ZemList_##T list, ZemListPosition position, T item, ZemList_##T *modifiedList) { \
    add<T>(list, position, item, modifiedList);                                                                       \
  }

extern "C" {
// The same type lists drive the declarations in the header, so a type added there is declared and
// defined together.
ZEM_LIST_MAKE_CLASSES(ZEM_LIST_DEFINE_MAKE)
ZEM_LIST_GET_TYPES(ZEM_LIST_DEFINE_GET)
ZEM_LIST_GET_MULTIPLE_TYPES(ZEM_LIST_DEFINE_GET_MULTIPLE)
ZEM_LIST_COUNT_TYPES(ZEM_LIST_DEFINE_COUNT)
ZEM_LIST_CUT_TYPES(ZEM_LIST_DEFINE_CUT)
ZEM_LIST_CHANGE_TYPES(ZEM_LIST_DEFINE_CHANGE)
ZEM_LIST_INSERT_TYPES(ZEM_LIST_DEFINE_INSERT)
ZEM_LIST_APPEND_TYPES(ZEM_LIST_DEFINE_APPEND)
ZEM_LIST_SPREAD_TYPES(ZEM_LIST_DEFINE_SPREAD)
ZEM_LIST_ADD_TYPES(ZEM_LIST_DEFINE_ADD)
}

// The makers' records are empty.
#define ZEM_LIST_DETAILS_OF_MAKE(N, T) ZEM_MODULE_DETAILS(zem_list_make_##N##_##T, "{}")
#define ZEM_LIST_DETAILS_OF_GET(T) ZEM_MODULE_DETAILS(zem_list_get_##T, kGetDetails)
#define ZEM_LIST_DETAILS_OF_GET_MULTIPLE(T) ZEM_MODULE_DETAILS(zem_list_get_multiple_##T, kGetMultipleDetails)
#define ZEM_LIST_DETAILS_OF_COUNT(T) ZEM_MODULE_DETAILS(zem_list_count_##T, kCountDetails)
#define ZEM_LIST_DETAILS_OF_CUT(T) ZEM_MODULE_DETAILS(zem_list_cut_##T, kCutDetails)
#define ZEM_LIST_DETAILS_OF_CHANGE(T) ZEM_MODULE_DETAILS(zem_list_change_##T, kChangeDetails)
#define ZEM_LIST_DETAILS_OF_INSERT(T) ZEM_MODULE_DETAILS(zem_list_insert_##T, kInsertDetails)
#define ZEM_LIST_DETAILS_OF_APPEND(T) ZEM_MODULE_DETAILS(zem_list_append_##T, kAppendDetails)
#define ZEM_LIST_DETAILS_OF_SPREAD(T) ZEM_MODULE_DETAILS(zem_list_spread_##T, kSpreadDetails)
// A second pass over the type lists gives each function its details record; a family left out here
// would lack the symbol that the header declares.
ZEM_LIST_MAKE_CLASSES(ZEM_LIST_DETAILS_OF_MAKE)
ZEM_LIST_GET_TYPES(ZEM_LIST_DETAILS_OF_GET)
ZEM_LIST_GET_MULTIPLE_TYPES(ZEM_LIST_DETAILS_OF_GET_MULTIPLE)
ZEM_LIST_COUNT_TYPES(ZEM_LIST_DETAILS_OF_COUNT)
ZEM_LIST_CUT_TYPES(ZEM_LIST_DETAILS_OF_CUT)
ZEM_LIST_CHANGE_TYPES(ZEM_LIST_DETAILS_OF_CHANGE)
ZEM_LIST_INSERT_TYPES(ZEM_LIST_DETAILS_OF_INSERT)
ZEM_LIST_APPEND_TYPES(ZEM_LIST_DETAILS_OF_APPEND)
#define ZEM_LIST_DETAILS_OF_ADD(T) ZEM_MODULE_DETAILS(zem_list_add_##T, kAddDetails)
ZEM_LIST_SPREAD_TYPES(ZEM_LIST_DETAILS_OF_SPREAD)
ZEM_LIST_ADD_TYPES(ZEM_LIST_DETAILS_OF_ADD)
