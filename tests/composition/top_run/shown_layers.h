#pragma once
// What the application shows in its window on the null back end: the window
// node shows each layer list it renders to its null window
// (library/graphics_window_null.h), and this watches there. Every list is
// kept, in order, described as "7 layers: 3 0 4 4 4 4 2 | one a, two, three"
// (the number of children of each layer, then the main row's texts), and the
// last one's objects.
//
// The watcher runs inside the window node's event with no lock held, so a
// test may make it take its time over each list, or hold the node there, to
// widen races.
//
// The waits serve the main queue, where the input listeners start, stop and
// hear their events: call them on the main thread.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "type/color.h"
#include "type/window_reference.h"

namespace zem::test::shown {

// Watches from now on, having forgotten every list, the window and any hold
// or read time (between runs).
void reset();

// The descriptions of the lists shown, in order; how many of them read
// `description`.
std::vector<std::string> lists();
size_t count(const std::string &description);
// The number of layers of each list shown, in order.
std::vector<size_t> listSizes();
// Lists whose showing has begun (counted before a hold or a read).
size_t begun();
// Lists shown to a window that had already closed.
size_t shownToClosedWindows();

// The window last shown a list; null before the first since reset().
ZemWindowReference window();

// Waits until `done` holds, serving the main queue; false at the deadline.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Until `times` lists read `description`.
bool waitForList(const std::string &description, size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

// How long the window takes over each list it is shown.
void setReadTime(std::chrono::microseconds time);
// While held, the window node stays inside the event that shows it a list
// (counted by begun()), until let go.
void hold();
void letGo();

// What a list shows: each layer's own object and its children, with their
// texts, their font colours (a text's colour), fill colours (a shape's
// "color" uniform, premultiplied), whether they draw an image, and their
// positions.
struct Shown {
  std::string text;  // "" for an object without text
  ZemColor color;
  ZemColor fill;  // all 0 without a colour uniform
  bool image;
  float x, y;
};
struct ShownLayer {
  Shown self;
  std::vector<Shown> children;
};
using Scene = std::vector<ShownLayer>;
// The last list shown; empty before the first.
Scene lastScene();
// Waits until the last list shown satisfies `done`; false on time-out.
bool waitForScene(const std::function<bool(const Scene &)> &done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zem::test::shown
