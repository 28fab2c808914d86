#pragma once
// The runtime's link to a controlling process (the runner): control requests,
// telemetry, the heartbeat and the runner pipe.
//
// This is the part that runs without a runner connected, which is how the
// application runs on its own: no control or telemetry URL, so no socket, no
// listener and no heartbeat, and every operation that needs a socket does
// nothing. The runner pipe is watched either way. Being started with control
// and telemetry URLs is refused as a start-up failure.

#include <atomic>
#include <cstdint>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"

class ZemRuntimePersistentState;

class ZemRuntimeCommunicator {
 public:
  explicit ZemRuntimeCommunicator(ZemRuntimePersistentState *persistentState);
  ~ZemRuntimeCommunicator();
  ZemRuntimeCommunicator(const ZemRuntimeCommunicator &) = delete;
  ZemRuntimeCommunicator &operator=(const ZemRuntimeCommunicator &) = delete;

  // Looks up the composition functions that control requests call; throws
  // std::runtime_error naming the first one missing.
  void updateCompositionSymbols(void *executableHandle);

  // Keeps the runner pipe (-1 for none). Throws std::runtime_error when asked
  // to connect to a runner.
  void openConnection(void *messagingContext, const char *controlUrl, const char *telemetryUrl, int runnerPipe);
  void closeConnection();
  bool hasZmqConnection() const { return connected_.load(); }

  // The serial queue on which control requests, and the runtime state's stop
  // work that the composition asks for, run.
  zem::dispatch::Queue *getControlQueue() const { return controlQueue_; }

  void startListeningForControl();
  void stopListeningForControl();
  void interruptListeningForControl();
  void cleanUpControl();
  void sendCompositionStoppingAndCloseControl();

  // Stops the composition, as a stop it asked for, when the runner pipe
  // reaches its end or delivers a byte.
  void startListeningForRunnerExit();

  void sendStopRequested();
  void startSendingHeartbeat();
  void stopSendingAndCleanUpHeartbeat();

 private:
  using Function = void (*)();

  ZemRuntimePersistentState *persistentState_;
  std::atomic<bool> connected_{false};
  zem::dispatch::Queue *controlQueue_;
  int runnerPipe_ = -1;
  // The composition functions behind control requests, in look-up order.
  Function compositionFunctions_[18] = {};
};
