// The event flow's idle report: one call per wish, none for a listener gone.

#include "framework/flow_idle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

TEST(FlowIdle, AListenerHearsTheNextReportOnceAndOnlyWhileItLives) {
  zem::flow::reportIdle();  // nobody listens: nothing happens
  int calls = 0;
  std::shared_ptr<zem::flow::IdleListener> listener;
  listener = std::make_shared<zem::flow::IdleListener>([&] {
    ++calls;
    // It may wish again from inside the call; that wish is for the next report.
    if (calls == 1) zem::flow::whenIdle(listener);
  });
  zem::flow::whenIdle(listener);
  zem::flow::whenIdle(listener);  // already listening: still one call
  zem::flow::reportIdle();
  EXPECT_EQ(calls, 1);
  zem::flow::reportIdle();
  EXPECT_EQ(calls, 2);
  zem::flow::reportIdle();
  EXPECT_EQ(calls, 2) << "no wish, no call";

  zem::flow::whenIdle(listener);
  std::weak_ptr<zem::flow::IdleListener> gone = listener;
  listener.reset();
  EXPECT_TRUE(gone.expired()) << "the report keeps no listener alive";
  zem::flow::reportIdle();
  EXPECT_EQ(calls, 2);
  zem::flow::whenIdle(nullptr);
}

}  // namespace
