#include "runtime/runtime_communicator.h"

#include <dlfcn.h>
#include <json-c/json.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/messaging_library.h"
#include "base/telemetry.h"
#include "framework/heap.h"
#include "platform/signals/signals.h"
#include "runtime/node_registry.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"

namespace dispatch = zem::dispatch;

namespace {

// The composition functions that control requests need, in look-up order.
enum CompositionFunction {
  kInstanceInit,
  kInstanceTriggerStart,
  kInstanceTriggerStop,
  kSetInputPortValue,
  kFireTriggerPortEvent,
  kGetPortValue,
  kGetPublishedInputPortCount,
  kGetPublishedOutputPortCount,
  kGetPublishedInputPortNames,
  kGetPublishedOutputPortNames,
  kGetPublishedInputPortTypes,
  kGetPublishedOutputPortTypes,
  kGetPublishedInputPortDetails,
  kGetPublishedOutputPortDetails,
  kFirePublishedInputPortEvent,
  kSetPublishedInputPortValue,
  kGetPublishedInputPortValue,
  kGetPublishedOutputPortValue,
  kCompositionFunctionCount
};

constexpr const char *kCompositionFunctionNames[kCompositionFunctionCount] = {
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

// How zemGetPortValue should write a value.
enum PortValueKind { kSummary = 0, kJson = 1, kInterprocessJson = 2 };

constexpr const char *kInProcessEndpoint = "inproc://zem-runtime-self";

// A listener pass waits this long at most for a request, so that other work
// on the control queue (the listener's own cancellation at a stop) gets its
// turn without a wake-up of its own.
constexpr long kListenerPollMilliseconds = 100;

// The last reply or telemetry gets this long to leave when its socket
// closes; an absent or stuck runner never holds up the end of the process
// for longer.
constexpr int kLingerMilliseconds = 100;

// A frame larger than this ends the connection that sent it before it is
// taken in whole: no request needs more than a port identifier and a value
// as JSON.
constexpr int64_t kMaximumRequestFrameBytes = 4 << 20;
constexpr int64_t kMaximumSubscriptionBytes = 64 << 10;

// A request socket connected straight to the control socket puts nothing
// but the empty frame that ends its envelope ahead of its request; each
// device passed on the way adds one frame. A message with more than this is
// no runner's and is dropped.
constexpr size_t kMaximumEnvelopeFrames = 8;

// Ports the composition lacks named in the log, at most; subscriptions to
// further ones are counted.
constexpr size_t kMaximumUnknownPortsNamed = 256;

// Telemetry messages held for a runner that is slow to read them. The
// heartbeat alone (every millisecond until the runner slows it) filled the
// default queue of 1000 in a second, so a runner held up that long on a busy
// machine silently lost every other message sent meanwhile: node executions,
// port updates, errors, stop requests. This is room for half a minute of
// heartbeats (a few megabytes at most); beyond it the socket still drops
// rather than hold the composition up or grow without bound.
constexpr int kTelemetryQueuedMessages = 30000;

std::string errorText(int error) { return zem::messaging().strerror(error); }

// Empty when `url` names an endpoint that only this user can reach;
// otherwise why not.
//
// Only ipc:// is accepted. A socket file made readable and writable by its
// owner alone is guarded by the kernel's own access check before a single
// byte arrives. Loopback TCP is open to every user of the machine, and
// ZeroMQ's authentication hook names only a peer's address, not its
// connection: a check of each peer's owner in the kernel's socket table
// would have to turn the runner away whenever another user is connected.
std::string whyNotLocal(std::string_view url) {
  if (url.starts_with("ipc://")) {
    std::string_view path = url.substr(6);
    if (path.empty()) return "it names no socket file";
    // An abstract socket has no file whose access could be limited.
    if (path.front() == '@') return "an abstract socket can't be limited to this user";
    return "";
  }
  if (url.starts_with("tcp://")) return "every user of this machine can reach a TCP port, loopback included";
  return "its transport is not ipc://";
}

// Empty when a socket file may be made at the path an ipc:// URL names:
// nothing is there, or a socket nobody listens on (left by a process that
// ended). Otherwise why not. ZeroMQ's bind deletes whatever is at the path
// first, which would silently take a file, or another process's live
// socket, away from its owner. (What is made there between this look and
// the bind is not seen: the look is no lock.)
std::string whyPathTaken(std::string_view url) {
  if (!url.starts_with("ipc://")) return "";
  std::string path(url.substr(6));
  sockaddr_un address{};
  // A path too long for a socket address fails in the bind, with its reason.
  if (path.size() >= sizeof address.sun_path) return "";
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "";  // nothing there, or the bind says why not
  if (!S_ISSOCK(status.st_mode)) return "something that is not a socket is there";
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return "";
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.data(), path.size());
  int connected = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
  int error = errno;
  close(probe);
  if (connected == 0) return "another process is listening there";
  if (error == ECONNREFUSED) return "";  // stale
  if (error == EACCES || error == EPERM) return "a socket this user may not use is there";
  return "a socket that can't be checked is there (" + errorText(error) + ")";
}

void setLinger(void *socket, int milliseconds) {
  zem::messaging().setsockopt(socket, ZMQ_LINGER, &milliseconds, sizeof(milliseconds));
}

void setMaximumMessageSize(void *socket, int64_t bytes) {
  zem::messaging().setsockopt(socket, ZMQ_MAXMSGSIZE, &bytes, sizeof(bytes));
}

// Binds a control or telemetry socket to an ipc:// endpoint whose socket
// file is readable and writable by its owner only from the moment it
// exists: ZeroMQ creates the file inside zmq_bind, on the calling thread, so
// the bind runs on a thread of its own whose file-creation mask (unshared
// from the process's) admits nobody else. Other threads keep the process's
// mask. 0, or the error number; the file made is added to `made`.
int bindLocal(void *socket, const char *url, std::vector<ZemRuntimeCommunicator::MadeSocketFile> &made) {
  if (!socket) return zem::messaging().lastError();
  int result = 0;
  std::thread binder([&] {
    bool ownMask = unshare(CLONE_FS) == 0;
    // Without a mask of its own the thread changes the process's for the
    // moment of the bind; the file must never exist with a wider mode.
    mode_t previousMask = umask(0077);
    result = zem::messaging().bind(socket, url) == 0 ? 0 : zem::messaging().lastError();
    if (!ownMask) umask(previousMask);
    zemMemoryBarrier();
  });
  binder.join();
  if (result) return result;
  char endpoint[4096];
  size_t size = sizeof(endpoint);
  if (zem::messaging().getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size) == 0 && strncmp(endpoint, "ipc://", 6) == 0) {
    chmod(endpoint + 6, S_IRUSR | S_IWUSR);
    struct stat status;
    if (lstat(endpoint + 6, &status) == 0 && S_ISSOCK(status.st_mode)) {
      made.push_back({endpoint + 6, status.st_dev, status.st_ino});
      // Removed also when the process ends at once (a signal, or quick_exit
      // without closing the communicator): nobody else would.
      zem::signals::removeAtEnd(endpoint + 6, status.st_dev, status.st_ino);
    }
  }
  return 0;
}

// The line saying why the socket file of a runner's URL couldn't be made.
std::string bindFailure(const char *role, const char *url, int error) {
  std::string why = errorText(error);
  if (error == ENAMETOOLONG)
    why += " (a socket file's path may have at most " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
           " bytes)";
  else if (error == ENOENT)
    why += " (its folder doesn't exist)";
  return std::string("Error: The composition couldn't start because it couldn't make the socket file of the "
                     "runner's ") +
         role + " URL '" + ZemLog_quote(url) + "': " + why + ".\n";
}

// Removes the socket files still there as they were made; a file that
// another process has put in a place meanwhile stays.
void removeSocketFiles(std::vector<ZemRuntimeCommunicator::MadeSocketFile> &made) {
  for (const ZemRuntimeCommunicator::MadeSocketFile &file : made) {
    zem::signals::forget(file.device, file.inode);
    struct stat status;
    if (lstat(file.path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_dev == file.device &&
        status.st_ino == file.inode)
      unlink(file.path.c_str());
  }
  made.clear();
}

void closeSocket(void *&socket) {
  if (!socket) return;
  zem::messaging().close(socket);
  socket = nullptr;
}

// Messages for one send, built in place (a ZeroMQ message is never moved).
class Frames {
 public:
  explicit Frames(size_t capacity) { messages_.reserve(capacity); }
  ~Frames() {
    for (zmq_msg_t &message : messages_) zem::messaging().msg_close(&message);
  }
  Frames(const Frames &) = delete;
  Frames &operator=(const Frames &) = delete;

  void addText(const char *text) { zemInitMessageWithString(next(), text); }
  void addBool(bool value) { zemInitMessageWithBool(next(), value); }
  void addUnsignedInt64(uint64_t value) { zemInitMessageWithUnsignedInt64(next(), value); }

  // Hands the messages over to zemSend, which closes them.
  zmq_msg_t *release(unsigned int &count) {
    count = static_cast<unsigned int>(messages_.size());
    released_ = std::move(messages_);
    messages_.clear();
    return released_.data();
  }

 private:
  zmq_msg_t *next() {
    if (messages_.size() == messages_.capacity()) {
      std::vector<zmq_msg_t> grown;
      grown.reserve(messages_.capacity() * 2 + 1);
      for (zmq_msg_t &message : messages_) {
        grown.emplace_back();
        zem::messaging().msg_init(&grown.back());
        zem::messaging().msg_move(&grown.back(), &message);
        zem::messaging().msg_close(&message);
      }
      messages_.swap(grown);
    }
    messages_.emplace_back();
    return &messages_.back();
  }

  std::vector<zmq_msg_t> messages_;
  std::vector<zmq_msg_t> released_;  // kept alive until zemSend has used them
};

}  // namespace

struct ZemRuntimeCommunicator::Reply {
  int type = 0;
  Frames frames{4};
};

struct ZemRuntimeCommunicator::CompositionFunctions {
  void *symbols[kCompositionFunctionCount] = {};

  template <typename Function>
  Function get(CompositionFunction which) const {
    return reinterpret_cast<Function>(symbols[which]);
  }
};

// Each control request in one row: its frames, whether it needs the
// composition, and what carries it out. A handler adds its reply's frames to
// the reply, which has the request's number.
struct ZemRuntimeCommunicator::Requests {
  using Self = ZemRuntimeCommunicator;
  using Handler = void (*)(Self &, const Request &, Reply &);
  struct Row {
    int type;
    // The payload frames, in order: i an int, b a bool, t a text.
    std::string_view frames;
    // It calls into the composition, which must stay there meanwhile.
    bool usesComposition;
    Handler handle;
  };

  // Sends the composition's text and frees it.
  static void addOwnedText(Reply &reply, char *text) {
    reply.frames.addText(text);
    free(text);
  }
  static char *portValue(Self &self, const char *portIdentifier, PortValueKind kind) {
    return self.functions_->get<char *(*)(const char *, int)>(kGetPortValue)(portIdentifier, kind);
  }
  static int publishedCount(Self &self, CompositionFunction count) {
    return std::max(0, self.functions_->get<int (*)()>(count)());
  }

  static void stop(Self &self, const Request &request, Reply &) {
    self.runtimeState()->stopCompositionAsOrderedByRunner(request.flags[0], request.integer, request.flags[1]);
  }
  static void pause(Self &self, const Request &, Reply &) { self.runtimeState()->pauseComposition(); }
  static void unpause(Self &self, const Request &, Reply &) { self.runtimeState()->unpauseComposition(); }

  // Calls the composition function with the request's texts.
  template <CompositionFunction function>
  static void withText(Self &self, const Request &request, Reply &) {
    self.functions_->get<void (*)(const char *)>(function)(request.text(0));
  }
  template <CompositionFunction function>
  static void withTwoTexts(Self &self, const Request &request, Reply &) {
    self.functions_->get<void (*)(const char *, const char *)>(function)(request.text(0), request.text(1));
  }

  static void portValueAsJson(Self &self, const Request &request, Reply &reply) {
    addOwnedText(reply, portValue(self, request.text(0), request.flags[0] ? kInterprocessJson : kJson));
  }
  static void portSummary(Self &self, const Request &request, Reply &reply) {
    addOwnedText(reply, portValue(self, request.text(0), kSummary));
  }

  // One text per published port, from the composition's own array.
  template <CompositionFunction count, CompositionFunction texts>
  static void publishedTexts(Self &self, const Request &, Reply &reply) {
    int n = publishedCount(self, count);
    char **all = self.functions_->get<char **(*)()>(texts)();
    for (int i = 0; i < n; ++i) reply.frames.addText(all ? all[i] : nullptr);
  }
  // An enumerated input's details gain its menu items.
  static void publishedInputDetails(Self &self, const Request &, Reply &reply) {
    int count = publishedCount(self, kGetPublishedInputPortCount);
    char **types = self.functions_->get<char **(*)()>(kGetPublishedInputPortTypes)();
    char **details = self.functions_->get<char **(*)()>(kGetPublishedInputPortDetails)();
    for (int i = 0; i < count; ++i) {
      const char *portDetails = details ? details[i] : nullptr;
      char *merged = types && portDetails ? self.mergeEnumDetails(types[i], portDetails) : nullptr;
      if (merged)
        addOwnedText(reply, merged);
      else
        reply.frames.addText(portDetails);
    }
  }
  template <CompositionFunction function>
  static void publishedValue(Self &self, const Request &request, Reply &reply) {
    addOwnedText(reply, self.functions_->get<char *(*)(const char *, bool)>(function)(request.text(0),
                                                                                       request.flags[0]));
  }

  static void slowHeartbeat(Self &self, const Request &, Reply &) {
    std::lock_guard lock(self.heartbeatMutex_);
    if (self.heartbeatTimer_)
      dispatch::timerSet(self.heartbeatTimer_, dispatch::time(dispatch::kTimeNow, 0), 500 * dispatch::kNsecPerMsec,
                         10 * dispatch::kNsecPerMsec);
  }
  // A port the composition doesn't have gets the subscribe reply all the
  // same, with no summary: that is the reply a runner waits for.
  static void subscribeToPort(Self &self, const Request &request, Reply &reply) {
    if (self.subscribeToPortData(request.text(0)))
      addOwnedText(reply, portValue(self, request.text(0), kSummary));
    else
      reply.frames.addText(nullptr);
  }
  static void unsubscribeFromPort(Self &self, const Request &request, Reply &) {
    self.unsubscribeFromPortData(request.text(0));
  }
  template <std::atomic<bool> Self::*flag, bool value>
  static void setTelemetryFlag(Self &self, const Request &, Reply &) {
    (self.*flag) = value;
  }
  static void unsubscribeFromAll(Self &self, const Request &, Reply &) { self.unsubscribeFromAllTelemetry(); }

  static constexpr Row kRows[] = {
      {ZemControlRequestCompositionStop, "ibb", false, stop},
      {ZemControlRequestCompositionPause, "", false, pause},
      {ZemControlRequestCompositionUnpause, "", false, unpause},
      {ZemControlRequestInputPortValueModify, "tt", true, withTwoTexts<kSetInputPortValue>},
      {ZemControlRequestInputPortValueRetrieve, "bt", true, portValueAsJson},
      {ZemControlRequestOutputPortValueRetrieve, "bt", true, portValueAsJson},
      {ZemControlRequestInputPortSummaryRetrieve, "t", true, portSummary},
      {ZemControlRequestOutputPortSummaryRetrieve, "t", true, portSummary},
      {ZemControlRequestTriggerPortFireEvent, "t", true, withText<kFireTriggerPortEvent>},
      {ZemControlRequestPublishedInputPortNamesRetrieve, "", true,
       publishedTexts<kGetPublishedInputPortCount, kGetPublishedInputPortNames>},
      {ZemControlRequestPublishedOutputPortNamesRetrieve, "", true,
       publishedTexts<kGetPublishedOutputPortCount, kGetPublishedOutputPortNames>},
      {ZemControlRequestPublishedInputPortTypesRetrieve, "", true,
       publishedTexts<kGetPublishedInputPortCount, kGetPublishedInputPortTypes>},
      {ZemControlRequestPublishedInputPortDetailsRetrieve, "", true, publishedInputDetails},
      {ZemControlRequestPublishedOutputPortTypesRetrieve, "", true,
       publishedTexts<kGetPublishedOutputPortCount, kGetPublishedOutputPortTypes>},
      {ZemControlRequestPublishedOutputPortDetailsRetrieve, "", true,
       publishedTexts<kGetPublishedOutputPortCount, kGetPublishedOutputPortDetails>},
      {ZemControlRequestPublishedInputPortFireEvent, "t", true, withText<kFirePublishedInputPortEvent>},
      {ZemControlRequestPublishedInputPortValueModify, "tt", true, withTwoTexts<kSetPublishedInputPortValue>},
      {ZemControlRequestPublishedInputPortValueRetrieve, "bt", true, publishedValue<kGetPublishedInputPortValue>},
      {ZemControlRequestPublishedOutputPortValueRetrieve, "bt", true, publishedValue<kGetPublishedOutputPortValue>},
      {ZemControlRequestSlowHeartbeat, "", false, slowHeartbeat},
      {ZemControlRequestInputPortTelemetrySubscribe, "t", true, subscribeToPort},
      {ZemControlRequestOutputPortTelemetrySubscribe, "t", true, subscribeToPort},
      {ZemControlRequestInputPortTelemetryUnsubscribe, "t", false, unsubscribeFromPort},
      {ZemControlRequestOutputPortTelemetryUnsubscribe, "t", false, unsubscribeFromPort},
      {ZemControlRequestEventTelemetrySubscribe, "", false, setTelemetryFlag<&Self::eventTelemetry_, true>},
      {ZemControlRequestEventTelemetryUnsubscribe, "", false, setTelemetryFlag<&Self::eventTelemetry_, false>},
      {ZemControlRequestAllTelemetrySubscribe, "", false, setTelemetryFlag<&Self::allTelemetry_, true>},
      {ZemControlRequestAllTelemetryUnsubscribe, "", false, unsubscribeFromAll},
  };

  // Row n is request n's, and each fits in kMaxRequestFrames with its type.
  static constexpr bool isSound() {
    for (size_t i = 0; i < std::size(kRows); ++i)
      if (kRows[i].type != static_cast<int>(i) || kRows[i].frames.size() >= kMaxRequestFrames) return false;
    return true;
  }
};

ZemRuntimeCommunicator::ZemRuntimeCommunicator(ZemRuntimePersistentState *persistentState)
    : persistentState_(persistentState),
      controlQueue_(dispatch::queueCreate("org.zem.runtime.control")),
      telemetryQueue_(dispatch::queueCreate("org.zem.runtime.telemetry")),
      controlCancelled_(dispatch::semaphoreCreate(0)),
      heartbeatCancelled_(dispatch::semaphoreCreate(0)),
      functions_(new CompositionFunctions) {}

ZemRuntimeCommunicator::~ZemRuntimeCommunicator() {
  stopListeningForRunnerExit();
  dispatch::release(controlQueue_);
  dispatch::release(telemetryQueue_);
  dispatch::release(controlCancelled_);
  dispatch::release(heartbeatCancelled_);
  delete functions_;
}

ZemRuntimeState *ZemRuntimeCommunicator::runtimeState() const {
  return persistentState_ ? persistentState_->runtimeState : nullptr;
}

// By name in the executable handed in: the composition is built apart from the runtime.
void ZemRuntimeCommunicator::updateCompositionSymbols(void *executableHandle) {
  for (int i = 0; i < kCompositionFunctionCount; ++i) {
    dlerror();
    functions_->symbols[i] = dlsym(executableHandle, kCompositionFunctionNames[i]);
    if (!functions_->symbols[i]) {
      const char *error = dlerror();
      throw std::runtime_error(std::string("The composition couldn't be started because its ") +
                               kCompositionFunctionNames[i] + "() function couldn't be found : " +
                               (error ? error : ""));
    }
  }
}

// ---- Connection -------------------------------------------------------------

void ZemRuntimeCommunicator::openConnection(void *messagingContext, const char *controlUrl,
                                            const char *telemetryUrl, int runnerPipe) {
  runnerPipe_ = runnerPipe;
  if (!controlUrl && !telemetryUrl) return;

  // A runner needs both sockets: one alone is a mistake to point out, not
  // to run without. Each URL given is checked on its own all the same.
  std::string refusal;
  if (!controlUrl || !telemetryUrl)
    refusal += std::string("Error: The composition couldn't start because it was given a ") +
               (controlUrl ? "control URL (--zem-control) without a telemetry URL (--zem-telemetry)"
                           : "telemetry URL (--zem-telemetry) without a control URL (--zem-control)") +
               "; a runner connects through both.\n";
  // Whoever can reach these sockets can stop the composition and read and
  // change its ports: only this machine's user may.
  for (auto [role, url] : {std::pair{"control", controlUrl}, std::pair{"telemetry", telemetryUrl}}) {
    if (!url) continue;
    std::string why = whyNotLocal(url);
    if (!why.empty()) {
      refusal += std::string("Error: The composition couldn't start because the runner's ") + role + " URL '" +
                 ZemLog_quote(url) + "' is not a local endpoint (" + why +
                 "); connect over ipc:// with a socket file path, such as ipc:///tmp/runner/control.\n";
      continue;
    }
    why = whyPathTaken(url);
    if (!why.empty())
      refusal += std::string("Error: The composition couldn't start because the path of the runner's ") + role +
                 " URL '" + ZemLog_quote(url) + "' is taken: " + why +
                 ". It is left as it is; give a path of its own.\n";
  }
  if (!refusal.empty()) throw std::runtime_error(refusal);
  if (!zem::messaging().loaded)
    throw std::runtime_error(
        "Error: The composition couldn't start because the messaging library it talks to the runner with couldn't "
        "be loaded.\n");

  connected_ = true;
  bool ownsContext = !messagingContext;
  if (!messagingContext) {
    messagingContext = zem::messaging().ctx_new();
    zem::messaging().ctx_set(messagingContext, ZMQ_IO_THREADS, 1);
  }
  messagingContext_ = messagingContext;

  void *telemetrySocket = zem::messaging().socket(messagingContext_, ZMQ_PUB);
  {
    // Not a reply socket: the library's own keeps one state for all its
    // connections, and a message without a sound envelope from a connection
    // that has since failed (a stray writer's bytes) left it so that the
    // next runner's request got its reply sent nowhere. The envelope is
    // read and written here instead.
    std::lock_guard lock(controlSocketMutex_);
    controlSocket_ = zem::messaging().socket(messagingContext_, ZMQ_ROUTER);
    awaitingReply_.clear();
  }
  if (controlSocket_) {
    setLinger(controlSocket_, kLingerMilliseconds);
    setMaximumMessageSize(controlSocket_, kMaximumRequestFrameBytes);
  }
  if (telemetrySocket) {
    setLinger(telemetrySocket, kLingerMilliseconds);
    // The runner sends only subscriptions here.
    setMaximumMessageSize(telemetrySocket, kMaximumSubscriptionBytes);
    int queued = kTelemetryQueuedMessages;  // before the bind: the runner's link takes it then
    zem::messaging().setsockopt(telemetrySocket, ZMQ_SNDHWM, &queued, sizeof(queued));
  }

  std::string error;
  if (int failure = bindLocal(controlSocket_, controlUrl, madeSocketFiles_))
    error += bindFailure("control", controlUrl, failure);

  selfReceiveSocket_ = zem::messaging().socket(messagingContext_, ZMQ_PAIR);
  if (selfReceiveSocket_) setLinger(selfReceiveSocket_, 0);
  if (!selfReceiveSocket_ || zem::messaging().bind(selfReceiveSocket_, kInProcessEndpoint) != 0)
    error += "Error: Couldn't bind self-receive socket: " + errorText(zem::messaging().lastError()) + " " +
             std::to_string(zem::messaging().lastError()) + "\n";

  {
    std::lock_guard lock(selfSendMutex_);
    selfSendSocket_ = zem::messaging().socket(messagingContext_, ZMQ_PAIR);
    if (selfSendSocket_) setLinger(selfSendSocket_, 0);
    if (!selfSendSocket_ || zem::messaging().connect(selfSendSocket_, kInProcessEndpoint) != 0)
      error += "Error: Couldn't connect self-send socket: " + errorText(zem::messaging().lastError()) + " " +
               std::to_string(zem::messaging().lastError()) + "\n";
  }

  if (int failure = bindLocal(telemetrySocket, telemetryUrl, madeSocketFiles_))
    error += bindFailure("telemetry", telemetryUrl, failure);

  if (error.empty()) {
    telemetrySocket_ = telemetrySocket;
    return;
  }

  // Nothing stays open, so that a later attempt starts afresh.
  closeSocket(telemetrySocket);
  closeSockets();
  if (ownsContext) zem::messaging().ctx_term(messagingContext_);
  messagingContext_ = nullptr;
  connected_ = false;
  removeSocketFiles(madeSocketFiles_);
  throw std::runtime_error(error);
}

void ZemRuntimeCommunicator::closeSockets() {
  {
    std::lock_guard lock(controlSocketMutex_);
    closeControlSocketLocked();
  }
  {
    std::lock_guard lock(selfSendMutex_);
    closeSocket(selfSendSocket_);
  }
  closeSocket(selfReceiveSocket_);
}

void ZemRuntimeCommunicator::closeControlSocketLocked() {
  closeSocket(controlSocket_);
  awaitingReply_.clear();
}

void ZemRuntimeCommunicator::closeConnection() {
  // Also after the runner-pipe watcher has cleared the flag: the context
  // still has to end.
  if (messagingContext_) {
    zem::messaging().ctx_term(messagingContext_);
    messagingContext_ = nullptr;
  }
  connected_ = false;
  // The sockets are closed: what they left in the file system goes too.
  removeSocketFiles(madeSocketFiles_);
}

// ---- Control ----------------------------------------------------------------

void ZemRuntimeCommunicator::startListeningForControl() {
  if (!controlSocket_) return;
  controlTimerCancelled_ = false;
  controlTimer_ = dispatch::timerCreate(controlQueue_, ZemEventLoop_getDispatchStrictMask());
  dispatch::timerSet(controlTimer_, dispatch::time(dispatch::kTimeNow, 0), dispatch::kNsecPerMsec,
                     dispatch::kNsecPerMsec);
  dispatch::timerSetEventHandler(controlTimer_, [this] { listenForControlOnce(); });
  dispatch::timerSetCancelHandler(controlTimer_, [this] {
    runtimeState()->breakOutOfEventLoop();
    dispatch::semaphoreSignal(controlCancelled_);
  });
  dispatch::timerResume(controlTimer_);
}

bool ZemRuntimeCommunicator::stopListeningForControl() {
  if (!controlTimer_) return false;
  if (!controlTimerCancelled_.exchange(true)) dispatch::timerCancel(controlTimer_);
  return true;
}

void ZemRuntimeCommunicator::interruptListeningForControl() {
  std::lock_guard lock(selfSendMutex_);
  if (!selfSendSocket_) return;
  zmq_msg_t message;
  zem::messaging().msg_init_size(&message, 1);
  *static_cast<char *>(zem::messaging().msg_data(&message)) = 0;
  // Wake-ups pile up while no pass runs (the control queue busy with a long
  // request, or the listener cancelled). A full pipe already holds one that
  // will wake the next pass; waiting for room could block a worker that the
  // stop under way waits for.
  if (zem::messaging().msg_send(&message, selfSendSocket_, ZMQ_DONTWAIT) < 0 && zem::messaging().lastError() != EAGAIN) {
    int error = zem::messaging().lastError();
    ZemLog("ZemRuntimeCommunicator.cc", 956, "interruptListeningForControl", "Couldn't break: %s (%d)",
           zem::messaging().strerror(error), error);
  }
  zem::messaging().msg_close(&message);
}

void ZemRuntimeCommunicator::cleanUpControl() {
  if (controlTimer_) {
    // A finish that no stop preceded never cancelled the listener.
    stopListeningForControl();
    dispatch::semaphoreWait(controlCancelled_, dispatch::kTimeForever);
    dispatch::release(controlTimer_);
    controlTimer_ = nullptr;
  }
  dispatch::sync(controlQueue_, [this] {
    std::lock_guard lock(controlSocketMutex_);
    closeControlSocketLocked();
    if (unknownPortRequestsUnnamed_)
      ZEM_LOG("Warning: Didn't subscribe to ports the composition doesn't have %zu more times; past %zu such "
              "ports, they were counted, not named.",
              unknownPortRequestsUnnamed_, kMaximumUnknownPortsNamed);
    unknownPortRequestsUnnamed_ = 0;
  });
  closeSockets();
}

void ZemRuntimeCommunicator::sendCompositionStoppingAndCloseControl() {
  std::lock_guard lock(controlSocketMutex_);
  if (!controlSocket_) return;
  // Only a request received can be answered.
  if (!awaitingReply_.empty()) sendControlReply(awaitingReply_, ZemControlReplyCompositionStopping, nullptr, 0);
  closeControlSocketLocked();
}

// The envelope first, so that the reply goes where the request came from,
// then the empty frame that ends it. A runner that is gone, or too far
// behind to take the reply, loses it; the socket never waits for it.
void ZemRuntimeCommunicator::sendControlReply(const Envelope &envelope, int reply, void *messages,
                                              unsigned int messageCount) {
  for (size_t i = 0; i <= envelope.size(); ++i) {
    zmq_msg_t frame;
    if (i < envelope.size()) {
      zem::messaging().msg_init_size(&frame, envelope[i].size());
      memcpy(zem::messaging().msg_data(&frame), envelope[i].data(), envelope[i].size());
    } else {
      zem::messaging().msg_init(&frame);
    }
    zem::messaging().msg_send(&frame, controlSocket_, ZMQ_SNDMORE | ZMQ_DONTWAIT);
    zem::messaging().msg_close(&frame);
  }
  zemSend("ZemControl", controlSocket_, reply, static_cast<zmq_msg_t *>(messages), messageCount, false, nullptr);
}

// One pass of the listener, on the control queue. The socket is held while
// it is read and answered, not while the request is carried out (a stop can
// take long, and the forced quit must then still be able to answer).
void ZemRuntimeCommunicator::listenForControlOnce() {
  zemMemoryBarrier();
  Request request;
  {
    std::lock_guard lock(controlSocketMutex_);
    if (!controlSocket_) return;
    zmq_pollitem_t items[2] = {{controlSocket_, 0, ZMQ_POLLIN, 0}, {selfReceiveSocket_, 0, ZMQ_POLLIN, 0}};
    int ready;
    {
      // Pass after pass, this wait would otherwise hold a processor's slot
      // of the pool, the only one on a machine of one processor.
      dispatch::BlockingScope waiting;
      ready = zem::messaging().poll(items, 2, kListenerPollMilliseconds);
    }
    if (ready <= 0) return;

    // Wake-ups are consumed, so that the next pass waits again.
    if (items[1].revents & ZMQ_POLLIN) {
      zmq_msg_t wakeUp;
      zem::messaging().msg_init(&wakeUp);
      while (zem::messaging().msg_recv(&wakeUp, selfReceiveSocket_, ZMQ_DONTWAIT) >= 0) {
      }
      zem::messaging().msg_close(&wakeUp);
    }
    if (!(items[0].revents & ZMQ_POLLIN)) return;

    std::string problem;
    Envelope envelope;
    if (!receiveRequest(envelope, request, problem)) return;
    if (!problem.empty()) {
      ZEM_LOG("Warning: Rejected a control request from the runner: %s", problem.c_str());
      Frames frames(1);
      frames.addText(problem.c_str());
      unsigned int count;
      zmq_msg_t *messages = frames.release(count);
      sendControlReply(envelope, ZemControlReplyRequestRejected, messages, count);
      return;
    }
    awaitingReply_ = std::move(envelope);
  }

  Reply reply;
  reply.type = request.type;
  handleRequest(request, reply);

  std::lock_guard lock(controlSocketMutex_);
  // The forced quit may have answered and closed the socket meanwhile.
  if (!controlSocket_ || awaitingReply_.empty()) return;
  Envelope envelope = std::move(awaitingReply_);
  awaitingReply_.clear();
  unsigned int count;
  zmq_msg_t *messages = reply.frames.release(count);
  sendControlReply(envelope, reply.type, messages, count);
}

// Reads every frame of one message: a message arrives whole, so none is
// waited for. False when nothing could be received, or when the message
// lacks a request's envelope (the frames up to an empty one): no request
// socket sent it, so nobody waits for an answer, and it is dropped.
// Otherwise true, with `problem` saying what was wrong with a request that
// must be rejected.
bool ZemRuntimeCommunicator::receiveRequest(Envelope &envelope, Request &request, std::string &problem) {
  // One frame past the most a request takes shows that there were too many;
  // the rest are only drained.
  zmq_msg_t frames[kMaxRequestFrames + 1];
  size_t count = 0;
  bool inEnvelope = true, envelopeTooLong = false, more = true, received = true;
  while (more) {
    zmq_msg_t scratch;
    zmq_msg_t *frame = !inEnvelope && count < kMaxRequestFrames + 1 ? &frames[count] : &scratch;
    zem::messaging().msg_init(frame);
    if (zem::messaging().msg_recv(frame, controlSocket_, ZMQ_DONTWAIT) < 0) {
      int error = zem::messaging().lastError();
      zem::messaging().msg_close(frame);
      if (error != EAGAIN && error != EINTR && error != ETERM)
        ZEM_LOG("Error: Couldn't receive a control request: %s", zem::messaging().strerror(error));
      received = false;
      break;
    }
    more = zem::messaging().msg_more(frame);
    if (frame != &scratch) {
      ++count;
      continue;
    }
    if (inEnvelope) {
      size_t size = zem::messaging().msg_size(frame);
      // The socket's own first frame, naming the connection, is never empty.
      if (size == 0 && !envelope.empty())
        inEnvelope = false;
      else if (envelope.size() < kMaximumEnvelopeFrames)
        envelope.emplace_back(static_cast<const char *>(zem::messaging().msg_data(frame)), size);
      else
        envelopeTooLong = true;
    }
    zem::messaging().msg_close(frame);
  }
  bool answerable = received && !inEnvelope && !envelopeTooLong;
  if (answerable) problem = decodeRequest(frames, count, request);
  for (size_t i = 0; i < count; ++i) zem::messaging().msg_close(&frames[i]);
  if (received && !answerable && !warnedOfStrayMessages_) {
    warnedOfStrayMessages_ = true;
    ZEM_LOG("Warning: Dropped a message on the control socket that no runner sends (it lacks a request's "
            "envelope); later ones are dropped without a word.");
  }
  return answerable;
}

std::string ZemRuntimeCommunicator::decodeRequest(zmq_msg_t *frames, size_t frameCount, Request &request) {
  if (frameCount == 0) return "the request has no frames";
  size_t typeSize = zem::messaging().msg_size(&frames[0]);
  int32_t type = 0;
  if (typeSize != sizeof(type))
    return "the request's type frame has " + std::to_string(typeSize) + " bytes instead of 4";
  memcpy(&type, zem::messaging().msg_data(&frames[0]), sizeof(type));
  if (type < 0 || type >= static_cast<int32_t>(std::size(Requests::kRows)))
    return "the request type " + std::to_string(type) + " is unknown";

  request.type = type;
  std::string_view kinds = Requests::kRows[type].frames;
  size_t frame = 1;
  int flag = 0, text = 0;
  for (char kind : kinds) {
    if (frame >= frameCount) return "request " + std::to_string(type) + " lacks its frame " + std::to_string(frame);
    zmq_msg_t *message = &frames[frame];
    char *error = nullptr;
    switch (kind) {
      case 'i': {
        int32_t value = 0;
        zemCopyFixedSizeFromMessage(message, &value, sizeof(value), &error);
        request.integer = value;
        break;
      }
      case 'b': {
        char byte = 0;
        zemCopyFixedSizeFromMessage(message, &byte, 1, &error);
        request.flags[flag++] = byte != 0;
        break;
      }
      case 't': request.texts[text++] = zemCopyStringFromMessage(message); break;
    }
    if (error) {
      std::string problem = "request " + std::to_string(type) + ", frame " + std::to_string(frame) + ": " + error;
      free(error);
      return problem;
    }
    ++frame;
  }
  if (frameCount > frame) return "request " + std::to_string(type) + " has more frames than it takes";
  return "";
}

void ZemRuntimeCommunicator::handleRequest(const Request &request, Reply &reply) {
  static_assert(Requests::isSound());
  const Requests::Row &row = Requests::kRows[request.type];
  // Requests that call into the composition do so while it is there: a
  // stop ordered elsewhere meanwhile takes it down only after them.
  std::shared_lock<std::shared_mutex> compositionUse;
  if (row.usesComposition) {
    bool isAvailable = false;
    if (ZemRuntimeState *state = runtimeState()) compositionUse = state->useComposition(isAvailable);
    if (!isAvailable) {
      reply.type = ZemControlReplyRequestRejected;
      reply.frames.addText("the composition has stopped");
      return;
    }
  }
  row.handle(*this, request, reply);
}

bool ZemRuntimeCommunicator::isRegisteredPort(const char *portIdentifier) const {
  ZemNodeRegistry *registry = persistentState_ ? persistentState_->nodeRegistry : nullptr;
  return registry && portIdentifier && *portIdentifier && registry->isPortRegistered(portIdentifier);
}

char *ZemRuntimeCommunicator::mergeEnumDetails(const char *typeName, const char *details) {
  // Every type that offers allowed values is a scalar that travels in one
  // integer register, so one signature serves them all.
  using Value = uint64_t;
  using List = void *;
  std::string type = typeName ? typeName : "";
  void *symbols[5];
  const std::string names[5] = {type + "_getAllowedValues", type + "_getJson", type + "_getSummary",
                                "ZemListGetCount_" + type, "ZemListGetValue_" + type};
  // By name: the runtime links no data type; a type offers menu items by exporting these.
  for (int i = 0; i < 5; ++i)
    if (!(symbols[i] = dlsym(RTLD_DEFAULT, names[i].c_str()))) return nullptr;
  auto getAllowedValues = reinterpret_cast<List (*)()>(symbols[0]);
  auto getJson = reinterpret_cast<json_object *(*)(Value)>(symbols[1]);
  auto getSummary = reinterpret_cast<char *(*)(Value)>(symbols[2]);
  auto getCount = reinterpret_cast<uint64_t (*)(List)>(symbols[3]);
  auto getValue = reinterpret_cast<Value (*)(List, uint64_t)>(symbols[4]);

  json_object *parsed = details ? json_tokener_parse(details) : nullptr;
  if (!parsed) return nullptr;
  if (!json_object_is_type(parsed, json_type_object)) {
    json_object_put(parsed);
    return nullptr;
  }

  List list = getAllowedValues();
  ZemRetain(list);
  uint64_t count = getCount(list);
  json_object *menuItems = json_object_new_array();
  for (uint64_t position = 1; position <= count; ++position) {
    Value value = getValue(list, position);
    json_object *valueJson = getJson(value);
    if (!json_object_is_type(valueJson, json_type_string)) {
      json_object_put(valueJson);
      continue;
    }
    char *summary = getSummary(value);
    json_object *item = json_object_new_object();
    json_object_object_add(item, "value", valueJson);
    json_object_object_add(item, "name", json_object_new_string(summary ? summary : ""));
    free(summary);
    json_object_array_add(menuItems, item);
  }
  ZemRelease(list);

  json_object_object_add(parsed, "menuItems", menuItems);
  char *merged = strdup(json_object_to_json_string(parsed));
  json_object_put(parsed);
  return merged;
}

char *ZemRuntimeCommunicator::getInputPortString(const char *portIdentifier, bool isInterprocess) {
  auto getPortValue = functions_->get<char *(*)(const char *, int)>(kGetPortValue);
  return getPortValue ? getPortValue(portIdentifier, isInterprocess ? kInterprocessJson : kJson) : nullptr;
}

char *ZemRuntimeCommunicator::getOutputPortString(const char *portIdentifier, bool isInterprocess) {
  return getInputPortString(portIdentifier, isInterprocess);
}

char *ZemRuntimeCommunicator::getInputPortSummary(const char *portIdentifier) {
  auto getPortValue = functions_->get<char *(*)(const char *, int)>(kGetPortValue);
  return getPortValue ? getPortValue(portIdentifier, kSummary) : nullptr;
}

char *ZemRuntimeCommunicator::getOutputPortSummary(const char *portIdentifier) {
  return getInputPortSummary(portIdentifier);
}

// ---- Runner pipe --------------------------------------------------------------

void ZemRuntimeCommunicator::startListeningForRunnerExit() {
  if (runnerPipe_ < 0) return;
  stopListeningForRunnerExit();  // a run not finished before this one began had its own
  int wakeUp = eventfd(0, EFD_CLOEXEC);
  if (wakeUp < 0) {
    ZEM_LOG("Warning: Couldn't watch the runner pipe %d: %s", runnerPipe_, strerror(errno));
    return;
  }
  runnerExitWakeUp_ = wakeUp;
  runnerExitWatcher_ = std::thread([this, pipe = runnerPipe_, wakeUp] { watchRunnerPipe(pipe, wakeUp); });
}

void ZemRuntimeCommunicator::stopListeningForRunnerExit() {
  if (!runnerExitWatcher_.joinable()) return;
  uint64_t one = 1;
  while (write(runnerExitWakeUp_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  runnerExitWatcher_.join();
  close(runnerExitWakeUp_);
  runnerExitWakeUp_ = -1;
}

void ZemRuntimeCommunicator::watchRunnerPipe(int pipe, int wakeUp) {
  for (;;) {
    pollfd items[2] = {{pipe, POLLIN, 0}, {wakeUp, POLLIN, 0}};
    if (poll(items, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ZEM_LOG("Warning: Couldn't watch the runner pipe %d: %s", pipe, strerror(errno));
      return;
    }
    if (items[1].revents) return;  // the run is finishing
    if (items[0].revents & POLLNVAL) {
      ZEM_LOG("Warning: Couldn't watch the runner pipe %d: it isn't open.", pipe);
      return;
    }
    if (!items[0].revents) continue;
    char byte;
    ssize_t got = read(pipe, &byte, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // Retrying any other failure would only spin.
      ZEM_LOG("Warning: Couldn't watch the runner pipe %d: %s", pipe, strerror(errno));
      return;
    }
    break;  // end of file or a byte: the runner has gone, or asks us to go
  }
  connected_ = false;
  runtimeState()->stopCompositionAsRunnerWentAway();
}

// ---- Telemetry ----------------------------------------------------------------

void ZemRuntimeCommunicator::sendTelemetry(int type, void *messages, unsigned int messageCount) {
  auto *frames = static_cast<zmq_msg_t *>(messages);
  dispatch::sync(telemetryQueue_, [&] {
    void *socket = telemetrySocket_.load();
    if (!socket) {
      for (unsigned int i = 0; i < messageCount; ++i) zem::messaging().msg_close(&frames[i]);
      return;
    }
    zemMemoryBarrier();
    zemSend("ZemTelemetry", socket, type, frames, messageCount, true, nullptr);
  });
}

// Only ports the composition has are kept: the set stays as small as the
// composition, whatever a runner sends.
bool ZemRuntimeCommunicator::subscribeToPortData(const char *portIdentifier) {
  if (!isRegisteredPort(portIdentifier)) {
    warnOfUnknownPort(portIdentifier);
    return false;
  }
  std::unique_lock lock(dataTelemetryMutex_);
  dataTelemetryPorts_.emplace(portIdentifier);
  dataTelemetryPortCount_ = dataTelemetryPorts_.size();
  return true;
}

// Once per port name, so that a runner asking again and again (or for ever
// new names) can't flood the log; the names remembered are bounded too.
void ZemRuntimeCommunicator::warnOfUnknownPort(const char *portIdentifier) {
  size_t hash = std::hash<std::string_view>{}(portIdentifier ? portIdentifier : "");
  if (unknownPortsNamed_.contains(hash)) return;
  if (unknownPortsNamed_.size() >= kMaximumUnknownPortsNamed) {
    ++unknownPortRequestsUnnamed_;
    return;
  }
  unknownPortsNamed_.insert(hash);
  ZEM_LOG("Warning: Didn't subscribe to the port '%s', which the composition doesn't have.",
          ZemLog_quote(portIdentifier).c_str());
}

void ZemRuntimeCommunicator::unsubscribeFromPortData(const char *portIdentifier) {
  std::unique_lock lock(dataTelemetryMutex_);
  auto found = dataTelemetryPorts_.find(std::string_view(portIdentifier));
  if (found != dataTelemetryPorts_.end()) dataTelemetryPorts_.erase(found);
  dataTelemetryPortCount_ = dataTelemetryPorts_.size();
}

// Unsubscribing from everything leaves no port subscribed either. The ports
// go before the flag, which telemetry reads first: a message is built wholly
// before or wholly after the change.
void ZemRuntimeCommunicator::unsubscribeFromAllTelemetry() {
  {
    std::unique_lock lock(dataTelemetryMutex_);
    dataTelemetryPorts_.clear();
    dataTelemetryPortCount_ = 0;
  }
  allTelemetry_ = false;
}

bool ZemRuntimeCommunicator::isDataTelemetryPort(const char *portIdentifier) {
  if (dataTelemetryPortCount_.load(std::memory_order_acquire) == 0 || !portIdentifier) return false;
  std::shared_lock lock(dataTelemetryMutex_);
  return dataTelemetryPorts_.find(std::string_view(portIdentifier)) != dataTelemetryPorts_.end();
}

bool ZemRuntimeCommunicator::shouldSendPortDataTelemetry(const char *portIdentifier) {
  return allTelemetry_ || isDataTelemetryPort(portIdentifier);
}

// A port's updates go to whoever listens for events; its data summary only
// to those asking for all data or for this port's. Null: nothing is sent.
const char *ZemRuntimeCommunicator::portUpdateSummary(const char *portIdentifier, const char *dataSummary) {
  if (!telemetrySocket_.load()) return nullptr;
  const bool withData = shouldSendPortDataTelemetry(portIdentifier);
  if (!withData && !eventTelemetry_) return nullptr;
  return withData && dataSummary ? dataSummary : "";
}

namespace {

// Builds and sends one telemetry message of text, bool and u64 frames.
template <typename Build>
void sendBuilt(ZemRuntimeCommunicator *communicator, void (ZemRuntimeCommunicator::*send)(int, void *, unsigned int),
               int type, size_t capacity, Build build) {
  Frames frames(capacity);
  build(frames);
  unsigned int count;
  zmq_msg_t *messages = frames.release(count);
  (communicator->*send)(type, messages, count);
}

}  // namespace

void ZemRuntimeCommunicator::sendNodeExecutionStarted(const char *nodeIdentifier) {
  if (!telemetrySocket_.load() || !(allTelemetry_ || eventTelemetry_)) return;
  sendBuilt(this, &ZemRuntimeCommunicator::sendTelemetry, ZemTelemetryNodeExecutionStarted, 1,
            [&](Frames &frames) { frames.addText(nodeIdentifier); });
}

void ZemRuntimeCommunicator::sendNodeExecutionFinished(const char *nodeIdentifier) {
  if (!telemetrySocket_.load() || !(allTelemetry_ || eventTelemetry_)) return;
  sendBuilt(this, &ZemRuntimeCommunicator::sendTelemetry, ZemTelemetryNodeExecutionFinished, 1,
            [&](Frames &frames) { frames.addText(nodeIdentifier); });
}

void ZemRuntimeCommunicator::sendInputPortsUpdated(const char *portIdentifier, bool receivedEvent, bool receivedData,
                                                   const char *dataSummary) {
  const char *summary = portUpdateSummary(portIdentifier, dataSummary);
  if (!summary) return;
  sendBuilt(this, &ZemRuntimeCommunicator::sendTelemetry, ZemTelemetryInputPortsUpdated, 4, [&](Frames &frames) {
    frames.addText(portIdentifier);
    frames.addBool(receivedEvent);
    frames.addBool(receivedData);
    frames.addText(summary);
  });
}

void ZemRuntimeCommunicator::sendOutputPortsUpdated(const char *portIdentifier, bool sentData,
                                                    const char *dataSummary) {
  const char *summary = portUpdateSummary(portIdentifier, dataSummary);
  if (!summary) return;
  sendBuilt(this, &ZemRuntimeCommunicator::sendTelemetry, ZemTelemetryOutputPortsUpdated, 3, [&](Frames &frames) {
    frames.addText(portIdentifier);
    frames.addBool(sentData);
    frames.addText(summary);
  });
}

void ZemRuntimeCommunicator::sendPublishedOutputPortsUpdated(const char *portName, bool sentData,
                                                             const char *dataSummary) {
  if (!telemetrySocket_.load()) return;
  sendBuilt(this, &ZemRuntimeCommunicator::sendTelemetry, ZemTelemetryPublishedOutputPortsUpdated, 3,
            [&](Frames &frames) {
              frames.addText(portName);
              frames.addBool(sentData);
              frames.addText(dataSummary ? dataSummary : "");
            });
}

void ZemRuntimeCommunicator::sendEventDropped(const char *portIdentifier) {
  if (!portUpdateSummary(portIdentifier, nullptr)) return;
  sendBuilt(this, &ZemRuntimeCommunicator::sendTelemetry, ZemTelemetryEventDropped, 1,
            [&](Frames &frames) { frames.addText(portIdentifier); });
}

void ZemRuntimeCommunicator::sendError(const char *message) {
  if (!connected_ || !telemetrySocket_.load()) return;
  sendBuilt(this, &ZemRuntimeCommunicator::sendTelemetry, ZemTelemetryError, 1,
            [&](Frames &frames) { frames.addText(message); });
}

void ZemRuntimeCommunicator::sendStopRequested() {
  if (!telemetrySocket_.load()) return;
  sendTelemetry(ZemTelemetryStopRequested, nullptr, 0);
}

void ZemRuntimeCommunicator::startSendingHeartbeat() {
  if (!telemetrySocket_.load()) return;
  std::lock_guard lock(heartbeatMutex_);
  heartbeatTimer_ = dispatch::timerCreate(dispatch::globalQueue(dispatch::Priority::High),
                                          ZemEventLoop_getDispatchStrictMask());
  dispatch::timerSet(heartbeatTimer_, dispatch::time(dispatch::kTimeNow, 0), dispatch::kNsecPerMsec,
                     dispatch::kNsecPerMsec);
  dispatch::timerSetEventHandler(heartbeatTimer_, [this] {
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
      ZemLog("ZemRuntimeCommunicator.cc", 580, "startSendingHeartbeat",
             "The composition couldn't get the information to send for ZemTelemetryStats : %s", strerror(errno));
      return;
    }
    auto microseconds = [](const timeval &time) {
      return static_cast<uint64_t>(time.tv_sec) * 1000000 + static_cast<uint64_t>(time.tv_usec);
    };
    sendBuilt(this, &ZemRuntimeCommunicator::sendTelemetry, ZemTelemetryStats, 2, [&](Frames &frames) {
      frames.addUnsignedInt64(microseconds(usage.ru_utime));
      frames.addUnsignedInt64(microseconds(usage.ru_stime));
    });
  });
  dispatch::timerSetCancelHandler(heartbeatTimer_, [this] { dispatch::semaphoreSignal(heartbeatCancelled_); });
  dispatch::timerResume(heartbeatTimer_);
}

void ZemRuntimeCommunicator::stopSendingAndCleanUpHeartbeat() {
  if (!telemetrySocket_.load()) return;
  dispatch::TimerSource *timer;
  {
    std::lock_guard lock(heartbeatMutex_);
    timer = heartbeatTimer_;
    heartbeatTimer_ = nullptr;
  }
  if (timer) {
    dispatch::timerCancel(timer);
    dispatch::semaphoreWait(heartbeatCancelled_, dispatch::kTimeForever);
  }
  dispatch::sync(telemetryQueue_, [this] {
    void *socket = telemetrySocket_.exchange(nullptr);
    closeSocket(socket);
  });
  dispatch::release(timer);
}

// ---- Flat functions -------------------------------------------------------------

namespace {

ZemRuntimeCommunicator *communicatorOf(ZemCompositionState *compositionState) {
  if (!compositionState || !compositionState->runtimeState) return nullptr;
  ZemRuntimePersistentState *persistentState =
      static_cast<ZemRuntimeState *>(compositionState->runtimeState)->getPersistentState();
  return persistentState ? persistentState->runtimeCommunicator : nullptr;
}

}  // namespace

extern "C" {

void zemSendNodeExecutionStarted(ZemCompositionState *compositionState, const char *nodeIdentifier) {
  if (ZemRuntimeCommunicator *communicator = communicatorOf(compositionState))
    communicator->sendNodeExecutionStarted(nodeIdentifier);
}

void zemSendNodeExecutionFinished(ZemCompositionState *compositionState, const char *nodeIdentifier) {
  if (ZemRuntimeCommunicator *communicator = communicatorOf(compositionState))
    communicator->sendNodeExecutionFinished(nodeIdentifier);
}

void zemSendInputPortsUpdated(ZemCompositionState *compositionState, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *dataSummary) {
  if (ZemRuntimeCommunicator *communicator = communicatorOf(compositionState))
    communicator->sendInputPortsUpdated(portIdentifier, receivedEvent, receivedData, dataSummary);
}

void zemSendOutputPortsUpdated(ZemCompositionState *compositionState, const char *portIdentifier, bool sentData,
                               const char *dataSummary) {
  if (ZemRuntimeCommunicator *communicator = communicatorOf(compositionState))
    communicator->sendOutputPortsUpdated(portIdentifier, sentData, dataSummary);
}

void zemSendPublishedOutputPortsUpdated(ZemCompositionState *compositionState, const char *portName, bool sentData,
                                        const char *dataSummary) {
  if (ZemRuntimeCommunicator *communicator = communicatorOf(compositionState))
    communicator->sendPublishedOutputPortsUpdated(portName, sentData, dataSummary);
}

void zemSendEventDropped(ZemCompositionState *compositionState, const char *portIdentifier) {
  if (ZemRuntimeCommunicator *communicator = communicatorOf(compositionState))
    communicator->sendEventDropped(portIdentifier);
}

void zemSendError(ZemCompositionState *compositionState, const char *message) {
  if (ZemRuntimeCommunicator *communicator = communicatorOf(compositionState)) communicator->sendError(message);
}

bool zemShouldSendPortDataTelemetry(ZemCompositionState *compositionState, const char *portIdentifier) {
  ZemRuntimeCommunicator *communicator = communicatorOf(compositionState);
  return communicator && communicator->shouldSendPortDataTelemetry(portIdentifier);
}

bool zemHasFlowTelemetryListener(ZemCompositionState *compositionState) {
  ZemRuntimeCommunicator *communicator = communicatorOf(compositionState);
  return communicator && communicator->hasFlowListener();
}

bool zemHasNodeTelemetryListener(ZemCompositionState *compositionState) {
  ZemRuntimeCommunicator *communicator = communicatorOf(compositionState);
  return communicator && communicator->hasNodeListener();
}

char *zemGetInputPortString(ZemCompositionState *compositionState, const char *portIdentifier, bool isInterprocess) {
  ZemRuntimeCommunicator *communicator = communicatorOf(compositionState);
  return communicator ? communicator->getInputPortString(portIdentifier, isInterprocess) : nullptr;
}

char *zemGetOutputPortString(ZemCompositionState *compositionState, const char *portIdentifier, bool isInterprocess) {
  ZemRuntimeCommunicator *communicator = communicatorOf(compositionState);
  return communicator ? communicator->getOutputPortString(portIdentifier, isInterprocess) : nullptr;
}

}  // extern "C"
