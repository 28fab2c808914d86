// The exported functions of the logic test program, stamped from its tables,
// and what its test classes record.

#include "tests/node/logic_program.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>

using zem::test::logic::tables::LogicProgram;

// The row list is the one that builds kTriggers in the header, so a row added there reaches both
// the table and the exported functions.
ZEM_TOP_LEVEL_TRIGGERS(LogicProgram, logicTop, ZEM_LOGIC_TOP_TRIGGERS)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(logicTop, LogicProgram)

namespace zem::test::logic {
namespace {

std::mutex mutex;
std::condition_variable recorded;
std::vector<ProbeRun> all;

template <typename T>
void fireAs(const std::string &source, T value) {
  // Source "L1", for example, gives Top__logicTop__L1__value.
  std::string name = "Top__logicTop__" + source + "__value";
  // dlsym gives an untyped address, so T has to be the parameter type in the source's trigger row:
  // ZemBoolean for SIWhich, for example, not ZemInteger.
  auto trigger = reinterpret_cast<void (*)(T)>(dlsym(RTLD_DEFAULT, name.c_str()));
  if (!trigger) abort();  // a name the program does not have: a slip in the test
  trigger(value);
}

}  // namespace

namespace classes {
void record(ZemText name, bool valueEvent, char *json) {
  {
    std::lock_guard lock(mutex);
    // Null becomes an empty string, and the copies made here let json be freed below.
    all.push_back({name ? name : "", valueEvent, json ? json : ""});
  }
  free(json);
  recorded.notify_all();
}
}  // namespace classes

std::vector<ProbeRun> runs(const std::string &name) {
  std::lock_guard lock(mutex);
  std::vector<ProbeRun> found;
  for (const ProbeRun &run : all)
    if (run.name == name) found.push_back(run);
  return found;
}

bool waitForRuns(const std::string &name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // The count is checked before the first wait, so runs recorded before the call count too.
  return recorded.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const ProbeRun &run : all) seen += run.name == name;
    return seen >= count;
  });
}

void clearRuns() {
  std::lock_guard lock(mutex);
  all.clear();
}

void fire(const std::string &source, ZemInteger value) { fireAs(source, value); }
void fireBoolean(const std::string &source, ZemBoolean value) { fireAs(source, value); }
void firePoint(const std::string &source, ZemPoint2d value) { fireAs(source, value); }

}  // namespace zem::test::logic
