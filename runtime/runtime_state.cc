#include "runtime/runtime_state.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "framework/heap.h"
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
  disarmForceQuit();
  if (waitForStopTimer_) {
    dispatch::timerCancel(waitForStopTimer_);
    releaseObject(waitForStopTimer_);
  }
  releaseObject(waitForStopCancelled_);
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

  // A forced quit armed by the stop of the run this one replaces must not
  // hit this run.
  disarmForceQuit();

  paused_ = isPaused;
  instanceInitialised_ = false;
  stopped_ = false;
  stopBegun_ = false;
  started_ = false;
  continueIfRunnerDies_ = continueIfRunnerDies;
  runnerPid_ = runnerPid;
  terminationDisabledCount_ = 0;

  releaseObject(terminationGuardQueue_);
  releaseObject(stopQueue_);
  terminationGuardQueue_ = dispatch::queueCreate("org.zem.runtime.terminationDisabled");
  stopQueue_ = dispatch::queueCreate("org.zem.runtime.stop");
  if (waitForStopTimer_) {
    dispatch::timerCancel(waitForStopTimer_);
    releaseObject(waitForStopTimer_);
  }
  releaseObject(waitForStopCancelled_);
  zemSetup_ = zemCleanup_ = zemInstanceInit_ = zemInstanceFini_ = nullptr;
  zemInstanceTriggerStart_ = zemInstanceTriggerStop_ = nullptr;

  updateCompositionSymbols(executableHandle);
  persistentState_->runtimeCommunicator->openConnection(messagingContext, controlUrl, telemetryUrl, runnerPipe);
}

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
      zemInstanceInit_();
      zemInstanceTriggerStart_();
      started->store(true);
      ZemEventLoop_break();
    });
    // Node instances may hand work to the main thread and wait for it.
    while (!started->load()) ZemEventLoop_processEvent(0);
  }

  ZemRuntimeCommunicator *communicator = persistentState_->runtimeCommunicator;
  communicator->startSendingHeartbeat();
  communicator->startListeningForControl();
  if (!continueIfRunnerDies_) communicator->startListeningForRunnerExit();

  // Only now may a waiting stop go on: with a connection it ends the event
  // loop by cancelling the control listener, which must exist by then.
  dispatch::groupLeave(instanceStarting_);
}

void ZemRuntimeState::pauseComposition() {
  paused_ = true;
  zemInstanceTriggerStop_();
}

void ZemRuntimeState::unpauseComposition() {
  paused_ = false;
  if (!instanceInitialised_.exchange(true)) zemInstanceInit_();
  zemInstanceTriggerStart_();
}

void ZemRuntimeState::stopCompositionAsOrderedByRunner(bool isBeingReplaced, int timeoutInSeconds,
                                                       bool isLastEverInProcess) {
  // Without a live edit every node counts as removed.
  if (!isBeingReplaced) persistentState_->compositionDiff->setDiff(nullptr);

  stopComposition(isBeingReplaced, timeoutInSeconds);

  if (timeoutInSeconds < 0) return;

  ZemApp_executeOnMainThread([] { ZemEventLoop_processEvent(1); });

  ZemCompositionState compositionState{this, ""};
  zemAddCompositionStateToThreadLocalStorage(&compositionState);
  if (isLastEverInProcess) {
    auto textCacheFini = reinterpret_cast<void (*)(void)>(dlsym(RTLD_DEFAULT, "ZemImageTextCache_fini"));
    if (textCacheFini) textCacheFini();
  }
  ZemHeap_report();
  zemRemoveCompositionStateFromThreadLocalStorage();
}

void ZemRuntimeState::stopCompositionAsOrderedByComposition() {
  persistentState_->setStopRequested(true);

  ZemRuntimeCommunicator *communicator = persistentState_->runtimeCommunicator;
  dispatch::async(communicator->getControlQueue(), [this, communicator] {
    if (!communicator->hasZmqConnection()) {
      stopComposition(false, 5);
      return;
    }
    // Ask the runner to order the stop; stop anyway if it hasn't within 2 s.
    communicator->sendStopRequested();
    if (waitForStopTimer_) return;  // asked before: that timer still runs
    waitForStopTimer_ = dispatch::timerCreate(communicator->getControlQueue(), ZemEventLoop_getDispatchStrictMask());
    waitForStopCancelled_ = dispatch::semaphoreCreate(0);
    dispatch::TimerSource *timer = waitForStopTimer_;
    dispatch::Semaphore *cancelled = waitForStopCancelled_;
    dispatch::timerSet(timer, dispatch::time(dispatch::kTimeNow, 2 * dispatch::kNsecPerSec), 2 * dispatch::kNsecPerSec,
                       100 * dispatch::kNsecPerMsec);
    dispatch::timerSetEventHandler(timer, [this, timer] {
      stopComposition(false, 5);
      dispatch::timerCancel(timer);
    });
    dispatch::timerSetCancelHandler(timer, [cancelled] { dispatch::semaphoreSignal(cancelled); });
    dispatch::timerResume(timer);
  });
  communicator->interruptListeningForControl();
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
    dispatch::sync(dispatch::globalQueue(), [this] {
      if (!instanceInitialised_) return;
      if (!paused_.exchange(true)) zemInstanceTriggerStop_();
      zemInstanceFini_();
    });

    if (!isBeingReplaced) persistentState_->callFiniCallbacks();

    zemCleanup_();

    persistentState_->threadManager->disableSchedulingWorkers();

    // The control listener's cancel handler leaves the event loop, after
    // the reply to a stop request has gone out. This hangs on whether a
    // listener runs, not on the connection flag: the runner pipe clears that
    // flag at any moment, and leaving the loop early would let the finish
    // wait for the listener while a stop request it carries waits for the
    // main thread.
    if (!persistentState_->runtimeCommunicator->stopListeningForControl()) breakOutOfEventLoop();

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
  communicator->stopSendingAndCleanUpHeartbeat();
  communicator->cleanUpControl();

  if (waitForStopTimer_) {
    dispatch::timerCancel(waitForStopTimer_);
    dispatch::semaphoreWait(waitForStopCancelled_, dispatch::kTimeForever);
    releaseObject(waitForStopTimer_);
    releaseObject(waitForStopCancelled_);
  }

  communicator->closeConnection();

  // Stop work runs on the control queue, and a runner that closes its pipe
  // as this run finishes still hands some there: the stop queue goes away
  // between two such works, which then find the run over.
  dispatch::sync(communicator->getControlQueue(), [this] { releaseObject(stopQueue_); });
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
