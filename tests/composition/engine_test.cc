#include <gtest/gtest.h>

#include "tests/composition/test_program.h"
