// The graphics window with a window manager (openbox) on the private X
// server: full screen through the window manager, and resizes and moves
// that the user makes.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "framework/heap.h"
#include "library/graphics_view.h"
#include "library/window.h"
#include "tests/library/window_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::FrameRenderer;
using zem::test::pumpFor;
using zem::test::pumpUntil;
using zem::test::TriggerLog;
using zem::test::xdotool;

const bool environment = [] {
  zem::test::useWindowEnvironment(true);
  return true;
}();

struct Opened {
  FrameRenderer renderer;
  ZemWindowOpenGl window = nullptr;
  Opened() {
    window = renderer.open();
    ZemRetain(window);
  }
  ~Opened() {
    ZemWindowOpenGl_disableTriggers(window);
    ZemWindowOpenGl_close(window);
    ZemRelease(window);
    pumpFor(0.05);
  }
  ZemWindowRectangle content() const { return window->state().contentRect; }
  bool contentIs(double w, double h) const {
    return content().width == w && content().height == h && !window->changingFrame();
  }
  void setProperty(const char *json) { zem::test::setWindowProperties(window, (std::string("[") + json + "]").c_str()); }
  std::string id() const { return std::to_string(zem::test::xWindowOf(window)); }
};

class WithWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zem::test::windowManagerRunning());
    TriggerLog::reset();
  }
};

TEST_F(WithWindowManager, FullScreenThroughTheWindowManager) {
  zem::test::LogCapture log;
  Opened a;
  ZemWindowOpenGl_enableTriggers(a.window, TriggerLog::showedWindow, TriggerLog::requestedFrame);
  ASSERT_TRUE(pumpUntil([&] { return a.contentIs(1024, 768); }));
  EXPECT_FALSE(a.window->userResizedWindow());
  int showed = TriggerLog::showed.load();
  a.setProperty(R"({"fullScreen":true})");
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFullscreen(a.window) && a.contentIs(1600, 1200); }))
      << ZemWindowReference_isFullscreen(a.window) << " " << a.content().width << "x" << a.content().height << " "
      << a.window->changingFrame();
  // The end of the change is told as a resize of the user's.
  ASSERT_TRUE(pumpUntil([&] { return TriggerLog::showed.load() > showed; }));
  EXPECT_TRUE(a.window->userResizedWindow());
  EXPECT_TRUE(log.warnings().empty());

  ASSERT_EQ(xdotool("windowfocus --sync " + a.id()), 0);
  pumpFor(0.1);
  xdotool("key Escape");
  ASSERT_TRUE(pumpUntil([&] { return !ZemWindowReference_isFullscreen(a.window) && a.contentIs(1024, 768); }))
      << a.content().width << "x" << a.content().height;
  EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WithWindowManager, TwoWindowsAskedAtOnceChangeOneAfterTheOther) {
  zem::test::LogCapture log;
  Opened a, b;
  ASSERT_TRUE(pumpUntil([&] { return a.contentIs(1024, 768) && b.contentIs(1024, 768); }));
  a.setProperty(R"({"fullScreen":true})");
  b.setProperty(R"({"fullScreen":true})");
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFullscreen(a.window) && ZemWindowReference_isFullscreen(b.window); }));
  a.setProperty(R"({"fullScreen":false})");
  b.setProperty(R"({"fullScreen":false})");
  ASSERT_TRUE(pumpUntil([&] { return a.contentIs(1024, 768) && b.contentIs(1024, 768); }));
  EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WithWindowManager, UserResizesStopAtTheSmallestSizeAndAreTold) {
  Opened a;
  ZemWindowOpenGl_enableTriggers(a.window, TriggerLog::showedWindow, TriggerLog::requestedFrame);
  ASSERT_TRUE(pumpUntil([&] { return a.contentIs(1024, 768); }));
  int showed = TriggerLog::showed.load();
  // The window manager holds the window to its hints.
  xdotool("windowsize " + a.id() + " 1 1");
  ASSERT_TRUE(pumpUntil([&] { return a.contentIs(5, 5); })) << a.content().width << "x" << a.content().height;
  EXPECT_TRUE(a.window->userResizedWindow());
  EXPECT_GT(TriggerLog::showed.load(), showed);

  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display, zem::test::xWindowOf(a.window), &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 5);

  showed = TriggerLog::showed.load();
  xdotool("windowmove " + a.id() + " 200 150");
  ASSERT_TRUE(pumpUntil([&] { return TriggerLog::showed.load() > showed; }));
}

TEST_F(WithWindowManager, AnAspectLockHoldsUserResizes) {
  Opened a;
  ZemWindowOpenGl_enableTriggers(a.window, TriggerLog::showedWindow, TriggerLog::requestedFrame);
  ASSERT_TRUE(pumpUntil([&] { return a.contentIs(1024, 768); }));
  // The window manager may take the window in later than it shows (just
  // started, on a loaded machine); what it does then is not what this checks.
  ASSERT_TRUE(pumpUntil([&] { return zem::test::takenInByWindowManager(a.window); }, 60));
  pumpFor(0.2);
  // A window the user has not resized takes the size asked for, also when
  // the window manager answers after the window stopped waiting for it (as
  // on a loaded machine): that answer is not the user's.
  int showed = TriggerLog::showed.load();
  ZemWindowOpenGl_setAspectRatio(a.window, 400, 200);
  zem::test::stallWindowManager(1);
  ASSERT_TRUE(pumpUntil([&] { return a.contentIs(400, 200); }, 30)) << a.content().width << "x" << a.content().height;
  pumpFor(0.2);
  EXPECT_FALSE(a.window->userResizedWindow());
  EXPECT_EQ(TriggerLog::showed.load(), showed + 1);
  // The user's size is put right to the ratio.
  xdotool("windowsize " + a.id() + " 600 600");
  auto held = [&] {
    ZemWindowRectangle content = a.content();
    return content.width != 400 && content.width < 1000 && std::abs(content.width / content.height - 2.0) < 0.05 &&
           !a.window->changingFrame();
  };
  EXPECT_TRUE(pumpUntil(held, 30)) << a.content().width << "x" << a.content().height;
}

}  // namespace
