#include "framework/render_counters.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace zem {

namespace {

RenderCounters *makeCounters() {
  const char *path = getenv("ZEM_RENDER_COUNTERS");
  if (path && *path) {
    int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
      void *memory = MAP_FAILED;
      if (ftruncate(file, sizeof(RenderCounters)) == 0)
        memory = mmap(nullptr, sizeof(RenderCounters), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
      close(file);
      // Kept mapped for the life of the process.
      if (memory != MAP_FAILED) {
        auto *counters = new (memory) RenderCounters{};
        counters->magic = kRenderCountersMagic;
        return counters;
      }
    }
  }
  auto *counters = new RenderCounters{};
  counters->magic = kRenderCountersMagic;
  return counters;
}

}  // namespace

RenderCounters &renderCounters() {
  static RenderCounters *counters = makeCounters();
  return *counters;
}

}  // namespace zem
