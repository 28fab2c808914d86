// The executable's entry point: start the composition linked into this
// executable, serve the main thread's event loop until it has stopped, then
// finish the runtime.

#include "framework/app.h"
#include "runtime/runtime_main.h"

int main(int argc, char **argv) {
  zemInit(argc, argv);

  ZemEventLoop_installSignalHandlers();
  ZemEventLoop_disableAppNap();

  // A stop sets the stopped flag and then breaks the loop, which makes the
  // pending wait return so that the flag is tested again.
  while (!zemIsCurrentCompositionStopped()) ZemEventLoop_processEvent(0);

  zemFini();
  return 0;
}
