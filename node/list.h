/*
 * Turns short lists of element types into families of list node classes. Each list macro is
 * applied to several stamping macros: here to declare the C event functions and details symbols
 * and then to build the class descriptors, and in the implementation to define both. A descriptor
 * ties an identifier to a port table and to an adapter that passes numbered ports to the event
 * function, so the port table, the in and out numbers and the parameter order must agree. Order
 * matters within the header too: the functions must be declared before the descriptors take their
 * addresses.
 */
#pragma once
// List node classes, all stateless; ports after "refresh":
//
//   zem.list.make.<N>.<T>         "1" … "N"; list         a list of the items in port order
//   zem.list.get.<T>              list, which; item       item `which`, clamped (below 1: the first)
//   zem.list.get.multiple.<T>     list, positions; items  the items at the positions, in their order
//   zem.list.count.<T>            list; itemCount
//   zem.list.cut.<T>              list, startPosition, itemCount; partialList
//   zem.list.change.<T>           list, position, newItem, expandListIfNeeded; modifiedList
//   zem.list.insert.<T>           list, position, item; modifiedList
//   zem.list.append.<T>           list1, list2; combinedList
//   zem.list.spread.<T>           list, copies; outputList   each item `copies` times
//   zem.list.add.<T>              list, position (beginning or end), item; modifiedList
//
// Positions are 1-based and clamp as the list functions do. A list a class
// writes is always one it made (new or a copy), never a changed input; a null
// list reads as empty, and copying or editing it gives null. A null positions
// list writes nothing: the output keeps the list it had. A maker given the
// items of the list its output already holds keeps that list, so its output
// must hold a live list or null when it is called. Every maker also runs once
// when its composition's context is set up, so that its list is in place
// before the first event.
//
// Each family of classes is stamped from one template; the lists below name
// the specialisations.

#include <stdint.h>

#include <array>
#include <string_view>
#include <utility>

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "descriptor/type/window_property.h"
#include "library/layer.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/enumerations.h"
#include "type/integer.h"
#include "type/real.h"
#include "type/text.h"
#include "type/window_property.h"

// X(item count, element type)
// clang-format off
#define ZEM_LIST_MAKE_CLASSES(X)                                                       \
  X(0, ZemInteger) X(0, ZemReal) X(0, ZemText) X(1, ZemColor) X(1, ZemInteger)   \
  X(2, ZemBoolean) X(2, ZemInteger) X(2, ZemReal) X(3, ZemInteger) X(3, ZemReal) \
  X(3, ZemText) X(7, ZemLayer) X(8, ZemText) \
  X(0, ZemWindowProperty)
// clang-format on
// X(element type)
#define ZEM_LIST_GET_TYPES(X) X(ZemInteger) X(ZemReal) X(ZemText)
// A type named in one of these lists needs types::ZemList_T and a ListOf specialisation, and
// types::T as well where the family has an item port. With those in place, adding the name here
// yields the declaration, definition, details and descriptor of the new class.
#define ZEM_LIST_GET_MULTIPLE_TYPES(X) X(ZemInteger) X(ZemReal) X(ZemText)
#define ZEM_LIST_COUNT_TYPES(X) X(ZemInteger) X(ZemReal) X(ZemText)
#define ZEM_LIST_CUT_TYPES(X) X(ZemInteger) X(ZemReal)
#define ZEM_LIST_CHANGE_TYPES(X) X(ZemInteger)
#define ZEM_LIST_INSERT_TYPES(X) X(ZemInteger)
#define ZEM_LIST_APPEND_TYPES(X) X(ZemInteger)
#define ZEM_LIST_SPREAD_TYPES(X) X(ZemInteger)
#define ZEM_LIST_ADD_TYPES(X) X(ZemLayer)

// The item parameters of a maker's event function, and the arguments that
// follow the list when it passes them on.
#define ZEM_LIST_ITEM_PARAMETERS_0(T)
// The comma closes the parameter because list always follows: two items expand to T item1, T
// item2, ahead of ZemList_T *list, and no items leave list as the sole parameter.
#define ZEM_LIST_ITEM_PARAMETERS_1(T) T item1,
#define ZEM_LIST_ITEM_PARAMETERS_2(T) ZEM_LIST_ITEM_PARAMETERS_1(T) T item2,
#define ZEM_LIST_ITEM_PARAMETERS_3(T) ZEM_LIST_ITEM_PARAMETERS_2(T) T item3,
// No class takes four, five or six items; these steps carry the chain up to seven and eight, each
// adding its own item to the step before.
#define ZEM_LIST_ITEM_PARAMETERS_4(T) ZEM_LIST_ITEM_PARAMETERS_3(T) T item4,
#define ZEM_LIST_ITEM_PARAMETERS_5(T) ZEM_LIST_ITEM_PARAMETERS_4(T) T item5,
#define ZEM_LIST_ITEM_PARAMETERS_6(T) ZEM_LIST_ITEM_PARAMETERS_5(T) T item6,
#define ZEM_LIST_ITEM_PARAMETERS_7(T) ZEM_LIST_ITEM_PARAMETERS_6(T) T item7,
// The longest step. A maker of nine items needs a further one here and in the arguments below, and
// a ninth entry in kItemNames.
#define ZEM_LIST_ITEM_PARAMETERS_8(T) ZEM_LIST_ITEM_PARAMETERS_7(T) T item8,
#define ZEM_LIST_ITEM_ARGUMENTS_0
// Here the comma leads, because the arguments come after list: two items give make<T>(list, item1,
// item2), and the empty version for none gives make<T>(list).
#define ZEM_LIST_ITEM_ARGUMENTS_1 , item1
#define ZEM_LIST_ITEM_ARGUMENTS_2 ZEM_LIST_ITEM_ARGUMENTS_1, item2
#define ZEM_LIST_ITEM_ARGUMENTS_3 ZEM_LIST_ITEM_ARGUMENTS_2, item3
#define ZEM_LIST_ITEM_ARGUMENTS_4 ZEM_LIST_ITEM_ARGUMENTS_3, item4
#define ZEM_LIST_ITEM_ARGUMENTS_5 ZEM_LIST_ITEM_ARGUMENTS_4, item5
#define ZEM_LIST_ITEM_ARGUMENTS_6 ZEM_LIST_ITEM_ARGUMENTS_5, item6
#define ZEM_LIST_ITEM_ARGUMENTS_7 ZEM_LIST_ITEM_ARGUMENTS_6, item7
// Must name the same items in the same order as the parameters; all share one type, so a swapped
// pair would compile and put items in the wrong slots.
#define ZEM_LIST_ITEM_ARGUMENTS_8 ZEM_LIST_ITEM_ARGUMENTS_7, item8

// Inputs are plain parameters in port order and the output pointer comes last, as in the
// declarations that follow. X(1, ZemColor) declares zem_list_make_1_ZemColor__nodeEvent(ZemColor
// item1, ZemList_ZemColor *list) and its details pointer.
#define ZEM_LIST_DECLARE_MAKE(N, T)                                                             \
  void zem_list_make_##N##_##T##__nodeEvent(ZEM_LIST_ITEM_PARAMETERS_##N(T) ZemList_##T *list); \
  extern const char *const zem_list_make_##N##_##T##__moduleDetails;
#define ZEM_LIST_DECLARE_GET(T)                                                    \
  void zem_list_get_##T##__nodeEvent(ZemList_##T list, ZemInteger which, T *item); \
  extern const char *const zem_list_get_##T##__moduleDetails;
// positions is a list of integers whatever T is, so the real and text versions depend on
// ZemList_ZemInteger as well.
#define ZEM_LIST_DECLARE_GET_MULTIPLE(T)                                                                           \
  void zem_list_get_multiple_##T##__nodeEvent(ZemList_##T list, ZemList_ZemInteger positions, ZemList_##T *items); \
  extern const char *const zem_list_get_multiple_##T##__moduleDetails;
#define ZEM_LIST_DECLARE_COUNT(T)                                                \
  void zem_list_count_##T##__nodeEvent(ZemList_##T list, ZemInteger *itemCount); \
  extern const char *const zem_list_count_##T##__moduleDetails;
#define ZEM_LIST_DECLARE_CUT(T)                                                                        \
  void zem_list_cut_##T##__nodeEvent(ZemList_##T list, ZemInteger startPosition, ZemInteger itemCount, \
                                     ZemList_##T *partialList);                                        \
  extern const char *const zem_list_cut_##T##__moduleDetails;
#define ZEM_LIST_DECLARE_CHANGE(T)                                                                 \
  void zem_list_change_##T##__nodeEvent(ZemList_##T list, ZemInteger position, T newItem,          \
                                        ZemBoolean expandListIfNeeded, ZemList_##T *modifiedList); \
  extern const char *const zem_list_change_##T##__moduleDetails;
#define ZEM_LIST_DECLARE_INSERT(T)                                                                                 \
  void zem_list_insert_##T##__nodeEvent(ZemList_##T list, ZemInteger position, T item, ZemList_##T *modifiedList); \
  extern const char *const zem_list_insert_##T##__moduleDetails;
#define ZEM_LIST_DECLARE_APPEND(T)                                                                        \
  void zem_list_append_##T##__nodeEvent(ZemList_##T list1, ZemList_##T list2, ZemList_##T *combinedList); \
  extern const char *const zem_list_append_##T##__moduleDetails;
#define ZEM_LIST_DECLARE_SPREAD(T)                                                                     \
  void zem_list_spread_##T##__nodeEvent(ZemList_##T list, ZemInteger copies, ZemList_##T *outputList); \
  extern const char *const zem_list_spread_##T##__moduleDetails;
// position names an end of the list here, so unlike in insert it is an enumeration and not a
// number.
#define ZEM_LIST_DECLARE_ADD(T)                                                                                      \
  void zem_list_add_##T##__nodeEvent(ZemList_##T list, ZemListPosition position, T item, ZemList_##T *modifiedList); \
  extern const char *const zem_list_add_##T##__moduleDetails;

extern "C" {
// C linkage keeps the pasted names as plain symbol names. The functions that the descriptors below
// point to are all declared by these lines.
ZEM_LIST_MAKE_CLASSES(ZEM_LIST_DECLARE_MAKE)
ZEM_LIST_GET_TYPES(ZEM_LIST_DECLARE_GET)
ZEM_LIST_GET_MULTIPLE_TYPES(ZEM_LIST_DECLARE_GET_MULTIPLE)
ZEM_LIST_COUNT_TYPES(ZEM_LIST_DECLARE_COUNT)
ZEM_LIST_CUT_TYPES(ZEM_LIST_DECLARE_CUT)
ZEM_LIST_CHANGE_TYPES(ZEM_LIST_DECLARE_CHANGE)
ZEM_LIST_INSERT_TYPES(ZEM_LIST_DECLARE_INSERT)
ZEM_LIST_APPEND_TYPES(ZEM_LIST_DECLARE_APPEND)
ZEM_LIST_SPREAD_TYPES(ZEM_LIST_DECLARE_SPREAD)
ZEM_LIST_ADD_TYPES(ZEM_LIST_DECLARE_ADD)
}

namespace zem::node {

namespace detail {
using namespace zem::engine;

// The name at index i belongs to item port i + 1, so the order of this array is the order of the
// ports. Its length also limits how many items a maker can have.
inline constexpr std::string_view kItemNames[] = {"1", "2", "3", "4", "5", "6", "7", "8"};

// "1" … "N" of the item type, then "list".
template <const TypeDescriptor &Item, const TypeDescriptor &List, size_t N>
inline constexpr auto kMakePorts = [] {
  static_assert(N <= std::size(kItemNames));
  // One more than the items, for the output, so a maker without items still has one port. The
  // entries start out default-made and are assigned below, which needs PortDescriptor to be
  // assignable.
  std::array<PortDescriptor, N + 1> ports{};
  for (size_t i = 0; i < N; ++i) ports[i] = input(kItemNames[i], Item);
  // Last, so that the output's port number is the N + 1 that makeAdapter uses: for N = 2 the table
  // is 1, 2, list, matched by in(1), in(2), out(3).
  ports[N] = output("list", List);
  return ports;
}();

// in(1) … in(N), out(N + 1).
template <auto Event, size_t... I>
constexpr Adapter makeAdapter(std::index_sequence<I...>) {
  // The sequence counts from 0 but these ports from 1, hence the + 1. Indexes 0, 1, 2 give in(1),
  // in(2), in(3), out(4), and an empty sequence leaves just out(1).
  return adapter<Event, in(static_cast<uint16_t>(I + 1))..., out(static_cast<uint16_t>(sizeof...(I) + 1))>;
}

// The type descriptors are reference parameters, so one table shape serves all element types.
// Entry order is port order: list is in(1), which is in(2) and item is out(3) in
// ZEM_LIST_GET_CLASS.
template <const TypeDescriptor &Item, const TypeDescriptor &List>
inline constexpr PortDescriptor kGetPorts[] = {
    input("list", List),
    input("which", types::ZemInteger),
    output("item", Item),
};
// Needs the list type alone, as no single item passes through a port.
template <const TypeDescriptor &List>
inline constexpr PortDescriptor kGetMultiplePorts[] = {
    input("list", List),
    input("positions", types::ZemList_ZemInteger),
    output("items", List),
};
template <const TypeDescriptor &List>
inline constexpr PortDescriptor kCountPorts[] = {
    input("list", List),
    output("itemCount", types::ZemInteger),
};
// startPosition and itemCount have the same type, so exchanging them here would still build, but
// the event function would receive them the wrong way round.
template <const TypeDescriptor &List>
inline constexpr PortDescriptor kCutPorts[] = {
    input("list", List),
    input("startPosition", types::ZemInteger),
    input("itemCount", types::ZemInteger),
    output("partialList", List),
};
template <const TypeDescriptor &Item, const TypeDescriptor &List>
inline constexpr PortDescriptor kChangePorts[] = {
    input("list", List),          input("position", types::ZemInteger),
    input("newItem", Item),       input("expandListIfNeeded", types::ZemBoolean),
    output("modifiedList", List),
};
// For ZemInteger the position and the item are both integers, so no type error would reveal a
// changed order.
template <const TypeDescriptor &Item, const TypeDescriptor &List>
inline constexpr PortDescriptor kInsertPorts[] = {
    input("list", List),
    input("position", types::ZemInteger),
    input("item", Item),
    output("modifiedList", List),
};
template <const TypeDescriptor &List>
inline constexpr PortDescriptor kAppendPorts[] = {
    input("list1", List),
    input("list2", List),
    output("combinedList", List),
};
template <const TypeDescriptor &List>
inline constexpr PortDescriptor kSpreadPorts[] = {
    input("list", List),
    input("copies", types::ZemInteger),
    output("outputList", List),
};
template <const TypeDescriptor &Item, const TypeDescriptor &List>
inline constexpr PortDescriptor kAddPorts[] = {
    input("list", List),
    input("position", types::ZemListPosition),
    input("item", Item),
    output("modifiedList", List),
};
}  // namespace detail

// kListMake2ZemInteger, kListGetZemText, kListGetMultipleZemReal, kListCountZemText, kListCutZemReal,
// kListChangeZemInteger, kListInsertZemInteger, kListAppendZemInteger, kListSpreadZemInteger, kListAddZemLayer, …
#define ZEM_LIST_MAKE_CLASS(N, T)                                                                         \
  inline constexpr engine::NodeClassDescriptor kListMake##N##T = {                                        \
      .identifier = "zem.list.make." #N "." #T,                                                           \
      .ports = detail::kMakePorts<types::T, types::ZemList_##T, N>,                                       \
      .isMaker = true,                                                                                    \
      .event = detail::makeAdapter<&zem_list_make_##N##_##T##__nodeEvent>(std::make_index_sequence<N>()), \
  };
// The trailing arguments are the event function and its port numbers, passed on whole with their
// commas by the variadic part. isMaker is not set here, unlike in ZEM_LIST_MAKE_CLASS, so these
// classes keep its default.
#define ZEM_LIST_CLASS(name, dotted, portList, ...)     \
  inline constexpr engine::NodeClassDescriptor name = { \
      .identifier = dotted,                             \
      .ports = portList,                                \
      .event = engine::adapter<__VA_ARGS__>,            \
  };
// The parentheses around the port table are needed because the preprocessor does not see angle
// brackets as grouping: the comma between the two template arguments would otherwise split the
// table into two macro arguments.
#define ZEM_LIST_GET_CLASS(T)                                                                        \
  ZEM_LIST_CLASS(kListGet##T, "zem.list.get." #T, (detail::kGetPorts<types::T, types::ZemList_##T>), \
                 &zem_list_get_##T##__nodeEvent, engine::in(1), engine::in(2), engine::out(3))
// One template argument means no comma inside the angle brackets, so this table is passed without
// parentheses.
#define ZEM_LIST_GET_MULTIPLE_CLASS(T)                                                                            \
  ZEM_LIST_CLASS(kListGetMultiple##T, "zem.list.get.multiple." #T, detail::kGetMultiplePorts<types::ZemList_##T>, \
                 &zem_list_get_multiple_##T##__nodeEvent, engine::in(1), engine::in(2), engine::out(3))
#define ZEM_LIST_COUNT_CLASS(T)                                                                \
  ZEM_LIST_CLASS(kListCount##T, "zem.list.count." #T, detail::kCountPorts<types::ZemList_##T>, \
                 &zem_list_count_##T##__nodeEvent, engine::in(1), engine::out(2))
#define ZEM_LIST_CUT_CLASS(T)                                                            \
  ZEM_LIST_CLASS(kListCut##T, "zem.list.cut." #T, detail::kCutPorts<types::ZemList_##T>, \
                 &zem_list_cut_##T##__nodeEvent, engine::in(1), engine::in(2), engine::in(3), engine::out(4))
// Four inputs put the output at port 5; these numbers must change together with kChangePorts and
// the event function's parameters.
#define ZEM_LIST_CHANGE_CLASS(T)                                                                                \
  ZEM_LIST_CLASS(kListChange##T, "zem.list.change." #T, (detail::kChangePorts<types::T, types::ZemList_##T>),   \
                 &zem_list_change_##T##__nodeEvent, engine::in(1), engine::in(2), engine::in(3), engine::in(4), \
                 engine::out(5))
#define ZEM_LIST_INSERT_CLASS(T)                                                                              \
  ZEM_LIST_CLASS(kListInsert##T, "zem.list.insert." #T, (detail::kInsertPorts<types::T, types::ZemList_##T>), \
                 &zem_list_insert_##T##__nodeEvent, engine::in(1), engine::in(2), engine::in(3), engine::out(4))
#define ZEM_LIST_APPEND_CLASS(T)                                                                  \
  ZEM_LIST_CLASS(kListAppend##T, "zem.list.append." #T, detail::kAppendPorts<types::ZemList_##T>, \
                 &zem_list_append_##T##__nodeEvent, engine::in(1), engine::in(2), engine::out(3))
#define ZEM_LIST_SPREAD_CLASS(T)                                                                  \
  ZEM_LIST_CLASS(kListSpread##T, "zem.list.spread." #T, detail::kSpreadPorts<types::ZemList_##T>, \
                 &zem_list_spread_##T##__nodeEvent, engine::in(1), engine::in(2), engine::out(3))

#define ZEM_LIST_ADD_CLASS(T)                                                                        \
  ZEM_LIST_CLASS(kListAdd##T, "zem.list.add." #T, (detail::kAddPorts<types::T, types::ZemList_##T>), \
                 &zem_list_add_##T##__nodeEvent, engine::in(1), engine::in(2), engine::in(3), engine::out(4))

// Creates the descriptors, such as kListGetZemText with the identifier zem.list.get.ZemText. They
// are inline constexpr, so the files that include this header share one object per class.
ZEM_LIST_MAKE_CLASSES(ZEM_LIST_MAKE_CLASS)
ZEM_LIST_GET_TYPES(ZEM_LIST_GET_CLASS)
ZEM_LIST_GET_MULTIPLE_TYPES(ZEM_LIST_GET_MULTIPLE_CLASS)
ZEM_LIST_COUNT_TYPES(ZEM_LIST_COUNT_CLASS)
ZEM_LIST_CUT_TYPES(ZEM_LIST_CUT_CLASS)
ZEM_LIST_CHANGE_TYPES(ZEM_LIST_CHANGE_CLASS)
ZEM_LIST_INSERT_TYPES(ZEM_LIST_INSERT_CLASS)
ZEM_LIST_APPEND_TYPES(ZEM_LIST_APPEND_CLASS)
ZEM_LIST_SPREAD_TYPES(ZEM_LIST_SPREAD_CLASS)
ZEM_LIST_ADD_TYPES(ZEM_LIST_ADD_CLASS)

}  // namespace zem::node
