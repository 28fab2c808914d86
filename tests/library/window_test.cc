// The graphics window under a private X server without a window manager:
// frames on screen, sizing, full screen as a borderless window, menus,
// cursors, screens, and the window handle's flat interface.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/heap.h"
#include "framework/render_counters.h"
#include "framework/runtime_hooks.h"
#include "library/graphics_view.h"
#include "library/image_copy.h"
#include "library/scene_renderer.h"
#include "library/screens.h"
#include "library/window.h"
#include "platform/window/window_system.h"
#include "tests/library/window_test_support.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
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

// A runtime that only counts the stops asked of it.
const zem::app::RuntimeHooks countingRuntime = {
    .stopComposition = [](ZemCompositionState *) { stopRequests.fetch_add(1); },
    .isCurrentCompositionStopped = [] { return true; },
    .finish = [] {},
    .addCompositionFiniCallback = [](ZemCompositionState *, void (*)(void)) {},
    .getWorkingDirectory = [](ZemCompositionState *) { return strdup(ZemGetWorkingDirectory()); },
};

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
    ASSERT_TRUE(pumpUntil([&] { return window->state().contentRect.width == 1024 && !window->changingFrame(); }));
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
  void setProperty(const char *json) { zem::test::setWindowProperties(window, (std::string("[") + json + "]").c_str()); }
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
  // The draw queue shows the last frame again after the draw; done with
  // that first, it can't pass for the next frame shown.
  window->view()->withShownSurface([](ZemIoSurface) {});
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

TEST_F(OpenWindow, ABurstOfChangesEndsShowingTheLastOne) {
  showFrame();
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  // Twenty changes in a row, each a new colour; the draw callback reads the
  // colour when it renders, so any frame shows the latest change it took.
  const int draws = renderer.draws.load();
  for (uint32_t i = 1; i <= 20; ++i) {
    renderer.top = 0x000100u * (i * 10);
    ZemWindowOpenGl_redraw(window);
  }
  EXPECT_TRUE(pumpUntil([&] { return screenshot(x + 10, y + 10, 1, 1).pixels[0] == 0x00c800u; }, 10))
      << std::hex << screenshot(x + 10, y + 10, 1, 1).pixels[0];
  // Changes that come together are drawn together: fewer frames than changes.
  EXPECT_LT(renderer.draws.load() - draws, 20);
}

// Arrow keys and Tab change nothing the window shows, so they show no
// frame: the view keeps the keyboard and isn't redrawn for focus. A part of
// the view uncovered is shown again all the same.
TEST_F(OpenWindow, KeysShowNoFrameAndUncoveringShowsOne) {
  showFrame();
  focus();
  GtkWidget *view = window->view()->widget();
  std::atomic<int> releases{0};
  gulong counting = g_signal_connect(gtk_widget_get_toplevel(view), "key-release-event",
                                     G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer count) -> gboolean {
                                       ++*static_cast<std::atomic<int> *>(count);
                                       return FALSE;
                                     }),
                                     &releases);
  const uint64_t before = window->view()->framesShown();
  ASSERT_EQ(xdotool("key Up Down Up Tab Down"), 0);
  ASSERT_TRUE(pumpUntil([&] { return releases.load() == 5; })) << releases.load() << " key releases seen";
  g_signal_handler_disconnect(gtk_widget_get_toplevel(view), counting);
  pumpFor(0.1);
  // A change afterwards: its frame is the only one.
  ZemWindowOpenGl_redraw(window);
  ASSERT_TRUE(pumpUntil([&] { return window->view()->framesShown() > before; }));
  pumpFor(0.1);
  EXPECT_EQ(window->view()->framesShown(), before + 1);
  EXPECT_TRUE(gtk_widget_has_focus(view));

  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window cover = XCreateWindow(display, DefaultRootWindow(display), x + 100, y + 100, 200, 200, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  pumpFor(0.1);
  const uint64_t covered = window->view()->framesShown();
  XDestroyWindow(display, cover);
  XSync(display, False);
  EXPECT_TRUE(pumpUntil([&] { return window->view()->framesShown() > covered; }));
}

// The showed-window trigger fires on the main thread; a node's trigger stop
// disables it from a worker. Once the disable has returned, no fire is
// under way and none follows, however busy the main thread is firing.
std::atomic<bool> disableReturned{false};
std::atomic<int> slowFires{0}, firesPastTheDisable{0};
void slowShowedWindow(ZemWindowReference) {
  slowFires.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (disableReturned.load()) firesPastTheDisable.fetch_add(1);
}

TEST_F(OpenWindow, ShowedWindowNeverFiresPastItsDisableFromAWorker) {
  // Full screen, each new aspect ratio fires the trigger at once.
  setProperty(R"({"fullScreen":true})");
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFullscreen(window) && !window->changingFrame(); }));
  uint32_t side = 300;
  for (int round = 0; round < 20; ++round) {
    disableReturned = false;
    ZemWindowOpenGl_enableTriggers(window, slowShowedWindow, TriggerLog::requestedFrame);
    int before = slowFires.load();
    std::thread stopper([&] {
      zem::test::waitUntil([&] { return slowFires.load() >= before + 3; }, std::chrono::seconds(10), {});
      ZemWindowOpenGl_disableTriggers(window);
      disableReturned = true;
    });
    while (!disableReturned) {
      window->setAspectRatio(400, ++side);
      g_main_context_iteration(nullptr, FALSE);
    }
    stopper.join();
    int fired = slowFires.load();
    for (int i = 0; i < 5; ++i) window->setAspectRatio(400, ++side);
    EXPECT_EQ(slowFires.load(), fired) << "fired after its disable, round " << round;
  }
  EXPECT_EQ(firesPastTheDisable.load(), 0) << "of " << slowFires.load() << " fires";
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
  // Beyond what X11 can hold, or GL show: clamped. (Frames that large would
  // take gigabytes here, so none is drawn.) The toolkit still clears and
  // paints the whole 32767-square window in the X server, gigabytes the
  // server fills before it answers the next round trip of the main loop: on
  // two busy cores that took over 100 s, hence the deadline.
  renderer.returnNothing = true;
  setProperty(R"({"width":100000,"height":9000000000})");
  ASSERT_TRUE(pumpUntil([&] { return contentWidth() > 300 && !window->changingFrame(); }, 240))
      << contentWidth() << "x" << contentHeight() << (window->changingFrame() ? " while changing frame" : "");
  int largest = window->view()->largestPicture();
  EXPECT_LE(largest, 32767);
  EXPECT_EQ(contentWidth(), largest);
  EXPECT_EQ(contentHeight(), largest);
  renderer.returnNothing = false;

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
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFullscreen(window) && contentIs(1280, 800); }, 30));
  EXPECT_EQ(log.warnings().size(), 1u);

  FrameRenderer otherRenderer;
  ZemWindowOpenGl other = otherRenderer.open();
  ZemRetain(other);
  zem::test::setWindowProperties(other, R"([{"fullScreen":true}])");
  // Closed half-way: the next change does not wait for it for ever.
  pumpFor(0.2);
  ZemWindowOpenGl_close(other);
  ZemRelease(other);
  setProperty(R"({"fullScreen":false})");
  ASSERT_TRUE(pumpUntil([&] { return !ZemWindowReference_isFullscreen(window); }, 30));
  zem::window::setWindowManagerDoesFullScreenForTesting(-1);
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

  // Without a recorder (the movie module is linked in, so take it out) the
  // item says so.
  zem::window::setRecorderHooks(nullptr);
  zem::test::LogCapture log;
  xdotool("key ctrl+alt+e");
  ASSERT_TRUE(pumpUntil([&] { return log.contains("can't record movies"); }));

  stopRequests = 0;
  zem::app::setRuntimeHooks(&countingRuntime);
  xdotool("key ctrl+q");
  EXPECT_TRUE(pumpUntil([] { return stopRequests.load() == 1; }));
  zem::app::setRuntimeHooks(nullptr);
}

// The menu bar stays the keyboard's: F10 opens its first menu over the
// view, Escape closes it and gives the keyboard back to the view, and the
// part of the picture the menu covered shows again. Another window taking
// the focus and giving it back leaves the picture as it was.
TEST_F(OpenWindow, TheMenuBarTakesTheKeyboardAndFocusLeavesThePicture) {
  showFrame();
  focus();
  GtkWidget *view = window->view()->widget();
  GtkWidget *bar = nullptr;
  std::vector<GtkWidget *> pending{gtk_widget_get_toplevel(view)};
  while (!pending.empty() && !bar) {
    GtkWidget *widget = pending.back();
    pending.pop_back();
    if (GTK_IS_MENU_BAR(widget)) bar = widget;
    if (!GTK_IS_CONTAINER(widget)) continue;
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList *child = children; child; child = child->next) pending.push_back(GTK_WIDGET(child->data));
    g_list_free(children);
  }
  ASSERT_NE(bar, nullptr);
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  auto pictureShown = [&] {
    zem::test::Screenshot shot = screenshot(x, y, 1024, 768);
    return shot.at(x + 20, y + 20) == 0xff0000u && shot.at(x + 1000, y + 380) == 0xff0000u &&
           shot.at(x + 20, y + 400) == 0x0000ffu && shot.at(x + 1000, y + 760) == 0x0000ffu;
  };
  ASSERT_TRUE(pumpUntil(pictureShown));

  ASSERT_EQ(xdotool("key F10"), 0);
  ASSERT_TRUE(pumpUntil([&] {
    GtkWidget *item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar));
    GtkWidget *menu = item ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
    return menu && gtk_widget_get_mapped(menu);
  })) << "F10 opened no menu";
  ASSERT_TRUE(pumpUntil([&] { return !pictureShown(); })) << "the menu doesn't cover the view";
  ASSERT_EQ(xdotool("key Escape Escape"), 0);
  ASSERT_TRUE(pumpUntil([&] { return !gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)); }));
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_has_focus(view) && ZemWindowReference_isFocused(window); }));
  EXPECT_TRUE(pumpUntil(pictureShown)) << "the part the menu covered isn't shown again";

  // Another window, clear of this one, takes the focus and gives it back.
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, DisplayHeight(display, 0) - 10, 10, 10,
                                     0, 0, 0);
  XMapWindow(display, other);
  XSync(display, False);
  ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(other)), 0);
  EXPECT_TRUE(pumpUntil([&] { return !ZemWindowReference_isFocused(window); }));
  focus();
  XDestroyWindow(display, other);
  XSync(display, False);
  EXPECT_TRUE(gtk_widget_has_focus(view));
  EXPECT_TRUE(pumpUntil(pictureShown)) << "the picture is gone after the focus came back";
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
    // The window makes the movie's file before the recorder starts; this
    // recorder writes nothing there, so the file goes at once instead of
    // staying behind in the temporary folder after every run.
    [](ZemGraphicsWindow *, const char *path) -> zem::window::Recorder * {
      unlink(path);
      return new FakeRecorder;
    },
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

// A scene with slanted edges and a translucent layer, rendered 4x
// multisampled by the window's callbacks either way: into a surface, or into
// the renderer's own buffer that the view resolves straight into the window.
struct SceneWindow {
  static ZemSceneRenderer renderer;
  static void init(void *, float scale) {
    renderer = ZemSceneRenderer_make(scale);
    ZemRetain(renderer);
    ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
    ZemListAppendValue_ZemSceneObject(
        children, ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 1, 0, 1)),
                                          {-0.2, 0, 0}, {0, 0, 30}, 0.8, 0.5));
    ZemListAppendValue_ZemSceneObject(
        children, ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 0.5)),
                                          {0.2, 0.1, 0}, {0, 0, -15}, 0.6, 0.4));
    ZemSceneRenderer_setRootSceneObject(renderer, ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity()));
  }
  static void resize(void *, uint32_t w, uint32_t h) { ZemSceneRenderer_regenerateProjectionMatrix(renderer, w, h); }
  static ZemIoSurface draw(void *) {
    return ZemSceneRenderer_renderToIOSurface(renderer, ZemImageColorDepth_8, ZemMultisample_4, false);
  }
  static bool drawDirect(void *, uint32_t *renderbuffer, uint32_t *w, uint32_t *h) {
    return ZemSceneRenderer_renderToWindowBuffer(renderer, ZemImageColorDepth_8, ZemMultisample_4, renderbuffer, w, h);
  }
};
ZemSceneRenderer SceneWindow::renderer = nullptr;

TEST(DirectFrames, ShowTheSurfacesPixelsAndStopWhileSomethingReadsTheFrames) {
  zem::test::HeapCheck heap;
  TriggerLog::reset();
  ZemWindowOpenGl window =
      ZemWindowOpenGl_make(SceneWindow::init, nullptr, SceneWindow::resize, SceneWindow::draw, nullptr);
  ASSERT_NE(window, nullptr);
  ZemRetain(window);
  ZemWindowOpenGl_setDirectDrawCallback(window, SceneWindow::drawDirect);
  ZemWindowOpenGl_enableTriggers(window, TriggerLog::showedWindow, TriggerLog::requestedFrame);
  ASSERT_TRUE(pumpUntil([&] { return window->state().contentRect.width == 1024 && !window->changingFrame(); }));
  zem::RenderCounters &counters = zem::renderCounters();
  auto showFrame = [&] {
    uint64_t before = window->view()->framesShown();
    ZemWindowOpenGl_redraw(window);
    ASSERT_TRUE(pumpUntil([&] { return window->view()->framesShown() > before; }));
    pumpFor(0.05);
  };
  int x = 0, y = 0;
  zem::test::viewOrigin(window, &x, &y);
  auto picture = [&] { return screenshot(x, y, 1024, 768).pixels; };

  uint64_t direct = counters.directSwaps.load();
  showFrame();
  EXPECT_GT(counters.directSwaps.load(), direct);
  std::vector<uint32_t> straight = picture();
  // Something was drawn, with edges that multisampling blends.
  std::set<uint32_t> colours(straight.begin(), straight.end());
  EXPECT_GT(colours.size(), 4u);

  // Through a surface, the same pixels.
  ZemWindowOpenGl_setDirectDrawCallback(window, nullptr);
  direct = counters.directSwaps.load();
  showFrame();
  EXPECT_EQ(counters.directSwaps.load(), direct);
  EXPECT_TRUE(picture() == straight);

  // A reader asking for the shown surface gets one, the picture unchanged.
  ZemWindowOpenGl_setDirectDrawCallback(window, SceneWindow::drawDirect);
  showFrame();
  EXPECT_GT(counters.directSwaps.load(), direct);
  bool hadSurface = false;
  window->view()->withShownSurface([&](ZemIoSurface surface) { hadSurface = surface != nullptr; });
  EXPECT_TRUE(hadSurface);
  EXPECT_TRUE(picture() == straight);

  // While recording, every frame goes through a surface to the recorder,
  // after the picture shown when it started.
  zem::window::setRecorderHooks(&fakeHooks);
  FakeRecorder::frames = 0;
  window->toggleRecording();
  EXPECT_EQ(FakeRecorder::frames.load(), 1);
  direct = counters.directSwaps.load();
  showFrame();
  showFrame();
  EXPECT_EQ(FakeRecorder::frames.load(), 3);
  EXPECT_EQ(counters.directSwaps.load(), direct);
  EXPECT_TRUE(picture() == straight);
  window->toggleRecording();
  zem::window::setRecorderHooks(nullptr);
  showFrame();
  EXPECT_GT(counters.directSwaps.load(), direct);
  EXPECT_TRUE(picture() == straight);

  ZemWindowOpenGl_disableTriggers(window);
  ZemWindowOpenGl_close(window);
  ZemRelease(window);
  ZemRelease(SceneWindow::renderer);
  SceneWindow::renderer = nullptr;
  pumpFor(0.05);
}

// Changes from a worker while the window is resized, recordings start and
// stop and a reader asks for the shown surface, so that frames switch
// between the window's buffer and surfaces: once the changes stop, the
// window shows the last one, at its last size.
// Drawn by SceneWindow's callbacks, through its renderer.
struct StormWindow : SceneWindow {
  static void init(void *, float scale) {
    renderer = ZemSceneRenderer_make(scale);
    ZemRetain(renderer);
    show(0);
  }
  // A window shown with these callbacks, drawing straight into itself.
  static void open(ZemWindowOpenGl *opened) {
    TriggerLog::reset();
    ZemWindowOpenGl window = ZemWindowOpenGl_make(init, nullptr, resize, draw, nullptr);
    ASSERT_NE(window, nullptr);
    ZemRetain(window);
    *opened = window;
    ZemWindowOpenGl_setDirectDrawCallback(window, drawDirect);
    ZemWindowOpenGl_enableTriggers(window, TriggerLog::showedWindow, TriggerLog::requestedFrame);
    ASSERT_TRUE(pumpUntil([&] { return window->state().contentRect.width == 1024 && !window->changingFrame(); }));
  }
  static void close(ZemWindowOpenGl window) {
    ZemWindowOpenGl_disableTriggers(window);
    ZemWindowOpenGl_close(window);
    ZemRelease(window);
    ZemRelease(renderer);
    renderer = nullptr;
    pumpFor(0.05);
  }
  // A quad over the whole view in green level `level`.
  static void show(int level) {
    ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
    ZemListAppendValue_ZemSceneObject(
        children, ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(0, level / 255., 0, 1)),
                                          {0, 0, 0}, {0, 0, 0}, 2.5, 2.5));
    ZemSceneRenderer_setRootSceneObject(renderer, ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity()));
  }
};

TEST(DirectFrames, TheLastChangeShowsAfterAStormOfResizesRecordingsAndReaders) {
  ZemWindowOpenGl window = nullptr;
  ASSERT_NO_FATAL_FAILURE(StormWindow::open(&window));
  zem::window::setRecorderHooks(&fakeHooks);
  // Keys that move the focus, and a window covering the spot the last
  // change is read at, come and go through the storm.
  ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(zem::test::xWindowOf(window))), 0);
  int coverX = 0, coverY = 0;
  zem::test::viewOrigin(window, &coverX, &coverY);
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSetWindowAttributes coverAttributes{};
  coverAttributes.override_redirect = True;
  Window cover = XCreateWindow(display, DefaultRootWindow(display), coverX + 200, coverY + 100, 100, 100, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &coverAttributes);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> changing{true};
    std::atomic<int> last{0};
    std::thread worker([&] {
      for (int i = 1; changing.load(); ++i) {
        const int level = 60 + (i * 7 + round) % 190;
        ZemGlContext_perform([&](ZemGlContextRef) { StormWindow::show(level); });
        last = level;
        ZemWindowOpenGl_redraw(window);
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 5)));
      }
    });
    for (int step = 0; step < 12; ++step) {
      const int width = step % 2 ? 400 + step * 20 : 1024;
      zem::test::setWindowProperties(window, ("[{\"width\":" + std::to_string(width) + ",\"height\":300}]").c_str());
      pumpFor(0.02);
      window->toggleRecording();
      pumpFor(0.01);
      window->view()->withShownSurface([](ZemIoSurface) {});
      xdotool("key Up Tab Down");
      if (step % 2) {
        XMapRaised(display, cover);
      } else {
        XUnmapWindow(display, cover);
      }
      XFlush(display);
    }
    XUnmapWindow(display, cover);
    XFlush(display);
    if (window->recorder()) window->toggleRecording();
    zem::test::setWindowProperties(window, R"([{"width":500,"height":300}])");
    // Not ASSERT: returning with the worker still running would end the
    // whole program (std::terminate) and hide what failed.
    EXPECT_TRUE(pumpUntil([&] { return window->state().contentRect.width == 500 && !window->changingFrame(); }));
    changing = false;
    worker.join();
    int x = 0, y = 0;
    zem::test::viewOrigin(window, &x, &y);
    const uint32_t expected = static_cast<uint32_t>(last.load()) << 8;
    EXPECT_TRUE(pumpUntil([&] { return screenshot(x + 250, y + 150, 1, 1).pixels[0] == expected; }, 10))
        << std::hex << screenshot(x + 250, y + 150, 1, 1).pixels[0] << " for " << expected;
    EXPECT_TRUE(gtk_widget_has_focus(window->view()->widget()));
  }
  XDestroyWindow(display, cover);
  zem::window::setRecorderHooks(nullptr);
  StormWindow::close(window);
}

// A small renderer of one red quad, retained for the caller: work for the
// shared context beside a window's own frames.
ZemSceneRenderer redQuadRenderer() {
  ZemSceneRenderer renderer = ZemSceneRenderer_make(1);
  ZemRetain(renderer);
  ZemSceneRenderer_regenerateProjectionMatrix(renderer, 256, 192);
  ZemSceneRenderer_setRootSceneObject(
      renderer, ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 1)),
                                        {0, 0, 0}, {0, 0, 0}, 2.5, 2.5));
  return renderer;
}

// Renders `renderer` to images on a thread of its own, in the shared
// context, until stopped or gone; counts the images made. `between`, if
// given, runs after each image, outside the GL lock.
class SharedContextPainter {
 public:
  explicit SharedContextPainter(ZemSceneRenderer renderer, std::function<void()> between = {})
      : thread_([this, renderer, between] {
          while (drawing_.load()) {
            ZemImage image = nullptr;
            ZemSceneRenderer_renderToImage(renderer, &image, ZemImageColorDepth_8, ZemMultisample_Off, nullptr);
            if (!image) continue;
            ZemImage_retain(image);
            ZemImage_release(image);
            images_.fetch_add(1);
            if (between) between();
          }
        }) {}
  ~SharedContextPainter() { stop(); }
  void stop() {
    drawing_ = false;
    if (thread_.joinable()) thread_.join();
  }
  int images() const { return images_.load(); }

 private:
  std::atomic<bool> drawing_{true};
  std::atomic<int> images_{0};
  std::thread thread_;
};

// The view's context swaps while the shared context draws on another thread:
// the software driver looks through every context's queued work when one of
// them flushes, so the two must not be in it at once. Run as
// test_window.malloc, freed blocks are unmapped at once, and a read of
// another context's finished work faults instead of reading stale bytes.
TEST(DirectFrames, SwapsWhileTheSharedContextDrawsOnAnotherThread) {
  ZemWindowOpenGl window = nullptr;
  ASSERT_NO_FATAL_FAILURE(StormWindow::open(&window));
  // Big scenes that sample many textures, as the viewer's text does: the
  // driver's records of what a scene reads then spread over blocks that are
  // freed when the scene is done.
  ZemSceneRenderer other = ZemSceneRenderer_make(1);
  ZemRetain(other);
  ZemSceneRenderer_regenerateProjectionMatrix(other, 512, 384);
  ZemList_ZemSceneObject layers = ZemListCreate_ZemSceneObject();
  for (int i = 0; i < 24; ++i) {
    ZemImage texture = ZemImage_makeColorImage(64 + i, 64, ZemColor_makeWithRGBA(i / 24., 0, 1, 1));
    ZemListAppendValue_ZemSceneObject(
        layers, ZemSceneObject_makeQuad(ZemShader_makeUnlitImageShader(texture, 0.5), {0, 0, 0}, {0, 0, i * 3.f}, 2.5, 2.5));
  }
  ZemSceneRenderer_setRootSceneObject(other, ZemSceneObject_makeGroup(layers, ZemTransform_makeIdentity()));
  // The painter takes the GL lock again as soon as it lets go of it, and on a
  // busy machine the view's thread, woken too late, lost the lock to it for
  // seconds per frame (the 200 frames took over 300 s). After each image the
  // painter waits a little for the frame it may have held up, then draws on
  // while the view draws and swaps the next.
  SharedContextPainter painter(other, [&window, seen = uint64_t{0}]() mutable {
    for (int wait = 0; wait < 50 && window->view()->framesShown() == seen; ++wait)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    seen = window->view()->framesShown();
  });
  const uint64_t before = window->view()->framesShown();
  zem::RenderCounters &counters = zem::renderCounters();
  const uint64_t directBefore = counters.directSwaps.load();
  for (int frame = 0; frame < 200; ++frame) {
    const uint64_t shown = window->view()->framesShown();
    StormWindow::show(60 + frame % 190);
    ZemWindowOpenGl_redraw(window);
    if (!pumpUntil([&] { return window->view()->framesShown() > shown; })) {
      ADD_FAILURE() << "frame " << frame << " was never shown";
      break;
    }
  }
  painter.stop();
  EXPECT_GE(window->view()->framesShown() - before, 200u);
  EXPECT_GT(counters.directSwaps.load(), directBefore);
  EXPECT_GT(painter.images(), 0);
  ZemRelease(other);
  StormWindow::close(window);
}

// A window closed in the middle of everything that takes the GL lock: the
// shared context drawing on another thread, the view blitting and resizing,
// a recording starting and stopping, and a worker asking for frames that
// holds the window's last reference. Nothing may wait for the lock while
// holding what its holder waits for: each round ends, and the drawing goes on
// after the window is gone.
TEST(DirectFrames, ClosesWhileTheSharedContextDrawsTheViewBlitsAndARecordingToggles) {
  zem::window::setRecorderHooks(&fakeHooks);
  ZemSceneRenderer other = redQuadRenderer();
  SharedContextPainter painter(other);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ZemWindowOpenGl window = nullptr;
    ASSERT_NO_FATAL_FAILURE(StormWindow::open(&window));
    std::atomic<bool> asking{true};
    std::atomic<int> asked{0};
    std::atomic<bool> released{false};
    ZemRetain(window);
    std::thread asker([&, window] {
      for (int i = 1; asking.load(); ++i) {
        ZemGlContext_perform([&](ZemGlContextRef) { StormWindow::show(60 + i % 190); });
        ZemWindowOpenGl_redraw(window);
        asked.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 4)));
      }
      // The last release waits for the main thread, which pumps for it.
      ZemRelease(window);
      released = true;
    });
    for (int step = 0; step < 6 + round; ++step) {
      const int width = step % 2 ? 400 + step * 30 : 900;
      zem::test::setWindowProperties(window, ("[{\"width\":" + std::to_string(width) + ",\"height\":260}]").c_str());
      pumpFor(0.01);
      window->toggleRecording();
      pumpFor(0.01);
    }
    const int imagesBefore = painter.images();
    // Not ASSERT: the asker must still be stopped and joined below.
    EXPECT_TRUE(pumpUntil([&] { return asked.load() > 20 && painter.images() > imagesBefore; }))
        << asked.load() << " redraws asked, " << painter.images() - imagesBefore << " images drawn";
    // Closed and let go with the recording on or off, the asker still at it.
    ZemWindowOpenGl_disableTriggers(window);
    ZemWindowOpenGl_close(window);
    ZemRelease(window);
    pumpFor(0.02);
    asking = false;
    EXPECT_TRUE(pumpUntil([&] { return released.load(); }));
    asker.join();
    pumpFor(0.02);
    ZemRelease(StormWindow::renderer);
    StormWindow::renderer = nullptr;
  }
  const int before = painter.images();
  EXPECT_TRUE(pumpUntil([&] { return painter.images() > before + 2; })) << "the shared context still draws";
  painter.stop();
  ZemRelease(other);
  zem::window::setRecorderHooks(nullptr);
}

// The view draws into its window with the shared context where the driver
// allows it: whatever renders in that context next must find it as it was,
// both after a frame drawn through a surface (the view's quad program, its
// vertex buffer) and after one resolved straight from the renderer's buffer.
// (The viewport isn't compared: every render sets its own.)
TEST(DirectFrames, TheSharedContextIsAsItWasAfterTheViewDraws) {
  struct Bindings {
    GLint values[9] = {};
    GLboolean blend = GL_FALSE;
    bool operator==(const Bindings &other) const {
      return std::equal(std::begin(values), std::end(values), std::begin(other.values)) && blend == other.blend;
    }
  };
  auto bindings = [] {
    Bindings b;
    ZemGlContext_perform([&](ZemGlContextRef) {
      const GLenum names[] = {GL_ARRAY_BUFFER_BINDING, GL_ELEMENT_ARRAY_BUFFER_BINDING, GL_CURRENT_PROGRAM,
                              GL_VERTEX_ARRAY_BINDING, GL_DRAW_FRAMEBUFFER_BINDING,   GL_READ_FRAMEBUFFER_BINDING,
                              GL_ACTIVE_TEXTURE,       GL_TEXTURE_BINDING_RECTANGLE,  GL_RENDERBUFFER_BINDING};
      for (size_t i = 0; i < std::size(names); ++i) glGetIntegerv(names[i], &b.values[i]);
      b.blend = glIsEnabled(GL_BLEND);
    });
    return b;
  };
  auto text = [](const Bindings &b) {
    std::string t;
    for (GLint v : b.values) t += std::to_string(v) + " ";
    return t + (b.blend ? "blend" : "no blend");
  };
  ZemSceneRenderer scene = ZemSceneRenderer_make(1);
  ZemRetain(scene);
  ZemSceneRenderer_regenerateProjectionMatrix(scene, 256, 192);
  ZemList_ZemSceneObject layers = ZemListCreate_ZemSceneObject();
  ZemListAppendValue_ZemSceneObject(
      layers, ZemSceneObject_makeQuad(ZemShader_makeUnlitImageShader(
                                          ZemImage_makeColorImage(32, 32, ZemColor_makeWithRGBA(0, 0.5, 1, 1)), 0.5),
                                      {-0.3, 0, 0}, {0, 0, 20}, 1.2, 1));
  ZemListAppendValue_ZemSceneObject(
      layers, ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 0.5)),
                                      {0.2, 0.1, 0}, {0, 0, -15}, 0.6, 0.4));
  ZemSceneRenderer_setRootSceneObject(scene, ZemSceneObject_makeGroup(layers, ZemTransform_makeIdentity()));
  auto picture = [&] {
    ZemImage image = nullptr;
    ZemSceneRenderer_renderToImage(scene, &image, ZemImageColorDepth_8, ZemMultisample_4, nullptr);
    EXPECT_NE(image, nullptr);
    if (!image) return std::vector<uint8_t>{};
    ZemImage_retain(image);
    const uint8_t *bytes = ZemImage_getBuffer(image, GL_BGRA);
    std::vector<uint8_t> pixels(bytes, bytes + 256 * 192 * 4);
    ZemImage_release(image);
    return pixels;
  };
  const std::vector<uint8_t> before = picture();
  const Bindings found = bindings();

  ZemWindowOpenGl window = nullptr;
  ASSERT_NO_FATAL_FAILURE(StormWindow::open(&window));
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "straight from the renderer's buffer" : "through a surface");
    ZemWindowOpenGl_setDirectDrawCallback(window, direct ? StormWindow::drawDirect : nullptr);
    zem::RenderCounters &counters = zem::renderCounters();
    const uint64_t directBefore = counters.directSwaps.load(), shown = window->view()->framesShown();
    StormWindow::show(direct ? 120 : 200);
    ZemWindowOpenGl_redraw(window);
    ASSERT_TRUE(pumpUntil([&] { return window->view()->framesShown() > shown; }));
    EXPECT_EQ(counters.directSwaps.load() > directBefore, direct);
    const Bindings now = bindings();
    EXPECT_TRUE(now == found) << text(now) << " after, before " << text(found);
    EXPECT_TRUE(picture() == before);
  }
  StormWindow::close(window);
  ZemRelease(scene);
}

// Two windows drawing at once, each from a worker asking for frames, while
// the shared context renders on a third thread and one of the windows is
// resized: both keep showing frames, and closing one leaves the other drawing.
TEST(DirectFrames, TwoWindowsDrawAtOnceBesideTheSharedContext) {
  FrameRenderer renderers[2];
  ZemWindowOpenGl windows[2] = {};
  for (int i = 0; i < 2; ++i) {
    renderers[i].top = i ? 0x00ff00 : 0xff0000;
    windows[i] = renderers[i].open();
    ASSERT_NE(windows[i], nullptr);
    ZemRetain(windows[i]);
    ZemWindowOpenGl_enableTriggers(windows[i], nullptr, nullptr);
  }
  ASSERT_TRUE(pumpUntil([&] {
    return windows[0]->state().contentRect.width == 1024 && windows[1]->state().contentRect.width == 1024;
  }));
  ZemSceneRenderer other = redQuadRenderer();
  SharedContextPainter painter(other);
  auto framesOf = [&](int i) { return windows[i]->view()->framesShown(); };
  std::atomic<bool> asking{true};
  std::vector<std::thread> askers;
  for (int i = 0; i < 2; ++i) {
    askers.emplace_back([&, i] {
      for (int n = 1; asking.load(); ++n) {
        ZemWindowOpenGl_redraw(windows[i]);
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (n % 4)));
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    const uint64_t before[2] = {framesOf(0), framesOf(1)};
    zem::test::setWindowProperties(windows[1],
                                   ("[{\"width\":" + std::to_string(round % 2 ? 600 : 1024) + ",\"height\":400}]").c_str());
    EXPECT_TRUE(pumpUntil([&] { return framesOf(0) > before[0] + 10 && framesOf(1) > before[1] + 10; }))
        << "round " << round << ": " << framesOf(0) - before[0] << " and " << framesOf(1) - before[1] << " frames";
  }
  ZemWindowOpenGl_disableTriggers(windows[1]);
  ZemWindowOpenGl_close(windows[1]);
  const uint64_t before = framesOf(0);
  EXPECT_TRUE(pumpUntil([&] { return framesOf(0) > before + 10; })) << "the window left stopped drawing";
  asking = false;
  for (std::thread &asker : askers) asker.join();
  painter.stop();
  EXPECT_GT(painter.images(), 0);
  ZemWindowOpenGl_disableTriggers(windows[0]);
  ZemWindowOpenGl_close(windows[0]);
  for (ZemWindowOpenGl window : windows) ZemRelease(window);
  ZemRelease(other);
  pumpFor(0.05);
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

// ---- Run with MESA_SHADER_READ_PATH naming tests/library/broken_view_program,
// whose file stands in for the view's fragment shader and doesn't compile ----

using BrokenViewProgram = OpenWindow;

// A program that doesn't link is said once, not made again at every frame
// (each attempt left a vertex array and a buffer behind and logged again).
TEST_F(BrokenViewProgram, IsReportedOnceAndNotMadeAgainEachFrame) {
  if (!getenv("MESA_SHADER_READ_PATH")) GTEST_SKIP() << "runs as test_window.broken_program";
  zem::test::LogCapture log;
  zem::window::setRecorderHooks(&fakeHooks);
  FakeRecorder::frames = 0;
  // Recorded frames go through the pool, which the view draws with its program.
  window->toggleRecording();
  for (int frame = 1; frame <= 4; ++frame) {
    ZemWindowOpenGl_redraw(window);
    ASSERT_TRUE(pumpUntil([&] { return FakeRecorder::frames.load() >= frame; })) << frame;
  }
  window->toggleRecording();
  zem::window::setRecorderHooks(nullptr);
  ASSERT_TRUE(log.contains("didn't link")) << "the stand-in wasn't read: is its name the hash of the view's shader?";
  EXPECT_EQ(log.count("didn't link"), 1u);
}

// ---- Run with ZEM_TEST_WINDOW_SCALE=2 (a settings daemon gives windows scale 2) ----

using ScaledWindow = OpenWindow;

TEST_F(ScaledWindow, ContentInBackingPixels) {
  if (!getenv("ZEM_TEST_WINDOW_SCALE")) GTEST_SKIP() << "runs as test_window.scaled";
  ASSERT_EQ(window->state().backingScaleFactor, 2.0f) << "run with ZEM_TEST_WINDOW_SCALE=2";
  EXPECT_EQ(renderer.lastBackingScale.load(), 2.0f);
  float scale = 0;
  int64_t w = 0, h = 0;
  ZemWindowReference_getContentSize(window, &w, &h, &scale);
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, 1536);
  EXPECT_EQ(scale, 2.0f);
  showFrame();
  EXPECT_EQ(renderer.width.load(), 2048u);
  EXPECT_EQ(renderer.height.load(), 1536u);
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  auto shot = screenshot(x, y, 1280 - x, 800 - y);
  EXPECT_EQ(shot.at(x, y), 0xff0000u);
  EXPECT_EQ(shot.at(1279, 799), 0xff0000u);  // the lower half is off the screen

  // A size in pixels is half as many points, and stays that many pixels
  // when the scale changes.
  setProperty(R"({"width":800,"height":600,"unit":"pixels"})");
  ASSERT_TRUE(pumpUntil([&] { return contentIs(800, 600); }));
  EXPECT_EQ(window->state().contentRect.width, 400);
  int backingUpdates = renderer.backingUpdates.load();
  zem::test::setWindowScale(1);
  ASSERT_TRUE(pumpUntil([&] { return window->state().backingScaleFactor == 1.0f; }));
  ASSERT_TRUE(pumpUntil([&] { return contentIs(800, 600); }));
  EXPECT_EQ(window->state().contentRect.width, 800);
  // The next frame tells the renderer the new scale first.
  showFrame();
  EXPECT_EQ(renderer.backingUpdates.load(), backingUpdates + 1);
  EXPECT_EQ(renderer.lastBackingScale.load(), 1.0f);
  EXPECT_EQ(renderer.width.load(), 800u);
  ZemWindowReference_getContentSize(window, &w, &h, &scale);
  EXPECT_EQ(scale, 1.0f);
  zem::test::setWindowScale(2);
  ASSERT_TRUE(pumpUntil([&] { return window->state().backingScaleFactor == 2.0f; }));
}

// ---- Run with EGL_PLATFORM=surfaceless: frames painted with Cairo ----

using CairoWindow = OpenWindow;

TEST_F(CairoWindow, ShowsFramesTheRightWayUpAndLetterboxed) {
  if (!getenv("EGL_PLATFORM")) GTEST_SKIP() << "runs as test_window.cairo";
  zem::test::LogCapture log;
  ASSERT_TRUE(window->view()->paintsWithCairo()) << "run with EGL_PLATFORM=surfaceless";
  showFrame();
  ASSERT_TRUE(pumpUntil([&] {
    int x, y;
    zem::test::viewOrigin(window, &x, &y);
    return screenshot(x + 5, y + 5, 1, 1).pixels[0] == 0xff0000u;
  }));
  int x, y;
  zem::test::viewOrigin(window, &x, &y);
  auto shot = screenshot(x, y, 1024, 768);
  EXPECT_EQ(shot.at(x, y), 0xff0000u);
  EXPECT_EQ(shot.at(x + 1023, y + 383), 0xff0000u);
  EXPECT_EQ(shot.at(x + 1023, y + 384), 0x0000ffu);
  EXPECT_EQ(shot.at(x, y + 767), 0x0000ffu);

  setProperty(R"({"fullScreen":true})");
  ZemWindowOpenGl_setAspectRatio(window, 400, 300);
  ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFullscreen(window) && contentIs(1280, 800); }));
  showFrame();
  ASSERT_TRUE(pumpUntil([&] { return screenshot(107, 10, 1, 1).pixels[0] == 0xff0000u; }));
  shot = screenshot(0, 0, 1280, 800);
  EXPECT_EQ(shot.at(106, 10), 0x000000u);
  EXPECT_EQ(shot.at(1172, 790), 0x0000ffu);
  EXPECT_EQ(shot.at(1173, 790), 0x000000u);
  EXPECT_TRUE(log.warnings().empty());  // logged once, when the first window was made
}

// ---- File drags ----

struct DragRecord {
  std::string phase;
  ZemPoint2d position;
  std::vector<std::string> urls;
};
std::mutex dragLock;
std::vector<DragRecord> drags;

template <int Phase>
void recordDrag(ZemDragEvent event) {
  static const char *const phases[] = {"entered", "moved", "completed", "exited"};
  DragRecord record{phases[Phase], event.position, {}};
  for (uint64_t i = 1; i <= ZemListGetCount_ZemUrl(event.urls); ++i) record.urls.emplace_back(ZemListGetValue_ZemUrl(event.urls, i));
  std::lock_guard<std::mutex> lock(dragLock);
  drags.push_back(record);
}

std::vector<DragRecord> takeDrags(const char *phase = nullptr) {
  std::lock_guard<std::mutex> lock(dragLock);
  std::vector<DragRecord> result;
  for (const DragRecord &record : drags) {
    if (!phase || record.phase == phase) result.push_back(record);
  }
  if (!phase) drags.clear();
  return result;
}

// The helper window files or text are dragged from, to the right of the window.
class DragSource {
 public:
  DragSource(const char *kind, const std::vector<std::string> &items) {
    int output[2];
    EXPECT_EQ(pipe(output), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(output[1], STDOUT_FILENO);
      std::vector<const char *> arguments = {ZEM_DRAG_SOURCE_HELPER, kind, "1070", "300"};
      for (const std::string &item : items) arguments.push_back(item.c_str());
      arguments.push_back(nullptr);
      execv(arguments[0], const_cast<char **>(arguments.data()));
      _exit(127);
    }
    close(output[1]);
    out_ = fdopen(output[0], "r");
    int flags = fcntl(output[0], F_GETFL);
    fcntl(output[0], F_SETFL, flags | O_NONBLOCK);
    std::string line;
    ready_ = pumpUntil([&] {
      char c;
      while (read(output[0], &c, 1) == 1) line += c;
      return line.find("ready") != std::string::npos;
    });
  }
  ~DragSource() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fclose(out_);
  }
  bool ready() const { return ready_; }
  // Drags from the source to the view point (x, y) and drops there; with
  // `answered`, only once it holds. A drop comes to nothing before the
  // window has answered the drag, which a busy machine may do late, so the
  // pointer stays over the spot meanwhile, moving by a pixel as a hand does.
  void dragTo(int x, int y, const std::function<bool()> &answered = {}) {
    std::string to = std::to_string(x) + " " + std::to_string(y);
    xdotool("mousemove 1170 400 sleep 0.1 mousedown 1 sleep 0.1 mousemove 1150 400 sleep 0.1 mousemove 1000 400 "
            "sleep 0.1 mousemove 700 400 sleep 0.1 mousemove " + std::to_string(x - 5) + " " + std::to_string(y) +
            " sleep 0.2 mousemove " + to);
    if (answered) {
      EXPECT_TRUE(pumpUntil([&] {
        if (answered()) return true;
        xdotool("mousemove " + std::to_string(x - 1) + " " + std::to_string(y) + " sleep 0.1 mousemove " + to);
        return false;
      }, 30));
    }
    xdotool("sleep 0.3 mouseup 1 sleep 0.2");
  }

 private:
  pid_t pid_ = -1;
  FILE *out_ = nullptr;
  bool ready_ = false;
};

TEST_F(OpenWindow, DroppingFiles) {
  std::string a = "/tmp/zem-drag-a.txt", b = "/tmp/zem drag b.txt";
  ZemWindowReference_addDragCallbacks(window, recordDrag<0>, recordDrag<1>, recordDrag<2>, recordDrag<3>);
  takeDrags();
  // The URL lists of the events are gone once the triggers have returned.
  zem::test::HeapCheck heap;
  {
    DragSource source("files", {a, b});
    ASSERT_TRUE(source.ready());
    int x, y;
    zem::test::viewOrigin(window, &x, &y);
    // Released only once the window has seen the pointer at the drop point:
    // the drop carries the last position the window was told of, and on a
    // loaded machine that can still be an earlier move when the button goes up.
    source.dragTo(x + 511, y + 300, [] {
      std::vector<DragRecord> moves = takeDrags("moved");
      return !takeDrags("entered").empty() && !moves.empty() &&
             moves.back().position.x == static_cast<float>(2 * (511 - 511.5) / 1023);
    });
    ASSERT_TRUE(pumpUntil([] { return !takeDrags("completed").empty(); }, 30));
    pumpFor(0.2);
  }
  std::vector<DragRecord> completed = takeDrags("completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].urls, (std::vector<std::string>{"file:///tmp/zem-drag-a.txt", "file:///tmp/zem%20drag%20b.txt"}));
  // (511, 300) from the top-left of a 1024 x 768 view: 467 up from its bottom row.
  EXPECT_FLOAT_EQ(completed[0].position.x, static_cast<float>(2 * (511 - 511.5) / 1023));
  EXPECT_FLOAT_EQ(completed[0].position.y,
                  static_cast<float>(static_cast<float>(2 * (467 - 383.5) / 1023) / ((1024.0 / 1023) * (767.0 / 768))));
  EXPECT_FALSE(takeDrags("entered").empty());
  EXPECT_TRUE(takeDrags("exited").empty());
  EXPECT_EQ(heap.leaked(), 0);
  takeDrags();

  // Text is refused, and so are files while nobody listens.
  {
    DragSource source("text", {"hello"});
    ASSERT_TRUE(source.ready());
    source.dragTo(500, 300);
    pumpFor(0.3);
  }
  EXPECT_TRUE(takeDrags().empty());
  ZemWindowReference_removeDragCallbacks(window, recordDrag<0>, recordDrag<1>, recordDrag<2>, recordDrag<3>);
  {
    DragSource source("files", {a});
    ASSERT_TRUE(source.ready());
    source.dragTo(500, 300);
    pumpFor(0.3);
  }
  EXPECT_TRUE(takeDrags().empty());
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

