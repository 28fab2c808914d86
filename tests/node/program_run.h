#pragma once
// The test program of an executable run from start to stop: started when
// made, stopped when it goes (the stop served beside the main loop).

#include <dlfcn.h>

#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/support/main_loop.h"

namespace zem::test {

class ProgramRun {
 public:
  ProgramRun() : self_(dlopen(nullptr, RTLD_NOW)) {
    zemInitInProcess(nullptr, nullptr, nullptr, false, 0, -1, true, "", self_, nullptr, false);
  }
  ~ProgramRun() {
    auto *runtime = static_cast<ZemRuntimeState *>(zemRuntimeState);
    runBesideMainLoop([&] { runtime->stopCompositionAsOrderedByRunner(false, -1, false); });
    zemFini();
    zemFiniRuntimeState(zemRuntimeState);
    dlclose(self_);
  }
  ProgramRun(const ProgramRun &) = delete;
  ProgramRun &operator=(const ProgramRun &) = delete;

 private:
  void *self_;
};

}  // namespace zem::test
