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

#include <cmath>
#include <string>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/graphics_view.h"
#include "library/screens.h"
#include "library/window.h"
#include "platform/window/window_system.h"
#include "tests/library/window_test_support.h"
#include "tests/support/log_capture.h"
#include "type/window_reference.h"

namespace {

using zem::test::FrameRenderer;
using zem::test::pumpFor;
using zem::test::pumpUntil;
using zem::test::screenshot;
using zem::test::TriggerLog;
using zem::test::xdotool;

const bool environment = [] {
  zem::test::useWindowEnvironment(false);
  return true;
}();

std::atomic<int> stopRequests{0};

std::string take(char *text) {
  std::string result = text ? text : "(null)";
  free(text);
  return result;
}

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
  bool contentIs(int64_t w, int64_t h) { return contentWidth() == w && contentHeight() == h && !window->changingFrame(); }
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
  void focus() {
    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(zem::test::xWindowOf(window))), 0);
    ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFocused(window); }));
    pumpFor(0.05);
  }

  FrameRenderer renderer;
  ZemWindowOpenGl window = nullptr;
};

TEST_F(OpenWindow, ShowsFramesTheRightWayUpBelowTheMenuBar) {
  EXPECT_EQ(contentWidth(), 1024);
  EXPECT_EQ(contentHeight(), 768);
  EXPECT_EQ(renderer.inits.load(), 1);
  EXPECT_EQ(renderer.lastBackingScale.load(), 1.0f);
  showFrame();
  EXPECT_EQ(renderer.width.load(), 1024u);
  EXPECT_EQ(renderer.height.load(), 768u);
  EXPECT_EQ(renderer.resizes.load(), 1);  // the first frame resizes
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  EXPECT_GT(y, 0);  // the menu bar is above
  auto shot = screenshot(x, y, 1024, 768);
  ASSERT_EQ(shot.width, 1024);
  EXPECT_EQ(shot.at(x, y), 0xff0000u);
  EXPECT_EQ(shot.at(x + 1023, y + 383), 0xff0000u);
  EXPECT_EQ(shot.at(x + 1023, y + 384), 0x0000ffu);
  EXPECT_EQ(shot.at(x, y + 767), 0x0000ffu);
}

TEST_F(OpenWindow, TriggersAndRedraws) {
  // Enabling fired showedWindow once, with this window.
  EXPECT_EQ(TriggerLog::showed.load(), 1);
  EXPECT_EQ(TriggerLog::lastShowed.load(), window);
  EXPECT_TRUE(pumpUntil([] { return TriggerLog::frames.load() > 2; }));
  showFrame();
  // No redraw asked for: no frame is drawn.
  int draws = renderer.draws.load();
  pumpFor(0.1);
  EXPECT_EQ(renderer.draws.load(), draws);

  // A draw callback that gives nothing leaves the last frame on screen.
  renderer.returnNothing = true;
  renderer.top = 0x00ff00;
  ZemWindowOpenGl_redraw(window);
  ASSERT_TRUE(pumpUntil([&] { return renderer.draws.load() > draws; }));
  pumpFor(0.05);
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  EXPECT_EQ(screenshot(x + 10, y + 10, 1, 1).pixels[0], 0xff0000u);
  renderer.returnNothing = false;
  showFrame();
  EXPECT_EQ(screenshot(x + 10, y + 10, 1, 1).pixels[0], 0x00ff00u);

  // Once disabled, the clock fires nothing more.
  ZemWindowOpenGl_disableTriggers(window);
  int frames = TriggerLog::frames.load();
  pumpFor(0.1);
  EXPECT_EQ(TriggerLog::frames.load(), frames);
  ZemWindowOpenGl_disableTriggers(window);  // a second disable returns
}

TEST_F(OpenWindow, SizesFromOutside) {
  zem::test::LogCapture log;
  // Below the smallest size: held at 5 x 5.
  setProperty(R"({"width":2,"height":2})");
  ASSERT_TRUE(pumpUntil([&] { return contentIs(5, 5); })) << contentWidth() << "x" << contentHeight();
  EXPECT_TRUE(window->userResizedWindow());
  EXPECT_GE(TriggerLog::showed.load(), 2);

  setProperty(R"({"width":300,"height":200})");
  ASSERT_TRUE(pumpUntil([&] { return contentIs(300, 200); }));
  // Refused: no size below 1.
  setProperty(R"({"width":0,"height":50})");
  setProperty(R"({"width":50,"height":-3})");
  pumpFor(0.1);
  EXPECT_TRUE(contentIs(300, 200));
  ASSERT_EQ(log.errors().size(), 2u);
  EXPECT_NE(log.errors()[0].find("Couldn't change window size to 0x50"), std::string::npos);
  // Beyond what X11 can hold, or GL show: clamped.
  setProperty(R"({"width":100000,"height":9000000000})");
  ASSERT_TRUE(pumpUntil([&] { return contentWidth() > 300 && !window->changingFrame(); }));
  int largest = window->view()->largestPicture();
  EXPECT_LE(largest, 32767);
  EXPECT_EQ(contentWidth(), largest);
  EXPECT_EQ(contentHeight(), largest);
  showFrame();

  // The content's top-left corner goes where it is asked to.
  setProperty(R"({"width":400,"height":300})");
  setProperty(R"({"left":40,"top":60})");
  ASSERT_TRUE(pumpUntil([&] {
    int x, y;
    zem::test::viewOrigin(window, &x, &y);
    return x == 40 && y == 60 && contentIs(400, 300);
  }));
}

TEST_F(OpenWindow, AspectRatioLocks) {
  zem::test::LogCapture log;
  // Unrealistic ratios are refused; 0.0001 and 10000 are not.
  setProperty(R"({"aspectRatio":0.00005})");
  setProperty(R"({"aspectRatio":20000})");
  setProperty(R"({"aspectRatio":"nan"})");
  ASSERT_EQ(log.errors().size(), 3u);
  EXPECT_EQ(log.errors()[0], "Error: Couldn't change window aspect ratio to 5e-05 since it's unrealistically narrow.");

  // A programmatic lock: showedWindow once the window has its new size, and
  // the window does not count as resized by the user.
  int showed = TriggerLog::showed.load();
  setProperty(R"({"aspectRatio":2})");
  ASSERT_TRUE(pumpUntil([&] { return contentIs(1024, 512); })) << contentWidth() << "x" << contentHeight() << " " << [&] { int w, h; gtk_window_get_size(GTK_WINDOW(window->toplevel()), &w, &h); return std::to_string(w) + "x" + std::to_string(h); }();
  ASSERT_TRUE(pumpUntil([&] { return TriggerLog::showed.load() == showed + 1; })) << TriggerLog::showed.load() - showed;
  pumpFor(0.1);
  EXPECT_EQ(TriggerLog::showed.load(), showed + 1);
  EXPECT_FALSE(window->userResizedWindow());

  // Each side is at least 5.
  ZemWindowOpenGl_setAspectRatio(window, 3, 2);
  ASSERT_TRUE(pumpUntil([&] { return contentIs(5, 5); }));

  // Too large for the screen: scaled down to its visible area, less the menu bar.
  ZemWindowOpenGl_setAspectRatio(window, 4000, 2250);
  ASSERT_TRUE(pumpUntil([&] { return contentWidth() == 1280 && !window->changingFrame(); }));
  EXPECT_EQ(contentHeight(), 720);

  // On a window the user sized, the width stays.
  setProperty(R"({"aspectRatioReset":true})");
  setProperty(R"({"width":800,"height":600})");
  ASSERT_TRUE(pumpUntil([&] { return contentIs(800, 600); }));
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  setProperty(R"({"aspectRatio":1.7777777777777777})");
  ASSERT_TRUE(pumpUntil([&] { return contentIs(800, 450); }));
  int x2, y2;
  zem::test::viewOrigin(window, &x2, &y2);
  EXPECT_EQ(x2, x);
  EXPECT_EQ(y2, y);
  // A size from outside is taken as it is, locked or not.
  setProperty(R"({"width":1000,"height":200})");
  ASSERT_TRUE(pumpUntil([&] { return contentIs(1000, 200); }));
}

TEST_F(OpenWindow, FullScreenWithoutAWindowManagerIsBorderless) {
  setProperty(R"({"fullScreen":true})");
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFullscreen(window) && contentIs(1280, 800); }))
      << contentWidth() << "x" << contentHeight();
  showFrame();
  auto shot = screenshot(0, 0, 1280, 800);
  EXPECT_EQ(shot.at(0, 0), 0xff0000u);
  EXPECT_EQ(shot.at(1279, 799), 0x0000ffu);

  // Locked to 4:3 on a 16:10 screen: pillarboxed at (107, 0, 1066, 800).
  int showed = TriggerLog::showed.load();
  ZemWindowOpenGl_setAspectRatio(window, 400, 300);
  ASSERT_TRUE(pumpUntil([&] { return TriggerLog::showed.load() > showed; }));
  showFrame();
  EXPECT_EQ(renderer.width.load(), 1066u);
  EXPECT_EQ(renderer.height.load(), 800u);
  shot = screenshot(0, 0, 1280, 800);
  EXPECT_EQ(shot.at(106, 10), 0x000000u);
  EXPECT_EQ(shot.at(107, 10), 0xff0000u);
  EXPECT_EQ(shot.at(1172, 790), 0x0000ffu);
  EXPECT_EQ(shot.at(1173, 790), 0x000000u);

  // A position while full screen moves the windowed place only.
  setProperty(R"({"left":30,"top":50})");
  // Escape leaves full screen, back to the windowed size and that place.
  focus();
  xdotool("key Escape");
  ASSERT_TRUE(pumpUntil([&] { return !ZemWindowReference_isFullscreen(window) && contentIs(1024, 768); }))
      << contentWidth() << "x" << contentHeight();
  ASSERT_TRUE(pumpUntil([&] {
    int x, y;
    zem::test::viewOrigin(window, &x, &y);
    return x == 30 && y == 50;
  }));
  // Escape in a window does nothing.
  xdotool("key Escape");
  pumpFor(0.1);
  EXPECT_FALSE(ZemWindowReference_isFullscreen(window));
}

TEST_F(OpenWindow, AWindowManagerThatNeverFinishesFullScreen) {
  // The window manager claims full screen but does nothing: after a while
  // the window goes borderless, and another window may still change.
  zem::test::LogCapture log;
  zem::window::setWindowManagerDoesFullScreenForTesting(1);
  setProperty(R"({"fullScreen":true})");
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFullscreen(window) && contentIs(1280, 800); }, 6));
  EXPECT_EQ(log.warnings().size(), 1u);

  FrameRenderer otherRenderer;
  ZemWindowOpenGl other = otherRenderer.open();
  ZemRetain(other);
  ZemList_ZemWindowProperty list = ZemListCreate_ZemWindowProperty();
  ZemList_ZemWindowProperty_retain(list);
  ZemListAppendValue_ZemWindowProperty(list, ZemWindowProperty_makeFromString(R"({"fullScreen":true})"));
  ZemWindowOpenGl_setProperties(other, list);
  // Closed half-way: the next change does not wait for it for ever.
  pumpFor(0.2);
  ZemWindowOpenGl_close(other);
  ZemRelease(other);
  setProperty(R"({"fullScreen":false})");
  ASSERT_TRUE(pumpUntil([&] { return !ZemWindowReference_isFullscreen(window); }, 6));
  zem::window::setWindowManagerDoesFullScreenForTesting(-1);
  ZemList_ZemWindowProperty_release(list);
}

TEST_F(OpenWindow, MenusAndTheirKeys) {
  focus();
  std::string menu = take(ZemApp_copyMenuDescription());
  EXPECT_NE(menu.find("[Quit "), std::string::npos) << menu;
  EXPECT_NE(menu.find("File[Start Recording] View[Full Screen]"), std::string::npos) << menu;

  xdotool("key ctrl+f");
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFullscreen(window) && !window->changingFrame(); }));
  xdotool("key ctrl+f");
  ASSERT_TRUE(pumpUntil([&] { return !ZemWindowReference_isFullscreen(window) && contentIs(1024, 768); }));

  zem::test::LogCapture log;
  xdotool("key ctrl+alt+e");
  ASSERT_TRUE(pumpUntil([&] { return log.contains("can't record movies"); }));

  stopRequests = 0;
  xdotool("key ctrl+q");
  EXPECT_TRUE(pumpUntil([] { return stopRequests.load() == 1; }));
}

// ---- Recording hooks ----

struct FakeRecorder : zem::window::Recorder {
  static std::atomic<int> frames, finished;
  void saveImage(ZemIoSurface surface) override {
    if (surface) frames.fetch_add(1);
  }
  void finish() override { finished.fetch_add(1); }
};
std::atomic<int> FakeRecorder::frames{0}, FakeRecorder::finished{0};
std::atomic<int> prompts{0};

const zem::window::RecorderHooks fakeHooks = {
    [](ZemGraphicsWindow *, const char *) -> zem::window::Recorder * { return new FakeRecorder; },
    [](ZemGraphicsWindow *, const char *) { prompts.fetch_add(1); },
};

TEST_F(OpenWindow, RecordingFramesAndClosingWhileRecording) {
  zem::window::setRecorderHooks(&fakeHooks);
  FakeRecorder::frames = FakeRecorder::finished = 0;
  prompts = 0;
  window->toggleRecording();
  EXPECT_NE(take(ZemApp_copyMenuDescription()).find("Stop Recording\u2026"), std::string::npos);
  showFrame();
  showFrame();
  EXPECT_EQ(FakeRecorder::frames.load(), 2);
  window->toggleRecording();
  EXPECT_EQ(FakeRecorder::finished.load(), 1);
  EXPECT_EQ(prompts.load(), 1);
  EXPECT_NE(take(ZemApp_copyMenuDescription()).find("File[Start Recording]"), std::string::npos);

  // Closing finishes the movie first.
  zem::test::LogCapture log;
  window->toggleRecording();
  ZemWindowOpenGl_close(window);
  EXPECT_EQ(FakeRecorder::finished.load(), 2);
  EXPECT_EQ(log.warnings().size(), 1u);
  zem::window::setRecorderHooks(nullptr);
}

TEST_F(OpenWindow, Cursors) {
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  xdotool("mousemove " + std::to_string(x + 200) + " " + std::to_string(y + 200));
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  auto cursorImage = [&] {
    XSync(display, False);
    return XFixesGetCursorImage(display);
  };
  setProperty(R"({"cursor":"circle"})");
  pumpFor(0.05);
  XFixesCursorImage *image = cursorImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 48);
  EXPECT_EQ(image->height, 48);
  EXPECT_EQ(image->xhot, 24);
  EXPECT_EQ(image->yhot, 24);
  // White at three quarters inside, transparent in the corners.
  EXPECT_EQ((image->pixels[24 * 48 + 24] >> 24) & 0xff, 191u);
  EXPECT_EQ(image->pixels[0] >> 24, 0u);
  XFree(image);

  setProperty(R"({"cursor":"none"})");
  pumpFor(0.05);
  image = cursorImage();
  ASSERT_NE(image, nullptr);
  bool transparent = true;
  for (int i = 0; i < image->width * image->height; ++i) transparent = transparent && (image->pixels[i] >> 24) == 0;
  EXPECT_TRUE(transparent);
  XFree(image);

  setProperty(R"({"cursor":"crosshair"})");
  pumpFor(0.05);
  image = cursorImage();
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->width, 48);
  XFree(image);
}

TEST_F(OpenWindow, ReferencesNameOnlyLiveWindows) {
  focus();
  EXPECT_TRUE(ZemWindowReference_isFocused(window));
  EXPECT_FALSE(ZemWindowReference_isFullscreen(window));
  EXPECT_DOUBLE_EQ(ZemWindowReference_getAspectRatio(window), 1024.0 / 768);
  float scale = 0;
  int64_t w = 0, h = 0;
  ZemWindowReference_getContentSize(window, &w, &h, &scale);
  EXPECT_EQ(scale, 1.0f);

  char *text = ZemWindowReference_getString(window);
  std::string json = text;
  free(text);
  EXPECT_EQ(ZemWindowReference_makeFromString(json.c_str()), window);
  char expected[64];
  snprintf(expected, sizeof expected, "window ID %p", static_cast<void *>(window));
  EXPECT_EQ(take(ZemWindowReference_getSummary(window)), expected);

  // A window that has gone, and an address that never was one.
  FrameRenderer otherRenderer;
  ZemWindowOpenGl other = otherRenderer.open();
  ZemRetain(other);
  text = ZemWindowReference_getString(other);
  std::string otherJson = text;
  free(text);
  ZemWindowOpenGl_close(other);
  ZemRelease(other);
  zem::test::LogCapture log;
  EXPECT_EQ(ZemWindowReference_makeFromString(otherJson.c_str()), nullptr);
  EXPECT_EQ(ZemWindowReference_makeFromString(R"({"pointer":4096})"), nullptr);
  EXPECT_EQ(log.errors().size(), 2u);
}

TEST_F(OpenWindow, AClosedWindowStaysUsable) {
  showFrame();
  ZemWindowOpenGl_close(window);
  ZemWindowOpenGl_close(window);
  // Frames are still drawn while the clock runs; nothing is shown.
  uint64_t shown = window->view()->framesShown();
  int draws = renderer.draws.load();
  ZemWindowOpenGl_redraw(window);
  ASSERT_TRUE(pumpUntil([&] { return renderer.draws.load() > draws; }));
  EXPECT_EQ(window->view()->framesShown(), shown);
  ZemWindowOpenGl_disableTriggers(window);
  setProperty(R"({"title":"after"})");
}

TEST(Window, NullWindowsDoNothing) {
  ZemWindowOpenGl_enableTriggers(nullptr, TriggerLog::showedWindow, TriggerLog::requestedFrame);
  ZemWindowOpenGl_disableTriggers(nullptr);
  ZemWindowOpenGl_redraw(nullptr);
  ZemWindowOpenGl_setProperties(nullptr, nullptr);
  ZemWindowOpenGl_setAspectRatio(nullptr, 4, 3);
  ZemWindowOpenGl_unlockAspectRatio(nullptr);
  ZemWindowOpenGl_close(nullptr);
  ZemWindowOpenGl_destroy(nullptr);
  int64_t w = 7, h = 7;
  float scale = 7;
  ZemWindowReference_getContentSize(nullptr, &w, &h, &scale);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(scale, 0);
  EXPECT_TRUE(std::isnan(ZemWindowReference_getAspectRatio(nullptr)));
  EXPECT_FALSE(ZemWindowReference_isFocused(nullptr));
  EXPECT_FALSE(ZemWindowReference_isFullscreen(nullptr));
  ZemWindowReference_addDragCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  ZemWindowReference_removeDragCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(take(ZemWindowReference_getSummary(nullptr)), "(no window)");
  EXPECT_EQ(take(ZemWindowReference_getString(nullptr)), "null");
}

TEST(Screens, TheVirtualServersOneMonitor) {
  ZemScreen primary = ZemScreen_getPrimary();
  ZemScreen secondary = ZemScreen_getSecondary();
  ZemScreen active = ZemScreen_getActive();
  ZemScreen_retain(primary);
  ZemScreen_retain(secondary);
  ZemScreen_retain(active);
  EXPECT_TRUE(ZemScreen_areEqual(primary, secondary));
  EXPECT_TRUE(ZemScreen_areEqual(primary, active));
  EXPECT_EQ(primary.width, 1280);
  EXPECT_EQ(primary.height, 800);
  EXPECT_EQ(primary.dpiHorizontal, 72);
  EXPECT_EQ(primary.dpiVertical, 72);
  EXPECT_STREQ(primary.name, "");  // no EDID
  EXPECT_GT(primary.id, 0);
  EXPECT_NE(getPrimaryNSScreen(), nullptr);
  EXPECT_EQ(ZemScreen_getNSScreen(primary), getPrimaryNSScreen());

  // An EDID put on the output is read back into the name.
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  unsigned char edid[128] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x10, 0xac};
  edid[12] = 0x39;  // serial 12345
  edid[13] = 0x30;
  edid[16] = 7;
  edid[17] = 25;
  unsigned char product[] = {0x00, 0x00, 0x00, 0xfc, 0x00, 'V', 'i', 'r', 't', 'u', 'a', 'l', 0x0a, ' ', ' ', ' ', ' ', ' '};
  memcpy(edid + 54, product, sizeof product);
  XRRChangeOutputProperty(display, static_cast<RROutput>(primary.id), XInternAtom(display, "EDID", False), XA_INTEGER, 8,
                          PropModeReplace, edid, 128);
  XSync(display, False);
  ZemScreen named = ZemScreen_getPrimary();
  ZemScreen_retain(named);
  EXPECT_STREQ(named.name, "Dell Inc.: Virtual (12345, 2015-W07)");
  ZemScreen byName = ZemScreen_makeFromString(R"({"type":"match-name","name":"Virtual"})");
  ZemScreen_retain(byName);
  EXPECT_EQ(ZemScreen_getNSScreen(byName), getPrimaryNSScreen());
  XRRDeleteOutputProperty(display, static_cast<RROutput>(primary.id), XInternAtom(display, "EDID", False));
  XSync(display, False);
  for (ZemScreen screen : {primary, secondary, active, named, byName}) ZemScreen_release(screen);
}

}  // namespace

extern "C" void zemStopComposition(void *) { stopRequests.fetch_add(1); }
