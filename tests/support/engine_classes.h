#pragma once
// The kit's node classes for tests of the engine itself, beside the
// stateless sources and probes of probe_classes.h; the classes are in
// zem::test::kit, what a test does with them in zem::test.
//
// kNamedSource, kNamedListSource ("test.source.ZemInteger",
//   "test.source.list.ZemInteger", stateful): input "name" (ZemText);
//   trigger output "value". Between trigger start and stop the test fires
//   the trigger with fireSource(name, value). Trigger update moves the
//   source to its new name.
// kObservingProbe, kObservingListProbe ("test.probe.ZemInteger",
//   "test.probe.list.ZemInteger", stateful): inputs "value" and "name"
//   (ZemText); output "seen". Records every run (the instance path it ran
//   under, the value, whether "value" had an event), writes "seen" = value
//   (the list probe writes nothing for a null list), and can be made to
//   block on a latch or to dawdle.
// kGate ("test.gate.ZemInteger", stateless): "value" (deciding), "open"
//   (ZemBoolean, blocked); output "out" with a flag: out = value, its event
//   = open.
// kTwice ("test.twice.ZemInteger", stateless): "value"; "twice" = 2 × value.
// kTicker ("test.ticker.ZemInteger", stateful): trigger output "tick", fired
//   from a thread of its own every 200 µs between trigger start and stop
//   while setTicking(true).
//
// Lifecycle calls are logged ("init P1", "start Source", "update Source",
// "stop Source", "fini P1") in call order.

#include <stdbool.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "descriptor/data_types.h"
#include "descriptor/node_class.h"
#include "type/boolean.h"
#include "type/integer.h"
#include "type/text.h"

extern "C" {
void *test_source_ZemInteger__nodeInstanceInit(void);
void test_source_ZemInteger__nodeInstanceEvent(void **instance, ZemText name, void (*value)(ZemInteger));
void test_source_ZemInteger__nodeInstanceTriggerStart(void **instance, ZemText name, void (*value)(ZemInteger));
void test_source_ZemInteger__nodeInstanceTriggerUpdate(void **instance, ZemText name, void (*value)(ZemInteger));
void test_source_ZemInteger__nodeInstanceTriggerStop(void **instance);
void test_source_ZemInteger__nodeInstanceFini(void **instance);

void *test_source_list_ZemInteger__nodeInstanceInit(void);
void test_source_list_ZemInteger__nodeInstanceEvent(void **instance, ZemText name,
                                                    void (*value)(ZemList_ZemInteger));
void test_source_list_ZemInteger__nodeInstanceTriggerStart(void **instance, ZemText name,
                                                           void (*value)(ZemList_ZemInteger));
void test_source_list_ZemInteger__nodeInstanceTriggerStop(void **instance);
void test_source_list_ZemInteger__nodeInstanceFini(void **instance);

void *test_probe_ZemInteger__nodeInstanceInit(ZemText name);
void test_probe_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger value, bool valueEvent, ZemText name,
                                              ZemInteger *seen);
void test_probe_ZemInteger__nodeInstanceFini(void **instance);

void *test_probe_list_ZemInteger__nodeInstanceInit(ZemText name);
void test_probe_list_ZemInteger__nodeInstanceEvent(void **instance, ZemList_ZemInteger value, bool valueEvent,
                                                   ZemText name, ZemList_ZemInteger *seen);
void test_probe_list_ZemInteger__nodeInstanceFini(void **instance);

void test_gate_ZemInteger__nodeEvent(ZemInteger value, ZemBoolean open, ZemInteger *out, bool *outEvent);
void test_twice_ZemInteger__nodeEvent(ZemInteger value, ZemInteger *twice);

void *test_ticker_ZemInteger__nodeInstanceInit(void);
void test_ticker_ZemInteger__nodeInstanceEvent(void **instance, void (*tick)(ZemInteger));
void test_ticker_ZemInteger__nodeInstanceTriggerStart(void **instance, void (*tick)(ZemInteger));
void test_ticker_ZemInteger__nodeInstanceTriggerStop(void **instance);
void test_ticker_ZemInteger__nodeInstanceFini(void **instance);
}

namespace zem::test::kit {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kSourcePorts[] = {
    input("name", types::ZemText),
    triggerOutput("value", types::ZemInteger),
};
inline constexpr PortDescriptor kListSourcePorts[] = {
    input("name", types::ZemText),
    triggerOutput("value", types::ZemList_ZemInteger),
};
inline constexpr PortDescriptor kProbePorts[] = {
    input("value", types::ZemInteger),
    input("name", types::ZemText),
    output("seen", types::ZemInteger),
};
inline constexpr PortDescriptor kListProbePorts[] = {
    input("value", types::ZemList_ZemInteger),
    input("name", types::ZemText),
    output("seen", types::ZemList_ZemInteger),
};
inline constexpr PortDescriptor kGatePorts[] = {
    input("value", types::ZemInteger, Passing::kDecided),
    input("open", types::ZemBoolean, Passing::kBlocked),
    output("out", types::ZemInteger, true),
};
inline constexpr PortDescriptor kTickerPorts[] = {triggerOutput("tick", types::ZemInteger)};
inline constexpr PortDescriptor kTwicePorts[] = {
    input("value", types::ZemInteger),
    output("twice", types::ZemInteger),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kNamedSource = {
    .identifier = "test.source.ZemInteger",
    .ports = detail::kSourcePorts,
    .isStateful = true,
    .event = engine::adapter<&test_source_ZemInteger__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::trigger(2)>,
    .init = engine::adapter<&test_source_ZemInteger__nodeInstanceInit>,
    .fini = engine::adapter<&test_source_ZemInteger__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&test_source_ZemInteger__nodeInstanceTriggerStart, engine::slot, engine::in(1),
                                    engine::trigger(2)>,
    .triggerUpdate = engine::adapter<&test_source_ZemInteger__nodeInstanceTriggerUpdate, engine::slot,
                                     engine::in(1), engine::trigger(2)>,
    .triggerStop = engine::adapter<&test_source_ZemInteger__nodeInstanceTriggerStop, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kNamedListSource = {
    .identifier = "test.source.list.ZemInteger",
    .ports = detail::kListSourcePorts,
    .isStateful = true,
    .event = engine::adapter<&test_source_list_ZemInteger__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::trigger(2)>,
    .init = engine::adapter<&test_source_list_ZemInteger__nodeInstanceInit>,
    .fini = engine::adapter<&test_source_list_ZemInteger__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&test_source_list_ZemInteger__nodeInstanceTriggerStart, engine::slot,
                                    engine::in(1), engine::trigger(2)>,
    .triggerStop = engine::adapter<&test_source_list_ZemInteger__nodeInstanceTriggerStop, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kObservingProbe = {
    .identifier = "test.probe.ZemInteger",
    .ports = detail::kProbePorts,
    .isStateful = true,
    .event = engine::adapter<&test_probe_ZemInteger__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::inEvent(1), engine::in(2), engine::out(3)>,
    .init = engine::adapter<&test_probe_ZemInteger__nodeInstanceInit, engine::in(2)>,
    .fini = engine::adapter<&test_probe_ZemInteger__nodeInstanceFini, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kObservingListProbe = {
    .identifier = "test.probe.list.ZemInteger",
    .ports = detail::kListProbePorts,
    .isStateful = true,
    .event = engine::adapter<&test_probe_list_ZemInteger__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::inEvent(1), engine::in(2), engine::out(3)>,
    .init = engine::adapter<&test_probe_list_ZemInteger__nodeInstanceInit, engine::in(2)>,
    .fini = engine::adapter<&test_probe_list_ZemInteger__nodeInstanceFini, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kGate = {
    .identifier = "test.gate.ZemInteger",
    .ports = detail::kGatePorts,
    .event = engine::adapter<&test_gate_ZemInteger__nodeEvent, engine::in(1), engine::in(2), engine::out(3),
                             engine::outEvent(3)>,
};

inline constexpr engine::NodeClassDescriptor kTwice = {
    .identifier = "test.twice.ZemInteger",
    .ports = detail::kTwicePorts,
    .event = engine::adapter<&test_twice_ZemInteger__nodeEvent, engine::in(1), engine::out(2)>,
};

inline constexpr engine::NodeClassDescriptor kTicker = {
    .identifier = "test.ticker.ZemInteger",
    .ports = detail::kTickerPorts,
    .isStateful = true,
    .event = engine::adapter<&test_ticker_ZemInteger__nodeInstanceEvent, engine::slot, engine::trigger(1)>,
    .init = engine::adapter<&test_ticker_ZemInteger__nodeInstanceInit>,
    .fini = engine::adapter<&test_ticker_ZemInteger__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&test_ticker_ZemInteger__nodeInstanceTriggerStart, engine::slot,
                                    engine::trigger(1)>,
    .triggerStop = engine::adapter<&test_ticker_ZemInteger__nodeInstanceTriggerStop, engine::slot>,
};

}  // namespace zem::test::kit

namespace zem::test {

// One run of a probe.
struct Observation {
  std::string composition;  // the composition state a run saw in thread-local storage
  std::string name;
  bool valueEvent = false;
  ZemInteger value = 0;
  std::vector<ZemInteger> list;  // list probes
  bool isNullList = false;
};

// Fires the named source's trigger; false when no source of that name is
// between trigger start and stop.
bool fireSource(const std::string &name, ZemInteger value);
bool fireListSource(const std::string &name, ZemList_ZemInteger value);

std::vector<Observation> observations(const std::string &name = {});
// Waits until the named probe has run `count` times in all; false on time-out.
bool waitForObservations(const std::string &name, size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
std::vector<std::string> lifecycleLog();
void clearTestClassLogs();

// The next run of the named probe blocks until released; waitUntilBlocked
// returns once a run is blocked there.
void armLatch(const std::string &name);
bool waitUntilBlocked(const std::string &name, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// The composition the blocked run of the named probe runs in.
std::string blockedComposition(const std::string &name);
void releaseLatch(const std::string &name);
// Every run of the named probe sleeps this long first.
void setProbeDelay(const std::string &name, std::chrono::microseconds delay);
// Every run of the named integer probe then calls `hook` with its value, on
// the thread and inside the event that ran it (to fire triggers from inside
// an event); an empty hook removes it. clearTestClassLogs removes them all.
void setProbeHook(const std::string &name, std::function<void(ZemInteger)> hook);
// Runs of probes whose instance had been finalised or freed.
size_t probeRunsAfterFini();
// Whether started tickers fire.
void setTicking(bool ticking);

}  // namespace zem::test
