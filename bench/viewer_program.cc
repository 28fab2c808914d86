/*
 * Runs one program on a virtual X display as a child process and measures it from outside. The
 * constructor prepares an environment and per-start file paths, then forks and executes the
 * program, which gets the paths of its counters and swap times through that environment. The later
 * methods take figures from /proc under the child's pid and from those two files, so a figure
 * asked for too early or too late comes back as NaN, zero or empty. To time a quit, call quit()
 * and then poll ended(), which reaps the child.
 */
#include "bench/viewer_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "framework/render_counters.h"
#include "tests/support/poem_folder.h"

extern char **environ;

namespace fs = std::filesystem;

double msSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

namespace {

// NaN marks a figure that could not be taken. It compares unequal even to itself, so test for it
// with std::isnan.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// This process's environment less what names a display, a sound server or
// a file of the measured program, which each program is given its own of.
std::vector<std::string> inheritedEnvironment() {
  std::vector<std::string> environment;
  for (char **variable = environ; *variable; ++variable) {
    std::string entry(*variable);
    bool replaced = false;
    // Each name ends in "=", so DISPLAY= does not also drop a longer name that begins with
    // DISPLAY. An inherited entry left in would stand before the one appended later, and getenv
    // commonly returns the first.
    for (const char *name : {"DISPLAY=", "PULSE_SERVER=", "PULSE_RUNTIME_PATH=", "WAYLAND_DISPLAY=",
                             "ZEM_RENDER_COUNTERS=", "ZEM_SWAP_TIMES=", "LD_PRELOAD="})
      replaced = replaced || entry.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  return environment;
}

// `read` of each thread's folder in /proc, summed per thread name.
std::map<std::string, double> perThread(pid_t pid, const std::function<double(const std::string &)> &read) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::map<std::string, double> byName;
  DIR *directory = opendir(tasks.c_str());
  if (!directory) return byName;
  while (dirent *entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    // A thread may end between the listing and this read; it is then left out.
    if (!std::getline(comm, name)) continue;
    // Threads that share a name add up in one entry.
    byName[name] += read(task);
  }
  closedir(directory);
  return byName;
}

}  // namespace

Program::Program(bool raw, const zem::test::XvfbServer &x, const fs::path &folder, bool sound,
                 const char *viewerPath)
    : raw_(raw), title_(raw ? "raw-baseline" : "poem-viewer"), window_(x.display()) {
  // Made before the fork: the child only makes system calls until it execs.
  std::vector<std::string> environment = inheritedEnvironment();
  static int started = 0;
  // The number counts starts of both kinds together: a viewer and then a raw program give
  // poem-viewer-1 and raw-baseline-2, so no start in this process overwrites another's files.
  const std::string name = title_ + "-" + std::to_string(++started);
  fs::create_directories(folder / "logs");
  log_ = (folder / "logs" / (name + ".log")).string();
  counters_ = (folder / "logs" / (name + ".counters")).string();
  swapTimes_ = (folder / "logs" / (name + ".swaps")).string();
  for (const std::string &entry :
       {"ZEM_RENDER_COUNTERS=" + counters_, "ZEM_SWAP_TIMES=" + swapTimes_,
        std::string("LD_PRELOAD=") + ZEM_SWAP_TIMES_LIBRARY, "DISPLAY=" + x.display(),
        std::string("LIBGL_ALWAYS_SOFTWARE=1"), std::string("GSETTINGS_BACKEND=memory"),
        std::string("NO_AT_BRIDGE=1")})
    environment.push_back(entry);
  if (const char *server = getenv("PULSE_SERVER"); server && sound)
    environment.push_back(std::string("PULSE_SERVER=") + server);
  if (!sound) {
    // An address that leads nowhere, rather than none, keeps the client library from finding a
    // default sound server by itself.
    environment.push_back("PULSE_SERVER=unix:/nonexistent/pulse");
    environment.push_back("PULSE_RUNTIME_PATH=/nonexistent");
  }
  std::vector<char *> envp;
  // envp points into the strings of `environment`, so nothing may be added to that vector from
  // here until the exec.
  for (std::string &entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // ZEM_BENCH_VIEWER names another build of the viewer, to measure two
  // builds under the same conditions.
  const char *viewer = viewerPath ? viewerPath : getenv("ZEM_BENCH_VIEWER");
  // The argument wins over ZEM_BENCH_VIEWER, and an empty choice means the built-in path. An empty
  // argument therefore skips the variable too. The raw program ignores both.
  std::string path = raw ? ZEM_RAW_PROGRAM : std::string(viewer && *viewer ? viewer : ZEM_POEM_VIEWER);
  char *argv[] = {path.data(), nullptr};
  const std::string log = log_;
  // Taken before the fork, so times counted from here include process creation and loading.
  started_ = Clock::now();
  pid_ = fork();
  if (pid_ == 0) {
    // Opened before the chdir, so a relative log path still resolves against the parent's
    // directory.
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) dup2(out, STDOUT_FILENO), dup2(out, STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
}

Program::~Program() {
  if (swapMap_) munmap(const_cast<SwapTimes *>(swapMap_), sizeof(SwapTimes));
  // pid_ is -1 after ended() has reaped the child or when the fork failed, and kill(-1) would
  // signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// The numeric fields of /proc/<pid>/stat from the state on (the state, the
// third field, reads as 0); none once the process is gone.
std::vector<double> Program::statFields() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> numbers;
  // The program name stands in parentheses and may itself hold spaces or parentheses, so counting
  // starts after the last one.
  if (all.rfind(')') == std::string::npos) return numbers;
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  for (std::string field; numbers.size() < 13 && fields >> field;)
    numbers.push_back(numbers.empty() ? 0 : std::stod(field));
  return numbers;
}

double Program::cpuSeconds() const {
  const std::vector<double> fields = statFields();
  // Entries 11 and 12 are user and system time in clock ticks, ended threads included. At 100
  // ticks a second, 250 and 50 make 3 seconds.
  return fields.size() > 12 ? (fields[11] + fields[12]) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
}

double Program::minorFaults() const {
  const std::vector<double> fields = statFields();
  return fields.size() > 7 ? fields[7] : 0;
}

std::map<std::string, double> Program::contextSwitchesByThread() const {
  return perThread(
      pid_,
      [](const std::string &task) {
        std::ifstream in(task + "/status");
        double switches = 0;
        for (std::string line; std::getline(in, line);)
          if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            switches += std::stod(line.substr(line.find(':') + 1));
        return switches;
      });
}

std::map<std::string, double> Program::cpuMsByThread() const {
  const std::map<std::string, double> byThread = perThread(pid_, [](const std::string &task) {
    // The first number in schedstat is the thread's time on a processor in nanoseconds.
    std::ifstream schedstat(task + "/schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    return nanoseconds / 1e6;
  });
  std::map<std::string, double> byName;
  double alive = 0;
  for (const auto &[name, ms] : byThread) {
    // The software renderer's threads are numbered; one entry holds them all.
    if (name.rfind("llvmpipe-", 0) == 0)
      byName["llvmpipe-*"] += ms;
    else
      byName[name] += ms;
    alive += ms;
  }
  // The process total includes threads that have ended, so what the living ones do not account for
  // is theirs. A total of 500 ms against 440 ms alive gives 60; a remainder under 10 ms is
  // dropped, as the total moves in coarse ticks.
  const double ended = 1000 * cpuSeconds() - alive;
  if (ended >= 10) byName["(ended)"] = ended;
  return byName;
}

double Program::statusMegabytes(const std::string &field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  // The colon makes the whole field name match, not just its beginning. The kernel gives kB, so
  // 204800 becomes 200; a missing field gives 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
  return 0;
}

void Program::keepMappings(const std::string &when) const {
  const char *folder = getenv("ZEM_BENCH_SMAPS");
  if (!folder || !*folder) return;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/smaps", std::ios::binary);
  // The name carries no start number, so a later start with the same `when` replaces the file.
  std::ofstream(std::string(folder) + "/" + title_ + "-" + when + ".smaps", std::ios::binary) << in.rdbuf();
}

Program::Counts Program::counts() const {
  Counts counts{kNone, kNone, kNone};
  std::ifstream in(counters_, std::ios::binary);
  // Another build's file may end sooner (counters added since); the ones
  // read here are in every build's.
  char bytes[sizeof(zem::RenderCounters)] = {};
  in.read(bytes, sizeof bytes);
  // A file that does not yet reach the end of textureUploads leaves all three counts NaN.
  if (static_cast<size_t>(in.gcount()) < offsetof(zem::RenderCounters, textureUploads) + sizeof(uint64_t))
    return counts;
  auto field = [&](size_t offset) {
    uint64_t value;
    // Copied because a char array need not be aligned for a uint64_t.
    memcpy(&value, bytes + offset, sizeof value);
    return static_cast<double>(value);
  };
  if (field(0) != static_cast<double>(zem::kRenderCountersMagic)) return counts;
  counts.frames = field(offsetof(zem::RenderCounters, swaps));
  counts.renders = field(offsetof(zem::RenderCounters, renders));
  counts.uploads = field(offsetof(zem::RenderCounters, textureUploads));
  return counts;
}

// The program makes the file at its first swap: mapped once it is there.
const SwapTimes *Program::swapFile() const {
  if (swapMap_) return swapMap_;
  const int file = open(swapTimes_.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return nullptr;
  struct stat status {};
  void *memory = MAP_FAILED;
  // The size is checked first because touching mapped pages beyond the end of a file raises
  // SIGBUS.
  if (fstat(file, &status) == 0 && static_cast<size_t>(status.st_size) >= sizeof(SwapTimes))
    memory = mmap(nullptr, sizeof(SwapTimes), PROT_READ, MAP_SHARED, file, 0);
  close(file);
  if (memory == MAP_FAILED) return nullptr;
  const auto *times = static_cast<const SwapTimes *>(memory);
  // Without the magic the contents can't be relied on yet, so the mapping is dropped and the next
  // call tries again.
  if (times->magic.load(std::memory_order_acquire) != kSwapTimesMagic) {
    munmap(memory, sizeof(SwapTimes));
    return nullptr;
  }
  // Kept until the destructor; being shared, it shows later swaps without another open.
  return swapMap_ = times;
}

double Program::swaps() const {
  const SwapTimes *times = swapFile();
  return times ? static_cast<double>(times->count.load(std::memory_order_acquire)) : kNone;
}

std::vector<Clock::time_point> Program::swapTimes(size_t first) const {
  std::vector<Clock::time_point> shown;
  const SwapTimes *times = swapFile();
  if (!times) return shown;
  // The count can run past the array: swaps beyond kSwapTimesKept are counted but have no time
  // here.
  const uint64_t count = std::min<uint64_t>(times->count.load(std::memory_order_acquire), kSwapTimesKept);
  for (uint64_t i = first; i < count; ++i) {
    // A swap counted but not yet noted is a moment from being noted.
    int64_t nanoseconds = 0;
    for (int tries = 0; tries < 1000 && (nanoseconds = times->nanoseconds[i].load(std::memory_order_acquire)) == 0;
         ++tries)
      std::this_thread::yield();
    // A slot still zero after the retries is skipped, so the result can be shorter than the count
    // suggests. The stored times must come from the same clock as Clock.
    if (nanoseconds) shown.push_back(Clock::time_point(std::chrono::nanoseconds(nanoseconds)));
  }
  return shown;
}

bool Program::alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

// Only asks and does not wait. Call it before ended() has returned true, while pid_ still names
// the child.
void Program::quit(bool byKey) {
  if (!byKey) {
    kill(pid_, SIGTERM);
    return;
  }
  window_.focus();
  window_.key(XK_Control_L, true);
  window_.tap(XK_q);
  window_.key(XK_Control_L, false);
}

bool Program::ended() {
  if (pid_ <= 0) return true;
  if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  // Forgetting the pid keeps the destructor from signalling a number the system may have given to
  // another process.
  pid_ = -1;
  return true;
}

std::string Program::fault(const std::string &what) const {
  std::string logged = zem::test::readFile(log_);
  while (!logged.empty() && logged.back() == '\n') logged.pop_back();
  size_t from = logged.size();
  // Steps back one line break per round: for "a\nb\nc\nd" it stops at the break after a, leaving
  // the last three lines. With fewer lines it reaches npos and the whole log is kept.
  for (int lines = 0; lines < 3 && from != std::string::npos && from > 0; ++lines)
    from = logged.rfind('\n', from - 1);
  // Nothing logged leaves `from` at the end: there is nothing to cut.
  if (from != std::string::npos && from < logged.size()) logged = logged.substr(from + 1);
  return title_ + ": " + what + (logged.empty() ? "" : " (it logged: " + logged + ")");
}
