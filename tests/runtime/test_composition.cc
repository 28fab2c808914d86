/*
 * Implements a small fake composition that a runtime can load and drive through the usual entry
 * points, recording what happens to it in a log that tests read back. Graphs are kept in a map
 * keyed by composition identifier, and setup, teardown and the instance entry points all rebuild
 * their node lists from that map. Setup registers metadata and then lets the runtime's helper call
 * back to create nodes and set port values; teardown goes through the matching destroy and release
 * callbacks. Subcompositions recurse through the same functions under a longer identifier. Hooks
 * let a test run its own code inside an entry point.
 */
#include "tests/runtime/test_composition.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/composition_diff.h"
#include "runtime/node_registry.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_main.h"

namespace zem::test {
namespace {

// Guards callLog, because entry points may run on the main thread or on a worker while a test
// reads or clears the log.
std::mutex logMutex;
std::vector<std::string> callLog;

void log(std::string line) {
  std::lock_guard lock(logMutex);
  callLog.push_back(std::move(line));
}

const char *topIdentifier = "Top";

// The nodes of a composition, with the refresh port in front.
std::vector<TestNode> nodesOf(const std::string &compositionIdentifier) {
  std::vector<TestNode> nodes;
  auto found = testGraphs().find(compositionIdentifier);
  if (found == testGraphs().end()) return nodes;
  // Each node is taken by value, so adding the refresh port leaves the stored graph alone; by
  // reference, every call would add another one. The insertion also shifts the declared ports by
  // one: `started` of FireOnStart1 is port 1, not 0.
  for (TestNode node : found->second) {
    node.ports.insert(node.ports.begin(), TestPort{"refresh", kEventType, "", false});
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// The result points into `nodes`, so it is valid only while the caller keeps that vector
// unchanged.
const TestNode *nodeAt(const std::vector<TestNode> &nodes, uint64_t index) {
  return index < nodes.size() ? &nodes[index] : nullptr;
}

// Joins the two names with a double underscore, as in `Hold1__value`. Metadata and port labels
// both use this form, so lookups by identifier depend on it staying the same.
std::string portIdentifier(const TestNode &node, const TestPort &port) { return node.identifier + "__" + port.name; }

// Entry points log where they ran, and print it when tracing.
void entryPoint(const char *name) {
  std::string line = std::string(name) + (zem::dispatch::isMainThread() ? "@main" : "@worker");
  log(line);
  // Read once, at the first entry point, so changing the variable later in the process has no
  // effect.
  static const bool trace = getenv("ZEM_TEST_COMPOSITION_TRACE") != nullptr;
  if (trace) {
    printf("%s\n", line.c_str());
    // Standard output is fully buffered when it goes to a file, so without the flush a reader
    // would see the line late, or not at all if the process is killed.
    fflush(stdout);
  }
}

void runHook(const std::function<void()> &hook) {
  if (hook) hook();
}

}  // namespace

// A subcomposition's graph is stored under its parent's identifier, a double underscore and the
// node's identifier, for example `Top__Sub1`. An identifier that is not in the map counts as a
// composition without nodes.
std::map<std::string, std::vector<TestNode>> &testGraphs() {
  static std::map<std::string, std::vector<TestNode>> graphs;
  return graphs;
}

void setDefaultTestGraphs() {
  testGraphs().clear();
  testGraphs()["Top"] = {
      {"FireOnStart1", {{"started", kEventType, "", true}}, false, false},
      {"Hold1", {{"value", kIntegerType, "5"}, {"label", kTextType, "\"hi\""}}, true, false},
  };
}

// Metadata goes in first, in nodesOf order, because testCreateNodeContext finds a node by its
// index in that same order and testSetPortValue looks ports up by identifier. Reordering nodes in
// one place only would pair contexts with the wrong nodes.
NodeContext *setUpTestComposition(ZemCompositionState *compositionState) {
  for (const TestNode &node : nodesOf(compositionState->compositionIdentifier)) {
    zemAddNodeMetadata(compositionState, node.identifier.c_str());
    for (const TestPort &port : node.ports)
      zemAddPortMetadata(compositionState, portIdentifier(node, port).c_str(), port.name.c_str(),
                         static_cast<uint64_t>(port.type), port.initialValue.c_str());
  }
  return zemCompositionContextInitHelper(compositionState, true, 0, testCreateNodeContext, testDestroyNodeContext,
                                         testSetPortValue);
}

void tearDownTestComposition(ZemCompositionState *compositionState) {
  zemCompositionContextFiniHelper(compositionState, testDestroyNodeContext, testReleasePortData);
}

NodeContext *testCreateNodeContext(ZemCompositionState *compositionState, uint64_t nodeIndex) {
  std::string composition = compositionState->compositionIdentifier;
  log("create " + composition + " " + std::to_string(nodeIndex));
  std::vector<TestNode> nodes = nodesOf(composition);
  const TestNode *node = nodeAt(nodes, nodeIndex);
  if (!node) return nullptr;

  NodeContext *nodeContext;
  if (node->isSubcomposition) {
    // Declared before childState so that the characters passed to it outlive it.
    std::string child = composition + "__" + node->identifier;
    ZemCompositionState childState{compositionState->runtimeState, child.c_str()};
    nodeContext = setUpTestComposition(&childState);
  } else {
    nodeContext = zemCreateNodeContext(node->isStateful, false, 0);
  }

  auto **portContexts = static_cast<PortContext **>(calloc(node->ports.size(), sizeof(PortContext *)));
  for (size_t j = 0; j < node->ports.size(); ++j) {
    const TestPort &port = node->ports[j];
    // Event ports keep null data, since they carry no value. Integer ports get a zeroed int64_t,
    // and text ports a zeroed pointer to a string that testSetPortValue fills in later.
    void *data = nullptr;
    if (port.type == kIntegerType) data = calloc(1, sizeof(int64_t));
    if (port.type == kTextType) data = calloc(1, sizeof(char *));
    std::string label = "org.zem.test.composition." + portIdentifier(*node, port);
    portContexts[j] = zemCreatePortContext(data, port.isTrigger, label.c_str());
  }
  zemSetNodeContextPortContexts(nodeContext, portContexts, node->ports.size());
  return nodeContext;
}

void testDestroyNodeContext(ZemCompositionState *compositionState, const char *nodeIdentifier,
                            NodeContext *nodeContext) {
  std::string composition = compositionState->compositionIdentifier;
  log("destroy " + composition + " " + nodeIdentifier);
  // The stored graph is enough here, as only the node's name and kind matter. A nested composition
  // is torn down before the context that stands for it is freed; a node not found in the graph
  // just has its context freed.
  auto graph = testGraphs().find(composition);
  if (graph != testGraphs().end())
    for (const TestNode &node : graph->second)
      if (node.identifier == nodeIdentifier && node.isSubcomposition) {
        std::string child = composition + "__" + node.identifier;
        ZemCompositionState childState{compositionState->runtimeState, child.c_str()};
        tearDownTestComposition(&childState);
      }
  zemFreeNodeContext(nodeContext);
}

void testSetPortValue(ZemCompositionState *compositionState, const char *portIdentifier, const char *valueAsJson,
                      bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry, bool hasOldValue,
                      bool hasNewValue) {
  // The five flags are logged as digits in parameter order, so a call with only hasNewValue set
  // ends in `00001`, as in `set Top Hold1__value=5 00001`.
  std::string flags;
  for (bool flag : {isThreadSafe, shouldUpdateTriggers, shouldSendTelemetry, hasOldValue, hasNewValue})
    flags += flag ? '1' : '0';
  log("set " + std::string(compositionState->compositionIdentifier) + " " + portIdentifier + "=" + valueAsJson +
      " " + flags);

  void *data = zemGetDataForPort(compositionState, portIdentifier);
  if (!data) return;
  switch (zemGetTypeIndexForPort(compositionState, portIdentifier)) {
    case kIntegerType:
      *static_cast<int64_t *>(data) = strtoll(valueAsJson, nullptr, 10);
      break;
    case kTextType: {
      json_object *json = json_tokener_parse(valueAsJson);
      // The copy is needed because json_object_put frees the string along with its object. The
      // JSON text `"hi"` is stored as hi without quotes, and anything that is not a JSON string
      // becomes an empty string.
      char *text = strdup(json && json_object_is_type(json, json_type_string) ? json_object_get_string(json) : "");
      json_object_put(json);
      ZemRegister(text, free);
      // This reference belongs to the port. It is dropped when a later value replaces the string,
      // or by testReleasePortData.
      ZemRetain(text);
      if (hasOldValue) ZemRelease(*static_cast<char **>(data));
      *static_cast<char **>(data) = text;
      break;
    }
    default:
      break;
  }
}

void testReleasePortData(void *portData, uint64_t typeIndex) {
  log("release " + std::to_string(typeIndex));
  if (typeIndex == kTextType) ZemRelease(*static_cast<char **>(portData));
}

// Returns a copy, so the caller can examine it without the lock while more calls are logged.
std::vector<std::string> testLog() {
  std::lock_guard lock(logMutex);
  return callLog;
}

void clearTestLog() {
  std::lock_guard lock(logMutex);
  callLog.clear();
}

TestHooks &testHooks() {
  static TestHooks hooks;
  return hooks;
}

void resetTestComposition() {
  setDefaultTestGraphs();
  clearTestLog();
  testHooks() = TestHooks{};
}

}  // namespace zem::test

using namespace zem::test;

namespace {

// The graphs are set before the first run.
[[maybe_unused]] const bool graphsReady = (setDefaultTestGraphs(), true);

// Each entry point makes its own state for the top composition, and the destructor frees it on the
// way out.
struct TopState {
  ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, topIdentifier);
  ~TopState() { zemFreeCompositionState(state); }
};

// Installed on every trigger port of the top composition, so the logged name is the same whichever
// port fires.
void fireStarted() { log("trigger FireOnStart1__started"); }

// With the variable naming a file: marks the hold (the file's name with
// ".held") and waits until the file exists, a minute at most.
void holdWhileAsked(const char *variable) {
  const char *release = getenv(variable);
  if (!release) return;
  close(open((std::string(release) + ".held").c_str(), O_WRONLY | O_CREAT, 0600));
  // 6000 waits of 10 ms make up the minute; after that the caller carries on even if the file
  // never appeared.
  for (int i = 0; i < 6000 && access(release, F_OK) != 0; ++i) usleep(10 * 1000);
}

// A process-wide object whose destruction, were it to run at the end of the
// process, would say so and take longer than the forced quit waits.
struct SlowToDestroy {
  ~SlowToDestroy() {
    fputs("exit-time destructor ran\n", stderr);
    std::this_thread::sleep_for(std::chrono::seconds(7));
  }
};

}  // namespace

extern "C" {

const char *zemTopLevelCompositionIdentifier = "Top";

void zemSetup(void) {
  entryPoint("zemSetup");
  holdWhileAsked("ZEM_TEST_COMPOSITION_SETUP_HOLD");
  TopState top;
  setUpTestComposition(top.state);
  // Install the trigger functions.
  std::vector<TestNode> nodes = nodesOf(topIdentifier);
  // Port contexts exist only once setup has run, hence the second pass. Both indexes count as
  // nodesOf does, refresh port included; in the default graph only node 0, port 1 gets the
  // function.
  for (size_t i = 0; i < nodes.size(); ++i)
    for (size_t j = 0; j < nodes[i].ports.size(); ++j)
      if (nodes[i].ports[j].isTrigger)
        if (NodeContext *nodeContext = zemGetNodeContext(top.state, i))
          zemSetPortContextTriggerFunction(zemGetNodeContextPortContext(nodeContext, j),
                                           reinterpret_cast<void *>(fireStarted));
}

void zemCleanup(void) {
  entryPoint("zemCleanup");
  TopState top;
  tearDownTestComposition(top.state);
  // Runs after teardown, so the hook already finds the destroy and release lines in the log.
  runHook(testHooks().cleanup);
}

void zemInstanceInit(void) {
  entryPoint("zemInstanceInit");
  TopState top;
  std::vector<TestNode> nodes = nodesOf(topIdentifier);
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Starts null for each node, and json_object_put accepts null, so the release below is right
    // whether or not the query ran or filled it in.
    json_object *diffInfo = nullptr;
    if (nodes[i].isStateful && zemIsNodeBeingAddedOrReplaced(top.state, nodes[i].identifier.c_str(), &diffInfo))
      if (NodeContext *nodeContext = zemGetNodeContext(top.state, i)) {
        auto *instance = static_cast<int *>(calloc(1, sizeof(int)));
        ZemRegister(instance, free);
        ZemRetain(instance);
        *zemGetNodeContextInstanceData(nodeContext) = instance;
      }
    json_object_put(diffInfo);
  }
  runHook(testHooks().instanceInit);
}

void zemInstanceFini(void) {
  entryPoint("zemInstanceFini");
  TopState top;
  std::vector<TestNode> nodes = nodesOf(topIdentifier);
  for (size_t i = 0; i < nodes.size(); ++i) {
    json_object *diffInfo = nullptr;
    // Mirrors zemInstanceInit: only stateful nodes reported as removed or replaced give up their
    // instance data, and other nodes keep theirs.
    if (nodes[i].isStateful && zemIsNodeBeingRemovedOrReplaced(top.state, nodes[i].identifier.c_str(), &diffInfo))
      if (NodeContext *nodeContext = zemGetNodeContext(top.state, i)) {
        void **instance = zemGetNodeContextInstanceData(nodeContext);
        ZemRelease(*instance);
        *instance = nullptr;
      }
    json_object_put(diffInfo);
  }
  runHook(testHooks().instanceFini);
}

void zemInstanceTriggerStart(void) {
  entryPoint("zemInstanceTriggerStart");
  runHook(testHooks().triggerStart);
  // A function-local static is constructed, and its destructor registered for exit, only when
  // control reaches it, so without the variable nothing slows the exit.
  if (getenv("ZEM_TEST_COMPOSITION_SLOW_EXIT")) static SlowToDestroy slow;
  static const bool stop = getenv("ZEM_TEST_COMPOSITION_STOP") != nullptr;
  if (stop) zemStopComposition(nullptr);
}

#ifndef ZEM_TEST_COMPOSITION_WITHOUT_TRIGGER_STOP
void zemInstanceTriggerStop(void) {
  entryPoint("zemInstanceTriggerStop");
  TopState top;
  // Waits without a time limit until the scheduled trigger workers have finished, so the hook
  // below runs after them.
  zem::dispatch::groupWait(zemGetTriggerWorkersScheduled(top.state), zem::dispatch::kTimeForever);
  runHook(testHooks().triggerStop);
}
#endif

// Helpers that answer control requests bring their own (test_composition_control.cc).
#ifndef ZEM_TEST_COMPOSITION_WITH_CONTROL
void zemSetInputPortValue(const char *portIdentifier, const char *valueAsJson) {}
void fireTriggerPortEvent(const char *portIdentifier) {}
char *zemGetPortValue(const char *portIdentifier, int serializationType) { return nullptr; }
int getPublishedInputPortCount(void) { return 0; }
int getPublishedOutputPortCount(void) { return 0; }
char **getPublishedInputPortNames(void) { return nullptr; }
char **getPublishedOutputPortNames(void) { return nullptr; }
char **getPublishedInputPortTypes(void) { return nullptr; }
char **getPublishedOutputPortTypes(void) { return nullptr; }
char **getPublishedInputPortDetails(void) { return nullptr; }
char **getPublishedOutputPortDetails(void) { return nullptr; }
void firePublishedInputPortEvent(const char *name) {}
void setPublishedInputPortValue(const char *name, const char *valueAsJson) {}
char *getPublishedInputPortValue(const char *name, bool isInterprocess) { return nullptr; }
char *getPublishedOutputPortValue(const char *name, bool isInterprocess) { return nullptr; }
#endif

}  // extern "C"
