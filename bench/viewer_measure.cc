#include "bench/viewer_measure.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "bench/trigger_probes.h"
#include "bench/viewer_looks.h"
#include "tests/support/poem_folder.h"
#include "tests/support/pulse_server.h"
#include "tests/support/sink_recorder.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using zem::test::Picture;
using zem::test::SinkRecorder;
using zem::test::XvfbServer;

double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
  if (values.empty()) return kNone;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double mean(const std::vector<double> &values) {
  double total = 0;
  size_t count = 0;
  for (double v : values)
    if (!std::isnan(v)) total += v, ++count;
  return count ? total / static_cast<double>(count) : kNone;
}

double percentile(std::vector<double> values, double q) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
  if (values.empty()) return kNone;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double best(const std::vector<double> &values) {
  return values.empty() ? kNone : *std::min_element(values.begin(), values.end());
}

namespace {

constexpr int kRate = SinkRecorder::kRate;
constexpr double kToneSeconds = 0.25;

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = kNone;
  in >> load;
  return load;
}


// Processes that keep `count` processors busy while they live.
class BusyLoops {
 public:
  explicit BusyLoops(long count) {
    for (long i = 0; i < count; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops &) = delete;
  BusyLoops &operator=(const BusyLoops &) = delete;

 private:
  std::vector<pid_t> pids_;
};

long processors() { return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)); }

// Start to first picture (the main row on screen) and to the settled
// picture (both rows drawn, the five rows unchanged for 300 ms).
bool measureStart(Program &program, Figures &figures, std::string &error) {
  if (!program.findWindow()) return error = program.fault("no window"), false;
  zem::test::ViewerWindow &window = program.window();
  Clock::time_point first{};
  std::optional<Clock::time_point> settled = waitStill(program, 300, 30, [&](const Picture &shot) {
    if (first == Clock::time_point{} &&
        shot.count(isYellow, window.band(0).first, window.band(0).second, window.pixelX(-0.85)) > 50)
      first = Clock::now();
    return showsLine(program, shot);
  });
  if (!settled) return error = program.fault("no settled first picture"), false;
  figures.firstPicture.push_back(msSince(program.started(), first));
  figures.settledPicture.push_back(msSince(program.started(), *settled));
  // Read 300 ms after the last change: what a settled program does in that
  // time (next to nothing) is counted too.
  figures.settledCpuMs.push_back(1000 * program.cpuSeconds());
  double threadsMs = 0, driverMs = 0;
  for (const auto &[name, ms] : program.cpuMsByThread()) {
    figures.settledCpuMsByThread[name] += ms, threadsMs += ms;
    if (name == "llvmpipe-*") driverMs += ms;
  }
  figures.settledThreadCpuMs.push_back(threadsMs);
  figures.settledDriverCpuMs.push_back(driverMs);
  figures.settledMinorFaults.push_back(program.minorFaults());
  const Program::Counts counts = program.counts();
  figures.startFrames.push_back(counts.frames);
  figures.startRenders.push_back(counts.renders);
  figures.startUploads.push_back(counts.uploads);
  return true;
}

// Pointer onto version 3 of the first phrase until it shows white, then away
// until the white is gone.
bool measureHover(Program &program, Figures &figures, std::string &error) {
  zem::test::ViewerWindow &window = program.window();
  std::vector<std::pair<int, int>> phrases = phraseColumns(program);
  if (phrases.empty()) return error = "no phrases in the main row", false;
  auto [left, right] = phrases[0];
  const auto [top, bottom] = window.band(3);
  auto whiteCount = [&] { return window.grab(left - 10, right + 10, top, bottom).count(isWhite, top, bottom); };
  for (size_t i = 0; i < kHoversPerStart; ++i) {
    window.moveTo(0.5, -0.6);
    auto gone = Clock::now() + std::chrono::seconds(10);
    while (whiteCount() > 0 && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    waitStill(program, 150, 10);
    Clock::time_point moved = Clock::now();
    window.moveToPixel((left + right) / 2, window.pixelY(0.3));
    bool white = false;
    for (auto end = Clock::now() + std::chrono::seconds(10); !white && Clock::now() < end;)
      if (!(white = whiteCount() > 20)) std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (!white) return error = program.fault("hover showed no white"), false;
    figures.hover.push_back(msSince(moved));
  }
  window.moveTo(0.5, -0.6);
  return true;
}

// The first sample louder than silence from frame `from` on, once heard.
std::optional<size_t> onsetAfter(SinkRecorder &recorder, size_t from, double seconds) {
  std::optional<size_t> onset;
  recorder.waitFor(
      [&](const std::vector<float> &heard) {
        for (size_t i = from; i < heard.size() && !onset; ++i)
          if (std::abs(heard[i]) > SinkRecorder::kLoud) onset = i;
        from = std::max(from, heard.size());
        return onset.has_value();
      },
      seconds);
  return onset;
}

bool waitQuiet(SinkRecorder &recorder, double ms, double seconds) {
  return recorder.waitFor([&](const std::vector<float> &heard) { return zem::test::quietAtEnd(heard, ms); }, seconds);
}

// Clicks on versions 2 and 3 of the first phrase: from the button's release
// to the recording's first sample at the sink.
bool measureClickSound(Program &program, SinkRecorder &recorder, Figures &figures, std::string &error) {
  zem::test::ViewerWindow &window = program.window();
  std::vector<std::pair<int, int>> phrases = phraseColumns(program);
  if (phrases.empty()) return error = "no phrases in the main row", false;
  const int x = (phrases[0].first + phrases[0].second) / 2;
  for (size_t i = 0; i < kClicksPerStart; ++i) {
    if (!waitQuiet(recorder, 200, 10)) return error = "the sink never went quiet", false;
    window.moveToPixel(x, window.pixelY(i % 2 ? 0.3 : 0.2));
    waitStill(program, 100, 10);
    window.button(true);
    window.button(false);
    const Clock::time_point clicked = Clock::now();
    const std::optional<size_t> onset =
        onsetAfter(recorder, static_cast<size_t>(std::max(0.0, recorder.frameAt(clicked))), 10);
    if (!onset) return error = program.fault("a click played nothing"), false;
    figures.clickSound.push_back(msSince(clicked, recorder.timeOf(static_cast<double>(*onset))));
  }
  window.moveTo(0.5, -0.6);
  return true;
}

// The longest silence between two of the spans of sound, in milliseconds.
double widestGap(const std::vector<std::pair<size_t, size_t>> &spans) {
  double widest = 0;
  for (size_t i = 1; i < spans.size(); ++i)
    widest = std::max(widest, 1000.0 * static_cast<double>(spans[i].first - spans[i - 1].second) / kRate);
  return widest;
}

// The play triangle: the silences between the line's phrases at the sink
// (the recordings hold none of their own).
bool measureLinePlayback(Program &program, SinkRecorder &recorder, size_t phraseCount, Figures &figures,
                         std::string &error) {
  if (!waitQuiet(recorder, 300, 10)) return error = "the sink never went quiet", false;
  const size_t from = recorder.frames();
  program.window().click(-0.95, 0);
  std::vector<std::pair<size_t, size_t>> spans;
  bool done = recorder.waitFor(
      [&](const std::vector<float> &heard) {
        spans = zem::test::soundSpans(heard, from);
        double played = 0;
        for (auto [start, end] : spans) played += static_cast<double>(end - start) / kRate;
        return played >= 0.9 * static_cast<double>(phraseCount) * kToneSeconds && zem::test::quietAtEnd(heard, 400);
      },
      20);
  if (!done) return error = program.fault("the line didn't play"), false;
  double total = 0;
  for (size_t i = 1; i < spans.size(); ++i)
    total += 1000.0 * static_cast<double>(spans[i].first - spans[i - 1].second) / kRate;
  figures.gapMax = widestGap(spans);
  figures.gapMean = phraseCount > 1 ? total / static_cast<double>(phraseCount - 1) : 0;
  program.window().moveTo(0.5, -0.6);
  return true;
}

// Six versions clicked, one at a time, while every core is busy: the
// longest silence inside a recording as the sink played it (a tone holds
// none of its own; its sound is every span from its first sample to its
// last, which is at least as long as the tone).
bool measureLoadedSound(Program &program, SinkRecorder &recorder, Figures &figures, std::string &error) {
  zem::test::ViewerWindow &window = program.window();
  std::vector<std::pair<int, int>> phrases = phraseColumns(program);
  if (phrases.empty()) return error = "no phrases in the main row", false;
  BusyLoops busy(processors());
  double widest = 0;
  int heard = 0;
  for (int i = 0; i < 6; ++i) {
    if (!waitQuiet(recorder, 200, 20)) return error = "the sink never went quiet under load", false;
    auto [left, right] = phrases[static_cast<size_t>(i) % phrases.size()];
    window.moveToPixel((left + right) / 2, window.pixelY(i % 2 ? 0.3 : 0.2));
    const size_t from = recorder.frames();
    window.button(true);
    window.button(false);
    std::vector<std::pair<size_t, size_t>> spans;
    bool done = recorder.waitFor(
        [&](const std::vector<float> &samples) {
          spans = zem::test::soundSpans(samples, from);
          return !spans.empty() && zem::test::quietAtEnd(samples, 200);
        },
        30);
    if (!done) return error = program.fault("a click under load played nothing"), false;
    ++heard;
    widest = std::max(widest, widestGap(spans));
  }
  window.moveTo(0.5, -0.6);
  figures.loadedSilences.push_back(widest);
  figures.loadedSilenceMax = *std::max_element(figures.loadedSilences.begin(), figures.loadedSilences.end());
  figures.loadedRecordings += heard;
  return true;
}

// A program left alone on an X server of its own, for what it costs while
// idle.
struct IdleRun {
  bool raw = false, sound = false;
  std::unique_ptr<XvfbServer> x;
  std::unique_ptr<Program> program;
  std::optional<Clock::time_point> settled;
  double cpu = 0;
  std::map<std::string, double> switches;
};

// Processor time and context switches per thread over 10 s, from 10 s after
// each idle program's first picture settled.
bool measureIdle(std::vector<IdleRun> &idle, Results &r) {
  // Waiting out the 10 s is the measurement's condition, not a guess at
  // when something is done.
  Clock::time_point latest = Clock::time_point::min();
  for (const IdleRun &run : idle) latest = std::max(latest, *run.settled);
  std::this_thread::sleep_until(latest + std::chrono::seconds(10));
  for (IdleRun &run : idle) run.cpu = run.program->cpuSeconds(), run.switches = run.program->contextSwitchesByThread();
  const double seconds = 10;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  for (IdleRun &run : idle) {
    if (!run.program->alive()) return r.error = run.program->fault("ended while idle"), false;
    Figures &figures = run.raw ? r.raw : r.viewer;
    (run.sound ? figures.idleSound : figures.idleSilent) = 100 * (run.program->cpuSeconds() - run.cpu) / seconds;
    std::map<std::string, double> &byThread =
        run.sound ? figures.idleWakeupsSoundByThread : figures.idleWakeupsSilentByThread;
    double total = 0;
    for (const auto &[name, count] : run.program->contextSwitchesByThread()) {
      auto was = run.switches.find(name);
      const double perSecond = (count - (was == run.switches.end() ? 0 : was->second)) / seconds;
      byThread[name] += perSecond;
      total += perSecond;
    }
    (run.sound ? figures.idleWakeupsSound : figures.idleWakeupsSilent) = total;
    if (run.sound) {
      figures.idleRss = run.program->residentMegabytes();
      figures.idleAnonymous = run.program->anonymousMegabytes();
      run.program->keepMappings("idle");
    }
  }
  return true;
}

// The rounds a variable asks for; 0 when it is unset or not positive.
int roundsAsked(const char *variable) {
  const char *asked = getenv(variable);
  return asked && *asked ? std::max(0, atoi(asked)) : 0;
}

// The thread changes of a viewer's keys are counted with probes on its
// trigger functions (see viewer_keys.cc) where the system allows them; why
// not is said once.
std::unique_ptr<TriggerProbes> probesFor(bool raw, const char *viewerPath, Results &r) {
  if (raw) return nullptr;
  const char *other = getenv("ZEM_BENCH_VIEWER");
  const std::string path = viewerPath ? viewerPath : other && *other ? other : ZEM_POEM_VIEWER;
  auto probes = std::make_unique<TriggerProbes>(path, [](const std::string &name) {
    if (name.rfind("Top__", 0) != 0) return false;
    for (const char *own : {"__requestedFrame", "__requestedChannels", "__decodedChannels", "__finishedPlayback"})
      if (name.find(own) != std::string::npos) return false;
    return true;
  });
  if (probes->error().empty()) return probes;
  r.probesError = probes->error();
  return nullptr;
}

// With ZEM_BENCH_STARTS=N, only N rounds of starts, each round one start of
// the viewer, of the raw program and, when ZEM_BENCH_COMPARE names another
// viewer build, of that one, in turn: start-up figures from many starts
// taken under the same conditions, without the rest.
// With ZEM_BENCH_KEY_ROUNDS=N, only N rounds of arrow keys (ZEM_BENCH_KEYS
// a start), the same way: key figures of two builds taken side by side,
// each beside the raw program.
bool measureRounds(Results &r, const fs::path &folder, int rounds, bool keys) {
  XvfbServer x(1280, 1024);
  if (!x.running()) return r.error = "no private X server", false;
  const char *compare = getenv("ZEM_BENCH_COMPARE");
  for (int round = 0; round < rounds; ++round)
    for (int kind = 0; kind < 3; ++kind) {
      if (kind == 2 && !(compare && *compare)) continue;
      const char *path = kind == 2 ? compare : nullptr;
      Program program(kind == 1, x, folder, true, path);
      Figures &figures = kind == 0 ? r.viewer : kind == 1 ? r.raw : r.compared;
      if (!measureStart(program, figures, r.error)) return false;
      if (!keys) continue;
      std::unique_ptr<TriggerProbes> probes = probesFor(kind == 1, path, r);
      if (!measureKeys(program, figures, r.error, probes.get())) return false;
    }
  return true;
}

// The sound server stopped (as by SIGSTOP) while a program plays, and let
// go on at the end, or at once with `resumeAfter` seconds.
class ServerHang {
 public:
  ServerHang(zem::test::PulseServer &sound, double resumeAfter) : sound_(sound) {
    sound_.freeze();
    if (resumeAfter <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(resumeAfter));
    end();
  }
  ~ServerHang() { end(); }

 private:
  void end() {
    if (frozen_) sound_.thaw();
    frozen_ = false;
  }
  zem::test::PulseServer &sound_;
  bool frozen_ = true;
};

// From the quit to the window gone and to the process reaped; false when the
// program is still there after 20 s.
bool measureQuit(Program &program, SinkRecorder &recorder, zem::test::PulseServer &sound, bool playing,
                 Figures &figures, std::string &error) {
  if (!measureStart(program, figures, error)) return false;
  std::optional<BusyLoops> busy;
  const char *busyAsked = getenv("ZEM_BENCH_QUIT_BUSY");
  if (busyAsked && atoi(busyAsked) > 0) busy.emplace(processors());
  std::optional<ServerHang> hang;
  if (playing) {
    if (!waitQuiet(recorder, 200, 10)) return error = "the sink never went quiet", false;
    const size_t from = recorder.frames();
    program.window().click(-0.95, 0);
    if (!onsetAfter(recorder, from, 10)) return error = program.fault("the line didn't play"), false;
    const char *hangAsked = getenv("ZEM_BENCH_QUIT_HUNG");
    if (hangAsked && *hangAsked) hang.emplace(sound, strcmp(hangAsked, "resumed") == 0 ? 2.0 : 0.0);
  }
  const char *by = getenv("ZEM_BENCH_QUIT_BY");
  const Clock::time_point asked = Clock::now();
  program.quit(!(by && strcmp(by, "signal") == 0));
  double windowMs = kNone;
  while (!program.ended()) {
    if (std::isnan(windowMs) && !program.window().shown()) windowMs = msSince(asked);
    if (msSince(asked) > 20000) return error = program.fault("still running 20 s after its quit"), false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double exitMs = msSince(asked);
  if (std::isnan(windowMs)) windowMs = exitMs;  // the window went with the process
  (playing ? figures.quitPlayingWindow : figures.quitIdleWindow).push_back(windowMs);
  (playing ? figures.quitPlayingExit : figures.quitIdleExit).push_back(exitMs);
  return true;
}

// With ZEM_BENCH_QUIT_ROUNDS=N, only N rounds of quits: each round starts
// the viewer, the raw program and ZEM_BENCH_COMPARE's viewer build when
// named, in turn, twice each, and quits each once idle and once while it
// plays the line (from the sink's first sound on). A quit is the quit key,
// or SIGTERM with ZEM_BENCH_QUIT_BY=signal; with ZEM_BENCH_QUIT_BUSY=1 every
// core is kept busy from just before the playing starts to the end. With
// ZEM_BENCH_QUIT_HUNG=1 the sound server hangs from the first sound to the
// end of a quit while playing; with ZEM_BENCH_QUIT_HUNG=resumed it hangs
// for 2 s from the first sound and goes on again before the quit. The raw
// program is left out then: its sound library waits for a hung server for
// ever.
bool measureQuitRounds(Results &r, zem::test::PulseServer &sound, const fs::path &folder, int rounds) {
  XvfbServer x(1280, 1024);
  if (!x.running()) return r.error = "no private X server", false;
  SinkRecorder recorder("zemtest.monitor", 240);
  if (!recorder.open() || !recorder.waitForFlow(15)) return r.error = "the sink's monitor can't be recorded", false;
  const char *compare = getenv("ZEM_BENCH_COMPARE");
  const char *hang = getenv("ZEM_BENCH_QUIT_HUNG");
  for (int round = 0; round < rounds; ++round)
    for (int kind = 0; kind < 3; ++kind) {
      if ((kind == 2 && !(compare && *compare)) || (kind == 1 && hang && *hang)) continue;
      Figures &figures = kind == 0 ? r.viewer : kind == 1 ? r.raw : r.compared;
      for (bool playing : {false, true}) {
        Program program(kind == 1, x, folder, true, kind == 2 ? compare : nullptr);
        if (!measureQuit(program, recorder, sound, playing, figures, r.error)) return false;
      }
    }
  return true;
}

// With ZEM_BENCH_SOUND_ROUNDS=N, only N rounds of sound under load: each
// round starts the viewer, the raw program and ZEM_BENCH_COMPARE's viewer
// build when named, in turn, and clicks six versions of each while every
// core is busy, for the longest silence inside a recording per round.
bool measureSoundRounds(Results &r, const fs::path &folder, int rounds) {
  XvfbServer x(1280, 1024);
  if (!x.running()) return r.error = "no private X server", false;
  SinkRecorder recorder("zemtest.monitor", 240);
  if (!recorder.open() || !recorder.waitForFlow(15)) return r.error = "the sink's monitor can't be recorded", false;
  const char *compare = getenv("ZEM_BENCH_COMPARE");
  for (int round = 0; round < rounds; ++round)
    for (int kind = 0; kind < 3; ++kind) {
      if (kind == 2 && !(compare && *compare)) continue;
      Figures &figures = kind == 0 ? r.viewer : kind == 1 ? r.raw : r.compared;
      Program program(kind == 1, x, folder, true, kind == 2 ? compare : nullptr);
      if (!measureStart(program, figures, r.error) || !measureLoadedSound(program, recorder, figures, r.error))
        return false;
    }
  return true;
}

// Both programs on the main X server in turn: two starts, then the pointer,
// the keys, the sound and the drag, the last of it with every core kept
// busy.
bool measureInUse(Results &r, const fs::path &folder, size_t phrases) {
  XvfbServer x(1280, 1024);
  if (!x.running()) return r.error = "no private X server", false;
  for (bool raw : {false, true}) {
    Figures &figures = raw ? r.raw : r.viewer;
    {
      Program once(raw, x, folder, true);
      if (!measureStart(once, figures, r.error)) return false;
    }
    Program program(raw, x, folder, true);
    if (!measureStart(program, figures, r.error)) return false;
    SinkRecorder recorder("zemtest.monitor", 240);
    if (!recorder.open() || !recorder.waitForFlow(15)) return r.error = "the sink's monitor can't be recorded", false;
    std::unique_ptr<TriggerProbes> probes = probesFor(raw, nullptr, r);
    if (!measureHover(program, figures, r.error) || !measureClickSound(program, recorder, figures, r.error) ||
        !measureKeys(program, figures, r.error, probes.get()) ||
        !measureLinePlayback(program, recorder, phrases, figures, r.error) ||
        !measureDrag(program, figures, r.error))
      return false;
    figures.rss = program.residentMegabytes();
    figures.anonymous = program.anonymousMegabytes();
    program.keepMappings("keys");
    if (!measureLoadedSound(program, recorder, figures, r.error)) return false;
  }
  return true;
}

// Everything once, for both programs: the idle ones are started first, so
// that they have been settled for 10 s by the time the others are done.
void measureEverything(Results &r, const fs::path &folder, size_t phrases) {
  std::vector<IdleRun> idle;
  for (bool raw : {false, true})
    for (bool withSound : {true, false}) {
      IdleRun run;
      run.raw = raw, run.sound = withSound, run.x = std::make_unique<XvfbServer>(1280, 1024);
      if (!run.x->running()) return void(r.error = "no private X server");
      run.program = std::make_unique<Program>(raw, *run.x, folder, withSound);
      idle.push_back(std::move(run));
    }
  for (IdleRun &run : idle) {
    Program &program = *run.program;
    if (program.findWindow(60))
      run.settled = waitStill(program, 300, 60, [&](const Picture &shot) { return showsLine(program, shot); });
    if (!run.settled)
      return void(r.error = program.fault(run.sound ? "never settled" : "never settled without a sound server"));
  }
  if (measureInUse(r, folder, phrases)) measureIdle(idle, r);
}

}  // namespace

Results *measureAll(const Conditions &conditions) {
  auto *r = new Results;
  r->conditions = conditions;
  r->loadBefore = loadAverage();
  XSetErrorHandler(+[](Display *, XErrorEvent *) { return 0; });  // a window gone mid-read is no reason to stop
  zem::test::PulseServer sound;
  if (!sound.running()) return r->error = "no private sound server", r;
  // Tones that start and end within a millisecond, for times read at the
  // sink.
  zem::test::PoemFolder::Options files;
  files.toneSeconds = kToneSeconds;
  files.fadeFrames = 48;
  zem::test::PoemFolder folder(zem::test::readFile(fs::path(ZEM_SOURCE_DIR) / "resources" / "poem.txt"), files);
  if (!folder.ok() || folder.phrases(0) == 0) return r->error = "no poem folder", r;
  BusyLoops busy(conditions.busyLoops);
  const int quitRounds = roundsAsked("ZEM_BENCH_QUIT_ROUNDS"), soundRounds = roundsAsked("ZEM_BENCH_SOUND_ROUNDS");
  const int startRounds = roundsAsked("ZEM_BENCH_STARTS"), keyRounds = roundsAsked("ZEM_BENCH_KEY_ROUNDS");
  if (quitRounds)
    measureQuitRounds(*r, sound, folder.path(), quitRounds);
  else if (soundRounds)
    measureSoundRounds(*r, folder.path(), soundRounds);
  else if (startRounds || keyRounds)
    measureRounds(*r, folder.path(), startRounds ? startRounds : keyRounds, startRounds == 0);
  else
    measureEverything(*r, folder.path(), folder.phrases(0));
  r->loadAfter = loadAverage();
  return r;
}
