// The control half of the test composition, for helpers that a test drives
// as a runner: port values read and written through the type functions, a
// trigger that carries one event through Hold1 with its telemetry, and
// published ports.
//
// FireOnStart1__started behaves like a trigger that drops events: its event
// stays under way until the trigger fires again (that event is dropped), or
// for 300 ms once the composition is paused or stopping, so that a test sees
// the drop however slowly the machine answers. A paused composition's
// trigger does nothing.
//
// Published inputs: "lineIndex" (ZemInteger), "case" (ZemTextCase, an
// enumeration) and "quit" (event only: the composition asks to stop).
// Published output: "line" (ZemText), updated when "lineIndex" fires.
//
// Setting "Hold__untilFileExists" to a path holds the request until that
// file exists, as a request waiting for a node claim would, after making
// the file of that path and ".held"; "Hold__stopThenUntilFileExists" first
// has the composition ask to stop.
//
// With ZEM_TEST_COMPOSITION_STOP_HOLD set to a path, a paused or stopping
// composition keeps the trigger's event under way, and so its stop waiting,
// until that file exists, after making the file of that path and ".held":
// a test can then act at a known point inside the stop.

#include <fcntl.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/node_registry.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_communicator.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/runtime/test_composition.h"
#include "type/integer.h"
#include "type/text.h"

using namespace zem::test;

namespace {

struct TopState {
  ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");
  ~TopState() { zemFreeCompositionState(state); }
};

// Stands in for the node claims of generated code.
std::mutex portMutex;

const char *kTrigger = "FireOnStart1__started";
std::atomic<bool> triggerBusy{false};
// Set by the event that is dropped, to end the one under way. Never
// destroyed: a paused run ends without waiting for the event's worker.
std::mutex &triggerMutex = *new std::mutex;
std::condition_variable &triggerFiredAgain = *new std::condition_variable;
bool triggerReleased = false;

char *jsonText(json_object *json) {
  char *text = strdup(json_object_to_json_string_ext(json, 0));
  json_object_put(json);
  return text;
}

// Summary (kind 0) or JSON text of the value in a port's data cell.
char *describe(void *data, uint64_t typeIndex, int kind) {
  if (typeIndex == kIntegerType) {
    ZemInteger value = *static_cast<int64_t *>(data);
    return kind == 0 ? ZemInteger_getSummary(value) : jsonText(ZemInteger_getJson(value));
  }
  if (typeIndex == kTextType) {
    ZemText value = *static_cast<ZemText *>(data);
    return kind == 0 ? ZemText_getSummary(value) : jsonText(ZemText_getJson(value));
  }
  return nullptr;
}

const char *inputNames[] = {"lineIndex", "case", "quit"};
const char *inputTypes[] = {"ZemInteger", "ZemTextCase", ""};
const char *inputDetails[] = {R"({"default":1})", R"({"default":"sentence"})", "{}"};
const char *outputNames[] = {"line"};
const char *outputTypes[] = {"ZemText"};
const char *outputDetails[] = {R"({"default":""})"};

std::mutex publishedMutex;
std::map<std::string, std::string> publishedInputs = {{"lineIndex", "1"}, {"case", "\"sentence\""}};

std::string lineText() {
  std::lock_guard lock(publishedMutex);
  return "\"line " + publishedInputs["lineIndex"] + "\"";
}

void runTriggerEvent() {
  TopState top;
  // Every trigger worker asks first.
  if (zemIsPaused(top.state)) return;
  zemGetNextEventId(top.state);
  zemSendOutputPortsUpdated(top.state, kTrigger, false, nullptr);
  zemSendInputPortsUpdated(top.state, "Hold1__refresh", true, false, nullptr);
  zemSendNodeExecutionStarted(top.state, "Hold1");
  zemSendNodeExecutionFinished(top.state, "Hold1");
}

// Keeps the event under way as the header says (10 s at most, a minute
// with a stop hold, so that nothing hangs for ever).
void holdTriggerEvent() {
  TopState top;
  static const char *stopHold = getenv("ZEM_TEST_COMPOSITION_STOP_HOLD");
  auto start = std::chrono::steady_clock::now();
  bool holdMarked = false;
  std::unique_lock lock(triggerMutex);
  while (!triggerReleased) {
    auto held = std::chrono::steady_clock::now() - start;
    if (held >= std::chrono::seconds(stopHold ? 60 : 10)) break;
    if (zemIsPaused(top.state)) {
      if (!stopHold && held >= std::chrono::milliseconds(300)) break;
      if (stopHold && !holdMarked) {
        close(open((std::string(stopHold) + ".held").c_str(), O_WRONLY | O_CREAT, 0600));
        holdMarked = true;
      }
      if (stopHold && access(stopHold, F_OK) == 0) break;
    }
    triggerFiredAgain.wait_for(lock, std::chrono::milliseconds(10));
  }
}

}  // namespace

extern "C" {

char *zemGetPortValue(const char *portIdentifier, int serializationType) {
  TopState top;
  std::lock_guard lock(portMutex);
  void *data = zemGetDataForPort(top.state, portIdentifier);
  if (!data) return nullptr;
  return describe(data, zemGetTypeIndexForPort(top.state, portIdentifier), serializationType);
}

void zemSetInputPortValue(const char *portIdentifier, const char *valueAsJson) {
  TopState top;
  bool stopFirst = strcmp(portIdentifier, "Hold__stopThenUntilFileExists") == 0;
  if (stopFirst || strcmp(portIdentifier, "Hold__untilFileExists") == 0) {
    if (stopFirst) zemStopComposition(top.state);
    close(open((std::string(valueAsJson) + ".held").c_str(), O_WRONLY | O_CREAT, 0600));
    while (access(valueAsJson, F_OK) != 0) usleep(10 * 1000);
    return;
  }
  char *summary = nullptr;
  {
    std::lock_guard lock(portMutex);
    void *data = zemGetDataForPort(top.state, portIdentifier);
    if (!data) return;
    uint64_t typeIndex = zemGetTypeIndexForPort(top.state, portIdentifier);
    if (typeIndex == kIntegerType) {
      *static_cast<int64_t *>(data) = ZemInteger_makeFromString(valueAsJson);
    } else if (typeIndex == kTextType) {
      ZemText value = ZemText_makeFromString(valueAsJson);
      ZemText_retain(value);
      ZemText_release(*static_cast<ZemText *>(data));
      *static_cast<ZemText *>(data) = value;
    }
    if (zemShouldSendPortDataTelemetry(top.state, portIdentifier)) summary = describe(data, typeIndex, 0);
  }
  zemSendInputPortsUpdated(top.state, portIdentifier, false, true, summary);
  free(summary);
}

void fireTriggerPortEvent(const char *portIdentifier) {
  if (strcmp(portIdentifier, kTrigger) != 0) return;
  TopState top;
  if (triggerBusy.exchange(true)) {
    zemSendEventDropped(top.state, kTrigger);
    {
      std::lock_guard lock(triggerMutex);
      triggerReleased = true;
    }
    triggerFiredAgain.notify_all();
    return;
  }
  {
    std::lock_guard lock(triggerMutex);
    triggerReleased = false;
  }
  zem::dispatch::Group *workers = zemGetTriggerWorkersScheduled(top.state);
  zem::dispatch::groupEnter(workers);
  zem::dispatch::async(zem::dispatch::globalQueue(), [workers] {
    runTriggerEvent();
    holdTriggerEvent();
    triggerBusy = false;
    zem::dispatch::groupLeave(workers);
  });
}

int getPublishedInputPortCount(void) { return 3; }
int getPublishedOutputPortCount(void) { return 1; }
char **getPublishedInputPortNames(void) { return const_cast<char **>(inputNames); }
char **getPublishedOutputPortNames(void) { return const_cast<char **>(outputNames); }
char **getPublishedInputPortTypes(void) { return const_cast<char **>(inputTypes); }
char **getPublishedOutputPortTypes(void) { return const_cast<char **>(outputTypes); }
char **getPublishedInputPortDetails(void) { return const_cast<char **>(inputDetails); }
char **getPublishedOutputPortDetails(void) { return const_cast<char **>(outputDetails); }

void firePublishedInputPortEvent(const char *name) {
  TopState top;
  if (strcmp(name, "quit") == 0) {
    zemStopComposition(top.state);
  } else if (strcmp(name, "lineIndex") == 0) {
    std::string line = lineText();
    ZemText text = ZemText_makeFromString(line.c_str());
    ZemText_retain(text);
    char *summary = ZemText_getSummary(text);
    zemSendPublishedOutputPortsUpdated(top.state, "line", true, summary);
    free(summary);
    ZemText_release(text);
  }
}

void setPublishedInputPortValue(const char *name, const char *valueAsJson) {
  std::lock_guard lock(publishedMutex);
  auto found = publishedInputs.find(name);
  if (found != publishedInputs.end()) found->second = valueAsJson;
}

char *getPublishedInputPortValue(const char *name, bool isInterprocess) {
  std::lock_guard lock(publishedMutex);
  auto found = publishedInputs.find(name);
  return found == publishedInputs.end() ? nullptr : strdup(found->second.c_str());
}

char *getPublishedOutputPortValue(const char *name, bool isInterprocess) {
  return strcmp(name, "line") == 0 ? strdup(lineText().c_str()) : nullptr;
}

}  // extern "C"
