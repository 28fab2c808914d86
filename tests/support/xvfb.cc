#include "tests/support/xvfb.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace zem::test {

namespace {

// A server start on a busy machine (the keymap compiler runs at each start)
// can take many seconds; one that takes this long has failed. Starts that
// fail (a display number taken at the same moment by another test's server,
// a start that never ends) are tried again with a new server.
constexpr auto kStartDeadline = std::chrono::seconds(60);
constexpr int kStartAttempts = 3;

void endServer(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);  // a frozen server takes the signal only once it goes on
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::string failures;
  for (int attempt = 0; attempt < kStartAttempts && display_.empty(); ++attempt) {
    // Both ends close on exec, so that no child another thread starts holds
    // the server's end open past its exit; the server's own copy is kept.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::string displayFd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the test, even one that crashes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      fcntl(fds[1], F_SETFD, 0);
      int devNull = open("/dev/null", O_WRONLY);
      if (devNull >= 0) {
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
      }
      execlp("Xvfb", "Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections; the
    // pipe ends without it when the server exits.
    std::string number;
    bool complete = false, timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd waitFor{fds[0], POLLIN, 0};
      int ready = left.count() > 0 ? poll(&waitFor, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      timedOut = ready == 0;
      if (ready <= 0) break;
      char c;
      ssize_t got = read(fds[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) break;
      if (c == '\n') {
        complete = true;
        break;
      }
      number += c;
    }
    close(fds[0]);
    if (complete && !number.empty()) {
      display_ = ":" + number;
      break;
    }
    failures += " attempt " + std::to_string(attempt + 1) + (timedOut ? ": no display number in time" : ": the server ended") +
                ";";
    endServer(pid_);
    pid_ = -1;
  }
  if (display_.empty()) fprintf(stderr, "Error: Xvfb did not start:%s\n", failures.c_str());
}

XvfbServer::~XvfbServer() { endServer(pid_); }

void XvfbServer::exportDisplay() const { setenv("DISPLAY", display_.c_str(), 1); }

void XvfbServer::freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void XvfbServer::thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

}  // namespace zem::test
