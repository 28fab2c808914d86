#pragma once
// List-making node classes: zem.list.make.<N>.ZemInteger makes a new list of
// its N item inputs ("1", "2", …) in port order and writes it to "list".
// Every list maker also runs once when its composition's context is set up.

#include "composition/engine/data_types.h"
#include "composition/engine/node_class.h"
#include "type/integer.h"

extern "C" {
void zem_list_make_0_ZemInteger__nodeEvent(ZemList_ZemInteger *list);
void zem_list_make_2_ZemInteger__nodeEvent(ZemInteger item1, ZemInteger item2, ZemList_ZemInteger *list);
void zem_list_make_3_ZemInteger__nodeEvent(ZemInteger item1, ZemInteger item2, ZemInteger item3,
                                           ZemList_ZemInteger *list);
extern const char *const zem_list_make_0_ZemInteger__moduleDetails;
extern const char *const zem_list_make_2_ZemInteger__moduleDetails;
extern const char *const zem_list_make_3_ZemInteger__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kMake0IntegerPorts[] = {output("list", types::ZemList_ZemInteger)};
inline constexpr PortDescriptor kMake2IntegerPorts[] = {
    input("1", types::ZemInteger),
    input("2", types::ZemInteger),
    output("list", types::ZemList_ZemInteger),
};
inline constexpr PortDescriptor kMake3IntegerPorts[] = {
    input("1", types::ZemInteger),
    input("2", types::ZemInteger),
    input("3", types::ZemInteger),
    output("list", types::ZemList_ZemInteger),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kListMake0ZemInteger = {
    .identifier = "zem.list.make.0.ZemInteger",
    .ports = detail::kMake0IntegerPorts,
    .isMaker = true,
    .event = engine::adapter<&zem_list_make_0_ZemInteger__nodeEvent, engine::out(1)>,
};

inline constexpr engine::NodeClassDescriptor kListMake2ZemInteger = {
    .identifier = "zem.list.make.2.ZemInteger",
    .ports = detail::kMake2IntegerPorts,
    .isMaker = true,
    .event = engine::adapter<&zem_list_make_2_ZemInteger__nodeEvent, engine::in(1), engine::in(2), engine::out(3)>,
};

inline constexpr engine::NodeClassDescriptor kListMake3ZemInteger = {
    .identifier = "zem.list.make.3.ZemInteger",
    .ports = detail::kMake3IntegerPorts,
    .isMaker = true,
    .event = engine::adapter<&zem_list_make_3_ZemInteger__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::out(4)>,
};

}  // namespace zem::node
