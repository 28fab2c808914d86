#pragma once
// A controlling process's side of the runner protocol, for tests: starts a
// runtime executable with control and telemetry endpoints in a temporary
// folder and a runner pipe, then talks to it over ZeroMQ with the shared
// framing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/telemetry.h"
#include "tests/runtime/spawn_process.h"
#include "tests/support/wait.h"

namespace zem::test {

using namespace std::chrono_literals;

// One frame of a request.
struct Frame {
  enum Kind { kText, kNull, kInt, kBool } kind;
  std::string bytes;
  int integer = 0;
  bool flag = false;
};
inline Frame text(std::string value) { return {Frame::kText, std::move(value)}; }
inline Frame null() { return {Frame::kNull, ""}; }
inline Frame integer(int value) { return {Frame::kInt, "", value}; }
inline Frame boolean(bool value) { return {Frame::kBool, "", 0, value}; }

// A received message: its type and the payload frames as texts (the
// terminator dropped), nullopt for a frame of 0 bytes.
struct Message {
  int type = -99;
  std::vector<std::optional<std::string>> frames;
  std::vector<std::string> raw;  // the payload frames byte for byte
};

inline std::optional<Message> receiveMessage(void *socket) {
  Message message;
  bool first = true;
  int more = 1;
  while (more) {
    zmq_msg_t part;
    zmq_msg_init(&part);
    if (zmq_msg_recv(&part, socket, 0) < 0) {
      zmq_msg_close(&part);
      return std::nullopt;
    }
    std::string bytes(static_cast<char *>(zmq_msg_data(&part)), zmq_msg_size(&part));
    more = zmq_msg_more(&part);
    zmq_msg_close(&part);
    if (first) {
      if (bytes.size() == 4) memcpy(&message.type, bytes.data(), 4);
      first = false;
      continue;
    }
    message.raw.push_back(bytes);
    if (bytes.empty())
      message.frames.push_back(std::nullopt);
    else
      message.frames.push_back(bytes.back() == '\0' ? bytes.substr(0, bytes.size() - 1) : bytes);
  }
  return message;
}

using Texts = std::vector<std::optional<std::string>>;

// A composition started as a runner starts it, and the runner's sockets.
class Runner {
 public:
  // `environment`: variables the composition gets beside this process's
  // (less the display, which it gets only from here).
  explicit Runner(std::string app, std::vector<std::string> extraArguments = {},
                  std::vector<std::string> environment = {})
      : app_(std::move(app)), environment_(std::move(environment)) {
    char pattern[] = "/tmp/zem-runner-XXXXXX";
    folder_ = mkdtemp(pattern);
    control_ = "ipc://" + (folder_ / "control").string();
    telemetry_ = "ipc://" + (folder_ / "telemetry").string();

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pipeWrite_ = fds[1];
    fcntl(pipeWrite_, F_SETFD, FD_CLOEXEC);  // only the read end reaches the composition

    std::vector<std::string> arguments = {"app", "--zem-control=" + control_, "--zem-telemetry=" + telemetry_,
                                          "--zem-runner-pipe=" + std::to_string(fds[0])};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    pid_ = spawn(arguments);
    close(fds[0]);

    context_ = zmq_ctx_new();
    controlSocket_ = socket(ZMQ_REQ);
    telemetrySocket_ = socket(ZMQ_SUB);
    zmq_setsockopt(telemetrySocket_, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(controlSocket_, control_.c_str());
    zmq_connect(telemetrySocket_, telemetry_.c_str());
  }

  ~Runner() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    closePipe();
    zmq_close(controlSocket_);
    zmq_close(telemetrySocket_);
    zmq_ctx_term(context_);
    std::filesystem::remove_all(folder_);
  }

  // Sends one request and returns its reply (nullopt after 30 s). A request
  // socket whose reply never came refuses to send again: the next request
  // goes on a new one, and a late reply is dropped with the old.
  std::optional<Message> request(int type, const std::vector<Frame> &frames = {}) {
    if (!sendRequest(type, frames)) return std::nullopt;
    std::optional<Message> reply = receiveReply();
    if (!reply) reconnectControl();
    return reply;
  }

  bool sendRequest(int type, const std::vector<Frame> &frames = {}) {
    std::vector<zmq_msg_t> messages(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const Frame &frame = frames[i];
      switch (frame.kind) {
        case Frame::kText: zemInitMessageWithString(&messages[i], frame.bytes.c_str()); break;
        case Frame::kNull: zemInitMessageWithString(&messages[i], nullptr); break;
        case Frame::kInt: zemInitMessageWithInt(&messages[i], frame.integer); break;
        case Frame::kBool: zemInitMessageWithBool(&messages[i], frame.flag); break;
      }
    }
    char *error = nullptr;
    zemSend("runner", controlSocket_, type, messages.data(), static_cast<unsigned int>(messages.size()), false,
            &error);
    if (error) {
      ADD_FAILURE() << error;
      free(error);
      return false;
    }
    return true;
  }
  std::optional<Message> receiveReply() { return receiveMessage(controlSocket_); }
  // Whether a reply arrives within the time-out.
  bool replyArrives(std::chrono::milliseconds timeout) {
    zmq_pollitem_t item = {controlSocket_, 0, ZMQ_POLLIN, 0};
    return zmq_poll(&item, 1, timeout.count()) > 0;
  }

  // A new control socket in place of one stuck waiting for a reply that
  // will never come.
  void reconnectControl() {
    zmq_close(controlSocket_);
    controlSocket_ = socket(ZMQ_REQ);
    zmq_connect(controlSocket_, control_.c_str());
  }

  // Sends frames as they are, the type frame included.
  std::optional<Message> requestRaw(const std::vector<std::string> &frames) {
    for (size_t i = 0; i < frames.size(); ++i)
      zmq_send(controlSocket_, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
    return receiveMessage(controlSocket_);
  }

  // Sends the request and expects its own reply with these frames.
  void expectReply(int type, const std::vector<Frame> &frames, const Texts &expected) {
    std::optional<Message> reply = request(type, frames);
    ASSERT_TRUE(reply) << "no reply to request " << type;
    EXPECT_EQ(reply->type, type);
    EXPECT_EQ(reply->frames, expected) << "reply to request " << type;
  }

  // The next telemetry message, heartbeats skipped unless asked for.
  std::optional<Message> nextTelemetry(bool heartbeats = false, std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      zmq_pollitem_t item = {telemetrySocket_, 0, ZMQ_POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (zmq_poll(&item, 1, std::max<long>(1, left.count())) <= 0) continue;
      std::optional<Message> message = receiveMessage(telemetrySocket_);
      if (message && (heartbeats || message->type != ZemTelemetryStats)) return message;
    }
    return std::nullopt;
  }

  // Expects the next telemetry to be this message.
  void expectTelemetry(int type, const Texts &frames) {
    std::optional<Message> message = nextTelemetry();
    ASSERT_TRUE(message) << "no telemetry of type " << type;
    EXPECT_EQ(message->type, type);
    EXPECT_EQ(message->frames, frames) << "telemetry of type " << type;
  }

  // Waits until the subscription has reached the composition; a large one
  // may take long to start on a busy machine.
  void awaitHeartbeat() { ASSERT_TRUE(nextTelemetry(true, 30s)) << "no heartbeat"; }

  void drainTelemetry() {
    while (true) {
      zmq_pollitem_t item = {telemetrySocket_, 0, ZMQ_POLLIN, 0};
      if (zmq_poll(&item, 1, 0) <= 0 || !receiveMessage(telemetrySocket_)) return;
    }
  }

  // The exit status, or -1 when the composition has not ended in time (or
  // did not exit normally).
  int waitForExit(std::chrono::milliseconds timeout = 60s) {
    int status = 0;
    if (!reaped(timeout, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool isRunning() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }

  // The signal that ended the composition within the time-out, or 0.
  int waitForKill(std::chrono::milliseconds timeout) {
    int status = 0;
    if (!reaped(timeout, &status)) return 0;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  // Whether `condition` holds within a minute. Looks less often than
  // waitUntil's default: a look here is mostly a request to the process.
  static bool eventually(const std::function<bool()> &condition) { return waitUntil(condition, 60s, 10ms); }
  // The value of an input port, as its summary text; nullopt when there is
  // no reply or no such port.
  std::optional<std::string> value(const char *port) {
    std::optional<Message> reply = request(ZemControlRequestInputPortValueRetrieve, {boolean(false), text(port)});
    if (!reply || reply->frames.empty() || !reply->frames[0]) return std::nullopt;
    return *reply->frames[0];
  }
  // Waits until the port holds `expected` (the composition runs on its own).
  bool valueBecomes(const char *port, const std::string &expected) {
    return eventually([&] { return value(port) == expected; });
  }
  static bool awaitFile(const std::string &path) {
    return eventually([&] { return std::filesystem::exists(path); });
  }
  // Whether the composition's trace comes to show `line`.
  bool awaitTrace(const std::string &line) {
    return eventually([&] { return out().find(line + "\n") != std::string::npos; });
  }

  // The files the composition's process has mapped (its libraries among
  // them), from the kernel.
  std::string mappedFiles() { return readFile("/proc/" + std::to_string(pid_) + "/maps"); }

  // The composition's resident memory in kB, from the kernel.
  long residentKilobytes() {
    std::string status = readFile("/proc/" + std::to_string(pid_) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
  }

  void closePipe() {
    if (pipeWrite_ >= 0) close(pipeWrite_);
    pipeWrite_ = -1;
  }
  void writeToPipe() { ASSERT_EQ(write(pipeWrite_, "x", 1), 1); }

  std::string out() { return readFile(folder_ / "out"); }
  std::string err() { return readFile(folder_ / "err"); }
  const std::filesystem::path &folder() const { return folder_; }

 private:
  // Whether the composition ended within the time-out, its wait status
  // then in *status (and it is no longer ours to end).
  bool reaped(std::chrono::milliseconds timeout, int *status) {
    if (pid_ <= 0 || !waitUntil([&] { return waitpid(pid_, status, WNOHANG) == pid_; }, timeout, 5ms)) return false;
    pid_ = -1;
    return true;
  }

  pid_t spawn(const std::vector<std::string> &arguments) {
    std::vector<std::string> environment = environment_;
    environment.push_back("ZEM_TEST_COMPOSITION_TRACE=1");
    return spawnProcess(app_, arguments, folder_ / "out", folder_ / "err", environment);
  }

  void *socket(int type) {
    void *created = zmq_socket(context_, type);
    int linger = 0, timeout = 30000, reconnect = 10;
    zmq_setsockopt(created, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(created, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    zmq_setsockopt(created, ZMQ_SNDTIMEO, &timeout, sizeof(timeout));
    zmq_setsockopt(created, ZMQ_RECONNECT_IVL, &reconnect, sizeof(reconnect));
    return created;
  }

  std::string app_;
  std::vector<std::string> environment_;
  std::filesystem::path folder_;
  std::string control_, telemetry_;
  pid_t pid_ = -1;
  int pipeWrite_ = -1;
  void *context_ = nullptr, *controlSocket_ = nullptr, *telemetrySocket_ = nullptr;
};

}  // namespace zem::test
