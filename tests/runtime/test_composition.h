#pragma once
// A small compiled composition written by hand in the generated scheme: node
// and port metadata, the create / destroy / set-port-value / release
// callbacks of its context set-up, the six entry points the runtime looks up,
// the functions control requests call, and zemTopLevelCompositionIdentifier.
//
// Graphs are data: the nodes of each composition identifier ("Top",
// "Top__S", ...). A subcomposition node's own composition is the graph
// registered under its identifier. Every callback and entry point appends a
// line to a log that tests compare.
//
// In a helper executable, ZEM_TEST_COMPOSITION_TRACE=1 prints each entry
// point ("zemSetup@main") to standard output, ZEM_TEST_COMPOSITION_STOP=1
// makes the composition ask to stop once its triggers have started, and
// ZEM_TEST_COMPOSITION_SETUP_HOLD=<file> holds zemSetup, in the middle of
// the start, until the file exists (<file>.held says it holds).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/app.h"
#include "runtime/node_context.h"

namespace zem::test {

// Type indices: an event-only port, a 64-bit integer, and a text registered
// with the heap service.
enum TestType { kEventType = 0, kIntegerType = 1, kTextType = 2 };

struct TestPort {
  std::string name;
  int type = kEventType;
  std::string initialValue;
  bool isTrigger = false;
};

struct TestNode {
  std::string identifier;
  std::vector<TestPort> ports;  // port 0, "refresh", is added by the helpers
  bool isStateful = false;
  bool isSubcomposition = false;
};

std::map<std::string, std::vector<TestNode>> &testGraphs();
// The graph that the entry points run: FireOnStart1 (a trigger port) and
// Hold1 (stateful; an integer with initial value 5 and a text "hi").
void setDefaultTestGraphs();

// Registers the metadata of the state's composition and runs the context
// set-up helper with the callbacks below; and the tear-down.
NodeContext *setUpTestComposition(ZemCompositionState *compositionState);
void tearDownTestComposition(ZemCompositionState *compositionState);

// The callbacks (for tests that call the helpers themselves).
NodeContext *testCreateNodeContext(ZemCompositionState *compositionState, uint64_t nodeIndex);
void testDestroyNodeContext(ZemCompositionState *compositionState, const char *nodeIdentifier,
                            NodeContext *nodeContext);
void testSetPortValue(ZemCompositionState *compositionState, const char *portIdentifier, const char *valueAsJson,
                      bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry, bool hasOldValue,
                      bool hasNewValue);
void testReleasePortData(void *portData, uint64_t typeIndex);

// "create Top 1", "set Top Hold1__value=5 00001", "destroy Top B",
// "release 2", and the entry points: "zemSetup@main", "zemInstanceInit@worker".
std::vector<std::string> testLog();
void clearTestLog();

// Run inside the entry points, after they have logged themselves.
struct TestHooks {
  std::function<void()> instanceInit, instanceFini, triggerStart, triggerStop, cleanup;
};
TestHooks &testHooks();

// Default graphs, empty log, no hooks.
void resetTestComposition();

// The entry points of a whole run, started and stopped, as the log and the
// trace name them.
inline const std::vector<std::string> kWholeRun = {
    "zemSetup@main",       "zemInstanceInit@worker", "zemInstanceTriggerStart@worker", "zemInstanceTriggerStop@worker",
    "zemInstanceFini@worker", "zemCleanup@worker",
};

// The trace a helper executable prints: one line per entry point.
inline std::string traceOf(const std::vector<std::string> &entryPoints) {
  std::string trace;
  for (const std::string &entryPoint : entryPoints) trace += entryPoint + "\n";
  return trace;
}

}  // namespace zem::test
