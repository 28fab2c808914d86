#pragma once
// The table-consistency test for a program's compositions, for every
// composition's tests to run:
//
//   ZEM_COMPOSITION_CONSISTENCY_TEST(TopTables, TopProgram)
//
// checks the tables of the top-level composition and of every composition
// used in it (composition/engine/consistency.h lists the checks), and the
// names their checks write and fire (composition/check_names.h). Once the
// program is set up (after zemSetup), expectTriggerFunctionsInstalled
// checks that every trigger port of every instance holds its own exported
// trigger function, found by its name.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "composition/check_names.h"
#include "composition/engine/consistency.h"
#include "composition/engine/engine.h"
#include "composition/engine/program.h"

#define ZEM_COMPOSITION_CONSISTENCY_TEST(Suite, Program)                                       \
  TEST(Suite, TablesAreConsistent) {                                                           \
    std::vector<std::string> problems = ::zem::engine::checkProgram(Program::root);            \
    std::set<const ::zem::engine::CompositionTable *> tables;                                  \
    for (const ::zem::engine::InstanceInfo &instance : Program::instances)                     \
      if (tables.insert(instance.table).second)                                                \
        for (std::string &problem : ::zem::composition::CheckName::problems(*instance.table)) \
          problems.push_back(std::move(problem));                                              \
    std::string all;                                                                           \
    for (const std::string &problem : problems) all += "\n  " + problem;                       \
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:" << all;                   \
  }

namespace zem::test {

template <typename Program>
void expectTriggerFunctionsInstalled() {
  std::set<void *> seen;
  for (size_t k = 0; k < Program::triggerCount; ++k) {
    const engine::TriggerRef &ref = Program::triggers[k];
    std::string instance = Program::instanceIdentifier(ref.instance);
    const engine::CompositionTable &table = *Program::instances[ref.instance].table;
    std::string expected = instance + "__" + std::string(table.prefix) + "__" +
                           std::string(table.triggers[ref.trigger].port);
    engine::InstanceRecord *record = engine::findRecord(instance.c_str());
    ASSERT_NE(record, nullptr) << instance << " is not set up";
    const engine::ResolvedTrigger &trigger = engine::recordComposition(record).triggers[ref.trigger];
    void *function = engine::recordNodeContext(record, trigger.node)->portContexts[trigger.port]->triggerFunction;
    Dl_info info{};
    ASSERT_NE(dladdr(function, &info), 0) << expected;
    EXPECT_STREQ(info.dli_sname, expected.c_str());
    EXPECT_TRUE(seen.insert(function).second) << expected << " shares its function with another port";
  }
}

}  // namespace zem::test
