/*
 * Declares the selectors' C functions and describes each one to the engine as a compile-time node
 * class. Macros declare the functions per value type; port arrays list each family's inputs and
 * outputs; small constexpr builders join an array and a function through an adapter. The adapter's
 * numbers are positions in the port array, counted from 1, and their order is the function's
 * parameter order. Ports, adapter and signature must therefore change together. No class here has
 * instance data, so none sets init, fini or isStateful.
 */
#pragma once
// Select node classes: the control flow of the compositions.
//
//   zem.select.in.boolean.<T>        which, falseOption, trueOption (decided); out
//                                    (T: ZemInteger, ZemColor)
//   zem.select.out.boolean.<T>       which, in (both decided); falseOption, trueOption
//                                    (T: ZemInteger, ZemPoint2d)
//   zem.select.out.boolean.event     which, in (event-only; both decided);
//                                    falseOption, trueOption (event-only)
//   zem.select.latest.2.<T>          option1, option2; latest
//                                    (T: ZemInteger, ZemColor, ZemPoint2d)
//   zem.select.latest.list.2.<T>     option1, option2 (lists); latest
//                                    (T: ZemInteger, ZemReal, ZemText)
//
// "which" 0 chooses the false side, anything else the true side. The input
// selector passes the chosen option's event; the output selectors send "in"
// to the chosen side with an event and leave the other side as it was. The
// latest selectors take option2 only when it alone had an event.

#include <stdbool.h>

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/integer.h"
#include "type/point.h"
#include "type/real.h"
#include "type/text.h"

// Declares the function and its details string for one type. The macros are undefined again after
// use, so they do not leak into files that include this header.
#define ZEM_SELECT_IN_DECLARE(T)                                                                                  \
  void zem_select_in_boolean_##T##__nodeEvent(ZemBoolean which, T falseOption, bool falseOptionEvent,              \
                                               T trueOption, bool trueOptionEvent, T *out, bool *outEvent);        \
  extern const char *const zem_select_in_boolean_##T##__moduleDetails;
// Both inputs come with event flags, though the choice rests on the value of "which" alone.
#define ZEM_SELECT_OUT_DECLARE(T)                                                                                 \
  void zem_select_out_boolean_##T##__nodeEvent(ZemBoolean which, bool whichEvent, T in, bool inEvent,              \
                                                T *falseOption, bool *falseOptionEvent, T *trueOption,             \
                                                bool *trueOptionEvent);                                            \
  extern const char *const zem_select_out_boolean_##T##__moduleDetails;
// latest has no event flag, unlike the outputs of the boolean selectors.
#define ZEM_SELECT_LATEST_DECLARE(T)                                                                              \
  void zem_select_latest_2_##T##__nodeEvent(T option1, bool option1Event, T option2, bool option2Event,            \
                                             T *latest);                                                           \
  extern const char *const zem_select_latest_2_##T##__moduleDetails;
// T is the element type; the macro adds the ZemList_ prefix to the parameters but not to the
// function's name.
#define ZEM_SELECT_LATEST_LIST_DECLARE(T)                                                                         \
  void zem_select_latest_list_2_##T##__nodeEvent(ZemList_##T option1, bool option1Event, ZemList_##T option2,      \
                                                  bool option2Event, ZemList_##T *latest);                         \
  extern const char *const zem_select_latest_list_2_##T##__moduleDetails;

extern "C" {
// These lists must name the same types as the definitions in select.cc: a type declared only here
// compiles, but fails to link once its descriptor is used.
ZEM_SELECT_IN_DECLARE(ZemInteger)
ZEM_SELECT_IN_DECLARE(ZemColor)
ZEM_SELECT_OUT_DECLARE(ZemInteger)
ZEM_SELECT_OUT_DECLARE(ZemPoint2d)
void zem_select_out_boolean_event__nodeEvent(ZemBoolean which, bool whichEvent, bool inEvent, bool *falseOption,
                                             bool *trueOption);
// extern is needed because a const object at namespace scope otherwise has internal linkage in
// C++, and each including file would expect its own.
extern const char *const zem_select_out_boolean_event__moduleDetails;
// Colours can be selected as input or latest but not routed to an output; points are the other way
// round for the boolean selectors.
ZEM_SELECT_LATEST_DECLARE(ZemInteger)
ZEM_SELECT_LATEST_DECLARE(ZemColor)
ZEM_SELECT_LATEST_DECLARE(ZemPoint2d)
ZEM_SELECT_LATEST_LIST_DECLARE(ZemInteger)
ZEM_SELECT_LATEST_LIST_DECLARE(ZemReal)
ZEM_SELECT_LATEST_LIST_DECLARE(ZemText)
}

#undef ZEM_SELECT_IN_DECLARE
#undef ZEM_SELECT_OUT_DECLARE
#undef ZEM_SELECT_LATEST_DECLARE
#undef ZEM_SELECT_LATEST_LIST_DECLARE

namespace zem::node {

namespace detail {
using namespace zem::engine;
// The array is a template over a reference to the type's descriptor, so each type gets one array
// with static storage that class descriptors can refer to. The true on "out" goes with the
// adapter's outEvent(4): the function sets that output's event itself.
template <const TypeDescriptor &T>
inline constexpr PortDescriptor kSelectInPorts[] = {
    input("which", types::ZemBoolean),
    input("falseOption", T, Passing::kDecided),
    input("trueOption", T, Passing::kDecided),
    output("out", T, true),
};
// Both outputs carry the event mark, since a run gives an event to one side only and the function
// has to say which.
template <const TypeDescriptor &T>
inline constexpr PortDescriptor kSelectOutPorts[] = {
    input("which", types::ZemBoolean, Passing::kDecided),
    input("in", T, Passing::kDecided),
    output("falseOption", T, true),
    output("trueOption", T, true),
};
// Ports without a type carry an event and no value, so their adapter may use inEvent and outEvent
// for them but not in or out.
inline constexpr PortDescriptor kSelectOutEventPorts[] = {
    input("which", types::ZemBoolean, Passing::kDecided),
    input("in", Passing::kDecided),
    output("falseOption", true),
    output("trueOption", true),
};
// Neither a kDecided mark nor an event mark is used here: the function reads the input flags but
// has no say over the event of latest.
template <const TypeDescriptor &T>
inline constexpr PortDescriptor kSelectLatestPorts[] = {
    input("option1", T),
    input("option2", T),
    output("latest", T),
};

// Event is an auto template parameter, so the adapter sees the function's exact signature at
// compile time. The identifier is a view that owns nothing; callers pass string literals, which
// live for the whole program.
template <const TypeDescriptor &T, auto Event>
inline constexpr engine::NodeClassDescriptor selectIn(std::string_view identifier) {
  // Port 1 has no inEvent because the function takes no flag for "which"; ports 2 and 3 each give
  // a value followed by its flag.
  return {.identifier = identifier,
          .ports = kSelectInPorts<T>,
          .event = adapter<Event, in(1), in(2), inEvent(2), in(3), inEvent(3), out(4), outEvent(4)>};
}
// T describes the ports while Event fixes the C types, so both must stand for the same value type.
template <const TypeDescriptor &T, auto Event>
inline constexpr engine::NodeClassDescriptor selectOut(std::string_view identifier) {
  // Ports 3 and 4 are each passed as a value pointer, then a flag pointer, matching falseOption,
  // falseOptionEvent, trueOption, trueOptionEvent.
  return {.identifier = identifier,
          .ports = kSelectOutPorts<T>,
          .event = adapter<Event, in(1), inEvent(1), in(2), inEvent(2), out(3), outEvent(3), out(4), outEvent(4)>};
}
// Serves single values and lists alike, since a list handle is passed like any other value.
template <const TypeDescriptor &T, auto Event>
inline constexpr engine::NodeClassDescriptor selectLatest(std::string_view identifier) {
  // out(3) stands without an outEvent(3), as the function has no parameter for one.
  return {.identifier = identifier,
          .ports = kSelectLatestPorts<T>,
          .event = adapter<Event, in(1), inEvent(1), in(2), inEvent(2), out(3)>};
}
}  // namespace detail

// types::ZemInteger is the descriptor object, not the C type of the same name that the function
// takes.
inline constexpr engine::NodeClassDescriptor kSelectInBooleanZemInteger =
    detail::selectIn<types::ZemInteger, &zem_select_in_boolean_ZemInteger__nodeEvent>(
        "zem.select.in.boolean.ZemInteger");
inline constexpr engine::NodeClassDescriptor kSelectInBooleanZemColor =
    detail::selectIn<types::ZemColor, &zem_select_in_boolean_ZemColor__nodeEvent>("zem.select.in.boolean.ZemColor");

// With which 0 and in 4, this class puts 4 and an event on port 3 and leaves port 4 alone.
inline constexpr engine::NodeClassDescriptor kSelectOutBooleanZemInteger =
    detail::selectOut<types::ZemInteger, &zem_select_out_boolean_ZemInteger__nodeEvent>(
        "zem.select.out.boolean.ZemInteger");
inline constexpr engine::NodeClassDescriptor kSelectOutBooleanZemPoint2d =
    detail::selectOut<types::ZemPoint2d, &zem_select_out_boolean_ZemPoint2d__nodeEvent>(
        "zem.select.out.boolean.ZemPoint2d");

// Built by hand because selectOut would pass in(2), out(3) and out(4), and these ports have no
// values. The function gets the value and flag of "which", the flag of "in", and the two output
// flags.
inline constexpr engine::NodeClassDescriptor kSelectOutBooleanEvent = {
    .identifier = "zem.select.out.boolean.event",
    .ports = detail::kSelectOutEventPorts,
    .event = engine::adapter<&zem_select_out_boolean_event__nodeEvent, engine::in(1), engine::inEvent(1),
                             engine::inEvent(2), engine::outEvent(3), engine::outEvent(4)>,
};

// If option1 is 3 and option2 is 9, latest is 9 only when option2 had an event and option1 had
// none; otherwise it is 3.
inline constexpr engine::NodeClassDescriptor kSelectLatest2ZemInteger =
    detail::selectLatest<types::ZemInteger, &zem_select_latest_2_ZemInteger__nodeEvent>(
        "zem.select.latest.2.ZemInteger");
inline constexpr engine::NodeClassDescriptor kSelectLatest2ZemColor =
    detail::selectLatest<types::ZemColor, &zem_select_latest_2_ZemColor__nodeEvent>("zem.select.latest.2.ZemColor");
inline constexpr engine::NodeClassDescriptor kSelectLatest2ZemPoint2d =
    detail::selectLatest<types::ZemPoint2d, &zem_select_latest_2_ZemPoint2d__nodeEvent>(
        "zem.select.latest.2.ZemPoint2d");

// The port type is the list's descriptor, while the identifier and the function name carry only
// the element type.
inline constexpr engine::NodeClassDescriptor kSelectLatestList2ZemInteger =
    detail::selectLatest<types::ZemList_ZemInteger, &zem_select_latest_list_2_ZemInteger__nodeEvent>(
        "zem.select.latest.list.2.ZemInteger");
inline constexpr engine::NodeClassDescriptor kSelectLatestList2ZemReal =
    detail::selectLatest<types::ZemList_ZemReal, &zem_select_latest_list_2_ZemReal__nodeEvent>(
        "zem.select.latest.list.2.ZemReal");
inline constexpr engine::NodeClassDescriptor kSelectLatestList2ZemText =
    detail::selectLatest<types::ZemList_ZemText, &zem_select_latest_list_2_ZemText__nodeEvent>(
        "zem.select.latest.list.2.ZemText");

}  // namespace zem::node
