#pragma once
// Starts and stops the test program (program.h) inside a real runtime, in
// process, and reads what it recorded. Every wait serves the main thread's
// event loop meanwhile: node classes hand work to the main thread and wait
// for it (the mouse nodes stop their listeners there).

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/engine/program.h"
#include "framework/app.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/drag_versions/recorder.h"
#include "tests/support/engine_classes.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/main_loop.h"
#include "tests/support/runtime_test.h"

namespace zem::test::drag_versions {

class ProgramTest : public RuntimeTest {
 protected:
  void SetUp() override {
    clearTestClassLogs();
    clearRecords();
    start();
  }

  // Sets a top-level port from outside, as a runner would.
  static void set(const char *port, const std::string &json) { zemSetInputPortValue(port, json.c_str()); }

  static std::string portValue(const char *port) {
    char *text = zemGetPortValue(port, 1);
    std::string value = text ? text : "(null)";
    free(text);
    return value;
  }

  // Every wait of these tests serves the main loop, and looks often: a drag
  // is a run of short steps.
  template <typename Predicate>
  static bool waitUntil(Predicate &&predicate, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return waitServingMainLoop(predicate, timeout, std::chrono::microseconds(100));
  }

  // Serves the main loop for a while.
  static void serveFor(std::chrono::milliseconds time) {
    waitUntil([] { return false; }, time);
  }

  static bool waitFor(const std::string &name, size_t count) {
    return waitUntil([&] { return records(name).size() >= count; });
  }

  // The records of a name, once there are `count` of them.
  static std::vector<std::string> recordsOnce(const std::string &name, size_t count) {
    EXPECT_TRUE(waitFor(name, count)) << name << " has " << records(name).size() << " of " << count;
    return records(name);
  }

  static std::string last(const std::string &name, size_t count) {
    std::vector<std::string> found = recordsOnce(name, count);
    return found.size() >= count ? found[count - 1] : "(none)";
  }

  // Waits until no event of the program is scheduled or holds a node, a few
  // times in a row: every event fired so far has run to its end.
  template <typename Program>
  static bool quiesce(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    ZemCompositionState top{zemRuntimeState, "Top"};
    auto idle = [&] {
      if (dispatch::groupWait(zemGetTriggerWorkersScheduled(&top), dispatch::kTimeNow) != 0) return false;
      for (size_t i = 0; i < Program::instanceCount; ++i) {
        engine::InstanceRecord *record = engine::findRecord(Program::instanceIdentifier(i).c_str());
        if (!record) continue;
        for (uint32_t n = 0; n < engine::recordComposition(record).nodes.size(); ++n)
          if (engine::recordNodeContext(record, n)->claimingEventId.load() != 0) return false;
      }
      return true;
    };
    int stable = 0;
    return waitUntil(
        [&] {
          stable = idle() ? stable + 1 : 0;
          if (stable < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return stable >= 3;
        },
        timeout);
  }

  // The text a JSON string holds.
  static std::string textOf(const std::string &json) {
    json_object *object = json_tokener_parse(json.c_str());
    std::string text = object && json_object_is_type(object, json_type_string) ? json_object_get_string(object)
                                                                                 : "(not a string: " + json + ")";
    json_object_put(object);
    return text;
  }
};

}  // namespace zem::test::drag_versions
