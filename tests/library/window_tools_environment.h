#pragma once
// One private X server for every test file of an executable (an inline
// variable is made once however many files include it).

#include "tests/library/window_test_support.h"

namespace zem::test {
inline const bool windowToolsEnvironment = (useWindowEnvironment(false), true);
}
