#pragma once
// What a measured program's window shows, as bench_viewer looks at it, and
// the steps of its measuring that other files share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/viewer_measure.h"
#include "bench/viewer_program.h"

// Wide enough for the edges of text drawn at 4 samples a pixel.
bool isYellow(uint32_t pixel);
bool isRed(uint32_t pixel);
bool isWhite(uint32_t pixel);

// The five rows and the lines between them.
zem::test::Picture rows(Program &program);
// A hash per row, the main row first.
std::vector<uint64_t> rowHashes(Program &program, const zem::test::Picture &shot);
// True when the main row and the chosen versions are drawn.
bool showsLine(Program &program, const zem::test::Picture &shot);
// The main row's phrases, left and right columns, told apart by the gaps
// between them (wider than a space).
std::vector<std::pair<int, int>> phraseColumns(Program &program);
// Waits until the five rows stay unchanged for `stillMs` (once `ready`
// holds); the time of the last change, or none at the deadline.
std::optional<Clock::time_point> waitStill(Program &program, double stillMs, double seconds = 20,
                                           const std::function<bool(const zem::test::Picture &)> &ready = nullptr);

// Arrow keys (see keysPerStart), each timed to the picture it leads to,
// with what they cost; thread changes too with `probes` (see
// viewer_keys.cc).
class TriggerProbes;
bool measureKeys(Program &program, Figures &figures, std::string &error, TriggerProbes *probes);
// A drag of 3 s: frames per second, their intervals, processor time per
// frame.
bool measureDrag(Program &program, Figures &figures, std::string &error);
