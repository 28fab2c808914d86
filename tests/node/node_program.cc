// The node-class test program's exported functions, stamped from its tables,
// and what its test classes record.

#include "tests/node/node_program.h"

#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>

using zem::test::tables::NodeProgram;

namespace zem::test {
namespace {
std::mutex mutex;
std::condition_variable changed;
std::vector<Observation> runs;
}  // namespace

namespace classes {
std::atomic<bool> answering{true};

// The text "a" gives "(a)", and null gives "()". The request is recorded and the text made even
// while answering is off; only the event is withheld, which leaves the process loop waiting.
void decorate(ZemText text, ZemText *decorated, bool *decoratedEvent) {
  probe::record("Decorate", true, ZemText_getString(text), text);
  *decorated = ZemText_make(("(" + std::string(text ? text : "") + ")").c_str());
  *decoratedEvent = answering;
}
}  // namespace classes

void probe::record(ZemText name, bool valueEvent, char *json, const void *handle) {
  // Name and JSON are copied, so json can be freed next; the handle is stored as a bare pointer
  // and not retained.
  Observation observation{name ? name : "", valueEvent, json ? json : "", handle};
  free(json);
  std::lock_guard lock(mutex);
  runs.push_back(std::move(observation));
  changed.notify_all();
}

std::vector<Observation> observations(const std::string &name) {
  std::lock_guard lock(mutex);
  std::vector<Observation> found;
  for (const Observation &observation : runs)
    if (observation.name == name) found.push_back(observation);
  return found;
}

bool waitForObservations(const std::string &name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // Counts all matching runs since the last clear, including those recorded before the call, so a
  // probe that ran before the test got here is not missed.
  return changed.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const Observation &observation : runs) seen += observation.name == name;
    return seen >= count;
  });
}

void clearObservations() {
  std::lock_guard lock(mutex);
  runs.clear();
}

void setAnswering(bool on) { classes::answering = on; }

}  // namespace zem::test

ZEM_TOP_LEVEL_TRIGGERS(NodeProgram, nodeTop, ZEM_NODE_TOP_TRIGGERS)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(nodeTop, NodeProgram)
