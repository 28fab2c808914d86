#pragma once
// Fake device classes linked in place of the real window and button classes
// (each entry point of theirs is wrapped at link time, see CMakeLists.txt):
// every instance records its calls, keeps the trigger functions it was
// given and does what the program needs of it without a device. The
// keyboard, mouse, audio player and audio sender classes are the real ones,
// on the null back end (tests/support/null_backend.h), which the test
// executable selects: the listeners hear scripted events in the window, the
// players play a buffer each time the test advances their clock
// (zem::audio::advanceNullPlayers), the senders play to the null audio
// device.
//
// The window opens a null back end's window, shows it to the node's
// showedWindow when its triggers start, ticks the node's requestedFrame with
// that back end's display clock, and reads every scene list it is handed;
// the button fires updatedLayer once at its first trigger start (a layer
// without children); the window records each list as "7 layers: 3 0 4 4 4 4
// 0", the number of children of each layer.
//
// Instances are named by the node that owns them, found from the trigger
// functions they are handed ("RenderLayersToWindow", "MakeButton").
//
// The waits serve the main queue, where the input listeners start, stop and
// hear their events: call them on the main thread.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "library/layer.h"
#include "type/color.h"
#include "type/point.h"
#include "type/window_reference.h"

namespace zem::test::fakes {

struct Call {
  std::string node;    // "MakeButton", "RenderLayersToWindow", …
  std::string entry;   // "init", "triggerStart", "triggerUpdate", "event", "triggerStop", "fini"
  std::string detail;  // what the call carried that tests look at
};

// Forgets every call and instance (between runs).
void reset();
std::vector<Call> calls();
std::vector<Call> calls(const std::string &node, const std::string &entry);
// Waits until `done` holds over the calls recorded so far, or the deadline
// passes; false then.
bool waitFor(const std::function<bool(const std::vector<Call> &)> &done,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Fires a trigger a running fake instance was given; false when the node has
// no running instance.
bool pressButton();
bool fireButtonLayer(ZemLayer layer);

// The running window's null window, where scripted input goes; null when no
// window runs.
ZemWindowReference window();

// Ticks the null back end's display clock (the window's frame request) with
// the time; false when no window's triggers are enabled.
bool requestFrame(double seconds);

// How long the window takes over each scene list it reads (to widen races).
void setWindowReadTime(std::chrono::microseconds time);
// While held, the window stays inside the event that reaches it (having
// recorded "begin"), holding its node, until let go.
void holdWindow();
void letGoOfWindow();
// The number of layers of each scene list the window was handed, in order.
std::vector<size_t> windowListSizes();

// What a scene list shows: each layer's own object and its children, with
// their texts, their font colours (a text's colour) and positions.
struct Shown {
  std::string text;  // "" for an object without text
  ZemColor color;
  float x, y;
};
struct ShownLayer {
  Shown self;
  std::vector<Shown> children;
};
using Scene = std::vector<ShownLayer>;
// The last scene list the window was handed; empty before the first.
Scene lastScene();
// Waits until the last scene list satisfies `done`; false on time-out.
bool waitForScene(const std::function<bool(const Scene &)> &done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zem::test::fakes
