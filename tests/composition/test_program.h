/*
 * Describes a whole test program as compile-time tables: nodes, the cables between their ports,
 * and for each trigger the nodes its event claims and the chains it runs. A subcomposition is
 * declared first, because its table takes the address of its functions, and its class follows its
 * table, because an enclosing composition lists that class as a node. The trigger lists are
 * macros, so the tables here and the functions stamped in the .cc files come from the same rows.
 * Names and indexes inside the strings refer back to the node tables.
 */
#pragma once
// The test program the engine tests run: a top-level composition ("Top",
// prefix testTop) with test sources and probes, a few stock classes, one
// trigger with three first chains and a join chain, a list-build loop, a
// stateful subcomposition (test.counter) used twice and once nested inside
// another (test.outer), and a stateless one (test.doubler).
//
// Top, by trigger:
//   Source__value      -> P1, P2, P3 (three first chains) and Hold.newValue;
//                         P1..P3 -> Join (zem.list.make.3) -> PJoin, the join
//                         chain; Hold -> P4, which this event claims but never
//                         reaches (the hold blocks it).
//   BuildSource__value -> Build (zem.list.build): buildItem -> PItem ->
//                         builtItem; builtList -> PBuilt.
//   CountSource__value -> SubA, SubB (test.counter) and Outer (test.outer),
//                         whose List outputs reach PListA, PListB, PListOuter.
//   DoubleSource__value -> Doubler (test.doubler, stateless) -> PDouble.
//   GateSource__value  -> Gate.value (deciding); GateRefresh__value -> Gate's
//                         refresh; Gate.out -> PGate.
//   DropSource__value  -> PDrop, with drop throttling.
//   ListSource__value  -> PList; Empty (zem.list.make.0, an init-time maker)
//                         -> PList too, without an event.
//   Lonely__value      -> nowhere: no cables, no chains.
// test.counter: Count -> Entry (a probe) -> Build (fire); Build builds
// 1..Count through the probe Item; the list leaves as List.
// test.outer: Count -> Inner (a test.counter); Inner's List -> List.
// test.doubler: X -> Twice -> Y.
// test.looper (instance Loop, fed by LoopSource, read by PLoop): a build
// loop through the probe LoopItem, beside a ticker whose events (through the
// probe Beat) claim the loop's node as well.

#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "node/data.h"
#include "node/list.h"
#include "node/list_build.h"
#include "tests/support/engine_classes.h"

namespace zem::test::tables {
using namespace zem::engine;
}

// ---- test.counter (stateful) ----------------------------------------------------

ZEM_DECLARE_SUBCOMPOSITION(test_counter, (ZemInteger), (ZemList_ZemInteger))

namespace zem::test::tables {

// Cables, initial values, chains and claims refer to nodes by these names, so a rename has to
// reach those strings too. The published inputs and outputs stand here as nodes of their own,
// which lets cables and chains treat the composition's edge like any other node.
inline constexpr NodeEntry kCounterNodes[] = {
    {"Build", &node::kListBuildZemInteger},
    {"PublishedInputs", &kPublishedInputs},
    {"Item", &kit::kObservingProbe},
    {"PublishedOutputs", &kPublishedOutputs},
    {"Entry", &kit::kObservingProbe},
};
// The raw strings keep the inner quotes, so the value text is a quoted string, while a number such
// as Hold's 7 in Top stands bare. SubA, SubB and Outer's Inner all carry these same two probe
// names.
inline constexpr InitialValue kCounterValues[] = {{"Item__name", R"("Item")"}, {"Entry__name", R"("Entry")"}};
// Each key is node, two underscores, port. The third and fourth cables close a loop: an item
// leaves Build, passes Item and comes back as builtItem. With Count 3 the values 1, 2 and 3 go
// round it, and then the list 1, 2, 3 leaves by builtList.
inline constexpr Cable kCounterCables[] = {
    {"PublishedInputs__Count", "Entry__value"},
    {"Entry__seen", "Build__fire"},
    {"Build__buildItem", "Item__value"},
    {"Item__seen", "Build__builtItem"},
    {"Build__builtList", "PublishedOutputs__List"},
};
inline constexpr ChainTable kCounterBuiltListChains[] = {{.steps = "PublishedOutputs"}};
// Brackets after a step name the node that its output goes to within the same event: Item's seen
// goes to Build, which runs as the next step. This is the returning half of the loop.
inline constexpr ChainTable kCounterBuildItemChains[] = {{.steps = "Item [Build], Build"}};
// upstream holds the index of a chain in this same array: the outputs step waits for chain 0,
// Entry and then Build. Build has no brackets, because its outputs leave through trigger rows of
// their own.
inline constexpr ChainTable kCounterFiredChains[] = {
    {.steps = "Entry [Build], Build"},
    {.steps = "PublishedOutputs", .upstream = "0"},
};
// One row per trigger: node, port, the type in parentheses (empty for fired, which carries no
// value), then fields of the trigger table. The caller passes ROW, so the same rows give the table
// below, the workers and each instance's trigger functions, and a row added here reaches them all.
// Both Build rows claim Build and so compete for it. fired has no claims here; the nodes for an
// entering event stand in the composition table's enteringSet.
#define ZEM_TEST_COUNTER_TRIGGERS(ROW, context)                                                               \
  ROW(context, Build, builtList, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Build PublishedOutputs", \
      .chains = kCounterBuiltListChains)                                                                      \
  ROW(context, Build, buildItem, (ZemInteger), .threads = {1, 1}, .claims = "Build Item",                     \
      .chains = kCounterBuildItemChains)                                                                      \
  ROW(context, PublishedInputs, fired, (), .threads = {-1, -1}, .chains = kCounterFiredChains)
inline constexpr TriggerTable kCounterTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_TEST_COUNTER_TRIGGERS)};
// Count comes with the value 2. Top gives SubB its own 3 in kTopValues and sets none for SubA.
inline constexpr PublishedPort kCounterInputs[] = {{"Count", &types::ZemInteger, "2"}};
inline constexpr PublishedPort kCounterOutputs[] = {{"List", &types::ZemList_ZemInteger}};

// enteringSet leaves out Item: the fired chains go no further than Build, and Item is reached by
// buildItem, whose row claims it. statefulOrder omits the two published nodes and doesn't follow
// the order of the node table. Designated initializers must keep the order in which the struct
// declares its members, so a new field can't go just anywhere.
inline constexpr CompositionTable kCounter = {
    .identifier = "test.counter",
    .prefix = "test_counter",
    .title = "Counter",
    .description = "Builds the list 1..Count.",
    .nodes = kCounterNodes,
    .initialValues = kCounterValues,
    .cables = kCounterCables,
    .statefulOrder = "Item Build Entry",
    .triggers = kCounterTriggers,
    .publishedInputs = kCounterInputs,
    .publishedOutputs = kCounterOutputs,
    .enteringSet = "Build PublishedInputs PublishedOutputs Entry",
    .functions = &test_counter__functions,
};
// Wraps the table as a node class, so that Outer and Top can place the counter like a stock node.
// Being inline, the constant has the same address in each .cc file that includes this header.
inline constexpr NodeClassDescriptor kCounterClass = ZEM_SUBCOMPOSITION_CLASS(test_counter, kCounter);

}  // namespace zem::test::tables

// The trigger functions of one test.counter instance, in the program that
// holds it at `path` (Top__SubA, Top__Outer__Inner, ...).
#define ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(Program, path) \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, test_counter, ZEM_TEST_COUNTER_TRIGGERS)

// ---- test.outer (stateful, holds a test.counter) ------------------------------------

ZEM_DECLARE_SUBCOMPOSITION(test_outer, (ZemInteger), (ZemList_ZemInteger))

namespace zem::test::tables {

// The class address of the counter is taken here, so the test.counter section has to stay above
// this one. Order counts too: enteringSet below names these nodes by index, 0 to 2.
inline constexpr NodeEntry kOuterNodes[] = {
    {"PublishedInputs", &kPublishedInputs},
    {"Inner", &kCounterClass},
    {"PublishedOutputs", &kPublishedOutputs},
};
// Nothing is computed at this level. A Count of 3 goes straight to Inner, which builds 1, 2, 3,
// and that list leaves as Outer's own List.
inline constexpr Cable kOuterCables[] = {
    {"PublishedInputs__Count", "Inner__Count"},
    {"Inner__List", "PublishedOutputs__List"},
};
inline constexpr ChainTable kOuterListChains[] = {{.steps = "PublishedOutputs"}};
// The first chain stops at Inner, since the list leaves Inner through the List row below and not
// as an output of this step.
inline constexpr ChainTable kOuterFiredChains[] = {
    {.steps = "Inner"},
    {.steps = "PublishedOutputs", .upstream = "0"},
};
// Inner's published output is a trigger port here, so its row looks like that of a stock node. Top
// does the same one level up, so a list from the nested counter passes three rows in turn: Build
// builtList, Inner List and Outer List.
#define ZEM_TEST_OUTER_TRIGGERS(ROW, context)                                                            \
  ROW(context, Inner, List, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Inner PublishedOutputs", \
      .chains = kOuterListChains)                                                                        \
  ROW(context, PublishedInputs, fired, (), .threads = {-1, -1}, .chains = kOuterFiredChains)
inline constexpr TriggerTable kOuterTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_TEST_OUTER_TRIGGERS)};
// This 1 belongs to Outer's Count, which is cabled to Inner's; the counter's 2 stands in its own
// table.
inline constexpr PublishedPort kOuterInputs[] = {{"Count", &types::ZemInteger, "1"}};
inline constexpr PublishedPort kOuterOutputs[] = {{"List", &types::ZemList_ZemInteger}};

// There are no initialValues, as Inner's one input is cabled. enteringSet uses indexes where the
// counter uses names: 0 1 2 is PublishedInputs, Inner, PublishedOutputs, so inserting or moving a
// node changes what it means.
inline constexpr CompositionTable kOuter = {
    .identifier = "test.outer",
    .prefix = "test_outer",
    .title = "Outer",
    .description = "Counts through an inner counter.",
    .nodes = kOuterNodes,
    .cables = kOuterCables,
    .statefulOrder = "Inner",
    .triggers = kOuterTriggers,
    .publishedInputs = kOuterInputs,
    .publishedOutputs = kOuterOutputs,
    .enteringSet = "0 1 2",
    .functions = &test_outer__functions,
};
inline constexpr NodeClassDescriptor kOuterClass = ZEM_SUBCOMPOSITION_CLASS(test_outer, kOuter);

}  // namespace zem::test::tables

// ---- test.doubler (stateless) ------------------------------------------------------------

ZEM_DECLARE_STATELESS_SUBCOMPOSITION(test_doubler, (ZemInteger), (ZemInteger))

namespace zem::test::tables {

// Twice yields its result within the step, so the doubled value reaches the published outputs in
// the same event that brought X.
inline constexpr NodeEntry kDoublerNodes[] = {
    {"PublishedInputs", &kPublishedInputs},
    {"Twice", &kit::kTwice},
    {"PublishedOutputs", &kPublishedOutputs},
};
inline constexpr Cable kDoublerCables[] = {
    {"PublishedInputs__X", "Twice__value"},
    {"Twice__twice", "PublishedOutputs__Y"},
};
// Here the brackets point at PublishedOutputs, which runs in the second chain once chain 0 is
// done. With X 4, Twice gives 8 and Y is 8.
inline constexpr ChainTable kDoublerFiredChains[] = {
    {.steps = "Twice [PublishedOutputs]"},
    {.steps = "PublishedOutputs", .upstream = "0"},
};
// fired is the one row, because no node inside sends events of its own. The parent can therefore
// run Doubler and its reader in one chain, where SubA needs a second event for its list.
#define ZEM_TEST_DOUBLER_TRIGGERS(ROW, context)                                                \
  ROW(context, PublishedInputs, fired, (), .threads = {-1, -1}, .chains = kDoublerFiredChains)
inline constexpr TriggerTable kDoublerTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_TEST_DOUBLER_TRIGGERS)};
inline constexpr PublishedPort kDoublerInputs[] = {{"X", &types::ZemInteger}};
inline constexpr PublishedPort kDoublerOutputs[] = {{"Y", &types::ZemInteger}};

// Being stateless shows in several places that have to agree: hasInstanceData is false,
// statefulOrder is absent, and the declaring, class and defining macros are the STATELESS ones.
// Adding a stateful node means changing all of them.
inline constexpr CompositionTable kDoubler = {
    .identifier = "test.doubler",
    .prefix = "test_doubler",
    .title = "Doubler",
    .description = "Doubles X.",
    .hasInstanceData = false,
    .nodes = kDoublerNodes,
    .cables = kDoublerCables,
    .triggers = kDoublerTriggers,
    .publishedInputs = kDoublerInputs,
    .publishedOutputs = kDoublerOutputs,
    .enteringSet = "PublishedInputs Twice",
    .functions = &test_doubler__functions,
};
inline constexpr NodeClassDescriptor kDoublerClass = ZEM_STATELESS_SUBCOMPOSITION_CLASS(test_doubler, kDoubler);

}  // namespace zem::test::tables

// ---- test.looper (stateful: a build loop beside a ticking trigger) ---------------------------

ZEM_DECLARE_SUBCOMPOSITION(test_looper, (ZemInteger), (ZemList_ZemInteger))

namespace zem::test::tables {

// Ticker has no cable coming in: its events start inside the composition and not from a published
// input. There is no Entry probe as in the counter, so Count fires Build directly.
inline constexpr NodeEntry kLooperNodes[] = {
    {"Build", &node::kListBuildZemInteger},
    {"PublishedInputs", &kPublishedInputs},
    {"Item", &kit::kObservingProbe},
    {"PublishedOutputs", &kPublishedOutputs},
    {"Ticker", &kit::kTicker},
    {"Beat", &kit::kObservingProbe},
};
// The loop's probe is named LoopItem, not Item as in the counter, so that what the two loops
// record can be told apart although both use the same probe class.
inline constexpr InitialValue kLooperValues[] = {{"Item__name", R"("LoopItem")"}, {"Beat__name", R"("Beat")"}};
inline constexpr Cable kLooperCables[] = {
    {"PublishedInputs__Count", "Build__fire"},
    {"Build__buildItem", "Item__value"},
    {"Item__seen", "Build__builtItem"},
    {"Build__builtList", "PublishedOutputs__List"},
    {"Ticker__tick", "Beat__value"},
};
inline constexpr ChainTable kLooperBuiltListChains[] = {{.steps = "PublishedOutputs"}};
// As in the counter, Item feeds Build, and Build runs again in the same event to take the item
// back.
inline constexpr ChainTable kLooperBuildItemChains[] = {{.steps = "Item [Build], Build"}};
// The ticker's event holds the loop's node too: it competes with the loop.
// Its beat runs in a chain of its own, beside the one the worker runs.
inline constexpr ChainTable kLooperTickChains[] = {{.steps = "Beat"}, {.steps = "Build"}};
inline constexpr ChainTable kLooperFiredChains[] = {
    {.steps = "Build"},
    {.steps = "PublishedOutputs", .upstream = "0"},
};
// The three rows with claims all include Build, which is what makes ticks and loop steps compete;
// tick shares no other node with them. tick has two threads for its two chains without an
// upstream, as Source in Top has three for its three. Claims follow the order of the node table,
// here Build 0, Ticker 4 and Beat 5.
#define ZEM_TEST_LOOPER_TRIGGERS(ROW, context)                                                                \
  ROW(context, Build, builtList, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Build PublishedOutputs", \
      .chains = kLooperBuiltListChains)                                                                       \
  ROW(context, Build, buildItem, (ZemInteger), .threads = {1, 1}, .claims = "Build Item",                     \
      .chains = kLooperBuildItemChains)                                                                       \
  ROW(context, Ticker, tick, (ZemInteger), .threads = {2, 2}, .claims = "Build Ticker Beat",                  \
      .chains = kLooperTickChains)                                                                            \
  ROW(context, PublishedInputs, fired, (), .threads = {-1, -1}, .chains = kLooperFiredChains)
inline constexpr TriggerTable kLooperTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_TEST_LOOPER_TRIGGERS)};
inline constexpr PublishedPort kLooperInputs[] = {{"Count", &types::ZemInteger}};
inline constexpr PublishedPort kLooperOutputs[] = {{"List", &types::ZemList_ZemInteger}};

// enteringSet leaves out Ticker and Beat, so an arriving Count overlaps with a tick on Build
// alone. Item is left out as well, since the buildItem row claims it.
inline constexpr CompositionTable kLooper = {
    .identifier = "test.looper",
    .prefix = "test_looper",
    .title = "Looper",
    .description = "Builds a list while a ticker beats.",
    .nodes = kLooperNodes,
    .initialValues = kLooperValues,
    .cables = kLooperCables,
    .statefulOrder = "Build Item Ticker Beat",
    .triggers = kLooperTriggers,
    .publishedInputs = kLooperInputs,
    .publishedOutputs = kLooperOutputs,
    .enteringSet = "Build PublishedInputs PublishedOutputs",
    .functions = &test_looper__functions,
};
inline constexpr NodeClassDescriptor kLooperClass = ZEM_SUBCOMPOSITION_CLASS(test_looper, kLooper);

}  // namespace zem::test::tables

// ---- Top ------------------------------------------------------------------------------------

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(testTop)

namespace zem::test::tables {

// The index comments matter: Source's trigger claims nodes 0 to 7, which is Source through PJoin.
// A node inserted before PJoin would shift that range to other nodes, while rows that use names
// would keep their meaning. SubA and SubB point at the same class object and so share one table;
// their names and initial values set them apart.
inline constexpr NodeEntry kTopNodes[] = {
    {"Source", &kit::kNamedSource},             // 0
    {"P1", &kit::kObservingProbe},              // 1
    {"P2", &kit::kObservingProbe},              // 2
    {"P3", &kit::kObservingProbe},              // 3
    {"Hold", &node::kDataHoldZemInteger},       // 4
    {"P4", &kit::kObservingProbe},              // 5
    {"Join", &node::kListMake3ZemInteger},      // 6
    {"PJoin", &kit::kObservingListProbe},       // 7
    {"BuildSource", &kit::kNamedSource},        // 8
    {"Build", &node::kListBuildZemInteger},     // 9
    {"PItem", &kit::kObservingProbe},           // 10
    {"PBuilt", &kit::kObservingListProbe},      // 11
    {"CountSource", &kit::kNamedSource},        // 12
    {"SubA", &kCounterClass},                   // 13
    {"SubB", &kCounterClass},                   // 14
    {"Outer", &kOuterClass},                    // 15
    {"PListA", &kit::kObservingListProbe},      // 16
    {"PListB", &kit::kObservingListProbe},      // 17
    {"PListOuter", &kit::kObservingListProbe},  // 18
    {"DoubleSource", &kit::kNamedSource},       // 19
    {"Doubler", &kDoublerClass},                // 20
    {"PDouble", &kit::kObservingProbe},         // 21
    {"GateSource", &kit::kNamedSource},         // 22
    {"Gate", &kit::kGate},                      // 23
    {"PGate", &kit::kObservingProbe},           // 24
    {"GateRefresh", &kit::kNamedSource},        // 25
    {"DropSource", &kit::kNamedSource},         // 26
    {"PDrop", &kit::kObservingProbe},           // 27
    {"ListSource", &kit::kNamedListSource},     // 28
    {"PList", &kit::kObservingListProbe},       // 29
    {"Empty", &node::kListMake0ZemInteger},     // 30
    {"LoopSource", &kit::kNamedSource},         // 31
    {"Loop", &kLooperClass},                    // 32
    {"PLoop", &kit::kObservingListProbe},       // 33
    {"Lonely", &kit::kNamedSource},             // 34
};

// An input may have both an initial value and a cable: Build's fire holds 10 and SubB's Count
// holds 3 before BuildSource or CountSource has sent anything.
inline constexpr InitialValue kTopValues[] = {
    {"Source__name", R"("Source")"},           {"P1__name", R"("P1")"},
    {"P2__name", R"("P2")"},                   {"P3__name", R"("P3")"},
    {"Hold__initialValue", "7"},               {"P4__name", R"("P4")"},
    {"PJoin__name", R"("PJoin")"},             {"BuildSource__name", R"("BuildSource")"},
    {"Build__fire", "10"},                     {"PItem__name", R"("PItem")"},
    {"PBuilt__name", R"("PBuilt")"},           {"CountSource__name", R"("CountSource")"},
    {"SubB__Count", "3"},                      {"PListA__name", R"("PListA")"},
    {"PListB__name", R"("PListB")"},           {"PListOuter__name", R"("PListOuter")"},
    {"DoubleSource__name", R"("DoubleSource")"}, {"PDouble__name", R"("PDouble")"},
    {"GateSource__name", R"("GateSource")"},   {"PGate__name", R"("PGate")"},
    {"GateRefresh__name", R"("GateRefresh")"}, {"DropSource__name", R"("DropSource")"},
    {"PDrop__name", R"("PDrop")"},             {"ListSource__name", R"("ListSource")"},
    {"PList__name", R"("PList")"},             {"LoopSource__name", R"("LoopSource")"},
    {"PLoop__name", R"("PLoop")"},             {"Lonely__name", R"("Lonely")"},
};

// One port may feed several inputs: a 2 from CountSource goes to SubA, SubB and Outer alike, in
// place of SubB's initial 3. Join's inputs are numbered, so its list keeps the order P1, P2, P3
// whichever chain ends first.
inline constexpr Cable kTopCables[] = {
    {"Source__value", "P1__value"},
    {"Source__value", "P2__value"},
    {"Source__value", "P3__value"},
    {"Source__value", "Hold__newValue"},
    {"P1__seen", "Join__1"},
    {"P2__seen", "Join__2"},
    {"P3__seen", "Join__3"},
    {"Hold__heldValue", "P4__value"},
    {"Join__list", "PJoin__value"},
    {"BuildSource__value", "Build__fire"},
    {"Build__buildItem", "PItem__value"},
    {"PItem__seen", "Build__builtItem"},
    {"Build__builtList", "PBuilt__value"},
    {"CountSource__value", "SubA__Count"},
    {"CountSource__value", "SubB__Count"},
    {"CountSource__value", "Outer__Count"},
    {"SubA__List", "PListA__value"},
    {"SubB__List", "PListB__value"},
    {"Outer__List", "PListOuter__value"},
    {"DoubleSource__value", "Doubler__X"},
    {"Doubler__Y", "PDouble__value"},
    {"GateSource__value", "Gate__value"},
    {"GateRefresh__value", "Gate__refresh"},
    {"Gate__out", "PGate__value"},
    {"DropSource__value", "PDrop__value"},
    {"ListSource__value", "PList__value"},
    {"Empty__list", "PList__value"},
    {"LoopSource__value", "Loop__Count"},
    {"Loop__List", "PLoop__value"},
};

// Each pair is a maker and the node that reads its list. Join also runs in Source's chains, while
// Empty appears in no chain at all, so this entry is what ties it to PList.
inline constexpr Maker kTopMakers[] = {
    {"Empty", "PList"},
    {"Join", "PJoin"},
};

// The first three chains have no upstream and can run side by side; the last waits for all three,
// because Join needs each probe's value. If Source sends 5, every probe of the three sees 5 and
// Join makes 5, 5, 5 for PJoin. P3 stands after Hold and P4 but takes its value from Source, so it
// doesn't depend on what the hold lets through. Without an index in upstream, Join could run
// before that chain's probe.
inline constexpr ChainTable kSourceChains[] = {
    {.steps = "P1 [Join]"},
    {.steps = "P2 [Join]"},
    {.steps = "Hold [P4], P4, P3 [Join]"},
    {.steps = "Join [PJoin], PJoin", .upstream = "0 1 2"},
};
// BuildSource's event ends at Build; the items and the finished list come as events of Build's
// own, with the next two tables as their chains.
inline constexpr ChainTable kBuildSourceChains[] = {{.steps = "Build"}};
inline constexpr ChainTable kBuildItemChains[] = {{.steps = "PItem [Build], Build"}};
inline constexpr ChainTable kBuiltListChains[] = {{.steps = "PBuilt"}};
// Three chains of one step, none with an upstream and matched by three threads in the row, let the
// instances run at the same time.
inline constexpr ChainTable kCountSourceChains[] = {{.steps = "SubA"}, {.steps = "SubB"}, {.steps = "Outer"}};
// Each list comes back as an event of its own instance, so the three list probes may run in any
// order. Their rows claim separate pairs, such as SubA PListA and SubB PListB, and so don't hold
// each other up.
inline constexpr ChainTable kListAChains[] = {{.steps = "PListA"}};
inline constexpr ChainTable kListBChains[] = {{.steps = "PListB"}};
inline constexpr ChainTable kListOuterChains[] = {{.steps = "PListOuter"}};
// Doubler hands Y to PDouble within the chain, so the trigger list needs no row for Doubler
// itself. A 4 from DoubleSource reaches PDouble as 8.
inline constexpr ChainTable kDoubleSourceChains[] = {{.steps = "Doubler [PDouble], PDouble"}};
// Two rows share this table, GateSource and GateRefresh, since both events enter Gate and lead to
// PGate. Both claim those two nodes, and each adds its own source, so the events compete for the
// gate.
inline constexpr ChainTable kGateChains[] = {{.steps = "Gate [PGate], PGate"}};
// The chain itself is ordinary; the dropping comes from the throttling field in DropSource's row,
// the one row here that sets it.
inline constexpr ChainTable kDropChains[] = {{.steps = "PDrop"}};
inline constexpr ChainTable kListSourceChains[] = {{.steps = "PList"}};
// This event ends at Loop, and the list comes back through Loop's List row. Loop publishes List
// alone, so its ticks don't come out at this level.
inline constexpr ChainTable kLoopSourceChains[] = {{.steps = "Loop"}};
inline constexpr ChainTable kLoopListChains[] = {{.steps = "PLoop"}};

// Lonely's trigger has no cables and no chains: the worker stores the value
// and is done.
#define ZEM_TEST_TOP_TRIGGERS(ROW, context)                                                                            \
  ROW(context, Source, value, (ZemInteger), .threads = {3, 3}, .claims = "0 1 2 3 4 5 6 7", .chains = kSourceChains)   \
  ROW(context, BuildSource, value, (ZemInteger), .threads = {1, 1}, .claims = "BuildSource Build",                     \
      .chains = kBuildSourceChains)                                                                                    \
  ROW(context, Build, buildItem, (ZemInteger), .threads = {1, 1}, .claims = "Build PItem", .chains = kBuildItemChains) \
  ROW(context, Build, builtList, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Build PBuilt",                    \
      .chains = kBuiltListChains)                                                                                      \
  ROW(context, CountSource, value, (ZemInteger), .threads = {3, 3}, .claims = "CountSource SubA SubB Outer",           \
      .chains = kCountSourceChains)                                                                                    \
  ROW(context, SubA, List, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "SubA PListA", .chains = kListAChains)   \
  ROW(context, SubB, List, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "SubB PListB", .chains = kListBChains)   \
  ROW(context, Outer, List, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Outer PListOuter",                     \
      .chains = kListOuterChains)                                                                                      \
  ROW(context, DoubleSource, value, (ZemInteger), .threads = {1, 1}, .claims = "DoubleSource Doubler PDouble",         \
      .chains = kDoubleSourceChains)                                                                                   \
  ROW(context, GateSource, value, (ZemInteger), .threads = {1, 1}, .claims = "GateSource Gate PGate",                  \
      .chains = kGateChains)                                                                                           \
  ROW(context, GateRefresh, value, (ZemInteger), .threads = {1, 1}, .claims = "Gate PGate GateRefresh",                \
      .chains = kGateChains)                                                                                           \
  ROW(context, DropSource, value, (ZemInteger), .threads = {1, 1}, .throttling = Throttling::kDrop,                    \
      .claims = "DropSource PDrop", .chains = kDropChains)                                                             \
  ROW(context, ListSource, value, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "ListSource PList",               \
      .chains = kListSourceChains)                                                                                     \
  ROW(context, LoopSource, value, (ZemInteger), .threads = {1, 1}, .claims = "LoopSource Loop",                        \
      .chains = kLoopSourceChains)                                                                                     \
  ROW(context, Loop, List, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Loop PLoop", .chains = kLoopListChains) \
  ROW(context, Lonely, value, (ZemInteger), .threads = {1, 1}, .claims = "Lonely")
// A named array, because kTop uses it twice: as its triggers and as the template argument of
// kFireableTriggers.
inline constexpr TriggerTable kTopTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_TEST_TOP_TRIGGERS)};

// Top has no published ports and no enteringSet, as its events start at its own nodes.
// statefulOrder leaves out Join, Doubler, Gate and Empty, and it puts Build first although Build
// is node 9, so it can't be derived from the node table. The address of this table is a template
// argument of Program, which requires an object with static storage.
inline constexpr CompositionTable kTop = {
    .identifier = "testTop",
    .prefix = "testTop",
    .title = "Engine test",
    .nodes = kTopNodes,
    .initialValues = kTopValues,
    .cables = kTopCables,
    .makers = kTopMakers,
    .statefulOrder = "Build Source P1 P2 P3 Hold P4 PJoin BuildSource PItem PBuilt CountSource SubA SubB Outer "
                     "PListA PListB PListOuter DoubleSource PDouble GateSource PGate GateRefresh DropSource PDrop "
                     "ListSource PList LoopSource Loop PLoop Lonely",
    .triggers = kTopTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTopTriggers>,
    .functions = &testTop__functions,
};

using TestProgram = Program<&kTop>;

}  // namespace zem::test::tables
