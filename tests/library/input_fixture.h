#pragma once
// A private X server with the toolkit and the input hub up, one plain
// toolkit window whose drawing area stands for a graphics window's view, and
// events put into the toolkit's queue as the X server would deliver them.

#include <gtest/gtest.h>
// After the test framework: the X headers define None and Bool.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef None
#undef Bool

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/input_view.h"
#include "type/window_reference.h"
#include "platform/input/input.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

namespace zem::test {

// Events the hub has handed out, so that a test can wait for each event it
// puts: the toolkit holds motion back until its next frame.
inline std::atomic<uint64_t> &eventsSeen() {
  static std::atomic<uint64_t> count{0};
  return count;
}

// Everything one test run shares: the X server and the toolkit live as long
// as the process, since the toolkit cannot be brought up twice.
class InputEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<XvfbServer>(1280, 800);
    ASSERT_TRUE(server_->running());
    server_->exportDisplay();
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // No accessibility bus: a test has no session bus to reach.
    setenv("NO_AT_BRIDGE", "1", 1);
    ZemApp_init();
    ASSERT_TRUE(ZemApp_hasDisplay());
    ZemInputView_prepareInput();
    ASSERT_TRUE(zem::input::isInstalled());
    zem::input::addMonitor(~zem::input::EventMask{0}, [](const zem::input::Event &) { eventsSeen().fetch_add(1); });
  }
  void TearDown() override {}
  const XvfbServer &server() const { return *server_; }

 private:
  std::unique_ptr<XvfbServer> server_;
};

inline void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Pumps the main loop until `done` or the time runs out.
inline bool pumpUntil(const std::function<bool()> &done, int milliseconds = 30000) {
  return waitUntil(
      [&] {
        if (done()) return true;
        g_main_context_iteration(nullptr, FALSE);
        return false;
      },
      std::chrono::milliseconds(milliseconds));
}

// A toplevel with one drawing area as its view; the object's address is the
// window reference listeners are given.
struct TestWindow {
  GtkWidget *window = nullptr;
  GtkWidget *area = nullptr;
  ZemInputView view{};
  int viewWidth, viewHeight;

  explicit TestWindow(int width = 1024, int height = 768, int x = 20, int y = 10) : viewWidth(width), viewHeight(height) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), x, y);
    area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, width, height);
    gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(window);
    pumpUntil([&] {
      if (!gtk_widget_get_mapped(area)) return false;
      int ox = -1, oy = -1;
      gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
      return ox == x && oy == y;
    });
    GdkWindow *viewWindow = gtk_widget_get_window(area);
    int ox = 0, oy = 0;
    gdk_window_get_origin(viewWindow, &ox, &oy);
    view.toplevel = gdk_window_get_toplevel(viewWindow);
    view.view = viewWindow;
    view.width = width;
    view.height = height;
    view.viewportX = 0;
    view.viewportY = 0;
    view.viewportWidth = width;
    view.viewportHeight = height;
    view.rootX = ox;
    view.rootY = oy;
    view.screenWidth = 1280;
    view.screenHeight = 800;
    std::lock_guard lock(registryMutex());
    registry().push_back(this);
  }
  ~TestWindow() {
    {
      std::lock_guard lock(registryMutex());
      auto &all = registry();
      all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
    gtk_widget_destroy(window);
    pump();
  }
  TestWindow(const TestWindow &) = delete;

  ZemWindowReference reference() { return reinterpret_cast<ZemWindowReference>(this); }
  GdkWindow *viewWindow() const { return static_cast<GdkWindow *>(view.view); }
  GdkWindow *toplevel() const { return static_cast<GdkWindow *>(view.toplevel); }
  void setFocused(bool focused) {
    std::lock_guard lock(registryMutex());
    view.focused = focused;
  }
  void setFullScreen(bool fullScreen) {
    std::lock_guard lock(registryMutex());
    view.fullScreen = fullScreen;
  }

  // The seam a graphics window fills, answered from the test's windows.
  static void connect() {
    ZemInputView_setLookup(ZemInputViewLookup{
        [](const void *window, ZemInputView *out) {
          std::lock_guard lock(registryMutex());
          for (TestWindow *test : registry()) {
            if (test == window) {
              *out = test->view;
              return true;
            }
          }
          return false;
        },
        [](void *toplevel) -> const void * {
          std::lock_guard lock(registryMutex());
          for (TestWindow *test : registry()) {
            if (test->view.toplevel == toplevel) return test;
          }
          return nullptr;
        },
    });
  }

  static std::mutex &registryMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<TestWindow *> &registry() {
    static std::vector<TestWindow *> all;
    return all;
  }
};

// A test window that is a heap value, as a window node's window is: its
// last release frees it. Made with one reference for the caller.
struct HeapTestWindow {
  static std::atomic<int> &freed() {
    static std::atomic<int> count{0};
    return count;
  }
  static TestWindow *make() {
    auto *window = new TestWindow(200, 100, 1050, 10);
    ZemRegister(window, +[](void *pointer) {
      freed().fetch_add(1);
      delete static_cast<TestWindow *>(pointer);
    });
    ZemRetain(window);
    return window;
  }
};

// ---- Events, as the X server would deliver them ---------------------------------------

inline GdkDevice *pointerDevice() { return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())); }
inline GdkDevice *keyboardDevice() {
  return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default()));
}

// Puts the event into the toolkit's queue and waits until the hub handed it
// out (focus changes are not handed out).
inline void put(GdkEvent *event) {
  bool handedOut = event->type != GDK_FOCUS_CHANGE;
  uint64_t before = eventsSeen().load();
  // The toolkit hands motion out at its next frame, which a put event does
  // not ask for by itself.
  GdkFrameClock *clock = event->type == GDK_MOTION_NOTIFY ? gdk_window_get_frame_clock(event->any.window) : nullptr;
  gdk_event_put(event);
  gdk_event_free(event);
  if (clock) gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
  if (handedOut) {
    EXPECT_TRUE(pumpUntil([&] { return eventsSeen().load() > before; }, 30000)) << "the hub never handed the event out";
  }
  pump();
}

// x, y in the view (top left, y down). The event's time (in milliseconds,
// as the X server stamps it) is the time it is put unless given.
inline void putButton(TestWindow &w, GdkEventType type, double x, double y, guint button, guint state = 0,
                      guint32 time = GDK_CURRENT_TIME) {
  GdkEvent *event = gdk_event_new(type);
  event->button.time = time;
  event->button.window = GDK_WINDOW(g_object_ref(w.viewWindow()));
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = w.view.rootX + x;
  event->button.y_root = w.view.rootY + y;
  event->button.button = button;
  event->button.state = state;
  gdk_event_set_device(event, pointerDevice());
  put(event);
}

inline void click(TestWindow &w, double x, double y, guint button = 1, guint state = 0,
                  guint32 time = GDK_CURRENT_TIME) {
  putButton(w, GDK_BUTTON_PRESS, x, y, button, state, time);
  guint held = state | (button == 1 ? GDK_BUTTON1_MASK : button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK);
  putButton(w, GDK_BUTTON_RELEASE, x, y, button, held, time);
}

// Event times for clicks that belong together however slowly a busy machine
// puts them: each call is `step` milliseconds after the one before, from now.
class EventClock {
 public:
  explicit EventClock(guint32 step = 10) : step_(step), next_(static_cast<guint32>(g_get_monotonic_time() / 1000)) {}
  guint32 operator()() { return next_ += step_; }
  // Moves the clock on, e.g. past the double-click interval between runs.
  void skip(guint32 milliseconds) { next_ += milliseconds; }

 private:
  guint32 step_;
  guint32 next_;
};

inline void putMotion(TestWindow &w, double x, double y, guint state = 0) {
  GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(w.viewWindow()));
  event->motion.x = x;
  event->motion.y = y;
  event->motion.x_root = w.view.rootX + x;
  event->motion.y_root = w.view.rootY + y;
  event->motion.state = state;
  gdk_event_set_device(event, pointerDevice());
  put(event);
}

inline void putScroll(TestWindow &w, GdkScrollDirection direction, double dx = 0, double dy = 0, guint state = 0) {
  GdkEvent *event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(w.viewWindow()));
  event->scroll.x = 100;
  event->scroll.y = 100;
  event->scroll.x_root = w.view.rootX + 100;
  event->scroll.y_root = w.view.rootY + 100;
  event->scroll.direction = direction;
  event->scroll.delta_x = dx;
  event->scroll.delta_y = dy;
  event->scroll.state = state;
  gdk_event_set_device(event, pointerDevice());
  put(event);
}

// X keycodes of the keys the tests press.
enum : guint16 {
  kKeyA = 38, kKeyB = 56, kKeyC = 54, kKeyE = 26, kKeyQuote = 48, kKeySpace = 65, kKeyReturn = 36,
  kKeyBackSpace = 22, kKeyUp = 111, kKeyShiftL = 50, kKeyShiftR = 62,
};

inline void putKey(GdkWindow *toplevel, GdkEventType type, guint16 keycode, guint state = 0) {
  GdkEvent *event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(toplevel));
  event->key.hardware_keycode = keycode;
  event->key.state = state;
  event->key.keyval = GDK_KEY_VoidSymbol;
  gdk_event_set_device(event, keyboardDevice());
  put(event);
}
inline void tap(GdkWindow *toplevel, guint16 keycode, guint state = 0) {
  putKey(toplevel, GDK_KEY_PRESS, keycode, state);
  putKey(toplevel, GDK_KEY_RELEASE, keycode, state);
}

inline void putFocus(GdkWindow *toplevel, bool in) {
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(toplevel));
  event->focus_change.in = in;
  gdk_event_set_device(event, keyboardDevice());
  put(event);
}

// Runs a command of the X test tools against the private server, in a
// UTF-8 locale whatever the caller's (see window_test_support.cc).
inline int xdotool(const std::string &arguments) {
  return system(("exec env LC_ALL=C.UTF-8 xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

}  // namespace zem::test
