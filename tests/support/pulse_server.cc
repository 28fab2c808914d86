#include "tests/support/pulse_server.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern char **environ;

namespace zem::test {

namespace {

// Everything the child needs is made before the fork: a child of a process
// with threads may only make system calls until it execs. The child ends
// with the thread that made it, so a test that crashes leaves no server.
pid_t spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &environment, int output,
            int errorOutput) {
  std::vector<char *> argv;
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (const std::string &variable : environment) envp.push_back(const_cast<char *>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  if (dup2(output, STDOUT_FILENO) < 0 || dup2(errorOutput, STDERR_FILENO) < 0) _exit(127);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

// This process's environment with some variables replaced.
std::vector<std::string> environmentWith(const std::vector<std::string> &replacements) {
  std::vector<std::string> environment;
  for (char **variable = environ; *variable; ++variable) {
    std::string entry(*variable);
    bool replaced = false;
    for (const std::string &replacement : replacements) {
      size_t equals = replacement.find('=');
      if (entry.compare(0, equals + 1, replacement, 0, equals + 1) == 0) replaced = true;
    }
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), replacements.begin(), replacements.end());
  return environment;
}

bool accepts(const std::string &socketPath) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

constexpr auto kStartDeadline = std::chrono::seconds(60);
constexpr int kStartAttempts = 3;

std::string describeStatus(int status) {
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

void endChild(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // A stopped process takes the signal once it goes on.
  ::kill(pid, SIGCONT);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

PulseServer::PulseServer(const std::vector<std::string> &extraModules) : extraModules_(extraModules) {
  char folder[] = "/tmp/zem-pulse-XXXXXX";  // made 0700
  if (!mkdtemp(folder)) return;
  folder_ = folder;
  mkdir((folder_ + "/home").c_str(), 0700);
  mkdir((folder_ + "/runtime").c_str(), 0700);
  socketPath_ = folder_ + "/runtime/native";

  const char *previous = getenv("PULSE_SERVER");
  hadPreviousServer_ = previous != nullptr;
  if (previous) previousServer_ = previous;
  setenv("PULSE_SERVER", ("unix:" + socketPath_).c_str(), 1);
  start();
}

bool PulseServer::start() {
  // Without memfd: this server's memfd transport sometimes loses track of
  // a block while clients come and go quickly ("Cannot send block reference
  // with non-registered memfd ID") and then crashes, about once in a hundred
  // runs of two threads racing for a stream under load. Nothing the tests
  // check depends on how the server shares its buffers.
  std::vector<std::string> arguments = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--enable-memfd=no",
      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath_,
      "-L", "module-null-sink sink_name=zemtest format=float32le rate=48000 channels=2 "
            "sink_properties=device.description=ZemTest"};
  for (const std::string &module : extraModules_) {
    arguments.push_back("-L");
    arguments.push_back(module);
  }
  // A start on a busy machine can take many seconds; a server that ends
  // before it accepts connections, or doesn't within the deadline, is
  // started again.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    int log = open((folder_ + "/pulseaudio.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = spawn(arguments,
                 environmentWith({"HOME=" + folder_ + "/home", "XDG_RUNTIME_DIR=" + folder_ + "/runtime"}), log, log);
    if (log >= 0) close(log);
    if (pid_ <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepts(socketPath_)) {
        running_ = true;
        return true;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    endChild(pid_);
    pid_ = -1;
    unlink(socketPath_.c_str());
  }
  fprintf(stderr, "Error: the sound server did not start in %d attempts.\n", kStartAttempts);
  return false;
}

void PulseServer::kill() {
  endChild(pid_);
  pid_ = -1;
  running_ = false;
}

bool PulseServer::restart() {
  kill();
  return !folder_.empty() && start();
}

void PulseServer::freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PulseServer::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

PulseServer::~PulseServer() {
  // A server that ended on its own (a crash) explains the failures of the
  // test it served: what it logged goes with them.
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    fprintf(stderr, "The test's sound server had ended (%s). Its log:\n", describeStatus(status).c_str());
    if (FILE *log = fopen((folder_ + "/pulseaudio.log").c_str(), "r")) {
      char line[1024];
      while (fgets(line, sizeof line, log)) fputs(line, stderr);
      fclose(log);
    }
  }
  endChild(pid_);
  if (hadPreviousServer_) {
    setenv("PULSE_SERVER", previousServer_.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  if (!folder_.empty()) nftw(folder_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

PulseRecorder::PulseRecorder(const std::string &source, int channels) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // A short latency, so that the server hands over what it records at once.
  pid_ = spawn({"parec", "--latency-msec=10", "--raw", "--format=float32le", "--rate=48000",
                "--channels=" + std::to_string(channels), "-d", source},
               environmentWith({}), fds[1], devNull);
  close(fds[1]);
  if (devNull >= 0) close(devNull);
  if (pid_ <= 0) {
    close(fds[0]);
    return;
  }
  fd_ = fds[0];
  reader_ = std::thread([this] { readLoop(); });
}

PulseRecorder::~PulseRecorder() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

void PulseRecorder::readLoop() {
  char bytes[8192];
  size_t held = 0;  // bytes of an incomplete sample at the front of `bytes`
  for (;;) {
    ssize_t got = read(fd_, bytes + held, sizeof bytes - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    held += static_cast<size_t>(got);
    size_t whole = held / sizeof(float);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      size_t at = samples_.size();
      samples_.resize(at + whole);
      memcpy(samples_.data() + at, bytes, whole * sizeof(float));
    }
    arrived_.notify_all();
    held -= whole * sizeof(float);
    memmove(bytes, bytes + whole * sizeof(float), held);
  }
}

bool PulseRecorder::waitForFlow(double timeoutSeconds) {
  return waitFor([](const std::vector<float> &samples) { return !samples.empty(); }, timeoutSeconds);
}

bool PulseRecorder::waitFor(const std::function<bool(const std::vector<float> &)> &done, double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!done(samples_)) {
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) return done(samples_);
  }
  return true;
}

std::vector<float> PulseRecorder::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

}  // namespace zem::test
