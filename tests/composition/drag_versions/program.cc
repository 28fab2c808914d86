// The exported functions of the test program.

#include "tests/composition/drag_versions/program.h"

using zem::test::drag_versions::kTop;
using zem::test::drag_versions::TopProgram;

ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__EnterFinder__value)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__Finder__Index)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__EnterVersion__value)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__EnterName__value)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__EnterOrder__value)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__EnterDrag__value)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__Drag__DraggedPhrase)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__Drag__NewPhraseOrder)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__EnterSelect__value)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__Select__HoveredPhraseIndex)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__Select__HoveredVersion)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__Select__SelectedVersions)
ZEM_TRIGGER_WORKER(kTop, dragVersionsTop__Select__NewSelectedPhraseAndVersion)

ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__EnterFinder__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__Finder__Index, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__EnterVersion__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__EnterName__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__EnterOrder__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Finder__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__builtList,
                     ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Finder__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__buildItem, ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, Top__Finder__tolvanrik_getIndexOfPhraseAtPoint__PublishedInputs__fired)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, Top__VersionFinder__tolvanrik_getIndexOfVersionAtPoint__PublishedInputs__fired)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, Top__AudioName__tolvanrik_makeAudioFileName__PublishedInputs__fired)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, Top__Order__tolvanrik_makeInitialPhraseOrder__PublishedInputs__fired)

ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__EnterDrag__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__Drag__DraggedPhrase, ZemLayer)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__Drag__NewPhraseOrder, ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Drag__tolvanrik_rearrangeWhenDragged__GetIndexOfPhraseAtPoint__Index, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Drag__tolvanrik_rearrangeWhenDragged__GetIndexOfPhraseAtPoint2__Index, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragStarted, ZemPoint2d)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragMovedTo, ZemPoint2d)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragEnded, ZemPoint2d)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, Top__Drag__tolvanrik_rearrangeWhenDragged__PublishedInputs__fired)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Drag__GetIndexOfPhraseAtPoint__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__builtList,
                     ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Drag__GetIndexOfPhraseAtPoint__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__buildItem,
                     ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram,
                           Top__Drag__GetIndexOfPhraseAtPoint__tolvanrik_getIndexOfPhraseAtPoint__PublishedInputs__fired)
ZEM_TRIGGER_FUNCTION(TopProgram,
                     Top__Drag__GetIndexOfPhraseAtPoint2__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__builtList,
                     ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram,
                     Top__Drag__GetIndexOfPhraseAtPoint2__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__buildItem,
                     ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram,
                           Top__Drag__GetIndexOfPhraseAtPoint2__tolvanrik_getIndexOfPhraseAtPoint__PublishedInputs__fired)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram,
                           Top__Drag__MakeInitialPhraseOrder__tolvanrik_makeInitialPhraseOrder__PublishedInputs__fired)

ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__EnterSelect__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__Select__HoveredPhraseIndex, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__Select__HoveredVersion, ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__Select__SelectedVersions, ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__dragVersionsTop__Select__NewSelectedPhraseAndVersion, ZemPoint2d)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__pressed, ZemPoint2d)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__released,
                     ZemPoint2d)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseMoves__movedTo, ZemPoint2d)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Select__tolvanrik_selectVersionWhenClicked__GetIndexOfPhraseAtPoint__Index,
                     ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram, Top__Select__tolvanrik_selectVersionWhenClicked__GetIndexOfPhraseAtPoint2__Index,
                     ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, Top__Select__tolvanrik_selectVersionWhenClicked__PublishedInputs__fired)
ZEM_TRIGGER_FUNCTION(TopProgram,
                     Top__Select__GetIndexOfPhraseAtPoint__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__builtList,
                     ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram,
                     Top__Select__GetIndexOfPhraseAtPoint__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__buildItem,
                     ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(TopProgram,
                           Top__Select__GetIndexOfPhraseAtPoint__tolvanrik_getIndexOfPhraseAtPoint__PublishedInputs__fired)
ZEM_TRIGGER_FUNCTION(TopProgram,
                     Top__Select__GetIndexOfPhraseAtPoint2__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__builtList,
                     ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TopProgram,
                     Top__Select__GetIndexOfPhraseAtPoint2__tolvanrik_getIndexOfPhraseAtPoint__BuildList2__buildItem,
                     ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(
    TopProgram, Top__Select__GetIndexOfPhraseAtPoint2__tolvanrik_getIndexOfPhraseAtPoint__PublishedInputs__fired)
ZEM_EVENT_TRIGGER_FUNCTION(
    TopProgram, Top__Select__GetIndexOfVersionAtPoint__tolvanrik_getIndexOfVersionAtPoint__PublishedInputs__fired)
ZEM_EVENT_TRIGGER_FUNCTION(
    TopProgram, Top__Select__GetIndexOfVersionAtPoint2__tolvanrik_getIndexOfVersionAtPoint__PublishedInputs__fired)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(dragVersionsTop, TopProgram)
