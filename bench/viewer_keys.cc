// The arrow keys and the drag, measured as a user meets them: each key timed
// from XTEST to the return of the swap that shows its picture (noted by the
// swap-times library in the program), the drag by the intervals between the
// swaps that show its frames.
//
// Thread changes per key: the viewer's trigger functions are probed (see
// trigger_probes.h); each is called on the thread that fires its event, so
// the calls from the key to the settled picture, in time order, show where
// the key's work went, and each call on another thread than the call before
// counts as one change; beside it, how many threads made calls. The
// devices' own triggers are left out (the display clock's frame requests,
// the sound stream's requests for samples, and the players' decoded and
// finished recordings, of the clicks that chose the versions): they fire
// from their own threads, key or no key. Work running side by side on two
// threads counts each time the calls alternate, as it costs each time. The
// raw program does a key's work on its main thread alone: it has none to
// count.

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <thread>

#include "bench/trigger_probes.h"
#include "bench/viewer_looks.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/keysym.h>

using zem::test::Picture;

int keysPerStart() {
  static const int keys = [] {
    const char *asked = getenv("ZEM_BENCH_KEYS");
    const int count = asked && *asked ? atoi(asked) : 4;
    return count < 1 ? 4 : count + count % 2;
  }();
  return keys;
}

namespace {

// Versions 2, 3 and 4 chosen for the first three phrases, so that every row
// shows something that a line change replaces; then the pointer off the
// rows, and the rows still.
bool chooseVersions(Program &program, std::string &error) {
  zem::test::ViewerWindow &window = program.window();
  std::vector<std::pair<int, int>> phrases = phraseColumns(program);
  if (phrases.empty()) return error = "no phrases in the main row", false;
  for (int k = 2; k <= 4 && k - 2 < static_cast<int>(phrases.size()); ++k) {
    auto [left, right] = phrases[static_cast<size_t>(k - 2)];
    window.moveToPixel((left + right) / 2, window.pixelY(0.1 * k));
    window.button(true);
    window.button(false);
    // A click that comes before the last one is drawn may be taken for it.
    waitStill(program, 0, 5, [&](const Picture &shot) {
      return shot.count(isRed, window.band(k).first, window.band(k).second, left, right + 1) > 20;
    });
  }
  window.moveTo(0.5, -0.6);
  waitStill(program, 200, 10, [&](const Picture &shot) {
    return shot.count(isWhite, window.band(4).first, window.band(1).second) == 0;
  });
  return true;
}

// What a key costs the program, read before it and after.
struct Costs {
  double cpu;
  std::map<std::string, double> threadCpu, threadSwitches;
  Program::Counts counts;
};

Costs costsNow(const Program &program) {
  return {program.cpuSeconds(), program.cpuMsByThread(), program.contextSwitchesByThread(), program.counts()};
}

void addKeyCosts(const Program &program, const Costs &before, Figures &figures) {
  const Costs after = costsNow(program);
  figures.keyCpuMs.push_back(1000 * (after.cpu - before.cpu));
  for (const auto &[name, ms] : after.threadCpu) {
    auto was = before.threadCpu.find(name);
    figures.keyCpuMsByThread[name] += ms - (was == before.threadCpu.end() ? 0 : was->second);
  }
  double switches = 0;
  for (const auto &[name, count] : after.threadSwitches) {
    auto was = before.threadSwitches.find(name);
    const double more = count - (was == before.threadSwitches.end() ? 0 : was->second);
    figures.keySwitchesByThread[name] += more;
    switches += more;
  }
  figures.keySwitches.push_back(switches);
  figures.keyFrames.push_back(after.counts.frames - before.counts.frames);
  figures.keyUploads.push_back(after.counts.uploads - before.counts.uploads);
}

struct Look {
  Clock::time_point at;  // when the look had been read back
  std::vector<uint64_t> hashes;
};

// Watches the rows from a key until they stay unchanged for 300 ms: every
// look, or none when nothing changed within 10 s.
std::vector<Look> watchKey(Program &program, const std::vector<uint64_t> &initial, Clock::time_point pressed) {
  std::vector<Look> seen;
  Clock::time_point changed = pressed;
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    Picture shot = rows(program);
    Clock::time_point now = Clock::now();
    if (shot.empty()) continue;
    std::vector<uint64_t> hashes = rowHashes(program, shot);
    if (hashes != (seen.empty() ? initial : seen.back().hashes)) changed = now;
    seen.push_back({now, hashes});
    if (changed != pressed && msSince(changed, now) >= 300) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// The trigger function's name without the composition's own prefixes:
// "PutTextInLayers4/BuildList3.buildItem".
std::string shortName(const std::string &function) {
  std::vector<std::string> parts;
  for (size_t from = 0; from <= function.size();) {
    size_t to = function.find("__", from);
    if (to == std::string::npos) to = function.size();
    parts.push_back(function.substr(from, to - from));
    from = to + 2;
  }
  std::string name;
  for (size_t i = 1; i + 1 < parts.size(); ++i)
    if (!parts[i].empty() && std::isupper(static_cast<unsigned char>(parts[i][0])))
      name += (name.empty() ? "" : "/") + parts[i];
  return name + "." + parts.back();
}

// The key's thread changes, from the calls its program made from `from` to
// `to`.
void countThreadChanges(const TriggerProbes &probes, const std::vector<TriggerProbes::Call> &calls, int pid,
                        Clock::time_point from, Clock::time_point to, Figures &figures) {
  const int64_t first = std::chrono::nanoseconds(from.time_since_epoch()).count();
  const int64_t last = std::chrono::nanoseconds(to.time_since_epoch()).count();
  const TriggerProbes::Call *previous = nullptr;
  int changes = 0;
  std::set<int> threads;
  for (const TriggerProbes::Call &call : calls) {
    if (call.pid != pid || call.nanoseconds < first || call.nanoseconds > last) continue;
    threads.insert(call.tid);
    if (previous && previous->tid != call.tid) {
      ++changes;
      figures.keyThreadChangesBetween[shortName(probes.name(previous->function)) + " -> " +
                                      shortName(probes.name(call.function))] += 1;
    }
    previous = &call;
  }
  figures.keyThreadChanges.push_back(changes);
  figures.keyThreads.push_back(static_cast<double>(threads.size()));
}

// The first look from which every row stays as it ends.
size_t settledLook(const std::vector<Look> &seen) {
  size_t settled = 0;
  for (size_t k = 0; k < seen.back().hashes.size(); ++k) {
    size_t from = seen.size();
    while (from > 0 && seen[from - 1].hashes[k] == seen.back().hashes[k]) --from;
    settled = std::max(settled, from);
  }
  return settled;
}

// From the key to the return of the swap that showed its picture: the last
// swap before the look that first saw it.
double keyToPictureMs(const std::vector<Clock::time_point> &swaps, Clock::time_point pressed,
                      Clock::time_point seen) {
  double shown = kNone;
  for (Clock::time_point swap : swaps)
    if (swap > pressed && swap <= seen) shown = msSince(pressed, swap);
  return shown;
}

// Down or Up, watching the five rows until they stay unchanged: the first
// change, when the last row reached what it finally shows, and the swap
// that showed it.
bool measureKey(Program &program, int i, Figures &figures, std::string &error, TriggerProbes *probes) {
  const std::vector<uint64_t> initial = rowHashes(program, rows(program));
  const Costs before = costsNow(program);
  const double swapsBefore = program.swaps();
  if (probes) probes->take();
  program.window().focus();
  const Clock::time_point pressed = Clock::now();
  program.window().tap(i % 2 ? XK_Up : XK_Down);
  const std::vector<Look> seen = watchKey(program, initial, pressed);
  if (seen.empty()) return error = program.fault("a key changed nothing"), false;
  addKeyCosts(program, before, figures);
  if (probes) countThreadChanges(*probes, probes->take(), program.pid(), pressed, seen.back().at, figures);
  const Clock::time_point settled = seen[settledLook(seen)].at;
  const std::vector<Clock::time_point> swaps =
      std::isnan(swapsBefore) ? std::vector<Clock::time_point>() : program.swapTimes(static_cast<size_t>(swapsBefore));
  figures.keyToPicture.push_back(keyToPictureMs(swaps, pressed, settled));
  double first = kNone;
  for (const Look &look : seen)
    if (look.hashes != initial) {
      first = msSince(pressed, look.at);
      break;
    }
  figures.keyFirst.push_back(first);
  figures.keyAll.push_back(msSince(pressed, settled));
  return true;
}

}  // namespace

bool measureKeys(Program &program, Figures &figures, std::string &error, TriggerProbes *probes) {
  for (int i = 0; i < keysPerStart(); ++i)
    if (!chooseVersions(program, error) || !measureKey(program, i, figures, error, probes)) return false;
  return true;
}

// The first phrase dragged to and fro along the main row for 3 s, the
// pointer moving every 8 ms as a mouse reports, and dropped where it was
// taken: the frames shown (at their swaps), and processor time (every
// thread, the pointer's events and the software rasteriser's included) per
// frame.
bool measureDrag(Program &program, Figures &figures, std::string &error) {
  zem::test::ViewerWindow &window = program.window();
  std::vector<std::pair<int, int>> phrases = phraseColumns(program);
  if (phrases.empty()) return error = "no phrases in the main row", false;
  const int x0 = (phrases[0].first + phrases[0].second) / 2, y = window.pixelY(0);
  window.moveToPixel(x0, y);
  window.button(true);
  const double firstSwap = program.swaps();
  if (std::isnan(firstSwap)) return error = program.fault("no swap times: the swap-times library not preloaded"), false;
  const Clock::time_point start = Clock::now();
  const double cpu = program.cpuSeconds();
  auto frames = [&] { return program.swaps() - firstSwap; };
  // A loaded machine may take long for the first frames; only none at all
  // within 15 s is a fault.
  int step = 0;
  for (Clock::time_point moved = start; msSince(start) < 3000 || (frames() < 3 && msSince(start) < 15000);) {
    if (msSince(moved) >= 8) {
      ++step;
      window.moveToPixel(x0 + 8 * (step % 50 < 25 ? step % 25 : 25 - step % 25), y);
      moved = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Clock::time_point end = Clock::now();
  const double used = program.cpuSeconds() - cpu;
  window.moveToPixel(x0, y);
  window.button(false);
  window.moveTo(0.5, -0.6);
  std::vector<Clock::time_point> shown = program.swapTimes(static_cast<size_t>(firstSwap));
  shown.erase(std::remove_if(shown.begin(), shown.end(), [&](Clock::time_point t) { return t > end; }), shown.end());
  if (shown.empty()) return error = program.fault("no frame during a drag"), false;
  for (size_t i = 1; i < shown.size(); ++i) figures.dragFrameIntervals.push_back(msSince(shown[i - 1], shown[i]));
  figures.framesPerSecond = static_cast<double>(shown.size()) / (msSince(start, end) / 1000);
  figures.frameCpuMs = 1000 * used / static_cast<double>(shown.size());
  return waitStill(program, 300, 10).has_value();
}
