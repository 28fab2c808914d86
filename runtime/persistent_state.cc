#include "runtime/persistent_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/composition_diff.h"
#include "runtime/node_registry.h"
#include "runtime/runtime_communicator.h"
#include "runtime/runtime_state.h"
#include "runtime/thread_manager.h"

namespace dispatch = zem::dispatch;

namespace {

// The callbacks of the persistent state whose callbacks this thread is
// running, so that a callback adding another one does not wait for its own
// queue.
thread_local const ZemRuntimePersistentState *callingFiniCallbacksOf = nullptr;

ZemRuntimePersistentState *persistentStateOf(ZemCompositionState *compositionState) {
  return static_cast<ZemRuntimeState *>(compositionState->runtimeState)->getPersistentState();
}

}  // namespace

ZemRuntimePersistentState::ZemRuntimePersistentState(const char *workingDirectory)
    : workingDirectory_(workingDirectory && *workingDirectory ? workingDirectory : getCurrentWorkingDirectory()),
      finiCallbackQueue_(dispatch::queueCreate("org.zem.runtime.finiCallback")),
      triggerWorkersScheduled_(dispatch::groupCreate()) {
  compositionDiff = new ZemCompositionDiff();
  nodeRegistry = new ZemNodeRegistry(this);
  runtimeCommunicator = new ZemRuntimeCommunicator(this);
  threadManager = new ZemThreadManager();
}

ZemRuntimePersistentState::~ZemRuntimePersistentState() {
  dispatch::release(reinterpret_cast<dispatch::Object *>(finiCallbackQueue_));
  dispatch::release(reinterpret_cast<dispatch::Object *>(triggerWorkersScheduled_));
  delete compositionDiff;
  delete nodeRegistry;
  delete runtimeCommunicator;
  delete threadManager;
}

std::string ZemRuntimePersistentState::getCurrentWorkingDirectory() {
  // getcwd with no buffer sizes it to the path, however long.
  char *path = getcwd(nullptr, 0);
  if (!path) {
    ZEM_LOG("Warning: Couldn't read the working directory (%s); using \"/\".", strerror(errno));
    return "/";
  }
  std::string workingDirectory(path);
  free(path);
  return workingDirectory;
}

char *ZemRuntimePersistentState::getWorkingDirectory() const { return strdup(workingDirectory_.c_str()); }

void ZemRuntimePersistentState::addFiniCallback(FiniCallback callback) {
  if (callingFiniCallbacksOf == this) {
    // Called from one of the callbacks, which already run on the queue.
    finiCallbacks_.push_back(callback);
    return;
  }
  dispatch::sync(finiCallbackQueue_, [&] { finiCallbacks_.push_back(callback); });
}

void ZemRuntimePersistentState::callFiniCallbacks() {
  dispatch::sync(finiCallbackQueue_, [this] {
    ZemCompositionState compositionState{runtimeState, ""};
    zemAddCompositionStateToThreadLocalStorage(&compositionState);
    const ZemRuntimePersistentState *outer = callingFiniCallbacksOf;
    callingFiniCallbacksOf = this;

    // Callbacks added by a callback wait for the next pass.
    size_t count = finiCallbacks_.size();
    for (size_t i = 0; i < count; ++i) {
      FiniCallback callback = finiCallbacks_[i];  // the list may grow meanwhile
      callback();
    }

    callingFiniCallbacksOf = outer;
    zemRemoveCompositionStateFromThreadLocalStorage();
  });
}

extern "C" {

uint64_t zemGetNextEventId(ZemCompositionState *compositionState) {
  return persistentStateOf(compositionState)->getNextEventId();
}

dispatch::Group *zemGetTriggerWorkersScheduled(ZemCompositionState *compositionState) {
  return persistentStateOf(compositionState)->getTriggerWorkersScheduled();
}

}  // extern "C"
