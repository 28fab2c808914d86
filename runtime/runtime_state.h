#pragma once
// The object that runs a compiled composition: it finds the composition's
// entry points by name, starts it, pauses and unpauses it, and stops it
// exactly once, whether the runner or the composition asks. A stop arms a
// forced quit in case it hangs; code can hold that off while it must finish
// something. What outlives a run sits in the persistent state it owns.
//
// Threads: init, startComposition and fini on the main thread; instance start
// on the global queue; the stop sequence on the stop queue; stops that the
// composition asks for on the communicator's control queue.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/persistent_state.h"

class ZemRuntimeState {
 public:
  ZemRuntimeState() = default;
  ~ZemRuntimeState();
  ZemRuntimeState(const ZemRuntimeState &) = delete;
  ZemRuntimeState &operator=(const ZemRuntimeState &) = delete;

  // Prepares a run; the first call also creates the persistent state, later
  // ones (live-edit restarts) keep it. Throws std::runtime_error when the
  // composition lacks an entry point or the connection can't be opened.
  void init(void *messagingContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
            int runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
            void *executableHandle);
  void updateCompositionSymbols(void *executableHandle);

  // On the main thread: sets the composition up, then initialises its node
  // instances and starts its triggers on the global queue while the main
  // thread keeps serving its event loop. Returns once that has finished (at
  // once after set-up when starting paused).
  void startComposition();
  void pauseComposition();
  void unpauseComposition();

  // Never on the main thread: it waits for a pass of the main loop.
  void stopCompositionAsOrderedByRunner(bool isBeingReplaced, int timeoutInSeconds, bool isLastEverInProcess);
  void stopCompositionAsOrderedByComposition();
  // Runs the stop sequence once per run; later calls return at once, after
  // the first has finished.
  void stopComposition(bool isBeingReplaced, int timeoutInSeconds);
  // A negative time-out arms nothing.
  void killProcessAfterTimeout(int timeoutInSeconds);
  void breakOutOfEventLoop();
  // On the main thread once the event loop has ended.
  void fini();

  // While termination is disabled (once per disable not yet enabled again),
  // the forced quit does nothing.
  bool mayBeTerminated();
  void disableTermination();
  void enableTermination();

  bool isPaused() const { return paused_.load(); }
  bool isStopped() const { return stopped_.load(); }
  int getRunnerPid() const { return runnerPid_; }
  ZemRuntimePersistentState *getPersistentState() const { return persistentState_; }

 private:
  using EntryPoint = void (*)(void);
  struct ForceQuit;

  void disarmForceQuit();

  std::atomic<bool> paused_{false};
  std::atomic<bool> instanceInitialised_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> stopBegun_{false};
  std::atomic<bool> continueIfRunnerDies_{false};
  std::atomic<bool> started_{false};  // startComposition has begun this run
  int runnerPid_ = 0;
  int terminationDisabledCount_ = 0;  // on the termination guard queue
  zem::dispatch::Queue *terminationGuardQueue_ = nullptr;
  zem::dispatch::Queue *stopQueue_ = nullptr;
  zem::dispatch::TimerSource *waitForStopTimer_ = nullptr;
  zem::dispatch::Semaphore *waitForStopCancelled_ = nullptr;
  EntryPoint zemSetup_ = nullptr;
  EntryPoint zemCleanup_ = nullptr;
  EntryPoint zemInstanceInit_ = nullptr;
  EntryPoint zemInstanceFini_ = nullptr;
  EntryPoint zemInstanceTriggerStart_ = nullptr;
  EntryPoint zemInstanceTriggerStop_ = nullptr;
  ZemRuntimePersistentState *persistentState_ = nullptr;

  // Entered while the composition is being set up, its node instances
  // started and its runner connection served, so that a stop waits for the
  // whole start before it stops anything.
  zem::dispatch::Group *instanceStarting_ = nullptr;
  // The forced quit armed by this run's stop, if any.
  std::mutex forceQuitMutex_;
  std::shared_ptr<ForceQuit> forceQuit_;
};

extern "C" {
// Whether the composition state's runtime state is paused; every trigger
// worker asks before it does anything else.
bool zemIsPaused(ZemCompositionState *compositionState);
}
