// The mouse and keyboard listeners on a real graphics window, driven through
// the X server: positions come from the window's own view and viewport.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "framework/heap.h"
#include "library/graphics_view.h"
#include "library/input_view.h"
#include "library/keyboard.h"
#include "library/mouse.h"
#include "library/window.h"
#include "tests/library/window_test_support.h"
#include "type/window_reference.h"

namespace {

using zem::test::pumpFor;
using zem::test::pumpUntil;
using zem::test::xdotool;

// The lambda runs the call while the program's globals are set up, so it takes effect before any
// test body starts.
const bool environment = [] {
  zem::test::useWindowEnvironment(false);
  return true;
}();

// Guards both lists below. The listeners' callbacks write them and the test reads them, so each
// side takes the lock.
std::mutex seenMutex;
std::vector<std::string> seen;
std::vector<ZemPoint2d> points;

void pressedAt(ZemPoint2d point) {
  std::lock_guard lock(seenMutex);
  seen.push_back("press");
  points.push_back(point);
}
void upPressed() {
  std::lock_guard lock(seenMutex);
  seen.push_back("up pressed");
}
void upReleased() {
  std::lock_guard lock(seenMutex);
  seen.push_back("up released");
}
// Locks only for the count, so the wait can poll it between turns of the main loop. Holding the
// mutex while events are handed out could block a callback on the same thread for good.
size_t seenCount() {
  std::lock_guard lock(seenMutex);
  return seen.size();
}

TEST(InputOnAGraphicsWindow, PressesAndKeysArriveInTheWindowsCoordinates) {
  ZemInputView_prepareInput();
  zem::test::FrameRenderer renderer;
  ZemWindowOpenGl window = renderer.open();
  ASSERT_NE(window, nullptr);
  ZemRetain(window);
  ZemWindowOpenGl_enableTriggers(window, zem::test::TriggerLog::showedWindow, zem::test::TriggerLog::requestedFrame);
  ZemWindowOpenGl_redraw(window);
  ASSERT_TRUE(pumpUntil([&] { return window->view()->framesShown() > 0 && !window->changingFrame(); }));
  // The key sent later goes to whichever window has the X focus, so the focus is set first and the
  // window's own view of it is awaited, not just the tool's success.
  ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(zem::test::xWindowOf(window))), 0);
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFocused(window); }));
  pumpFor(0.05);

  ZemMouse mouse = ZemMouse_make();
  ZemRetain(mouse);
  ZemMouse_startListeningForPresses(mouse, pressedAt, ZemMouseButton_Left, window, ZemModifierKey_Any);
  ZemKeyboard keyboard = ZemKeyboard_make();
  ZemRetain(keyboard);
  ZemKeyboard_startListeningForButtons(keyboard, upPressed, upReleased, window, ZemKey_UpArrow, ZemModifierKey_Any,
                                       false);

  // The click lands 512 right of and 384 below the view's top left corner, the middle of a 1024 x
  // 768 view, which the listener should report as (0, 0).
  int x = 0, y = 0;
  zem::test::viewOrigin(window, &x, &y);
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(x + 512) + " " + std::to_string(y + 384) +
                    " click 1 key Up"),
            0);
  // One click and one key tap make three entries: a press, a key going down and the same key
  // coming up. The tool may finish before the toolkit has read the events, hence the pumping.
  ASSERT_TRUE(pumpUntil([] { return seenCount() >= 3; }));
  {
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"press", "up pressed", "up released"}));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(points[0].x, 0, 3e-3);
    EXPECT_NEAR(points[0].y, 0, 3e-3);
  }
  // The status sees the pointer where the window does.
  ZemMouseStatus_use();
  ZemPoint2d position{};
  ZemBoolean pressed = false;
  // The pointer still rests where the click left it, but the button has been let go, so the
  // position matches and the pressed flag is false.
  EXPECT_TRUE(ZemMouse_getStatus(&position, &pressed, ZemMouseButton_Left, window, ZemModifierKey_Any, true));
  EXPECT_NEAR(position.x, 0, 3e-3);
  EXPECT_FALSE(pressed);
  ZemMouseStatus_disuse();

  // Each listener is stopped before its last reference goes, and the window is closed and released
  // only after both, since a listener keeps hold of its window until it stops.
  ZemMouse_stopListening(mouse);
  ZemRelease(mouse);
  ZemKeyboard_stopListening(keyboard);
  ZemRelease(keyboard);
  ZemWindowOpenGl_disableTriggers(window);
  ZemWindowOpenGl_close(window);
  ZemRelease(window);
  pumpFor(0.05);
}

}  // namespace
