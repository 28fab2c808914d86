#pragma once
// tolvanrik.selectVersionWhenClicked ("Select Version When Clicked"), a
// stateful subcomposition: pointer moves and left-button presses over the
// four rows of versions (the band centred at (0, 0.25), 1.9 wide and 0.4
// high) give the hovered phrase and row (HoveredPhraseIndex,
// HoveredVersion), the version chosen for every phrase (SelectedVersions)
// and the latest choice (NewSelectedPhraseAndVersion, x the phrase and y the
// version). The first event from the parent, every new line and centres of
// another count than the choices held reset the choices to version 1.
//
// Two places differ from the graph it was drawn from (cables.inc): the two
// events of a click set the switch that pairs them instead of toggling it,
// and the hovered row passes its change filter after the outside 0 joins it.
//
// Beyond its tables it checks (select_version_when_clicked.cc): a click's
// phrase commits only when it is the phrase under the latest press in the
// band, once; an answer of the click finder for an earlier press goes
// nowhere, so no phrase is paired with another press's row.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/get_index_of_phrase_at_point/get_index_of_phrase_at_point.h"
#include "composition/get_index_of_version_at_point/get_index_of_version_at_point.h"
#include "descriptor/data_types.h"
#include "node/data.h"
#include "node/event.h"
#include "node/input.h"
#include "node/list.h"
#include "node/logic.h"
#include "node/point.h"
#include "node/select.h"
#include "node/type_conversion.h"

ZEM_DECLARE_SUBCOMPOSITION(tolvanrik_selectVersionWhenClicked,
                           (ZemInteger, ZemList_ZemReal, ZemList_ZemReal, ZemWindowReference),
                           (ZemInteger, ZemInteger, ZemList_ZemInteger, ZemPoint2d))

namespace zem::composition::select_version_when_clicked {

using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/select_version_when_clicked/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/select_version_when_clicked/values.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/select_version_when_clicked/cables.inc"
};
inline constexpr Maker kMakers[] = {
#include "composition/select_version_when_clicked/makers.inc"
};
#include "composition/select_version_when_clicked/GetIndexOfPhraseAtPoint2__Index.inc"
#include "composition/select_version_when_clicked/GetIndexOfPhraseAtPoint__Index.inc"
#include "composition/select_version_when_clicked/PublishedInputs__fired.inc"
#include "composition/select_version_when_clicked/ReceiveMouseButtons__pressed.inc"
#include "composition/select_version_when_clicked/ReceiveMouseMoves__movedTo.inc"

inline constexpr TriggerTable kTriggers[] = {
    {.port = "ReceiveMouseButtons__pressed", .threads = {2, 23},
     .claims = "0 9 10 11 12 19 20 21 22 23 24 25 26 38 39 40 41 42 43 44 45 46", .chains = kPressedChains},
    // A release stores its point and goes nowhere.
    {.port = "ReceiveMouseButtons__released", .threads = {1, 1}, .claims = "0"},
    {.port = "PublishedInputs__fired", .threads = {-1, -1}, .chains = kFiredChains},
    {.port = "ReceiveMouseMoves__movedTo", .threads = {2, 17}, .throttling = Throttling::kDrop,
     .claims = "2 7 13 14 15 16 17 18 27 28 37 44", .chains = kMovedToChains},
    {.port = "GetIndexOfPhraseAtPoint2__Index", .threads = {1, 8},
     .claims = "12 21 22 23 24 25 39 40 41 42 43 44 45 46", .chains = kClickedPhraseChains},
    {.port = "GetIndexOfPhraseAtPoint__Index", .threads = {1, 1}, .claims = "28 36", .chains = kHoveredPhraseChains},
};

inline constexpr PublishedPort kInputs[] = {
    {"Line", &types::ZemInteger},
    {"PhraseWidths", &types::ZemList_ZemReal},
    {"PhraseCenters", &types::ZemList_ZemReal},
    {"Window", &types::ZemWindowReference},
};
inline constexpr PublishedPort kOutputs[] = {
    {"HoveredPhraseIndex", &types::ZemInteger},
    {"HoveredVersion", &types::ZemInteger},
    {"SelectedVersions", &types::ZemList_ZemInteger},
    {"NewSelectedPhraseAndVersion", &types::ZemPoint2d},
};
inline constexpr const TypeDescriptor *kTypes[] = {
    &types::ZemInteger,      &types::ZemPoint2d,         &types::ZemReal,
    &types::ZemBoolean,      &types::ZemList_ZemReal,    &types::ZemList_ZemInteger,
    &types::ZemWindowReference, &types::ZemMouseButton,  &types::ZemModifierKey,
};

// The checks beyond the tables (select_version_when_clicked.cc).
extern const CompositionChecks kChecks;

inline constexpr CompositionTable kTable = {
    .identifier = "tolvanrik.selectVersionWhenClicked",
    .prefix = "tolvanrik_selectVersionWhenClicked",
    .title = "Select Version When Clicked",
    .description = "This composition does...",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .makers = kMakers,
    .statefulOrder = "AllowChanges4 ReceiveMouseButtons ReceiveMouseMoves Switch GetIndexOfPhraseAtPoint "
                     "GetIndexOfPhraseAtPoint2 HoldList2 HoldList3 HoldList5 HoldList6 HoldList7 HoldList8 "
                     "HoldValue6 Changed2 AllowFirstEvent AllowChanges3",
    .triggers = kTriggers,
    .publishedInputs = kInputs,
    .publishedOutputs = kOutputs,
    .enteringSet = "0 1 2 3 4 5 6 7 8 21 26 27 38 41 43 44 45 46",
    .enteringEvents = "AllowFirstEvent__event Changed2__value HoldList6__newValue HoldList2__newValue "
                      "HoldList7__newValue ReceiveMouseButtons__window CountItemsInList__list HoldList5__newValue "
                      "ReceiveMouseMoves__window",
    .types = kTypes,
    .functions = &tolvanrik_selectVersionWhenClicked__functions,
    .checks = &kChecks,
};

inline constexpr NodeClassDescriptor kClass = ZEM_SUBCOMPOSITION_CLASS(tolvanrik_selectVersionWhenClicked, kTable);

}  // namespace zem::composition::select_version_when_clicked
