#pragma once
// tolvanrik.rearrangeWhenDragged ("Rearrange When Dragged"), a stateful
// subcomposition: a drag of the left button that starts on the row of
// phrases (the band centred at (0, 0), 1.9 wide and 0.1 high) shows the
// dragged phrase as a text layer following the pointer (DraggedPhrase) and,
// at its end, moves the phrase to the position under the end point
// (NewPhraseOrder, the 1-based phrase shown at each position). The first
// event from the parent and every new line restore the order 1..n.
//
// Beyond its tables it checks (rearrange_when_dragged.cc): a drop moves an
// entry only of the order its drag took up, while that is still the latest,
// and only between positions 1 to n; it takes the finders' answers only for
// the latest drag (by the request each carries), letting those of earlier
// drags go; a drop whose start index has not come yet waits for it; an event
// of the parent whose phrases are not those the order describes (the parent
// laid the line out anew in split order) resets the order as a new line
// does, unless they are those from before a drop the parent has not taken up
// yet; a drop's order that a pause let go of on its way to the parent is
// fired again when the triggers start.

#include "composition/engine/exports.h"
#include "composition/engine/table.h"
#include "composition/get_index_of_phrase_at_point/get_index_of_phrase_at_point.h"
#include "composition/make_initial_phrase_order/make_initial_phrase_order.h"
#include "composition/trigger_list.h"
#include "descriptor/type/anchor.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/font.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/mouse_button.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "node/data.h"
#include "node/event.h"
#include "node/font.h"
#include "node/input.h"
#include "node/layer.h"
#include "node/list.h"
#include "node/math.h"
#include "node/point.h"
#include "node/select.h"
#include "node/type_conversion.h"

ZEM_DECLARE_SUBCOMPOSITION(tolvanrik_rearrangeWhenDragged,
                           (ZemInteger, ZemList_ZemText, ZemList_ZemReal, ZemList_ZemReal, ZemColor, ZemWindowReference),
                           (ZemLayer, ZemList_ZemInteger))

// The triggers (composition/trigger_list.h).
#define ZEM_REARRANGE_WHEN_DRAGGED_TRIGGERS(ROW, context)                  \
  ROW(context, GetIndexOfPhraseAtPoint, Index, (ZemInteger), kDrop)        \
  ROW(context, ReceiveMouseDrags, dragStarted, (ZemPoint2d), kDragStarted) \
  ROW(context, ReceiveMouseDrags, dragMovedTo, (ZemPoint2d), kDragMovedTo) \
  ROW(context, ReceiveMouseDrags, dragEnded, (ZemPoint2d), kDragEnded)     \
  ROW(context, PublishedInputs, fired, (), kFired)                         \
  ROW(context, GetIndexOfPhraseAtPoint2, Index, (ZemInteger), kStartIndex)

namespace zem::composition::rearrange_when_dragged {

using namespace zem::engine;

inline constexpr NodeEntry kNodes[] = {
#include "composition/rearrange_when_dragged/nodes.inc"
};
inline constexpr InitialValue kValues[] = {
#include "composition/rearrange_when_dragged/values.inc"
};
inline constexpr Cable kCables[] = {
#include "composition/rearrange_when_dragged/cables.inc"
};
inline constexpr Maker kMakers[] = {
#include "composition/rearrange_when_dragged/makers.inc"
};
#include "composition/rearrange_when_dragged/GetIndexOfPhraseAtPoint2__Index.inc"
#include "composition/rearrange_when_dragged/GetIndexOfPhraseAtPoint__Index.inc"
#include "composition/rearrange_when_dragged/PublishedInputs__fired.inc"
#include "composition/rearrange_when_dragged/ReceiveMouseDrags__dragEnded.inc"
#include "composition/rearrange_when_dragged/ReceiveMouseDrags__dragMovedTo.inc"
#include "composition/rearrange_when_dragged/ReceiveMouseDrags__dragStarted.inc"

inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_REARRANGE_WHEN_DRAGGED_TRIGGERS)};

inline constexpr PublishedPort kInputs[] = {
    {"Line", &types::ZemInteger},
    {"Phrases", &types::ZemList_ZemText},
    {"PhraseWidths", &types::ZemList_ZemReal},
    {"PhraseCenters", &types::ZemList_ZemReal},
    {"DraggedPhraseColor", &types::ZemColor, R"({"r":1,"g":1,"b":0,"a":0.74999618530273438})"},
    {"Window", &types::ZemWindowReference},
};
inline constexpr PublishedPort kOutputs[] = {
    {"DraggedPhrase", &types::ZemLayer},
    {"NewPhraseOrder", &types::ZemList_ZemInteger},
};
inline constexpr const TypeDescriptor *kTypes[] = {
    &types::ZemBoolean,          &types::ZemList_ZemText,     &types::ZemList_ZemInteger, &types::ZemList_ZemReal,
    &types::ZemInteger,          &types::ZemPoint2d,          &types::ZemReal,            &types::ZemText,
    &types::ZemColor,            &types::ZemHorizontalAlignment, &types::ZemFont,         &types::ZemNumberComparison,
    &types::ZemLayer,            &types::ZemWindowReference,  &types::ZemAnchor,          &types::ZemMouseButton,
    &types::ZemModifierKey,
};

// The checks beyond the tables (rearrange_when_dragged.cc).
extern const CompositionChecks kChecks;

inline constexpr CompositionTable kTable = {
    .identifier = "tolvanrik.rearrangeWhenDragged",
    .prefix = "tolvanrik_rearrangeWhenDragged",
    .title = "Rearrange When Dragged",
    .description = "This composition does...",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .makers = kMakers,
    .statefulOrder = "HoldValue6 HoldList7 HoldValue5 HoldList11 HoldList12 HoldList2 HoldList3 HoldList5 "
                     "AllowFirstEvent Changed2 GetIndexOfPhraseAtPoint GetIndexOfPhraseAtPoint2 HoldList10 HoldList8 "
                     "HoldValue2 HoldValue3 HoldValue4 ReceiveMouseDrags",
    .triggers = kTriggers,
    .publishedInputs = kInputs,
    .publishedOutputs = kOutputs,
    .enteringSet = "ReceiveMouseDrags PublishedInputs AllowFirstEvent Changed2 HoldList3 HoldValue3 HoldList11 "
                   "HoldList12 MakeInitialPhraseOrder HoldList5 HoldList7 HoldList8 SelectLatestList2 "
                   "PublishedOutputs SelectLatestList3 HoldList2",
    .enteringEvents = "Changed2__value AllowFirstEvent__event HoldList3__newValue HoldList8__newValue "
                      "MakeInitialPhraseOrder__Phrases HoldList11__newValue HoldList12__newValue HoldList7__newValue "
                      "HoldValue3__newValue ReceiveMouseDrags__window",
    .types = kTypes,
    .functions = &tolvanrik_rearrangeWhenDragged__functions,
    .checks = &kChecks,
};

inline constexpr NodeClassDescriptor kClass = ZEM_SUBCOMPOSITION_CLASS(tolvanrik_rearrangeWhenDragged, kTable);

}  // namespace zem::composition::rearrange_when_dragged

// The trigger functions of an instance at `path` (its identifier, as
// Top__RearrangeWhenDragged) and of the instances inside it, stamped
// at global scope in the source of the program that holds it, with
// composition/engine/program.h.
#define ZEM_REARRANGE_WHEN_DRAGGED_TRIGGER_FUNCTIONS(Program, path)                             \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, tolvanrik_rearrangeWhenDragged,                 \
                                 ZEM_REARRANGE_WHEN_DRAGGED_TRIGGERS)                           \
  ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGER_FUNCTIONS(Program, path##__GetIndexOfPhraseAtPoint)  \
  ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGER_FUNCTIONS(Program, path##__GetIndexOfPhraseAtPoint2) \
  ZEM_MAKE_INITIAL_PHRASE_ORDER_TRIGGER_FUNCTIONS(Program, path##__MakeInitialPhraseOrder)
