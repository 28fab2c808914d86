/*
 * Implements the C functions behind the test node classes and the controls a test steers them
 * with. Nodes and tests meet through file-level maps keyed by the node's "name" input, so a test
 * never needs an instance pointer. A started source stores its trigger function there for
 * fireSource to call; a probe event goes through probeRun, which applies the delay and latch set
 * for that name, records the run and wakes waiting tests. Trigger functions and hooks are called
 * with the mutex released, because they may lead to code here that locks it again. Tickers stand
 * apart, sharing only an atomic flag.
 */
#include "tests/support/engine_classes.h"

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <atomic>
#include <set>
#include <thread>

#include "framework/app.h"
#include "framework/heap.h"

namespace zem::test {
namespace {

// Guards all the state below except `ticking`, which is atomic. It is not recursive, so nothing
// that locks it, log() included, may be called while holding it.
std::mutex mutex;
// Shared by waits with different conditions (blocked, released, run recorded), hence notify_all
// throughout.
std::condition_variable changed;
std::vector<Observation> runs;
std::vector<std::string> lifecycle;
std::map<std::string, void *> sources;  // name -> trigger function
std::map<std::string, bool> latches;    // name -> a run is blocked on it
// Names whose next run is to block. The run takes its own entry out, so one armLatch stops one
// run.
std::set<std::string> armed;
std::map<std::string, std::string> blockedIn;  // name -> composition of the run blocked on its latch
std::map<std::string, std::chrono::microseconds> delays;
std::map<std::string, std::function<void(ZemInteger)>> hooks;
// Instances from init until their memory is freed, and those among them that have had their fini.
// The pointers serve as keys only.
std::set<const void *> liveProbes, finalisedProbes;
size_t runsAfterFini = 0;
std::atomic<bool> ticking{false};

std::string text(ZemText value) { return value ? value : ""; }

void log(std::string line) {
  std::lock_guard lock(mutex);
  lifecycle.push_back(std::move(line));
}

// ---- Sources ---------------------------------------------------------------------

struct SourceInstance {
  char *name;  // the name it is registered under, null when not started
};

void *sourceInit() {
  auto *instance = static_cast<SourceInstance *>(calloc(1, sizeof(SourceInstance)));
  ZemRegisterF(instance, free, "test.source", 1, "nodeInstanceInit", "instance");
  return instance;
}

// Does nothing when `name` is null, so stop followed by fini is fine. `sources` holds one trigger
// per name and the entry is erased by name alone, so sources started at the same time need
// different names.
void sourceUnregister(SourceInstance *instance) {
  if (!instance->name) return;
  {
    std::lock_guard lock(mutex);
    sources.erase(instance->name);
  }
  free(instance->name);
  instance->name = nullptr;
}

// Serves start and update alike. Dropping the old name first means that an update from "A" to "B"
// leaves only "B" to be fired.
void sourceStart(void **slot, ZemText name, void *trigger, const char *verb) {
  auto *instance = static_cast<SourceInstance *>(*slot);
  sourceUnregister(instance);
  instance->name = strdup(text(name).c_str());
  {
    std::lock_guard lock(mutex);
    sources[instance->name] = trigger;
  }
  log(std::string(verb) + " " + text(name));
}

// Tolerates a stop without a start: there is nothing to unregister then.
void sourceStop(void **slot) {
  auto *instance = static_cast<SourceInstance *>(*slot);
  // Copied before sourceUnregister frees it; a stop without a start logs "stop " with no name.
  std::string name = instance->name ? instance->name : "";
  sourceUnregister(instance);
  log("stop " + name);
}

void sourceFini(void **slot) {
  sourceUnregister(static_cast<SourceInstance *>(*slot));
  log("fini source");
}

// Returns the pointer with the mutex released again, so the caller can run the trigger without
// holding it.
void *sourceFunction(const std::string &name) {
  std::lock_guard lock(mutex);
  auto found = sources.find(name);
  return found == sources.end() ? nullptr : found->second;
}

// ---- Probes ------------------------------------------------------------------------

struct ProbeInstance {
  char *name;
};

// Both sets must forget the address: the allocator may hand it out again, and a leftover entry in
// `finalisedProbes` would make a new probe look finalised.
void freeProbe(void *block) {
  auto *instance = static_cast<ProbeInstance *>(block);
  {
    std::lock_guard lock(mutex);
    liveProbes.erase(block);
    finalisedProbes.erase(block);
  }
  free(instance->name);
  free(instance);
}

void *probeInit(ZemText name) {
  auto *instance = static_cast<ProbeInstance *>(calloc(1, sizeof(ProbeInstance)));
  instance->name = strdup(text(name).c_str());
  ZemRegisterF(instance, freeProbe, "test.probe", 1, "nodeInstanceInit", "instance");
  {
    std::lock_guard lock(mutex);
    liveProbes.insert(instance);
  }
  log("init " + text(name));
  return instance;
}

// Only marks the instance; its memory and name stay until freeProbe. The name logged is the one
// given at init, even if the input has changed since.
void probeFini(void **slot) {
  auto *instance = static_cast<ProbeInstance *>(*slot);
  {
    std::lock_guard lock(mutex);
    finalisedProbes.insert(instance);
  }
  log("fini " + std::string(instance->name));
}

// Records the run, after the delay and the latch the test asked for.
void probeRun(void **slot, Observation observation) {
  ZemCompositionState *state = zemCopyCompositionStateFromThreadLocalStorage();
  observation.composition = state && state->compositionIdentifier ? state->compositionIdentifier : "";
  zemFreeCompositionState(state);
  std::unique_lock lock(mutex);
  // Needs the mutex held. It compares the address without reading the instance, which may already
  // be freed.
  auto isFinalised = [&] { return !liveProbes.count(*slot) || finalisedProbes.count(*slot); };
  bool afterFini = isFinalised();
  auto delay = delays.find(observation.name);
  if (delay != delays.end()) {
    // Copied because the iterator may not outlive the unlock: clearTestClassLogs can empty
    // `delays` meanwhile. Sleeping unlocked lets other probes run.
    auto pause = delay->second;
    lock.unlock();
    std::this_thread::sleep_for(pause);
    lock.lock();
    // Looks again, since the fini may have come during the sleep. The |= keeps an earlier finding,
    // and a run counts once at most.
    afterFini |= isFinalised();
  }
  if (afterFini) ++runsAfterFini;
  // Marks the latch as taken and wakes waitUntilBlocked, then waits, which gives up the mutex
  // until releaseLatch clears the mark.
  if (armed.erase(observation.name)) {
    latches[observation.name] = true;
    blockedIn[observation.name] = observation.composition;
    changed.notify_all();
    changed.wait(lock, [&] { return !latches[observation.name]; });
  }
  // Recorded last, so waitForObservations does not count a run that is still asleep or blocked.
  runs.push_back(std::move(observation));
  changed.notify_all();
}

// ---- Tickers -------------------------------------------------------------------------

struct TickerInstance {
  std::thread *thread;
  std::atomic<bool> running;
};

void *tickerInit() {
  auto *instance = new TickerInstance{nullptr, {false}};
  ZemRegisterF(instance, [](void *block) { delete static_cast<TickerInstance *>(block); }, "test.ticker", 1,
               "nodeInstanceInit", "instance");
  return instance;
}

// Tolerates a stop without a start, and a second stop.
void tickerStop(void **slot) {
  auto *instance = static_cast<TickerInstance *>(*slot);
  if (!instance->thread) return;
  // Must precede the join, or the loop would never end. The join also means that a ticker can't be
  // stopped from inside its own tick.
  instance->running = false;
  instance->thread->join();
  delete instance->thread;
  instance->thread = nullptr;
}

void tickerStart(void **slot, void (*tick)(ZemInteger)) {
  tickerStop(slot);
  auto *instance = static_cast<TickerInstance *>(*slot);
  // Set before the thread exists; otherwise the loop could find it false and end at once.
  instance->running = true;
  instance->thread = new std::thread([instance, tick] {
    // `count` advances while ticking is off too: switched on after three silent rounds, the first
    // tick carries 4.
    for (ZemInteger count = 1; instance->running; ++count) {
      if (ticking) tick(count);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
}

}  // namespace

void setTicking(bool on) { ticking = on; }

bool fireSource(const std::string &name, ZemInteger value) {
  void *function = sourceFunction(name);
  if (!function) return false;
  reinterpret_cast<void (*)(ZemInteger)>(function)(value);
  return true;
}

// Integer and list sources share one map that doesn't keep the signature, so the name must belong
// to a list source for the cast to be valid.
bool fireListSource(const std::string &name, ZemList_ZemInteger value) {
  void *function = sourceFunction(name);
  if (!function) return false;
  reinterpret_cast<void (*)(ZemList_ZemInteger)>(function)(value);
  return true;
}

std::vector<Observation> observations(const std::string &name) {
  std::lock_guard lock(mutex);
  std::vector<Observation> found;
  for (const Observation &observation : runs)
    if (name.empty() || observation.name == name) found.push_back(observation);
  return found;
}

// Counts all runs since the last clearTestClassLogs, not since the call: with two recorded, pass 3
// to wait for one more.
bool waitForObservations(const std::string &name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const Observation &observation : runs) seen += observation.name == name;
    return seen >= count;
  });
}

std::vector<std::string> lifecycleLog() {
  std::lock_guard lock(mutex);
  return lifecycle;
}

// Leaves `sources`, the probe sets, `latches` and `ticking` alone: started sources can still be
// fired, and a blocked run stays blocked until releaseLatch.
void clearTestClassLogs() {
  std::lock_guard lock(mutex);
  runs.clear();
  lifecycle.clear();
  delays.clear();
  hooks.clear();
  armed.clear();
  runsAfterFini = 0;
}

// Clearing the mark stops waitUntilBlocked from answering for an earlier run. It would also let go
// a run still blocked under this name, so release that one first.
void armLatch(const std::string &name) {
  std::lock_guard lock(mutex);
  armed.insert(name);
  latches[name] = false;
}

bool waitUntilBlocked(const std::string &name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return latches[name]; });
}

std::string blockedComposition(const std::string &name) {
  std::lock_guard lock(mutex);
  return blockedIn[name];
}

// Disarms as well, so a release before the probe has run cancels the latch.
void releaseLatch(const std::string &name) {
  std::lock_guard lock(mutex);
  armed.erase(name);
  latches[name] = false;
  changed.notify_all();
}

void setProbeDelay(const std::string &name, std::chrono::microseconds delay) {
  std::lock_guard lock(mutex);
  delays[name] = delay;
}

void setProbeHook(const std::string &name, std::function<void(ZemInteger)> hook) {
  std::lock_guard lock(mutex);
  if (hook)
    hooks[name] = std::move(hook);
  else
    hooks.erase(name);
}

size_t probeRunsAfterFini() {
  std::lock_guard lock(mutex);
  return runsAfterFini;
}

}  // namespace zem::test

using namespace zem::test;

extern "C" {

void *test_source_ZemInteger__nodeInstanceInit(void) { return sourceInit(); }
void test_source_ZemInteger__nodeInstanceEvent(void **, ZemText, void (*)(ZemInteger)) {}
void test_source_ZemInteger__nodeInstanceTriggerStart(void **instance, ZemText name, void (*value)(ZemInteger)) {
  sourceStart(instance, name, reinterpret_cast<void *>(value), "start");
}
void test_source_ZemInteger__nodeInstanceTriggerUpdate(void **instance, ZemText name, void (*value)(ZemInteger)) {
  sourceStart(instance, name, reinterpret_cast<void *>(value), "update");
}
void test_source_ZemInteger__nodeInstanceTriggerStop(void **instance) { sourceStop(instance); }
void test_source_ZemInteger__nodeInstanceFini(void **instance) { sourceFini(instance); }

void *test_source_list_ZemInteger__nodeInstanceInit(void) { return sourceInit(); }
void test_source_list_ZemInteger__nodeInstanceEvent(void **, ZemText, void (*)(ZemList_ZemInteger)) {}
void test_source_list_ZemInteger__nodeInstanceTriggerStart(void **instance, ZemText name,
                                                           void (*value)(ZemList_ZemInteger)) {
  sourceStart(instance, name, reinterpret_cast<void *>(value), "start");
}
void test_source_list_ZemInteger__nodeInstanceTriggerStop(void **instance) { sourceStop(instance); }
void test_source_list_ZemInteger__nodeInstanceFini(void **instance) { sourceFini(instance); }

void *test_probe_ZemInteger__nodeInstanceInit(ZemText name) { return probeInit(name); }
void test_probe_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger value, bool valueEvent, ZemText name,
                                              ZemInteger *seen) {
  Observation observation;
  observation.name = text(name);
  observation.value = value;
  observation.valueEvent = valueEvent;
  // Copied under the mutex before the run, so a hook set while this run is blocked first applies
  // to the next one.
  std::function<void(ZemInteger)> hook;
  {
    std::lock_guard lock(mutex);
    auto found = hooks.find(observation.name);
    if (found != hooks.end()) hook = found->second;
  }
  probeRun(instance, std::move(observation));
  *seen = value;
  // Called unlocked and after `seen` is written, so the hook may fire sources or replace itself.
  if (hook) hook(value);
}
void test_probe_ZemInteger__nodeInstanceFini(void **instance) { probeFini(instance); }

void *test_probe_list_ZemInteger__nodeInstanceInit(ZemText name) { return probeInit(name); }
void test_probe_list_ZemInteger__nodeInstanceEvent(void **instance, ZemList_ZemInteger value, bool valueEvent,
                                                   ZemText name, ZemList_ZemInteger *seen) {
  Observation observation;
  observation.name = text(name);
  observation.valueEvent = valueEvent;
  // Tells a null list from an empty one, as `list` ends up empty for an empty list too.
  observation.isNullList = value == nullptr;
  // List positions start at 1, so three items are read at 1, 2 and 3.
  for (uint64_t i = 1; i <= ZemListGetCount_ZemInteger(value); ++i)
    observation.list.push_back(ZemListGetValue_ZemInteger(value, i));
  probeRun(instance, std::move(observation));
  if (value) *seen = value;
}
void test_probe_list_ZemInteger__nodeInstanceFini(void **instance) { probeFini(instance); }

// Writes `out` even when closed: value 7 with `open` false gives out = 7 and no event.
void test_gate_ZemInteger__nodeEvent(ZemInteger value, ZemBoolean open, ZemInteger *out, bool *outEvent) {
  *out = value;
  *outEvent = open;
}

void test_twice_ZemInteger__nodeEvent(ZemInteger value, ZemInteger *twice) { *twice = 2 * value; }

void *test_ticker_ZemInteger__nodeInstanceInit(void) { return tickerInit(); }
void test_ticker_ZemInteger__nodeInstanceEvent(void **, void (*)(ZemInteger)) {}
void test_ticker_ZemInteger__nodeInstanceTriggerStart(void **instance, void (*tick)(ZemInteger)) {
  tickerStart(instance, tick);
}
void test_ticker_ZemInteger__nodeInstanceTriggerStop(void **instance) { tickerStop(instance); }
// Stops here too, because the thread reads the instance and must have ended before that is
// deleted.
void test_ticker_ZemInteger__nodeInstanceFini(void **instance) { tickerStop(instance); }

}  // extern "C"
