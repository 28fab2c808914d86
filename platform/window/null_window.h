#pragma once
// What the null back end (platform/backend/backend.h) keeps of its windows:
// no toolkit window and no surface, only the frames they were asked to draw
// and a display clock that ticks when a test says so.
//
// A window opens a clock for itself and closes it before it goes; tick()
// fires every open clock once, as a display refresh would. Any thread.

#include <stdint.h>

#include <functional>

namespace zem::window::null {

using Clock = uint64_t;  // 0 is no clock

// A clock that calls `tick` with each frame time tick() is given.
Clock openClock(std::function<void(double frameTime)> tick);
// Once it returns, the clock's function is not running and never called
// again (unless called from inside that function, which may finish).
void closeClock(Clock clock);

// Fires every open clock once with `frameTime`, each on the calling thread;
// the number of clocks fired.
size_t tick(double frameTime);

// Counts one frame drawn, and the frames drawn since the process started.
void countFrame();
uint64_t framesDrawn();

}  // namespace zem::window::null
