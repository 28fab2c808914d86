#pragma once
// A program measured by bench_viewer, watched from outside: the poem viewer
// or the raw program beside it, started in a poem folder on a private X
// server (and sound server, when asked), its window watched and driven
// through tests/support/viewer_window.h. What it costs is read from /proc
// (processor time and context switches of every thread, memory), what it
// draws from its shared render counters and, with the swap-times library
// preloaded, from the time each frame was shown.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/swap_times.h"
#include "tests/support/viewer_window.h"
#include "tests/support/xvfb.h"

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end = Clock::now());

class Program {
 public:
  // `viewerPath`, when given, names the viewer build to start instead of
  // this build's (or ZEM_BENCH_VIEWER's).
  Program(bool raw, const zem::test::XvfbServer &x, const std::filesystem::path &folder, bool sound,
          const char *viewerPath = nullptr);
  ~Program();
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  bool raw() const { return raw_; }
  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }
  zem::test::ViewerWindow &window() { return window_; }
  // The window's drawing area, once it is shown.
  bool findWindow(double seconds = 30) { return window_.find(title_, seconds); }

  // CPU time used so far (user and system, every thread), in seconds.
  double cpuSeconds() const;
  // Minor page faults so far, every thread (ended ones too): pages the
  // kernel had to map on first touch, a count that load hardly moves and
  // that follows how often the heap maps and unmaps.
  double minorFaults() const;
  // Context switches so far, voluntary and not, per thread name, summed
  // over the threads alive now (a thread that ends between two readings
  // takes its own with it, so a difference is a floor).
  std::map<std::string, double> contextSwitchesByThread() const;
  // Processor time per thread name in milliseconds, from the scheduler's
  // nanosecond counts, summed over the threads alive now; "(ended)" holds
  // what threads that have ended used (from the whole process's figure, so
  // to its 10 ms step). The GL driver's rasteriser threads are one entry.
  std::map<std::string, double> cpuMsByThread() const;
  double residentMegabytes() const { return statusMegabytes("VmRSS"); }
  double anonymousMegabytes() const { return statusMegabytes("RssAnon"); }
  // With ZEM_BENCH_SMAPS=folder, the mappings behind a memory figure are
  // kept there (raw-baseline-keys.smaps, poem-viewer-idle.smaps, ...), so
  // that a difference can be traced to the library or buffer it is in.
  void keepMappings(const std::string &when) const;

  // Frames shown, scene renders and texture uploads so far, from the
  // program's shared counters; NaN while the program keeps none.
  struct Counts {
    double frames, renders, uploads;
  };
  Counts counts() const;
  // Frames shown so far (NaN without the swap-times file), and the times
  // the frames from `first` on were shown.
  double swaps() const;
  std::vector<Clock::time_point> swapTimes(size_t first) const;

  bool alive() const;
  // Asks the program to quit as a user does, with Control-Q, or as the
  // system does, with SIGTERM.
  void quit(bool byKey);
  // True once the program has ended, which it then no longer is to be
  // stopped for.
  bool ended();
  // What went wrong, named by program and with the end of what it logged.
  std::string fault(const std::string &what) const;

 private:
  std::vector<double> statFields() const;
  double statusMegabytes(const std::string &field) const;
  const SwapTimes *swapFile() const;

  bool raw_;
  std::string title_;
  std::string log_, counters_, swapTimes_;
  mutable const SwapTimes *swapMap_ = nullptr;
  pid_t pid_ = -1;
  Clock::time_point started_;
  zem::test::ViewerWindow window_;
};
