#pragma once
#include "platform/dispatch/dispatch.h"
// Fault injection for the dispatch layer's tests: these reproduce conditions
// the system makes rarely (a refused thread, a preemption at one instruction).

namespace zem::dispatch::hooks {

// The next `count` thread starts (pool workers, the timer thread, the pool's
// monitor) fail as if the system refused them with EAGAIN.
void failThreadStarts(int count);

// Called on the refusing thread for each start failThreadStarts refuses, with
// whatever locks it holds. Null removes it.
void setRefusedStartHook(void (*hook)());

// Called inside semaphoreSignal when the signal wakes a waiter: with step 0
// after the count went up, with 1 after the wake-up was counted, just before
// the waiter is woken. Null removes it.
void setSignalHook(void (*hook)(int step));

// While set, the pool's monitor lets no thread in for work that has only
// waited long (its last resort against workers that spin waiting for queued
// work); threads for blocked or sleeping workers still come. A test then sees
// whether work got through by another way, however slow the machine.
void holdLongWaitGrowth(bool hold);

// Timers, and the deadlines walltime() makes, read the wall clock this many
// nanoseconds off the system's, as if the system time had been set so;
// waits on a wall deadline keep the system's. 0 ends it.
void shiftWallClock(int64_t nanoseconds);

// When the timer's next tick is due (kTimeForever when none is): a test reads
// its schedule without judging by when ticks came.
Time timerNextDue(TimerSource *timer);

// Whether a tick fell due while the timer's handler ran, so that one more run
// follows this one.
bool timerOwesRun(TimerSource *timer);

}  // namespace zem::dispatch::hooks
