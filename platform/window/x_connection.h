#pragma once
// Connections to the X server opened by this process take turns, and a lost
// connection is reported rather than ending the process.

#include <mutex>
#include <optional>
#include <string>

struct _XDisplay;

namespace zem::window {

// Held while the process opens a connection to the X server. The X
// libraries keep the authority file's name in one static buffer that two
// connections opened at once both write (and may free), and the window
// toolkit starts on the main thread while a worker opens the GL display.
// It comes after the GL context in the lock order (the GL display is opened
// while the shared context is made), and nothing holding it enters GL or
// waits on another thread (but on the watch below, which takes no lock).
std::mutex &xConnectionMutex();

// Opening a connection to the X server: holds xConnectionMutex while it
// lives, and gives the server a deadline. One that accepts the connection
// and never answers (a stopped server) would hold the opening thread, and
// with it the start, for ever: once kAnswerDeadlineSeconds have passed,
// the process ends with status 1 and one line naming the display. A stop
// signal meanwhile can't stop a start held here, so it ends the process as
// a stop would (status 0, one line), once the opening has waited a second
// (time enough for a server that answers).
class OpeningConnection {
 public:
  static constexpr int kAnswerDeadlineSeconds = 10;

  // `displayName` as for XOpenDisplay: null stands for $DISPLAY.
  explicit OpeningConnection(const char *displayName);
  ~OpeningConnection();
  OpeningConnection(const OpeningConnection &) = delete;
  OpeningConnection &operator=(const OpeningConnection &) = delete;

  // Opens a connection of its own, then ends the deadline (the lock
  // stays): for an opening that does more than connect (the toolkit's start
  // reads its settings and joins the accessibility bus), so that only the
  // server's answer has the deadline. The connection is closed with this
  // object, once the caller's own is open: a server left without clients
  // resets itself, which costs a third of a second and all it held.
  void awaitAnswer();

 private:
  struct Watch;
  void endWatch();

  std::lock_guard<std::mutex> lock_;
  std::optional<std::string> displayName_;
  Watch *watch_;
  ::_XDisplay *probe_ = nullptr;  // an Xlib Display
};

// Who is told when a connection to the X server is lost (the server ended,
// or the connection broke): called once in the process, with the display's
// name, on whichever thread noticed, which may be inside the toolkit. The
// connection is left unusable: the X libraries' calls on it return at once.
// Without a handler, a lost connection is logged to standard error and ends
// the process with status 1, as the X libraries would.
void setConnectionLostHandler(void (*lost)(const char *displayName));
// Has a lost connection of `display` (an Xlib Display *) reported as above.
void watchConnection(void *display);
// Whether a watched connection was lost. What draws into windows checks it:
// the GL library's swap waits for ever on a connection that is gone.
bool connectionLost();

// Brackets a buffer swap into a window of the display. The GL library's swap
// spins for ever once it writes to a connection that is gone, and nothing
// tells it the connection went while it was inside: beginSwap() says whether
// a swap may still be made (false once the connection is lost, and then
// endSwap() is not called), and a swap under way when the loss is reported
// may never return, which the loss's handler can ask about.
bool beginSwap();
void endSwap();
bool swapUnderway();

}  // namespace zem::window
