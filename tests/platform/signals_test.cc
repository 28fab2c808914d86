// The process and its signals: stop signals handed to the program once it
// serves them, and no signal that ends the process leaving the files it
// recorded. Each case runs in a child process, since signal actions are the
// process's.

#include "platform/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

using zem::test::inChildProcess;
using zem::test::TemporaryFolder;

// A socket file bound at `path`, its socket left open.
bool bindSocketFile(const fs::path &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

void record(const fs::path &path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  zem::signals::removeAtEnd(path.c_str(), status.st_dev, status.st_ino);
}

void forget(const fs::path &path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  zem::signals::forget(status.st_dev, status.st_ino);
}

// Three files: one recorded, one recorded and forgotten, and one recorded
// and then put back by "another process" (a new file at its path). The
// folder is the test's; the files are made and recorded by the child.
struct Files {
  TemporaryFolder folder;
  fs::path recorded = folder.path / "recorded", forgotten = folder.path / "forgotten",
           replaced = folder.path / "replaced";

  bool makeAndRecord() const {
    if (!bindSocketFile(recorded) || !bindSocketFile(forgotten) || !bindSocketFile(replaced)) return false;
    for (const fs::path &path : {recorded, forgotten, replaced}) record(path);
    forget(forgotten);
    fs::remove(replaced);
    return bindSocketFile(replaced);
  }
  // Whether only the recorded file went.
  bool onlyTheRecordedOneWent() const {
    return !fs::exists(recorded) && fs::exists(forgotten) && fs::exists(replaced);
  }
};

int stopCalls[2] = {-1, -1};

void reportStop(int signalNumber) {
  char byte = static_cast<char>(signalNumber);
  ssize_t ignored = write(stopCalls[1], &byte, 1);
  (void)ignored;
}

// The signal the served stop function was handed, or 0.
int awaitStop() {
  char byte = 0;
  return read(stopCalls[0], &byte, 1) == 1 ? byte : 0;
}

// A stop signal before the program serves stops is handed over once it
// does; a second one ends the process with 128 + its number, and takes the
// recorded file with it.
TEST(Signals, AStopSignalIsHandedOverOnceServedAndASecondOneEndsTheProcess) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    Files files;
    int status = inChildProcess([&] {
      if (!files.makeAndRecord() || pipe(stopCalls) != 0) return 2;
      zem::signals::takeSignals();
      raise(signalNumber);
      if (!zem::signals::stopSignalled()) return 3;
      zem::signals::serveStopSignals(reportStop);
      if (awaitStop() != signalNumber) return 4;
      raise(signalNumber);  // stopping takes too long for the sender
      pause();
      return 5;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
    EXPECT_TRUE(files.onlyTheRecordedOneWent());
  }
}

// SIGINT is taken even when ignored at start; SIGHUP stays ignored (nohup),
// as does any other signal ignored at start. A program the process starts
// gets the default action of what it took.
TEST(Signals, WhatWasIgnoredAtStart) {
  int status = inChildProcess([] {
    for (int ignored : {SIGINT, SIGHUP, SIGUSR1}) signal(ignored, SIG_IGN);
    if (pipe(stopCalls) != 0) return 2;
    zem::signals::takeSignals();
    zem::signals::serveStopSignals(reportStop);
    raise(SIGHUP);
    raise(SIGUSR1);
    if (zem::signals::stopSignalled()) return 3;
    int shell = inChildProcess([] {
      execl("/bin/sh", "sh", "-c", "kill -INT $$; exit 0", static_cast<char *>(nullptr));
      return 127;
    });
    if (!WIFSIGNALED(shell) || WTERMSIG(shell) != SIGINT) return 4;
    raise(SIGINT);
    return awaitStop() == SIGINT ? 0 : 5;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A signal that ends the process by default removes the recorded file, and
// still ends the process the way it would have.
TEST(Signals, OtherSignalsThatEndTheProcessRemoveTheRecordedFiles) {
  for (int signalNumber : {SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, SIGRTMIN + 2}) {
    SCOPED_TRACE(strsignal(signalNumber));
    Files files;
    int status = inChildProcess([&] {
      if (!files.makeAndRecord()) return 2;
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      zem::signals::takeSignals();
      raise(signalNumber);
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_TRUE(files.onlyTheRecordedOneWent());
  }
}

// Through quick_exit, and on the program's own word (the forced quit).
TEST(Signals, RecordedFilesGoAtQuickExitAndWhenAsked) {
  for (bool quickExit : {true, false}) {
    Files files;
    int status = inChildProcess([&] {
      if (!files.makeAndRecord()) return 2;
      if (quickExit) quick_exit(7);
      zem::signals::removeLeftFiles();
      return 7;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(files.onlyTheRecordedOneWent()) << (quickExit ? "quick_exit" : "removeLeftFiles");
  }
}

}  // namespace
