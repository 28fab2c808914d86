#include "platform/window/x_connection.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "platform/signals/signals.h"

namespace zem::window {

std::mutex &xConnectionMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

// The display's name fit for one line of the log.
std::string printable(const char *name) {
  std::string text = name ? name : "";
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

[[noreturn]] void endUnanswered(const std::string &display, bool stopAsked) {
  if (stopAsked)
    fprintf(stderr, "Warning: Stopped while waiting for the display \"%s\", which doesn't answer.\n", display.c_str());
  else
    fprintf(stderr, "Error: The display \"%s\" doesn't answer: it took the connection but sent nothing in %d seconds.\n",
            display.c_str(), OpeningConnection::kAnswerDeadlineSeconds);
  // What the process made for others to find is removed by the handlers
  // registered with at_quick_exit; the opening thread stays where it is.
  fflush(nullptr);
  quick_exit(stopAsked ? EXIT_SUCCESS : EXIT_FAILURE);
}

}  // namespace

struct OpeningConnection::Watch {
  std::mutex mutex;
  std::condition_variable opened;
  bool done = false;
  std::thread thread;
};

OpeningConnection::OpeningConnection(const char *displayName)
    : lock_(xConnectionMutex()), watch_(new Watch) {
  if (displayName) displayName_ = displayName;
  watch_->thread = std::thread([watch = watch_, display = printable(XDisplayName(displayName))] {
    using namespace std::chrono;
    const auto begun = steady_clock::now();
    std::unique_lock lock(watch->mutex);
    while (!watch->done) {
      const auto waited = steady_clock::now() - begun;
      if (waited >= seconds(kAnswerDeadlineSeconds)) endUnanswered(display, false);
      if (waited >= seconds(1) && signals::stopSignalled()) endUnanswered(display, true);
      // Stop signals are looked for now and then: this waits only while a
      // connection is being opened.
      watch->opened.wait_for(lock, milliseconds(100));
    }
  });
}

OpeningConnection::~OpeningConnection() {
  endWatch();
  if (probe_) XCloseDisplay(probe_);
}

void OpeningConnection::awaitAnswer() {
  if (!probe_) probe_ = XOpenDisplay(displayName_ ? displayName_->c_str() : nullptr);
  endWatch();
}

void OpeningConnection::endWatch() {
  if (!watch_) return;
  {
    std::lock_guard lock(watch_->mutex);
    watch_->done = true;
  }
  watch_->opened.notify_all();
  watch_->thread.join();
  delete watch_;
  watch_ = nullptr;
}

namespace {

std::atomic<void (*)(const char *)> lostHandler{nullptr};
std::atomic<bool> lost{false};
// The connections watched (the toolkit's and the GL display's), never closed.
constexpr int kMostWatched = 4;
std::atomic<xcb_connection_t *> watched[kMostWatched];
std::atomic<int> watchedCount{0};
// Swaps begun and not yet ended. Counted before the loss is looked at, and
// the loss is marked before the handler looks at this: whichever comes
// second sees the other.
std::atomic<int> swaps{0};

// Xlib calls this first; what happens next is up to the exit handler.
int onIoError(Display *) { return 0; }

void onIoErrorExit(Display *display, void *) {
  if (lost.exchange(true)) return;
  const char *name = display ? DisplayString(display) : "";
  if (void (*handler)(const char *) = lostHandler.load()) {
    handler(name ? name : "");
    return;
  }
  fprintf(stderr, "Error: Lost the connection to the display \"%s\".\n", name ? name : "");
  exit(EXIT_FAILURE);
}

}  // namespace

bool connectionLost() {
  if (lost.load()) return true;
  // The GL library's connection may find the server gone before the
  // toolkit's does, and nothing reports it there.
  const int count = std::min(watchedCount.load(), kMostWatched);
  for (int i = 0; i < count; ++i) {
    xcb_connection_t *connection = watched[i].load();
    if (connection && xcb_connection_has_error(connection)) return true;
  }
  return false;
}

bool beginSwap() {
  swaps.fetch_add(1);
  if (!connectionLost()) return true;
  swaps.fetch_sub(1);
  return false;
}

void endSwap() { swaps.fetch_sub(1); }

bool swapUnderway() { return swaps.load() > 0; }

void setConnectionLostHandler(void (*lost)(const char *displayName)) { lostHandler.store(lost); }

void watchConnection(void *display) {
  if (!display) return;
  // Replaces the toolkit's handler, which ends the process without a word.
  XSetIOErrorHandler(onIoError);
  XSetIOErrorExitHandler(static_cast<Display *>(display), onIoErrorExit, nullptr);
  const int slot = watchedCount.fetch_add(1);
  if (slot < kMostWatched) watched[slot].store(XGetXCBConnection(static_cast<Display *>(display)));
}

}  // namespace zem::window
