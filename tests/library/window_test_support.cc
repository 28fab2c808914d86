#include "tests/library/window_test_support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "library/graphics_view.h"
#include "tests/support/main_loop.h"
#include "tests/support/xvfb.h"

extern char **environ;

namespace zem::test {
namespace {

pid_t windowManager = -1;
pid_t settingsDaemon = -1;
std::string settingsFile;

void writeScale(int scale) {
  FILE *file = fopen(settingsFile.c_str(), "w");
  if (!file) return;
  fprintf(file, "Gdk/WindowScalingFactor %d\n", scale);
  fclose(file);
}

pid_t spawnQuietly(const char *const arguments[]) {
  pid_t child = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&child, arguments[0], &actions, nullptr, const_cast<char **>(arguments), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

bool settingsOwned(Display *display) {
  Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
  return XGetSelectionOwner(display, selection) != None;
}

bool supportingWindowManager(Display *display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char *data = nullptr;
  bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                                  &format, &items, &after, &data) == Success &&
               items == 1;
  if (data) XFree(data);
  return found;
}

// Waits up to a minute (a start on a busy machine is slow) for a client of
// the X server to be there.
bool waitForServer(bool (*ready)(Display *)) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool result = waitUntil([&] { return ready(display); }, std::chrono::seconds(60), std::chrono::milliseconds(10));
  XCloseDisplay(display);
  return result;
}

int ignoreErrors(Display *, XErrorEvent *) { return 0; }

// Whether the window manager has put the window in a frame of its own and
// shown it; *frame is that frame.
bool framedAndShown(Display *display, Window window, Window *frame) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  if (children) XFree(children);
  XWindowAttributes attributes;
  *frame = parent;
  return parent != root && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The window manager announces itself on the root window while it is still
// starting: a window mapped then may be handled with the start's own work
// and never be taken in (about 1 in 35 starts beside load). It is ready once
// it has taken in a window of ours; a window it missed is replaced by a new
// one until it takes one in, for up to a minute.
bool windowManagerTakesWindowsIn(Display *display) {
  XErrorHandler previous = XSetErrorHandler(ignoreErrors);
  bool takenIn = false;
  for (int attempt = 0; attempt < 60 && !takenIn; ++attempt) {
    Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    Window frame = 0;
    takenIn = waitUntil([&] { return framedAndShown(display, probe, &frame); }, std::chrono::seconds(1),
                        std::chrono::milliseconds(10));
    XDestroyWindow(display, probe);
    XSync(display, False);
    // Let go of again before the tests' windows come: its frame is gone.
    XWindowAttributes attributes;
    if (takenIn) {
      waitUntil([&] { return !XGetWindowAttributes(display, frame, &attributes); }, std::chrono::seconds(60),
                std::chrono::milliseconds(10));
    }
  }
  XSetErrorHandler(previous);
  return takenIn;
}

class WindowEnvironment : public ::testing::Environment {
 public:
  explicit WindowEnvironment(bool withWindowManager) : withWindowManager_(withWindowManager) {}

  void SetUp() override {
    // Room for a 1024 x 768 window with a title bar and the menu bar.
    server_ = withWindowManager_ ? std::make_unique<XvfbServer>(1600, 1200) : std::make_unique<XvfbServer>(1280, 800);
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    server_->exportDisplay();
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (withWindowManager_) startWindowManager();
    if (const char *scale = getenv("ZEM_TEST_WINDOW_SCALE")) startSettingsDaemon(atoi(scale));
    ZemApp_init();
    ASSERT_TRUE(ZemApp_hasDisplay());
  }

  void TearDown() override {
    if (settingsDaemon > 0) {
      kill(settingsDaemon, SIGTERM);
      waitpid(settingsDaemon, nullptr, 0);
      settingsDaemon = -1;
      unlink(settingsFile.c_str());
    }
    if (windowManager > 0) {
      kill(windowManager, SIGTERM);
      waitpid(windowManager, nullptr, 0);
      windowManager = -1;
    }
  }

 private:
  void startSettingsDaemon(int scale) {
    char pattern[] = "/tmp/zem-xsettings-XXXXXX";
    int file = mkstemp(pattern);
    ASSERT_GE(file, 0);
    close(file);
    settingsFile = pattern;
    writeScale(scale);
    const char *arguments[] = {"xsettingsd", "-c", settingsFile.c_str(), nullptr};
    settingsDaemon = spawnQuietly(arguments);
    ASSERT_GT(settingsDaemon, 0);
    ASSERT_TRUE(waitForServer(settingsOwned)) << "xsettingsd did not start";
  }

  void startWindowManager() {
    const char *arguments[] = {"openbox", "--sm-disable", nullptr};
    windowManager = spawnQuietly(arguments);
    ASSERT_GT(windowManager, 0);
    ASSERT_TRUE(waitForServer(supportingWindowManager)) << "openbox did not start";
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    bool takesWindowsIn = windowManagerTakesWindowsIn(display);
    XCloseDisplay(display);
    ASSERT_TRUE(takesWindowsIn) << "openbox took no window in within a minute";
  }

  bool withWindowManager_;
  std::unique_ptr<XvfbServer> server_;
};

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Fills the surface's texture: the top half one colour, the bottom half another.
ZemIoSurface drawFrame(void *userData) {
  auto *renderer = static_cast<FrameRenderer *>(userData);
  renderer->draws.fetch_add(1);
  if (renderer->returnNothing) return nullptr;
  uint32_t width = renderer->width, height = renderer->height;
  if (!width || !height || width > 65535 || height > 65535) return nullptr;
  ZemIoSurface surface = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint texture = 0;
    surface = ZemIoSurfacePool_use(context, static_cast<unsigned short>(width), static_cast<unsigned short>(height), &texture);
    if (!surface) return;
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
    glEnable(GL_SCISSOR_TEST);
    auto fill = [](uint32_t rgb, GLint y, GLsizei h, GLsizei w) {
      glScissor(0, y, w, h);
      glClearColor(((rgb >> 16) & 0xff) / 255.f, ((rgb >> 8) & 0xff) / 255.f, (rgb & 0xff) / 255.f, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    };
    // GL rows count from the bottom.
    fill(renderer->bottom, 0, static_cast<GLsizei>(height / 2), static_cast<GLsizei>(width));
    fill(renderer->top, static_cast<GLint>(height / 2), static_cast<GLsizei>(height - height / 2), static_cast<GLsizei>(width));
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
  });
  return surface;
}

}  // namespace

void useWindowEnvironment(bool withWindowManager) {
  ::testing::AddGlobalTestEnvironment(new WindowEnvironment(withWindowManager));
}

bool windowManagerRunning() { return windowManager > 0; }

void stallWindowManager(double seconds) {
  if (windowManager <= 0) return;
  kill(windowManager, SIGSTOP);
  // Continued from a thread of its own: stopped, the window manager may hold
  // a grab of the server, and then a round trip of the main loop waits until
  // it goes on.
  pid_t stopped = windowManager;
  std::thread resume([stopped, seconds] {
    usleep(static_cast<useconds_t>(seconds * 1e6));
    kill(stopped, SIGCONT);
  });
  pumpFor(seconds);
  resume.join();
}

void setWindowScale(int scale) {
  if (settingsDaemon <= 0) return;
  writeScale(scale);
  kill(settingsDaemon, SIGHUP);
}

bool pumpUntil(const std::function<bool()> &done, double seconds) {
  return waitServingMainLoop(done, std::chrono::milliseconds(std::llround(seconds * 1000)),
                             std::chrono::milliseconds(2));
}

void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

Screenshot screenshot(int x, int y, int width, int height) {
  Screenshot shot;
  shot.x = x;
  shot.y = y;
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSync(display, False);
  XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = width;
  shot.height = height;
  shot.pixels.resize(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      shot.pixels[static_cast<size_t>(row) * width + column] = XGetPixel(image, column, row) & 0xffffff;
    }
  }
  XDestroyImage(image);
  // For a person to look at: ZEM_TEST_SCREENSHOTS=folder keeps each one.
  if (const char *folder = getenv("ZEM_TEST_SCREENSHOTS")) {
    static int number = 0;
    std::string path = std::string(folder) + "/shot" + std::to_string(++number) + ".ppm";
    if (FILE *file = fopen(path.c_str(), "wb")) {
      fprintf(file, "P6 %d %d 255\n", width, height);
      for (uint32_t pixel : shot.pixels) {
        unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                static_cast<unsigned char>(pixel)};
        fwrite(rgb, 1, 3, file);
      }
      fclose(file);
    }
  }
  return shot;
}

void setWindowProperties(ZemWindowOpenGl window, const char *jsonArray) {
  ZemList_ZemWindowProperty list = ZemList_ZemWindowProperty_makeFromString(jsonArray);
  ZemList_ZemWindowProperty_retain(list);
  ZemWindowOpenGl_setProperties(window, list);
  ZemList_ZemWindowProperty_release(list);
}

int xdotool(const std::string &arguments) {
  // Text to type is read in the locale's character set: without a UTF-8
  // locale (a bare environment) a character beyond ASCII is refused.
  std::string command = "exec env LC_ALL=C.UTF-8 xdotool " + arguments + " >/dev/null 2>&1";
  // The toolkit answers the X server while xdotool waits for it.
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Some of its waits (a focus with --sync) have no end of their own: one
  // that never ends fails the test with what it was doing, not by time-out.
  int status = 0;
  if (!waitServingMainLoop([&] { return waitpid(child, &status, WNOHANG) != 0; }, std::chrono::seconds(60),
                           std::chrono::milliseconds(2))) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "xdotool " << arguments << " didn't finish within a minute";
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// Whether the keyboard focus is on the window or on a window inside it.
bool focusIsIn(Display *display, Window id) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != 0 && focus != PointerRoot && focus != id) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return focus == id;
}
}  // namespace

bool focusXWindow(unsigned long id, double seconds) {
  Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  auto focused = [&] {
    // The window may be gone meanwhile: its errors are the test's to judge.
    GdkDisplay *gdkDisplay = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdkDisplay);
    bool has = focusIsIn(display, id);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    return has;
  };
  double end = now() + seconds;
  do {
    // Refused while the window isn't viewable yet: asked again each second.
    xdotool("windowfocus " + std::to_string(id));
    if (pumpUntil(focused, 1)) return true;
  } while (now() < end);
  return false;
}

unsigned long xWindowOf(ZemGraphicsWindow *window) {
  GdkWindow *gdkWindow = gtk_widget_get_window(window->toplevel());
  return gdkWindow ? gdk_x11_window_get_xid(gdkWindow) : 0;
}

bool takenInByWindowManager(ZemGraphicsWindow *window) {
  Window frame = 0;
  unsigned long id = xWindowOf(window);
  return id && framedAndShown(gdk_x11_display_get_xdisplay(gdk_display_get_default()), id, &frame);
}

unsigned long viewXWindowOf(ZemGraphicsWindow *window) {
  GdkWindow *gdkWindow = gtk_widget_get_window(window->view()->widget());
  return gdkWindow ? gdk_x11_window_get_xid(gdkWindow) : 0;
}

void viewOrigin(ZemGraphicsWindow *window, int *x, int *y) {
  *x = *y = 0;
  GdkWindow *gdkWindow = gtk_widget_get_window(window->view()->widget());
  if (gdkWindow) gdk_window_get_origin(gdkWindow, x, y);
  int scale = gtk_widget_get_scale_factor(window->view()->widget());
  *x *= scale;
  *y *= scale;
}

ZemWindowOpenGl FrameRenderer::open() {
  return ZemWindowOpenGl_make(
      [](void *data, float scale) {
        auto *r = static_cast<FrameRenderer *>(data);
        r->inits.fetch_add(1);
        r->lastBackingScale = scale;
      },
      [](void *data, float scale) {
        auto *r = static_cast<FrameRenderer *>(data);
        r->backingUpdates.fetch_add(1);
        r->lastBackingScale = scale;
      },
      [](void *data, uint32_t w, uint32_t h) {
        auto *r = static_cast<FrameRenderer *>(data);
        r->width = w;
        r->height = h;
        r->resizes.fetch_add(1);
      },
      drawFrame, this);
}

std::atomic<int> TriggerLog::showed{0};
std::atomic<ZemGraphicsWindow *> TriggerLog::lastShowed{nullptr};
std::atomic<int> TriggerLog::frames{0};

void TriggerLog::showedWindow(ZemWindowReference window) {
  showed.fetch_add(1);
  lastShowed = window;
}

void TriggerLog::requestedFrame(double) { frames.fetch_add(1); }

void TriggerLog::reset() {
  showed = 0;
  lastShowed = nullptr;
  frames = 0;
}

}  // namespace zem::test
