#pragma once
// The object that runs a compiled composition: it finds the composition's
// entry points by name, starts it, pauses and unpauses it, and stops it
// exactly once, whether the runner or the composition asks. A stop arms a
// forced quit in case it hangs; code can hold that off while it must finish
// something. What outlives a run sits in the persistent state it owns.
//
// Threads: init, startComposition and fini on the main thread; instance start
// on the global queue; the stop sequence on the stop queue; stops that the
// composition asks for, that the runner pipe's end orders, and the wait for
// the runner's stop, on a stop-request queue of their own, so that a control
// request held up in the composition (a node claim, a slow fetch) holds up
// neither them nor the forced quit they arm; only the taking down of the
// composition waits for such a request to leave it. Pauses, unpauses and the
// runner's stops run on the communicator's control queue.
//
// The instance entry points (zemInstanceInit, zemInstanceFini,
// zemInstanceTriggerStart, zemInstanceTriggerStop) reach every stateful node
// class. This is what a node class may rely on:
// - In one run, instance init runs at most once, and instance fini at most
//   once, only after init, and after the triggers were stopped.
// - Trigger start runs only on initialised instances; trigger start and
//   trigger stop alternate, beginning with a start. A pause stops started
//   triggers and an unpause starts stopped ones: pausing a paused run, or
//   unpausing a running one, calls neither. A run started paused initialises
//   its instances at its first unpause; stopped before that, it calls none
//   of the four.
// - The four never run at the same time as one another, and none runs once
//   the stop has begun finalising (an unpause arriving then does nothing).
// What a node class must tolerate: several trigger start/stop pairs on one
// instance (pause and unpause), and, for a node that a live edit keeps, a
// trigger stop in the old run and a trigger start in the new one on the
// same instance data, with neither fini nor init between them.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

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
  // From any thread; returns at once. With a runner connected, asks it to
  // order the stop and stops anyway after 2 s.
  void stopCompositionAsOrderedByComposition();
  // The runner pipe ended: arms the forced quit at once, then stops as a
  // stop the composition asked for (the connection is gone by then).
  void stopCompositionAsRunnerWentAway();
  // Runs the stop sequence once per run; later calls return at once, after
  // the first has finished.
  void stopComposition(bool isBeingReplaced, int timeoutInSeconds);
  // A negative time-out arms nothing; nor does a run that has one armed
  // already (the first to arm it sets its time).
  void killProcessAfterTimeout(int timeoutInSeconds);
  void breakOutOfEventLoop();
  // On the main thread once the event loop has ended; disarms the forced
  // quit once everything has finished.
  void fini();

  // While termination is disabled (once per disable not yet enabled again),
  // the forced quit does nothing.
  bool mayBeTerminated();
  void disableTermination();
  void enableTermination();

  // A control request's hold on the composition while it calls into it:
  // the stop takes the composition down only when no request holds it.
  // `isAvailable` is false, and the request must not call in, when the
  // composition has not been set up or has been taken down.
  std::shared_lock<std::shared_mutex> useComposition(bool &isAvailable);

  bool isPaused() const { return paused_.load(); }
  bool isStopped() const { return stopped_.load(); }
  int getRunnerPid() const { return runnerPid_; }
  ZemRuntimePersistentState *getPersistentState() const { return persistentState_; }

 private:
  using EntryPoint = void (*)(void);
  struct ForceQuit;

  void disarmForceQuit();
  void reportHeldValues(bool isLastEverInProcess);
  // Makes stop requests still queued do nothing, and ends the wait for the
  // runner's stop.
  void endStopRequests();

  std::atomic<bool> paused_{false};
  std::atomic<bool> instanceInitialised_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> stopBegun_{false};
  std::atomic<bool> continueIfRunnerDies_{false};
  std::atomic<bool> started_{false};  // startComposition has begun this run
  std::atomic<bool> finished_{false};  // fini has run: stop requests still queued do nothing
  // Whether the node instances' triggers are started; with
  // instanceInitialised_, changed only under instanceMutex_, which every
  // call of an instance entry point holds.
  bool triggersStarted_ = false;
  std::mutex instanceMutex_;
  std::shared_mutex compositionAccess_;
  bool compositionTornDown_ = false;  // under compositionAccess_
  std::atomic<bool> heapReported_{false};  // the heap's values were listed after the last stop
  int runnerPid_ = 0;
  int terminationDisabledCount_ = 0;  // on the termination guard queue
  zem::dispatch::Queue *terminationGuardQueue_ = nullptr;
  zem::dispatch::Queue *stopQueue_ = nullptr;
  // Stop requests and the wait for the runner's stop; kept across runs.
  zem::dispatch::Queue *stopRequestQueue_ = nullptr;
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
