// Where work readied on a pool worker runs: on that worker, after its
// current work, unless the worker can't get to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/dispatch_hooks.h"
#include "tests/platform/dispatch_test_kit.h"
#include "tests/support/wait.h"

namespace zem::dispatch {
namespace {

constexpr int64_t kLong = 60 * kNsecPerSec;  // "surely happens" bound

using kit::in;
using kit::Ref;
using kit::Signal;

// What ran, in order, and on which thread.
struct Trace {
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> steps;
  void operator()(int step) {
    std::lock_guard lock(mutex);
    steps.emplace_back(step, std::this_thread::get_id());
  }
};

uint64_t handedOn() { return poolStatistics().handedOn; }

// An item readies work items, a serial queue with two items and another
// serial queue's item: they run on its thread once it is done, the work
// items first, then the queues in the order readied, and a queue's second
// item only after the work items its first one readied. (Only where the pool
// handed nothing on meanwhile, which it does for a worker that stood still
// for several milliseconds: a very busy machine may preempt it that long.)
TEST(DispatchRunQueue, WorkReadiedOnAWorkerRunsThereAfterItWorkOfTheWorkBeforeNewQueues) {
  Ref<Queue> first(queueCreate("test.run-queue.first"));
  Ref<Queue> second(queueCreate("test.run-queue.second"));
  for (int attempt = 0; attempt < 20; ++attempt) {
    Trace trace;
    Signal done;
    uint64_t handedBefore = handedOn();
    async(globalQueue(), [&] {
      trace(0);
      async(first, [&] {
        trace(3);
        async(globalQueue(), [&] { trace(4); });
      });
      async(first, [&] { trace(6); });
      async(second, [&] {
        trace(5);
        done();
      });
      async(globalQueue(), [&] { trace(1); });
      async(globalQueue(), [&] { trace(2); });
    });
    ASSERT_TRUE(done.wait());
    sync(first, [] {});
    if (handedOn() != handedBefore) continue;
    std::lock_guard lock(trace.mutex);
    ASSERT_EQ(trace.steps.size(), 7u);
    // 0, the work items 1 2, the first queue's item 3 and what it readied
    // (4), then the second queue (5) before the first queue's next item (6).
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(trace.steps[i].first, i);
      EXPECT_EQ(trace.steps[i].second, trace.steps[0].second) << "step " << i << " moved to another thread";
    }
    return;
  }
  ADD_FAILURE() << "the pool handed work on in every attempt";
}

// Work that the readying worker would only get to after a wait, which the
// work itself ends, runs on another thread meanwhile: the worker hands its
// run queue on as it begins a wait inside the layer, and the pool's monitor
// does the same for one that waits outside it (asleep in the kernel) or runs
// on and on (here, spinning).
TEST(DispatchRunQueue, WorkBehindAWorkerThatWaitsOrRunsOnIsHandedOn) {
  enum Wait { kInsideTheLayer, kAsleepOutsideIt, kRunningOn };
  for (Wait wait : {kInsideTheLayer, kAsleepOutsideIt, kRunningOn}) {
    SCOPED_TRACE(wait == kInsideTheLayer ? "inside the layer" : wait == kAsleepOutsideIt ? "asleep" : "running on");
    // `left`: the readied item is done with everything here, which is
    // otherwise gone once the waiter finished (it need not wait for `ran`).
    Signal ran, finished, left;
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> readiedRan{false};
    std::thread::id waiter, runner;
    uint64_t handedBefore = handedOn();
    async(globalQueue(), [&] {
      waiter = std::this_thread::get_id();
      async(globalQueue(), [&] {
        runner = std::this_thread::get_id();
        {
          std::lock_guard lock(mutex);
          readiedRan = true;
        }
        cv.notify_all();
        ran();
        left();
      });
      if (wait == kInsideTheLayer) {
        EXPECT_TRUE(ran.wait());
      } else if (wait == kAsleepOutsideIt) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return readiedRan.load(); }));
      } else {
        EXPECT_TRUE(test::waitUntil([&] { return readiedRan.load(); }, std::chrono::seconds(60),
                                    std::chrono::microseconds(0)));
      }
      finished();
    });
    ASSERT_TRUE(finished.wait());
    ASSERT_TRUE(left.wait());
    EXPECT_NE(waiter, runner);
    EXPECT_GT(handedOn(), handedBefore);
  }
}

// Every processor runs a loop that readies its own next item: each worker's
// run queue is never empty. Work handed to the pool from outside still gets
// a turn, as the loops hand their run queues on after a number of items in a
// row while it waits. (The pool's last resort, a thread more for work that
// waited long, is held off: it would let the work in regardless.)
TEST(DispatchRunQueue, LoopsThatFeedTheirRunQueuesLetWaitingWorkIn) {
  const int processors = int(poolStatistics().processors);
  hooks::holdLongWaitGrowth(true);
  struct Unhold {
    ~Unhold() { hooks::holdLongWaitGrowth(false); }
  } unhold;
  std::atomic<bool> stop{false};
  std::atomic<int> looping{0};
  Ref<Group> loops(groupCreate());
  struct Loop {
    std::atomic<bool> *stop;
    Group *group;
    static void step(void *context) {
      auto *loop = static_cast<Loop *>(context);
      if (loop->stop->load()) return;
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
      groupAsync(loop->group, globalQueue(), [loop] { step(loop); });
    }
  };
  std::vector<Loop> state(processors, Loop{&stop, loops});
  for (int i = 0; i < processors; ++i)
    groupAsync(loops, globalQueue(), [&, i] {
      looping++;
      Loop::step(&state[i]);
    });
  ASSERT_TRUE(test::waitUntil([&] { return looping.load() == processors; }));
  Signal outsider;
  async(globalQueue(), [&] { outsider(); });
  EXPECT_TRUE(outsider.wait());
  stop = true;
  ASSERT_EQ(groupWait(loops, in(kLong)), 0);
}

// Once nothing waits anywhere, the pool's monitor rests: no wake-ups at all
// for as long as nothing comes, however much ran on run queues before.
TEST(DispatchRunQueue, TheMonitorRestsOnceNothingWaits) {
  Signal done;
  async(globalQueue(), [&] {
    for (int i = 0; i < 100; ++i) async(globalQueue(), [] {});
    async(globalQueue(), [&] { done(); });
  });
  ASSERT_TRUE(done.wait());
  // It looks a few times after the work, slowly, then sleeps.
  uint64_t before = poolStatistics().monitorWakeups;
  ASSERT_TRUE(test::waitUntil([] { return poolStatistics().monitorResting; }))
      << poolStatistics().monitorWakeups - before << " wake-ups and counting";
  uint64_t resting = poolStatistics().monitorWakeups;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(poolStatistics().monitorWakeups, resting);
}

}  // namespace
}  // namespace zem::dispatch
