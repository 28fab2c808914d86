#pragma once
// What the window tests share: a private X server (and, for the tests that
// need one, a window manager on it) started before the toolkit, a frame
// renderer that draws a known picture into a shared surface, and ways to
// look at and drive the screen.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "framework/gl_pool.h"
#include "library/window.h"

namespace zem::test {

// Registers the environment: Xvfb (optionally openbox on it), software GL,
// in-memory settings, then the toolkit. Call from a static initialiser.
void useWindowEnvironment(bool withWindowManager);
bool windowManagerRunning();
// Stops the window manager for `seconds` while the main loop runs, as a
// loaded machine may: what the window asked of it is answered late.
void stallWindowManager(double seconds);
// With ZEM_TEST_WINDOW_SCALE=n in the environment, the environment also runs
// a settings daemon that gives windows scale n; this changes it while they run.
void setWindowScale(int scale);

// Runs the main loop until `done` is true or `seconds` pass; true when done.
bool pumpUntil(const std::function<bool()> &done, double seconds = 30);
void pumpFor(double seconds);

// Pixels of the root window as 0xRRGGBB, row by row from the top.
struct Screenshot {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int px, int py) const { return pixels[static_cast<size_t>(py - y) * width + (px - x)]; }
};
Screenshot screenshot(int x, int y, int width, int height);

// Applies a JSON array of window properties to the window.
void setWindowProperties(ZemWindowOpenGl window, const char *jsonArray);

// Runs xdotool with the arguments; its exit status.
int xdotool(const std::string &arguments);
// Gives an X window the keyboard focus and waits until the server says it
// has it, asking again while it can't yet (a dialog mapped late on a loaded
// machine); false when it still hasn't after `seconds`.
bool focusXWindow(unsigned long id, double seconds = 60);
// The X window id of a window's toplevel, and of its view.
unsigned long xWindowOf(ZemGraphicsWindow *window);
unsigned long viewXWindowOf(ZemGraphicsWindow *window);
// Whether the window manager has put the window in a frame and shown it.
bool takenInByWindowManager(ZemGraphicsWindow *window);
// The view's top-left corner on the screen, in pixels.
void viewOrigin(ZemGraphicsWindow *window, int *x, int *y);

// The callbacks of a window under test: frames whose top half is one colour
// and bottom half another, each the size the resize callback last gave.
struct FrameRenderer {
  std::atomic<uint32_t> top{0xff0000}, bottom{0x0000ff};
  std::atomic<uint32_t> width{0}, height{0};
  std::atomic<int> resizes{0}, draws{0}, inits{0}, backingUpdates{0};
  std::atomic<float> lastBackingScale{0};
  std::atomic<bool> returnNothing{false};

  ZemWindowOpenGl open();
};

// Counts showedWindow and requestedFrame calls (one window at a time).
struct TriggerLog {
  static std::atomic<int> showed;
  static std::atomic<ZemGraphicsWindow *> lastShowed;
  static std::atomic<int> frames;
  static void showedWindow(ZemWindowReference window);
  static void requestedFrame(double time);
  static void reset();
};

}  // namespace zem::test
