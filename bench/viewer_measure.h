#pragma once
// What bench_viewer measures of the poem viewer and of the raw program
// beside it, and how: each program is started, driven and watched from
// outside (see viewer_program.h), and its figures gathered here; the
// benchmarks in viewer_bench.cc only report them.

#include <limits>
#include <map>
#include <string>
#include <vector>

inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

struct Figures {
  std::vector<double> firstPicture, settledPicture, keyFirst, keyAll, hover, clickSound;
  // Per start: processor time (every thread) to the settled picture, and
  // frames shown and scene renders by then.
  std::vector<double> settledCpuMs, startFrames, startRenders, startUploads;
  // Processor time to the settled picture per thread name, summed over the
  // starts.
  std::map<std::string, double> settledCpuMsByThread;
  // Per start, the same summed over the threads: finer than settledCpuMs,
  // which the process's own count gives in 10 ms steps.
  std::vector<double> settledThreadCpuMs;
  // Per start, minor page faults to the settled picture, and the GL
  // driver's rasteriser threads' share of the processor time.
  std::vector<double> settledMinorFaults, settledDriverCpuMs;
  // Per arrow key, from the key to the end of the 300 ms in which the rows
  // stay unchanged: processor time, context switches, frames shown and
  // texture uploads.
  std::vector<double> keyCpuMs, keySwitches, keyFrames, keyUploads;
  // Per arrow key: from the key to the return of the swap that showed the
  // picture it leads to, and how often its work moved from one thread to
  // another, and how many threads it ran on (see viewer_keys.cc).
  std::vector<double> keyToPicture, keyThreadChanges, keyThreads;
  // The thread changes summed over the keys by the trigger functions called
  // before and after each ("from -> to").
  std::map<std::string, double> keyThreadChangesBetween;
  // Context switches per thread name, summed over the keys (threads that
  // ended meanwhile are missing).
  std::map<std::string, double> keySwitchesByThread;
  // Processor time per thread name, summed over the keys (threads that ended
  // meanwhile show as "(ended)").
  std::map<std::string, double> keyCpuMsByThread;
  double gapMax = kNone, gapMean = kNone;
  // A drag: processor time per frame shown, frames per second, and the
  // times between one frame shown and the next.
  double frameCpuMs = kNone, framesPerSecond = kNone;
  std::vector<double> dragFrameIntervals;
  double idleSound = kNone, idleSilent = kNone, rss = kNone, anonymous = kNone, idleRss = kNone, idleAnonymous = kNone;
  // Context switches per second of every thread while idle, without and
  // with a sound server, and per thread name.
  double idleWakeupsSilent = kNone, idleWakeupsSound = kNone;
  std::map<std::string, double> idleWakeupsSilentByThread, idleWakeupsSoundByThread;
  // The longest silence inside one recording heard at the sink while every
  // core is busy, and how many recordings were heard; and the longest of
  // each round (ZEM_BENCH_SOUND_ROUNDS).
  double loadedSilenceMax = kNone, loadedRecordings = 0;
  std::vector<double> loadedSilences;
  // Per quit, from the request to the window gone and to the process
  // reaped: quits of the idle program, and quits while it plays a line.
  std::vector<double> quitIdleWindow, quitIdleExit, quitPlayingWindow, quitPlayingExit;
};

// What the programs run beside, from bench_viewer's options.
struct Conditions {
  int busyLoops = 0;  // processes spinning for the whole measuring
  std::string cores;  // the processors everything is held to; empty: all
};

struct Results {
  Figures viewer, raw;
  // ZEM_BENCH_COMPARE's viewer build, in a run of rounds.
  Figures compared;
  Conditions conditions;
  // The machine's one-minute load average as the measuring began and ended.
  double loadBefore = kNone, loadAfter = kNone;
  // Why thread changes were not counted; empty when they were.
  std::string probesError;
  std::string error;  // something broken: no picture, no sound, no change
};

// Measures everything once, under `conditions`.
Results *measureAll(const Conditions &conditions);

// Arrow keys per start: 4, or ZEM_BENCH_KEYS rounded up to an even count.
int keysPerStart();
// Hovers and clicks measured in each start.
inline constexpr size_t kHoversPerStart = 5, kClicksPerStart = 3;

double median(std::vector<double> values);
double mean(const std::vector<double> &values);
// The value that a fraction `q` of the values are at most (nearest rank).
double percentile(std::vector<double> values, double q);
// The better of two starts: a start is one long sample, which a busy
// moment on the machine delays as a whole.
double best(const std::vector<double> &values);
