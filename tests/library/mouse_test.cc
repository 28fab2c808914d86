// The input hub and the mouse listener, on a private X server.

#include "library/mouse.h"

#include <math.h>

#include <chrono>

#include "framework/heap.h"
#include "tests/library/input_fixture.h"

namespace {

using namespace zem::test;
namespace input = zem::input;

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new InputEnvironment);

// ---- Recording triggers -----------------------------------------------------------------

struct Call {
  int trigger;
  ZemPoint2d point;
};
std::mutex callsMutex;
std::vector<Call> calls;

template <int N>
void trigger(ZemPoint2d point) {
  std::lock_guard lock(callsMutex);
  calls.push_back({N, point});
}
std::vector<Call> takeCalls() {
  std::lock_guard lock(callsMutex);
  return std::exchange(calls, {});
}
std::vector<int> triggersOf(const std::vector<Call> &list) {
  std::vector<int> which;
  for (const Call &call : list) which.push_back(call.trigger);
  return which;
}

struct MouseTest : ::testing::Test {
  MouseTest() {
    TestWindow::connect();
    takeCalls();
    mouse = ZemMouse_make();
    ZemRetain(mouse);
  }
  ~MouseTest() override {
    ZemMouse_stopListening(mouse);
    ZemRelease(mouse);
  }
  ZemMouse mouse;
  TestWindow window;
};

// ---- The hub ------------------------------------------------------------------------------

TEST_F(MouseTest, HubHandsEveryEventToItsMonitorsInOrderAndOnToTheToolkit) {
  std::vector<std::string> seen;
  input::Monitor first = input::addMonitor(~input::EventMask{0}, [&](const input::Event &event) {
    seen.push_back("first " + std::to_string(event.type));
  });
  input::Monitor buttonsOnly = input::addMonitor(input::maskOf(input::LeftMouseDown) | input::maskOf(input::LeftMouseUp),
                                                 [&](const input::Event &event) {
                                                   seen.push_back("second " + std::to_string(event.type));
                                                 });
  input::Monitor none = input::addMonitor(0, [&](const input::Event &) { seen.push_back("never"); });
  int toolkitPresses = 0;
  g_signal_connect(window.area, "button-press-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer count) {
                     ++*static_cast<int *>(count);
                     return FALSE;
                   }),
                   &toolkitPresses);

  putMotion(window, 10, 10);
  click(window, 10, 10);
  putScroll(window, GDK_SCROLL_UP);
  EXPECT_EQ(seen, (std::vector<std::string>{"first 5", "first 1", "second 1", "first 2", "second 2", "first 22"}));
  EXPECT_EQ(toolkitPresses, 1) << "the toolkit still gets the event";

  // A monitor removed by an earlier one in the same event is not called.
  seen.clear();
  input::Monitor removing = input::addMonitor(input::maskOf(input::MouseMoved), [&](const input::Event &) {
    input::removeMonitor(first);
    seen.push_back("removing");
  });
  input::removeMonitor(first);
  first = input::addMonitor(input::maskOf(input::MouseMoved), [&](const input::Event &) { seen.push_back("late"); });
  putMotion(window, 11, 10);
  EXPECT_EQ(seen, std::vector<std::string>{"removing"});
  for (input::Monitor monitor : {first, buttonsOnly, none, removing}) input::removeMonitor(monitor);
  putMotion(window, 12, 10);
  EXPECT_EQ(seen, std::vector<std::string>{"removing"});
}

TEST_F(MouseTest, HubCountsClicksByButtonTimeAndDistance) {
  // Nothing here waits out the interval, so it can be long enough for a
  // loaded machine to deliver two clicks inside it.
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 3000, "gtk-double-click-distance", 5, nullptr);
  std::vector<input::Event> events;
  input::Monitor monitor =
      input::addMonitor(input::maskOf(input::LeftMouseDown) | input::maskOf(input::LeftMouseUp) |
                            input::maskOf(input::RightMouseDown) | input::maskOf(input::RightMouseUp),
                        [&](const input::Event &event) { events.push_back(event); });
  click(window, 100, 100);
  click(window, 103, 102);     // near: the second click of the run
  click(window, 120, 100);     // too far: a new run
  click(window, 120, 100, 3);  // another button: a new run
  input::removeMonitor(monitor);
  ASSERT_EQ(events.size(), 8u);
  std::vector<int32_t> counts;
  for (const auto &event : events) counts.push_back(event.clickCount);
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 1, 2, 2, 1, 1, 1, 1}));
  EXPECT_EQ(events[0].clickRun, events[3].clickRun);
  EXPECT_NE(events[3].clickRun, events[5].clickRun);
  EXPECT_NE(events[5].clickRun, events[7].clickRun);
  EXPECT_EQ(events[2].modifierFlags, 0u);
  for (size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].sequence, events[i - 1].sequence);
}

// ---- Conversions ------------------------------------------------------------------------------

TEST_F(MouseTest, ViewPointsConvertToCompositionCoordinates) {
  struct Case {
    double x, y;
    float zx, zy;
  } cases[] = {
      {511.5, 383.5, 0, 0},  {0, 383.5, -1, 0},  {1023, 383.5, 1, 0},
      {511.5, 767, 0, 0.75f}, {511.5, 0, 0, -0.75f},
  };
  for (const Case &c : cases) {
    ZemPoint2d point = ZemMouse_convertViewToZemCoordinates(window.reference(), c.x, c.y);
    EXPECT_NEAR(point.x, c.zx, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(point.y, c.zy, 1e-6) << c.x << "," << c.y;
  }
  // Window points are rounded as the hot spot lies: (10.4, 20.6) is (10, 20).
  bool inside = false;
  ZemPoint2d rounded = ZemMouse_convertWindowToZemCoordinates(window.reference(), &inside, 10.4, 20.6);
  ZemPoint2d exact = ZemMouse_convertViewToZemCoordinates(window.reference(), 10, 20);
  EXPECT_TRUE(inside);
  EXPECT_EQ(rounded.x, exact.x);
  EXPECT_EQ(rounded.y, exact.y);
  ZemMouse_convertWindowToZemCoordinates(window.reference(), &inside, -3, 20);
  EXPECT_FALSE(inside);
  // Deltas are in units of half the view's width, up positive.
  ZemPoint2d delta = ZemMouse_convertDeltaToZemCoordinates(window.reference(), 512, 256);
  EXPECT_FLOAT_EQ(delta.x, 1);
  EXPECT_FLOAT_EQ(delta.y, -0.5f);
  // A letterboxed viewport moves the origin to its own centre.
  window.view.viewportX = 100;
  window.view.viewportWidth = 824;
  ZemPoint2d centre = ZemMouse_convertViewToZemCoordinates(window.reference(), 100 + 411.5, 383.5);
  EXPECT_NEAR(centre.x, 0, 1e-6);
  // A window without a view gives values that are not numbers, not a crash.
  EXPECT_TRUE(isnan(ZemMouse_convertViewToZemCoordinates(nullptr, 1, 1).y));
}

// ---- Listeners --------------------------------------------------------------------------------

TEST_F(MouseTest, PressesInsideFireAndControlClickIsTheRightButton) {
  ZemMouse right = ZemMouse_make();
  ZemRetain(right);
  ZemMouse odd = ZemMouse_make();
  ZemRetain(odd);
  ZemMouse_startListeningForPresses(mouse, trigger<1>, ZemMouseButton_Left, window.reference(), ZemModifierKey_None);
  ZemMouse_startListeningForPresses(right, trigger<2>, ZemMouseButton_Right, window.reference(), ZemModifierKey_None);
  ZemMouse_startListeningForPresses(odd, trigger<3>, ZemMouseButton(4), window.reference(), ZemModifierKey_Any);

  putButton(window, GDK_BUTTON_PRESS, 511.5, 383, 1);
  std::vector<Call> got = takeCalls();
  ASSERT_EQ(triggersOf(got), std::vector<int>{1});
  EXPECT_NEAR(got[0].point.x, 0, 2e-3);
  EXPECT_NEAR(got[0].point.y, 0, 2e-3);
  putButton(window, GDK_BUTTON_PRESS, 10, 10, 3);
  EXPECT_EQ(triggersOf(takeCalls()), std::vector<int>{2});
  // Control makes the left press a right one, whatever the modifier key.
  putButton(window, GDK_BUTTON_PRESS, 10, 10, 1, GDK_CONTROL_MASK);
  EXPECT_EQ(triggersOf(takeCalls()), std::vector<int>{2});
  // Outside the view, and in another window, presses don't count.
  putButton(window, GDK_BUTTON_PRESS, -5, 10, 1);
  putButton(window, GDK_BUTTON_PRESS, 10, 770, 3);
  TestWindow other(200, 100, 1050, 10);
  putButton(other, GDK_BUTTON_PRESS, 10, 10, 1);
  EXPECT_TRUE(takeCalls().empty());

  ZemMouse_stopListening(right);
  ZemMouse_stopListening(odd);
  putButton(window, GDK_BUTTON_PRESS, 10, 10, 3);
  EXPECT_TRUE(takeCalls().empty());
  ZemRelease(right);
  ZemRelease(odd);
}

TEST_F(MouseTest, ReleasesOutsideFireOnlyWhenAskedTo) {
  ZemMouse anywhere = ZemMouse_make();
  ZemRetain(anywhere);
  ZemMouse_startListeningForReleases(mouse, trigger<1>, ZemMouseButton_Left, window.reference(), ZemModifierKey_Any,
                                     false);
  ZemMouse_startListeningForReleases(anywhere, trigger<2>, ZemMouseButton_Left, window.reference(),
                                     ZemModifierKey_Any, true);
  putButton(window, GDK_BUTTON_RELEASE, 20, 20, 1, GDK_BUTTON1_MASK);
  EXPECT_EQ(triggersOf(takeCalls()), (std::vector<int>{1, 2}));
  // A press dragged out of the view is released out there.
  putButton(window, GDK_BUTTON_RELEASE, 1100, 20, 1, GDK_BUTTON1_MASK);
  std::vector<Call> got = takeCalls();
  ASSERT_EQ(triggersOf(got), std::vector<int>{2});
  EXPECT_GT(got[0].point.x, 1);
  ZemMouse_stopListening(anywhere);
  ZemRelease(anywhere);
}

TEST_F(MouseTest, DragsFireInsideAndOutsideAndModifiersFilter) {
  ZemMouse_startListeningForDrags(mouse, trigger<1>, ZemMouseButton_Left, window.reference(), ZemModifierKey_Shift);
  putMotion(window, 20, 20, GDK_BUTTON1_MASK | GDK_SHIFT_MASK);
  putMotion(window, -200, 20, GDK_BUTTON1_MASK | GDK_SHIFT_MASK);
  putMotion(window, 20, 20, GDK_BUTTON1_MASK);                   // no Shift
  putMotion(window, 20, 20, GDK_BUTTON3_MASK | GDK_SHIFT_MASK);  // another button
  putMotion(window, 20, 20, GDK_SHIFT_MASK);                     // a move
  std::vector<Call> got = takeCalls();
  ASSERT_EQ(triggersOf(got), (std::vector<int>{1, 1}));
  EXPECT_LT(got[1].point.x, -1);
}

// A listener holds the window it was given until it stops: the window's
// other holders may all let it go (a node's window port taking a new value)
// while its events still come, and the listener still answers them.
TEST_F(MouseTest, AListenerHoldsItsWindowUntilItStops) {
  struct Case {
    const char *name;
    std::function<void(ZemMouse, ZemWindowReference)> start;
    std::function<void(TestWindow &)> event;  // one that fires trigger 1
  };
  const Case cases[] = {
      {"presses",
       [](ZemMouse m, ZemWindowReference w) {
         ZemMouse_startListeningForPresses(m, trigger<1>, ZemMouseButton_Right, w, ZemModifierKey_Any);
       },
       [](TestWindow &w) { putButton(w, GDK_BUTTON_PRESS, 10, 10, 3); }},
      {"releases",
       [](ZemMouse m, ZemWindowReference w) {
         ZemMouse_startListeningForReleases(m, trigger<1>, ZemMouseButton_Left, w, ZemModifierKey_Any, false);
       },
       [](TestWindow &w) { putButton(w, GDK_BUTTON_RELEASE, 10, 10, 1, GDK_BUTTON1_MASK); }},
      {"moves",
       [](ZemMouse m, ZemWindowReference w) { ZemMouse_startListeningForMoves(m, trigger<1>, w, ZemModifierKey_Any); },
       [](TestWindow &w) { putMotion(w, 20, 20); }},
      {"scrolls",
       [](ZemMouse m, ZemWindowReference w) { ZemMouse_startListeningForScrolls(m, trigger<1>, w, ZemModifierKey_Any); },
       [](TestWindow &w) { putScroll(w, GDK_SCROLL_UP); }},
      {"clicks",
       [](ZemMouse m, ZemWindowReference w) {
         ZemMouse_startListeningForClicks(m, trigger<1>, nullptr, nullptr, ZemMouseButton_Left, w, ZemModifierKey_Any);
       },
       [](TestWindow &w) { click(w, 30, 30); }},
  };
  for (const Case &c : cases) {
    int freedBefore = HeapTestWindow::freed().load();
    TestWindow *held = HeapTestWindow::make();
    ZemMouse listener = ZemMouse_make();
    ZemRetain(listener);
    c.start(listener, held->reference());
    takeCalls();  // a move listener's first position
    ZemRelease(held);  // the last holder but the listener
    ASSERT_EQ(HeapTestWindow::freed().load(), freedBefore) << c.name << ": freed while listened to";
    c.event(*held);
    EXPECT_TRUE(pumpUntil([] { return !takeCalls().empty(); })) << c.name;
    ZemMouse_stopListening(listener);
    EXPECT_EQ(HeapTestWindow::freed().load(), freedBefore + 1) << c.name << ": still held once stopped";
    ZemRelease(listener);
  }
}

TEST_F(MouseTest, ScrollsFireTheirDeltaUnlessTiny) {
  ZemMouse_startListeningForScrolls(mouse, trigger<1>, window.reference(), ZemModifierKey_Any);
  putScroll(window, GDK_SCROLL_UP);
  putScroll(window, GDK_SCROLL_SMOOTH, 2, 0);
  putScroll(window, GDK_SCROLL_SMOOTH, 0.000001, 0);
  std::vector<Call> got = takeCalls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].point.x, 0);
  EXPECT_EQ(got[0].point.y, 1);
  EXPECT_EQ(got[1].point.x, 2);
  EXPECT_EQ(got[1].point.y, 0);
}

TEST_F(MouseTest, DeltasAndMovesWithoutAWindow) {
  ZemMouse deltas = ZemMouse_make();
  ZemRetain(deltas);
  putMotion(window, 90, 50);  // where the first delta starts
  ZemMouse_startListeningForMoves(mouse, trigger<1>, nullptr, ZemModifierKey_Any);
  ZemMouse_startListeningForDeltas(deltas, trigger<2>, window.reference(), ZemModifierKey_Any);
  EXPECT_TRUE(takeCalls().empty()) << "no initial position without a window";
  putMotion(window, 100, 50);
  putMotion(window, 100.00005, 50.00005);  // too small a delta
  putMotion(window, 612, 50);
  std::vector<Call> got = takeCalls();
  // Moves: screen points from the top left, y down.
  ASSERT_EQ(triggersOf(got), (std::vector<int>{1, 2, 1, 1, 2}));
  EXPECT_EQ(got[0].point.x, window.view.rootX + 100);
  EXPECT_EQ(got[0].point.y, window.view.rootY + 50);
  EXPECT_FLOAT_EQ(got[4].point.x, 2 * 512 / 1024.0f);
  EXPECT_NEAR(got[4].point.y, 0, 1e-6);
  ZemMouse_stopListening(deltas);
  ZemRelease(deltas);
}

TEST_F(MouseTest, MovesStartWithThePointersPositionOnlyForAnyOrNone) {
  gdk_device_warp(pointerDevice(), gdk_screen_get_default(), static_cast<int>(window.view.rootX + 512),
                  static_cast<int>(window.view.rootY + 384));
  gdk_display_sync(gdk_display_get_default());
  ZemMouse_startListeningForMoves(mouse, trigger<1>, window.reference(), ZemModifierKey_Command);
  EXPECT_TRUE(takeCalls().empty());
  ZemMouse_stopListening(mouse);
  ZemMouse_startListeningForMoves(mouse, trigger<1>, window.reference(), ZemModifierKey_Any);
  std::vector<Call> got = takeCalls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0].point.x, 0, 2e-3);
  EXPECT_NEAR(got[0].point.y, 0, 2e-3);
  ZemMouse_stopListening(mouse);
  // Outside the window too, once.
  gdk_device_warp(pointerDevice(), gdk_screen_get_default(), 1200, 790);
  gdk_display_sync(gdk_display_get_default());
  ZemMouse_startListeningForMoves(mouse, trigger<1>, window.reference(), ZemModifierKey_None);
  got = takeCalls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GT(got[0].point.x, 1);
}

// Clicks are decided one double-click interval after the last release. The
// interval is wide, so that the clicks of a run come within it however busy
// the machine; stopping, which waits for the checks still scheduled, ends
// each part, so that what a part fires is all it will ever fire.
TEST_F(MouseTest, ClicksFireOnceForTheWholeRun) {
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1000, "gtk-double-click-distance", 5, nullptr);
  auto listen = [&] {
    ZemMouse_startListeningForClicks(mouse, trigger<1>, trigger<2>, trigger<3>, ZemMouseButton_Left, window.reference(),
                                     ZemModifierKey_Any);
  };
  auto settle = [&] {
    ZemMouse_stopListening(mouse);
    listen();
  };
  listen();

  // The clicks of a run carry the X server's times 10 ms apart, as a quick
  // user's would, however slowly a busy machine puts them.
  EventClock time;
  auto putStarted = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) click(window, 50, 50, 1, 0, time());
  // The check waits one interval from the last click: seeing a trigger
  // sooner than that after the run began is a fault, while a machine that
  // took longer to put the run may rightly have fired already.
  std::vector<Call> early = takeCalls();
  if (!early.empty()) {
    EXPECT_GE(std::chrono::steady_clock::now() - putStarted, std::chrono::milliseconds(1000))
        << "nothing before the interval";
  }
  // The check fires by itself, without the stop.
  EXPECT_TRUE(!early.empty() || pumpUntil([] {
    std::lock_guard lock(callsMutex);
    return !calls.empty();
  }, 30000));
  settle();
  std::vector<Call> run = early;
  for (const Call &call : takeCalls()) run.push_back(call);
  EXPECT_EQ(triggersOf(run), std::vector<int>{3});
  // Each run below starts well after the one before, as its checks did.
  auto nextRun = [&] { time.skip(5000); };

  nextRun();
  click(window, 50, 50, 1, 0, time());
  click(window, 52, 50, 1, 0, time());
  settle();
  EXPECT_EQ(triggersOf(takeCalls()), std::vector<int>{2});

  nextRun();
  // Two single clicks within the interval but too far apart are two runs.
  click(window, 50, 50, 1, 0, time());
  click(window, 300, 50, 1, 0, time());
  settle();
  std::vector<Call> got = takeCalls();
  ASSERT_EQ(triggersOf(got), (std::vector<int>{1, 1}));
  EXPECT_LT(got[0].point.x, got[1].point.x);

  nextRun();
  // A click released outside the view fires nothing.
  putButton(window, GDK_BUTTON_PRESS, 50, 50, 1, 0, time());
  putButton(window, GDK_BUTTON_RELEASE, -50, 50, 1, GDK_BUTTON1_MASK, time());
  settle();
  EXPECT_TRUE(takeCalls().empty());

  nextRun();
  // Stopping waits for the checks still scheduled.
  click(window, 50, 50, 1, 0, time());
  ZemMouse_stopListening(mouse);
  EXPECT_EQ(triggersOf(takeCalls()), std::vector<int>{1});
}

TEST_F(MouseTest, StatusFollowsTheButtons) {
  ZemMouseStatus_use();
  putFocus(window.toplevel(), true);
  window.setFocused(true);
  putButton(window, GDK_BUTTON_PRESS, 511.5, 383, 1);
  ZemPoint2d position{};
  ZemBoolean pressed = false;
  ASSERT_TRUE(ZemMouse_getStatus(&position, &pressed, ZemMouseButton_Left, window.reference(), ZemModifierKey_Any, true));
  EXPECT_TRUE(pressed);
  EXPECT_NEAR(position.x, 0, 2e-3);
  pressed = false;
  ZemMouse_getStatus(&position, &pressed, ZemMouseButton_Left, nullptr, ZemModifierKey_Shift, false);
  EXPECT_FALSE(pressed) << "the modifier key doesn't match";
  EXPECT_EQ(position.x, window.view.rootX + 511.5);
  // The right button is the left one with Control.
  putButton(window, GDK_BUTTON_PRESS, 511.5, 383, 1, GDK_CONTROL_MASK);
  pressed = false;
  ZemMouse_getStatus(&position, &pressed, ZemMouseButton_Right, nullptr, ZemModifierKey_None, false);
  EXPECT_TRUE(pressed);
  putButton(window, GDK_BUTTON_RELEASE, 511.5, 383, 1, GDK_BUTTON1_MASK);
  pressed = true;
  ZemMouse_getStatus(&position, &pressed, ZemMouseButton_Any, nullptr, ZemModifierKey_Any, false);
  EXPECT_FALSE(pressed);
  // Without the focus, a caller that wants only an active application gets nothing.
  putFocus(window.toplevel(), false);
  EXPECT_FALSE(ZemMouse_getStatus(&position, &pressed, ZemMouseButton_Any, nullptr, ZemModifierKey_Any, true));
  ZemMouseStatus_disuse();
  ZemInteger width = 0, height = 0;
  ZemMouse_GetScreenDimensions(&width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
}

// Use and disuse from many threads at once leave one monitor or none.
TEST_F(MouseTest, StatusUsersCountInAndOutFromAnyThread) {
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        ZemMouseStatus_use();
        ZemMouseStatus_disuse();
      }
      done.fetch_add(1);
    });
  }
  ASSERT_TRUE(pumpUntil([&] { return done.load() == 4; }, 20000));
  for (auto &thread : threads) thread.join();
  // Nobody uses it now: its monitor is gone, so a press changes nothing.
  ZemMouseStatus_use();
  ZemPoint2d position{};
  ZemBoolean pressed = false;
  ZemMouse_getStatus(&position, &pressed, ZemMouseButton_Any, nullptr, ZemModifierKey_Any, false);
  EXPECT_FALSE(pressed);
  ZemMouseStatus_disuse();
}

// ---- End to end, through the X server ------------------------------------------------------

TEST_F(MouseTest, ADragLeavingTheWindowKeepsFiring) {
  ZemMouse presses = ZemMouse_make();
  ZemRetain(presses);
  ZemMouse_startListeningForPresses(presses, trigger<1>, ZemMouseButton_Left, window.reference(), ZemModifierKey_Any);
  ZemMouse_startListeningForDrags(mouse, trigger<2>, ZemMouseButton_Left, window.reference(), ZemModifierKey_Any);
  int x = static_cast<int>(window.view.rootX), y = static_cast<int>(window.view.rootY);
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(x + 500) + " " + std::to_string(y + 300) +
                    " mousedown 1 mousemove --sync " + std::to_string(x + 1100) + " " + std::to_string(y + 300) +
                    " mouseup 1"),
            0);
  ASSERT_TRUE(pumpUntil([] {
    std::lock_guard lock(callsMutex);
    return !calls.empty() && calls.back().trigger == 2 && calls.back().point.x > 1;
  }));
  std::vector<Call> got = takeCalls();
  EXPECT_EQ(got.front().trigger, 1);
  ZemMouse_stopListening(presses);
  ZemRelease(presses);
}

// A window hidden mid-drag breaks the button's grab: its release goes to
// whatever is under the pointer then. The hub releases the button itself,
// where the pointer was last seen, so the drag ends instead of staying open;
// with the modifiers still held, as the real release would have them, so a
// drag listened for with Shift ends too.
TEST_F(MouseTest, ADragWhoseWindowIsHiddenEndsWithARelease) {
  struct ShiftUp {
    ~ShiftUp() { xdotool("keyup shift"); }
  } shiftUp;
  std::mutex mutex;
  std::vector<input::Event> ups;
  int drags = 0;
  input::Monitor monitor = input::addMonitor(
      input::maskOf(input::LeftMouseUp) | input::maskOf(input::LeftMouseDragged), [&](const input::Event &event) {
        std::lock_guard lock(mutex);
        if (event.type == input::LeftMouseUp) ups.push_back(event);
        else ++drags;
      });
  auto released = [&] {
    std::lock_guard lock(mutex);
    return !ups.empty();
  };
  int x = static_cast<int>(window.view.rootX), y = static_cast<int>(window.view.rootY);
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(x + 100) + " " + std::to_string(y + 100) +
                    " keydown shift mousedown 1 mousemove --sync " + std::to_string(x + 140) + " " +
                    std::to_string(y + 100)),
            0);
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(mutex);
    return drags > 0;
  }));
  gtk_widget_hide(window.window);
  ASSERT_TRUE(pumpUntil(released)) << "the button stayed held after its window was hidden";
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_NEAR(ups[0].rootX, x + 140, 1);
    EXPECT_NEAR(ups[0].rootY, y + 100, 1);
    EXPECT_EQ(ups[0].modifierFlags, ZemModifierFlag_Shift);
  }
  EXPECT_EQ(input::currentModifierFlags(), ZemModifierFlag_Shift) << "the release let go of Shift";
  // The release the X server then delivers elsewhere is not seen twice.
  ASSERT_EQ(xdotool("mouseup 1"), 0);
  gtk_widget_show(window.window);
  pump();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ups.size(), 1u);
  }
  input::removeMonitor(monitor);
}

// The same, with another of the application's windows under the pointer
// when the dragged one is hidden: the button's real release then comes to
// that window, after the hub has already released the button itself.
TEST_F(MouseTest, TheRealReleaseAfterABrokenGrabsReleaseIsNotSeenAgain) {
  TestWindow under;
  gdk_window_raise(window.toplevel());
  pump();
  std::mutex mutex;
  int ups = 0, drags = 0, moves = 0;
  input::Monitor monitor = input::addMonitor(
      input::maskOf(input::LeftMouseUp) | input::maskOf(input::LeftMouseDragged) | input::maskOf(input::MouseMoved),
      [&](const input::Event &event) {
        std::lock_guard lock(mutex);
        if (event.type == input::LeftMouseUp) ++ups;
        else if (event.type == input::LeftMouseDragged) ++drags;
        else ++moves;
      });
  auto seen = [&](int &count, int atLeast) {
    return [&, atLeast] {
      std::lock_guard lock(mutex);
      return count >= atLeast;
    };
  };
  int x = static_cast<int>(window.view.rootX), y = static_cast<int>(window.view.rootY);
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(x + 100) + " " + std::to_string(y + 100) +
                    " mousedown 1 mousemove --sync " + std::to_string(x + 140) + " " + std::to_string(y + 100)),
            0);
  ASSERT_TRUE(pumpUntil(seen(drags, 1)));
  gtk_widget_hide(window.window);
  ASSERT_TRUE(pumpUntil(seen(ups, 1))) << "the button stayed held after its window was hidden";
  int movesBefore;
  {
    std::lock_guard lock(mutex);
    movesBefore = moves;
  }
  // The real release, then a move: the move comes after the release, so
  // once it is seen the release has been too.
  ASSERT_EQ(xdotool("mouseup 1 mousemove --sync " + std::to_string(x + 200) + " " + std::to_string(y + 150)), 0);
  ASSERT_TRUE(pumpUntil(seen(moves, movesBefore + 1)));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ups, 1) << "one drag ended twice";
  }
  // A later click is seen as usual.
  ASSERT_EQ(xdotool("click 1"), 0);
  ASSERT_TRUE(pumpUntil(seen(ups, 2)));
  input::removeMonitor(monitor);
  gtk_widget_show(window.window);
  pump();
}

}  // namespace
