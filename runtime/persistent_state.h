#pragma once
// What outlives one run of a composition: when a live edit replaces the
// running code, the runtime state is initialised again for the new code but
// keeps this object, so event identifiers keep rising and the node registry
// can hand contexts and port values over to the new run.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"

class ZemCompositionDiff;
class ZemNodeRegistry;
class ZemRuntimeCommunicator;
class ZemRuntimeState;
class ZemThreadManager;

class ZemRuntimePersistentState {
 public:
  using FiniCallback = void (*)(void);

  // An empty working directory stands for the process's current one, read
  // once here.
  explicit ZemRuntimePersistentState(const char *workingDirectory);
  ~ZemRuntimePersistentState();
  ZemRuntimePersistentState(const ZemRuntimePersistentState &) = delete;
  ZemRuntimePersistentState &operator=(const ZemRuntimePersistentState &) = delete;

  static std::string getCurrentWorkingDirectory();
  // A newly allocated copy; the caller frees it with free().
  char *getWorkingDirectory() const;

  // Unique within the process and increasing in the order of the calls; the
  // first is 1. Lock-free, from any thread.
  uint64_t getNextEventId() { return lastEventId_.fetch_add(1, std::memory_order_seq_cst) + 1; }

  bool isStopRequested() const { return stopRequested_.load(); }
  void setStopRequested(bool stopRequested) { stopRequested_.store(stopRequested); }

  // Callbacks run in the order added, at every stop that is not a live-edit
  // replacement, and stay registered. A callback may add another one: it
  // runs from the next pass on.
  void addFiniCallback(FiniCallback callback);
  void callFiniCallbacks();

  // Entered for every scheduled trigger worker, left when it ends.
  zem::dispatch::Group *getTriggerWorkersScheduled() const { return triggerWorkersScheduled_; }

  // The services, owned; the runtime state is not.
  ZemCompositionDiff *compositionDiff;
  ZemNodeRegistry *nodeRegistry;
  ZemRuntimeCommunicator *runtimeCommunicator;
  ZemThreadManager *threadManager;
  ZemRuntimeState *runtimeState = nullptr;

 private:
  std::string workingDirectory_;
  std::atomic<uint64_t> lastEventId_{0};
  std::atomic<bool> stopRequested_{false};
  std::vector<FiniCallback> finiCallbacks_;
  zem::dispatch::Queue *finiCallbackQueue_;
  zem::dispatch::Group *triggerWorkersScheduled_;
};

extern "C" {
uint64_t zemGetNextEventId(ZemCompositionState *compositionState);
zem::dispatch::Group *zemGetTriggerWorkersScheduled(ZemCompositionState *compositionState);
}
