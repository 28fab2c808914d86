// The exported functions of the logic test program, stamped from its tables,
// and what its test classes record.

#include "tests/node/logic_program.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>

using zem::test::logic::tables::kTop;
using zem::test::logic::tables::LogicProgram;

ZEM_TRIGGER_WORKER(kTop, logicTop__FEvent__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__FReset__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__FBoth__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__FRefresh__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__CValue__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__CRefresh__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__FireOnStart__started)
ZEM_TRIGGER_WORKER(kTop, logicTop__SIWhich__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__SIFalse__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__SITrue__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__SIRefresh__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__SOWhich__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__SOIn__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__SORefresh__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__L1__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__L2__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__LBoth__value)
ZEM_TRIGGER_WORKER(kTop, logicTop__LRefresh__value)

ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__FEvent__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__FReset__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__FBoth__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__FRefresh__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__CValue__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__CRefresh__value, ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__FireOnStart__started)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__SIWhich__value, ZemBoolean)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__SIFalse__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__SITrue__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__SIRefresh__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__SOWhich__value, ZemBoolean)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__SOIn__value, ZemPoint2d)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__SORefresh__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__L1__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__L2__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__LBoth__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(LogicProgram, Top__logicTop__LRefresh__value, ZemInteger)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(logicTop, LogicProgram)

namespace zem::test::logic {
namespace {

std::mutex mutex;
std::condition_variable recorded;
std::vector<ProbeRun> all;

template <typename T>
void fireAs(const std::string &source, T value) {
  std::string name = "Top__logicTop__" + source + "__value";
  auto trigger = reinterpret_cast<void (*)(T)>(dlsym(RTLD_DEFAULT, name.c_str()));
  if (!trigger) abort();  // a name the program does not have: a slip in the test
  trigger(value);
}

}  // namespace

namespace classes {
void record(ZemText name, bool valueEvent, char *json) {
  {
    std::lock_guard lock(mutex);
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
