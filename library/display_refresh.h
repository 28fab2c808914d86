#pragma once
// ZemDisplayRefresh: the clock that paces a graphics window. While enabled it
// ticks at the refresh rate of the primary monitor (60 Hz when the monitor
// does not say, as under a virtual X server) on a thread of its own, and at
// each tick calls the requested-frame trigger with the seconds since the
// clock's first tick, then the frame-request callback with its context.
//
// Ticks fall on fixed deadlines (first tick + n periods); a tick that comes
// late is not made up: the clock goes on with the next deadline that is
// still ahead. Times continue from the first enabling when the clock is
// enabled again.
//
// A heap value (the graphics view holds it); made on the main thread, which
// reads the monitor's rate. Enabling and disabling may come from any thread.
// A ticking clock holds itself, like an armed timer: it goes on until it is
// disabled, whoever else lets go of it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZemDisplayRefresh ZemDisplayRefresh;

// A new, idle clock (registered with the heap service, nobody holds it yet)
// whose callback receives `context`.
ZemDisplayRefresh *ZemDisplayRefresh_make(void *context);
// Stores the trigger and callback (either may be null) and starts ticking;
// a clock that already ticks keeps its thread and takes the new functions.
void ZemDisplayRefresh_enableTriggers(ZemDisplayRefresh *displayRefresh, void (*requestedFrameTrigger)(double),
                                      void (*requestedFrameCallback)(void *context, double frameTime));
// Stops ticking and returns once no trigger or callback runs any more, or at
// once when the clock is not ticking. From inside a trigger or callback it
// stops the clock after that tick, without waiting.
void ZemDisplayRefresh_disableTriggers(ZemDisplayRefresh *displayRefresh);

#ifdef __cplusplus
}

// The period the clock ticks at, in nanoseconds.
int64_t ZemDisplayRefresh_getPeriod(ZemDisplayRefresh *displayRefresh);
// Makes a clock that ticks at `hertz` (tests and benchmarks).
ZemDisplayRefresh *ZemDisplayRefresh_makeWithRate(void *context, double hertz);
#endif
