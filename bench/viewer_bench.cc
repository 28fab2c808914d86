// The poem viewer watched from outside, beside the raw program
// (viewer_raw_program.cc), a tiny program that does the same visible and
// audible work with GTK, EGL, Pango and the audio library alone. Both run on
// the same poem, icon and recordings (tone recordings, so that a sound's
// start can be found to the sample), under a private X server and sound
// server; the window is read back with XGetImage, input comes through XTEST
// and sound is heard at the null sink's monitor (tests/support/). What is
// measured, and how, is in viewer_measure.cc and viewer_keys.cc; this file
// reports it.
//
// Every figure is printed as a counter pair, "viewer" beside "raw", with the
// goal it is held to in the label (met or missed), and the machine's load
// average beside them all. Besides the times, counts that a busy machine
// hardly moves: processor time and context switches of every thread (from
// /proc), frames, renders and texture uploads (from the programs' shared
// render counters), and the moment each frame was shown (from a library
// preloaded into both that notes when each buffer swap returns). Timing
// never fails the run: only a program that shows or plays nothing within a
// generous deadline does. Everything is measured once, on the first
// benchmark, in about a minute and a half: four programs (both, with and
// without a sound server) are started first, each on an X server of its
// own, and left alone for the idle figures at the end; meanwhile each
// program in turn is started twice on the main X server and put through the
// pointer, key, sound and drag work, the last of it with every core kept
// busy.
//
// Options (before Google Benchmark's own):
//   --busy=N     N processes spin for the whole measuring, beside everything
//   --cores=LIST everything (both programs, their servers, the busy loops and
//                this watcher) is held to the processors LIST names, as
//                taskset -c LIST would, e.g. --cores=0,1 --busy=4
// ZEM_BENCH_KEYS=N takes N arrow keys a start instead of 4 (for steadier
// percentiles). ZEM_BENCH_STARTS=N measures start-up alone, from N starts of
// each program in turn, ZEM_BENCH_KEY_ROUNDS=N the arrow keys alone,
// ZEM_BENCH_QUIT_ROUNDS=N the quits alone, and ZEM_BENCH_SOUND_ROUNDS=N the
// sound under load alone (see viewer_measure.cc); each
// takes ZEM_BENCH_COMPARE's viewer build in turn with the others.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/viewer_measure.h"

namespace {

constexpr int kRate = 48000;
Conditions conditions;  // from the options, before the first benchmark

const Results &results() {
  static const Results *shared = measureAll(conditions);
  return *shared;
}

// A figure of both programs under one name, as tools read it.
void besides(benchmark::State &state, const std::string &name, double viewer, double raw) {
  state.counters["viewer_" + name] = viewer;
  state.counters["raw_" + name] = raw;
}

// One figure of both programs, with the goal the viewer's is held to (at
// most `goal`, or with `atLeast` at least): counters for tools, and the
// same in the label for people.
void report(benchmark::State &state, const std::string &unit, double viewer, double raw, double goal,
            const std::string &goalText, bool atLeast = false) {
  for (auto _ : state) {
  }
  if (!results().error.empty()) {
    state.SkipWithError(results().error.c_str());
    return;
  }
  besides(state, unit, viewer, raw);
  state.counters["goal_" + unit] = goal;
  const bool met = atLeast ? viewer >= goal : viewer <= goal;
  char label[256];
  snprintf(label, sizeof label, "viewer %.1f, raw %.1f, goal %s = %.1f %s: %s", viewer, raw, goalText.c_str(), goal,
           unit.c_str(), std::isnan(viewer) ? "not measured" : met ? "met" : "missed");
  state.SetLabel(label);
}

// The spread of a per-start figure, once there are enough starts for one.
void printQuartiles(const std::string &what, std::vector<double> sorted, int digits) {
  if (sorted.size() < 3) return;
  std::sort(sorted.begin(), sorted.end());
  std::printf("  %sover %zu starts: least %.*f, lower quartile %.*f, median %.*f, upper quartile %.*f\n", what.c_str(),
              sorted.size(), digits, sorted.front(), digits, sorted[sorted.size() / 4], digits,
              sorted[sorted.size() / 2], digits, sorted[sorted.size() * 3 / 4]);
}

// Each program's figures, the compared viewer build's too when there is one.
template <typename Print>
void forEachProgram(const Results &r, const Print &print) {
  print("viewer", r.viewer);
  print("raw", r.raw);
  if (!r.compared.settledCpuMs.empty()) print("compared viewer", r.compared);
}

// Start to the main row on screen. Goal: at most the raw program's + 150 ms.
void BM_FirstPicture(benchmark::State &state) {
  const Results &r = results();
  double raw = best(r.raw.firstPicture);
  report(state, "ms", best(r.viewer.firstPicture), raw, raw + 150, "<= raw + 150");
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printQuartiles(std::string("first picture ms, ") + who + ", ", figures.firstPicture, 1);
  });
}
BENCHMARK(BM_FirstPicture)->Iterations(1);

// Start to every row drawn and unchanged. Goal: at most the raw program's
// + 300 ms, and under 1 s.
void BM_SettledPicture(benchmark::State &state) {
  const Results &r = results();
  double raw = best(r.raw.settledPicture);
  report(state, "ms", best(r.viewer.settledPicture), raw, std::min(raw + 300, 1000.0), "<= raw + 300, < 1000");
}
BENCHMARK(BM_SettledPicture)->Iterations(1);

// Where the processor time to the settled picture went, per thread name and
// start, most first.
void printCpuByThread(const char *who, const Figures &figures) {
  const double starts = static_cast<double>(std::max<size_t>(1, figures.settledCpuMs.size()));
  std::vector<std::pair<double, std::string>> threads;
  double total = 0;
  for (const auto &[name, ms] : figures.settledCpuMsByThread) threads.push_back({ms / starts, name}), total += ms;
  std::sort(threads.rbegin(), threads.rend());
  std::printf("CPU ms to the settled picture per start, %s: %.1f =", who, total / starts);
  for (const auto &[ms, name] : threads)
    if (ms >= 0.5) std::printf(" %s %.1f;", name.c_str(), ms);
  std::printf("\n");
  printQuartiles("", figures.settledThreadCpuMs, 1);
  printQuartiles("of it the GL driver's rasteriser threads ", figures.settledDriverCpuMs, 1);
  printQuartiles("minor page faults to the settled picture ", figures.settledMinorFaults, 0);
}

// Processor time, every thread, from the start to the settled picture (read
// 300 ms after its last change), the better of two starts: a count that a
// busy machine hardly moves. Goal: at most 1.3 times the raw program's.
void BM_SettledPictureCpu(benchmark::State &state) {
  const Results &r = results();
  double raw = best(r.raw.settledCpuMs);
  report(state, "cpu_ms", best(r.viewer.settledCpuMs), raw, 1.3 * raw, "<= 1.3 x raw");
  forEachProgram(r, printCpuByThread);
}
BENCHMARK(BM_SettledPictureCpu)->Iterations(1);

// Scene renders made by the settled picture, the fewer of two starts (the
// raw program renders once per frame it shows); frames shown and texture
// uploads beside it. Goal: 2.
void BM_StartRenders(benchmark::State &state) {
  const Results &r = results();
  report(state, "renders", best(r.viewer.startRenders), best(r.raw.startRenders), 2, "<= 2");
  besides(state, "frames", best(r.viewer.startFrames), best(r.raw.startFrames));
  besides(state, "uploads", best(r.viewer.startUploads), best(r.raw.startUploads));
  // How often a start takes more: the fewest hides the starts that miss.
  forEachProgram(r, [](const char *who, const Figures &figures) {
    std::map<double, int> starts;
    for (double renders : figures.startRenders) ++starts[renders];
    std::printf("renders at start, %s:", who);
    for (const auto &[renders, count] : starts)
      std::printf(" %g in %d of %zu starts;", renders, count, figures.startRenders.size());
    std::printf("\n");
  });
}
BENCHMARK(BM_StartRenders)->Iterations(1);

// Down or Up to the first change of the window. Goal: 50 ms.
void BM_KeyToFirstChange(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", median(r.viewer.keyFirst), median(r.raw.keyFirst), 50, "<= 50");
}
BENCHMARK(BM_KeyToFirstChange)->Iterations(1);

// True when the machine was loaded (a load average of at least its cores)
// as the measuring began or ended.
bool loaded(const Results &r) {
  const double cores = static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return r.loadBefore >= cores || r.loadAfter >= cores;
}

// Down or Up until all five rows show the new line. Goal: 1.5 times the raw
// program's on a quiet machine, 2.5 times on a loaded one.
void BM_KeyToAllRows(benchmark::State &state) {
  const Results &r = results();
  const double raw = median(r.raw.keyAll), factor = loaded(r) ? 2.5 : 1.5;
  report(state, "ms", median(r.viewer.keyAll), raw, factor * raw,
         loaded(r) ? "<= 2.5 x raw (loaded)" : "<= 1.5 x raw (quiet)");
  // Every key, and the counts beside them, when builds are compared.
  if (r.compared.keyAll.empty()) return;
  forEachProgram(r, [](const char *who, const Figures &figures) {
    std::printf("key -> all rows ms, %s: median %.1f, CPU ms %.1f, switches %.0f a key; each:", who,
                median(figures.keyAll), mean(figures.keyCpuMs), mean(figures.keySwitches));
    for (double ms : figures.keyAll) std::printf(" %.1f", ms);
    std::printf("\n");
  });
}
BENCHMARK(BM_KeyToAllRows)->Iterations(1);

// A count per thread name, divided by `per` of each program's figures
// (1 when none is given), printed for each program, most first, leaving
// out threads below `least`.
void printByThread(const char *what, const Results &r, std::map<std::string, double> Figures::*byThread,
                   double least, int decimals, std::vector<double> Figures::*per = nullptr) {
  for (const auto *figures : {&r.viewer, &r.raw}) {
    const double divisor = per ? static_cast<double>(std::max<size_t>(1, (figures->*per).size())) : 1;
    std::vector<std::pair<double, std::string>> threads;
    for (const auto &[name, count] : figures->*byThread) threads.push_back({count / divisor, name});
    std::sort(threads.rbegin(), threads.rend());
    std::printf("%s, %s:", what, figures == &r.viewer ? "viewer" : "raw");
    for (const auto &[count, name] : threads)
      if (count >= least) std::printf(" %s %.*f;", name.c_str(), decimals, count);
    std::printf("\n");
  }
}

// The first of each start's values beside the later ones: whatever a
// process does once, on the first hover, click or line change after its
// window shows, is paid by a user's first one. With `cpu`, each value's
// processor time too.
void printFirsts(const char *what, const char *who, const std::vector<double> &values, size_t perStart,
                 const std::vector<double> *cpu = nullptr) {
  std::vector<double> first, later, firstCpu, laterCpu;
  for (size_t i = 0; i < values.size(); ++i) {
    (i % perStart == 0 ? first : later).push_back(values[i]);
    if (cpu && i < cpu->size()) (i % perStart == 0 ? firstCpu : laterCpu).push_back((*cpu)[i]);
  }
  if (first.empty() || later.empty()) return;
  std::printf("first %s of %zu starts, %s: median %.1f ms", what, first.size(), who, median(first));
  if (cpu) std::printf(", CPU ms mean %.1f", mean(firstCpu));
  std::printf("; later: median %.1f ms", median(later));
  if (cpu) std::printf(", CPU ms mean %.1f", mean(laterCpu));
  std::printf("\n");
}

// Processor time of every thread per arrow key, mean over the keys. Goal:
// at most 2.5 times the raw program's.
void BM_KeyCpu(benchmark::State &state) {
  const Results &r = results();
  const double raw = mean(r.raw.keyCpuMs);
  report(state, "cpu_ms", mean(r.viewer.keyCpuMs), raw, 2.5 * raw, "<= 2.5 x raw");
  printByThread("CPU ms per key", r, &Figures::keyCpuMsByThread, 0.05, 1, &Figures::keyCpuMs);
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printFirsts("key to all rows", who, figures.keyAll, static_cast<size_t>(keysPerStart()), &figures.keyCpuMs);
  });
}
BENCHMARK(BM_KeyCpu)->Iterations(1);

// Context switches of every thread per arrow key, mean over the keys.
// Goal: at most 3 times the raw program's.
void BM_KeyContextSwitches(benchmark::State &state) {
  const Results &r = results();
  const double raw = mean(r.raw.keySwitches);
  report(state, "switches", mean(r.viewer.keySwitches), raw, 3 * raw, "<= 3 x raw");
  printByThread("context switches per key", r, &Figures::keySwitchesByThread, 0.5, 0, &Figures::keySwitches);
}
BENCHMARK(BM_KeyContextSwitches)->Iterations(1);

// Frames shown per arrow key, mean over the keys. Goal: 1.2.
void BM_KeyFrames(benchmark::State &state) {
  const Results &r = results();
  report(state, "frames", mean(r.viewer.keyFrames), mean(r.raw.keyFrames), 1.2, "<= 1.2");
}
BENCHMARK(BM_KeyFrames)->Iterations(1);

// Texture uploads (text images and images from pixels) per arrow key, mean
// over the keys. Goal: at most the raw program's + 1.
void BM_KeyTextureUploads(benchmark::State &state) {
  const Results &r = results();
  const double raw = mean(r.raw.keyUploads);
  report(state, "uploads", mean(r.viewer.keyUploads), raw, raw + 1, "<= raw + 1");
}
BENCHMARK(BM_KeyTextureUploads)->Iterations(1);

// A spread of values for people: median, 95th percentile, most, how many.
void printSpread(const char *what, const char *who, const std::vector<double> &values, int decimals) {
  if (values.empty()) return;
  std::printf("%s, %s: median %.*f, 95th percentile %.*f, most %.*f, over %zu\n", what, who, decimals,
              median(values), decimals, percentile(values, 0.95), decimals, percentile(values, 1), values.size());
}

// Down or Up to the return of the swap that showed the picture it leads
// to, the median over the keys. Goal: at most the raw program's + 17 ms
// (a frame).
void BM_KeyToPicture(benchmark::State &state) {
  const Results &r = results();
  const double raw = median(r.raw.keyToPicture);
  report(state, "ms", median(r.viewer.keyToPicture), raw, raw + 17, "<= raw + 17");
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printSpread("key -> picture ms", who, figures.keyToPicture, 1);
  });
}
BENCHMARK(BM_KeyToPicture)->Iterations(1);

// The same at the 95th percentile. Goal: at most 1.2 times the raw
// program's.
void BM_KeyToPicture95(benchmark::State &state) {
  const Results &r = results();
  const double raw = percentile(r.raw.keyToPicture, 0.95);
  report(state, "ms", percentile(r.viewer.keyToPicture, 0.95), raw, 1.2 * raw, "<= 1.2 x raw");
}
BENCHMARK(BM_KeyToPicture95)->Iterations(1);

// How often the work of an arrow key moved from one of the viewer's threads
// to another, the median over the keys (counted by probes on its trigger
// functions: see viewer_keys.cc); how many threads it ran on beside it.
// The raw program does a key's work on its main thread: no change, one
// thread. Goal: 2.
void BM_KeyThreadChanges(benchmark::State &state) {
  const Results &r = results();
  report(state, "changes", median(r.viewer.keyThreadChanges), 0, 2, "<= 2");
  besides(state, "threads", median(r.viewer.keyThreads), 1);
  if (!r.probesError.empty()) std::printf("thread changes not counted: %s\n", r.probesError.c_str());
  printSpread("thread changes per key", "viewer", r.viewer.keyThreadChanges, 0);
  printSpread("threads per key", "viewer", r.viewer.keyThreads, 0);
  std::vector<std::pair<double, std::string>> between;
  for (const auto &[pair, count] : r.viewer.keyThreadChangesBetween) between.push_back({count, pair});
  std::sort(between.rbegin(), between.rend());
  const double keys = static_cast<double>(std::max<size_t>(1, r.viewer.keyThreadChanges.size()));
  for (size_t i = 0; i < std::min<size_t>(8, between.size()); ++i)
    std::printf("  %.2f a key: %s\n", between[i].first / keys, between[i].second.c_str());
}
BENCHMARK(BM_KeyThreadChanges)->Iterations(1);

// The pointer onto a version until it is white. Goal: 50 ms.
void BM_HoverToWhite(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", median(r.viewer.hover), median(r.raw.hover), 50, "<= 50");
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printFirsts("hover", who, figures.hover, kHoversPerStart);
  });
}
BENCHMARK(BM_HoverToWhite)->Iterations(1);

// A click on a version until its recording is heard at the sink. The raw
// program writes the recording into a stream opened as the viewer opens its
// own, so its figure is the device's latency (and the recorder's); the
// viewer's mixer holds 8 buffers of 512 frames back. Goal: the raw figure
// + that pre-roll + 20 ms.
void BM_ClickToSound(benchmark::State &state) {
  const Results &r = results();
  double raw = median(r.raw.clickSound);
  report(state, "ms", median(r.viewer.clickSound), raw, raw + 8 * 512 * 1000.0 / kRate + 20,
         "<= raw + pre-roll + 20");
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printFirsts("click to sound", who, figures.clickSound, kClicksPerStart);
  });
}
BENCHMARK(BM_ClickToSound)->Iterations(1);

// The longest silence between two phrases of the line played by the
// triangle (the recordings hold none). Goal: 30 ms.
void BM_LinePlaybackGap(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", r.viewer.gapMax, r.raw.gapMax, 30, "<= 30");
  besides(state, "mean_ms", r.viewer.gapMean, r.raw.gapMean);
}
BENCHMARK(BM_LinePlaybackGap)->Iterations(1);

// Processor time per frame shown during a 3 s drag, both drawing at 4
// samples a pixel with the same software GL. Goal: under 16 ms and at most
// 1.5 times the raw program's.
void BM_FrameTime(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", r.viewer.frameCpuMs, r.raw.frameCpuMs, std::min(16.0, 1.5 * r.raw.frameCpuMs),
         "< 16, <= 1.5 x raw");
}
BENCHMARK(BM_FrameTime)->Iterations(1);

// Frames shown per second during the drag: under a virtual X server both
// are paced at 60 Hz, so only waits make fewer. Goal: at least 0.9 times
// the raw program's.
void BM_DragFrameRate(benchmark::State &state) {
  const Results &r = results();
  report(state, "fps", r.viewer.framesPerSecond, r.raw.framesPerSecond, 0.9 * r.raw.framesPerSecond, ">= 0.9 x raw",
         true);
}
BENCHMARK(BM_DragFrameRate)->Iterations(1);

// The time from one frame of the drag shown to the next, at the 95th
// percentile; the median beside it. Goal: at most 1.2 times the raw
// program's.
void BM_DragFrameInterval(benchmark::State &state) {
  const Results &r = results();
  const double raw = percentile(r.raw.dragFrameIntervals, 0.95);
  report(state, "p95_ms", percentile(r.viewer.dragFrameIntervals, 0.95), raw, 1.2 * raw, "<= 1.2 x raw");
  besides(state, "p50_ms", median(r.viewer.dragFrameIntervals), median(r.raw.dragFrameIntervals));
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printSpread("drag frame interval ms", who, figures.dragFrameIntervals, 1);
  });
}
BENCHMARK(BM_DragFrameInterval)->Iterations(1);

// Processor time, all threads, over 10 s from 10 s after the first picture
// settled, without a sound server. Goal: 3 % of a core.
void BM_IdleCpuWithoutSoundServer(benchmark::State &state) {
  const Results &r = results();
  report(state, "pct", r.viewer.idleSilent, r.raw.idleSilent, 3, "<= 3");
}
BENCHMARK(BM_IdleCpuWithoutSoundServer)->Iterations(1);

// As above with a sound server, whose stream stays open. Goal: 5 %.
void BM_IdleCpuWithSoundServer(benchmark::State &state) {
  const Results &r = results();
  report(state, "pct", r.viewer.idleSound, r.raw.idleSound, 5, "<= 5");
}
BENCHMARK(BM_IdleCpuWithSoundServer)->Iterations(1);

// Context switches per second of every thread over the same 10 idle
// seconds, without a sound server: the wake-ups idling costs. Goal: 65
// (the display's frame requests alone).
void BM_IdleWakeupsWithoutSoundServer(benchmark::State &state) {
  const Results &r = results();
  report(state, "per_s", r.viewer.idleWakeupsSilent, r.raw.idleWakeupsSilent, 65, "<= 65");
  printByThread("idle wake-ups per second without a sound server", r, &Figures::idleWakeupsSilentByThread, 0.05, 1);
}
BENCHMARK(BM_IdleWakeupsWithoutSoundServer)->Iterations(1);

// As above with a sound server: its open stream wakes a thread of each
// program at its own pace. Goal: at most the raw program's + 65.
void BM_IdleWakeupsWithSoundServer(benchmark::State &state) {
  const Results &r = results();
  report(state, "per_s", r.viewer.idleWakeupsSound, r.raw.idleWakeupsSound, r.raw.idleWakeupsSound + 65,
         "<= raw + 65");
  printByThread("idle wake-ups per second with a sound server", r, &Figures::idleWakeupsSoundByThread, 0.05, 1);
}
BENCHMARK(BM_IdleWakeupsWithSoundServer)->Iterations(1);

// Resident memory after all of the above; beside it, the anonymous part,
// and what a program that was only started and left idle holds. The
// software rasteriser alone holds most of the raw program's. Goal: at most
// the raw program's + 15 MB.
void BM_ResidentMemory(benchmark::State &state) {
  const Results &r = results();
  report(state, "MB", r.viewer.rss, r.raw.rss, r.raw.rss + 15, "<= raw + 15");
  besides(state, "anon_MB", r.viewer.anonymous, r.raw.anonymous);
  besides(state, "idle_MB", r.viewer.idleRss, r.raw.idleRss);
  besides(state, "idle_anon_MB", r.viewer.idleAnonymous, r.raw.idleAnonymous);
}
BENCHMARK(BM_ResidentMemory)->Iterations(1);

// The longest silence inside one recording as the sink played it, six
// clicks on versions while as many busy processes as cores run; with
// ZEM_BENCH_SOUND_ROUNDS the longest of every round is printed below.
// Goal: 10 ms.
void BM_SoundUnderLoad(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", r.viewer.loadedSilenceMax, r.raw.loadedSilenceMax, 10, "<= 10");
  besides(state, "recordings", r.viewer.loadedRecordings, r.raw.loadedRecordings);
  if (r.viewer.loadedSilences.size() < 2) return;
  forEachProgram(r, [](const char *who, const Figures &figures) {
    if (figures.loadedSilences.empty()) return;
    std::printf("longest silence inside a recording per round, ms, %s: median %.1f (", who,
                median(figures.loadedSilences));
    for (size_t i = 0; i < figures.loadedSilences.size(); ++i)
      std::printf(i ? " %.1f" : "%.1f", figures.loadedSilences[i]);
    std::printf(")\n");
  });
}
BENCHMARK(BM_SoundUnderLoad)->Iterations(1);

// From a quit (ZEM_BENCH_QUIT_ROUNDS) to the window gone and to the process
// ended, medians over the quits, idle and while the line plays; every quit
// printed below. The raw program only leaves its loop and closes its
// stream: what the viewer takes beyond it is its stop.
void BM_Quit(benchmark::State &state) {
  for (auto _ : state) {
  }
  const Results &r = results();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  // Not an error when not asked for: the suite runs every benchmark once.
  if (r.viewer.quitIdleExit.empty()) return state.SetLabel("measured with ZEM_BENCH_QUIT_ROUNDS=N only");
  besides(state, "idle_window_ms", median(r.viewer.quitIdleWindow), median(r.raw.quitIdleWindow));
  besides(state, "idle_exit_ms", median(r.viewer.quitIdleExit), median(r.raw.quitIdleExit));
  besides(state, "playing_window_ms", median(r.viewer.quitPlayingWindow), median(r.raw.quitPlayingWindow));
  besides(state, "playing_exit_ms", median(r.viewer.quitPlayingExit), median(r.raw.quitPlayingExit));
  auto each = [](const char *what, const std::vector<double> &values) {
    std::printf(" %s median %.0f (", what, median(values));
    for (size_t i = 0; i < values.size(); ++i) std::printf(i ? " %.0f" : "%.0f", values[i]);
    std::printf(");");
  };
  forEachProgram(r, [&](const char *who, const Figures &figures) {
    if (figures.quitIdleExit.empty()) return;
    std::printf("quit ms, %s:", who);
    each("idle window", figures.quitIdleWindow);
    each("exit", figures.quitIdleExit);
    each("playing window", figures.quitPlayingWindow);
    each("exit", figures.quitPlayingExit);
    std::printf("\n");
  });
}
BENCHMARK(BM_Quit)->Iterations(1);

// The machine's one-minute load average as the measuring began and ended:
// the figures above are read beside it.
void BM_MachineLoad(benchmark::State &state) {
  for (auto _ : state) {
  }
  const Results &r = results();
  state.counters["load_before"] = r.loadBefore;
  state.counters["load_after"] = r.loadAfter;
  state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
  state.counters["busy_loops"] = r.conditions.busyLoops;
  char label[256];
  snprintf(label, sizeof label, "load average %.1f before, %.1f after, %ld cores, %d busy loops%s%s", r.loadBefore,
           r.loadAfter, sysconf(_SC_NPROCESSORS_ONLN), r.conditions.busyLoops,
           r.conditions.cores.empty() ? "" : ", held to processors ", r.conditions.cores.c_str());
  state.SetLabel(label);
}
BENCHMARK(BM_MachineLoad)->Iterations(1);

// The processors a list such as "0,1" or "0-3,6" names; none when it is not
// one.
bool parseProcessors(const std::string &list, cpu_set_t &set) {
  CPU_ZERO(&set);
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    int first = -1, last = -1;
    char dash = 0, extra = 0;
    const int read = sscanf(item.c_str(), "%d%c%d%c", &first, &dash, &last, &extra);
    if (read == 1) last = first;
    if (!(read == 1 || (read == 3 && dash == '-')) || first < 0 || last < first || last >= CPU_SETSIZE) return false;
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  }
  return CPU_COUNT(&set) > 0;
}

// Takes this benchmark's own options out of argv; false on a bad one.
bool takeOptions(int &argc, char **argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char *option = argv[i];
    if (strncmp(option, "--busy=", 7) == 0) {
      char *end = nullptr;
      const long count = strtol(option + 7, &end, 10);
      if (end == option + 7 || *end || count < 0 || count > 1024) {
        fprintf(stderr, "Error: --busy wants a number of busy loops from 0 to 1024, not \"%s\".\n", option + 7);
        return false;
      }
      conditions.busyLoops = static_cast<int>(count);
    } else if (strncmp(option, "--cores=", 8) == 0) {
      cpu_set_t set;
      if (!parseProcessors(option + 8, set) || sched_setaffinity(0, sizeof set, &set) != 0) {
        fprintf(stderr, "Error: --cores wants processors of this machine, such as 0,1 or 0-3, not \"%s\".\n",
                option + 8);
        return false;
      }
      conditions.cores = option + 8;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (!takeOptions(argc, argv)) return 2;
  // Every look at the window allocates two buffers of about a megabyte (the
  // X reply and the snapshot). With the allocator's sliding thresholds,
  // whether freeing them hands the pages back to the kernel depends on what
  // else lies at the top of the heap, so for seconds at a time each look
  // faulted in fresh pages and took 20-100 ms instead of 1-2: the watcher
  // then saw a frame that long after it was shown, whichever program was
  // being measured (the viewer, measured first, in its first keys). Fixed
  // thresholds keep the freed buffers for the next look.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
