/*
 * Declares the C functions of the math nodes and describes each node to the engine with constants
 * built at compile time. A descriptor ties three things together: an identifier, a port table, and
 * an adapter that fills the function's parameters from the ports. Adapter arguments stand in the
 * order of the C parameters, and their numbers are places in the port table, counted from 1. A
 * change to a signature or to the order of a table therefore has to be carried through to the
 * descriptor as well.
 */
#pragma once
// Math node classes.
//
//   zem.math.add.ZemInteger, zem.math.add.ZemReal   values (list); sum
//   zem.math.subtract.ZemInteger                    a, b; difference
//   zem.math.areEqual.ZemInteger                    values (list), tolerance; equal
//   zem.math.compareNumbers.ZemInteger              a, comparison, b; result
//   zem.math.max.ZemInteger                         values (list); max, position
//   zem.math.round                                  real; rounded
//   zem.math.scale.ZemReal                          value, start, end, scaledStart, scaledEnd,
//                                                   limitToRange; scaledValue
//   zem.math.countWithinRange.ZemInteger            increment, decrement, setCount, minimum,
//                                                   maximum, wrapMode; count
//   zem.math.calculate                              expression, values; result
//
// Integer sums and differences wrap around in two's complement. The counter
// keeps its count between events; it starts at the setCount of its
// initialisation, unclamped, and is brought into the range when it first runs.

#include <stdbool.h>

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/dictionary.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/math_expression_list.h"
#include "descriptor/type/real.h"
#include "library/math_expression_list.h"
#include "type/dictionary.h"
#include "type/enumerations.h"
#include "type/integer.h"
#include "type/real.h"

extern "C" {
// C linkage allows no overloads, so the item type is part of the function name.
void zem_math_add_ZemInteger__nodeEvent(ZemList_ZemInteger values, ZemInteger *sum);
extern const char *const zem_math_add_ZemInteger__moduleDetails;

void zem_math_add_ZemReal__nodeEvent(ZemList_ZemReal values, ZemReal *sum);
extern const char *const zem_math_add_ZemReal__moduleDetails;

// Gives a - b, so the operands are not interchangeable: 5 and 3 give 2, 3 and 5 give -2.
void zem_math_subtract_ZemInteger__nodeEvent(ZemInteger a, ZemInteger b, ZemInteger *difference);
extern const char *const zem_math_subtract_ZemInteger__moduleDetails;

// The tolerance is inclusive and applies to the whole list, not to neighbours: 1, 2, 3 with
// tolerance 1 gives false, because 1 and 3 are 2 apart.
void zem_math_areEqual_ZemInteger__nodeEvent(ZemList_ZemInteger values, ZemInteger tolerance, ZemBoolean *equal);
extern const char *const zem_math_areEqual_ZemInteger__moduleDetails;

// A comparison value that is not one of the named cases is treated as equality.
void zem_math_compareNumbers_ZemInteger__nodeEvent(ZemInteger a, ZemNumberComparison comparison, ZemInteger b,
                                                   ZemBoolean *result);
extern const char *const zem_math_compareNumbers_ZemInteger__moduleDetails;

// Fills two outputs from one pass over the list: the largest item and its position.
void zem_math_max_ZemInteger__nodeEvent(ZemList_ZemInteger values, ZemInteger *max, ZemInteger *position);
extern const char *const zem_math_max_ZemInteger__moduleDetails;

// Halves go away from zero, NaN gives 0, and values beyond the 64-bit range give the nearest
// bound.
void zem_math_round__nodeEvent(ZemReal real, ZemInteger *rounded);
extern const char *const zem_math_round__moduleDetails;

// Without limitToRange the mapping extends past both ends: 15 on 0..10 onto 100..200 gives 250.
// With it, 15 is first clamped to 10 and gives 200.
void zem_math_scale_ZemReal__nodeEvent(ZemReal value, ZemReal start, ZemReal end, ZemReal scaledStart,
                                       ZemReal scaledEnd, ZemBoolean limitToRange, ZemReal *scaledValue);
extern const char *const zem_math_scale_ZemReal__moduleDetails;

// Returns the heap word that holds the count; the event function later receives it through its
// slot.
void *zem_math_countWithinRange_ZemInteger__nodeInstanceInit(ZemInteger setCount);
// The three bool parameters tell whether their port received an event. Without them a mere value
// on increment would be added again at each run of the node.
void zem_math_countWithinRange_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger increment,
                                                             bool incrementEvent, ZemInteger decrement,
                                                             bool decrementEvent, ZemInteger setCount,
                                                             bool setCountEvent, ZemInteger minimum,
                                                             ZemInteger maximum, ZemWrapMode wrapMode,
                                                             ZemInteger *count);
// Does nothing itself; the count is released through the destructor registered at init.
void zem_math_countWithinRange_ZemInteger__nodeInstanceFini(void **instance);
extern const char *const zem_math_countWithinRange_ZemInteger__moduleDetails;

// An expression list may define several variables, yet only the first of the results reaches the
// output; with none it is 0.
void zem_math_calculate__nodeEvent(ZemMathExpressionList expression, ZemDictionary_ZemText_ZemReal values,
                                   ZemReal *result);
extern const char *const zem_math_calculate__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
// One table serves both add nodes. The descriptors are template parameters by reference, so the
// arguments must be objects with static storage, as the types constants are.
template <const TypeDescriptor &List, const TypeDescriptor &Item>
inline constexpr PortDescriptor kSumPorts[] = {input("values", List), output("sum", Item)};
// Both inputs have the same type, so swapping these rows would still compile and silently turn a -
// b into b - a.
inline constexpr PortDescriptor kSubtractPorts[] = {
    input("a", types::ZemInteger),
    input("b", types::ZemInteger),
    output("difference", types::ZemInteger),
};
inline constexpr PortDescriptor kAreEqualPorts[] = {
    input("values", types::ZemList_ZemInteger),
    input("tolerance", types::ZemInteger),
    output("equal", types::ZemBoolean),
};
// The comparison is port 2 and b is port 3, matching the parameter order of the function.
inline constexpr PortDescriptor kComparePorts[] = {
    input("a", types::ZemInteger),
    input("comparison", types::ZemNumberComparison),
    input("b", types::ZemInteger),
    output("result", types::ZemBoolean),
};
// The position is an integer port of its own, number 3, beside the maximum at number 2.
inline constexpr PortDescriptor kMaxPorts[] = {
    input("values", types::ZemList_ZemInteger),
    output("max", types::ZemInteger),
    output("position", types::ZemInteger),
};
inline constexpr PortDescriptor kRoundPorts[] = {
    input("real", types::ZemReal),
    output("rounded", types::ZemInteger),
};
// Two entries share a row; numbers run left to right, then down, so scaledStart is 4 and
// scaledValue is 7.
inline constexpr PortDescriptor kScalePorts[] = {
    input("value", types::ZemReal),         input("start", types::ZemReal),
    input("end", types::ZemReal),           input("scaledStart", types::ZemReal),
    input("scaledEnd", types::ZemReal),     input("limitToRange", types::ZemBoolean),
    output("scaledValue", types::ZemReal),
};
// Read across the rows: increment 1, decrement 2, setCount 3, minimum 4, maximum 5, wrapMode 6,
// count 7. The descriptor below relies on these numbers.
inline constexpr PortDescriptor kCountWithinRangePorts[] = {
    input("increment", types::ZemInteger), input("decrement", types::ZemInteger),
    input("setCount", types::ZemInteger),  input("minimum", types::ZemInteger),
    input("maximum", types::ZemInteger),   input("wrapMode", types::ZemWrapMode),
    output("count", types::ZemInteger),
};
// The values dictionary maps variable names to reals and goes to the calculation together with the
// expression.
inline constexpr PortDescriptor kCalculatePorts[] = {
    input("expression", types::ZemMathExpressionList),
    input("values", types::ZemDictionary_ZemText_ZemReal),
    output("result", types::ZemReal),
};
}  // namespace detail

// Members not named in the initialiser keep their defaults. Leaving out isStateful, init and fini
// is what marks this as a node without instance data.
inline constexpr engine::NodeClassDescriptor kMathAddZemInteger = {
    .identifier = "zem.math.add.ZemInteger",
    .ports = detail::kSumPorts<types::ZemList_ZemInteger, types::ZemInteger>,
    .event = engine::adapter<&zem_math_add_ZemInteger__nodeEvent, engine::in(1), engine::out(2)>,
};

inline constexpr engine::NodeClassDescriptor kMathAddZemReal = {
    .identifier = "zem.math.add.ZemReal",
    .ports = detail::kSumPorts<types::ZemList_ZemReal, types::ZemReal>,
    .event = engine::adapter<&zem_math_add_ZemReal__nodeEvent, engine::in(1), engine::out(2)>,
};

inline constexpr engine::NodeClassDescriptor kMathSubtractZemInteger = {
    .identifier = "zem.math.subtract.ZemInteger",
    .ports = detail::kSubtractPorts,
    .event = engine::adapter<&zem_math_subtract_ZemInteger__nodeEvent, engine::in(1), engine::in(2), engine::out(3)>,
};

// The list is a single port, so any number of values is compared without a change to the table.
inline constexpr engine::NodeClassDescriptor kMathAreEqualZemInteger = {
    .identifier = "zem.math.areEqual.ZemInteger",
    .ports = detail::kAreEqualPorts,
    .event = engine::adapter<&zem_math_areEqual_ZemInteger__nodeEvent, engine::in(1), engine::in(2), engine::out(3)>,
};

inline constexpr engine::NodeClassDescriptor kMathCompareNumbersZemInteger = {
    .identifier = "zem.math.compareNumbers.ZemInteger",
    .ports = detail::kComparePorts,
    .event = engine::adapter<&zem_math_compareNumbers_ZemInteger__nodeEvent, engine::in(1), engine::in(2),
                             engine::in(3), engine::out(4)>,
};

// Two out arguments bind the two result pointers; exchanged, they would still compile, as both are
// ZemInteger.
inline constexpr engine::NodeClassDescriptor kMathMaxZemInteger = {
    .identifier = "zem.math.max.ZemInteger",
    .ports = detail::kMaxPorts,
    .event = engine::adapter<&zem_math_max_ZemInteger__nodeEvent, engine::in(1), engine::out(2), engine::out(3)>,
};

inline constexpr engine::NodeClassDescriptor kMathRound = {
    .identifier = "zem.math.round",
    .ports = detail::kRoundPorts,
    .event = engine::adapter<&zem_math_round__nodeEvent, engine::in(1), engine::out(2)>,
};

// The first six ports are inputs and the seventh is the result, so the numbers simply follow the
// parameters.
inline constexpr engine::NodeClassDescriptor kMathScaleZemReal = {
    .identifier = "zem.math.scale.ZemReal",
    .ports = detail::kScalePorts,
    .event = engine::adapter<&zem_math_scale_ZemReal__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::in(4), engine::in(5), engine::in(6), engine::out(7)>,
};

// The one math class here with instance data. The slot comes first because the function takes
// instance first. Ports 1 to 3 appear twice, once for the value and once for the event flag. Init
// receives port 3, so the counter starts from the value that setCount has at that time.
inline constexpr engine::NodeClassDescriptor kMathCountWithinRangeZemInteger = {
    .identifier = "zem.math.countWithinRange.ZemInteger",
    .ports = detail::kCountWithinRangePorts,
    .isStateful = true,
    .event = engine::adapter<&zem_math_countWithinRange_ZemInteger__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::inEvent(1), engine::in(2), engine::inEvent(2), engine::in(3),
                             engine::inEvent(3), engine::in(4), engine::in(5), engine::in(6), engine::out(7)>,
    .init = engine::adapter<&zem_math_countWithinRange_ZemInteger__nodeInstanceInit, engine::in(3)>,
    .fini = engine::adapter<&zem_math_countWithinRange_ZemInteger__nodeInstanceFini, engine::slot>,
};

// Stateless: the expression is evaluated anew with the given values at each event.
inline constexpr engine::NodeClassDescriptor kMathCalculate = {
    .identifier = "zem.math.calculate",
    .ports = detail::kCalculatePorts,
    .event = engine::adapter<&zem_math_calculate__nodeEvent, engine::in(1), engine::in(2), engine::out(3)>,
};

}  // namespace zem::node
