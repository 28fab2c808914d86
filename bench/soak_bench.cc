// A soak of the poem viewer: the real executable on the shipped poem, its
// own X server and sound server, driven by thousands of random keys, hovers,
// clicks, drags and plays through XTEST. What it measures is the resident
// memory after the first hundred actions, once the viewer has settled,
// against the same after all of them: use must not make it grow. Beside it,
// the baseline: a twin viewer started at the same time on an X server of its
// own that is never touched, measured at the same moments.
//
// The argument is the number of actions (the first hundred included).
// ZEM_SOAK_VIEWER names another build's viewer executable to soak instead,
// for figures of two builds side by side.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_server.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What a viewer keeps after use has stopped: the pool's objects wait 10 s,
// and the heap is given back after that.
constexpr auto kSettle = std::chrono::seconds(20);
constexpr int kFirstActions = 100;

// The viewer on one X server of its own, started in the shipped resources.
class Viewer {
 public:
  Viewer() {
    if (!x_.running()) return;
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable) {
      std::string entry(*variable);
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      environment.push_back(entry);
    }
    for (const char *entry : {"LIBGL_ALWAYS_SOFTWARE=1", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"})
      environment.push_back(entry);
    environment.push_back("DISPLAY=" + x_.display());
    std::vector<char *> envp;
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char *other = getenv("ZEM_SOAK_VIEWER");
    std::string program = other && *other ? other : ZEM_POEM_VIEWER;
    char *argv[] = {program.data(), nullptr};
    const std::string folder = std::string(ZEM_SOURCE_DIR) + "/resources";
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDOUT_FILENO), dup2(null, STDERR_FILENO);
      if (chdir(folder.c_str()) != 0) _exit(127);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    display_ = XOpenDisplay(x_.display().c_str());
  }
  ~Viewer() {
    if (display_) XCloseDisplay(display_);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 1000 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // Waits for the window's drawing area (below the menu bar).
  bool findWindow() {
    if (!display_) return false;
    for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      Window window = zem::test::findWindowNamed(display_, DefaultRootWindow(display_), "poem-viewer");
      if (window) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, window, &attributes);
        if (attributes.map_state == IsViewable) {
          window_ = window;
          width_ = attributes.width;
          height_ = std::min(attributes.height, width_ * 3 / 4);
          Window child;
          XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, attributes.height - height_,
                                &left_, &top_, &child);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Resident memory in MB and the number of threads, from the kernel's
  // counts for the process.
  double residentMegabytes() const { return statusField("VmRSS:") / 1024; }
  double threads() const { return statusField("Threads:"); }
  double statusField(const std::string &name) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size()));
    return NAN;
  }

  // Layer space (x from -1 to 1, y up) to screen pixels.
  void moveTo(double x, double y) {
    XTestFakeMotionEvent(display_, -1, left_ + static_cast<int>((x + 1) / 2 * width_),
                         top_ + static_cast<int>(height_ / 2.0 - y * width_ / 2.0), CurrentTime);
    XFlush(display_);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down, CurrentTime);
    XFlush(display_);
  }
  void tap(KeySym symbol) {
    KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

  // A hash of the drawing area's pixels, for telling that it changed.
  uint64_t pictureHash() {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window_, &attributes);
    XImage *image = XGetImage(display_, window_, 0, attributes.height - height_, width_, height_, AllPlanes, ZPixmap);
    if (!image) return 0;
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < height_; y += 2)
      for (int x = 0; x < width_; x += 2) hash = (hash ^ XGetPixel(image, x, y)) * 1099511628211ull;
    XDestroyImage(image);
    return hash;
  }

  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  zem::test::XvfbServer x_{1280, 1024};
  Display *display_ = nullptr;
  pid_t pid_ = -1;
  Window window_ = 0;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

// One random action of a user, as the viewer's tests make them.
void act(Viewer &viewer, std::mt19937 &random) {
  std::uniform_real_distribution<double> across(-0.85, 0.85);
  std::uniform_int_distribution<int> row(0, 4);
  const int kind = std::uniform_int_distribution<int>(0, 99)(random);
  if (kind < 50) {
    viewer.tap(kind % 2 ? XK_Down : XK_Up);
  } else if (kind < 70) {
    viewer.moveTo(across(random), 0.1 * row(random));
  } else if (kind < 80) {
    viewer.moveTo(across(random), 0.1 * (1 + row(random) % 4));
    viewer.button(true);
    viewer.button(false);
  } else if (kind < 90) {
    viewer.moveTo(across(random), 0);
    viewer.button(true);
    for (int step = 0; step < 5; ++step) viewer.moveTo(across(random), 0);
    viewer.button(false);
  } else {
    viewer.moveTo(-0.95, 0);
    viewer.button(true);
    viewer.button(false);
  }
}

// The time from a key to the first change of the picture, in ms; NAN when
// neither arrow key changes it within 2 s.
double keyToChange(Viewer &viewer) {
  for (KeySym key : {XK_Down, XK_Up}) {
    uint64_t before = viewer.pictureHash();
    auto pressed = Clock::now();
    viewer.tap(key);
    while (Clock::now() - pressed < std::chrono::seconds(2)) {
      if (viewer.pictureHash() != before)
        return std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    }
  }
  return NAN;
}

void BM_SoakResidentMemory(benchmark::State &state) {
  const int actions = static_cast<int>(state.range(0));
  for (auto _ : state) {
    zem::test::PulseServer sound;  // sets PULSE_SERVER for the viewers
    Viewer used, idle;
    if (!sound.running() || !used.findWindow() || !idle.findWindow()) {
      state.SkipWithError("the viewers or their servers didn't start");
      return;
    }
    std::mt19937 random(47);
    for (int i = 0; i < kFirstActions; ++i) {
      act(used, random);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(kSettle);
    const double usedSettled = used.residentMegabytes(), idleSettled = idle.residentMegabytes();
    const double threadsSettled = used.threads();
    double usedPeak = usedSettled;
    for (int i = kFirstActions; i < actions; ++i) {
      act(used, random);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i % 100 == 0) usedPeak = std::max(usedPeak, used.residentMegabytes());
    }
    usedPeak = std::max(usedPeak, used.residentMegabytes());
    std::this_thread::sleep_for(kSettle);
    if (!used.running()) {
      state.SkipWithError("the viewer ended during the soak");
      return;
    }
    const double usedEnd = used.residentMegabytes(), idleEnd = idle.residentMegabytes();
    state.counters["actions"] = actions;
    state.counters["rss_settled_MB"] = usedSettled;
    state.counters["rss_peak_MB"] = usedPeak;
    state.counters["rss_end_MB"] = usedEnd;
    state.counters["growth_MB"] = usedEnd - usedSettled;
    state.counters["baseline_idle_growth_MB"] = idleEnd - idleSettled;
    state.counters["baseline_idle_rss_MB"] = idleEnd;
    state.counters["threads_settled"] = threadsSettled;
    state.counters["threads_end"] = used.threads();
    state.counters["key_to_change_ms"] = keyToChange(used);
  }
}
BENCHMARK(BM_SoakResidentMemory)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
