#pragma once
// The runtime's link to a controlling process (the runner): control requests
// and their replies on the control socket, telemetry and the heartbeat on a
// publish socket, and the runner pipe.
//
// The control socket answers a runner's request socket as a reply socket
// would, each reply going to the connection its request came on. It reads
// each message's envelope itself: a message that lacks one (no request
// socket sends it) is dropped without touching the state of any other
// connection's request.
//
// Without control and telemetry URLs no socket exists: there is no listener
// and no heartbeat, every send does nothing, and the subscription questions
// answer from the empty subscription state. The runner pipe is watched either
// way.
//
// Threads: control requests are read, handled and answered one at a time on
// the control queue; telemetry is sent one message at a time on the
// telemetry queue, from whichever thread asks; the heartbeat ticks on the
// high-priority global queue; the runner-pipe watcher waits on a thread of
// its own.

#include <sys/types.h>
#include <zmq.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"

class ZemRuntimePersistentState;
class ZemRuntimeState;

class ZemRuntimeCommunicator {
 public:
  explicit ZemRuntimeCommunicator(ZemRuntimePersistentState *persistentState);
  ~ZemRuntimeCommunicator();
  ZemRuntimeCommunicator(const ZemRuntimeCommunicator &) = delete;
  ZemRuntimeCommunicator &operator=(const ZemRuntimeCommunicator &) = delete;

  // Looks up the composition functions that control requests call; throws
  // std::runtime_error naming the first one missing.
  void updateCompositionSymbols(void *executableHandle);

  // Keeps the runner pipe (-1 for none); with both URLs, binds the control
  // and telemetry sockets. Only "ipc://" endpoints with a socket file are
  // accepted, the file readable and writable by its owner only from the
  // moment it exists; "tcp://" is refused, since every local user can reach
  // a TCP port. A path where something other than a socket nobody listens
  // on is found is refused, and left as it is. One URL without the other is
  // refused. A frame above 4 MB ends the connection that sent it. Throws
  // std::runtime_error carrying every failure; nothing stays open then.
  void openConnection(void *messagingContext, const char *controlUrl, const char *telemetryUrl, int runnerPipe);
  // Ends the messaging context, and removes the socket files made; the
  // sockets are closed before (cleanUpControl,
  // stopSendingAndCleanUpHeartbeat).
  void closeConnection();
  bool hasZmqConnection() const { return connected_.load(); }

  // The serial queue on which control requests, and the runtime state's stop
  // work that the composition asks for, run.
  zem::dispatch::Queue *getControlQueue() const { return controlQueue_; }

  void startListeningForControl();
  // Cancels the listener; its cancel handler leaves the runtime state's
  // event loop once the pass under way has sent its reply. False when no
  // listener was started, so that the caller must leave the loop itself.
  bool stopListeningForControl();
  // Wakes a listener pass waiting for a request, so that work handed to the
  // control queue runs at once. From any thread.
  void interruptListeningForControl();
  void cleanUpControl();
  // The forced quit's last word: answers the request awaiting its reply (a
  // stop, normally) with the stopping reply, then closes the control socket.
  // From any thread.
  void sendCompositionStoppingAndCloseControl();

  // Stops the composition, as a stop it asked for, when the runner pipe
  // reaches its end or delivers a byte. The watcher runs on a thread of its
  // own until then, or until stopListeningForRunnerExit, which the runtime
  // state's finish calls: no watcher outlives the run it watches for, and a
  // run has one at most.
  void startListeningForRunnerExit();
  void stopListeningForRunnerExit();

  // Telemetry. Each checks the subscriptions before it builds anything and
  // never blocks on the runner; the caller keeps its texts.
  void sendNodeExecutionStarted(const char *nodeIdentifier);
  void sendNodeExecutionFinished(const char *nodeIdentifier);
  void sendInputPortsUpdated(const char *portIdentifier, bool receivedEvent, bool receivedData,
                             const char *dataSummary);
  void sendOutputPortsUpdated(const char *portIdentifier, bool sentData, const char *dataSummary);
  void sendPublishedOutputPortsUpdated(const char *portName, bool sentData, const char *dataSummary);
  void sendEventDropped(const char *portIdentifier);
  void sendError(const char *message);
  void sendStopRequested();
  // Whether values reaching the port should carry their summary: all
  // telemetry is on, or the port is subscribed.
  bool shouldSendPortDataTelemetry(const char *portIdentifier);
  // Whether an event's node and port reports may reach anyone now: a
  // telemetry socket and a subscription to events or data.
  bool hasFlowListener() const {
    return telemetrySocket_.load(std::memory_order_acquire) &&
           (allTelemetry_.load(std::memory_order_relaxed) || eventTelemetry_.load(std::memory_order_relaxed) ||
            dataTelemetryPortCount_.load(std::memory_order_relaxed) != 0);
  }
  // Whether a node's start and finish reports may reach anyone now: a
  // telemetry socket and a subscription to events.
  bool hasNodeListener() const {
    return telemetrySocket_.load(std::memory_order_acquire) &&
           (allTelemetry_.load(std::memory_order_relaxed) || eventTelemetry_.load(std::memory_order_relaxed));
  }

  void startSendingHeartbeat();
  void stopSendingAndCleanUpHeartbeat();

  // A port's details with "menuItems" added: one {"value", "name"} object
  // per allowed value of the enumeration `typeName` whose JSON form is a
  // string. Null when the type has no allowed values or the details aren't
  // JSON. A newly allocated text; the caller frees it.
  char *mergeEnumDetails(const char *typeName, const char *details);

  // Newly allocated texts from the composition, or null for an unknown port.
  char *getInputPortString(const char *portIdentifier, bool isInterprocess);
  char *getOutputPortString(const char *portIdentifier, bool isInterprocess);
  char *getInputPortSummary(const char *portIdentifier);
  char *getOutputPortSummary(const char *portIdentifier);

  // Every argument a control request may carry. A text frame of 0 bytes
  // arrives as null, and reaches the composition as the empty text.
  struct Request {
    int type = -1;
    int integer = 0;
    bool flags[2] = {false, false};
    char *texts[2] = {nullptr, nullptr};

    Request() = default;
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    ~Request() {
      free(texts[0]);
      free(texts[1]);
    }
    const char *text(int i) const { return texts[i] ? texts[i] : ""; }
  };
  // No request takes more frames than this, its type frame included.
  static constexpr size_t kMaxRequestFrames = 4;
  // Reads a request from the frames it arrived in, the type frame first
  // (frames past the request's own need only be counted). Empty when the
  // request is sound; otherwise why it must be rejected.
  static std::string decodeRequest(zmq_msg_t *frames, size_t frameCount, Request &request);

  // A socket file bound here, known by its identity, so that it is removed
  // only while it is still the one made here.
  struct MadeSocketFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };

 private:
  struct Reply;
  struct CompositionFunctions;
  struct Requests;
  // The frames a request came with ahead of its own: where its reply goes.
  using Envelope = std::vector<std::string>;

  ZemRuntimeState *runtimeState() const;
  bool isRegisteredPort(const char *portIdentifier) const;
  void watchRunnerPipe(int pipe, int wakeUp);
  void listenForControlOnce();
  bool receiveRequest(Envelope &envelope, Request &request, std::string &problem);
  void handleRequest(const Request &request, Reply &reply);
  void sendControlReply(const Envelope &envelope, int reply, void *messages, unsigned int messageCount);
  void sendTelemetry(int type, void *messages, unsigned int messageCount);
  bool isDataTelemetryPort(const char *portIdentifier);
  bool subscribeToPortData(const char *portIdentifier);
  void warnOfUnknownPort(const char *portIdentifier);
  void unsubscribeFromPortData(const char *portIdentifier);
  void unsubscribeFromAllTelemetry();
  const char *portUpdateSummary(const char *portIdentifier, const char *dataSummary);
  void closeSockets();
  void closeControlSocketLocked();

  ZemRuntimePersistentState *persistentState_;
  std::atomic<bool> connected_{false};
  void *messagingContext_ = nullptr;
  // The socket files bound, removed when the connection closes. Touched
  // only where the connection is opened and closed.
  std::vector<MadeSocketFile> madeSocketFiles_;

  // The control socket is used by listener passes on the control queue and,
  // at a forced quit, by the force-quit's thread: whoever holds the mutex.
  // A pass lets go of it while a request is being carried out.
  std::mutex controlSocketMutex_;
  void *controlSocket_ = nullptr;
  Envelope awaitingReply_;  // the envelope of the request being carried out; empty when none is
  bool warnedOfStrayMessages_ = false;
  void *selfReceiveSocket_ = nullptr;
  std::mutex selfSendMutex_;
  void *selfSendSocket_ = nullptr;
  // Read outside the telemetry queue as a quick test; used and closed on it.
  std::atomic<void *> telemetrySocket_{nullptr};

  zem::dispatch::Queue *controlQueue_;
  zem::dispatch::Queue *telemetryQueue_;
  zem::dispatch::TimerSource *controlTimer_ = nullptr;
  std::atomic<bool> controlTimerCancelled_{false};
  std::mutex heartbeatMutex_;  // the heartbeat timer, reset by a request while fini may end it
  zem::dispatch::TimerSource *heartbeatTimer_ = nullptr;
  zem::dispatch::Semaphore *controlCancelled_;
  zem::dispatch::Semaphore *heartbeatCancelled_;
  int runnerPipe_ = -1;
  std::thread runnerExitWatcher_;
  int runnerExitWakeUp_ = -1;  // an eventfd that ends the watch

  // Subscriptions: changed by control requests, read by telemetry calls on
  // any thread. Each request changes one flag or one port (unsubscribing
  // from all telemetry clears the flag and the ports under the lock), so a
  // reader sees every change whole. Only ports the composition has are
  // subscribed, so the set never outgrows the composition.
  std::atomic<bool> allTelemetry_{false};
  std::atomic<bool> eventTelemetry_{false};
  std::shared_mutex dataTelemetryMutex_;
  std::set<std::string, std::less<>> dataTelemetryPorts_;
  std::atomic<size_t> dataTelemetryPortCount_{0};  // lets the common case skip the lock
  // Ports asked for that the composition lacks, on the control queue: each
  // name is logged once, known by its hash, up to a bound; past it the
  // requests are only counted.
  std::unordered_set<size_t> unknownPortsNamed_;
  size_t unknownPortRequestsUnnamed_ = 0;

  CompositionFunctions *functions_;
};

extern "C" {

// Telemetry from generated code; the composition state leads to the
// communicator. The caller keeps its texts.
void zemSendNodeExecutionStarted(ZemCompositionState *compositionState, const char *nodeIdentifier);
void zemSendNodeExecutionFinished(ZemCompositionState *compositionState, const char *nodeIdentifier);
void zemSendInputPortsUpdated(ZemCompositionState *compositionState, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *dataSummary);
void zemSendOutputPortsUpdated(ZemCompositionState *compositionState, const char *portIdentifier, bool sentData,
                               const char *dataSummary);
void zemSendPublishedOutputPortsUpdated(ZemCompositionState *compositionState, const char *portName, bool sentData,
                                        const char *dataSummary);
void zemSendEventDropped(ZemCompositionState *compositionState, const char *portIdentifier);
void zemSendError(ZemCompositionState *compositionState, const char *message);
bool zemShouldSendPortDataTelemetry(ZemCompositionState *compositionState, const char *portIdentifier);
// False when no node or port report of an event would be sent now, so that
// the engine can skip building them; the reports themselves test again.
bool zemHasFlowTelemetryListener(ZemCompositionState *compositionState);
// False when a node's start and finish reports would not be sent now.
bool zemHasNodeTelemetryListener(ZemCompositionState *compositionState);

// A port's value as JSON text (interprocess: the form another process can
// read); newly allocated, freed by the caller; null for an unknown port.
char *zemGetInputPortString(ZemCompositionState *compositionState, const char *portIdentifier, bool isInterprocess);
char *zemGetOutputPortString(ZemCompositionState *compositionState, const char *portIdentifier, bool isInterprocess);

}  // extern "C"
