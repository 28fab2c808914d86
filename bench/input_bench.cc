// The input hub's cost per pointer move: eight monitors, or eight mouse move
// listeners converting to a window's coordinates, against the toolkit's own
// handling of the same event alone (which the hub always does as well).
// Moves come at up to 1 kHz; the goal is well under 5 µs per event.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <memory>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/input_view.h"
#include "library/mouse.h"
#include "platform/input/input.h"
#include "tests/support/xvfb.h"

namespace {

// Times the handling of one hand-made pointer motion event that is changed in place and sent again
// on each pass. The first call of scene() starts a display server, opens a window and builds the
// event; all three benchmarks then share that state. The hub benchmarks add eight takers before
// the loop and remove them after it, so that none is left to slow a later run.
struct Scene {
  std::unique_ptr<zem::test::XvfbServer> server;
  GtkWidget *window = nullptr;
  GtkWidget *area = nullptr;
  ZemInputView view{};
  GdkEvent *motion = nullptr;
};

// Builds the scene on the first call and returns the same one from then on. It is never deleted,
// so the server and window last as long as the process.
Scene &scene() {
  static Scene *made = [] {
    auto *s = new Scene;
    s->server = std::make_unique<zem::test::XvfbServer>(1280, 800);
    // The display and both variables must be in place before ZemApp_init, because the toolkit's
    // libraries read them as they start. The memory backend keeps GSettings away from stored user
    // settings.
    s->server->exportDisplay();
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ZemApp_init();
    ZemInputView_prepareInput();
    s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    s->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(s->area, 1024, 768);
    gtk_widget_add_events(s->area, GDK_POINTER_MOTION_MASK);
    gtk_container_add(GTK_CONTAINER(s->window), s->area);
    gtk_widget_show_all(s->window);
    while (!gtk_widget_get_mapped(s->area)) g_main_context_iteration(nullptr, TRUE);
    // A widget has no GdkWindow until it is realized, hence the wait for mapping above.
    GdkWindow *viewWindow = gtk_widget_get_window(s->area);
    s->view = ZemInputView{.toplevel = gdk_window_get_toplevel(viewWindow),
                           .view = viewWindow,
                           .width = 1024,
                           .height = 768,
                           .viewportX = 0,
                           .viewportY = 0,
                           .viewportWidth = 1024,
                           .viewportHeight = 768,
                           .rootX = 0,
                           .rootY = 0,
                           .fullScreen = false,
                           .focused = false,
                           .screenX = 0,
                           .screenY = 0,
                           .screenWidth = 1280,
                           .screenHeight = 800};
    // Every query gets the one fixed view. Both functions call scene(), so they must not run until
    // this initializer has returned: entering a static's initializer again is undefined behavior.
    ZemInputView_setLookup(ZemInputViewLookup{
        [](const void *, ZemInputView *out) {
          *out = scene().view;
          return true;
        },
        [](void *) -> const void * { return &scene(); },
    });
    s->motion = gdk_event_new(GDK_MOTION_NOTIFY);
    // The event owns a reference to its window, as GDK expects of any event.
    s->motion->motion.window = GDK_WINDOW(g_object_ref(viewWindow));
    s->motion->motion.x = 300;
    s->motion->motion.y = 200;
    s->motion->motion.x_root = 300;
    s->motion->motion.y_root = 200;
    gdk_event_set_device(s->motion, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    return s;
  }();
  return *made;
}

// Each move lands a little further along, as a real pointer's would.
void move(GdkEvent *event, int64_t i) {
  // The mask keeps x between 300 and 555, inside the 1024 wide view: step 255 gives 555 and step
  // 256 is back at 300.
  event->motion.x = 300 + (i & 255);
  event->motion.x_root = event->motion.x;
}

void BM_ToolkitAlone(benchmark::State &state) {
  Scene &s = scene();
  int64_t i = 0;
  for (auto _ : state) {
    move(s.motion, ++i);
    gtk_main_do_event(s.motion);
  }
}
BENCHMARK(BM_ToolkitAlone);

long counted = 0;

void BM_HubWithEightMonitors(benchmark::State &state) {
  Scene &s = scene();
  std::vector<zem::input::Monitor> monitors;
  for (int m = 0; m < 8; ++m) {
    monitors.push_back(zem::input::addMonitor(0x80000e0, [](const zem::input::Event &event) {
      counted += static_cast<long>(event.rootX);
    }));
  }
  int64_t i = 0;
  for (auto _ : state) {
    move(s.motion, ++i);
    zem::input::handleEvent(s.motion);
  }
  for (auto monitor : monitors) zem::input::removeMonitor(monitor);
  benchmark::DoNotOptimize(counted);
}
BENCHMARK(BM_HubWithEightMonitors);

// Scaling before the cast keeps fractions in the sum: 0.25 adds 250 instead of 0.
void countPoint(ZemPoint2d point) { counted += static_cast<long>(point.x * 1000); }

void BM_HubWithEightMoveListeners(benchmark::State &state) {
  Scene &s = scene();
  std::vector<ZemMouse> listeners;
  for (int m = 0; m < 8; ++m) {
    ZemMouse mouse = ZemMouse_make();
    ZemRetain(mouse);
    // The scene's address serves only as a token for a window, since the lookup set in scene()
    // ignores what it is given.
    ZemMouse_startListeningForMoves(mouse, countPoint, reinterpret_cast<ZemWindowReference>(&s), ZemModifierKey_Command);
    listeners.push_back(mouse);
  }
  // Command held, so that every listener converts and fires.
  s.motion->motion.state = GDK_SUPER_MASK;
  int64_t i = 0;
  for (auto _ : state) {
    move(s.motion, ++i);
    zem::input::handleEvent(s.motion);
  }
  // The event is shared, so the held modifier must be cleared before another benchmark sends it.
  s.motion->motion.state = 0;
  for (ZemMouse mouse : listeners) {
    ZemMouse_stopListening(mouse);
    ZemRelease(mouse);
  }
  benchmark::DoNotOptimize(counted);
}
BENCHMARK(BM_HubWithEightMoveListeners);

}  // namespace

BENCHMARK_MAIN();
