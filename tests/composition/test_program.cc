// The exported functions of the test program, stamped from its tables
// (test.counter's are in test_counter.cc).

#include "tests/composition/test_program.h"

using zem::test::tables::kDoubler;
using zem::test::tables::kOuter;
using zem::test::tables::TestProgram;

// Each subcomposition gets its functions from two lines that must agree on table and prefix: the
// first takes the input and output types in parentheses, the second stamps a worker for each row
// of the trigger list. The type groups match those declared in test_program.h, so a changed port
// type has to be changed in both places. test.doubler takes the stateless form here just as it
// does there.
ZEM_DEFINE_SUBCOMPOSITION(test_outer, kOuter, (ZemInteger), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKERS(kOuter, test_outer, ZEM_TEST_OUTER_TRIGGERS)

ZEM_DEFINE_SUBCOMPOSITION(test_looper, zem::test::tables::kLooper, (ZemInteger), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKERS(zem::test::tables::kLooper, test_looper, ZEM_TEST_LOOPER_TRIGGERS)

ZEM_DEFINE_STATELESS_SUBCOMPOSITION(test_doubler, kDoubler, (ZemInteger), (ZemInteger))
ZEM_TRIGGER_WORKERS(kDoubler, test_doubler, ZEM_TEST_DOUBLER_TRIGGERS)

// Trigger functions, one per trigger port of each instance.
ZEM_TOP_LEVEL_TRIGGERS(TestProgram, testTop, ZEM_TEST_TOP_TRIGGERS)
ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(TestProgram, Top__SubA)
ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(TestProgram, Top__SubB)
ZEM_INSTANCE_TRIGGER_FUNCTIONS(TestProgram, Top__Outer, test_outer, ZEM_TEST_OUTER_TRIGGERS)
ZEM_TEST_COUNTER_TRIGGER_FUNCTIONS(TestProgram, Top__Outer__Inner)
ZEM_INSTANCE_TRIGGER_FUNCTIONS(TestProgram, Top__Doubler, test_doubler, ZEM_TEST_DOUBLER_TRIGGERS)
ZEM_INSTANCE_TRIGGER_FUNCTIONS(TestProgram, Top__Loop, test_looper, ZEM_TEST_LOOPER_TRIGGERS)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(testTop, TestProgram)
