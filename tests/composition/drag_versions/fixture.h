#pragma once
// Starts and stops the test program (program.h) inside a real runtime, in
// process, and reads what it recorded.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "composition/engine/program.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/drag_versions/recorder.h"
#include "tests/composition/test_classes.h"
#include "tests/support/main_loop.h"

namespace zem::test::drag_versions {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearTestClassLogs();
    clearRecords();
    handle_ = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(handle_, nullptr);
    start();
  }

  void start() {
    zemInitInProcess(nullptr, nullptr, nullptr, false, 0, -1, true, "", handle_, nullptr, false);
    runtime_ = static_cast<ZemRuntimeState *>(zemRuntimeState);
  }

  void TearDown() override {
    stop();
    dlclose(handle_);
  }

  void stop() {
    if (!zemRuntimeState) return;
    runBesideMainLoop([&] { runtime_->stopCompositionAsOrderedByRunner(false, -1, false); });
    zemFini();
    zemFiniRuntimeState(zemRuntimeState);
    runtime_ = nullptr;
  }

  // Sets a top-level port from outside, as a runner would.
  static void set(const char *port, const std::string &json) { zemSetInputPortValue(port, json.c_str()); }

  static std::string portValue(const char *port) {
    char *text = zemGetPortValue(port, 1);
    std::string value = text ? text : "(null)";
    free(text);
    return value;
  }

  // An inner port of an instance, read through its composition's exported
  // get-port-value function.
  using GetPortValue = char *(*)(ZemCompositionState *, const char *, int, int);
  static std::string innerValue(GetPortValue get, const char *instance, const char *port) {
    ZemCompositionState state{zemRuntimeState, instance};
    char *text = get(&state, port, 1, true);
    std::string value = text ? text : "(null)";
    free(text);
    return value;
  }

  // The records of a name, once there are `count` of them.
  static std::vector<std::string> recordsOnce(const std::string &name, size_t count) {
    EXPECT_TRUE(waitForRecords(name, count)) << name << " has " << records(name).size() << " of " << count;
    return records(name);
  }

  static std::string last(const std::string &name, size_t count) {
    std::vector<std::string> found = recordsOnce(name, count);
    return found.size() >= count ? found[count - 1] : "(none)";
  }

  template <typename Predicate>
  static bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // The text a JSON string holds.
  static std::string textOf(const std::string &json) {
    json_object *object = json_tokener_parse(json.c_str());
    std::string text = object && json_object_is_type(object, json_type_string) ? json_object_get_string(object)
                                                                                 : "(not a string: " + json + ")";
    json_object_put(object);
    return text;
  }

  void *handle_ = nullptr;
  ZemRuntimeState *runtime_ = nullptr;
};

}  // namespace zem::test::drag_versions
