/*
 * Declares one C function per conversion and describes each as a node class with a single input
 * and a single output. Because they share that shape, a helper template builds the descriptors
 * from the two types, the two port names and the function, instead of each having its own port
 * table. The function's first parameter is the input port's value and its second points to where
 * the output goes.
 */
#pragma once
// Type conversion node classes.
//
//   zem.type.data.text           data; text
//   zem.type.integer.real        integer; real
//   zem.type.list.real.integer   reals (list); integers (list)
//   zem.type.point2d.real.x      xy; x
//   zem.type.point2d.real.y      xy; y
//   zem.type.real.boolean        real; boolean
//   zem.type.real.point2d.x      x; point2d
//
// Reals round to integers halves away from zero; NaN gives 0 and reals past
// the 64-bit range give its nearest bound. A real is nonzero unless it lies
// within 0.00001 of 0 (NaN and the infinities are nonzero).

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/data.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "type/boolean.h"
#include "type/data.h"
#include "type/integer.h"
#include "type/point.h"
#include "type/real.h"
#include "type/text.h"

extern "C" {
// A negative size counts as zero. The bytes a, b, NUL, c, d, NUL (size 6) give "ab" and a warning
// that names byte 2 and 2 bytes left out, since trailing NULs are not counted.
void zem_type_data_text__nodeEvent(ZemData data, ZemText *text);
extern const char *const zem_type_data_text__moduleDetails;

void zem_type_integer_real__nodeEvent(ZemInteger integer, ZemReal *real);
extern const char *const zem_type_integer_real__moduleDetails;

// The output list is created at the input's length and filled with zeros, then overwritten index
// by index, so positions in both lists correspond.
void zem_type_list_real_integer__nodeEvent(ZemList_ZemReal reals, ZemList_ZemInteger *integers);
extern const char *const zem_type_list_real_integer__moduleDetails;

void zem_type_point2d_real_x__nodeEvent(ZemPoint2d xy, ZemReal *x);
extern const char *const zem_type_point2d_real_x__moduleDetails;

void zem_type_point2d_real_y__nodeEvent(ZemPoint2d xy, ZemReal *y);
extern const char *const zem_type_point2d_real_y__moduleDetails;

// The result is the negation of ZemReal_areEqual against 0, so that function's tolerance decides
// which tiny values count as zero.
void zem_type_real_boolean__nodeEvent(ZemReal real, ZemBoolean *boolean);
extern const char *const zem_type_real_boolean__moduleDetails;

// The value is cast to float for the point and y is set to 0, so a real sent through a point and
// back may come out slightly changed.
void zem_type_real_point2d_x__nodeEvent(ZemReal x, ZemPoint2d *point2d);
extern const char *const zem_type_real_point2d_x__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
// Each combination of types and names gets its own table with static storage, so a descriptor can
// refer to it for the whole run.
template <const TypeDescriptor &From, const TypeDescriptor &To, const char *InputName, const char *OutputName>
inline constexpr PortDescriptor kConversionPorts[] = {input(InputName, From), output(OutputName, To)};
// The names are arrays because a string literal can't be a template argument, while the address of
// an inline constexpr array can.
inline constexpr char kData[] = "data", kText[] = "text", kInteger[] = "integer", kReal[] = "real",
                      kReals[] = "reals", kIntegers[] = "integers", kXy[] = "xy", kX[] = "x", kY[] = "y",
                      kBoolean[] = "boolean", kPoint2d[] = "point2d";

// Event is an auto parameter because the functions have different signatures and the adapter needs
// the function as a compile-time constant.
template <const TypeDescriptor &From, const TypeDescriptor &To, const char *InputName, const char *OutputName,
          auto Event>
inline constexpr engine::NodeClassDescriptor conversion(std::string_view identifier) {
  // The identifier arrives as a string_view, which owns nothing, so callers should pass string
  // literals, as those below do.
  return {.identifier = identifier,
          .ports = kConversionPorts<From, To, InputName, OutputName>,
          .event = adapter<Event, in(1), out(2)>};
}
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kTypeDataText =
    detail::conversion<types::ZemData, types::ZemText, detail::kData, detail::kText, &zem_type_data_text__nodeEvent>(
        "zem.type.data.text");
inline constexpr engine::NodeClassDescriptor kTypeIntegerReal =
    detail::conversion<types::ZemInteger, types::ZemReal, detail::kInteger, detail::kReal,
                       &zem_type_integer_real__nodeEvent>("zem.type.integer.real");
// The whole list is one port value on each side; the function loops over the items itself.
inline constexpr engine::NodeClassDescriptor kTypeListRealInteger =
    detail::conversion<types::ZemList_ZemReal, types::ZemList_ZemInteger, detail::kReals, detail::kIntegers,
                       &zem_type_list_real_integer__nodeEvent>("zem.type.list.real.integer");
// The X and Y conversions have identical types and signatures, so the compiler can't notice if
// their functions or port names are swapped; both must be kept in step with the identifier.
inline constexpr engine::NodeClassDescriptor kTypePoint2dRealX =
    detail::conversion<types::ZemPoint2d, types::ZemReal, detail::kXy, detail::kX,
                       &zem_type_point2d_real_x__nodeEvent>("zem.type.point2d.real.x");
inline constexpr engine::NodeClassDescriptor kTypePoint2dRealY =
    detail::conversion<types::ZemPoint2d, types::ZemReal, detail::kXy, detail::kY,
                       &zem_type_point2d_real_y__nodeEvent>("zem.type.point2d.real.y");
inline constexpr engine::NodeClassDescriptor kTypeRealBoolean =
    detail::conversion<types::ZemReal, types::ZemBoolean, detail::kReal, detail::kBoolean,
                       &zem_type_real_boolean__nodeEvent>("zem.type.real.boolean");
// Here "x" names the input port, whereas in the conversion from a point to its x it names the
// output.
inline constexpr engine::NodeClassDescriptor kTypeRealPoint2dX =
    detail::conversion<types::ZemReal, types::ZemPoint2d, detail::kX, detail::kPoint2d,
                       &zem_type_real_point2d_x__nodeEvent>("zem.type.real.point2d.x");

}  // namespace zem::node
