// A soak of the poem viewer: the real executable on the shipped poem, its
// own X server and sound server, driven by thousands of random keys, hovers,
// clicks, drags and plays through XTEST. What it measures is the resident
// memory after the first hundred actions, once the viewer has settled,
// against the same after all of them: use must not make it grow. Beside it,
// the baseline: a twin viewer started at the same time on an X server of its
// own that is never touched, measured at the same moments.
//
// The argument is the number of actions (the first hundred included);
// ZEM_SOAK_MINUTES runs for a time instead.
// ZEM_SOAK_VIEWER names another build's viewer executable to soak instead,
// for figures of two builds side by side.
// ZEM_SOAK_KINDS (a comma-separated subset of keys, hovers, clicks, drags,
// plays) keeps to those kinds of action, for telling which one a fault of
// long use comes from.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <random>
#include <sstream>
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
// and the heap is given back after that. A settled level is read no sooner
// than kSettle after the last action, and no later than kLongestSettle.
constexpr auto kSettle = std::chrono::seconds(20);
constexpr auto kLongestSettle = std::chrono::seconds(180);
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
  // Resident memory in MB by kind of mapping, from the kernel's map of the
  // process: where growth comes from.
  std::map<std::string, double> residentByKind() const {
    std::map<std::string, double> kinds;
    for (const auto &[mapping, megabytes] : residentByMapping()) kinds[mapping.kind] += megabytes;
    return kinds;
  }
  struct Mapping {
    unsigned long start, size;
    std::string kind, name;
    // One that grew or shrank in place is the same mapping.
    bool operator<(const Mapping &other) const { return std::tie(start, name) < std::tie(other.start, other.name); }
  };
  std::map<Mapping, double> residentByMapping() const {
    std::map<Mapping, double> mappings;
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/smaps");
    Mapping mapping;
    for (std::string line; std::getline(maps, line);) {
      unsigned long start = 0, end = 0;
      char name[512] = "";
      if (sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %511[^\n]", &start, &end, name) >= 2 &&
          line.find(':') > line.find(' ')) {
        mapping = {start, end - start, mappingKind(start, end, name), name};
      } else if (line.rfind("Rss:", 0) == 0) {
        mappings[mapping] += std::stod(line.substr(4)) / 1024;
      }
    }
    return mappings;
  }
  static std::string mappingKind(unsigned long start, unsigned long, const std::string &name) {
    if (name == "[heap]") return "heap";
    if (name.rfind("[stack", 0) == 0) return "stack";
    if (name.rfind("/dev/shm/", 0) == 0 || name.rfind("/memfd:", 0) == 0 || name.rfind("/SYSV", 0) == 0) return "shm";
    if (name.rfind("/dev/", 0) == 0) return "device";
    if (name.empty()) {
      // The allocator's per-thread arenas are reserved 64 MB at a time, on
      // 64 MB boundaries.
      return start % (64ul << 20) == 0 ? "arena" : "anon";
    }
    if (name[0] == '[') return "other";
    return "file";
  }
  // The processor time the viewer has taken, in seconds, and its minor
  // page faults (each page mapped anew costs one).
  double cpuSeconds() const { return (statField(12) + statField(13)) / sysconf(_SC_CLK_TCK); }
  double minorFaults() const { return statField(8); }
  // The field of the kernel's process figures `index` places after the
  // command's closing parenthesis (the state is 1).
  double statField(int index) const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 1; fields >> field; ++i)
      if (i == index) return std::stod(field);
    return NAN;
  }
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

// Whether ZEM_SOAK_KINDS lets a random draw of `kind` (0-99) through:
// each kind of action owns a band of the draws.
bool kindAsked(int kind) {
  static const std::string asked = [] {
    const char *kinds = getenv("ZEM_SOAK_KINDS");
    return std::string(kinds ? kinds : "");
  }();
  if (asked.empty()) return true;
  const char *name = kind < 50 ? "keys" : kind < 70 ? "hovers" : kind < 80 ? "clicks" : kind < 90 ? "drags" : "plays";
  std::stringstream list(asked);
  for (std::string item; std::getline(list, item, ',');)
    if (item == name) return true;
  return false;
}

// One random action of a user, as the viewer's tests make them.
void act(Viewer &viewer, std::mt19937 &random) {
  std::uniform_real_distribution<double> across(-0.85, 0.85);
  std::uniform_int_distribution<int> row(0, 4);
  int kind = std::uniform_int_distribution<int>(0, 99)(random);
  // A list naming no kind at all would draw for ever: act as if unset then.
  for (int tries = 0; !kindAsked(kind) && tries < 1000; ++tries)
    kind = std::uniform_int_distribution<int>(0, 99)(random);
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

// Waits, without acting, until the viewer has settled, and returns its
// resident memory then. Settled: it has been idle (under 5% of a processor)
// for as long as its pool keeps objects and a sweep more, and resident
// memory has not fallen by more than 0.1 MB over the last 5 s. On a busy
// machine input sent faster than the viewer takes it waits in a queue, so
// the time since the last action says little: what it still works through
// after the soak stops is part of the soak, and a level read in the middle
// of that is not a settled one. Both levels the soak compares are read this
// way. The levels read each second, and the processor time each second
// took, go to standard error under `label`.
double settledMegabytes(Viewer &viewer, const char *label) {
  constexpr int kQuietSeconds = 13;
  std::vector<double> levels, busy;
  const auto start = Clock::now();
  double cpu = viewer.cpuSeconds();
  int quiet = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!viewer.running()) break;
    levels.push_back(viewer.residentMegabytes());
    const double now = viewer.cpuSeconds();
    busy.push_back(now - cpu);
    cpu = now;
    quiet = busy.back() < 0.05 ? quiet + 1 : 0;
    const auto waited = Clock::now() - start;
    if (waited >= kLongestSettle) break;
    if (waited >= kSettle && quiet >= kQuietSeconds && levels.size() > 5 &&
        levels[levels.size() - 6] - levels.back() <= 0.1)
      break;
  }
  fprintf(stderr, "%s, settling (MB / ms of processor):", label);
  for (size_t i = 0; i < levels.size(); ++i) fprintf(stderr, " %.1f/%.0f", levels[i], busy[i] * 1000);
  fprintf(stderr, "\n");
  return levels.empty() ? NAN : levels.back();
}

// Runs actions until `ended` says the part is over; counts them. With
// `trace`, the resident memory by kind goes to standard error once a minute.
template <typename Done>
int actUntil(Viewer &viewer, std::mt19937 &random, Done ended, double *peak, bool trace = false) {
  int count = 0;
  auto nextTrace = Clock::now() + std::chrono::minutes(1);
  for (; !ended(count); ++count) {
    // A viewer that ended (crashed) ends the soak now, not at its deadline.
    if (count % 100 == 0 && !viewer.running()) break;
    act(viewer, random);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (peak && count % 100 == 0) *peak = std::max(*peak, viewer.residentMegabytes());
    if (trace && Clock::now() >= nextTrace) {
      nextTrace += std::chrono::minutes(1);
      fprintf(stderr, "after %d actions: %.1f MB resident:", count, viewer.residentMegabytes());
      for (const auto &[kind, megabytes] : viewer.residentByKind()) fprintf(stderr, " %s %.1f", kind.c_str(), megabytes);
      fprintf(stderr, "\n");
    }
  }
  return count;
}

// The argument is the number of actions, the first hundred of them before
// the settled level is taken. ZEM_SOAK_MINUTES runs by time instead: the
// settled level is taken after the first minute of actions, and actions go
// on until that many minutes have passed.
void BM_SoakResidentMemory(benchmark::State &state) {
  const char *minutesAsked = getenv("ZEM_SOAK_MINUTES");
  const double minutes = minutesAsked ? atof(minutesAsked) : 0;
  for (auto _ : state) {
    zem::test::PulseServer sound;  // sets PULSE_SERVER for the viewers
    Viewer used, idle;
    if (!sound.running() || !used.findWindow() || !idle.findWindow()) {
      state.SkipWithError("the viewers or their servers didn't start");
      return;
    }
    std::mt19937 random(47);
    const auto start = Clock::now();
    int actions = 0;
    if (minutes > 0) {
      actions = actUntil(used, random, [&](int) { return Clock::now() - start >= std::chrono::minutes(1); }, nullptr);
    } else {
      actions = actUntil(used, random, [](int count) { return count >= kFirstActions; }, nullptr);
    }
    const double usedSettled = settledMegabytes(used, "after the first actions");
    const double idleSettled = idle.residentMegabytes();
    const auto kindsSettled = used.residentByKind();
    const auto mappingsSettled = used.residentByMapping();
    const double threadsSettled = used.threads();
    double usedPeak = usedSettled;
    if (minutes > 0) {
      const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
      actions += actUntil(used, random, [&](int) { return Clock::now() >= end; }, &usedPeak, true);
    } else {
      const int total = static_cast<int>(state.range(0));
      actions += actUntil(used, random, [&](int count) { return actions + count >= total; }, &usedPeak);
    }
    usedPeak = std::max(usedPeak, used.residentMegabytes());
    const double usedEnd = settledMegabytes(used, "at the end");
    if (!used.running()) {
      state.SkipWithError("the viewer ended during the soak");
      return;
    }
    const double idleEnd = idle.residentMegabytes();
    state.counters["actions"] = actions;
    state.counters["minutes"] = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    state.counters["rss_settled_MB"] = usedSettled;
    state.counters["rss_peak_MB"] = usedPeak;
    state.counters["rss_end_MB"] = usedEnd;
    state.counters["growth_MB"] = usedEnd - usedSettled;
    // Each mapping that grew or shrank by more than half a megabyte, or
    // came or went, for finding where growth comes from.
    const auto mappingsEnd = used.residentByMapping();
    for (const auto &[mapping, megabytes] : mappingsEnd) {
      auto before = mappingsSettled.find(mapping);
      const double change = megabytes - (before == mappingsSettled.end() ? 0 : before->second);
      if (std::abs(change) > 0.5)
        fprintf(stderr, "%s %lx (%lu kB) %s: %+.1f MB\n", mapping.kind.c_str(), mapping.start, mapping.size / 1024,
                mapping.name.c_str(), change);
    }
    for (const auto &[mapping, megabytes] : mappingsSettled)
      if (!mappingsEnd.count(mapping) && megabytes > 0.5)
        fprintf(stderr, "%s %lx (%lu kB) %s: gone, %.1f MB\n", mapping.kind.c_str(), mapping.start,
                mapping.size / 1024, mapping.name.c_str(), megabytes);
    // The growth by kind of mapping: the heap and the allocator's arenas,
    // other anonymous memory (large blocks, the GL driver's own), shared
    // memory, devices, and pages of program and library files.
    auto kindsEnd = used.residentByKind();
    for (const auto &[kind, megabytes] : kindsEnd) {
      auto before = kindsSettled.find(kind);
      state.counters["growth_" + kind + "_MB"] = megabytes - (before == kindsSettled.end() ? 0 : before->second);
    }
    state.counters["baseline_idle_growth_MB"] = idleEnd - idleSettled;
    state.counters["baseline_idle_rss_MB"] = idleEnd;
    state.counters["threads_settled"] = threadsSettled;
    state.counters["threads_end"] = used.threads();
    state.counters["cpu_s"] = used.cpuSeconds();
    state.counters["baseline_idle_cpu_s"] = idle.cpuSeconds();
    state.counters["minor_faults"] = used.minorFaults();
    // The median of a few: one key's figure on a busy machine is mostly
    // the machine's.
    std::vector<double> keys;
    for (int i = 0; i < 7; ++i) {
      const double ms = keyToChange(used);
      keys.push_back(std::isnan(ms) ? INFINITY : ms);  // unanswered
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::sort(keys.begin(), keys.end());
    state.counters["key_to_change_ms"] = keys[keys.size() / 2];
    state.counters["key_to_change_max_ms"] = keys.back();
  }
}
BENCHMARK(BM_SoakResidentMemory)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
