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
// phrase commits only when it answers the latest press in the band (by the
// request the finder's answer carries); an answer of the click finder for an
// earlier press goes nowhere, so no phrase is paired with another press's
// row.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/get_index_of_phrase_at_point/get_index_of_phrase_at_point.h"
#include "composition/get_index_of_version_at_point/get_index_of_version_at_point.h"
#include "composition/trigger_list.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/mouse_button.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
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

// The triggers (composition/trigger_list.h).
#define ZEM_SELECT_VERSION_WHEN_CLICKED_TRIGGERS(ROW, context)                \
  ROW(context, ReceiveMouseButtons, pressed, (ZemPoint2d), kPressed)          \
  ROW(context, ReceiveMouseButtons, released, (ZemPoint2d), kReleased)        \
  ROW(context, PublishedInputs, fired, (), kFired)                            \
  ROW(context, ReceiveMouseMoves, movedTo, (ZemPoint2d), kMovedTo)            \
  ROW(context, GetIndexOfPhraseAtPoint2, Index, (ZemInteger), kClickedPhrase) \
  ROW(context, GetIndexOfPhraseAtPoint, Index, (ZemInteger), kHoveredPhrase)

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
#include "composition/select_version_when_clicked/ReceiveMouseButtons__released.inc"
#include "composition/select_version_when_clicked/ReceiveMouseMoves__movedTo.inc"

inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_SELECT_VERSION_WHEN_CLICKED_TRIGGERS)};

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
    .enteringSet = "ReceiveMouseButtons PublishedInputs ReceiveMouseMoves AllowFirstEvent Changed2 CountItemsInList "
                   "CopyListItems2 HoldList2 HoldList3 HoldValue6 HoldList5 HoldList6 HoldList7 HoldList8 "
                   "SelectLatestList7 PublishedOutputs SelectLatestList9 Switch",
    .enteringEvents = "AllowFirstEvent__event Changed2__value HoldList6__newValue HoldList2__newValue "
                      "HoldList7__newValue ReceiveMouseButtons__window CountItemsInList__list HoldList5__newValue "
                      "ReceiveMouseMoves__window",
    .types = kTypes,
    .functions = &tolvanrik_selectVersionWhenClicked__functions,
    .checks = &kChecks,
};

inline constexpr NodeClassDescriptor kClass = ZEM_SUBCOMPOSITION_CLASS(tolvanrik_selectVersionWhenClicked, kTable);

}  // namespace zem::composition::select_version_when_clicked

// The trigger functions of an instance at `path` (its identifier, as
// Top__SelectVersionWhenClicked) and of the instances inside it, stamped
// at global scope in the source of the program that holds it, with
// composition/engine/program.h.
#define ZEM_SELECT_VERSION_WHEN_CLICKED_TRIGGER_FUNCTIONS(Program, path)                         \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_selectVersionWhenClicked,              \
                                 ZEM_SELECT_VERSION_WHEN_CLICKED_TRIGGERS)                       \
  ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGER_FUNCTIONS(Program, path##__GetIndexOfPhraseAtPoint)   \
  ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGER_FUNCTIONS(Program, path##__GetIndexOfPhraseAtPoint2)  \
  ZEM_GET_INDEX_OF_VERSION_AT_POINT_TRIGGER_FUNCTIONS(Program, path##__GetIndexOfVersionAtPoint) \
  ZEM_GET_INDEX_OF_VERSION_AT_POINT_TRIGGER_FUNCTIONS(Program, path##__GetIndexOfVersionAtPoint2)
