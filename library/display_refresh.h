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
// Asks a ticking clock for a frame now rather than at its next tick: its
// thread wakes and calls `callback` with the clock's context, without the
// trigger (the ticks keep their deadlines). Asks that come before the
// thread wakes make one call. Any thread; returns at once. Nothing is
// called while the clock is stopped.
void ZemDisplayRefresh_requestFrameBetweenTicks(ZemDisplayRefresh *displayRefresh, void (*callback)(void *context));

#include <mutex>

// When the ticks of a display clock draw: one frame per change, and the
// changes that come together (the rows of one key, the layers of start-up)
// in one frame.
//
// A tick draws when something changed since the last frame, except that the
// first tick after a pause waits while changes are still coming (the last
// one came less than `quiet` before): the tick may draw once they have been
// quiet that long (settle), else the next tick draws, so those that follow
// join the same frame. A tick one or two ticks after a drawn frame never
// waits, so a steady stream of changes (a drag) is drawn at every tick, and
// no change waits more than one tick. A change that comes after a frame took its
// changes is always drawn by a later tick.
//
// The changes are known to be complete when the event flow that made them
// has run out of work (complete()). Then nothing is waited for: a waiting
// tick settles at once, and after a pause the frame is drawn between ticks
// (betweenTicks()), at most one frame per tick and never sooner than a
// period after the last frame, so a stream of changes is still drawn at
// the ticks.
//
// The first frame waits for its changes to be complete, up to `firstHold`
// after the first change: a start-up's flow hands over its layers one after
// another (the background, then an icon, then the rows laid out), and each
// frame drawn of its steps holds the GL context from the steps still to
// come, which then arrive one per frame.
//
// Times are the caller's (monotonic nanoseconds), so the rule is tested
// without a clock. Any thread; a lock of its own, held briefly, taken inside
// no other.
class ZemFramePacer {
 public:
  enum class Decision { Idle, Wait, Draw };

  ZemFramePacer(int64_t quiet, int64_t period, int64_t firstHold = 0)
      : quiet_(quiet), period_(period), firstHold_(firstHold) {}

  // Something changed at `now`: a later tick draws.
  void changed(int64_t now);
  // A display tick at `now`: whether to draw. On Draw the caller draws and
  // then calls taking() right before it takes what changed. On Wait the
  // caller may ask settle() within the same tick.
  Decision tick(int64_t now);
  // After a Wait, within that tick: true when the changes have been quiet
  // for the quiet time at `now`, or are complete, and the tick draws after
  // all.
  bool settle(int64_t now);
  // The changes made so far are complete (their flow ran out of work).
  // True when a frame between ticks would draw them now (betweenTicks()
  // says the same, unless a tick came first); false when a tick will.
  bool complete(int64_t now);
  // Between ticks at `now`: Draw when complete changes wait, no frame was
  // drawn since the last tick, and the last frame is a period old; else
  // Idle, and a tick draws them.
  Decision betweenTicks(int64_t now);
  // When the changes will have been quiet long enough, if none comes.
  int64_t quietAt();
  // A frame takes what changed so far (at a tick, or a redraw between ticks).
  void taking();
  // Whether a change is waiting for a frame.
  bool pending();

 private:
  bool mayDrawBetweenTicks(int64_t now) const;

  std::mutex lock_;
  const int64_t quiet_, period_, firstHold_;
  uint64_t ticks_ = 0;
  uint64_t changes_ = 0, taken_ = 0;
  uint64_t complete_ = 0;  // the changes known complete
  int64_t lastChange_ = 0;
  int64_t firstChange_ = 0;  // the first one waiting, until a frame was drawn
  bool drewOnce_ = false;
  int64_t drawnTime_ = 0;  // of the last frame, once drewOnce_
  uint64_t waitedAt_ = UINT64_MAX;  // the tick that last waited (none yet)
  uint64_t drawnAt_ = UINT64_MAX;   // the tick that last drew (none yet)
};
#endif
