// The test program's telemetry, read by a runner over the control and
// telemetry sockets: what each event, node and port reports, in what order,
// with which summaries, and nothing from inside subcompositions.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/telemetry.h"
#include "tests/runtime/runner.h"
#include "type/integer.h"

namespace {

using namespace zem::test;

const std::string kTrue("\1"), kFalse("");

class EngineRunner : public Runner {
 public:
  EngineRunner() : Runner(ZEM_COMPOSITION_ENGINE_TEST_APP) {}
  ~EngineRunner() {
    expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
    EXPECT_EQ(waitForExit(), 0) << err();
  }

  void fire(const char *port) { expectReply(ZemControlRequestTriggerPortFireEvent, {text(port)}, {}); }
  void started(const char *node) { expectTelemetry(ZemTelemetryNodeExecutionStarted, {node}); }
  void finished(const char *node) { expectTelemetry(ZemTelemetryNodeExecutionFinished, {node}); }
  void output(const char *port, bool sentData, const std::string &summary) {
    expectTelemetry(ZemTelemetryOutputPortsUpdated, {port, sentData ? kTrue : kFalse, summary});
  }
  void input(const char *port, bool receivedEvent, bool receivedData, const std::string &summary) {
    expectTelemetry(ZemTelemetryInputPortsUpdated,
                    {port, receivedEvent ? kTrue : kFalse, receivedData ? kTrue : kFalse, summary});
  }
};

std::string listSummary(std::vector<ZemInteger> items) {
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  for (ZemInteger item : items) ZemListAppendValue_ZemInteger(list, item);
  ZemList_ZemInteger_retain(list);
  char *summary = ZemList_ZemInteger_getSummary(list);
  std::string text = summary;
  free(summary);
  ZemList_ZemInteger_release(list);
  return text;
}

TEST(EngineTelemetry, EventsReportNodesAndPortsInOrder) {
  EngineRunner runner;
  runner.awaitHeartbeat();
  runner.expectReply(ZemControlRequestAllTelemetrySubscribe, {}, {});
  runner.fire("DoubleSource__value");
  runner.output("DoubleSource__value", true, "0");
  runner.input("Doubler__X", true, true, "0");
  // A subcomposition node reports its own run; its inner nodes report nothing.
  runner.started("Doubler");
  runner.finished("Doubler");
  runner.output("Doubler__Y", true, "0");
  runner.input("PDouble__value", true, true, "0");
  runner.started("PDouble");
  runner.finished("PDouble");
  runner.output("PDouble__seen", true, "0");

  // An event-only cable into "refresh": received event, no data, no summary.
  runner.fire("GateRefresh__value");
  runner.output("GateRefresh__value", true, "0");
  runner.input("Gate__refresh", true, false, "");
  runner.started("Gate");
  runner.finished("Gate");
  runner.output("Gate__out", true, "0");
  runner.input("PGate__value", true, true, "0");
  runner.started("PGate");
  runner.finished("PGate");
  runner.output("PGate__seen", true, "0");
}

TEST(EngineTelemetry, SummariesGoOnlyWhereDataIsSubscribed) {
  EngineRunner runner;
  runner.awaitHeartbeat();
  runner.expectReply(ZemControlRequestEventTelemetrySubscribe, {}, {});
  runner.fire("DoubleSource__value");
  runner.output("DoubleSource__value", false, "");
  runner.input("Doubler__X", true, false, "");
  runner.started("Doubler");
  runner.finished("Doubler");
  runner.output("Doubler__Y", false, "");
  runner.input("PDouble__value", true, false, "");
  runner.started("PDouble");
  runner.finished("PDouble");
  runner.output("PDouble__seen", false, "");

  // A subscribed destination has the output's data sent along its cable;
  // only the subscribed port's message carries the summary.
  runner.expectReply(ZemControlRequestInputPortTelemetrySubscribe, {text("PDouble__value")}, {"0"});
  runner.fire("DoubleSource__value");
  runner.output("DoubleSource__value", false, "");
  runner.input("Doubler__X", true, false, "");
  runner.started("Doubler");
  runner.finished("Doubler");
  runner.output("Doubler__Y", true, "");
  runner.input("PDouble__value", true, true, "0");
}

TEST(EngineTelemetry, SettingPortsReportsTheValueAfterTheNodesWork) {
  EngineRunner runner;
  runner.awaitHeartbeat();
  runner.expectReply(ZemControlRequestAllTelemetrySubscribe, {}, {});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold__initialValue"), text("3")}, {});
  runner.input("Hold__initialValue", false, true, "3");
  // A maker runs again and hands its list on; then the port set is reported.
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Empty__list"), text("[4]")}, {});
  runner.started("Empty");
  runner.finished("Empty");
  runner.output("Empty__list", true, listSummary({}));
  runner.input("PList__value", true, true, listSummary({}));
  runner.input("Empty__list", false, true, listSummary({4}));
  runner.expectReply(ZemControlRequestInputPortValueRetrieve, {boolean(false), text("Hold__initialValue")}, {"3"});
}

// Each item of a build loop is an event of its own, reported whole and in
// order like any other: the item fired, the nodes that make it, and the
// build node taking it; then the list.
TEST(EngineTelemetry, EachItemOfABuildLoopReportsAsAnEvent) {
  EngineRunner runner;
  runner.awaitHeartbeat();
  runner.expectReply(ZemControlRequestAllTelemetrySubscribe, {}, {});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("BuildSource__value"), text("3")}, {});
  runner.input("BuildSource__value", false, true, "3");
  runner.fire("BuildSource__value");
  runner.output("BuildSource__value", true, "3");
  runner.input("Build__fire", true, true, "3");
  runner.started("Build");
  runner.finished("Build");
  for (const char *item : {"1", "2", "3"}) {
    SCOPED_TRACE(item);
    runner.output("Build__buildItem", true, item);
    runner.input("PItem__value", true, true, item);
    runner.started("PItem");
    runner.finished("PItem");
    runner.output("PItem__seen", true, item);
    runner.input("Build__builtItem", true, true, item);
    runner.started("Build");
    runner.finished("Build");
  }
  runner.output("Build__builtList", true, listSummary({1, 2, 3}));
  runner.input("PBuilt__value", true, true, listSummary({1, 2, 3}));
  runner.started("PBuilt");
  runner.finished("PBuilt");
}

}  // namespace
