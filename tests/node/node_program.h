/*
 * Describes, as constexpr tables, a program through which tests fire and observe the hold, get,
 * build and process classes. Firing a hold or get source runs the class and its probe in one
 * chain. The build and process classes instead fire triggers of their own, one for each item and
 * one for the finished list, and the answer nodes close the loop by feeding items back. Probes and
 * answer nodes write to one shared list of observations, searched by name. Clear that list and set
 * the answering switch before the fire they are meant for.
 */
#pragma once
// The program the node-class tests run through the engine, where events
// matter: a top-level composition ("Top", prefix nodeTop) of stock classes fed
// by test sources and read by test probes. The tests fire the sources through
// their exported trigger functions (Top__nodeTop__<source>__value).
//
//   HoldInitial, HoldNew -> Hold (zem.data.hold.ZemInteger, initialValue 7)
//   HoldRefresh -> Hold's refresh; HoldBoth -> Hold's newValue and refresh
//   Hold.heldValue -> PHeld
//   ListNew -> ListHold (zem.data.hold.list.ZemInteger).newValue;
//   ListRefresh -> its refresh; heldValue -> PListHeld
//   Positions -> GetMultiple (zem.list.get.multiple.ZemInteger, list
//   [10,20,30]).positions; items -> PItems
//   BuildFire -> Build (zem.list.build.ZemInteger).fire; Stray -> its
//   builtItem; buildItem -> Answer -> builtItem; builtList -> PBuilt
//   RealFire -> BuildReal (zem.list.build.ZemReal) through RealAnswer -> PRealBuilt
//   ProcessFire -> Process (zem.list.process.ZemText.ZemText) through
//   Decorate -> PProcessed
//
// Test classes: a source is stateless and only has its trigger output
// "value"; a probe records every run (its "name", whether "value" had an
// event, the value's JSON text and, for handles, the handle); an answer turns
// the index asked for into an item (10 × index; 2.5 × index for reals) and
// Decorate a text into "(" text ")"; both record what they were asked
// ("Answer", "Decorate") and give their output an event only while answering
// is on.

#include <atomic>
#include <chrono>
#include <string>
#include <type_traits>
#include <vector>

#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "node/data.h"
#include "node/list.h"
#include "node/list_build.h"
#include "node/list_process.h"
#include "tests/support/probe_classes.h"

namespace zem::test {

struct Observation {
  std::string name;
  bool valueEvent = false;
  std::string json;              // the value's JSON text
  // Kept without a retain, so it serves to compare identity; it may be followed only while
  // something else holds the value. It is null for integers and reals, and for a null list.
  const void *handle = nullptr;  // the value itself, for handles
};

std::vector<Observation> observations(const std::string &name);
// Waits until the named probe has run `count` times in all; false on time-out.
bool waitForObservations(const std::string &name, size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Empties the list for all names, so counts start again from zero. The answering switch keeps its
// setting.
void clearObservations();
// Whether the answer nodes give their items an event (on at first).
void setAnswering(bool answering);

namespace probe {
// Copies name and json and frees json, so the caller passes a heap string or null and doesn't use
// it again.
void record(ZemText name, bool valueEvent, char *json, const void *handle);
}

namespace classes {
using namespace zem::engine;

template <typename T, char *(*GetString)(T)>
void probe(T value, bool valueEvent, ZemText name) {
  const void *handle = nullptr;
  // Lists are pointers, so a list probe records the very handle it was given. For ZemInteger the
  // condition is false at compile time and handle stays null.
  if constexpr (std::is_pointer_v<T>) handle = value;
  probe::record(name, valueEvent, GetString(value), handle);
}

// Atomic because a test can switch it while nodes run. Turning it on again doesn't send an event
// withheld earlier.
extern std::atomic<bool> answering;
// Index 3 gives 30, or 7.5 for reals. Answer and RealAnswer both record as "Answer", so with both
// loops left unanswered, two observations mean one request from each. The item is written even
// while answering is off; without its event the loop stays at that index.
template <typename T>
void answer(ZemInteger index, T *item, bool *itemEvent) {
  probe::record("Answer", true, ZemInteger_getString(index), nullptr);
  if constexpr (std::is_same_v<T, ZemReal>)
    *item = 2.5 * static_cast<ZemReal>(index);
  else
    *item = 10 * index;
  *itemEvent = answering;
}

void decorate(ZemText text, ZemText *decorated, bool *decoratedEvent);

// Ports are numbered from 1 in this order, and the in(1) and out(2) of kAnswer rely on it.
template <const TypeDescriptor &Type>
inline constexpr PortDescriptor kAnswerPorts[] = {
    input("index", types::ZemInteger, Passing::kDecided),
    output("item", Type, true),
};
inline constexpr PortDescriptor kDecoratePorts[] = {
    input("text", types::ZemText, Passing::kDecided),
    output("decorated", types::ZemText, true),
};

// Type and T name the same value type, once as descriptor and once in C++, and have to agree. The
// adapter arguments follow answer's parameters: port 1 is index, port 2's value is item and port
// 2's event flag is itemEvent.
template <const TypeDescriptor &Type, typename T>
inline constexpr NodeClassDescriptor kAnswer = {
    .identifier = "test.answer",
    .ports = kAnswerPorts<Type>,
    .event = adapter<&answer<T>, in(1), out(2), outEvent(2)>,
};
inline constexpr NodeClassDescriptor kDecorate = {
    .identifier = "test.decorate",
    .ports = kDecoratePorts,
    .event = adapter<&decorate, in(1), out(2), outEvent(2)>,
};

template <const TypeDescriptor &Type, typename T, char *(*GetString)(T)>
inline constexpr const NodeClassDescriptor &kProbe = kit::kProbe<Type, T, &probe<T, GetString>>;

inline constexpr const NodeClassDescriptor &kIntegerSource = kit::kSource<types::ZemInteger, ZemInteger>;
inline constexpr const NodeClassDescriptor &kIntegerListSource =
    kit::kSource<types::ZemList_ZemInteger, ZemList_ZemInteger>;
inline constexpr const NodeClassDescriptor &kTextListSource = kit::kSource<types::ZemList_ZemText, ZemList_ZemText>;
inline constexpr const NodeClassDescriptor &kIntegerProbe =
    kProbe<types::ZemInteger, ZemInteger, &ZemInteger_getString>;
inline constexpr const NodeClassDescriptor &kIntegerListProbe =
    kProbe<types::ZemList_ZemInteger, ZemList_ZemInteger, &ZemList_ZemInteger_getString>;
inline constexpr const NodeClassDescriptor &kRealListProbe =
    kProbe<types::ZemList_ZemReal, ZemList_ZemReal, &ZemList_ZemReal_getString>;
inline constexpr const NodeClassDescriptor &kTextListProbe =
    kProbe<types::ZemList_ZemText, ZemList_ZemText, &ZemList_ZemText_getString>;
}  // namespace classes

}  // namespace zem::test

// Has to come before the tables, because kTop takes the address of nodeTop__functions.
ZEM_DECLARE_TOP_LEVEL_COMPOSITION(nodeTop)

namespace zem::test::tables {
using namespace zem::engine;
using namespace zem::test::classes;

// The other tables refer to nodes by these names. Build and BuildReal each have an answer node of
// their own, because their item types differ.
inline constexpr NodeEntry kNodes[] = {
    {"HoldInitial", &kIntegerSource},                     // 0
    {"HoldNew", &kIntegerSource},                         // 1
    {"HoldRefresh", &kIntegerSource},                     // 2
    {"HoldBoth", &kIntegerSource},                        // 3
    {"Hold", &node::kDataHoldZemInteger},                 // 4
    {"PHeld", &kIntegerProbe},                            // 5
    {"ListNew", &kIntegerListSource},                     // 6
    {"ListRefresh", &kIntegerSource},                     // 7
    {"ListHold", &node::kDataHoldListZemInteger},         // 8
    {"PListHeld", &kIntegerListProbe},                    // 9
    {"Positions", &kIntegerListSource},                   // 10
    {"GetMultiple", &node::kListGetMultipleZemInteger},   // 11
    {"PItems", &kIntegerListProbe},                       // 12
    {"BuildFire", &kIntegerSource},                       // 13
    {"Stray", &kIntegerSource},                           // 14
    {"Build", &node::kListBuildZemInteger},               // 15
    {"Answer", &kAnswer<types::ZemInteger, ZemInteger>},  // 16
    {"PBuilt", &kIntegerListProbe},                       // 17
    {"RealFire", &kIntegerSource},                        // 18
    {"BuildReal", &node::kListBuildZemReal},              // 19
    {"RealAnswer", &kAnswer<types::ZemReal, ZemReal>},    // 20
    {"PRealBuilt", &kRealListProbe},                      // 21
    {"ProcessFire", &kTextListSource},                    // 22
    {"Process", &node::kListProcessZemTextZemText},       // 23
    {"Decorate", &kDecorate},                             // 24
    {"PProcessed", &kTextListProbe},                      // 25
};

// Values are JSON text, hence the inner quotes around names. A probe's name equals its node name,
// which is what tests pass to observations(). Positions in the list start at 1, so [3,1,3] picks
// [30,10,30].
inline constexpr InitialValue kValues[] = {
    {"Hold__initialValue", "7"},
    {"PHeld__name", R"("PHeld")"},
    {"PListHeld__name", R"("PListHeld")"},
    {"GetMultiple__list", "[10,20,30]"},
    {"PItems__name", R"("PItems")"},
    {"PBuilt__name", R"("PBuilt")"},
    {"PRealBuilt__name", R"("PRealBuilt")"},
    {"PProcessed__name", R"("PProcessed")"},
};

// Two cables close each loop. Build's buildItem leads to Answer's index, and Answer's item leads
// back to builtItem: firing 3 asks for 1, 2 and 3, gets 10, 20 and 30, and ends with [10,20,30] on
// builtList. Stray feeds the same builtItem, so it can deliver an item that was not asked for.
inline constexpr Cable kCables[] = {
    {"HoldInitial__value", "Hold__initialValue"},
    {"HoldNew__value", "Hold__newValue"},
    {"HoldRefresh__value", "Hold__refresh"},
    {"HoldBoth__value", "Hold__newValue"},
    {"HoldBoth__value", "Hold__refresh"},
    {"Hold__heldValue", "PHeld__value"},
    {"ListNew__value", "ListHold__newValue"},
    {"ListRefresh__value", "ListHold__refresh"},
    {"ListHold__heldValue", "PListHeld__value"},
    {"Positions__value", "GetMultiple__positions"},
    {"GetMultiple__items", "PItems__value"},
    {"BuildFire__value", "Build__fire"},
    {"Stray__value", "Build__builtItem"},
    {"Build__buildItem", "Answer__index"},
    {"Answer__item", "Build__builtItem"},
    {"Build__builtList", "PBuilt__value"},
    {"RealFire__value", "BuildReal__fire"},
    {"BuildReal__buildItem", "RealAnswer__index"},
    {"RealAnswer__item", "BuildReal__builtItem"},
    {"BuildReal__builtList", "PRealBuilt__value"},
    {"ProcessFire__value", "Process__fire"},
    {"Process__processItem", "Decorate__text"},
    {"Decorate__decorated", "Process__processedItem"},
    {"Process__processedList", "PProcessed__value"},
};

// Shared by the four Hold sources. PHeld is a step for each of them but records only when Hold
// gives an event, so firing HoldInitial alone adds no observation.
inline constexpr ChainTable kHoldChains[] = {{.steps = "Hold [PHeld], PHeld"}};
inline constexpr ChainTable kListHoldChains[] = {{.steps = "ListHold [PListHeld], PListHeld"}};
inline constexpr ChainTable kPositionsChains[] = {{.steps = "GetMultiple [PItems], PItems"}};
// Ends at Build, because the requests and the finished list leave through Build's own triggers.
inline constexpr ChainTable kBuildChains[] = {{.steps = "Build"}};
// One turn of the loop: Answer makes the item and Build takes it in the same event. Build's next
// request is a new event of its buildItem trigger, not a further step here.
inline constexpr ChainTable kBuildItemChains[] = {{.steps = "Answer [Build], Build"}};
inline constexpr ChainTable kBuiltListChains[] = {{.steps = "PBuilt"}};
inline constexpr ChainTable kRealChains[] = {{.steps = "BuildReal"}};
inline constexpr ChainTable kRealItemChains[] = {{.steps = "RealAnswer [BuildReal], BuildReal"}};
inline constexpr ChainTable kRealListChains[] = {{.steps = "PRealBuilt"}};
inline constexpr ChainTable kProcessChains[] = {{.steps = "Process"}};
// For ["a","b"] this chain runs twice, and the list trigger then fires ["(a)","(b)"].
inline constexpr ChainTable kProcessItemChains[] = {{.steps = "Decorate [Process], Process"}};
inline constexpr ChainTable kProcessedListChains[] = {{.steps = "PProcessed"}};

// Build, BuildReal and Process have two rows each, one for the item and one for the list, each
// with the value type of that output. The claims name the firing node and the nodes its chains
// run, so the buildItem row claims both Build and Answer. A new step in a chain needs its node in
// the claims of every row using that chain.
#define ZEM_NODE_TOP_TRIGGERS(ROW, context)                                                                             \
  ROW(context, HoldInitial, value, (ZemInteger), .claims = "HoldInitial Hold PHeld", .chains = kHoldChains)             \
  ROW(context, HoldNew, value, (ZemInteger), .claims = "HoldNew Hold PHeld", .chains = kHoldChains)                     \
  ROW(context, HoldRefresh, value, (ZemInteger), .claims = "HoldRefresh Hold PHeld", .chains = kHoldChains)             \
  ROW(context, HoldBoth, value, (ZemInteger), .claims = "HoldBoth Hold PHeld", .chains = kHoldChains)                   \
  ROW(context, ListNew, value, (ZemList_ZemInteger), .claims = "ListNew ListHold PListHeld", .chains = kListHoldChains) \
  ROW(context, ListRefresh, value, (ZemInteger), .claims = "ListRefresh ListHold PListHeld", .chains = kListHoldChains) \
  ROW(context, Positions, value, (ZemList_ZemInteger), .claims = "Positions GetMultiple PItems",                        \
      .chains = kPositionsChains)                                                                                       \
  ROW(context, BuildFire, value, (ZemInteger), .claims = "BuildFire Build", .chains = kBuildChains)                     \
  ROW(context, Stray, value, (ZemInteger), .claims = "Stray Build", .chains = kBuildChains)                             \
  ROW(context, Build, buildItem, (ZemInteger), .claims = "Build Answer", .chains = kBuildItemChains)                    \
  ROW(context, Build, builtList, (ZemList_ZemInteger), .claims = "Build PBuilt", .chains = kBuiltListChains)            \
  ROW(context, RealFire, value, (ZemInteger), .claims = "RealFire BuildReal", .chains = kRealChains)                    \
  ROW(context, BuildReal, buildItem, (ZemInteger), .claims = "BuildReal RealAnswer", .chains = kRealItemChains)         \
  ROW(context, BuildReal, builtList, (ZemList_ZemReal), .claims = "BuildReal PRealBuilt", .chains = kRealListChains)    \
  ROW(context, ProcessFire, value, (ZemList_ZemText), .claims = "ProcessFire Process", .chains = kProcessChains)        \
  ROW(context, Process, processItem, (ZemText), .claims = "Process Decorate", .chains = kProcessItemChains)             \
  ROW(context, Process, processedList, (ZemList_ZemText), .claims = "Process PProcessed",                               \
      .chains = kProcessedListChains)
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_NODE_TOP_TRIGGERS)};

// statefulOrder names the hold, build and process nodes in the order kNodes has them. A new
// trigger row reaches fireableTriggers by itself, since that is computed from kTriggers.
inline constexpr CompositionTable kTop = {
    .identifier = "nodeTop",
    .prefix = "nodeTop",
    .title = "Node-class test",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .statefulOrder = "Hold ListHold Build BuildReal Process",
    .triggers = kTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTriggers>,
    .functions = &nodeTop__functions,
};

using NodeProgram = Program<&kTop>;

}  // namespace zem::test::tables

// The sources' trigger functions, which the tests call to fire them.
extern "C" {
// C linkage keeps these names unmangled, so they are the exported symbols themselves. Each
// parameter type repeats the one in the source's trigger row and has to change with it.
void Top__nodeTop__HoldInitial__value(ZemInteger value);
void Top__nodeTop__HoldNew__value(ZemInteger value);
void Top__nodeTop__HoldRefresh__value(ZemInteger value);
void Top__nodeTop__HoldBoth__value(ZemInteger value);
// A caller that made the list keeps its own reference and releases it after the call. Null may be
// passed too.
void Top__nodeTop__ListNew__value(ZemList_ZemInteger value);
void Top__nodeTop__ListRefresh__value(ZemInteger value);
void Top__nodeTop__Positions__value(ZemList_ZemInteger value);
void Top__nodeTop__BuildFire__value(ZemInteger value);
void Top__nodeTop__Stray__value(ZemInteger value);
void Top__nodeTop__RealFire__value(ZemInteger value);
void Top__nodeTop__ProcessFire__value(ZemList_ZemText value);
}
