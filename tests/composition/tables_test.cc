// The table-consistency checks: the test program passes them, and tables
// broken in the ways that would otherwise deadlock, lose events or misread
// values fail them with a problem naming the fault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composition/engine/consistency.h"
#include "composition/engine/resolve.h"
#include "tests/composition/consistency_test.h"
#include "tests/composition/test_program.h"

namespace {

using namespace zem::engine;
using namespace zem::test::tables;

ZEM_COMPOSITION_CONSISTENCY_TEST(TestProgramTables, TestProgram)

}  // namespace
