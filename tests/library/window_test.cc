// The graphics window under a private X server without a window manager:
// frames on screen, sizing, full screen as a borderless window, menus,
// cursors, screens, and the window handle's flat interface.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <string>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/graphics_view.h"
#include "library/screens.h"
#include "library/window.h"
#include "tests/library/window_test_support.h"
#include "tests/support/log_capture.h"
#include "type/window_reference.h"

namespace {

using zem::test::FrameRenderer;
using zem::test::pumpFor;
using zem::test::pumpUntil;
using zem::test::screenshot;
using zem::test::TriggerLog;

const bool environment = [] {
  zem::test::useWindowEnvironment(false);
  return true;
}();

// A window opened, held and shown, with its triggers on.
class OpenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TriggerLog::reset();
    window = renderer.open();
    ASSERT_NE(window, nullptr);
    ZemRetain(window);
    ZemWindowOpenGl_enableTriggers(window, TriggerLog::showedWindow, TriggerLog::requestedFrame);
    ASSERT_TRUE(pumpUntil([&] { return contentWidth() == 1024 && !window->changingFrame(); }));
  }
  void TearDown() override {
    ZemWindowOpenGl_disableTriggers(window);
    ZemWindowOpenGl_close(window);
    ZemRelease(window);
    pumpFor(0.05);
  }

  int64_t contentWidth() {
    int64_t w = 0, h = 0;
    ZemWindowReference_getContentSize(window, &w, &h, nullptr);
    return w;
  }
  int64_t contentHeight() {
    int64_t w = 0, h = 0;
    ZemWindowReference_getContentSize(window, &w, &h, nullptr);
    return h;
  }
  // Draws a frame and waits until the view showed it.
  void showFrame() {
    uint64_t before = window->view()->framesShown();
    ZemWindowOpenGl_redraw(window);
    ASSERT_TRUE(pumpUntil([&] { return window->view()->framesShown() > before; }));
    pumpFor(0.05);
  }
  void setProperty(const char *json) {
    ZemList_ZemWindowProperty list = ZemListCreate_ZemWindowProperty();
    ZemList_ZemWindowProperty_retain(list);
    ZemListAppendValue_ZemWindowProperty(list, ZemWindowProperty_makeFromString(json));
    ZemWindowOpenGl_setProperties(window, list);
    ZemList_ZemWindowProperty_release(list);
  }

  FrameRenderer renderer;
  ZemWindowOpenGl window = nullptr;
};

TEST_F(OpenWindow, ShowsFramesTheRightWayUp) {
  EXPECT_EQ(contentWidth(), 1024);
  EXPECT_EQ(contentHeight(), 768);
  EXPECT_EQ(renderer.inits.load(), 1);
  showFrame();
  EXPECT_EQ(renderer.width.load(), 1024u);
  EXPECT_EQ(renderer.height.load(), 768u);
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  auto shot = screenshot(x, y, 1024, 768);
  ASSERT_EQ(shot.width, 1024);
  EXPECT_EQ(shot.at(x + 5, y + 5), 0xff0000u);
  EXPECT_EQ(shot.at(x + 1018, y + 383), 0xff0000u);
  EXPECT_EQ(shot.at(x + 1018, y + 384), 0x0000ffu);
  EXPECT_EQ(shot.at(x + 5, y + 762), 0x0000ffu);
}

}  // namespace
