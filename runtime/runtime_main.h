#pragma once
// Where the process starts and ends, and the flat functions through which a
// compiled composition, a node class or a host reaches the runtime state
// without holding a pointer to it.
//
// The executable's main() hands its command line to zemInit, runs the main
// thread's event loop until zemIsCurrentCompositionStopped, then calls
// zemFini. A host that runs a composition inside its own process calls
// zemInitInProcess itself, and passes the previous runtime state to restart
// after a live edit.
//
// Functions taking a composition state use its runtime state, or the
// process's current one when the state is null.

#include <optional>
#include <string>

#include "framework/app.h"

// The command line as the runtime reads it: every argument beginning "-psn_"
// dropped, then the long options parsed.
struct ZemCommandLine {
  std::optional<std::string> controlUrl;    // --zem-control
  std::optional<std::string> telemetryUrl;  // --zem-telemetry
  bool isPaused = false;                    // --zem-pause
  int runnerPid = 0;                        // --zem-runner-pid
  int runnerPipe = -1;                      // --zem-runner-pipe
  bool continueIfRunnerDies = false;        // --zem-continue-if-runner-dies
  bool doPrintHelp = false;                 // --help
  bool doPrintLicenses = false;             // --zem-licenses
  bool droppedPsnArgument = false;
  // Why the composition can't start with this command line, as one
  // "Error: …" line: a number option whose value is not a whole number from
  // 0 up, or control and telemetry on one socket file. Empty when it can.
  std::string error;

  // Unknown options and options lacking their argument change nothing
  // (getopt_long reports them on standard error).
  static ZemCommandLine parse(int argc, char **argv);
};

extern "C" {

// The current runtime state, for the compiled composition's composition
// states; set by zemInitInProcess.
extern void *zemRuntimeState;

// Runs before main(): records the main thread and registers the runtime
// with the app service (zem::app::setRuntimeHooks).
void ZemRuntimeMain_init(void);

// Reads the command line, prints the usage or the licence texts when asked
// (and exits 0), then starts the composition in this executable. A start-up
// failure is logged once and ends the process with a non-zero status.
void zemInit(int argc, char **argv);

// Creates the runtime state (or reuses `previousRuntimeState`), initialises
// it and starts the composition found through `executableHandle`. A
// start-up failure is logged once and nothing starts. An empty working
// directory stands for the current one.
void zemInitInProcess(void *messagingContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
                      int runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                      void *executableHandle, void *previousRuntimeState, bool doAppInit);
// Finishes the current runtime state once the event loop has ended; it is
// not deleted.
void zemFini(void);
// Destroys a runtime state with its persistent state; null does nothing.
void zemFiniRuntimeState(void *runtimeState);

// A newly allocated text that the caller frees.
char *zemGetWorkingDirectory(ZemCompositionState *compositionState);
// -1 when there is no runtime state.
int zemGetRunnerPid(ZemCompositionState *compositionState);
// The composition asks to stop itself.
void zemStopComposition(ZemCompositionState *compositionState);
void zemAddCompositionFiniCallback(ZemCompositionState *compositionState, void (*callback)(void));
void zemDisableTermination(ZemCompositionState *compositionState);
void zemEnableTermination(ZemCompositionState *compositionState);
// True once the current composition has stopped, and when none exists.
bool zemIsCurrentCompositionStopped(void);

}  // extern "C"

namespace zem::runtime {
// The C library's allocator limits the executable sets before any thread
// starts; a host or benchmark that runs compositions in its own process
// calls it first to run on the same terms.
void useAllocatorSettings();
}  // namespace zem::runtime
