/*
 * Turns grabs of the program's window into colour counts and row hashes, from which the measuring
 * code learns where phrases lie and when a picture has settled. waitStill polls rows, puts each
 * grab to the caller's condition and compares its rowHashes with the last ones. No state is kept
 * between calls.
 */
#include "bench/viewer_looks.h"

#include <thread>

using zem::test::Picture;

namespace {

int red(uint32_t p) { return (p >> 16) & 0xff; }
int green(uint32_t p) { return (p >> 8) & 0xff; }
int blue(uint32_t p) { return p & 0xff; }

}  // namespace

bool isYellow(uint32_t p) { return red(p) > 0xb0 && green(p) > 0xb0 && blue(p) < 0x40; }
bool isRed(uint32_t p) { return red(p) > 0xb0 && green(p) < 0x40 && blue(p) < 0x40; }
bool isWhite(uint32_t p) { return red(p) > 0xe0 && green(p) > 0xe0 && blue(p) > 0xe0; }

Picture rows(Program &program) {
  zem::test::ViewerWindow &window = program.window();
  // Row 4 is the topmost and row 0 the lowest.
  return window.grab(0, -1, window.band(4).first, window.band(0).second);
}

std::vector<uint64_t> rowHashes(Program &program, const Picture &shot) {
  std::vector<uint64_t> hashes;
  for (int k = 0; k <= 4; ++k) {
    const auto [top, bottom] = program.window().band(k);
    hashes.push_back(shot.hash(top, bottom));
  }
  return hashes;
}

bool showsLine(Program &program, const Picture &shot) {
  zem::test::ViewerWindow &window = program.window();
  return shot.count(isYellow, window.band(0).first, window.band(0).second, window.pixelX(-0.85)) > 50 &&
         shot.count(isRed, window.band(1).first, window.band(1).second) > 50;
}

std::vector<std::pair<int, int>> phraseColumns(Program &program) {
  zem::test::ViewerWindow &window = program.window();
  const auto [top, bottom] = window.band(0);
  Picture shot = window.grab(0, -1, top, bottom);
  std::vector<std::pair<int, int>> columns;
  for (int x = window.pixelX(-0.85); x < shot.width; ++x) {
    if (shot.count(isYellow, top, bottom, x, x + 1) == 0) continue;
    // A yellow column at 100 followed by one at 114 stays one phrase; one at 115 would start the
    // next. Both ends are inclusive.
    if (!columns.empty() && x - columns.back().second <= 14)
      columns.back().second = x;
    else
      columns.push_back({x, x});
  }
  return columns;
}

std::optional<Clock::time_point> waitStill(Program &program, double stillMs, double seconds,
                                           const std::function<bool(const Picture &)> &ready) {
  std::vector<uint64_t> last;
  Clock::time_point changed = Clock::now();
  for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    Picture shot = rows(program);
    Clock::time_point now = Clock::now();
    if (!shot.empty() && (!ready || ready(shot))) {
      std::vector<uint64_t> hashes = rowHashes(program, shot);
      // The first ready look differs from the empty list, so stillness is timed from that look at
      // the earliest, not from the call.
      if (hashes != last) last = hashes, changed = now;
      if (msSince(changed, now) >= stillMs) return changed;
    } else {
      // With the hashes forgotten, the next ready look counts as a change, so time spent unready
      // or without a picture adds nothing towards stillMs.
      last.clear();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return std::nullopt;
}
