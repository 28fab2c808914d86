// The exported functions of the test program, stamped from its tables
// (test.counter's are in test_counter.cc).

#include "tests/composition/test_program.h"

using zem::test::tables::kDoubler;
using zem::test::tables::kOuter;
using zem::test::tables::kTop;
using zem::test::tables::TestProgram;

ZEM_DEFINE_SUBCOMPOSITION(test_outer, kOuter, (ZemInteger), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKER(kOuter, test_outer__Inner__List)
ZEM_TRIGGER_WORKER(kOuter, test_outer__PublishedInputs__fired)

ZEM_DEFINE_SUBCOMPOSITION(test_looper, zem::test::tables::kLooper, (ZemInteger), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKER(zem::test::tables::kLooper, test_looper__Build__builtList)
ZEM_TRIGGER_WORKER(zem::test::tables::kLooper, test_looper__Build__buildItem)
ZEM_TRIGGER_WORKER(zem::test::tables::kLooper, test_looper__Ticker__tick)
ZEM_TRIGGER_WORKER(zem::test::tables::kLooper, test_looper__PublishedInputs__fired)

ZEM_DEFINE_STATELESS_SUBCOMPOSITION(test_doubler, kDoubler, (ZemInteger), (ZemInteger))
ZEM_TRIGGER_WORKER(kDoubler, test_doubler__PublishedInputs__fired)

ZEM_TRIGGER_WORKER(kTop, testTop__Source__value)
ZEM_TRIGGER_WORKER(kTop, testTop__BuildSource__value)
ZEM_TRIGGER_WORKER(kTop, testTop__Build__buildItem)
ZEM_TRIGGER_WORKER(kTop, testTop__Build__builtList)
ZEM_TRIGGER_WORKER(kTop, testTop__CountSource__value)
ZEM_TRIGGER_WORKER(kTop, testTop__SubA__List)
ZEM_TRIGGER_WORKER(kTop, testTop__SubB__List)
ZEM_TRIGGER_WORKER(kTop, testTop__Outer__List)
ZEM_TRIGGER_WORKER(kTop, testTop__DoubleSource__value)
ZEM_TRIGGER_WORKER(kTop, testTop__GateSource__value)
ZEM_TRIGGER_WORKER(kTop, testTop__GateRefresh__value)
ZEM_TRIGGER_WORKER(kTop, testTop__DropSource__value)
ZEM_TRIGGER_WORKER(kTop, testTop__ListSource__value)
ZEM_TRIGGER_WORKER(kTop, testTop__LoopSource__value)
ZEM_TRIGGER_WORKER(kTop, testTop__Loop__List)
ZEM_TRIGGER_WORKER(kTop, testTop__Lonely__value)

// Trigger functions, one per trigger port of each instance.
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__Source__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__BuildSource__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__Build__buildItem, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__Build__builtList, ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__CountSource__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__SubA__List, ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__SubB__List, ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__Outer__List, ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__DoubleSource__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__GateSource__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__GateRefresh__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__DropSource__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__ListSource__value, ZemList_ZemInteger)
ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(TestProgram, Top__SubA)
ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(TestProgram, Top__SubB)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__Outer__test_outer__Inner__List, ZemList_ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(TestProgram, Top__Outer__test_outer__PublishedInputs__fired)
ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(TestProgram, Top__Outer__Inner)
ZEM_EVENT_TRIGGER_FUNCTION(TestProgram, Top__Doubler__test_doubler__PublishedInputs__fired)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__LoopSource__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__Loop__List, ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__Loop__test_looper__Build__builtList, ZemList_ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__Loop__test_looper__Build__buildItem, ZemInteger)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__Loop__test_looper__Ticker__tick, ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(TestProgram, Top__Loop__test_looper__PublishedInputs__fired)
ZEM_TRIGGER_FUNCTION(TestProgram, Top__testTop__Lonely__value, ZemInteger)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(testTop, TestProgram)
