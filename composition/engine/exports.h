/*
 * Turns a composition's constant table and parenthesised lists of port types into C functions that
 * forward to the engine. The preprocessor part expands each list into parameters, which the
 * templates then map by position to port numbers in a NodeClassDescriptor. A declaring macro comes
 * first because the table points at the function set it creates, and the class macro comes after
 * the table, which it takes as a template argument. At run time a node entry point packs its typed
 * arguments into an array of untyped pointers, so the compile-time comparison of lists and table
 * is what keeps the two sides in agreement.
 */
#pragma once
// The exported C functions of a composition, stamped from its table.
//
// Every composition exports, with its prefix (the top-level composition's
// module name, or "tolvanrik_<name>" for a subcomposition):
//   <prefix>__compositionContextInit, __compositionCreateNodeContexts,
//   __compositionDestroyNodeContext, __compositionSetPortValue,
//   __compositionGetPortValue, __compositionReleasePortData,
//   __compositionContextFini, __compositionWaitForNode, __moduleDetails.
// A subcomposition also exports its node-class entry points, whose parameter
// lists carry its published ports' types:
//   stateful:  __nodeInstanceInit(state, inputs…) -> void *,
//              __nodeInstanceFini(state, slot),
//              __nodeInstanceTriggerStart(state, slot, inputs…),
//              __nodeInstanceTriggerUpdate(state, slot, inputs…),
//              __nodeInstanceTriggerStop(state, slot),
//              __nodeInstanceEvent(state, slot, inputs…, output trigger functions…)
//   stateless: __nodeEvent(state, inputs…, output cells…),
//              __nodeInstanceTriggerStop(state)
//
// The composition's header declares them (ZEM_DECLARE_…), its source defines
// them (ZEM_DEFINE_…), both with the same lists of published types in
// parentheses, which must match the table's published ports (checked at
// compile time):
//
//   // header
//   ZEM_DECLARE_SUBCOMPOSITION(tolvanrik_calculateCenters, (ZemList_ZemReal), (ZemList_ZemReal))
//   inline constexpr zem::engine::CompositionTable kCalculateCenters = {…,
//       .functions = &tolvanrik_calculateCenters__functions};
//   inline constexpr zem::engine::NodeClassDescriptor kCalculateCentersClass =
//       ZEM_SUBCOMPOSITION_CLASS(tolvanrik_calculateCenters, kCalculateCenters);
//   // source
//   ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_calculateCenters, kCalculateCenters, (ZemList_ZemReal), (ZemList_ZemReal))
//
// The macros are used at global scope.

#include <tuple>

#include "composition/engine/engine.h"
#include "composition/engine/table.h"
#include "descriptor/node_class.h"

// ---- Parameter lists from parenthesised type lists ----------------------------

#define ZEM_EXPORTS_UNPAREN(...) __VA_ARGS__
// Counts arguments by pushing a descending list to the right: with (A, B) the list 16, 15, …
// starts at position 3, so position 17 holds 2. __VA_OPT__ drops the comma for an empty list,
// which then starts at position 1 and leaves 0 at position 17.
#define ZEM_EXPORTS_COUNT(...) ZEM_EXPORTS_COUNT_(__VA_OPT__(__VA_ARGS__, ) 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
// Picks the 17th argument. The limit is 16 types: with 17, N would be the last type itself, and
// the name pasted from it would match no ZEM_EXPORTS_EACH_ macro. A longer list needs more
// placeholders here, a higher starting number above and further EACH macros.
#define ZEM_EXPORTS_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
// The extra level is needed because operands of ## are not expanded first. Going through here
// turns ZEM_EXPORTS_COUNT(A, B) into 2 before the paste, giving ZEM_EXPORTS_EACH_2.
#define ZEM_EXPORTS_CAT(a, b) ZEM_EXPORTS_CAT_(a, b)
// Does the paste itself. Calling it directly with ZEM_EXPORTS_COUNT(…) would glue on the macro's
// name instead of its number.
#define ZEM_EXPORTS_CAT_(a, b) a##b

// ZEM_EXPORTS_EACH(M, p, T0, T1, …) gives M(p, 0, T0) M(p, 1, T1) …
#define ZEM_EXPORTS_EACH(M, p, ...) ZEM_EXPORTS_CAT(ZEM_EXPORTS_EACH_, ZEM_EXPORTS_COUNT(__VA_ARGS__))(M, p, __VA_ARGS__)
// An empty list ends here and expands to nothing, so a function without published ports keeps just
// its fixed parameters. The variadic tail absorbs the empty argument left after the prefix.
#define ZEM_EXPORTS_EACH_0(M, p, ...)
// The base of the chain. Indices start at 0, so the first parameter is named in0 or out0, although
// the port numbers used by the adapters below start at 1.
#define ZEM_EXPORTS_EACH_1(M, p, a) M(p, 0, a)
// A macro cannot call itself, so each length has its own macro that expands the next shorter one
// and then adds its last element. This keeps the elements in list order: (A, B) gives M(p, 0, A)
// M(p, 1, B).
#define ZEM_EXPORTS_EACH_2(M, p, a, b) ZEM_EXPORTS_EACH_1(M, p, a) M(p, 1, b)
#define ZEM_EXPORTS_EACH_3(M, p, a, b, c) ZEM_EXPORTS_EACH_2(M, p, a, b) M(p, 2, c)
#define ZEM_EXPORTS_EACH_4(M, p, a, b, c, d) ZEM_EXPORTS_EACH_3(M, p, a, b, c) M(p, 3, d)
#define ZEM_EXPORTS_EACH_5(M, p, a, b, c, d, e) ZEM_EXPORTS_EACH_4(M, p, a, b, c, d) M(p, 4, e)
#define ZEM_EXPORTS_EACH_6(M, p, a, b, c, d, e, f) ZEM_EXPORTS_EACH_5(M, p, a, b, c, d, e) M(p, 5, f)
#define ZEM_EXPORTS_EACH_7(M, p, a, b, c, d, e, f, g) ZEM_EXPORTS_EACH_6(M, p, a, b, c, d, e, f) M(p, 6, g)
#define ZEM_EXPORTS_EACH_8(M, p, a, b, c, d, e, f, g, h) ZEM_EXPORTS_EACH_7(M, p, a, b, c, d, e, f, g) M(p, 7, h)
#define ZEM_EXPORTS_EACH_9(M, p, a, b, c, d, e, f, g, h, i) ZEM_EXPORTS_EACH_8(M, p, a, b, c, d, e, f, g, h) M(p, 8, i)
// The index is written as a literal and must be one less than the macro's number, since it becomes
// part of a parameter name. A repeated index would produce two parameters with the same name.
#define ZEM_EXPORTS_EACH_10(M, p, a, b, c, d, e, f, g, h, i, j) \
  ZEM_EXPORTS_EACH_9(M, p, a, b, c, d, e, f, g, h, i) M(p, 9, j)
#define ZEM_EXPORTS_EACH_11(M, p, a, b, c, d, e, f, g, h, i, j, k) \
  ZEM_EXPORTS_EACH_10(M, p, a, b, c, d, e, f, g, h, i, j) M(p, 10, k)
#define ZEM_EXPORTS_EACH_12(M, p, a, b, c, d, e, f, g, h, i, j, k, l) \
  ZEM_EXPORTS_EACH_11(M, p, a, b, c, d, e, f, g, h, i, j, k) M(p, 11, l)
#define ZEM_EXPORTS_EACH_13(M, p, a, b, c, d, e, f, g, h, i, j, k, l, m) \
  ZEM_EXPORTS_EACH_12(M, p, a, b, c, d, e, f, g, h, i, j, k, l) M(p, 12, m)
#define ZEM_EXPORTS_EACH_14(M, p, a, b, c, d, e, f, g, h, i, j, k, l, m, n) \
  ZEM_EXPORTS_EACH_13(M, p, a, b, c, d, e, f, g, h, i, j, k, l, m) M(p, 13, n)
#define ZEM_EXPORTS_EACH_15(M, p, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o) \
  ZEM_EXPORTS_EACH_14(M, p, a, b, c, d, e, f, g, h, i, j, k, l, m, n) M(p, 14, o)
// The sixteenth element is called q because p already names the prefix. This is the longest list
// that ZEM_EXPORTS_COUNT can select.
#define ZEM_EXPORTS_EACH_16(M, p, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, q) \
  ZEM_EXPORTS_EACH_15(M, p, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o) M(p, 15, q)

// Each of these element macros begins with a comma, so its output can follow a fixed parameter
// such as state directly, and an empty list leaves no stray comma. The prefix and index are
// ignored where no name is wanted.
#define ZEM_EXPORTS_TYPE(p, i, T) , T
// Pastes prefix and index into the parameter name: in, 0 and ZemList_ZemReal give ",
// ZemList_ZemReal in0".
#define ZEM_EXPORTS_NAMED(p, i, T) , T p##i
// A stateful output is passed as a function taking the value, so the declaration needs a pointer
// to function for each output type.
#define ZEM_EXPORTS_TRIGGER_TYPE(p, i, T) , void (*)(T)
// The name has to sit inside the declarator: out, 0 and T give ", void (*out0)(T)".
#define ZEM_EXPORTS_NAMED_TRIGGER(p, i, T) , void (*p##i)(T)
// A stateless output is passed as a pointer to the place that receives the value, in contrast to
// the function pointer of the stateful form.
#define ZEM_EXPORTS_CELL_TYPE(p, i, T) , T *
#define ZEM_EXPORTS_NAMED_CELL(p, i, T) , T *p##i
// Takes the address of the parameter itself, which is a local of the exported function. Such a
// pointer is valid just until that function returns.
#define ZEM_EXPORTS_ADDRESS(p, i, T) , &p##i

// ", T0, T1" and ", T0 in0, T1 in1" and the like, empty for ().
#define ZEM_EXPORTS_TYPES(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_TYPE, in, ZEM_EXPORTS_UNPAREN LIST)
// Writing ZEM_EXPORTS_UNPAREN before the list makes the list's own parentheses its call, which
// strips them and leaves separate arguments. A type with a comma outside parentheses, such as a
// template with two arguments, would therefore be split into two entries; give it an alias first.
#define ZEM_EXPORTS_PARAMETERS(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_NAMED, in, ZEM_EXPORTS_UNPAREN LIST)
// Uses the same prefix "in" as ZEM_EXPORTS_PARAMETERS, because the addresses must refer to the
// parameters that macro named. Change the prefix in both or in neither.
#define ZEM_EXPORTS_INPUT_ADDRESSES(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_ADDRESS, in, ZEM_EXPORTS_UNPAREN LIST)
// Outputs use the prefix "out" so that their names cannot collide with the inputs, as both lists
// count from 0 within one signature.
#define ZEM_EXPORTS_TRIGGER_TYPES(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_TRIGGER_TYPE, out, ZEM_EXPORTS_UNPAREN LIST)
#define ZEM_EXPORTS_TRIGGER_PARAMETERS(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_NAMED_TRIGGER, out, ZEM_EXPORTS_UNPAREN LIST)
#define ZEM_EXPORTS_CELL_TYPES(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_CELL_TYPE, out, ZEM_EXPORTS_UNPAREN LIST)
#define ZEM_EXPORTS_CELL_PARAMETERS(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_NAMED_CELL, out, ZEM_EXPORTS_UNPAREN LIST)
#define ZEM_EXPORTS_OUTPUT_CELLS(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_ADDRESS, out, ZEM_EXPORTS_UNPAREN LIST)
// Outputs are written through pointers already: the cells themselves.
#define ZEM_EXPORTS_CELL(p, i, T) , p##i
// Gives ", out0, out1" without taking addresses. An & here would hand over the address of the
// local pointer parameter rather than the place the caller wants written.
#define ZEM_EXPORTS_OUTPUT_POINTERS(LIST) ZEM_EXPORTS_EACH(ZEM_EXPORTS_CELL, out, ZEM_EXPORTS_UNPAREN LIST)

namespace zem::engine {

// Checks at compile time that the published ports' types are `Types`.
template <typename Types>
struct PublishedTypes;
// Takes the list wrapped in a tuple so that it can be unpacked into a parameter pack. The tuple is
// just a carrier for the types, and no object of it is created.
template <typename... Types>
struct PublishedTypes<std::tuple<Types...>> {
  // The comparison is by position, so the same types in another order do not match. It runs inside
  // the static_asserts of the defining macros, which is why it has to be constexpr.
  static constexpr bool matches(std::span<const PublishedPort> ports) {
    // Comparing the counts first also bounds the loop, which indexes keys by the number of ports.
    // Without it, a table with more ports than listed types would read past the keys.
    if (ports.size() != sizeof...(Types)) return false;
    // The extra empty key keeps the array from having length zero when the list is (). The loop
    // stops before it: with one type there are two elements, and just keys[0] is compared.
    TypeKey keys[sizeof...(Types) + 1] = {typeKey<Types>()..., {}};
    // Published ports carry data: a port without a type fails to compile here.
    for (size_t i = 0; i < ports.size(); ++i)
      if (ports[i].type->key != keys[i]) return false;
    // An empty list against a table with no published ports also arrives here, since the loop body
    // never runs, and counts as a match.
    return true;
  }
};

namespace detail {

// Describes to the adapter template where each parameter of F comes from. F is an exported entry
// point, WithSlot says whether it takes the instance slot after state, and OutputKind says in
// which form its outputs are passed.
template <auto F, size_t Inputs, size_t Outputs, bool WithSlot, Source::Kind OutputKind>
struct SubcompositionAdapter {
  template <size_t... I, size_t... O>
  static constexpr Adapter make(std::index_sequence<I...>, std::index_sequence<O...>) {
    // The sources must follow F's parameter order: state, the slot if present, inputs, then
    // outputs. Inputs are numbered from 1 and outputs continue after them, so two inputs and one
    // output give in(1), in(2) and an output source numbered 3.
    if constexpr (WithSlot)
      return adapter<F, state, slot, in(1 + I)..., Source{OutputKind, static_cast<uint16_t>(1 + Inputs + O)}...>;
    else
      return adapter<F, state, in(1 + I)..., Source{OutputKind, static_cast<uint16_t>(1 + Inputs + O)}...>;
  }
  // Init, start and update pass 0 for Outputs, which makes the second sequence empty and leaves
  // the output sources out of the adapter.
  static constexpr Adapter value = make(std::make_index_sequence<Inputs>(), std::make_index_sequence<Outputs>());
};

}  // namespace detail

// The class descriptor of a stateful subcomposition from its table and its
// exported entry points.
template <const CompositionTable &T, auto Init, auto Fini, auto TriggerStart, auto TriggerUpdate, auto TriggerStop,
          auto Event>
constexpr NodeClassDescriptor subcompositionClass() {
  // The counts serve as template arguments below, so they must be constant expressions. That
  // requires the table to be constexpr, as in the header example above.
  constexpr size_t inputs = T.publishedInputs.size(), outputs = T.publishedOutputs.size();
  // The final true marks the stateful form; the stateless function below passes false in the same
  // place.
  NodeClassDescriptor descriptor{T.identifier, {}, NodeRole::kSubcomposition, true};
  // Event is the one entry point here that takes outputs, and it receives them as trigger
  // functions, matching the ZEM_EXPORTS_TRIGGER_TYPES part of its declaration.
  descriptor.event = detail::SubcompositionAdapter<Event, inputs, outputs, true, Source::kTrigger>::value;
  // No slot is passed, because this function returns the instance data as its result instead of
  // receiving a place that holds it.
  descriptor.init = detail::SubcompositionAdapter<Init, inputs, 0, false, Source::kTrigger>::value;
  // Fini and TriggerStop take no port values, so their two sources are written out directly.
  descriptor.fini = adapter<Fini, state, slot>;
  descriptor.triggerStart = detail::SubcompositionAdapter<TriggerStart, inputs, 0, true, Source::kTrigger>::value;
  descriptor.triggerUpdate = detail::SubcompositionAdapter<TriggerUpdate, inputs, 0, true, Source::kTrigger>::value;
  descriptor.triggerStop = adapter<TriggerStop, state, slot>;
  // Keeps a pointer to the table, not a copy. As a reference template argument the table must have
  // static storage, so the pointer stays valid.
  descriptor.subcomposition = &T;
  return descriptor;
}

// The same for a stateless subcomposition.
template <const CompositionTable &T, auto Event, auto TriggerStop>
constexpr NodeClassDescriptor statelessSubcompositionClass() {
  constexpr size_t inputs = T.publishedInputs.size(), outputs = T.publishedOutputs.size();
  NodeClassDescriptor descriptor{T.identifier, {}, NodeRole::kSubcomposition, false};
  // There is no slot, and outputs are passed as kOut sources to match the pointer parameters of
  // the stateless event function. Numbering is unchanged: with one input, the first output is
  // number 2.
  descriptor.event = detail::SubcompositionAdapter<Event, inputs, outputs, false, Source::kOut>::value;
  // The function takes state alone, unlike its stateful namesake, so no slot source may be listed.
  descriptor.triggerStop = adapter<TriggerStop, state>;
  descriptor.subcomposition = &T;
  return descriptor;
}

}  // namespace zem::engine

// ---- Every composition ----------------------------------------------------------

#define ZEM_DECLARE_COMPOSITION(prefix)                                                                         \
  extern "C" {                                                                                                  \
  NodeContext *prefix##__compositionContextInit(ZemCompositionState *state);                                    \
  NodeContext *prefix##__compositionCreateNodeContexts(ZemCompositionState *state, uint64_t nodeIndex);         \
  void prefix##__compositionDestroyNodeContext(ZemCompositionState *state, const char *nodeIdentifier,          \
                                               NodeContext *nodeContext);                                       \
  void prefix##__compositionSetPortValue(ZemCompositionState *state, const char *portIdentifier,                \
                                         const char *valueAsJson, bool isThreadSafe, bool shouldUpdateTriggers, \
                                         bool shouldSendTelemetry, bool hasOldValue, bool hasNewValue);         \
  char *prefix##__compositionGetPortValue(ZemCompositionState *state, const char *portIdentifier,               \
                                          int serializationKind, int isThreadSafe);                             \
  void prefix##__compositionReleasePortData(void *portData, uint64_t typeIndex);                                \
  void prefix##__compositionContextFini(ZemCompositionState *state);                                            \
  bool prefix##__compositionWaitForNode(ZemCompositionState *state, uint64_t nodeIndex, uint64_t eventId,       \
                                        bool shouldBlock);                                                      \
  extern const char *prefix##__moduleDetails;                                                                   \
  }                                                                                                             \
  inline constexpr ::zem::engine::CompositionFunctions prefix##__functions = {                                  \
      &prefix##__compositionContextInit,    &prefix##__compositionCreateNodeContexts,                           \
      &prefix##__compositionDestroyNodeContext, &prefix##__compositionSetPortValue,                             \
      &prefix##__compositionGetPortValue,   &prefix##__compositionReleasePortData,                              \
      &prefix##__compositionContextFini,    &prefix##__compositionWaitForNode};

// Each function adds the table to its arguments and forwards the rest, except that waiting for a
// node needs no table. The definitions are not inline, so expand this in exactly one source file
// for each prefix. The int isThreadSafe of the getter becomes a bool, any nonzero value counting
// as true. The isInterface argument affects just the text behind __moduleDetails.
#define ZEM_DEFINE_COMPOSITION(prefix, table, isInterface)                                                     \
  extern "C" {                                                                                                 \
  NodeContext *prefix##__compositionContextInit(ZemCompositionState *state) {                                  \
    return ::zem::engine::contextInit(table, state);                                                           \
  }                                                                                                            \
  NodeContext *prefix##__compositionCreateNodeContexts(ZemCompositionState *state, uint64_t nodeIndex) {       \
    return ::zem::engine::createNodeContexts(table, state, nodeIndex);                                         \
  }                                                                                                            \
  void prefix##__compositionDestroyNodeContext(ZemCompositionState *state, const char *nodeIdentifier,         \
                                               NodeContext *nodeContext) {                                     \
    ::zem::engine::destroyNodeContext(table, state, nodeIdentifier, nodeContext);                              \
  }                                                                                                            \
  void prefix##__compositionSetPortValue(ZemCompositionState *state, const char *portIdentifier,               \
                                         const char *valueAsJson, bool isThreadSafe, bool shouldUpdateTriggers, \
                                         bool shouldSendTelemetry, bool hasOldValue, bool hasNewValue) {       \
    ::zem::engine::setPortValue(table, state, portIdentifier, valueAsJson, isThreadSafe, shouldUpdateTriggers, \
                                shouldSendTelemetry, hasOldValue, hasNewValue);                                \
  }                                                                                                            \
  char *prefix##__compositionGetPortValue(ZemCompositionState *state, const char *portIdentifier,              \
                                          int serializationKind, int isThreadSafe) {                           \
    return ::zem::engine::getPortValue(table, state, portIdentifier, serializationKind, isThreadSafe != 0);    \
  }                                                                                                            \
  void prefix##__compositionReleasePortData(void *portData, uint64_t typeIndex) {                              \
    ::zem::engine::releasePortData(table, portData, typeIndex);                                                \
  }                                                                                                            \
  void prefix##__compositionContextFini(ZemCompositionState *state) { ::zem::engine::contextFini(table, state); } \
  bool prefix##__compositionWaitForNode(ZemCompositionState *state, uint64_t nodeIndex, uint64_t eventId,      \
                                        bool shouldBlock) {                                                    \
    return ::zem::engine::waitForNode(state, nodeIndex, eventId, shouldBlock);                                 \
  }                                                                                                            \
  const char *prefix##__moduleDetails = ::zem::engine::describeComposition(table, isInterface);                \
  }

// ---- Subcompositions ------------------------------------------------------------

#define ZEM_DECLARE_SUBCOMPOSITION(prefix, INPUTS, OUTPUTS)                                                  \
  ZEM_DECLARE_COMPOSITION(prefix)                                                                            \
  extern "C" {                                                                                               \
  void *prefix##__nodeInstanceInit(ZemCompositionState *state ZEM_EXPORTS_TYPES(INPUTS));                   \
  void prefix##__nodeInstanceFini(ZemCompositionState *state, void **instanceData);                          \
  void prefix##__nodeInstanceTriggerStart(ZemCompositionState *state, void **instanceData ZEM_EXPORTS_TYPES(INPUTS)); \
  void prefix##__nodeInstanceTriggerUpdate(ZemCompositionState *state,                                       \
                                           void **instanceData ZEM_EXPORTS_TYPES(INPUTS));                   \
  void prefix##__nodeInstanceTriggerStop(ZemCompositionState *state, void **instanceData);                   \
  void prefix##__nodeInstanceEvent(ZemCompositionState *state,                                               \
                                   void **instanceData ZEM_EXPORTS_TYPES(INPUTS) ZEM_EXPORTS_TRIGGER_TYPES(OUTPUTS)); \
  }

// The order must follow the template parameters of subcompositionClass. Those are declared auto,
// so swapping two functions with the same signature, such as the Fini and TriggerStop ones, would
// still compile and bind them to the wrong role.
#define ZEM_SUBCOMPOSITION_CLASS(prefix, table)                                                                \
  ::zem::engine::subcompositionClass<table, &prefix##__nodeInstanceInit, &prefix##__nodeInstanceFini,           \
                                     &prefix##__nodeInstanceTriggerStart, &prefix##__nodeInstanceTriggerUpdate, \
                                     &prefix##__nodeInstanceTriggerStop, &prefix##__nodeInstanceEvent>()

// The inputs array starts with nullptr because the address list begins with a comma and may be
// empty. Passing inputs + 1 skips that entry, so the engine sees the first port at index 0:
// (ZemList_ZemReal) gives {nullptr, &in0} and a pointer to the &in0 element. For () the pointer is
// one past the end and must not be read. The addresses refer to parameters, so a value needed
// after the call has to be copied out during it. The static_asserts also reject a table without
// instance data.
#define ZEM_DEFINE_SUBCOMPOSITION(prefix, table, INPUTS, OUTPUTS)                                                    \
  static_assert(::zem::engine::PublishedTypes<std::tuple<ZEM_EXPORTS_UNPAREN INPUTS>>::matches(table.publishedInputs), \
                #prefix ": the published input types differ from the table's");                                      \
  static_assert(                                                                                                     \
      ::zem::engine::PublishedTypes<std::tuple<ZEM_EXPORTS_UNPAREN OUTPUTS>>::matches(table.publishedOutputs),       \
      #prefix ": the published output types differ from the table's");                                              \
  static_assert(table.hasInstanceData, #prefix " is stateless: use ZEM_DEFINE_STATELESS_SUBCOMPOSITION");           \
  ZEM_DEFINE_COMPOSITION(prefix, table, false)                                                                       \
  extern "C" {                                                                                                       \
  void *prefix##__nodeInstanceInit(ZemCompositionState *state ZEM_EXPORTS_PARAMETERS(INPUTS)) {                     \
    const void *inputs[] = {nullptr ZEM_EXPORTS_INPUT_ADDRESSES(INPUTS)};                                            \
    return ::zem::engine::instanceInit(table, state, inputs + 1);                                                    \
  }                                                                                                                  \
  void prefix##__nodeInstanceFini(ZemCompositionState *state, void **instanceData) {                                \
    ::zem::engine::instanceFini(table, state, instanceData);                                                         \
  }                                                                                                                  \
  void prefix##__nodeInstanceTriggerStart(ZemCompositionState *state,                                               \
                                          void **instanceData ZEM_EXPORTS_PARAMETERS(INPUTS)) {                      \
    const void *inputs[] = {nullptr ZEM_EXPORTS_INPUT_ADDRESSES(INPUTS)};                                            \
    ::zem::engine::instanceTriggerStart(table, state, instanceData, inputs + 1);                                     \
  }                                                                                                                  \
  void prefix##__nodeInstanceTriggerUpdate(ZemCompositionState *state,                                              \
                                           void **instanceData ZEM_EXPORTS_PARAMETERS(INPUTS)) {                     \
    const void *inputs[] = {nullptr ZEM_EXPORTS_INPUT_ADDRESSES(INPUTS)};                                            \
    ::zem::engine::instanceTriggerUpdate(table, state, instanceData, inputs + 1);                                    \
  }                                                                                                                  \
  void prefix##__nodeInstanceTriggerStop(ZemCompositionState *state, void **instanceData) {                         \
    ::zem::engine::instanceTriggerStop(table, state, instanceData);                                                  \
  }                                                                                                                  \
  /* The published outputs leave through the trigger functions of the node's */                                      \
  /* ports in the parent, which are these same functions. */                                                         \
  void prefix##__nodeInstanceEvent(ZemCompositionState *state, void **instanceData ZEM_EXPORTS_PARAMETERS(INPUTS)   \
                                       ZEM_EXPORTS_TRIGGER_PARAMETERS(OUTPUTS)) {                                    \
    const void *inputs[] = {nullptr ZEM_EXPORTS_INPUT_ADDRESSES(INPUTS)};                                            \
    ::zem::engine::instanceEvent(table, state, instanceData, inputs + 1);                                            \
  }                                                                                                                  \
  }

// Uses the same type lists as the stateful form, but no function takes a slot and each output
// becomes a pointer parameter. The parameter order, state then inputs then outputs, is the one the
// adapter built by statelessSubcompositionClass expects.
#define ZEM_DECLARE_STATELESS_SUBCOMPOSITION(prefix, INPUTS, OUTPUTS)                                           \
  ZEM_DECLARE_COMPOSITION(prefix)                                                                               \
  extern "C" {                                                                                                  \
  void prefix##__nodeEvent(ZemCompositionState *state ZEM_EXPORTS_TYPES(INPUTS) ZEM_EXPORTS_CELL_TYPES(OUTPUTS)); \
  void prefix##__nodeInstanceTriggerStop(ZemCompositionState *state);                                           \
  }

// The event function comes first here, whereas the stateful class macro passes it last. Each order
// matches its own template's parameters.
#define ZEM_STATELESS_SUBCOMPOSITION_CLASS(prefix, table) \
  ::zem::engine::statelessSubcompositionClass<table, &prefix##__nodeEvent, &prefix##__nodeInstanceTriggerStop>()

// Both arrays lead with a nullptr that the + 1 skips, so an empty list still gives a valid
// initialiser. Inputs are passed as addresses of the parameters, outputs as the received pointers:
// with one of each, the arrays are {nullptr, &in0} and {nullptr, out0}, and the engine writes
// straight into the caller's storage. The last static_assert is the reverse of the stateful one,
// so a given table can be used with just one of the two macros.
#define ZEM_DEFINE_STATELESS_SUBCOMPOSITION(prefix, table, INPUTS, OUTPUTS)                                          \
  static_assert(::zem::engine::PublishedTypes<std::tuple<ZEM_EXPORTS_UNPAREN INPUTS>>::matches(table.publishedInputs), \
                #prefix ": the published input types differ from the table's");                                      \
  static_assert(                                                                                                     \
      ::zem::engine::PublishedTypes<std::tuple<ZEM_EXPORTS_UNPAREN OUTPUTS>>::matches(table.publishedOutputs),       \
      #prefix ": the published output types differ from the table's");                                              \
  static_assert(!table.hasInstanceData, #prefix " keeps instance data: use ZEM_DEFINE_SUBCOMPOSITION");             \
  ZEM_DEFINE_COMPOSITION(prefix, table, false)                                                                       \
  extern "C" {                                                                                                       \
  void prefix##__nodeEvent(ZemCompositionState *state ZEM_EXPORTS_PARAMETERS(INPUTS)                                \
                               ZEM_EXPORTS_CELL_PARAMETERS(OUTPUTS)) {                                               \
    const void *inputs[] = {nullptr ZEM_EXPORTS_INPUT_ADDRESSES(INPUTS)};                                            \
    void *outputs[] = {nullptr ZEM_EXPORTS_OUTPUT_POINTERS(OUTPUTS)};                                                \
    ::zem::engine::statelessEvent(table, state, inputs + 1, outputs + 1);                                            \
  }                                                                                                                  \
  /* Nothing calls it: a stateless subcomposition has no triggers to stop. */                                        \
  void prefix##__nodeInstanceTriggerStop(ZemCompositionState *state) {}                                             \
  }
