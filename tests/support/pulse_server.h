#pragma once
// A private sound server for audio tests, and a recorder of one of its
// sources. No sound card is needed: the server plays into a null sink
// "zemtest" (described "ZemTest", 48 kHz stereo float), whose monitor
// source "zemtest.monitor" hears everything played to it.
//
// The server lives in a private 0700 folder (its HOME and XDG_RUNTIME_DIR)
// and is reached through PULSE_SERVER, which the object sets for this
// process while it lives. It ends with the object.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zem::test {

class PulseServer {
 public:
  // Each extra module is loaded after the null sink, as "name arguments".
  explicit PulseServer(const std::vector<std::string> &extraModules = {});
  ~PulseServer();
  PulseServer(const PulseServer &) = delete;
  PulseServer &operator=(const PulseServer &) = delete;

  // True once the server accepts connections.
  bool running() const { return running_; }
  // Ends the server now, as a crash of the sound server would.
  void kill();
  // Starts the server again after kill(), at the same address, as a sound
  // server restarted by its user; true once it accepts connections.
  bool restart();
  // Stops the server's process and lets it go on (SIGSTOP, SIGCONT): a
  // server that hangs without going away.
  void freeze();
  void thaw();

 private:
  bool start();

  pid_t pid_ = -1;
  std::vector<std::string> extraModules_;
  std::string socketPath_;
  bool running_ = false;
  std::string folder_;
  std::string previousServer_;
  bool hadPreviousServer_ = false;
};

// Records a source of the running server as interleaved float samples,
// from construction on.
class PulseRecorder {
 public:
  explicit PulseRecorder(const std::string &source = "zemtest.monitor", int channels = 2);
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder &) = delete;
  PulseRecorder &operator=(const PulseRecorder &) = delete;

  // Waits until samples arrive. Until they do, a null sink may stall and
  // drop what is played to it, so tests wait for this before playing.
  bool waitForFlow(double timeoutSeconds = 60);
  // Waits until `done` holds for the samples recorded so far.
  bool waitFor(const std::function<bool(const std::vector<float> &)> &done, double timeoutSeconds = 60);
  std::vector<float> samples() const;

 private:
  void readLoop();

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<float> samples_;
};

}  // namespace zem::test
