#include "runtime/runtime_communicator.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"

namespace dispatch = zem::dispatch;

namespace {

// The composition functions that control requests need, in look-up order.
constexpr const char *kCompositionFunctionNames[] = {
    "zemInstanceInit",
    "zemInstanceTriggerStart",
    "zemInstanceTriggerStop",
    "zemSetInputPortValue",
    "fireTriggerPortEvent",
    "zemGetPortValue",
    "getPublishedInputPortCount",
    "getPublishedOutputPortCount",
    "getPublishedInputPortNames",
    "getPublishedOutputPortNames",
    "getPublishedInputPortTypes",
    "getPublishedOutputPortTypes",
    "getPublishedInputPortDetails",
    "getPublishedOutputPortDetails",
    "firePublishedInputPortEvent",
    "setPublishedInputPortValue",
    "getPublishedInputPortValue",
    "getPublishedOutputPortValue",
};

}  // namespace

ZemRuntimeCommunicator::ZemRuntimeCommunicator(ZemRuntimePersistentState *persistentState)
    : persistentState_(persistentState), controlQueue_(dispatch::queueCreate("org.zem.runtime.control")) {
  static_assert(std::size(kCompositionFunctionNames) == std::size(decltype(compositionFunctions_){}));
}

ZemRuntimeCommunicator::~ZemRuntimeCommunicator() {
  dispatch::release(reinterpret_cast<dispatch::Object *>(controlQueue_));
}

void ZemRuntimeCommunicator::updateCompositionSymbols(void *executableHandle) {
  for (size_t i = 0; i < std::size(kCompositionFunctionNames); ++i) {
    dlerror();
    compositionFunctions_[i] = reinterpret_cast<Function>(dlsym(executableHandle, kCompositionFunctionNames[i]));
    if (!compositionFunctions_[i]) {
      const char *error = dlerror();
      throw std::runtime_error(std::string("The composition couldn't be started because its ") +
                               kCompositionFunctionNames[i] + "() function couldn't be found : " +
                               (error ? error : ""));
    }
  }
}

void ZemRuntimeCommunicator::openConnection(void *messagingContext, const char *controlUrl,
                                            const char *telemetryUrl, int runnerPipe) {
  runnerPipe_ = runnerPipe;
  if (!controlUrl || !telemetryUrl) return;
  throw std::runtime_error(
      std::string("The composition couldn't start because it couldn't establish communication to be "
                  "controlled by the runner : ") +
      strerror(ENOTSUP) + "\n");
}

void ZemRuntimeCommunicator::closeConnection() { connected_.store(false); }

// Without a control socket there is nothing to listen on, interrupt or close.
void ZemRuntimeCommunicator::startListeningForControl() {}
void ZemRuntimeCommunicator::stopListeningForControl() {}
void ZemRuntimeCommunicator::interruptListeningForControl() {}
void ZemRuntimeCommunicator::cleanUpControl() {}
void ZemRuntimeCommunicator::sendCompositionStoppingAndCloseControl() {}

// Without a telemetry socket nothing is sent and no heartbeat runs.
void ZemRuntimeCommunicator::sendStopRequested() {}
void ZemRuntimeCommunicator::startSendingHeartbeat() {}
void ZemRuntimeCommunicator::stopSendingAndCleanUpHeartbeat() {}

void ZemRuntimeCommunicator::startListeningForRunnerExit() {
  if (runnerPipe_ < 0) return;
  int pipe = runnerPipe_;
  dispatch::async(dispatch::globalQueue(), [this, pipe] {
    char byte;
    while (read(pipe, &byte, 1) < 0) {
      if (errno == EINTR) continue;
      // Retrying any other failure would only spin.
      ZEM_LOG("Warning: Couldn't watch the runner pipe %d: %s", pipe, strerror(errno));
      return;
    }
    // End of file or a byte: the runner has gone, or asks us to go.
    connected_.store(false);
    persistentState_->runtimeState->stopCompositionAsOrderedByComposition();
  });
}
