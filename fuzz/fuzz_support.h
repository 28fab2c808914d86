#pragma once
// What every fuzz target shares: the input cut into texts, a log that keeps
// quiet, and the check that an input leaves no heap value behind.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"

namespace zem::fuzz {

// The input's pieces between NUL bytes, each usable as a C string. At most
// `maxParts` pieces: the last one ends at the next NUL like the others, and
// what follows it is ignored. Missing pieces are empty.
inline std::vector<std::string> textParts(const uint8_t *data, size_t size, size_t maxParts) {
  std::vector<std::string> parts(maxParts);
  size_t part = 0;
  for (size_t i = 0; i < size && part < maxParts; ++i) {
    if (data[i] == 0) {
      ++part;
      continue;
    }
    parts[part].push_back(static_cast<char>(data[i]));
  }
  return parts;
}

// Bad input is reported through the log; formatting every line still runs,
// but nothing is printed (millions of inputs would drown the fuzzer's own
// report).
inline void quietLog() {
  ZemLog_setSink([](ZemLogLevel, const char *, void *) {}, nullptr, false);
}

// Aborts, so that the fuzzer keeps the input, when the values registered
// while it lives are not all freed by its end.
class HeapBalance {
 public:
  HeapBalance() : start_(ZemHeap_liveCount()) {}
  ~HeapBalance() {
    unsigned long end = ZemHeap_liveCount();
    if (end != start_) {
      fprintf(stderr, "Heap values left behind: %lu live before the input, %lu after\n", start_, end);
      abort();
    }
  }
  HeapBalance(const HeapBalance &) = delete;
  HeapBalance &operator=(const HeapBalance &) = delete;

 private:
  unsigned long start_;
};

}  // namespace zem::fuzz
