#pragma once
// Data node classes: hold (a composition's variable) and share (one value
// handed to several cables).
//
//   zem.data.hold.ZemInteger        initialValue, newValue (blocked); heldValue
//   zem.data.share.ZemInteger       value; sameValue
//   zem.data.share.list.ZemInteger  value; sameValue
//
// A hold node outputs its initialValue until the first event reaches
// newValue, and from then on the current content of newValue. Its inputs
// block their events: heldValue gets one only when "refresh" has one.

#include <stdbool.h>

#include "composition/engine/data_types.h"
#include "composition/engine/node_class.h"
#include "type/integer.h"

extern "C" {
void *zem_data_hold_ZemInteger__nodeInstanceInit(void);
void zem_data_hold_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger initialValue, bool initialValueEvent,
                                                 ZemInteger newValue, bool newValueEvent, ZemInteger *heldValue);
void zem_data_hold_ZemInteger__nodeInstanceFini(void **instance);
extern const char *const zem_data_hold_ZemInteger__moduleDetails;

void zem_data_share_ZemInteger__nodeEvent(ZemInteger value, ZemInteger *sameValue);
extern const char *const zem_data_share_ZemInteger__moduleDetails;

void zem_data_share_list_ZemInteger__nodeEvent(ZemList_ZemInteger value, ZemList_ZemInteger *sameValue);
extern const char *const zem_data_share_list_ZemInteger__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kHoldIntegerPorts[] = {
    input("initialValue", types::ZemInteger, Passing::kBlocked),
    input("newValue", types::ZemInteger, Passing::kBlocked),
    output("heldValue", types::ZemInteger),
};
inline constexpr PortDescriptor kShareIntegerPorts[] = {
    input("value", types::ZemInteger),
    output("sameValue", types::ZemInteger),
};
inline constexpr PortDescriptor kShareIntegerListPorts[] = {
    input("value", types::ZemList_ZemInteger),
    output("sameValue", types::ZemList_ZemInteger),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kDataHoldZemInteger = {
    .identifier = "zem.data.hold.ZemInteger",
    .ports = detail::kHoldIntegerPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_data_hold_ZemInteger__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::inEvent(1), engine::in(2), engine::inEvent(2), engine::out(3)>,
    .init = engine::adapter<&zem_data_hold_ZemInteger__nodeInstanceInit>,
    .fini = engine::adapter<&zem_data_hold_ZemInteger__nodeInstanceFini, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kDataShareZemInteger = {
    .identifier = "zem.data.share.ZemInteger",
    .ports = detail::kShareIntegerPorts,
    .event = engine::adapter<&zem_data_share_ZemInteger__nodeEvent, engine::in(1), engine::out(2)>,
};

inline constexpr engine::NodeClassDescriptor kDataShareListZemInteger = {
    .identifier = "zem.data.share.list.ZemInteger",
    .ports = detail::kShareIntegerListPorts,
    .event = engine::adapter<&zem_data_share_list_ZemInteger__nodeEvent, engine::in(1), engine::out(2)>,
};

}  // namespace zem::node
