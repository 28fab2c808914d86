#include "runtime/runtime_state.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "framework/heap.h"
#include "platform/signals/signals.h"
#include "runtime/composition_diff.h"
#include "runtime/node_registry.h"
#include "runtime/runtime_communicator.h"
#include "runtime/thread_manager.h"

namespace dispatch = zem::dispatch;

namespace {

template <typename T>
void releaseObject(T *&object) {
  if (!object) return;
  dispatch::release(reinterpret_cast<dispatch::Object *>(object));
  object = nullptr;
}

}  // namespace

// One armed forced quit. Disarming waits for a forced quit that is deciding
// right now, so that it never acts on a run that has moved on.
struct ZemRuntimeState::ForceQuit {
  std::mutex mutex;
  bool disarmed = false;
};

ZemRuntimeState::~ZemRuntimeState() {
  // A host may destroy the state without finishing it: nothing that holds
  // on to it may be left running.
  if (persistentState_) persistentState_->runtimeCommunicator->stopListeningForRunnerExit();
  endStopRequests();
  disarmForceQuit();
  releaseObject(stopRequestQueue_);
  releaseObject(terminationGuardQueue_);
  releaseObject(stopQueue_);
  releaseObject(instanceStarting_);
  delete persistentState_;
}

void ZemRuntimeState::init(void *messagingContext, const char *controlUrl, const char *telemetryUrl,
                           bool isPaused, int runnerPid, int runnerPipe, bool continueIfRunnerDies,
                           const char *workingDirectory, void *executableHandle) {
  if (!persistentState_) {
    persistentState_ = new ZemRuntimePersistentState(workingDirectory);
    persistentState_->runtimeState = this;
  }
  if (!instanceStarting_) instanceStarting_ = dispatch::groupCreate();
  if (!stopRequestQueue_) stopRequestQueue_ = dispatch::queueCreate("org.zem.runtime.stopRequest");

  // A forced quit armed by the stop of the run this one replaces must not
  // hit this run, nor may the previous run's stop requests.
  endStopRequests();
  disarmForceQuit();

  paused_ = isPaused;
  instanceInitialised_ = false;
  stopped_ = false;
  stopBegun_ = false;
  started_ = false;
  finished_ = false;
  {
    std::unique_lock access(compositionAccess_);
    compositionTornDown_ = false;
  }
  triggersStarted_ = false;
  continueIfRunnerDies_ = continueIfRunnerDies;
  runnerPid_ = runnerPid;
  terminationDisabledCount_ = 0;

  releaseObject(terminationGuardQueue_);
  releaseObject(stopQueue_);
  terminationGuardQueue_ = dispatch::queueCreate("org.zem.runtime.terminationDisabled");
  stopQueue_ = dispatch::queueCreate("org.zem.runtime.stop");
  zemSetup_ = zemCleanup_ = zemInstanceInit_ = zemInstanceFini_ = nullptr;
  zemInstanceTriggerStart_ = zemInstanceTriggerStop_ = nullptr;

  updateCompositionSymbols(executableHandle);
  persistentState_->runtimeCommunicator->openConnection(messagingContext, controlUrl, telemetryUrl, runnerPipe);
}

// By name in the executable handed in: the composition is built apart from the runtime.
void ZemRuntimeState::updateCompositionSymbols(void *executableHandle) {
  struct {
    const char *name;
    EntryPoint *entryPoint;
  } const entryPoints[] = {
      {"zemSetup", &zemSetup_},
      {"zemCleanup", &zemCleanup_},
      {"zemInstanceInit", &zemInstanceInit_},
      {"zemInstanceFini", &zemInstanceFini_},
      {"zemInstanceTriggerStart", &zemInstanceTriggerStart_},
      {"zemInstanceTriggerStop", &zemInstanceTriggerStop_},
  };
  for (const auto &entry : entryPoints) {
    dlerror();
    *entry.entryPoint = reinterpret_cast<EntryPoint>(dlsym(executableHandle, entry.name));
    if (!*entry.entryPoint) {
      const char *error = dlerror();
      throw std::runtime_error(std::string("The composition couldn't be started because its ") + entry.name +
                               "() function couldn't be found : " + (error ? error : ""));
    }
  }

  persistentState_->runtimeCommunicator->updateCompositionSymbols(executableHandle);
  persistentState_->nodeRegistry->updateCompositionSymbols(executableHandle);
}

void ZemRuntimeState::startComposition() {
  // A stop asked for from here on waits until the start has finished.
  dispatch::groupEnter(instanceStarting_);
  started_ = true;

  persistentState_->threadManager->enableSchedulingWorkers();

  zemSetup_();

  if (!paused_) {
    instanceInitialised_ = true;
    auto started = std::make_shared<std::atomic<bool>>(false);
    dispatch::async(dispatch::globalQueue(), [this, started] {
      {
        std::lock_guard lock(instanceMutex_);
        zemInstanceInit_();
        zemInstanceTriggerStart_();
        triggersStarted_ = true;
      }
      started->store(true);
      ZemEventLoop_break();
    });
    // Node instances may hand work to the main thread and wait for it.
    while (!started->load()) ZemEventLoop_processEvent(0);
  }

  // Listening starts only now, after the first trigger start, and control
  // requests, pause and unpause then run one at a time on the control queue,
  // while a stop waits for the request inside the composition to leave it.
  // Keep it so: setting a maker's port from outside holds the maker's node
  // and claims the node it feeds, which may have a lower index (a maker's
  // re-run), and so must never overlap a pass that claims every node in
  // ascending order (trigger start and stop), or each would wait for the
  // other.
  ZemRuntimeCommunicator *communicator = persistentState_->runtimeCommunicator;
  communicator->startSendingHeartbeat();
  communicator->startListeningForControl();
  if (!continueIfRunnerDies_) communicator->startListeningForRunnerExit();

  // Only now may a waiting stop go on: with a connection it ends the event
  // loop by cancelling the control listener, which must exist by then.
  dispatch::groupLeave(instanceStarting_);
}

void ZemRuntimeState::pauseComposition() {
  std::lock_guard lock(instanceMutex_);
  paused_ = true;
  // Only triggers that were started are stopped: a run that started paused
  // has instances that were never initialised.
  if (!triggersStarted_) return;
  triggersStarted_ = false;
  zemInstanceTriggerStop_();
}

void ZemRuntimeState::unpauseComposition() {
  std::lock_guard lock(instanceMutex_);
  // Instances being finalised, or finalised, are not started again.
  if (stopBegun_) return;
  paused_ = false;
  if (!instanceInitialised_.exchange(true)) zemInstanceInit_();
  if (triggersStarted_) return;
  triggersStarted_ = true;
  zemInstanceTriggerStart_();
}

void ZemRuntimeState::stopCompositionAsOrderedByRunner(bool isBeingReplaced, int timeoutInSeconds,
                                                       bool isLastEverInProcess) {
  // Without a live edit every node counts as removed.
  if (!isBeingReplaced) persistentState_->compositionDiff->setDiff(nullptr);

  stopComposition(isBeingReplaced, timeoutInSeconds);

  if (timeoutInSeconds < 0) return;

  ZemApp_executeOnMainThread([] { ZemEventLoop_processEvent(1); });

  reportHeldValues(isLastEverInProcess);
}

// With debugging on, lists the heap's values still held once the composition
// is gone: after each stop the runner orders, else (a signal, or the
// composition itself, stopped it) when the runtime finishes.
void ZemRuntimeState::reportHeldValues(bool isLastEverInProcess) {
  heapReported_ = true;
  ZemCompositionState compositionState{this, ""};
  zemAddCompositionStateToThreadLocalStorage(&compositionState);
  if (isLastEverInProcess) {
    // By name: the text cache lives in a layer above the runtime, which doesn't link it.
    auto textCacheFini = reinterpret_cast<void (*)(void)>(dlsym(RTLD_DEFAULT, "ZemImageTextCache_fini"));
    if (textCacheFini) textCacheFini();
  }
  ZemHeap_report();
  zemRemoveCompositionStateFromThreadLocalStorage();
}

void ZemRuntimeState::stopCompositionAsOrderedByComposition() {
  persistentState_->setStopRequested(true);

  ZemRuntimeCommunicator *communicator = persistentState_->runtimeCommunicator;
  dispatch::async(stopRequestQueue_, [this, communicator] {
    if (finished_) return;  // the run is over; a restart checks the flag itself
    if (!communicator->hasZmqConnection()) {
      stopComposition(false, 5);
      return;
    }
    // Ask the runner to order the stop; stop anyway if it hasn't within 2 s.
    communicator->sendStopRequested();
    if (waitForStopTimer_) return;  // asked before: that timer still runs
    waitForStopTimer_ = dispatch::timerCreate(stopRequestQueue_, ZemEventLoop_getDispatchStrictMask());
    waitForStopCancelled_ = dispatch::semaphoreCreate(0);
    dispatch::TimerSource *timer = waitForStopTimer_;
    dispatch::Semaphore *cancelled = waitForStopCancelled_;
    dispatch::timerSet(timer, dispatch::time(dispatch::kTimeNow, 2 * dispatch::kNsecPerSec), 2 * dispatch::kNsecPerSec,
                       100 * dispatch::kNsecPerMsec);
    dispatch::timerSetEventHandler(timer, [this, timer] {
      // A stop asked for before the start has begun (a stop signal while
      // the toolkit starts) finds nothing to stop yet: the next tick tries
      // again, since a request after the start finds this timer armed.
      if (!finished_ && !started_) return;
      if (!finished_) stopComposition(false, 5);
      dispatch::timerCancel(timer);
    });
    dispatch::timerSetCancelHandler(timer, [cancelled] { dispatch::semaphoreSignal(cancelled); });
    dispatch::timerResume(timer);
  });
}

void ZemRuntimeState::stopCompositionAsRunnerWentAway() {
  // The stop may wait, for a control request inside the composition or for
  // a stop under way that hangs: the forced quit must not wait with it.
  killProcessAfterTimeout(5);
  stopCompositionAsOrderedByComposition();
}

void ZemRuntimeState::endStopRequests() {
  if (!stopRequestQueue_) return;
  dispatch::TimerSource *timer = nullptr;
  dispatch::Semaphore *cancelled = nullptr;
  dispatch::sync(stopRequestQueue_, [&] {
    finished_ = true;
    std::swap(timer, waitForStopTimer_);
    std::swap(cancelled, waitForStopCancelled_);
  });
  if (timer) {
    dispatch::timerCancel(timer);
    dispatch::semaphoreWait(cancelled, dispatch::kTimeForever);
  }
  releaseObject(timer);
  releaseObject(cancelled);
}

void ZemRuntimeState::stopComposition(bool isBeingReplaced, int timeoutInSeconds) {
  // A run that never started (its start-up failed) has nothing to stop.
  if (!stopQueue_ || !started_) return;
  dispatch::sync(stopQueue_, [&] {
    if (stopBegun_.exchange(true)) return;

    killProcessAfterTimeout(timeoutInSeconds);

    // Node instances still being set up or started are stopped only once
    // started.
    dispatch::groupWait(instanceStarting_, dispatch::kTimeForever);
    {
      // No control request is inside the composition while it is taken
      // down, and none enters it afterwards. One held up there holds up
      // this, not the forced quit armed above.
      std::unique_lock access(compositionAccess_);
      dispatch::sync(dispatch::globalQueue(), [this] {
        std::lock_guard lock(instanceMutex_);
        paused_ = true;
        if (!instanceInitialised_) return;
        if (triggersStarted_) {
          triggersStarted_ = false;
          zemInstanceTriggerStop_();
        }
        zemInstanceFini_();
      });

      if (!isBeingReplaced) persistentState_->callFiniCallbacks();

      zemCleanup_();
      compositionTornDown_ = true;
    }

    persistentState_->threadManager->disableSchedulingWorkers();

    // The control listener's cancel handler leaves the event loop, after
    // the reply to a stop request has gone out. This hangs on whether a
    // listener runs, not on the connection flag: the runner pipe clears that
    // flag at any moment, and leaving the loop early would let the finish
    // wait for the listener while a stop request it carries waits for the
    // main thread.
    ZemRuntimeCommunicator *communicator = persistentState_->runtimeCommunicator;
    if (communicator->stopListeningForControl())
      communicator->interruptListeningForControl();  // a pass waiting for a request lets the cancellation run
    else
      breakOutOfEventLoop();

    // A replacement's stop finished in time: the run that replaces it must
    // not be force-quit on its account.
    if (isBeingReplaced) disarmForceQuit();
  });
}

void ZemRuntimeState::killProcessAfterTimeout(int timeoutInSeconds) {
  if (timeoutInSeconds < 0) return;
  if (runnerPid_ == getpid()) return;  // the runner runs the composition in its own process

  auto forceQuit = std::make_shared<ForceQuit>();
  {
    std::lock_guard lock(forceQuitMutex_);
    if (forceQuit_) return;  // armed already, by the runner pipe's end
    forceQuit_ = forceQuit;
  }
  dispatch::after(dispatch::time(dispatch::kTimeNow, int64_t{timeoutInSeconds} * dispatch::kNsecPerSec),
                  dispatch::globalQueue(), [this, forceQuit, timeoutInSeconds] {
                    std::lock_guard lock(forceQuit->mutex);
                    if (forceQuit->disarmed) return;
                    if (!mayBeTerminated() || !ZemEventLoop_mayBeTerminated()) return;
                    persistentState_->runtimeCommunicator->sendCompositionStoppingAndCloseControl();
                    ZEM_LOG("Warning: Waited %d seconds for the composition to cleanly shut down, but it's still "
                            "running. Now I'm force-quitting it.",
                            timeoutInSeconds);
                    zem::signals::removeLeftFiles();  // nothing runs after SIGKILL
                    kill(getpid(), SIGKILL);
                  });
}

void ZemRuntimeState::disarmForceQuit() {
  std::shared_ptr<ForceQuit> forceQuit;
  {
    std::lock_guard lock(forceQuitMutex_);
    forceQuit.swap(forceQuit_);
  }
  if (!forceQuit) return;
  std::lock_guard lock(forceQuit->mutex);
  forceQuit->disarmed = true;
}

void ZemRuntimeState::breakOutOfEventLoop() {
  stopped_ = true;
  ZemEventLoop_break();
}

void ZemRuntimeState::fini() {
  std::atomic_thread_fence(std::memory_order_seq_cst);

  ZemRuntimeCommunicator *communicator = persistentState_->runtimeCommunicator;
  // First, so that a runner pipe closing from now on finds nothing to stop.
  communicator->stopListeningForRunnerExit();
  communicator->stopSendingAndCleanUpHeartbeat();
  communicator->cleanUpControl();

  // Stop requests still queued, and the wait for the runner's stop, find the
  // run over from here on.
  endStopRequests();

  communicator->closeConnection();
  releaseObject(stopQueue_);

  bool tornDown = false;
  {
    std::shared_lock access(compositionAccess_);
    tornDown = compositionTornDown_;
  }
  if (tornDown && !heapReported_) reportHeldValues(true);

  // The stop has finished: a forced quit it armed must not strike while the
  // process ends, or while a host that runs compositions in its own process
  // goes on.
  disarmForceQuit();
}

std::shared_lock<std::shared_mutex> ZemRuntimeState::useComposition(bool &isAvailable) {
  std::shared_lock access(compositionAccess_);
  isAvailable = started_ && !compositionTornDown_;
  return access;
}

bool ZemRuntimeState::mayBeTerminated() {
  bool mayBeTerminated = false;
  dispatch::sync(terminationGuardQueue_, [&] { mayBeTerminated = terminationDisabledCount_ == 0; });
  return mayBeTerminated;
}

void ZemRuntimeState::disableTermination() {
  dispatch::sync(terminationGuardQueue_, [this] { ++terminationDisabledCount_; });
}

void ZemRuntimeState::enableTermination() {
  dispatch::sync(terminationGuardQueue_, [this] {
    if (terminationDisabledCount_ > 0) --terminationDisabledCount_;
  });
}

extern "C" bool zemIsPaused(ZemCompositionState *compositionState) {
  return static_cast<ZemRuntimeState *>(compositionState->runtimeState)->isPaused();
}
