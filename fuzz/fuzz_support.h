#pragma once
// What every fuzz target shares: the input cut into texts, a log that keeps
// quiet, and the check that an input leaves no heap value behind.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// The first byte as switches of the target's own, the rest as textParts.
// Empty input gives no switches and empty texts.
struct SwitchesAndTexts {
  unsigned switches;
  std::vector<std::string> texts;
};
inline SwitchesAndTexts switchesAndTexts(const uint8_t *data, size_t size, size_t maxParts) {
  if (size == 0) return {0, std::vector<std::string>(maxParts)};
  return {data[0], textParts(data + 1, size - 1, maxParts)};
}

// Bad input is reported through the log; formatting every line still runs,
// but nothing is printed (millions of inputs would drown the fuzzer's own
// report).
// With ZEM_FUZZ_ONE_LINE_LOGS=1 a logged line that holds a line break aborts
// too: outside text placed in a log line must not be able to start lines of
// its own (ZemLog_quote).
inline void quietLog() {
  const char *strict = getenv("ZEM_FUZZ_ONE_LINE_LOGS");
  if (strict && *strict && *strict != '0') {
    ZemLog_setSink(
        [](ZemLogLevel, const char *message, void *) {
          if (strchr(message, '\n') || strchr(message, '\r')) {
            fprintf(stderr, "A log line holds a line break: %s\n", ZemLog_quote(message, 400).c_str());
            abort();
          }
        },
        nullptr, false);
    return;
  }
  ZemLog_setSink([](ZemLogLevel, const char *, void *) {}, nullptr, false);
}

// Frees a heap value that nobody holds, as callers drop what they were
// given; null does nothing.
inline void drop(const void *value) {
  ZemRetain(value);
  ZemRelease(value);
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

// The fuzzer's set-up for targets that need nothing but a quiet log.
#define ZEM_FUZZ_QUIET_SETUP()                               \
  extern "C" int LLVMFuzzerInitialize(int *, char ***) {  \
    zem::fuzz::quietLog();                                 \
    return 0;                                              \
  }
