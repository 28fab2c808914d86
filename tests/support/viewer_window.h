#pragma once
// The poem viewer's window (or a program's that draws as it does) watched
// from outside on a private X server: its drawing area read back with
// XGetImage, and the pointer, buttons and keys pressed through XTEST.
//
// Positions are given in layer space (x from -1 at the left edge to 1 at
// the right, y up, 0 in the middle, a unit being half the width) or in
// pixels of the drawing area, which is 4:3 and below the menu bar.
//
// No Xlib types here: Xlib's macros (None, Bool, Status) break other
// headers, so only the source includes it. Key symbols are those of
// <X11/keysym.h>.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace zem::test {

struct Rgb {
  int r, g, b;
  bool near(Rgb other, int tolerance = 6) const;
};
// The viewer's colours: phrases, the chosen version, the hovered one and
// the lines between the rows.
inline constexpr Rgb kYellow{0xE4, 0xE3, 0x00};
inline constexpr Rgb kRed{0xFF, 0x00, 0x00};
inline constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
inline constexpr Rgb kPlum{0x52, 0x0F, 0x49};

// A rectangle of the drawing area, in the area's pixel coordinates; pixels
// as 0xRRGGBB.
struct Picture {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;

  bool empty() const { return pixels.empty(); }
  uint32_t pixel(int x, int y) const { return pixels[static_cast<size_t>(y - top) * width + (x - left)]; }
  Rgb at(int x, int y) const;
  // How many pixels of [left, right) x [top, bottom) that the picture holds
  // are near `colour` (right < 0: to the right edge).
  int count(Rgb colour, int top, int bottom, int left = 0, int right = -1, int tolerance = 6) const;
  // How many pass `test`.
  int count(const std::function<bool(uint32_t)> &test, int top, int bottom, int left = 0, int right = -1) const;
  // A hash of the rows [top, bottom): equal pictures, equal hashes.
  uint64_t hash(int top, int bottom) const;
};

class ViewerWindow {
 public:
  // Connects to the X server `display` (as for DISPLAY).
  explicit ViewerWindow(const std::string &display);
  ~ViewerWindow();
  ViewerWindow(const ViewerWindow &) = delete;
  ViewerWindow &operator=(const ViewerWindow &) = delete;

  bool open() const { return display_ != nullptr; }

  // Waits for a shown window titled `title` (the toolkit also makes a
  // hidden one of that title) and takes its drawing area's place.
  bool find(const std::string &title, double seconds = 60);
  // True while the window found is on screen (unmapped or gone: false).
  bool shown() const;
  int width() const { return width_; }
  int height() const { return height_; }

  // Layer space to pixels of the drawing area.
  int pixelX(double x) const;
  int pixelY(double y) const;
  // The rows of pixels that hold row k: 0 the main row, 1 to 4 the
  // versions above it.
  std::pair<int, int> band(int k) const;

  // [left, right) x [top, bottom) of the drawing area (negative right or
  // bottom: to the edge); empty while it can't be read.
  Picture grab(int left = 0, int right = -1, int top = 0, int bottom = -1) const;
  // Waits until the whole drawing area satisfies `done`, looking every
  // `pollMs`.
  bool waitFor(const std::function<bool(const Picture &)> &done, double seconds = 60, int pollMs = 10);
  // Moves the pointer to (x, y) and waits until the picture satisfies
  // `done`. A move that comes while the last one is still being handled
  // is dropped (a hand's next move comes soon), and on a busy machine that
  // can be the only one: the pointer stays there, a pixel this way or that,
  // as a hand's does.
  bool hoverUntil(double x, double y, const std::function<bool(const Picture &)> &done);

  void moveTo(double x, double y);
  void moveToPixel(int x, int y);
  void button(bool press);
  void click(double x, double y);
  void key(unsigned long keysym, bool press);
  void tap(unsigned long keysym);
  // Gives the window the keyboard focus (without a window manager it goes
  // where the pointer is otherwise).
  void focus();

 private:
  _XDisplay *display_ = nullptr;
  unsigned long window_ = 0;
  int width_ = 0, height_ = 0, top_ = 0;
};

}  // namespace zem::test
