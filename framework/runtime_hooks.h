#pragma once
// What the framework and the data types ask of the composition runtime, which
// sits above them: the runtime registers its functions as the program loads.
// A program without a runtime (a tool, a test of the lower layers) registers
// none, and each caller says what it does then.

#include "framework/app.h"

namespace zem::app {

struct RuntimeHooks {
  // Asks the running composition to stop itself (as zemStopComposition).
  void (*stopComposition)(ZemCompositionState *compositionState);
  // True once the current composition has stopped, or when there is none.
  bool (*isCurrentCompositionStopped)();
  // Finishes the current runtime state after its composition stopped.
  void (*finish)();
  void (*addCompositionFiniCallback)(ZemCompositionState *compositionState, void (*callback)(void));
  // The working directory of the runtime that runs the composition, newly
  // allocated (the caller frees it).
  char *(*getWorkingDirectory)(ZemCompositionState *compositionState);
};

// Callable from a static initialiser; the hooks must outlive the program.
// Null takes them out again.
void setRuntimeHooks(const RuntimeHooks *hooks);
// The registered hooks, or null.
const RuntimeHooks *runtimeHooks();

}  // namespace zem::app
