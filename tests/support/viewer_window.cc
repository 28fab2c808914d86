/*
 * Drives another program's X window from a test: finds it by title, reads its pixels, and sends
 * pointer and key events through XTest. find has to succeed first, as it sets the window and the
 * size of the picture area the other methods work in. That area is the bottom of the window, at
 * most 3/4 as high as it is wide; top_ is added to its rows when X is asked.
 */
#include "tests/support/viewer_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/support/x_window.h"

namespace zem::test {

using Clock = std::chrono::steady_clock;

bool Rgb::near(Rgb other, int tolerance) const {
  return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance && std::abs(b - other.b) <= tolerance;
}

Rgb Picture::at(int x, int y) const {
  const uint32_t p = pixel(x, y);
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

int Picture::count(Rgb colour, int y0, int y1, int x0, int x1, int tolerance) const {
  return count([&](uint32_t p) {
    return colour.near({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                        static_cast<int>(p & 0xff)},
                       tolerance);
  }, y0, y1, x0, x1);
}

// Bounds are places in the whole picture area, clipped to what was grabbed: with left 100 and
// width 50, x0 = 0 and x1 = 120 count columns 100 to 119. A negative x1 means the right edge; y1
// has no such meaning.
int Picture::count(const std::function<bool(uint32_t)> &test, int y0, int y1, int x0, int x1) const {
  if (x1 < 0) x1 = left + width;
  int found = 0;
  for (int y = std::max(y0, top); y < std::min(y1, top + height); ++y)
    for (int x = std::max(x0, left); x < std::min(x1, left + width); ++x) found += test(pixel(x, y));
  return found;
}

uint64_t Picture::hash(int y0, int y1) const {
  uint64_t h = 1469598103934665603ull;
  for (int y = std::max(y0, top); y < std::min(y1, top + height); ++y)
    for (int x = left; x < left + width; ++x) h = (h ^ pixel(x, y)) * 1099511628211ull;
  return h;
}

ViewerWindow::ViewerWindow(const std::string &display) : display_(XOpenDisplay(display.c_str())) {}

ViewerWindow::~ViewerWindow() {
  if (display_) XCloseDisplay(display_);
}

bool ViewerWindow::find(const std::string &title, double seconds) {
  if (!display_) return false;
  for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    window_ = findWindowNamed(display_, DefaultRootWindow(display_), title);
    if (window_) {
      XWindowAttributes attributes;
      XGetWindowAttributes(display_, window_, &attributes);
      width_ = attributes.width;
      // A window of 800 by 640 gives a height of 600 and a top_ of 40. The size is taken only
      // here, so a resize calls for another find.
      height_ = std::min(attributes.height, width_ * 3 / 4);
      top_ = attributes.height - height_;
      if (attributes.map_state == IsViewable) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool ViewerWindow::shown() const {
  XWindowAttributes attributes;
  return window_ && XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state == IsViewable;
}

// Both axes share one scale, half the width, with y upwards from the middle. At 800 by 600, (0.5,
// 0.5) is pixel (600, 100), and band(1) is rows 242 to 278.
int ViewerWindow::pixelX(double x) const { return static_cast<int>(std::lround((x + 1) / 2 * width_)); }
int ViewerWindow::pixelY(double y) const { return static_cast<int>(std::lround(height_ / 2.0 - y * width_ / 2.0)); }
std::pair<int, int> ViewerWindow::band(int k) const { return {pixelY(0.1 * k) - 18, pixelY(0.1 * k) + 18}; }

Picture ViewerWindow::grab(int left, int right, int top, int bottom) const {
  Picture picture;
  left = std::clamp(left, 0, width_);
  right = right < 0 ? width_ : std::clamp(right, left, width_);
  top = std::clamp(top, 0, height_);
  bottom = bottom < 0 ? height_ : std::clamp(bottom, top, height_);
  // X answers a request for an image of no width or height with an error, which by default ends
  // the program.
  if (right == left || bottom == top) return picture;
  XImage *image = XGetImage(display_, window_, left, top_ + top, right - left, bottom - top, AllPlanes, ZPixmap);
  if (!image) return picture;
  picture.left = left;
  picture.top = top;
  picture.width = right - left;
  picture.height = bottom - top;
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    const auto *row = reinterpret_cast<const uint32_t *>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
    // The mask drops the top byte, which Picture::at doesn't read as colour, so that pixels
    // compare by their colour alone.
    for (int x = 0; x < picture.width; ++x)
      picture.pixels[static_cast<size_t>(y) * picture.width + x] =
          (image->bits_per_pixel == 32 ? row[x] : static_cast<uint32_t>(XGetPixel(image, x, y))) & 0xffffff;
  }
  XDestroyImage(image);
  return picture;
}

bool ViewerWindow::waitFor(const std::function<bool(const Picture &)> &done, double seconds, int pollMs) {
  // The picture is tested before the clock, so `done` is asked at least once, even with a time of
  // 0.
  for (auto end = Clock::now() + std::chrono::duration<double>(seconds);;) {
    if (done(grab())) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

bool ViewerWindow::hoverUntil(double x, double y, const std::function<bool(const Picture &)> &done) {
  int nudge = 0;
  return waitFor([&](const Picture &p) {
    // Moving the pointer to where it already is makes no motion event, so every other move is off
    // by 0.002, which is 0.8 pixels at a width of 800. `p` was grabbed before this move.
    moveTo(x, y + (++nudge % 2 ? 0.002 : 0));
    return done(p);
  });
}

void ViewerWindow::moveTo(double x, double y) { moveToPixel(pixelX(x), pixelY(y)); }

void ViewerWindow::moveToPixel(int x, int y) {
  int rootX = 0, rootY = 0;
  Window child;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, top_ + y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display_, -1, rootX, rootY, 0);
  // Waits until the server has handled the event, not until the window's program has drawn its
  // answer; that takes a waitFor.
  XSync(display_, False);
}

void ViewerWindow::button(bool press) {
  XTestFakeButtonEvent(display_, 1, press, 0);
  XSync(display_, False);
}

void ViewerWindow::click(double x, double y) {
  moveTo(x, y);
  button(true);
  button(false);
}

void ViewerWindow::key(unsigned long keysym, bool press) {
  // The key goes to whichever window has the focus. No modifier is added: XK_A presses the same
  // key as XK_a, without Shift.
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), press, 0);
  XSync(display_, False);
}

void ViewerWindow::tap(unsigned long keysym) {
  key(keysym, true);
  key(keysym, false);
}

// The request may only be queued here; it still reaches the server ahead of a following key, whose
// XSync flushes both.
void ViewerWindow::focus() { XSetInputFocus(display_, window_, RevertToParent, CurrentTime); }

}  // namespace zem::test
