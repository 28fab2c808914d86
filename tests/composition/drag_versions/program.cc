// The exported functions of the test program.

#include "tests/composition/drag_versions/program.h"

using zem::test::drag_versions::TopProgram;

// Each subcomposition node of kNodes has one line here. Its second argument is the instance
// identifier, Top and the node's name joined by two underscores, the same text the tests pass to
// engine::findRecord.
ZEM_TOP_LEVEL_TRIGGERS(TopProgram, dragVersionsTop, ZEM_DRAG_VERSIONS_TOP_TRIGGERS)
ZEM_GET_INDEX_OF_PHRASE_AT_POINT_TRIGGER_FUNCTIONS(TopProgram, Top__Finder)
ZEM_GET_INDEX_OF_VERSION_AT_POINT_TRIGGER_FUNCTIONS(TopProgram, Top__VersionFinder)
ZEM_MAKE_AUDIO_FILE_NAME_TRIGGER_FUNCTIONS(TopProgram, Top__AudioName)
ZEM_MAKE_INITIAL_PHRASE_ORDER_TRIGGER_FUNCTIONS(TopProgram, Top__Order)
ZEM_REARRANGE_WHEN_DRAGGED_TRIGGER_FUNCTIONS(TopProgram, Top__Drag)
ZEM_SELECT_VERSION_WHEN_CLICKED_TRIGGER_FUNCTIONS(TopProgram, Top__Select)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(dragVersionsTop, TopProgram)
