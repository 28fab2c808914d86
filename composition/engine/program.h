/*
 * Flattens a tree of composition tables into constant arrays of instances and triggers, and
 * matches the names of exported C functions against them while compiling. A trigger function is
 * thereby bound to a fixed trigger number, and at run time it only loads its instance's record and
 * hands the value to the engine. The records are the one piece of shared mutable state here: the
 * set-up fills them once the contexts exist, and the clean-up empties them before the contexts go.
 * The macros at the end turn names into functions, and wrap the program in the entry points, most
 * of which build a short-lived composition state for the top level around one call.
 */
#pragma once
// A program: the top-level composition with every subcomposition instance in
// it, known at compile time, and the C functions that only exist per
// instance or per trigger.
//
// Trigger functions. A node class fires a trigger port by calling a plain C
// function without user data, so every trigger port of every instance needs a
// function of its own, exported as
//   <instance path>__<composition prefix>__<port identifier>
// ("Top__rdMo7k__CalculateCenters__Centers",
//  "Top__CalculateCenters__tolvanrik_calculateCenters__BuildList2__buildItem").
// One line per function stamps it; the program finds which instance and
// trigger the name means, and checks the value type, at compile time:
//
//   ZEM_TRIGGER_FUNCTION(TopProgram, Top__rdMo7k__CalculateCenters__Centers, ZemList_ZemReal)
//   ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, Top__rdMo7k__FireOnStart__started)
//
// Trigger workers exist once per composition and trigger,
// <prefix>__<port identifier>:
//
//   ZEM_TRIGGER_WORKER(kTop, rdMo7k__CalculateCenters__Centers)
//
// A trigger without its function is a compile error where the program's
// set-up is stamped (ZEM_DEFINE_TOP_LEVEL_COMPOSITION, which therefore comes
// after every ZEM_TRIGGER_FUNCTION line, in the same source file); one
// without its worker is reported by the consistency test and logged when the
// composition is set up.
//
// The top-level composition's header declares its functions with
// ZEM_DECLARE_TOP_LEVEL_COMPOSITION(prefix); its source defines them and the
// entry points the runtime looks up (zemSetup, zemCleanup, the four
// zemInstance…, zemGetPortValue, zemSetInputPortValue, fireTriggerPortEvent,
// the published-port functions, zemTopLevelCompositionIdentifier) with
// ZEM_DEFINE_TOP_LEVEL_COMPOSITION(prefix, Program). All of these macros are
// used at global scope.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "runtime/runtime_main.h"

// The entry points the runtime looks up by name in the executable, which
// ZEM_DEFINE_TOP_LEVEL_COMPOSITION defines.
extern "C" {
// Must spell the same name as kTopLevelIdentifier: the entry points make their states under this
// name, while the set-up finds the instances' records by paths that start with the constant.
extern const char *zemTopLevelCompositionIdentifier;
// Has to run before the instance entry points below, as it builds the contexts of every instance
// and installs the trigger functions.
void zemSetup(void);
void zemCleanup(void);
// This and the next three each make a state for the top level, pass it to the composition's
// matching node-instance function and free it afterwards. The state therefore lasts only for the
// call, and nothing may hold on to it. The later three pass null for the instance data pointer.
void zemInstanceInit(void);
void zemInstanceFini(void);
void zemInstanceTriggerStart(void);
void zemInstanceTriggerStop(void);
// The text is returned after the temporary state has been freed, so it must not point into that
// state.
char *zemGetPortValue(const char *portIdentifier, int serializationKind);
void zemSetInputPortValue(const char *portIdentifier, const char *valueAsJson);
// Finds its port by name at run time, through the root table, unlike the stamped trigger
// functions, whose trigger is settled while compiling. It makes no composition state of its own.
void fireTriggerPortEvent(const char *portIdentifier);
int getPublishedInputPortCount(void);
int getPublishedOutputPortCount(void);
// This and the next five return a static array holding a single null, so a caller that counts and
// one that walks to the null both find no ports. The array is not the caller's to free.
char **getPublishedInputPortNames(void);
char **getPublishedOutputPortNames(void);
char **getPublishedInputPortTypes(void);
char **getPublishedOutputPortTypes(void);
char **getPublishedInputPortDetails(void);
char **getPublishedOutputPortDetails(void);
char *getPublishedInputPortValue(const char *name, bool isInterprocess);
char *getPublishedOutputPortValue(const char *name, bool isInterprocess);
void setPublishedInputPortValue(const char *name, const char *valueAsJson);
void firePublishedInputPortEvent(const char *name);
}

namespace zem::engine {

// Its data() is passed on as a C string, which holds only because the view covers a whole literal
// with its terminator. A view of part of a string would not do here.
inline constexpr std::string_view kTopLevelIdentifier = "Top";
// The largest size_t, which no index into the tables can reach, so 0 stays usable as a real index.
inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// One composition in its place in the program. The same table appears once for each node that uses
// it, so an instance is told apart by its parent and node, not by its table. For the top level,
// node is 0 and means nothing.
struct InstanceInfo {
  const CompositionTable *table;
  int parent;     // instance index; -1 for the top level
  uint32_t node;  // the instance's node in its parent
};

// The instance is an index into Program::instances, and the trigger an index into that instance's
// own table, so the trigger number alone is not unique in the program.
struct TriggerRef {
  size_t instance;
  uint32_t trigger;
};

namespace detail {

// Node classes and the compositions they name are compared by role, never by
// address: GCC cannot compare two objects' addresses in a constant expression
// when the undefined-behaviour sanitizer is on.
constexpr bool isSubcomposition(const NodeEntry &entry) {
  return entry.nodeClass->role == NodeRole::kSubcomposition;
}

// Counts the table itself and, for each subcomposition node, everything below it. A top level with
// two nodes of one class that has no subcompositions gives 1 + 1 + 1 = 3. The result sizes the
// array flattenInto fills, so both must follow the same nodes. A composition that contained itself
// would never finish, and so would not compile.
constexpr size_t countInstances(const CompositionTable &table) {
  size_t count = 1;
  for (const NodeEntry &entry : table.nodes)
    if (isSubcomposition(entry)) count += countInstances(*entry.nodeClass->subcomposition);
  return count;
}

// Numbers the instances depth first, a parent before its children. If the top level holds A and
// then C, and A holds B, the order is top level 0, A 1, B 2, C 3, with parents -1, 0, 1 and 0.
// Index 0 is therefore the top level, which the set-up relies on.
template <size_t N>
constexpr void flattenInto(std::array<InstanceInfo, N> &out, size_t &next, const CompositionTable &table, int parent,
                           uint32_t node) {
  // Kept in a local because `next` moves on as the children take their slots, while each child
  // needs this number as its parent.
  size_t self = next++;
  out[self] = {&table, parent, node};
  for (uint32_t n = 0; n < table.nodes.size(); ++n)
    if (isSubcomposition(table.nodes[n])) flattenInto(out, next, *table.nodes[n].nodeClass->subcomposition, static_cast<int>(self), n);
}

// Consumes `piece` from the front of `text`.
constexpr bool consume(std::string_view &text, std::string_view piece) {
  // A text shorter than the piece gives a shorter substr, which compares unequal, so nothing is
  // read past the end. On a mismatch the text is left as it was.
  if (text.substr(0, piece.size()) != piece) return false;
  text.remove_prefix(piece.size());
  return true;
}

// Matches the instance's path from the top level down by letting the parent take its part first.
// For a node A of the top level, "Top__A__p__x" is left as "__p__x". A failure part of the way
// leaves the text partly consumed, so callers start each attempt from a fresh copy. The end of the
// last identifier is not checked here; the caller does that by asking for "__" next.
template <size_t N>
constexpr bool consumePath(std::string_view &text, const std::array<InstanceInfo, N> &instances, size_t instance) {
  const InstanceInfo &info = instances[instance];
  if (info.parent < 0) return consume(text, kTopLevelIdentifier);
  return consumePath(text, instances, static_cast<size_t>(info.parent)) && consume(text, "__") &&
         consume(text, instances[info.parent].table->nodes[info.node].identifier);
}

// The type identity of a trigger port, from its node's class (a
// subcomposition's published outputs, or a pseudo-node's "fired", included),
// empty for an event-only port; `found` is false when the table has no such
// trigger port.
constexpr TypeKey triggerPortType(const CompositionTable &table, std::string_view port, bool &found) {
  // Set before the search, because an empty key is returned both for an event-only port and for a
  // port that does not exist; only this flag tells them apart.
  found = false;
  for (const NodeEntry &entry : table.nodes) {
    // A fresh copy for each node, since a node may match its identifier and then fail on the
    // separator. A node Fire takes "Fire" from "FireOnStart__started", but "OnStart__started" does
    // not start with "__", so the loop goes on with the whole name again.
    std::string_view rest = port;
    if (!consume(rest, entry.identifier) || !consume(rest, "__")) continue;
    const NodeClassDescriptor &nodeClass = *entry.nodeClass;
    if (nodeClass.role == NodeRole::kPublishedInputs) {
      found = rest == "fired";
      return {};
    }
    if (nodeClass.role == NodeRole::kSubcomposition) {
      const CompositionTable &sub = *nodeClass.subcomposition;
      // A subcomposition without instance data has no trigger ports, so `found` stays false and
      // its published outputs are not looked at.
      if (!sub.hasInstanceData) return {};
      for (const PublishedPort &output : sub.publishedOutputs)
        if (output.name == rest) {
          found = true;
          // The type is read with no test for null, so each published output of a subcomposition
          // used this way must have one.
          return output.type->key;
        }
      return {};
    }
    // Both the kind and the name must match, so an input or output port of that name is passed
    // over. If no port fits, the search goes on to the next node: with nodes A and A__B, the name
    // "A__B__x" first matches A with "B__x" left over.
    for (const PortDescriptor &descriptor : nodeClass.ports)
      if (descriptor.kind == PortKind::kTrigger && descriptor.name == rest) {
        found = true;
        // carriesData is asked first, so the descriptor of an event-only port needs no type.
        return descriptor.carriesData ? descriptor.type->key : TypeKey{};
      }
  }
  return {};
}

}  // namespace detail

// The trigger function of the program's trigger `Index` (an index into
// Program::triggers); each is specialised by ZEM_TRIGGER_FUNCTION.
template <typename Program, size_t Index>
struct TriggerFunctionOf;

// The index of the trigger whose worker is named `name` (<prefix>__<port>).
constexpr size_t findTriggerWorker(const CompositionTable &table, std::string_view name) {
  // What is left after the prefix must equal the trigger's port in full.
  // "rdMo7k__CalculateCenters__Centers" with prefix rdMo7k leaves "CalculateCenters__Centers", so
  // a trigger whose port is only the start of that does not match.
  for (size_t t = 0; t < table.triggers.size(); ++t) {
    std::string_view rest = name;
    if (detail::consume(rest, table.prefix) && detail::consume(rest, "__") && rest == table.triggers[t].port)
      return t;
  }
  return kNotFound;
}

// Everything in it is static, and there is one set of it per root table, so the type itself stands
// for the program. The table's address is a template argument, so the table needs static storage
// and must be readable in constant expressions.
template <const CompositionTable *Root>
struct Program {
  static constexpr const CompositionTable &root = *Root;
  static constexpr size_t instanceCount = detail::countInstances(*Root);
  // Made in two passes because an array's size must be known before it is filled: countInstances
  // gives the size, then flattenInto writes exactly that many. Writing past the end would be a
  // compile error here, not a run-time one.
  static constexpr std::array<InstanceInfo, instanceCount> instances = [] {
    std::array<InstanceInfo, instanceCount> out{};
    size_t next = 0;
    detail::flattenInto(out, next, *Root, -1, 0);
    return out;
  }();
  static constexpr size_t triggerCount = [] {
    size_t count = 0;
    for (const InstanceInfo &instance : instances) count += instance.table->triggers.size();
    return count;
  }();
  // Every trigger of every instance, instance by instance.
  static constexpr std::array<TriggerRef, triggerCount> triggers = [] {
    // A trigger's position in this array is its number K everywhere else: in findTriggerFunction,
    // TriggerFunctionOf, fire and the set-up's function list. With two triggers in instance 0 and
    // one in instance 1, the entries are {0, 0}, {0, 1} and {1, 0}.
    std::array<TriggerRef, triggerCount> out{};
    size_t next = 0;
    for (size_t i = 0; i < instanceCount; ++i)
      for (uint32_t t = 0; t < instances[i].table->triggers.size(); ++t) out[next++] = {i, t};
    return out;
  }();

  // The trigger a trigger function's name stands for.
  static constexpr size_t findTriggerFunction(std::string_view name) {
    // Tries each trigger in turn and takes the first that fits.
    // "Top__rdMo7k__FireOnStart__started" loses the path "Top", the prefix rdMo7k and their
    // separators, and "FireOnStart__started" is compared with the port. The macros call it only in
    // constant expressions, so the scan costs nothing when an event fires.
    for (size_t k = 0; k < triggerCount; ++k) {
      const InstanceInfo &instance = instances[triggers[k].instance];
      std::string_view rest = name;
      if (detail::consumePath(rest, instances, triggers[k].instance) && detail::consume(rest, "__") &&
          detail::consume(rest, instance.table->prefix) && detail::consume(rest, "__") &&
          rest == instance.table->triggers[triggers[k].trigger].port)
        return k;
    }
    return kNotFound;
  }

  // Whether trigger `k` carries values of the C++ type with identity `type`
  // (empty: an event-only trigger).
  static constexpr bool carries(size_t k, TypeKey type) {
    // `k` must be a real trigger number. With kNotFound the array access is no constant
    // expression, so a macro line with a wrong name fails to compile here as well as at its first
    // assertion.
    bool found = false;
    const CompositionTable &table = *instances[triggers[k].instance].table;
    TypeKey portType = detail::triggerPortType(table, table.triggers[triggers[k].trigger].port, found);
    // Without `found`, a port missing from the table would pass as an event-only one, as its key
    // is empty too.
    return found && portType == type;
  }

  // The records trigger functions fire into, by instance; set by the set-up.
  static inline std::atomic<InstanceRecord *> records[instanceCount] = {};

  // Joins the node identifiers from the top level down, giving for instance
  // "Top__CalculateCenters". This must stay the same spelling that consumePath matches, and the
  // one the engine keeps its records under, since the set-up passes it to findRecord.
  static std::string instanceIdentifier(size_t instance) {
    const InstanceInfo &info = instances[instance];
    if (info.parent < 0) return std::string(kTopLevelIdentifier);
    return instanceIdentifier(static_cast<size_t>(info.parent)) + "__" +
           std::string(instances[info.parent].table->nodes[info.node].identifier);
  }

  // The acquire load pairs with the release store in setUp, so a thread that sees the record also
  // sees what was written to it before it was published. Before the set-up and after the clean-up
  // the pointer is null, and it is handed on as null.
  template <size_t K>
  static void fire(const void *value) {
    constexpr TriggerRef ref = triggers[K];
    fireTrigger(records[ref.instance].load(std::memory_order_acquire), ref.trigger, value);
  }

  // Builds the contexts of every instance and installs every trigger
  // function: the top level's in its table's order, then each instance's, in
  // ascending order of their identifiers.
  static void setUp() {
    warmUpClasses();
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, kTopLevelIdentifier.data());
    // Must come before the findRecord calls below: the records they look for are made when the
    // contexts are set up.
    root.functions->contextInit(state);
    // One more than needed, because a program without triggers would otherwise ask for an array of
    // length zero, which standard C++ does not allow.
    void *functions[triggerCount + 1] = {};
    // Fills functions[K] for each trigger number. TriggerFunctionOf is only declared in general,
    // so a trigger that no macro line specialised names an incomplete type here, and the compiler
    // stops.
    [&]<size_t... K>(std::index_sequence<K...>) {
      ((functions[K] = TriggerFunctionOf<Program, K>::get()), ...);
    }(std::make_index_sequence<triggerCount>());

    std::vector<std::pair<std::string, size_t>> order;
    for (size_t i = 0; i < instanceCount; ++i) {
      std::string identifier = instanceIdentifier(i);
      // Stored even when no record is found; the loop below then skips that instance, and its
      // ports get no function from here.
      records[i].store(findRecord(identifier.c_str()), std::memory_order_release);
      if (i > 0) order.emplace_back(identifier, i);
    }
    // The order is that of the identifiers as strings, not of the tables: nodes B and A of the top
    // level are numbered B first but handled A first. The top level is kept out of the sort and
    // put in front.
    std::sort(order.begin(), order.end());
    order.insert(order.begin(), {std::string(kTopLevelIdentifier), 0});
    for (const auto &[identifier, instance] : order) {
      // Relaxed is enough, as this same thread stored the pointer just above.
      InstanceRecord *record = records[instance].load(std::memory_order_relaxed);
      if (!record) continue;
      const ResolvedComposition &composition = recordComposition(record);
      for (size_t k = 0; k < triggerCount; ++k) {
        // Passing over the other instances' triggers keeps this one's in the order of its table,
        // since the flat list holds them that way.
        if (triggers[k].instance != instance) continue;
        // The index comes from the table, yet it is used on the resolved composition, so resolving
        // must keep the triggers in the table's order. If it did not, functions would land on the
        // wrong ports.
        const ResolvedTrigger &trigger = composition.triggers[triggers[k].trigger];
        zemSetPortContextTriggerFunction(
            zemGetNodeContextPortContext(recordNodeContext(record, trigger.node), trigger.port), functions[k]);
      }
    }
    zemFreeCompositionState(state);
  }

  // Before anything else: what the warm-ups start runs beside the set-up and
  // the instances' initialisation, which comes next.
  static void warmUpClasses() {
    // Remembers the functions already called, so that a warm-up runs once even when several nodes
    // or instances share the class, or several classes share the function. Classes without one are
    // passed over.
    std::vector<void (*)()> started;
    for (const InstanceInfo &info : instances) {
      for (const NodeEntry &node : info.table->nodes) {
        void (*warmUp)() = node.nodeClass ? node.nodeClass->warmUp : nullptr;
        if (!warmUp || std::find(started.begin(), started.end(), warmUp) != started.end()) continue;
        started.push_back(warmUp);
        warmUp();
      }
    }
  }

  static void cleanUp() {
    // Emptied before the contexts are taken down, so that a trigger function called from here on
    // loads null instead of a record that is going away.
    for (std::atomic<InstanceRecord *> &record : records) record.store(nullptr, std::memory_order_release);
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, kTopLevelIdentifier.data());
    root.functions->contextFini(state);
    zemFreeCompositionState(state);
  }
};

}  // namespace zem::engine

// The one name serves both as the exported symbol and as the key for finding the trigger, so the
// two cannot drift apart. The registration is the initialiser of a static variable, so it runs as
// the program loads, without a call from anywhere. Since `&table` is taken, the argument must name
// the table object itself.
#define ZEM_TRIGGER_WORKER(table, name)                                                                        \
  static_assert(::zem::engine::findTriggerWorker(table, #name) != ::zem::engine::kNotFound,                    \
                #name " names no trigger of " #table);                                                         \
  extern "C" void name(void *context) { ::zem::engine::runTriggerWorker(context); }                            \
  [[maybe_unused]] static const bool name##__registered =                                                      \
      ::zem::engine::registerTriggerWorker(&table, ::zem::engine::findTriggerWorker(table, #name), &name);

// The first assertion checks the name and the second the value type. The function passes the
// address of its own parameter, which is gone once it returns, so the engine has to take the value
// during the call. The specialisation hands the function's address to the set-up under the
// trigger's number; a second line for the same trigger is therefore a redefinition.
#define ZEM_TRIGGER_FUNCTION(Program, name, Type)                                                              \
  static_assert(Program::findTriggerFunction(#name) != ::zem::engine::kNotFound,                               \
                #name " names no trigger port of an instance of the program");                                 \
  static_assert(Program::carries(Program::findTriggerFunction(#name), ::zem::engine::typeKey<Type>()),         \
                #name ": the trigger port's type is not " #Type);                                              \
  extern "C" void name(Type value) { Program::fire<Program::findTriggerFunction(#name)>(&value); }            \
  template <>                                                                                                  \
  struct zem::engine::TriggerFunctionOf<Program, Program::findTriggerFunction(#name)> {                        \
    static void *get() { return reinterpret_cast<void *>(&name); }                                             \
  };

// As for a trigger with a value, but the port's key must be empty, and the event is fired with a
// null value pointer. A port that does carry data is refused while compiling, so null never stands
// in for a missing value.
#define ZEM_EVENT_TRIGGER_FUNCTION(Program, name)                                                              \
  static_assert(Program::findTriggerFunction(#name) != ::zem::engine::kNotFound,                               \
                #name " names no trigger port of an instance of the program");                                 \
  static_assert(Program::carries(Program::findTriggerFunction(#name), ::zem::engine::TypeKey{}),                \
                #name ": the trigger port carries a value");                                                   \
  extern "C" void name(void) { Program::fire<Program::findTriggerFunction(#name)>(nullptr); }                 \
  template <>                                                                                                  \
  struct zem::engine::TriggerFunctionOf<Program, Program::findTriggerFunction(#name)> {                        \
    static void *get() { return reinterpret_cast<void *>(&name); }                                             \
  };

// Adds the four node-instance functions to what ZEM_DECLARE_COMPOSITION declares. Their signatures
// must stay equal to those in the defining macro: functions with C linkage are not told apart by
// their parameters, so a difference is an error where both are seen.
#define ZEM_DECLARE_TOP_LEVEL_COMPOSITION(prefix)                                                     \
  ZEM_DECLARE_COMPOSITION(prefix)                                                                     \
  extern "C" {                                                                                        \
  void *prefix##__nodeInstanceInit(ZemCompositionState *state);                                       \
  void prefix##__nodeInstanceFini(ZemCompositionState *state, void **instanceData);                   \
  void prefix##__nodeInstanceTriggerStart(ZemCompositionState *state, void **instanceData);           \
  void prefix##__nodeInstanceTriggerStop(ZemCompositionState *state, void **instanceData);            \
  }

// The top-level composition publishes no ports: the published-port functions
// answer as for none.
#define ZEM_DEFINE_TOP_LEVEL_COMPOSITION(prefix, Program)                                                       \
  ZEM_DEFINE_COMPOSITION(prefix, Program::root, true)                                                           \
  extern "C" {                                                                                                  \
  void *prefix##__nodeInstanceInit(ZemCompositionState *state) {                                                \
    return ::zem::engine::instanceInit(Program::root, state, nullptr);                                          \
  }                                                                                                             \
  void prefix##__nodeInstanceFini(ZemCompositionState *state, void **instanceData) {                            \
    ::zem::engine::instanceFini(Program::root, state, instanceData);                                            \
  }                                                                                                             \
  void prefix##__nodeInstanceTriggerStart(ZemCompositionState *state, void **instanceData) {                    \
    ::zem::engine::instanceTriggerStart(Program::root, state, instanceData, nullptr);                           \
  }                                                                                                             \
  void prefix##__nodeInstanceTriggerStop(ZemCompositionState *state, void **instanceData) {                     \
    ::zem::engine::instanceTriggerStop(Program::root, state, instanceData);                                     \
  }                                                                                                             \
  const char *zemTopLevelCompositionIdentifier = "Top";                                                         \
  void zemSetup(void) { Program::setUp(); }                                                                     \
  void zemCleanup(void) { Program::cleanUp(); }                                                                 \
  void zemInstanceInit(void) {                                                                                  \
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");                             \
    prefix##__nodeInstanceInit(state);                                                                          \
    zemFreeCompositionState(state);                                                                             \
  }                                                                                                             \
  void zemInstanceFini(void) {                                                                                  \
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");                             \
    prefix##__nodeInstanceFini(state, nullptr);                                                                 \
    zemFreeCompositionState(state);                                                                             \
  }                                                                                                             \
  void zemInstanceTriggerStart(void) {                                                                          \
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");                             \
    prefix##__nodeInstanceTriggerStart(state, nullptr);                                                         \
    zemFreeCompositionState(state);                                                                             \
  }                                                                                                             \
  void zemInstanceTriggerStop(void) {                                                                           \
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");                             \
    prefix##__nodeInstanceTriggerStop(state, nullptr);                                                          \
    zemFreeCompositionState(state);                                                                             \
  }                                                                                                             \
  char *zemGetPortValue(const char *portIdentifier, int serializationKind) {                                    \
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");                             \
    char *text = prefix##__compositionGetPortValue(state, portIdentifier, serializationKind, 1);                \
    zemFreeCompositionState(state);                                                                             \
    return text;                                                                                                \
  }                                                                                                             \
  void zemSetInputPortValue(const char *portIdentifier, const char *valueAsJson) {                              \
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");                             \
    prefix##__compositionSetPortValue(state, portIdentifier, valueAsJson, true, true, true, true, true);        \
    zemFreeCompositionState(state);                                                                             \
  }                                                                                                             \
  void fireTriggerPortEvent(const char *portIdentifier) {                                                       \
    ::zem::engine::fireTriggerPortEvent(Program::root, portIdentifier);                                         \
  }                                                                                                             \
  int getPublishedInputPortCount(void) { return 0; }                                                            \
  int getPublishedOutputPortCount(void) { return 0; }                                                           \
  char **getPublishedInputPortNames(void) {                                                                     \
    static char *names[1] = {};                                                                                 \
    return names;                                                                                               \
  }                                                                                                             \
  char **getPublishedOutputPortNames(void) {                                                                    \
    static char *names[1] = {};                                                                                 \
    return names;                                                                                               \
  }                                                                                                             \
  char **getPublishedInputPortTypes(void) {                                                                     \
    static char *types[1] = {};                                                                                 \
    return types;                                                                                               \
  }                                                                                                             \
  char **getPublishedOutputPortTypes(void) {                                                                    \
    static char *types[1] = {};                                                                                 \
    return types;                                                                                               \
  }                                                                                                             \
  char **getPublishedInputPortDetails(void) {                                                                   \
    static char *details[1] = {};                                                                               \
    return details;                                                                                             \
  }                                                                                                             \
  char **getPublishedOutputPortDetails(void) {                                                                  \
    static char *details[1] = {};                                                                               \
    return details;                                                                                             \
  }                                                                                                             \
  char *getPublishedInputPortValue(const char *name, bool isInterprocess) {                                     \
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");                             \
    zemFreeCompositionState(state);                                                                             \
    return nullptr;                                                                                             \
  }                                                                                                             \
  char *getPublishedOutputPortValue(const char *name, bool isInterprocess) {                                    \
    ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");                             \
    zemFreeCompositionState(state);                                                                             \
    return nullptr;                                                                                             \
  }                                                                                                             \
  void setPublishedInputPortValue(const char *name, const char *valueAsJson) {}                                 \
  void firePublishedInputPortEvent(const char *name) {}                                                         \
  }
