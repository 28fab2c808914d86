// The input hub once its display has gone away: the program goes on serving
// its main thread while it stops, and nothing there may ask the dead
// connection for anything.

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/input/input.h"
#include "platform/window/x_connection.h"

namespace {

// A private X server; its pid, and the display name set in DISPLAY. Exits
// the (child) process when it can't start.
pid_t startServer() {
  int fds[2];
  if (pipe(fds) != 0) _exit(3);
  pid_t server = fork();
  if (server == 0) {
    dup2(fds[1], 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) _exit(3);
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return server;
}

pid_t server = 0;

// Where the program's own handler serves the main loop: main-thread work
// that asks where the pointer is runs here, inside the X library's report.
void askWhereThePointerIs(const char *) {
  double x = 0, y = 0;
  const bool located = zem::input::pointerLocation(&x, &y);
  _exit(located ? 1 : 0);
}

// Child process: the display is lost while the program watches it.
void loseTheDisplay() {
  server = startServer();
  if (!gtk_init_check(nullptr, nullptr)) _exit(3);
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  zem::window::setConnectionLostHandler(askWhereThePointerIs);
  zem::window::watchConnection(display);
  double x = -1, y = -1;
  if (!zem::input::pointerLocation(&x, &y)) _exit(4);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  XSync(display, False);
  _exit(5);
}

TEST(InputWithALostDisplay, AsksTheDeadConnectionNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 1: the pointer was "found"; 3: no server; 4: no pointer before the loss;
  // 5: the loss went unnoticed.
  EXPECT_EXIT(loseTheDisplay(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
