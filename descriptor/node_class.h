#pragma once
// Node classes as the composition engine sees them: a descriptor per class,
// with its ports and its exported C entry points wrapped in adapters.
//
// Ports are numbered as in every composition: port 0 is the event-only input
// "refresh", which no class declares; then the class's inputs, then its
// outputs, in declared order. A descriptor lists the ports after "refresh".
//
// An adapter calls one exported entry point. It is stamped at compile time
// from the function and the list of where each argument comes from:
//
//   adapter<&zem_data_hold_ZemInteger__nodeInstanceEvent,
//           slot, in(1), inEvent(1), in(2), inEvent(2), out(3)>
//
// calls the function with the instance-data slot, the value of port 1, its
// event flag, the value and flag of port 2 and the address of port 3's data
// cell. Irregular argument orders are thus data, and no call is built at run
// time. The adapter rejects at compile time a source whose form does not fit
// the parameter (an event flag for a pointer, say); whether each parameter's
// type is the type of the port it reads is checked by the table-consistency
// test (consistency.h), which runs over every class a composition uses.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "descriptor/types.h"
#include "framework/app.h"
#include "framework/heap.h"
#include "runtime/node_context.h"

namespace zem::engine {

struct CompositionTable;

// ---- Ports ------------------------------------------------------------------

enum class PortKind : uint8_t { kInput, kOutput, kTrigger };

// How an input passes the events that reach it to the node's outputs.
enum class Passing : uint8_t {
  kThrough,  // runs the node and reaches every data and event-only output
  kBlocked,  // runs the node, reaches no output
  kDecided,  // runs the node; the class's output-event flags decide
};

struct PortDescriptor {
  std::string_view name;
  const TypeDescriptor *type = nullptr;  // null: event only
  PortKind kind = PortKind::kInput;
  Passing passing = Passing::kThrough;  // inputs
  bool setsEventFlag = false;           // outputs: the class sets the output's event flag
  bool carriesData = false;             // whether `type` is set (readable at compile time)
};

// A data port of the type, or an event-only port without one.
constexpr PortDescriptor input(std::string_view name, const TypeDescriptor &type, Passing passing = Passing::kThrough) {
  return {name, &type, PortKind::kInput, passing, false, true};
}
constexpr PortDescriptor input(std::string_view name, Passing passing = Passing::kThrough) {
  return {name, nullptr, PortKind::kInput, passing, false, false};
}
constexpr PortDescriptor output(std::string_view name, const TypeDescriptor &type, bool setsEventFlag = false) {
  return {name, &type, PortKind::kOutput, Passing::kThrough, setsEventFlag, true};
}
constexpr PortDescriptor output(std::string_view name, bool setsEventFlag = false) {
  return {name, nullptr, PortKind::kOutput, Passing::kThrough, setsEventFlag, false};
}
constexpr PortDescriptor triggerOutput(std::string_view name, const TypeDescriptor &type) {
  return {name, &type, PortKind::kTrigger, Passing::kThrough, false, true};
}
constexpr PortDescriptor triggerOutput(std::string_view name) {
  return {name, nullptr, PortKind::kTrigger, Passing::kThrough, false, false};
}

// ---- Argument sources -------------------------------------------------------

struct Source {
  enum Kind : uint8_t {
    kState,     // the composition state (a subcomposition's child state)
    kSlot,      // the instance-data slot (void **)
    kIn,        // the value of an input port (T)
    kInEvent,   // whether an input port has an event (bool)
    kOut,       // the data cell of an output port (T *)
    kOutEvent,  // the output-event flag of an output port (bool *)
    kTrigger,   // the trigger function of a trigger port (void (*)(T) or void (*)())
  };
  Kind kind;
  uint16_t port;
};

inline constexpr Source state{Source::kState, 0};
inline constexpr Source slot{Source::kSlot, 0};
constexpr Source in(uint16_t port) { return {Source::kIn, port}; }
constexpr Source inEvent(uint16_t port) { return {Source::kInEvent, port}; }
constexpr Source out(uint16_t port) { return {Source::kOut, port}; }
constexpr Source outEvent(uint16_t port) { return {Source::kOutEvent, port}; }
constexpr Source trigger(uint16_t port) { return {Source::kTrigger, port}; }

// Retains the value in `now` and releases the one in `before`
// (TypeDescriptor::replace).
using ReplaceFunction = void (*)(const void *now, const void *before);

// What a call reads its arguments from: the node's port contexts in port
// order, its instance-data slot, output-event flags by port index, the state
// handed to subcomposition entry points, its ports' event flags by port
// index, and by port index the replace function of each output whose type
// is retained (null for the other ports).
struct CallFrame {
  PortContext *const *ports;
  void **slot;
  bool *outputEvents;
  ZemCompositionState *state;
  const bool *events;
  const ReplaceFunction *replacers;
};

// One parameter of an adapted function, for the consistency test: its
// source and the type it expects there (the value type of a value, the
// pointee of an output cell, the argument of a trigger function; empty where
// no data type is involved, and for an event-only trigger function).
struct Argument {
  Source source;
  TypeKey type;
};

struct Adapter {
  // Calls the entry point; returns what an instance-init function returns,
  // null for the others. It clears the flags of its output-event arguments
  // first, and settles each output cell and the instance-data slot it hands
  // over: when the call (even one that throws) left another value there, the
  // new one is retained and the one it replaced released (an output's
  // through the frame's replacers).
  void *(*invoke)(const CallFrame &frame) = nullptr;
  const Argument *arguments = nullptr;
  size_t argumentCount = 0;

  constexpr explicit operator bool() const { return invoke != nullptr; }
  constexpr std::span<const Argument> argumentList() const { return {arguments, argumentCount}; }
};

namespace detail {

template <typename P>
struct TriggerArgument {
  static constexpr bool isTrigger = false;
};
template <>
struct TriggerArgument<void (*)()> {
  static constexpr bool isTrigger = true;
  static constexpr TypeKey type = {};
};
template <typename T>
struct TriggerArgument<void (*)(T)> {
  static constexpr bool isTrigger = true;
  static constexpr TypeKey type = typeKey<T>();
};

// The type a parameter expects from its source, and whether the source's form
// fits the parameter at all.
template <Source S, typename P>
constexpr TypeKey expectedType() {
  if constexpr (S.kind == Source::kState) {
    static_assert(std::is_same_v<P, ZemCompositionState *>, "a state argument must be ZemCompositionState *");
    return {};
  } else if constexpr (S.kind == Source::kSlot) {
    static_assert(std::is_same_v<P, void **>, "an instance-data slot argument must be void **");
    return {};
  } else if constexpr (S.kind == Source::kInEvent) {
    static_assert(std::is_same_v<P, bool>, "an input-event argument must be bool");
    return {};
  } else if constexpr (S.kind == Source::kOutEvent) {
    static_assert(std::is_same_v<P, bool *>, "an output-event argument must be bool *");
    return {};
  } else if constexpr (S.kind == Source::kOut) {
    static_assert(std::is_pointer_v<P> && !TriggerArgument<P>::isTrigger,
                  "an output argument must point to the output's type");
    return typeKey<std::remove_pointer_t<P>>();
  } else if constexpr (S.kind == Source::kTrigger) {
    static_assert(TriggerArgument<P>::isTrigger, "a trigger argument must be void (*)(T) or void (*)()");
    return TriggerArgument<P>::type;
  } else {
    static_assert(!std::is_same_v<P, bool *> && !std::is_same_v<P, void **>, "an input argument takes a value");
    return typeKey<P>();
  }
}

template <Source S, typename P>
inline P argument(const CallFrame &frame) {
  if constexpr (S.kind == Source::kState) {
    return frame.state;
  } else if constexpr (S.kind == Source::kSlot) {
    return frame.slot;
  } else if constexpr (S.kind == Source::kIn) {
    return *static_cast<const P *>(frame.ports[S.port]->data);
  } else if constexpr (S.kind == Source::kInEvent) {
    return frame.events[S.port];
  } else if constexpr (S.kind == Source::kOut) {
    return static_cast<P>(frame.ports[S.port]->data);
  } else if constexpr (S.kind == Source::kOutEvent) {
    return &frame.outputEvents[S.port];
  } else {
    return reinterpret_cast<P>(frame.ports[S.port]->triggerFunction);
  }
}

// Whether two values of `Size` bytes differ: up to three words compared as
// words, without a call.
template <size_t Size>
inline bool differ(const void *a, const void *b) {
  if constexpr (Size % sizeof(uint64_t) == 0 && Size <= 3 * sizeof(uint64_t)) {
    uint64_t x[Size / sizeof(uint64_t)], y[Size / sizeof(uint64_t)];
    memcpy(x, a, Size);
    memcpy(y, b, Size);
    uint64_t bits = 0;
    for (size_t i = 0; i < Size / sizeof(uint64_t); ++i) bits |= x[i] ^ y[i];
    return bits != 0;
  } else {
    return memcmp(a, b, Size) != 0;
  }
}

// What a parameter keeps across the call: nothing, but for an output cell
// the value it held before, and for the instance-data slot the instance it
// held, which settle() compares with the one after.
// The type is known here, so the copy and the comparison are a word's
// moves for a handle, not a loop over sizes read at run time.
template <Source S, typename P, bool = S.kind == Source::kOut>
struct Kept;
template <Source S, typename P>
struct Kept<S, P, true> {
  using T = std::remove_pointer_t<P>;
  explicit Kept(const CallFrame &frame) : cell(frame.ports[S.port]->data) { memcpy(before, cell, sizeof(T)); }
  // The value the cell holds now keeps a reference of its own; the one
  // it replaced gives its reference back. A plain type has no replacer.
  void settle(const CallFrame &frame) const {
    if (!differ<sizeof(T)>(before, cell)) return;
    if (ReplaceFunction replace = frame.replacers[S.port]) replace(cell, before);
  }
  const void *cell;
  alignas(T) unsigned char before[sizeof(T)];
};

// The instance data a call may replace in its slot: the new one is
// retained, the old one released.
template <Source S, typename P>
struct Kept<S, P, false> {
  explicit Kept(const CallFrame &frame) {
    if constexpr (S.kind == Source::kSlot) before = frame.slot ? *frame.slot : nullptr;
  }
  void settle(const CallFrame &frame) const {
    if constexpr (S.kind == Source::kSlot) {
      if (!frame.slot || *frame.slot == before) return;
      ZemRetain(*frame.slot);
      ZemRelease(before);
    }
  }
  struct Nothing {};
  [[no_unique_address]] std::conditional_t<S.kind == Source::kSlot, void *, Nothing> before;
};

// The kept values of every parameter, settled when the call ends, by
// return or by exception: a class that throws after writing an output
// leaves no reference behind.
template <typename... K>
struct Settling {
  explicit Settling(const CallFrame &frame) : frame(frame), kept(K(frame)...) {}
  ~Settling() {
    std::apply([this](const K &...each) { (each.settle(frame), ...); }, kept);
  }
  Settling(const Settling &) = delete;
  Settling &operator=(const Settling &) = delete;
  const CallFrame &frame;
  std::tuple<K...> kept;
};

template <Source S>
inline void clearOutputEvent(const CallFrame &frame) {
  if constexpr (S.kind == Source::kOutEvent) frame.outputEvents[S.port] = false;
}

template <auto F, Source... S>
void *invoke(const CallFrame &frame) {
  using Traits = FunctionTraits<decltype(F)>;
  return [&frame]<size_t... I>(std::index_sequence<I...>) -> void * {
    (clearOutputEvent<S>(frame), ...);
    Settling<Kept<S, std::tuple_element_t<I, typename Traits::Parameters>>...> settling(frame);
    if constexpr (std::is_void_v<typename Traits::Result>) {
      F(argument<S, std::tuple_element_t<I, typename Traits::Parameters>>(frame)...);
      return nullptr;
    } else {
      return F(argument<S, std::tuple_element_t<I, typename Traits::Parameters>>(frame)...);
    }
  }(std::make_index_sequence<sizeof...(S)>());
}

// Whether each value the call settles is named once: an output cell or the
// slot handed over twice would be settled twice, its new value retained twice
// for the one reference it has.
constexpr bool settlesEachOnce(std::initializer_list<Source> sources) {
  for (const Source *a = sources.begin(); a != sources.end(); ++a)
    for (const Source *b = a + 1; b != sources.end(); ++b)
      if (a->kind == b->kind && (a->kind == Source::kSlot || (a->kind == Source::kOut && a->port == b->port)))
        return false;
  return true;
}

template <auto F, typename Indices, Source... S>
struct ArgumentTable;
template <auto F, size_t... I, Source... S>
struct ArgumentTable<F, std::index_sequence<I...>, S...> {
  using Traits = FunctionTraits<decltype(F)>;
  static_assert(Traits::arity == sizeof...(S), "an adapter names one source per parameter of its function");
  static_assert(settlesEachOnce({S...}), "an adapter names each output cell and the instance-data slot once");
  static constexpr Argument list[sizeof...(S) + 1] = {
      Argument{S, expectedType<S, std::tuple_element_t<I, typename Traits::Parameters>>()}...,
      Argument{Source{Source::kState, 0}, {}}};
};

}  // namespace detail

// The adapter of entry point F with one source per parameter.
template <auto F, Source... S>
inline constexpr Adapter adapter = {
    &detail::invoke<F, S...>,
    detail::ArgumentTable<F, std::make_index_sequence<sizeof...(S)>, S...>::list,
    sizeof...(S),
};

// ---- Node classes -----------------------------------------------------------

enum class NodeRole : uint8_t {
  kStock,             // a class of its own entry points
  kSubcomposition,    // a composition used as a class
  kPublishedInputs,   // the pseudo-nodes of a subcomposition
  kPublishedOutputs,
};

struct NodeClassDescriptor {
  std::string_view identifier = {};  // "zem.data.hold.ZemInteger"
  std::span<const PortDescriptor> ports = {};
  NodeRole role = NodeRole::kStock;
  // Keeps instance data (its event entry point takes the slot).
  bool isStateful = false;
  // Makes a list or dictionary from its inputs: runs once at context
  // set-up, and again when one of its ports is set from outside.
  bool isMaker = false;
  Adapter event = {};  // nodeEvent or nodeInstanceEvent
  Adapter init = {};   // returns the new instance data
  Adapter fini = {};
  Adapter triggerStart = {};
  Adapter triggerUpdate = {};
  Adapter triggerStop = {};
  // For a subcomposition: its composition.
  const CompositionTable *subcomposition = nullptr;
  // Starts, on other threads and without waiting for it, slow set-up that
  // every instance of the class does first (the toolkit, the GL context), so
  // that it overlaps the set-up of the nodes initialised before it. Called
  // when the program is set up, once for each class it uses.
  void (*warmUp)() = nullptr;
};

// The pseudo-nodes; their ports come from the composition's published ports.
inline constexpr NodeClassDescriptor kPublishedInputs = {"PublishedInputs", {}, NodeRole::kPublishedInputs};
inline constexpr NodeClassDescriptor kPublishedOutputs = {"PublishedOutputs", {}, NodeRole::kPublishedOutputs};

}  // namespace zem::engine
