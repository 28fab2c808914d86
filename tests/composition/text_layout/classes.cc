/*
 * Keeps a log of what the probes saw, shared by the threads that record and the tests that read.
 * record appends an entry and wakes the waiters, waitForObservations sleeps until the log holds
 * enough runs of one name, and observations returns copies. One mutex guards the list. An entry's
 * handle keeps its value alive until the log is cleared and the copies are gone.
 */
#include "tests/composition/text_layout/classes.h"

#include <condition_variable>
#include <mutex>

namespace zem::test::layout {

namespace {
std::mutex mutex;
std::condition_variable changed;
std::vector<Observation> seen;
}  // namespace

void record(ZemText name, std::string json, std::shared_ptr<void> handle) {
  {
    std::lock_guard lock(mutex);
    seen.push_back({name ? name : "", std::move(json), std::move(handle)});
  }
  changed.notify_all();
}

std::vector<Observation> observations(const std::string &name) {
  std::lock_guard lock(mutex);
  std::vector<Observation> found;
  for (const Observation &observation : seen)
    if (observation.name == name) found.push_back(observation);
  return found;
}

bool waitForObservations(const std::string &name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // Counts over the whole log at each wake-up, so runs recorded before the wait count too, and a
  // clear starts the count again from zero.
  return changed.wait_for(lock, timeout, [&] {
    size_t runs = 0;
    for (const Observation &observation : seen) runs += observation.name == name;
    return runs >= count;
  });
}

void clearObservations() {
  std::vector<Observation> dropped;
  {
    std::lock_guard lock(mutex);
    dropped.swap(seen);
  }
  // Released outside the lock: a list of layers may free GL objects.
}

namespace classes {
void eventProbe(ZemText name) { record(name, "", nullptr); }
}  // namespace classes

}  // namespace zem::test::layout
