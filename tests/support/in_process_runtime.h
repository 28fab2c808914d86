#pragma once
// The runtime run inside the test's own process, as an in-process host runs
// it: the program linked into this executable, started with what a host
// passes, and stopped as a runner orders it while the main thread serves its
// event loop (a stop waits for a pass of it).
//
//   zem::test::InProcessRuntime runtime_;           // a fixture's member
//   runtime_.start({.paused = true});
//   ...
//   runtime_.stop();                                // or when it goes
//
//   auto run = zem::test::InProcessRuntime::started();   // start to stop in a scope

#include <dlfcn.h>

#include <string>

#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/support/main_loop.h"

namespace zem::test {

// What a host hands the runtime at start.
struct RuntimeOptions {
  bool paused = false;
  int runnerPid = 0;
  int runnerPipe = -1;
  bool continueIfRunnerDies = true;
  // Empty: the process's own.
  std::string workingDirectory = {};
  // Empty: no runner connection.
  std::string controlUrl = {}, telemetryUrl = {};
  // A live-edit restart hands on the runtime state of the run it replaces.
  void *previousRuntimeState = nullptr;
};

// zemInitInProcess with the options, for the program found through
// `executable`.
inline void startInProcess(void *executable, const RuntimeOptions &options = {}) {
  zemInitInProcess(nullptr, options.controlUrl.empty() ? nullptr : options.controlUrl.c_str(),
                   options.telemetryUrl.empty() ? nullptr : options.telemetryUrl.c_str(), options.paused,
                   options.runnerPid, options.runnerPipe, options.continueIfRunnerDies,
                   options.workingDirectory.c_str(), executable, options.previousRuntimeState, false);
}

class InProcessRuntime {
 public:
  InProcessRuntime() : executable_(dlopen(nullptr, RTLD_NOW)) {}
  ~InProcessRuntime() {
    stop();
    if (executable_) dlclose(executable_);
  }
  InProcessRuntime(const InProcessRuntime &) = delete;
  InProcessRuntime &operator=(const InProcessRuntime &) = delete;

  // One started at once, stopped when it goes.
  static InProcessRuntime started(const RuntimeOptions &options = {}) {
    return InProcessRuntime(options);
  }

  void start(const RuntimeOptions &options = {}) { startInProcess(executable_, options); }

  // Stops the composition as a runner does (a live-edit replacement when
  // `isBeingReplaced`; the process's last run when `isLastEverInProcess`),
  // serving the main loop meanwhile, without finishing the run.
  void stopAsRunner(bool isBeingReplaced = false, bool isLastEverInProcess = false) {
    ZemRuntimeState *runtime = state();
    runBesideMainLoop(
        [&] { runtime->stopCompositionAsOrderedByRunner(isBeingReplaced, -1, isLastEverInProcess); });
  }

  // Finishes a stopped run and destroys its runtime state.
  static void finish() {
    zemFini();
    zemFiniRuntimeState(zemRuntimeState);
  }

  // Stops the composition, finishes the run and destroys the runtime state;
  // nothing when none runs.
  void stop(bool isLastEverInProcess = false) {
    if (!zemRuntimeState) return;
    stopAsRunner(false, isLastEverInProcess);
    finish();
  }

  // Null when none runs.
  static ZemRuntimeState *state() { return static_cast<ZemRuntimeState *>(zemRuntimeState); }
  // The handle the runtime finds the program through.
  void *executable() const { return executable_; }

 private:
  explicit InProcessRuntime(const RuntimeOptions &options) : InProcessRuntime() { start(options); }

  void *executable_;
};

}  // namespace zem::test
