#pragma once
// When a program's frames were shown: the swap-times library, preloaded
// into a program (LD_PRELOAD, with ZEM_SWAP_TIMES naming a file), notes the
// time at which each of its eglSwapBuffers calls returns, on the monotonic
// clock every process shares, in that file, mapped shared, for a watcher in
// another process to read while the program runs. Nothing else of the
// program changes: the call is passed on as it was made.
//
// The file holds kSwapTimesMagic, the number of swaps so far, and the times
// of the first kSwapTimesKept of them in nanoseconds; a time still 0 is
// being written.

#include <atomic>
#include <cstdint>

inline constexpr uint64_t kSwapTimesMagic = 0x7a656d2d73776170ull;  // "zem-swap"
inline constexpr uint64_t kSwapTimesKept = 1 << 16;

struct SwapTimes {
  std::atomic<uint64_t> magic;
  std::atomic<uint64_t> count;
  std::atomic<int64_t> nanoseconds[kSwapTimesKept];
};
