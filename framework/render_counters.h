#pragma once
// Counts of the work that makes the window's frames, for tests and
// benchmarks: plain relaxed atomics, bumped on the render path (no logging,
// no lock), read whenever anyone likes.
//
// When the environment variable ZEM_RENDER_COUNTERS names a file at the
// first use, the counters live in that file, mapped shared, so that another
// process (a benchmark driving the program from outside) reads them live:
// the file holds kRenderCountersMagic and then the counters in the order of
// the struct, each a native 64-bit integer.

#include <stdint.h>

#include <atomic>

namespace zem {

inline constexpr uint64_t kRenderCountersMagic = 0x7a656d2d72656e31ull;  // "zem-ren1"

struct RenderCounters {
  std::atomic<uint64_t> magic;  // kRenderCountersMagic once the counters are there
  // Scene changes handed to a window's renderer (new roots that draw
  // something else than the last).
  std::atomic<uint64_t> changes;
  // Display ticks that asked for a frame and drew one, and those that found
  // a change still coming and waited for the next tick.
  std::atomic<uint64_t> framesRequested;
  std::atomic<uint64_t> framesDeferred;
  // Scene renders of a window's frames (into its buffer or a surface).
  std::atomic<uint64_t> renders;
  // Frames shown in a window: swapped, and of those, blitted straight from
  // the multisample buffer (no pooled surface, no full-window quad).
  std::atomic<uint64_t> swaps;
  std::atomic<uint64_t> directSwaps;
  // Draw calls of scene objects, and objects skipped since they draw nothing.
  std::atomic<uint64_t> drawCalls;
  std::atomic<uint64_t> objectsSkipped;
  // GPU copies of scene objects made (vertex arrays, text images) and kept
  // from the tree before.
  std::atomic<uint64_t> objectUploads;
  std::atomic<uint64_t> objectsKept;
  // Texture images uploaded (text images and images made from pixels).
  std::atomic<uint64_t> textureUploads;
  // Scene renders into images (the composition's own image renders).
  std::atomic<uint64_t> imageRenders;
  // New roots handed to a window's renderer that draw what the last did.
  std::atomic<uint64_t> sameTrees;
  // Ticks that found changes still coming and drew once they settled
  // within the tick (counted in framesRequested too).
  std::atomic<uint64_t> framesSettled;
  // Frames drawn between ticks, as soon as the event flow that made their
  // changes ran out of work (counted in framesRequested too).
  std::atomic<uint64_t> framesBetweenTicks;
  // Cached text images whose font was compared with a text object's while
  // taking a tree: about one per text object, however many texts are cached.
  std::atomic<uint64_t> textFontsCompared;
};

// The process's counters (in the shared file when one is named).
RenderCounters &renderCounters();

// New zeroed counters in a file made (or emptied) at `path`, mapped shared
// for the life of the process; null when the file can't be made.
RenderCounters *createRenderCountersFile(const char *path);

// Another process's counters, from the file its ZEM_RENDER_COUNTERS named:
// mapped read-only for as long as this process runs, or null while the file
// doesn't hold them yet (the program makes it at its first count).
const RenderCounters *mapRenderCounters(const char *path);

inline void countRender(std::atomic<uint64_t> RenderCounters::*counter, uint64_t n = 1) {
  (renderCounters().*counter).fetch_add(n, std::memory_order_relaxed);
}

}  // namespace zem
