#pragma once
// Data node classes: hold (a composition's variable), share (one value handed
// to several cables) and summarize (an integer as text).
//
//   zem.data.hold.<T>            initialValue, newValue (both blocked); heldValue
//   zem.data.hold.list.<T>       the same for lists of T
//   zem.data.share.<T>           value; sameValue
//   zem.data.share.list.<T>      value; sameValue
//   zem.data.summarize.ZemInteger  value; summary (ZemText)
//
// A hold node outputs its initialValue until the first event reaches
// newValue, and from then on the current content of newValue: the held value
// lives in the node's own newValue port. Its inputs block their events, so
// heldValue gets one only when "refresh" has one. Handles are written as they
// came in (the very list of newValue), records copied whole.
//
// Every hold class is stamped from one template; the type lists below name
// the specialisations.

#include <stdbool.h>

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/real.h"
#include "descriptor/type/rendered_layers.h"
#include "descriptor/type/text.h"
#include "descriptor/type/window_reference.h"
#include "library/rendered_layers.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/integer.h"
#include "type/real.h"
#include "type/text.h"
#include "type/window_reference.h"

// X(element type) for each class of the family.
#define ZEM_DATA_HOLD_TYPES(X) X(ZemBoolean) X(ZemColor) X(ZemInteger) X(ZemReal) X(ZemRenderedLayers) X(ZemWindowReference)
#define ZEM_DATA_HOLD_LIST_TYPES(X) X(ZemInteger) X(ZemReal) X(ZemText)
#define ZEM_DATA_SHARE_TYPES(X) X(ZemInteger)
#define ZEM_DATA_SHARE_LIST_TYPES(X) X(ZemInteger) X(ZemReal) X(ZemText)

// The entry points of a hold class whose value type is T, named prefix__….
#define ZEM_DATA_DECLARE_HOLD(prefix, T)                                                                \
  void *prefix##__nodeInstanceInit(void);                                                               \
  void prefix##__nodeInstanceEvent(void **instance, T initialValue, bool initialValueEvent, T newValue, \
                                   bool newValueEvent, T *heldValue);                                   \
  void prefix##__nodeInstanceFini(void **instance);                                                     \
  extern const char *const prefix##__moduleDetails;
#define ZEM_DATA_DECLARE_SHARE(prefix, T)          \
  void prefix##__nodeEvent(T value, T *sameValue); \
  extern const char *const prefix##__moduleDetails;

#define ZEM_DATA_DECLARE_HOLD_OF(T) ZEM_DATA_DECLARE_HOLD(zem_data_hold_##T, T)
#define ZEM_DATA_DECLARE_HOLD_LIST_OF(T) ZEM_DATA_DECLARE_HOLD(zem_data_hold_list_##T, ZemList_##T)
#define ZEM_DATA_DECLARE_SHARE_OF(T) ZEM_DATA_DECLARE_SHARE(zem_data_share_##T, T)
#define ZEM_DATA_DECLARE_SHARE_LIST_OF(T) ZEM_DATA_DECLARE_SHARE(zem_data_share_list_##T, ZemList_##T)

extern "C" {
ZEM_DATA_HOLD_TYPES(ZEM_DATA_DECLARE_HOLD_OF)
ZEM_DATA_HOLD_LIST_TYPES(ZEM_DATA_DECLARE_HOLD_LIST_OF)
ZEM_DATA_SHARE_TYPES(ZEM_DATA_DECLARE_SHARE_OF)
ZEM_DATA_SHARE_LIST_TYPES(ZEM_DATA_DECLARE_SHARE_LIST_OF)

void zem_data_summarize_ZemInteger__nodeEvent(ZemInteger value, ZemText *summary);
extern const char *const zem_data_summarize_ZemInteger__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
template <const TypeDescriptor &T>
inline constexpr PortDescriptor kHoldPorts[] = {
    input("initialValue", T, Passing::kBlocked),
    input("newValue", T, Passing::kBlocked),
    output("heldValue", T),
};
template <const TypeDescriptor &T>
inline constexpr PortDescriptor kSharePorts[] = {
    input("value", T),
    output("sameValue", T),
};
inline constexpr PortDescriptor kSummarizePorts[] = {
    input("value", types::ZemInteger),
    output("summary", types::ZemText),
};
}  // namespace detail

#define ZEM_DATA_HOLD_CLASS(name, dotted, prefix, type)                                                       \
  inline constexpr engine::NodeClassDescriptor name = {                                                       \
      .identifier = dotted,                                                                                   \
      .ports = detail::kHoldPorts<types::type>,                                                               \
      .isStateful = true,                                                                                     \
      .event = engine::adapter<&prefix##__nodeInstanceEvent, engine::slot, engine::in(1), engine::inEvent(1), \
                               engine::in(2), engine::inEvent(2), engine::out(3)>,                            \
      .init = engine::adapter<&prefix##__nodeInstanceInit>,                                                   \
      .fini = engine::adapter<&prefix##__nodeInstanceFini, engine::slot>,                                     \
  };
#define ZEM_DATA_SHARE_CLASS(name, dotted, prefix, type)                             \
  inline constexpr engine::NodeClassDescriptor name = {                              \
      .identifier = dotted,                                                          \
      .ports = detail::kSharePorts<types::type>,                                     \
      .event = engine::adapter<&prefix##__nodeEvent, engine::in(1), engine::out(2)>, \
  };

// kDataHoldZemInteger, kDataHoldListZemText, kDataShareZemInteger, kDataShareListZemReal, …
#define ZEM_DATA_HOLD_CLASS_OF(T) ZEM_DATA_HOLD_CLASS(kDataHold##T, "zem.data.hold." #T, zem_data_hold_##T, T)
#define ZEM_DATA_HOLD_LIST_CLASS_OF(T) \
  ZEM_DATA_HOLD_CLASS(kDataHoldList##T, "zem.data.hold.list." #T, zem_data_hold_list_##T, ZemList_##T)
#define ZEM_DATA_SHARE_CLASS_OF(T) ZEM_DATA_SHARE_CLASS(kDataShare##T, "zem.data.share." #T, zem_data_share_##T, T)
#define ZEM_DATA_SHARE_LIST_CLASS_OF(T) \
  ZEM_DATA_SHARE_CLASS(kDataShareList##T, "zem.data.share.list." #T, zem_data_share_list_##T, ZemList_##T)

ZEM_DATA_HOLD_TYPES(ZEM_DATA_HOLD_CLASS_OF)
ZEM_DATA_HOLD_LIST_TYPES(ZEM_DATA_HOLD_LIST_CLASS_OF)
ZEM_DATA_SHARE_TYPES(ZEM_DATA_SHARE_CLASS_OF)
ZEM_DATA_SHARE_LIST_TYPES(ZEM_DATA_SHARE_LIST_CLASS_OF)

inline constexpr engine::NodeClassDescriptor kDataSummarizeZemInteger = {
    .identifier = "zem.data.summarize.ZemInteger",
    .ports = detail::kSummarizePorts,
    .event = engine::adapter<&zem_data_summarize_ZemInteger__nodeEvent, engine::in(1), engine::out(2)>,
};

}  // namespace zem::node
