/*
 * Describes one composition as compile-time tables and hands them to the engine's Program template
 * through kTop. An event starts at a source's value port, takes the steps of that trigger's chains
 * and ends at a recorder; what Finder, Drag and Select publish starts further events through
 * trigger rows of their own. Ports, cables, chains, claims and checks refer to nodes by name in
 * text, while the tests also use positions in kNodes, so a rename or a move has to be carried
 * through all of them. The only state that changes at run time here is refuseNewOrders, which the
 * check on the drag instance's new order reads.
 */
#pragma once
// The top-level composition the tests of the drag-reordering and
// version-selection subcompositions run: one instance of each, each entered
// from a test source (tests/support/engine_classes.h) through the
// instance's "refresh", with the inputs set from outside beforehand, and
// every output recorded (recorder.h).
//
//   EnterFinder   -> Finder (tolvanrik.getIndexOfPhraseAtPoint); Index -> RecordIndex
//   EnterVersion  -> VersionFinder (tolvanrik.getIndexOfVersionAtPoint) -> RecordVersion
//   EnterName     -> AudioName (tolvanrik.makeAudioFileName) -> RecordName
//   EnterOrder    -> Order (tolvanrik.makeInitialPhraseOrder) -> RecordOrder
//   EnterDrag     -> Drag (tolvanrik.rearrangeWhenDragged), then RecordEntered;
//                    DraggedPhrase -> RecordDragged, NewPhraseOrder ->
//                    RecordNewOrder; its mouse triggers are fired by the
//                    tests directly.
//   EnterSelect   -> Select (tolvanrik.selectVersionWhenClicked), then
//                    RecordEnteredSelect; its four outputs -> RecordHoveredPhrase,
//                    RecordHoveredVersion, RecordSelected, RecordChoice; its
//                    mouse triggers are fired by the tests directly.

#include <atomic>

#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/get_index_of_phrase_at_point/get_index_of_phrase_at_point.h"
#include "composition/get_index_of_version_at_point/get_index_of_version_at_point.h"
#include "composition/make_audio_file_name/make_audio_file_name.h"
#include "composition/make_initial_phrase_order/make_initial_phrase_order.h"
#include "composition/rearrange_when_dragged/rearrange_when_dragged.h"
#include "composition/select_version_when_clicked/select_version_when_clicked.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "tests/composition/drag_versions/recorder.h"
#include "tests/support/engine_classes.h"

// Stands at global scope and ahead of the tables, because kTop takes the address of
// dragVersionsTop__functions. The matching ZEM_DEFINE_TOP_LEVEL_COMPOSITION in program.cc must use
// the same prefix.
ZEM_DECLARE_TOP_LEVEL_COMPOSITION(dragVersionsTop)

namespace zem::test::drag_versions {

using namespace zem::engine;

// The descriptor and the C++ type have to describe the same value: recordValue gets only an
// untyped pointer to it and leaves the descriptor's getString to read it. A mismatched pair would
// still pass through that pointer and be read as the wrong type.
inline constexpr NodeClassDescriptor kRecordInteger = kRecord<types::ZemInteger, ZemInteger>;
inline constexpr NodeClassDescriptor kRecordText = kRecord<types::ZemText, ZemText>;
inline constexpr NodeClassDescriptor kRecordIntegers = kRecord<types::ZemList_ZemInteger, ZemList_ZemInteger>;
inline constexpr NodeClassDescriptor kRecordLayer = kRecord<types::ZemLayer, ZemLayer>;
inline constexpr NodeClassDescriptor kRecordPoint = kRecord<types::ZemPoint2d, ZemPoint2d>;

// A node's position is its index, which the tests use directly: claimer("Top", 1) in
// finders_test.cc asks about Finder. Putting an entry before it would shift that index, so the
// trailing numbers and the tests must change together.
inline constexpr NodeEntry kNodes[] = {
    {"EnterFinder", &kit::kNamedSource},                                     // 0
    {"Finder", &composition::get_index_of_phrase_at_point::kClass},          // 1
    {"RecordIndex", &kRecordInteger},                                        // 2
    {"EnterVersion", &kit::kNamedSource},                                    // 3
    {"VersionFinder", &composition::get_index_of_version_at_point::kClass},  // 4
    {"RecordVersion", &kRecordInteger},                                      // 5
    {"EnterName", &kit::kNamedSource},                                       // 6
    {"AudioName", &composition::make_audio_file_name::kClass},               // 7
    {"RecordName", &kRecordText},                                            // 8
    {"EnterOrder", &kit::kNamedSource},                                      // 9
    {"Order", &composition::make_initial_phrase_order::kClass},              // 10
    {"RecordOrder", &kRecordIntegers},                                       // 11
    {"EnterDrag", &kit::kNamedSource},                                       // 12
    {"Drag", &composition::rearrange_when_dragged::kClass},                  // 13
    {"RecordDragged", &kRecordLayer},                                        // 14
    {"RecordNewOrder", &kRecordIntegers},                                    // 15
    {"RecordEntered", &kRecordInteger},                                      // 16
    {"EnterSelect", &kit::kNamedSource},                                     // 17
    {"Select", &composition::select_version_when_clicked::kClass},           // 18
    {"RecordEnteredSelect", &kRecordInteger},                                // 19
    {"RecordHoveredPhrase", &kRecordInteger},                                // 20
    {"RecordHoveredVersion", &kRecordInteger},                               // 21
    {"RecordSelected", &kRecordIntegers},                                    // 22
    {"RecordChoice", &kRecordPoint},                                         // 23
};

// Keys are node and port joined by two underscores. Values are JSON, so a text keeps its quotes
// inside the raw string. A source's name is what fireSource is given, and a recorder's name is the
// key of its log: RecordIndex__name is "Index", so Finder's answers are read with
// records("Index"). Two recorders with the same name would write into one log.
inline constexpr InitialValue kValues[] = {
    {"EnterFinder__name", R"("EnterFinder")"},   {"RecordIndex__name", R"("Index")"},
    {"EnterVersion__name", R"("EnterVersion")"}, {"RecordVersion__name", R"("Version")"},
    {"EnterName__name", R"("EnterName")"},       {"RecordName__name", R"("Name")"},
    {"EnterOrder__name", R"("EnterOrder")"},     {"RecordOrder__name", R"("Order")"},
    {"EnterDrag__name", R"("EnterDrag")"},       {"RecordDragged__name", R"("DraggedPhrase")"},
    {"RecordNewOrder__name", R"("NewPhraseOrder")"}, {"RecordEntered__name", R"("EnteredDrag")"},
    {"EnterSelect__name", R"("EnterSelect")"},   {"RecordEnteredSelect__name", R"("EnteredSelect")"},
    {"RecordHoveredPhrase__name", R"("HoveredPhraseIndex")"},
    {"RecordHoveredVersion__name", R"("HoveredVersion")"},
    {"RecordSelected__name", R"("SelectedVersions")"},
    {"RecordChoice__name", R"("NewSelectedPhraseAndVersion")"},
    // As the application's parent does, the instance's default colour.
    {"Drag__DraggedPhraseColor", R"({"r":1,"g":1,"b":0,"a":0.74999618530273438})"},
};

// Cables say where a value goes; the chains below say which nodes run and in what order.
// EnterDrag__value and EnterSelect__value each feed two ports, so the integer that refreshes the
// instance is also the one recorded as its entry. Inputs such as Finder__X have no cable, since
// the tests set them from outside.
inline constexpr Cable kCables[] = {
    {"EnterFinder__value", "Finder__refresh"},
    {"Finder__Index", "RecordIndex__value"},
    {"EnterVersion__value", "VersionFinder__refresh"},
    {"VersionFinder__Index", "RecordVersion__value"},
    {"EnterName__value", "AudioName__refresh"},
    {"AudioName__CompositeText", "RecordName__value"},
    {"EnterOrder__value", "Order__refresh"},
    {"Order__Integers", "RecordOrder__value"},
    {"EnterDrag__value", "Drag__refresh"},
    {"EnterDrag__value", "RecordEntered__value"},
    {"Drag__DraggedPhrase", "RecordDragged__value"},
    {"Drag__NewPhraseOrder", "RecordNewOrder__value"},
    {"EnterSelect__value", "Select__refresh"},
    {"EnterSelect__value", "RecordEnteredSelect__value"},
    {"Select__HoveredPhraseIndex", "RecordHoveredPhrase__value"},
    {"Select__HoveredVersion", "RecordHoveredVersion__value"},
    {"Select__SelectedVersions", "RecordSelected__value"},
    {"Select__NewSelectedPhraseAndVersion", "RecordChoice__value"},
};

// Stops at Finder without a recorder, because the answer is not ready when the entering event
// ends: Finder publishes Index later, in an event that kIndexChains serves.
inline constexpr ChainTable kEnterFinderChains[] = {{.steps = "Finder"}};
// Runs in the event that Finder's Index starts. That event and the entering one both claim Finder,
// so the parent has to let go of the instance before an answer can be recorded.
inline constexpr ChainTable kIndexChains[] = {{.steps = "RecordIndex"}};
// Here the answer is recorded within the entering event, as the step after VersionFinder. That is
// why VersionFinder__Index has a cable but no trigger row; AudioName and Order work the same way.
inline constexpr ChainTable kEnterVersionChains[] = {{.steps = "VersionFinder [RecordVersion], RecordVersion"}};
inline constexpr ChainTable kEnterNameChains[] = {{.steps = "AudioName [RecordName], RecordName"}};
inline constexpr ChainTable kEnterOrderChains[] = {{.steps = "Order [RecordOrder], RecordOrder"}};
// The drag instance's entering event makes the initial order on two threads.
// RecordEntered notes that the instance has taken the event in.
inline constexpr ChainTable kEnterDragChains[] = {{.steps = "Drag [RecordEntered], RecordEntered", .threads = {2, 2}}};
// The dragged layer and the new order are recorded by separate events, so either log can grow
// without the other, and a test should wait on the log it needs.
inline constexpr ChainTable kDraggedChains[] = {{.steps = "RecordDragged"}};
inline constexpr ChainTable kNewOrderChains[] = {{.steps = "RecordNewOrder"}};
// RecordEnteredSelect runs after Select, so its record tells a test that the instance has taken
// the event in and mouse triggers may follow. The four outputs are not part of this chain.
inline constexpr ChainTable kEnterSelectChains[] = {{.steps = "Select [RecordEnteredSelect], RecordEnteredSelect"}};
// Each of Select's four outputs has its own chain and trigger row, so a change of the hovered
// phrase is recorded without a record for the other three.
inline constexpr ChainTable kHoveredPhraseChains[] = {{.steps = "RecordHoveredPhrase"}};
inline constexpr ChainTable kHoveredVersionChains[] = {{.steps = "RecordHoveredVersion"}};
inline constexpr ChainTable kSelectedChains[] = {{.steps = "RecordSelected"}};
inline constexpr ChainTable kChoiceChains[] = {{.steps = "RecordChoice"}};

// One row per trigger: node, port, value type, then the fields of its table entry. The claims name
// the trigger's own node and every node its chains reach, in ascending kNodes order; EnterDrag
// claims 12, 13 and 16. Events that claim in one common order cannot each hold a node the other
// waits for, so a new row should keep to it. EnterDrag has two threads, matching its chain.
#define ZEM_DRAG_VERSIONS_TOP_TRIGGERS(ROW, context)                                                                    \
  ROW(context, EnterFinder, value, (ZemInteger), .threads = {1, 1}, .claims = "EnterFinder Finder",                     \
      .chains = kEnterFinderChains)                                                                                     \
  ROW(context, Finder, Index, (ZemInteger), .threads = {1, 1}, .claims = "Finder RecordIndex", .chains = kIndexChains)  \
  ROW(context, EnterVersion, value, (ZemInteger), .threads = {1, 1},                                                    \
      .claims = "EnterVersion VersionFinder RecordVersion", .chains = kEnterVersionChains)                              \
  ROW(context, EnterName, value, (ZemInteger), .threads = {1, 1}, .claims = "EnterName AudioName RecordName",           \
      .chains = kEnterNameChains)                                                                                       \
  ROW(context, EnterOrder, value, (ZemInteger), .threads = {1, 1}, .claims = "EnterOrder Order RecordOrder",            \
      .chains = kEnterOrderChains)                                                                                      \
  ROW(context, EnterDrag, value, (ZemInteger), .threads = {2, 2}, .claims = "EnterDrag Drag RecordEntered",             \
      .chains = kEnterDragChains)                                                                                       \
  ROW(context, Drag, DraggedPhrase, (ZemLayer), .threads = {1, 1}, .claims = "Drag RecordDragged",                      \
      .chains = kDraggedChains)                                                                                         \
  ROW(context, Drag, NewPhraseOrder, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Drag RecordNewOrder",          \
      .chains = kNewOrderChains)                                                                                        \
  ROW(context, EnterSelect, value, (ZemInteger), .threads = {1, 1}, .claims = "EnterSelect Select RecordEnteredSelect", \
      .chains = kEnterSelectChains)                                                                                     \
  ROW(context, Select, HoveredPhraseIndex, (ZemInteger), .threads = {1, 1}, .claims = "Select RecordHoveredPhrase",     \
      .chains = kHoveredPhraseChains)                                                                                   \
  ROW(context, Select, HoveredVersion, (ZemInteger), .threads = {1, 1}, .claims = "Select RecordHoveredVersion",        \
      .chains = kHoveredVersionChains)                                                                                  \
  ROW(context, Select, SelectedVersions, (ZemList_ZemInteger), .threads = {1, 1}, .claims = "Select RecordSelected",    \
      .chains = kSelectedChains)                                                                                        \
  ROW(context, Select, NewSelectedPhraseAndVersion, (ZemPoint2d), .threads = {1, 1}, .claims = "Select RecordChoice",   \
      .chains = kChoiceChains)
// Expands the same rows that program.cc passes to ZEM_TOP_LEVEL_TRIGGERS, so a trigger added to
// the macro reaches both the table and the exported functions.
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_DRAG_VERSIONS_TOP_TRIGGERS)};

// While set, the parent refuses the orders the drag instance publishes, as
// a parent whose phrases no longer fit them does: its port keeps the order
// it took up before.
inline std::atomic<bool> refuseNewOrders{false};
// Returns true to admit the order. The context is ignored, so while the flag is set every order is
// refused, whatever it holds. ProgramTest::SetUp does not reset the flag, so a test that sets it
// has to clear it again.
inline bool admitNewOrder(CheckContext &) { return !refuseNewOrders.load(); }
// The key must match the node and port of a trigger row, here Drag and NewPhraseOrder. The other
// triggers have no check.
inline constexpr TriggerCheck kTopTriggerChecks[] = {{"Drag__NewPhraseOrder", &admitNewOrder}};
inline constexpr CompositionChecks kTopChecks = {.triggers = kTopTriggerChecks};

// statefulOrder lists exactly the nodes that start a trigger row, in kNodes order. The recorders
// are stateless and stay out, as do VersionFinder, AudioName and Order, whose results are recorded
// inside the entering event. A node that gains a trigger row belongs in this list too.
inline constexpr CompositionTable kTop = {
    .identifier = "dragVersionsTop",
    .prefix = "dragVersionsTop",
    .title = "Drag and version tests",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .statefulOrder = "EnterFinder Finder EnterVersion EnterName EnterOrder EnterDrag Drag EnterSelect Select",
    .triggers = kTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTriggers>,
    .functions = &dragVersionsTop__functions,
    .checks = &kTopChecks,
};

using TopProgram = Program<&kTop>;

}  // namespace zem::test::drag_versions
