// test.counter's exported functions, stamped from its table once for every
// executable whose program holds the counter.

#include "tests/composition/test_program.h"

using zem::test::tables::kCounter;

ZEM_DEFINE_SUBCOMPOSITION(test_counter, kCounter, (ZemInteger), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKER(kCounter, test_counter__Build__builtList)
ZEM_TRIGGER_WORKER(kCounter, test_counter__Build__buildItem)
ZEM_TRIGGER_WORKER(kCounter, test_counter__PublishedInputs__fired)
