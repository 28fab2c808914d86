/*
 * Describes a test program as constexpr tables and lets tests fire it and read back what happened.
 * Firing a source starts its trigger, whose chain runs the classes under test, their probes and
 * last the group's witness. Probes end in record(), which appends to one list shared by all of
 * them, and runs() and waitForRuns() search that list by name. A test therefore clears the list,
 * fires, waits for the witness's count and only then reads the probes. Node names tie the tables
 * together, so a renamed node has to change in each table that mentions it.
 */
#pragma once
// The program the event-filtering and select classes run in for their tests:
// a top-level composition ("Top", prefix logicTop) of stock classes fed by
// test sources and read by test probes. Each group has its own sources, and a
// witness that every source of the group reaches last in the same chain: once
// the witness has seen an event, the group's probes have seen all of it that
// they were going to.
//
//   FEvent, FReset, FBoth (event and reset at once), FRefresh -> AllowFirst
//     (zem.event.allowFirst) -> PFirst; witness WFirst
//   CValue -> Changed (zem.event.changed2) -> PChanged and AllowChanges
//     (zem.event.allowChanges2) -> PChanges; CRefresh -> both refreshes;
//     witness WChanges
//   FireOnStart (zem.event.fireOnStart) -> PStarted
//   SIWhich, SIFalse, SITrue, SIRefresh -> SelectIn
//     (zem.select.in.boolean.ZemInteger, options 1 and 2 at first) -> PSelectIn;
//     witness WSelectIn
//   SOWhich, SOIn (a 2D point), SORefresh -> SelectOut
//     (zem.select.out.boolean.ZemPoint2d) -> PSOFalse, PSOTrue, and SelectEvent
//     (zem.select.out.boolean.event) -> PSEFalse, PSETrue; witness WSelectOut
//   L1, L2, LRefresh -> Latest (zem.select.latest.2.ZemInteger, options 1 and
//     2 at first) -> PLatest; LBoth -> option1, and through Negate
//     (zem.math.subtract.ZemInteger, 0 - value) -> option2, in one event;
//     witness WLatest
//
// Test classes (stateless): a source only has its trigger output "value"; a
// probe records each run: its "name", whether "value" had an event and the
// value's JSON text; an event probe records its name alone.

#include <chrono>
#include <string>
#include <vector>

#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "node/event.h"
#include "node/math.h"
#include "node/select.h"
#include "tests/support/probe_classes.h"

namespace zem::test::logic {

// One run of a probe. All probes share one list, so the name tells them apart; it comes from the
// probe's name port, not from its node.
struct ProbeRun {
  std::string name;
  // False when the probe ran without an event on its value. Event probes have no value and pass
  // true.
  bool valueEvent = false;
  // Empty for event probes, which pass null for the JSON text.
  std::string json;
};

// Runs of the named probe, in order.
std::vector<ProbeRun> runs(const std::string &name);
// Waits until the named probe has run `count` times in all; false on time-out.
bool waitForRuns(const std::string &name, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Empties the list for all probes at once, so the counts given to waitForRuns start again from
// zero. A run of PStarted recorded earlier goes too.
void clearRuns();

// Fires the source's trigger function (Top__logicTop__<source>__value).
void fire(const std::string &source, ZemInteger value);
void fireBoolean(const std::string &source, ZemBoolean value);
void firePoint(const std::string &source, ZemPoint2d value);

namespace classes {
using namespace zem::engine;

// Copies name and json and then frees json with free(), so callers pass a heap string or null and
// don't use it afterwards.
void record(ZemText name, bool valueEvent, char *json);

// Turns the value into JSON through GetString and hands the new string to record(), which frees
// it. A run is recorded even when valueEvent is false, so a test can tell a run without an event
// from no run at all.
template <typename T, char *(*GetString)(T)>
void probe(T value, bool valueEvent, ZemText name) {
  record(name, valueEvent, GetString(value));
}
inline void eventProbe(ZemText name) { record(name, true, nullptr); }

// These are references to the kit's descriptors, so the & in kNodes takes the address of the
// descriptor itself, not of a copy.
inline constexpr const NodeClassDescriptor &kEventProbe = kit::kEventProbe<&eventProbe>;
inline constexpr const NodeClassDescriptor &kIntegerSource = kit::kSource<types::ZemInteger, ZemInteger>;
inline constexpr const NodeClassDescriptor &kBooleanSource = kit::kSource<types::ZemBoolean, ZemBoolean>;
inline constexpr const NodeClassDescriptor &kPointSource = kit::kSource<types::ZemPoint2d, ZemPoint2d>;
inline constexpr const NodeClassDescriptor &kIntegerProbe =
    kit::kProbe<types::ZemInteger, ZemInteger, &probe<ZemInteger, &ZemInteger_getString>>;
inline constexpr const NodeClassDescriptor &kPointProbe =
    kit::kProbe<types::ZemPoint2d, ZemPoint2d, &probe<ZemPoint2d, &ZemPoint2d_getString>>;
}  // namespace classes

}  // namespace zem::test::logic

// Has to come before the tables, because kTop takes the address of logicTop__functions.
ZEM_DECLARE_TOP_LEVEL_COMPOSITION(logicTop)

namespace zem::test::logic::tables {
using namespace zem::engine;
using namespace zem::test::logic::classes;

// Cables, initial values, claims and chain steps refer to nodes by these names; a port is written
// as node name, two underscores and port name. The numbers at the line ends are positions in the
// array, so an inserted node shifts those of all nodes after it.
inline constexpr NodeEntry kNodes[] = {
    {"FEvent", &kIntegerSource},                              // 0
    {"FReset", &kIntegerSource},                              // 1
    {"FBoth", &kIntegerSource},                               // 2
    {"FRefresh", &kIntegerSource},                            // 3
    {"AllowFirst", &node::kEventAllowFirst},                  // 4
    {"PFirst", &kEventProbe},                                 // 5
    {"WFirst", &kEventProbe},                                 // 6
    {"CValue", &kIntegerSource},                              // 7
    {"CRefresh", &kIntegerSource},                            // 8
    {"Changed", &node::kEventChanged2ZemInteger},             // 9
    {"PChanged", &kEventProbe},                               // 10
    {"AllowChanges", &node::kEventAllowChanges2ZemInteger},   // 11
    {"PChanges", &kIntegerProbe},                             // 12
    {"WChanges", &kEventProbe},                               // 13
    {"FireOnStart", &node::kEventFireOnStart},                // 14
    {"PStarted", &kEventProbe},                               // 15
    {"SIWhich", &kBooleanSource},                             // 16
    {"SIFalse", &kIntegerSource},                             // 17
    {"SITrue", &kIntegerSource},                              // 18
    {"SIRefresh", &kIntegerSource},                           // 19
    {"SelectIn", &node::kSelectInBooleanZemInteger},          // 20
    {"PSelectIn", &kIntegerProbe},                            // 21
    {"WSelectIn", &kEventProbe},                              // 22
    {"SOWhich", &kBooleanSource},                             // 23
    {"SOIn", &kPointSource},                                  // 24
    {"SORefresh", &kIntegerSource},                           // 25
    {"SelectOut", &node::kSelectOutBooleanZemPoint2d},        // 26
    {"PSOFalse", &kPointProbe},                               // 27
    {"PSOTrue", &kPointProbe},                                // 28
    {"SelectEvent", &node::kSelectOutBooleanEvent},           // 29
    {"PSEFalse", &kEventProbe},                               // 30
    {"PSETrue", &kEventProbe},                                // 31
    {"WSelectOut", &kEventProbe},                             // 32
    {"L1", &kIntegerSource},                                  // 33
    {"L2", &kIntegerSource},                                  // 34
    {"LBoth", &kIntegerSource},                               // 35
    {"LRefresh", &kIntegerSource},                            // 36
    {"Negate", &node::kMathSubtractZemInteger},               // 37
    {"Latest", &node::kSelectLatest2ZemInteger},              // 38
    {"PLatest", &kIntegerProbe},                              // 39
    {"WLatest", &kEventProbe},                                // 40
};

// Each value is JSON text, which is why a name carries its own quotes inside the raw string while
// a number stands plain. Every probe and witness gets its node name as its name, so runs("PFirst")
// finds the runs of node PFirst. A new probe needs an entry here to be found in the same way.
inline constexpr InitialValue kValues[] = {
    {"PFirst__name", R"("PFirst")"},       {"WFirst__name", R"("WFirst")"},
    {"PChanged__name", R"("PChanged")"},   {"PChanges__name", R"("PChanges")"},
    {"WChanges__name", R"("WChanges")"},   {"PStarted__name", R"("PStarted")"},
    {"SelectIn__falseOption", "1"},        {"SelectIn__trueOption", "2"},
    {"PSelectIn__name", R"("PSelectIn")"}, {"WSelectIn__name", R"("WSelectIn")"},
    {"PSOFalse__name", R"("PSOFalse")"},   {"PSOTrue__name", R"("PSOTrue")"},
    {"PSEFalse__name", R"("PSEFalse")"},   {"PSETrue__name", R"("PSETrue")"},
    {"WSelectOut__name", R"("WSelectOut")"}, {"Latest__option1", "1"},
    {"Latest__option2", "2"},              {"PLatest__name", R"("PLatest")"},
    {"WLatest__name", R"("WLatest")"},
};

// One output may feed several inputs within the same event. FBoth's single output goes to both
// event and reset of AllowFirst, which is how they arrive together; firing FEvent and then FReset
// would give two separate events. Each source is also wired straight to its group's witness, so a
// fire whose result the class withholds still shows up there.
inline constexpr Cable kCables[] = {
    {"FEvent__value", "AllowFirst__event"},
    {"FEvent__value", "WFirst__event"},
    {"FReset__value", "AllowFirst__reset"},
    {"FReset__value", "WFirst__event"},
    {"FBoth__value", "AllowFirst__event"},
    {"FBoth__value", "AllowFirst__reset"},
    {"FBoth__value", "WFirst__event"},
    {"FRefresh__value", "AllowFirst__refresh"},
    {"FRefresh__value", "WFirst__event"},
    {"AllowFirst__firstEvent", "PFirst__event"},

    {"CValue__value", "Changed__value"},
    {"CValue__value", "AllowChanges__value"},
    {"CValue__value", "WChanges__event"},
    {"CRefresh__value", "Changed__refresh"},
    {"CRefresh__value", "AllowChanges__refresh"},
    {"CRefresh__value", "WChanges__event"},
    {"Changed__changed", "PChanged__event"},
    {"AllowChanges__changedValue", "PChanges__value"},

    {"FireOnStart__started", "PStarted__event"},

    {"SIWhich__value", "SelectIn__which"},
    {"SIWhich__value", "WSelectIn__event"},
    {"SIFalse__value", "SelectIn__falseOption"},
    {"SIFalse__value", "WSelectIn__event"},
    {"SITrue__value", "SelectIn__trueOption"},
    {"SITrue__value", "WSelectIn__event"},
    {"SIRefresh__value", "SelectIn__refresh"},
    {"SIRefresh__value", "WSelectIn__event"},
    {"SelectIn__out", "PSelectIn__value"},

    {"SOWhich__value", "SelectOut__which"},
    {"SOWhich__value", "SelectEvent__which"},
    {"SOWhich__value", "WSelectOut__event"},
    {"SOIn__value", "SelectOut__in"},
    {"SOIn__value", "SelectEvent__in"},
    {"SOIn__value", "WSelectOut__event"},
    {"SORefresh__value", "SelectOut__refresh"},
    {"SORefresh__value", "SelectEvent__refresh"},
    {"SORefresh__value", "WSelectOut__event"},
    {"SelectOut__falseOption", "PSOFalse__value"},
    {"SelectOut__trueOption", "PSOTrue__value"},
    {"SelectEvent__falseOption", "PSEFalse__event"},
    {"SelectEvent__trueOption", "PSETrue__event"},

    {"L1__value", "Latest__option1"},
    {"L1__value", "WLatest__event"},
    {"L2__value", "Latest__option2"},
    {"L2__value", "WLatest__event"},
    {"LBoth__value", "Latest__option1"},
    {"LBoth__value", "Negate__b"},
    {"Negate__difference", "Latest__option2"},
    {"LBoth__value", "WLatest__event"},
    {"LRefresh__value", "Latest__refresh"},
    {"LRefresh__value", "WLatest__event"},
    {"Latest__latest", "PLatest__value"},
};

// Steps are written in running order, and the brackets name the nodes that a step's outputs lead
// to, matching kCables. WFirst stands in no brackets because its event comes from the source, so
// it doesn't depend on AllowFirst letting anything through.
inline constexpr ChainTable kFirstChains[] = {{.steps = "AllowFirst [PFirst], PFirst, WFirst"}};
// Changed and AllowChanges get the same value in one event, each followed by its own probe.
// WChanges comes after both, so one count of it covers both probes.
inline constexpr ChainTable kChangesChains[] = {
    {.steps = "Changed [PChanged], PChanged, AllowChanges [PChanges], PChanges, WChanges"}};
// The node fires this trigger itself, so there is neither a source nor a witness, and a test can
// wait for PStarted directly.
inline constexpr ChainTable kStartedChains[] = {{.steps = "PStarted"}};
inline constexpr ChainTable kSelectInChains[] = {{.steps = "SelectIn [PSelectIn], PSelectIn, WSelectIn"}};
// SelectOut and SelectEvent get the same which, in and refresh events. Each has two probes in its
// brackets, one for each output, and both probes need a step of their own.
inline constexpr ChainTable kSelectOutChains[] = {
    {.steps = "SelectOut [PSOFalse PSOTrue], PSOFalse, PSOTrue, SelectEvent [PSEFalse PSETrue], PSEFalse, PSETrue, "
              "WSelectOut"}};
inline constexpr ChainTable kLatestChains[] = {{.steps = "Latest [PLatest], PLatest, WLatest"}};
// Negate has to come before Latest so that both options are in when Latest runs. Firing LBoth with
// 5 puts 5 on option1 and 0 - 5 = -5 on option2 in one event, so PLatest shows which of the two
// was chosen.
inline constexpr ChainTable kNegatedLatestChains[] = {{.steps = "Negate [Latest], Latest [PLatest], PLatest, WLatest"}};

// Each row gives the node, its output port, the parameter types, the claims and the chains. The
// claims name the firing node and then the nodes its chains run, so a node added to a chain has to
// be added to the claims of each row using that chain. FireOnStart has empty parentheses because
// its event carries no value. The list is a macro so that it can be expanded twice, into table
// rows here and into exported functions in the source file.
#define ZEM_LOGIC_TOP_TRIGGERS(ROW, context)                                                                            \
  ROW(context, FEvent, value, (ZemInteger), .claims = "FEvent AllowFirst PFirst WFirst", .chains = kFirstChains)        \
  ROW(context, FReset, value, (ZemInteger), .claims = "FReset AllowFirst PFirst WFirst", .chains = kFirstChains)        \
  ROW(context, FBoth, value, (ZemInteger), .claims = "FBoth AllowFirst PFirst WFirst", .chains = kFirstChains)          \
  ROW(context, FRefresh, value, (ZemInteger), .claims = "FRefresh AllowFirst PFirst WFirst", .chains = kFirstChains)    \
  ROW(context, CValue, value, (ZemInteger), .claims = "CValue Changed PChanged AllowChanges PChanges WChanges",         \
      .chains = kChangesChains)                                                                                         \
  ROW(context, CRefresh, value, (ZemInteger), .claims = "CRefresh Changed PChanged AllowChanges PChanges WChanges",     \
      .chains = kChangesChains)                                                                                         \
  ROW(context, FireOnStart, started, (), .claims = "FireOnStart PStarted", .chains = kStartedChains)                    \
  ROW(context, SIWhich, value, (ZemBoolean), .claims = "SIWhich SelectIn PSelectIn WSelectIn",                          \
      .chains = kSelectInChains)                                                                                        \
  ROW(context, SIFalse, value, (ZemInteger), .claims = "SIFalse SelectIn PSelectIn WSelectIn",                          \
      .chains = kSelectInChains)                                                                                        \
  ROW(context, SITrue, value, (ZemInteger), .claims = "SITrue SelectIn PSelectIn WSelectIn", .chains = kSelectInChains) \
  ROW(context, SIRefresh, value, (ZemInteger), .claims = "SIRefresh SelectIn PSelectIn WSelectIn",                      \
      .chains = kSelectInChains)                                                                                        \
  ROW(context, SOWhich, value, (ZemBoolean),                                                                            \
      .claims = "SOWhich SelectOut PSOFalse PSOTrue SelectEvent PSEFalse PSETrue WSelectOut",                           \
      .chains = kSelectOutChains)                                                                                       \
  ROW(context, SOIn, value, (ZemPoint2d),                                                                               \
      .claims = "SOIn SelectOut PSOFalse PSOTrue SelectEvent PSEFalse PSETrue WSelectOut", .chains = kSelectOutChains)  \
  ROW(context, SORefresh, value, (ZemInteger),                                                                          \
      .claims = "SORefresh SelectOut PSOFalse PSOTrue SelectEvent PSEFalse PSETrue WSelectOut",                         \
      .chains = kSelectOutChains)                                                                                       \
  ROW(context, L1, value, (ZemInteger), .claims = "L1 Latest PLatest WLatest", .chains = kLatestChains)                 \
  ROW(context, L2, value, (ZemInteger), .claims = "L2 Latest PLatest WLatest", .chains = kLatestChains)                 \
  ROW(context, LBoth, value, (ZemInteger), .claims = "LBoth Negate Latest PLatest WLatest",                             \
      .chains = kNegatedLatestChains)                                                                                   \
  ROW(context, LRefresh, value, (ZemInteger), .claims = "LRefresh Latest PLatest WLatest", .chains = kLatestChains)
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_LOGIC_TOP_TRIGGERS)};

// The prefix is part of the exported names, as in Top__logicTop__FEvent__value, and fire() builds
// its names on that. statefulOrder lists its nodes in the order kNodes has them; the sources and
// probes are stateless and stay out of it. fireableTriggers is computed from kTriggers, so it
// follows when a row is added.
inline constexpr CompositionTable kTop = {
    .identifier = "logicTop",
    .prefix = "logicTop",
    .title = "Event and select node classes",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .statefulOrder = "AllowFirst Changed AllowChanges FireOnStart",
    .triggers = kTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTriggers>,
    .functions = &logicTop__functions,
};


using LogicProgram = Program<&kTop>;

}  // namespace zem::test::logic::tables
