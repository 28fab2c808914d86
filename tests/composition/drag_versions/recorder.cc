/*
 * Collects recorded values as JSON text in one log per name, shared by the whole process, and lets
 * tests copy a log or wait for it to grow. One mutex guards the logs, the counts and the keep
 * flag. NodeHold works apart from them, on the engine's own node claims.
 */
#include "tests/composition/drag_versions/recorder.h"

#include <stdlib.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "composition/engine/engine.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/runtime_main.h"

namespace zem::test {
namespace {

std::mutex mutex;
std::condition_variable changed;
std::map<std::string, std::vector<std::string>> recorded;
std::map<std::string, size_t, std::less<>> counted;
bool keepTexts = true;

}  // namespace

void recordValue(const engine::TypeDescriptor &type, ZemText name, const void *value) {
  {
    std::lock_guard lock(mutex);
    ++counted[name ? name : ""];
    if (!keepTexts) {
      changed.notify_all();
      return;
    }
  }
  // Converted outside the lock, so a long value does not hold up other recorders. The count has
  // already risen, so recordCount can briefly be ahead of records.
  char *json = type.getString(value);
  {
    std::lock_guard lock(mutex);
    recorded[name ? name : ""].push_back(json ? json : "");
  }
  free(json);
  changed.notify_all();
}

std::vector<std::string> records(const std::string &name) {
  std::lock_guard lock(mutex);
  auto found = recorded.find(name);
  return found == recorded.end() ? std::vector<std::string>{} : found->second;
}

bool waitForRecords(const std::string &name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // Looks at kept texts, not counts: with keepRecordTexts(false) new values never satisfy it.
  return changed.wait_for(lock, timeout, [&] { return recorded[name].size() >= count; });
}

void clearRecords() {
  std::lock_guard lock(mutex);
  recorded.clear();
  counted.clear();
}

size_t recordCount(const std::string &name) {
  std::lock_guard lock(mutex);
  auto found = counted.find(name);
  return found == counted.end() ? 0 : found->second;
}

void keepRecordTexts(bool keep) {
  std::lock_guard lock(mutex);
  keepTexts = keep;
}

NodeHold::NodeHold(const char *instance, WaitForNode waitForNode, uint32_t node) {
  static std::atomic<uint64_t> nextEvent{uint64_t(1) << 62};
  ZemCompositionState state{zemRuntimeState, instance};
  if (!waitForNode(&state, node, nextEvent++, true)) return;
  node_ = engine::recordNodeContext(engine::findRecord(instance), node);
}

void NodeHold::release() {
  if (!node_) return;
  // The claim is cleared before the signal, so a woken waiter finds the node free. Clearing node_
  // afterwards makes the destructor's second release do nothing.
  node_->claimingEventId.store(0, std::memory_order_release);
  dispatch::semaphoreSignal(node_->semaphore);
  node_ = nullptr;
}

}  // namespace zem::test
