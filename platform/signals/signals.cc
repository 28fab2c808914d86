#include "platform/signals/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zem::signals {
namespace {

// ---- Files to remove --------------------------------------------------------------
//
// A signal handler reads the table while other threads may change it, so it
// takes no lock: each slot is a sequence lock whose number is odd while the
// slot is written, and the handler skips a slot it saw change. Every access
// is sequentially consistent, which is what makes that hold (and costs
// nothing that matters here).

constexpr size_t kPathBytes = sizeof(sockaddr_un::sun_path);
constexpr int kSlots = 16;

struct Slot {
  std::atomic<unsigned> sequence{0};
  std::atomic<bool> live{false};
  std::atomic<dev_t> device{0};
  std::atomic<ino_t> inode{0};
  std::atomic<char> path[kPathBytes] = {};
};

// The handlers read the slots: only atomics that never take a lock may be
// read from a signal handler.
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<dev_t>::is_always_lock_free && std::atomic<ino_t>::is_always_lock_free &&
              std::atomic<char>::is_always_lock_free);

Slot slots[kSlots];
std::mutex writers;  // one writer at a time

template <typename Write>
void rewrite(Slot &slot, Write write) {
  ++slot.sequence;
  write();
  ++slot.sequence;
}

// Removes the slot's file if the slot held still while it was read.
void removeFileOf(const Slot &slot) {
  unsigned before = slot.sequence.load();
  if (before & 1) return;
  bool live = slot.live.load();
  dev_t device = slot.device.load();
  ino_t inode = slot.inode.load();
  char path[kPathBytes];
  for (size_t i = 0; i < kPathBytes; ++i) path[i] = slot.path[i].load();
  if (slot.sequence.load() != before || !live) return;
  path[kPathBytes - 1] = '\0';
  struct stat status;
  if (lstat(path, &status) == 0 && status.st_dev == device && status.st_ino == inode) unlink(path);
}

// ---- Signals -------------------------------------------------------------------

int stopPipe[2] = {-1, -1};
std::atomic<int> stopSignals{0};
std::atomic<bool> signalled{false};

std::mutex serveMutex;
std::condition_variable served;
void (*stopFunction)(int) = nullptr;

void onStopSignal(int signalNumber) {
  // A second stop signal while the first stop is under way ends the
  // process: whoever sends it has given up waiting.
  if (stopSignals.fetch_add(1) > 0) {
    removeLeftFiles();
    _exit(128 + signalNumber);
  }
  signalled.store(true);
  int savedErrno = errno;
  char byte = static_cast<char>(signalNumber);
  ssize_t ignored = write(stopPipe[1], &byte, 1);
  (void)ignored;
  errno = savedErrno;
}

void onEndingSignal(int signalNumber) {
  int savedErrno = errno;
  removeLeftFiles();
  // The handler was reset to the default action on entry; the signal is
  // blocked until the handler returns, and then takes that action.
  raise(signalNumber);
  errno = savedErrno;
}

// Only the first stop signal comes through the pipe. It waits here until
// the program can be asked to stop, since a handler may not take the locks
// a stop needs.
void handStopSignalOver() {
  char byte = 0;
  for (;;) {
    ssize_t got = read(stopPipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
  void (*stop)(int);
  {
    std::unique_lock lock(serveMutex);
    served.wait(lock, [] { return stopFunction != nullptr; });
    stop = stopFunction;
  }
  stop(static_cast<unsigned char>(byte));
}

void install(int signalNumber, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | flags;
  sigaction(signalNumber, &action, nullptr);
}

// The disposition the process started with.
sighandler_t currentAction(int signalNumber) {
  struct sigaction action {};
  sigaction(signalNumber, nullptr, &action);
  return action.sa_handler;
}

}  // namespace

void removeAtEnd(const char *path, dev_t device, ino_t inode) {
  size_t length = path ? strlen(path) : 0;
  if (length == 0 || length >= kPathBytes) return;
  static const bool removedAtQuickExit = at_quick_exit(removeLeftFiles) == 0;
  (void)removedAtQuickExit;
  std::lock_guard lock(writers);
  for (Slot &slot : slots) {
    if (slot.live.load()) continue;
    rewrite(slot, [&] {
      for (size_t i = 0; i < kPathBytes; ++i) slot.path[i].store(i < length ? path[i] : '\0');
      slot.device.store(device);
      slot.inode.store(inode);
      slot.live.store(true);
    });
    return;
  }
}

void forget(dev_t device, ino_t inode) {
  std::lock_guard lock(writers);
  for (Slot &slot : slots)
    if (slot.live.load() && slot.device.load() == device && slot.inode.load() == inode)
      rewrite(slot, [&] { slot.live.store(false); });
}

void removeLeftFiles() {
  for (const Slot &slot : slots) removeFileOf(slot);
}

void takeSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(stopPipe, O_CLOEXEC) != 0) {
      fprintf(stderr, "Error: Couldn't take the stop signals: %s\n", strerror(errno));
      return;
    }
    std::thread(handStopSignalOver).detach();
    // SIGINT is taken even when the process started with it ignored (a
    // script's background job): the viewer has no other way to be stopped
    // from a terminal.
    install(SIGINT, onStopSignal, 0);
    install(SIGTERM, onStopSignal, 0);
    if (currentAction(SIGHUP) != SIG_IGN) install(SIGHUP, onStopSignal, 0);
    // Those a fault raises (SIGSEGV, SIGBUS, SIGABRT, …) keep their default
    // action: the socket files a crash leaves are stale, and the next start
    // binds over them.
    for (int signalNumber : {SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                             SIGIO, SIGPWR, SIGSTKFLT})
      if (currentAction(signalNumber) == SIG_DFL) install(signalNumber, onEndingSignal, SA_RESETHAND);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
      if (currentAction(signalNumber) == SIG_DFL) install(signalNumber, onEndingSignal, SA_RESETHAND);
  });
}

void serveStopSignals(void (*stop)(int signalNumber)) {
  {
    std::lock_guard lock(serveMutex);
    stopFunction = stop;
  }
  served.notify_all();
}

bool stopSignalled() { return signalled.load(); }

}  // namespace zem::signals
