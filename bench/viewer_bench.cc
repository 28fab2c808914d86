// The poem viewer started on its own resources under a private X server and
// sound server, beside a tiny program that does the same visible work with
// GTK, EGL and Pango alone: a 1024 by 768 window showing a line of yellow
// text that Down and Up change. Both are watched from outside, through the
// X server: the time to the first picture (the yellow row on screen), the
// time from a key press to the first change of the row, the CPU time used
// while idle afterwards and the resident memory.
//
// The same executable is the baseline program when started with
// "--raw-baseline".

#include <EGL/egl.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_server.h"
#include "tests/support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "tests/support/x_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- The baseline program -------------------------------------------------------------

const char *const kLines[] = {"grey fog   lifts   slowly   from the river", "a heron   waits   on one leg   in the reeds",
                              "the café lamps   come on   one by one", "and the boats   drift home   without a sound"};
int lineIndex = 0;
EGLDisplay eglDisplay = EGL_NO_DISPLAY;
EGLSurface eglSurface = EGL_NO_SURFACE;
EGLContext eglContext = EGL_NO_CONTEXT;

void drawBaseline(GtkWidget *window) {
  const int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
  if (eglSurface == EGL_NO_SURFACE) {
    eglDisplay = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(
        gdk_x11_display_get_xdisplay(gtk_widget_get_display(window))));
    eglInitialize(eglDisplay, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_SAMPLES, 4, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    eglChooseConfig(eglDisplay, attributes, &config, 1, &count);
    eglSurface = eglCreateWindowSurface(
        eglDisplay, config, static_cast<EGLNativeWindowType>(gdk_x11_window_get_xid(gtk_widget_get_window(window))),
        nullptr);
    eglContext = eglCreateContext(eglDisplay, config, EGL_NO_CONTEXT, nullptr);
    eglMakeCurrent(eglDisplay, eglSurface, eglSurface, eglContext);
  }
  // The line set with Pango into an image, drawn by GL in the middle.
  cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 60);
  cairo_t *cairo = cairo_create(image);
  PangoLayout *layout = pango_cairo_create_layout(cairo);
  PangoFontDescription *font = pango_font_description_from_string("Roboto Light 26px");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, kLines[lineIndex], -1);
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  cairo_set_source_rgb(cairo, 0.8952, 0.8906, 0);
  cairo_move_to(cairo, (width - textWidth) / 2.0, (60 - textHeight) / 2.0);
  pango_cairo_show_layout(cairo, layout);
  cairo_surface_flush(image);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, 0, height, -1, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glRasterPos2i(0, height / 2 + 30);
  glPixelZoom(1, -1);
  glDrawPixels(width, 60, GL_BGRA, GL_UNSIGNED_BYTE, cairo_image_surface_get_data(image));
  eglSwapBuffers(eglDisplay, eglSurface);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cairo);
  cairo_surface_destroy(image);
}

int runBaseline() {
  setenv("GDK_GL", "disable", 1);
  gtk_init(nullptr, nullptr);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "raw-baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_set_double_buffered(window, FALSE);
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget *widget, cairo_t *, gpointer) -> gboolean {
                     drawBaseline(widget);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget *widget, GdkEventKey *event, gpointer) -> gboolean {
                     int step = event->keyval == GDK_KEY_Down ? 1 : event->keyval == GDK_KEY_Up ? -1 : 0;
                     lineIndex = std::clamp(lineIndex + step, 0, 3);
                     gtk_widget_queue_draw(widget);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- Watching a program from outside --------------------------------------------------------

std::string executable() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, length > 0 ? length : 0);
}

struct Environment {
  zem::test::XvfbServer x{1280, 1024};
  zem::test::PulseServer sound;
  Display *display = nullptr;
  Environment() {
    if (x.running()) display = XOpenDisplay(x.display().c_str());
  }
};

Environment &environment() {
  static auto *shared = new Environment;  // for the whole run
  return *shared;
}

class Program {
 public:
  Program(bool raw, const std::string &title) : title_(title) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", environment().x.display().c_str(), 1);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      if (chdir(ZEM_SOURCE_DIR "/resources") != 0) _exit(127);
      std::string self = executable();
      if (raw)
        execl(self.c_str(), self.c_str(), "--raw-baseline", static_cast<char *>(nullptr));
      else
        execl(ZEM_POEM_VIEWER, ZEM_POEM_VIEWER, static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // The window's drawing area, once it is shown.
  bool findWindow(double seconds = 20) {
    Display *display = environment().display;
    for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
      window_ = zem::test::findWindowNamed(display, DefaultRootWindow(display), title_);
      if (window_) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window_, &attributes);
        width_ = attributes.width;
        height_ = std::min(attributes.height, width_ * 3 / 4);
        top_ = attributes.height - height_;
        if (attributes.map_state == IsViewable) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The pixels of the band of rows around the window's middle, or nothing
  // while it can't be read.
  std::vector<unsigned long> middleRow() {
    std::vector<unsigned long> pixels;
    XImage *image = XGetImage(environment().display, window_, 0, top_ + height_ / 2 - 20, width_, 40, AllPlanes,
                              ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < 40; ++y)
      for (int x = width_ / 10; x < width_; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }
  static int yellowCount(const std::vector<unsigned long> &pixels) {
    int found = 0;
    for (unsigned long p : pixels) found += ((p >> 16) & 0xff) > 0xb0 && ((p >> 8) & 0xff) > 0xb0 && (p & 0xff) < 0x40;
    return found;
  }

  // Waits until `done` holds; false at the deadline.
  static bool waitFor(const std::function<bool()> &done, double seconds = 20) {
    for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  void tap(KeySym key) {
    Display *display = environment().display;
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window_, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window_, DefaultRootWindow(display), width_ / 2, top_ + height_ * 3 / 4, &x, &y,
                          &child);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, 0);
    XSync(display, False);
  }

  // CPU time used so far (user and system), in seconds.
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / sysconf(_SC_CLK_TCK);
  }
  double residentMegabytes() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
  }

 private:
  pid_t pid_ = -1;
  std::string title_;
  Window window_ = 0;
  int width_ = 0, height_ = 0, top_ = 0;
};

// Arg 0: the viewer; 1: the raw baseline. Timed: start to first picture.
void BM_StartToFirstPicture(benchmark::State &state) {
  if (!environment().display || !environment().sound.running()) {
    state.SkipWithError("no private X server or sound server");
    return;
  }
  const bool raw = state.range(0) == 1;
  double keyMs = 0, idlePercent = 0, rss = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    Program program(raw, raw ? "raw-baseline" : "poem-viewer");
    if (!program.findWindow() ||
        !Program::waitFor([&] { return Program::yellowCount(program.middleRow()) > 50; })) {
      state.SkipWithError("no first picture");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());

    // Settled: the row stays as it is for half a second.
    std::vector<unsigned long> row = program.middleRow();
    for (auto still = Clock::now(); Clock::now() - still < std::chrono::milliseconds(500);) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<unsigned long> now = program.middleRow();
      if (now != row) row = now, still = Clock::now();
    }
    auto pressed = Clock::now();
    program.tap(XK_Down);
    if (!Program::waitFor([&] {
          std::vector<unsigned long> now = program.middleRow();
          return !now.empty() && now != row;
        })) {
      state.SkipWithError("the row didn't change on Down");
      return;
    }
    keyMs = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idleSeconds = 3;
    double before = program.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    idlePercent = 100 * (program.cpuSeconds() - before) / idleSeconds;
    rss = program.residentMegabytes();
  }
  state.counters["key_to_change_ms"] = keyMs;
  state.counters["idle_cpu_percent"] = idlePercent;
  state.counters["rss_mb"] = rss;
  state.SetLabel(raw ? "raw GTK + EGL + Pango" : "poem viewer");
}
BENCHMARK(BM_StartToFirstPicture)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--raw-baseline") == 0) return runBaseline();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
