// test.counter's exported functions, stamped from its table once for every
// executable whose program holds the counter.

#include "tests/composition/test_program.h"

using zem::test::tables::kCounter;

ZEM_DEFINE_SUBCOMPOSITION(test_counter, kCounter, (ZemInteger), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKERS(kCounter, test_counter, ZEM_TEST_COUNTER_TRIGGERS)
