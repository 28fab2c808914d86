#pragma once
// The top-level composition the tests of the drag-reordering and
// version-selection subcompositions run: one instance of each, each entered
// from a test source (tests/composition/test_classes.h) through the
// instance's "refresh", with the inputs set from outside beforehand, and
// every output recorded (recorder.h).
//
//   EnterFinder   -> Finder (tolvanrik.getIndexOfPhraseAtPoint); Index -> RecordIndex
//   EnterVersion  -> VersionFinder (tolvanrik.getIndexOfVersionAtPoint) -> RecordVersion
//   EnterName     -> AudioName (tolvanrik.makeAudioFileName) -> RecordName
//   EnterOrder    -> Order (tolvanrik.makeInitialPhraseOrder) -> RecordOrder

#include "composition/engine/data_types.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/get_index_of_phrase_at_point/get_index_of_phrase_at_point.h"
#include "composition/get_index_of_version_at_point/get_index_of_version_at_point.h"
#include "composition/make_audio_file_name/make_audio_file_name.h"
#include "composition/make_initial_phrase_order/make_initial_phrase_order.h"
#include "tests/composition/drag_versions/recorder.h"
#include "tests/composition/test_classes.h"

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(dragVersionsTop)

namespace zem::test::drag_versions {

using namespace zem::engine;

inline constexpr NodeClassDescriptor kRecordInteger = kRecord<types::ZemInteger, ZemInteger>;
inline constexpr NodeClassDescriptor kRecordText = kRecord<types::ZemText, ZemText>;
inline constexpr NodeClassDescriptor kRecordIntegers = kRecord<types::ZemList_ZemInteger, ZemList_ZemInteger>;

inline constexpr NodeEntry kNodes[] = {
    {"EnterFinder", &kSource},                                                 // 0
    {"Finder", &composition::get_index_of_phrase_at_point::kClass},            // 1
    {"RecordIndex", &kRecordInteger},                                          // 2
    {"EnterVersion", &kSource},                                                // 3
    {"VersionFinder", &composition::get_index_of_version_at_point::kClass},    // 4
    {"RecordVersion", &kRecordInteger},                                        // 5
    {"EnterName", &kSource},                                                   // 6
    {"AudioName", &composition::make_audio_file_name::kClass},                 // 7
    {"RecordName", &kRecordText},                                              // 8
    {"EnterOrder", &kSource},                                                  // 9
    {"Order", &composition::make_initial_phrase_order::kClass},                // 10
    {"RecordOrder", &kRecordIntegers},                                         // 11
};

inline constexpr InitialValue kValues[] = {
    {"EnterFinder__name", R"("EnterFinder")"},   {"RecordIndex__name", R"("Index")"},
    {"EnterVersion__name", R"("EnterVersion")"}, {"RecordVersion__name", R"("Version")"},
    {"EnterName__name", R"("EnterName")"},       {"RecordName__name", R"("Name")"},
    {"EnterOrder__name", R"("EnterOrder")"},     {"RecordOrder__name", R"("Order")"},
};

inline constexpr Cable kCables[] = {
    {"EnterFinder__value", "Finder__refresh"},
    {"Finder__Index", "RecordIndex__value"},
    {"EnterVersion__value", "VersionFinder__refresh"},
    {"VersionFinder__Index", "RecordVersion__value"},
    {"EnterName__value", "AudioName__refresh"},
    {"AudioName__CompositeText", "RecordName__value"},
    {"EnterOrder__value", "Order__refresh"},
    {"Order__Integers", "RecordOrder__value"},
};

inline constexpr ChainTable kEnterFinderChains[] = {{.steps = "Finder"}};
inline constexpr ChainTable kIndexChains[] = {{.steps = "RecordIndex"}};
inline constexpr ChainTable kEnterVersionChains[] = {{.steps = "VersionFinder [RecordVersion], RecordVersion"}};
inline constexpr ChainTable kEnterNameChains[] = {{.steps = "AudioName [RecordName], RecordName"}};
inline constexpr ChainTable kEnterOrderChains[] = {{.steps = "Order [RecordOrder], RecordOrder"}};

inline constexpr TriggerTable kTriggers[] = {
    {.port = "EnterFinder__value", .threads = {1, 1}, .claims = "EnterFinder Finder", .chains = kEnterFinderChains},
    {.port = "Finder__Index", .threads = {1, 1}, .claims = "Finder RecordIndex", .chains = kIndexChains},
    {.port = "EnterVersion__value", .threads = {1, 1}, .claims = "EnterVersion VersionFinder RecordVersion",
     .chains = kEnterVersionChains},
    {.port = "EnterName__value", .threads = {1, 1}, .claims = "EnterName AudioName RecordName",
     .chains = kEnterNameChains},
    {.port = "EnterOrder__value", .threads = {1, 1}, .claims = "EnterOrder Order RecordOrder",
     .chains = kEnterOrderChains},
};

inline constexpr CompositionTable kTop = {
    .identifier = "dragVersionsTop",
    .prefix = "dragVersionsTop",
    .title = "Drag and version tests",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .statefulOrder = "EnterFinder Finder EnterVersion EnterName EnterOrder",
    .triggers = kTriggers,
    .fireableTriggers = "EnterFinder__value EnterName__value EnterOrder__value EnterVersion__value Finder__Index",
    .functions = &dragVersionsTop__functions,
};

using TopProgram = Program<&kTop>;

}  // namespace zem::test::drag_versions
