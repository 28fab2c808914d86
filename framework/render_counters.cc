/*
 * Sets up one process's counters, in a shared mapped file or on the heap, and maps such a file
 * read-only for another process. The two sides meet at the magic: the creator stores it with
 * release after the zeros, and the reader loads it with acquire before handing out the pointer.
 */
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
    // A file that can't be made falls through to the heap, so counting still works.
    if (RenderCounters *counters = createRenderCountersFile(path)) return counters;
  }
  auto *counters = new RenderCounters{};
  counters->magic.store(kRenderCountersMagic);
  return counters;
}

}  // namespace

RenderCounters *createRenderCountersFile(const char *path) {
  int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return nullptr;
  void *memory = MAP_FAILED;
  if (ftruncate(file, sizeof(RenderCounters)) == 0)
    memory = mmap(nullptr, sizeof(RenderCounters), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  // The mapping outlives the descriptor.
  close(file);
  if (memory == MAP_FAILED) return nullptr;
  // The file's zeros are the counters' zeros; the magic says they are there.
  auto *counters = new (memory) RenderCounters{};
  counters->magic.store(kRenderCountersMagic, std::memory_order_release);
  return counters;
}

const RenderCounters *mapRenderCounters(const char *path) {
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return nullptr;
  void *memory = MAP_FAILED;
  // Reading mapped pages past the file's end raises SIGBUS, so a file not yet grown is refused.
  // The signed cast makes lseek's -1 fail too.
  if (lseek(file, 0, SEEK_END) >= static_cast<off_t>(sizeof(RenderCounters)))
    memory = mmap(nullptr, sizeof(RenderCounters), PROT_READ, MAP_SHARED, file, 0);
  close(file);
  if (memory == MAP_FAILED) return nullptr;
  auto *counters = static_cast<const RenderCounters *>(memory);
  if (counters->magic.load(std::memory_order_acquire) != kRenderCountersMagic) {
    munmap(memory, sizeof(RenderCounters));
    return nullptr;
  }
  return counters;
}

RenderCounters &renderCounters() {
  // Initialised once even when threads race here, and never freed, so counts during exit stay
  // valid.
  static RenderCounters *counters = makeCounters();
  return *counters;
}

}  // namespace zem
