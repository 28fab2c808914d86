#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_hooks.h"
#include "tests/platform/dispatch_test_kit.h"
#include "tests/support/wait.h"

namespace zem::dispatch {
namespace {

constexpr int64_t kLong = 10 * kNsecPerSec;  // "surely happens" bound

using kit::in;
using kit::Ref;
using kit::Signal;
Time inWall(int64_t nanoseconds) { return walltime(nullptr, nanoseconds); }

// ---- Serial queues ------------------------------------------------------------

TEST(DispatchSerialQueue, RunsInOrderOneAtATime) {
  Ref<Queue> queue(queueCreate("test.serial"));
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::mutex orderMutex;
  // Four threads post at once: each one's work stays in its own order, and no
  // two items ever run together.
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        async(queue, [&, value = t * 1000 + i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          {
            std::lock_guard lock(orderMutex);
            order.push_back(value);
          }
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto &p : posters) p.join();
  sync(queue, [] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 2000u);
  int last[4] = {-1, -1, -1, -1};
  for (int value : order) {
    EXPECT_GT(value % 1000, last[value / 1000]);
    last[value / 1000] = value % 1000;
  }
}

TEST(DispatchSerialQueue, SyncRunsOnCallerAfterEarlierWorkAndHoldsTheQueue) {
  Ref<Queue> queue(queueCreate("test.sync"));
  Signal started;
  Ref<Semaphore> gate(semaphoreCreate(0));
  std::vector<int> order;
  async(queue, [&] {
    started();
    semaphoreWait(gate, kTimeForever);
    order.push_back(1);
  });
  ASSERT_TRUE(started.wait());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    semaphoreSignal(gate);
  });
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  Queue *current = nullptr;
  sync(queue, [&] {
    ranOn = std::this_thread::get_id();
    current = currentQueue();
    order.push_back(2);
    // Work queued now waits until this sync returns.
    async(queue, [&] { order.push_back(4); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    order.push_back(3);
  });
  releaser.join();
  EXPECT_EQ(ranOn, caller);
  EXPECT_EQ(current, queue.object);
  EXPECT_EQ(currentQueue(), nullptr);
  sync(queue, [] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// trySyncF runs on the caller only while the queue is idle, holding it as a
// sync does, and never waits.
TEST(DispatchSerialQueue, TrySyncRunsOnlyOnAnIdleQueue) {
  Ref<Queue> queue(queueCreate("test.try"));
  struct Seen {
    std::thread::id thread;
    Queue *current = nullptr;
    bool nested = false;
  } seen;
  ASSERT_TRUE(trySyncF(queue, &seen, [](void *context) {
    auto *seen = static_cast<Seen *>(context);
    seen->thread = std::this_thread::get_id();
    seen->current = currentQueue();
    // Held by this thread: a nested try refuses rather than runs inside.
    seen->nested = trySyncF(currentQueue(), nullptr, [](void *) {});
  }));
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.current, queue.object);
  EXPECT_FALSE(seen.nested);
  EXPECT_FALSE(trySyncF(globalQueue(), nullptr, [](void *) {})) << "only serial queues";

  // While work runs on it, the queue is not idle.
  Signal blockerRuns;
  Ref<Semaphore> release(semaphoreCreate(0));
  async(queue, [&] {
    blockerRuns();
    semaphoreWait(release, kTimeForever);
  });
  ASSERT_TRUE(blockerRuns.wait());
  bool ran = false;
  EXPECT_FALSE(trySyncF(queue, &ran, [](void *context) { *static_cast<bool *>(context) = true; }));
  EXPECT_FALSE(ran);
  semaphoreSignal(release);
  sync(queue, [] {});
}

// Async work, syncs and tries from several threads at once, as events
// fired where they run: a sync or try that finds the queue idle takes and
// gives it up without its lock, so work added while it gives the queue up
// must still be drained. Each thread's work runs in the order it was
// given, a try runs only when it says so, no two run together, and
// nothing is left behind on the queue.
TEST(DispatchSerialQueue, AsyncSyncAndTryFromManyThreadsKeepEachThreadsOrderAndLoseNothing) {
  Ref<Queue> queue(queueCreate("test.mixed"));
  constexpr int kThreads = 4, kSteps = 3000;
  std::mutex logMutex;
  std::vector<std::vector<int>> ran(kThreads);
  std::vector<std::vector<int>> expected(kThreads);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  struct Step {
    std::mutex *logMutex;
    std::vector<int> *ran;
    std::atomic<int> *running;
    std::atomic<bool> *overlapped;
    int value;
  };
  auto record = [](void *context) {
    auto *step = static_cast<Step *>(context);
    if (step->running->fetch_add(1) != 0) *step->overlapped = true;
    {
      std::lock_guard lock(*step->logMutex);
      step->ran->push_back(step->value);
    }
    step->running->fetch_sub(1);
  };
  std::vector<std::vector<Step>> steps(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kSteps; ++i) steps[t].push_back({&logMutex, &ran[t], &running, &overlapped, i});
  Signal done[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        Step *step = &steps[t][i];
        switch (i % 3) {
          case 0:
            asyncF(queue, step, record);
            expected[t].push_back(i);
            break;
          case 1:
            if (trySyncF(queue, step, record)) expected[t].push_back(i);
            break;
          default:
            syncF(queue, step, record);
            expected[t].push_back(i);
        }
      }
      asyncF(queue, &done[t], [](void *signal) { (*static_cast<Signal *>(signal))(); });
    });
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(done[t].wait()) << "work was left waiting on the queue";
  sync(queue, [] {});
  EXPECT_FALSE(overlapped);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ran[t], expected[t]) << "thread " << t;
}

TEST(DispatchSerialQueue, SyncFromPoolThreadsAndNestedSync) {
  Ref<Queue> queue(queueCreate("test.nested"));
  constexpr int kCallers = 16;
  std::atomic<int> inside{0}, total{0};
  std::atomic<bool> overlapped{false};
  Ref<Group> group(groupCreate());
  for (int i = 0; i < kCallers; ++i) {
    groupAsync(group, globalQueue(), [&] {
      sync(queue, [&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        // A sync to the queue this thread already holds runs at once.
        sync(queue, [&] { total.fetch_add(1); });
        inside.fetch_sub(1);
      });
    });
  }
  ASSERT_EQ(groupWait(group, in(kLong)), 0);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(total.load(), kCallers);
}

TEST(DispatchSerialQueue, AsyncFAndCurrentQueue) {
  Ref<Queue> queue(queueCreate("test.current", QueueAttribute::SerialInteractive));
  EXPECT_STREQ(queueLabel(queue), "test.current");
  struct Context {
    Queue *seen = nullptr;
    Signal done;
  } context;
  asyncF(queue, &context, [](void *c) {
    auto *ctx = static_cast<Context *>(c);
    ctx->seen = currentQueue();
    ctx->done();
  });
  ASSERT_TRUE(context.done.wait());
  EXPECT_EQ(context.seen, queue.object);

  Queue *seenGlobal = nullptr;
  Signal done;
  async(globalQueue(Priority::High), [&] {
    seenGlobal = currentQueue();
    done();
  });
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(seenGlobal, globalQueue(Priority::High));
}

// Work queued in a room of its own record may free that record as it runs:
// the queue reads nothing of the room once the work has started (the
// address checker build sees any later read). Order on a serial queue holds
// across rooms and ordinary items, and a throwing one is reported like any.
TEST(DispatchSerialQueue, WorkInACallersRoomMayFreeItsRecord) {
  struct Record {
    CallRoom room;
    std::vector<int> *order;
    std::mutex *mutex;  // concurrent work runs side by side
    int number;
    bool throws;
  };
  auto run = [](void *context) {
    auto *record = static_cast<Record *>(context);
    {
      std::lock_guard lock(*record->mutex);
      record->order->push_back(record->number);
    }
    bool throws = record->throws;
    delete record;
    if (throws) throw std::runtime_error("room");
  };
  for (QueueAttribute attribute : {QueueAttribute::Serial, QueueAttribute::Concurrent}) {
    Ref<Queue> queue(queueCreate("test.room", attribute));
    std::vector<int> order;
    std::mutex mutex;
    constexpr int kItems = 200;
    testing::internal::CaptureStderr();
    for (int i = 0; i < kItems; ++i) {
      if (i % 3 == 2) {
        async(queue, [&order, &mutex, i] {
          std::lock_guard lock(mutex);
          order.push_back(i);
        });
      } else {
        auto *record = new Record{{}, &order, &mutex, i, i == 100};
        asyncF(queue, &record->room, record, run);
      }
    }
    barrierSync(queue, [] {});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("in work on queue \"test.room\": room"), std::string::npos) << err;
    ASSERT_EQ(order.size(), static_cast<size_t>(kItems));
    if (attribute == QueueAttribute::Serial) {
      for (int i = 0; i < kItems; ++i) EXPECT_EQ(order[i], i);
    } else {
      std::sort(order.begin(), order.end());
      EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
    }
  }
}

TEST(DispatchSerialQueue, ExceptionInWorkIsReportedAndLaterWorkRuns) {
  Ref<Queue> queue(queueCreate("test.throws"));
  testing::internal::CaptureStderr();
  async(queue, [] { throw std::runtime_error("boom"); });
  bool ran = false;
  async(queue, [&] { ran = true; });
  sync(queue, [] {});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran);
  EXPECT_NE(err.find("Error: uncaught exception in work on queue \"test.throws\": boom"), std::string::npos) << err;
}

// ---- Concurrent queues ----------------------------------------------------------

TEST(DispatchConcurrent, BlockedPoolStillRunsNewWork) {
  // Every item blocks until the last one runs: the pool must grow past its
  // blocked threads rather than wait for them.
  constexpr int kBlocked = 200;
  Ref<Semaphore> gate(semaphoreCreate(0));
  Ref<Group> group(groupCreate());
  for (int i = 0; i < kBlocked; ++i) groupAsync(group, globalQueue(), [&] { semaphoreWait(gate, kTimeForever); });
  async(globalQueue(), [&] {
    for (int i = 0; i < kBlocked; ++i) semaphoreSignal(gate);
  });
  EXPECT_EQ(groupWait(group, in(kLong)), 0);
}

TEST(DispatchConcurrent, PrivateQueueRunsTogetherAndBarrierSeparates) {
  Ref<Queue> queue(queueCreate("test.concurrent", QueueAttribute::Concurrent));
  // Two items meet: they can only both finish if they run at the same time.
  Ref<Semaphore> a(semaphoreCreate(0)), b(semaphoreCreate(0));
  std::atomic<int> met{0};
  async(queue, [&] {
    semaphoreSignal(a);
    if (semaphoreWait(b, in(kLong)) == 0) met++;
  });
  async(queue, [&] {
    semaphoreSignal(b);
    if (semaphoreWait(a, in(kLong)) == 0) met++;
  });
  std::atomic<int> later{0};
  int seenByBarrier = -1;
  std::thread::id barrierThread;
  barrierSync(queue, [&] {
    seenByBarrier = met.load();
    barrierThread = std::this_thread::get_id();
  });
  EXPECT_EQ(seenByBarrier, 2);
  EXPECT_EQ(barrierThread, std::this_thread::get_id());

  // Work queued while a barrier runs waits for it.
  Signal inBarrier;
  Ref<Semaphore> leaveBarrier(semaphoreCreate(0));
  std::thread barrierCaller([&] {
    barrierSync(queue, [&] {
      inBarrier();
      semaphoreWait(leaveBarrier, kTimeForever);
    });
  });
  ASSERT_TRUE(inBarrier.wait());
  Signal laterRan;
  async(queue, [&] {
    later++;
    laterRan();
  });
  EXPECT_FALSE(laterRan.wait(20 * kNsecPerMsec));
  semaphoreSignal(leaveBarrier);
  EXPECT_TRUE(laterRan.wait());
  barrierCaller.join();
  EXPECT_EQ(later.load(), 1);

  // A plain sync runs on the caller while other work on the queue still runs.
  Signal blockerStarted;
  Ref<Semaphore> releaseBlocker(semaphoreCreate(0));
  async(queue, [&] {
    blockerStarted();
    semaphoreWait(releaseBlocker, kTimeForever);
  });
  ASSERT_TRUE(blockerStarted.wait());
  std::thread::id syncThread;
  sync(queue, [&] { syncThread = std::this_thread::get_id(); });
  EXPECT_EQ(syncThread, std::this_thread::get_id());
  semaphoreSignal(releaseBlocker);
  barrierSync(queue, [] {});
}

// ---- The pool's thread rules -----------------------------------------------------

using Clock = std::chrono::steady_clock;

// Tracks how many items run at once.
struct Concurrency {
  std::atomic<int> now{0}, peak{0};
  void enter() {
    int n = now.fetch_add(1) + 1;
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
  }
  void leave() { now.fetch_sub(1); }
};

// Queues `count` busy items into `group`: each counted in `busy` (and in
// `started`, when given, as it starts) while it holds on until `release`,
// 10 s at most.
void queueBusyItems(Group *group, int count, Concurrency &busy, const std::atomic<bool> &release,
                    std::atomic<int> *started = nullptr) {
  for (int i = 0; i < count; ++i) {
    groupAsync(group, globalQueue(), [&busy, &release, started] {
      busy.enter();
      if (started) ++*started;
      auto until = Clock::now() + std::chrono::seconds(10);
      while (!release.load() && Clock::now() < until) std::this_thread::yield();
      busy.leave();
    });
  }
}

// Holds off the pool's last resort against workers that spin waiting for
// queued work (a thread let in after a long wait with no progress), which a
// slow machine brings on at any time, so that a test sees the other rules.
struct HeldLongWaitGrowth {
  HeldLongWaitGrowth() { hooks::holdLongWaitGrowth(true); }
  ~HeldLongWaitGrowth() { hooks::holdLongWaitGrowth(false); }
};

TEST(DispatchPool, CpuBoundBurstRunsOnEveryProcessorAndNoMore) {
  const int processors = int(poolStatistics().processors);
  ASSERT_GE(processors, 1);
  size_t threadsBefore = poolStatistics(true).threads;
  HeldLongWaitGrowth heldGrowth;
  // Busy items that hold on until released: a processor each, and no more.
  Concurrency running;
  std::atomic<bool> release{false};
  Ref<Group> group(groupCreate());
  queueBusyItems(group, 3 * processors, running, release);
  EXPECT_TRUE(test::waitUntil([&] { return running.now.load() >= processors; }, std::chrono::seconds(60), {}))
      << running.now.load() << " of " << processors << " items running";
  // Time for more to start, were the pool to let them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  ASSERT_EQ(groupWait(group, in(kLong)), 0);
  EXPECT_EQ(running.peak.load(), processors);
  EXPECT_LE(poolStatistics().peakThreads, std::max<size_t>(threadsBefore, size_t(processors) + 1));
}

// Fills every processor with default-priority work that spins until `release`,
// queues default work behind it, then posts one item to `urgent`: it must run
// while the burst still runs, before any of the queued default work. The
// pool's last resort against spinning work (a thread let in after a long wait
// with no progress) is held off meanwhile: it must not be what serves the
// item, and a slow machine must not make it look so. Were the item not let
// in, the spinners would give up after a minute and the item run only then.
void expectServedBeforeQueuedWork(Queue *urgent) {
  const int processors = int(poolStatistics().processors);
  HeldLongWaitGrowth heldGrowth;
  constexpr auto kGiveUp = std::chrono::seconds(60);
  std::atomic<bool> release{false}, gaveUp{false};
  std::atomic<int> spinning{0}, queuedStarted{0};
  Ref<Group> group(groupCreate());
  for (int i = 0; i < processors; ++i) {
    groupAsync(group, globalQueue(), [&] {
      spinning++;
      // Busy, never asleep (the pool would take it as blocked), but yielding
      // so that a loaded machine still runs everything else.
      auto until = Clock::now() + kGiveUp;
      while (!release.load()) {
        if (Clock::now() > until) {
          gaveUp = true;
          break;
        }
        std::this_thread::yield();
      }
    });
  }
  while (spinning.load() < processors) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) groupAsync(group, globalQueue(), [&] { queuedStarted++; });
  Signal ran;
  int queuedBefore = -1;
  bool burstOver = true;
  async(urgent, [&] {
    queuedBefore = queuedStarted.load();
    burstOver = gaveUp.load();
    release = true;
    ran();
  });
  // Late or not, the item runs once the spinners give up.
  ASSERT_TRUE(ran.wait(2 * std::chrono::duration_cast<std::chrono::nanoseconds>(kGiveUp).count()));
  release = true;
  ASSERT_EQ(groupWait(group, in(kLong)), 0);
  EXPECT_EQ(queuedBefore, 0);
  EXPECT_FALSE(burstOver);
}

TEST(DispatchPool, HighPriorityAndInteractiveWorkGetThroughABurstFirst) {
  expectServedBeforeQueuedWork(globalQueue(Priority::High));
  Ref<Queue> interactive(queueCreate("test.interactive", QueueAttribute::SerialInteractive));
  expectServedBeforeQueuedWork(interactive);
}

// Many more items than processors wait for one another, each in its own way;
// they can only all arrive if each waiting worker is replaced.
TEST(DispatchPool, WaitingWorkersAreReplacedWhetherTheLayerSeesTheWaitOrNot) {
  const int items = 3 * int(poolStatistics().processors) + 2;
  struct Kind {
    const char *name;
    bool layerSeesIt;
    // Waits until `open()` is true, given the means to wake.
    std::function<void(std::function<bool()> open, Semaphore *gate, Group *group, std::condition_variable &cv,
                       std::mutex &mutex)>
        wait;
  };
  Ref<Queue> busy(queueCreate("test.busy"));
  const Kind kinds[] = {
      {"semaphore", true, [](auto, Semaphore *gate, Group *, auto &, auto &) { semaphoreWait(gate, kTimeForever); }},
      {"group", true, [](auto, Semaphore *, Group *group, auto &, auto &) { groupWait(group, kTimeForever); }},
      {"sync to a busy queue", true,
       [&](auto, Semaphore *, Group *, auto &, auto &) { sync(busy, [] {}); }},
      {"bracketed lock", true,
       [](std::function<bool()> open, Semaphore *, Group *, std::condition_variable &cv, std::mutex &mutex) {
         BlockingScope blocking;
         std::unique_lock lock(mutex);
         cv.wait(lock, open);
       }},
      {"unbracketed lock", false,
       [](std::function<bool()> open, Semaphore *, Group *, std::condition_variable &cv, std::mutex &mutex) {
         std::unique_lock lock(mutex);
         cv.wait(lock, open);
       }},
  };
  for (const Kind &kind : kinds) {
    SCOPED_TRACE(kind.name);
    Ref<Semaphore> gate(semaphoreCreate(0));
    Ref<Group> group(groupCreate()), done(groupCreate());
    std::condition_variable cv;
    std::mutex mutex;
    bool opened = false;
    std::function<bool()> open = [&] { return opened; };
    groupEnter(group);
    // The busy queue is held until the gate opens (and counted as blocked).
    bool holdBusy = kind.layerSeesIt;
    if (holdBusy) async(busy, [&] { semaphoreWait(gate, kTimeForever); });
    std::atomic<int> arrived{0};
    for (int i = 0; i < items; ++i) {
      groupAsync(done, globalQueue(), [&] {
        arrived++;
        kind.wait(open, gate, group, cv, mutex);
      });
    }
    EXPECT_TRUE(test::waitUntil([&] { return arrived.load() >= items; }))
        << arrived.load() << " of " << items << " items arrived";
    // The layer counts what it sees: only those let threads in at once.
    size_t blocked = kind.layerSeesIt ? size_t(items) + 1 : 0u;
    test::waitUntil([&] { return poolStatistics().blocked >= blocked; }, std::chrono::seconds(60), {});
    EXPECT_EQ(poolStatistics().blocked, blocked);
    groupLeave(group);
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    cv.notify_all();
    for (int i = 0; i <= items; ++i) semaphoreSignal(gate);
    ASSERT_EQ(groupWait(done, in(kLong)), 0);
    sync(busy, [] {});
    while (semaphoreWait(gate, kTimeNow) == 0) {
    }
  }
}

// Workers asleep outside the layer's waits hold every processor's slot while
// a stream of high-priority items keeps starting beside them: that stream
// must not hide that the default work queued behind the sleepers never
// starts.
TEST(DispatchPool, SleepersAreNoticedWhileHighPriorityWorkKeepsStarting) {
  const int processors = int(poolStatistics().processors);
  std::mutex mutex;
  std::condition_variable cv;
  bool queuedRan = false;
  std::atomic<int> asleep{0};
  std::atomic<bool> gaveUp{false};
  Ref<Group> group(groupCreate());
  for (int i = 0; i < processors; ++i) {
    groupAsync(group, globalQueue(), [&] {
      asleep++;
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return queuedRan; })) gaveUp = true;
    });
  }
  while (asleep.load() < processors) std::this_thread::yield();
  // Chains of short high-priority items, each posting the next, so that some
  // start between any two looks of the pool.
  std::atomic<bool> streaming{true};
  Ref<Group> stream(groupCreate());
  std::function<void()> link = [&] {
    if (streaming.load()) groupAsync(stream, globalQueue(Priority::High), link);
  };
  for (int chain = 0; chain < 4; ++chain) groupAsync(stream, globalQueue(Priority::High), link);
  Signal ran;
  async(globalQueue(), [&] {
    {
      std::lock_guard lock(mutex);
      queuedRan = true;
    }
    cv.notify_all();
    ran();
  });
  EXPECT_TRUE(ran.wait(2 * kLong));
  streaming = false;
  ASSERT_EQ(groupWait(stream, in(kLong)), 0);
  ASSERT_EQ(groupWait(group, in(kLong)), 0);
  EXPECT_FALSE(gaveUp) << "the queued work ran only once the sleepers had given up";
}

// Every running worker spins (no sleep to notice) until an item queued behind
// them runs: only the pool's long no-progress rule lets it in, and a stream of
// high-priority items starting beside them must not hide that nothing of the
// spinners' own priority starts.
void expectSpinnersGetTheWorkTheyWaitFor(bool beside) {
  const int processors = int(poolStatistics().processors);
  std::atomic<bool> queuedRan{false};
  std::atomic<int> spinning{0};
  Ref<Group> group(groupCreate());
  for (int i = 0; i < processors; ++i) {
    groupAsync(group, globalQueue(), [&] {
      spinning++;
      auto until = Clock::now() + std::chrono::seconds(20);
      while (!queuedRan.load() && Clock::now() < until) std::this_thread::yield();
    });
  }
  while (spinning.load() < processors) std::this_thread::yield();
  std::atomic<bool> streaming{beside};
  Ref<Group> stream(groupCreate());
  std::function<void()> link = [&] {
    if (streaming.load()) groupAsync(stream, globalQueue(Priority::High), link);
  };
  for (int chain = 0; beside && chain < 4; ++chain) groupAsync(stream, globalQueue(Priority::High), link);
  Signal ran;
  async(globalQueue(), [&] {
    queuedRan = true;
    ran();
  });
  EXPECT_TRUE(ran.wait());
  queuedRan = true;
  streaming = false;
  ASSERT_EQ(groupWait(stream, in(kLong)), 0);
  ASSERT_EQ(groupWait(group, in(kLong)), 0);
}

TEST(DispatchPool, WorkSpinningForQueuedWorkGetsItInTheEnd) {
  expectSpinnersGetTheWorkTheyWaitFor(false);
  expectSpinnersGetTheWorkTheyWaitFor(true);
}

// Every processor is held by a worker waiting for an item queued behind it,
// asleep outside the layer's waits or spinning, and the pool lets a thread in
// for the item (for the sleepers, or after the long wait). The item queues a
// CPU-bound burst, which is all the queue then holds, and the holders go: the
// threads let in for them go with them, at once, so that busy work (spinners
// and burst) never holds more than every processor.
void expectThreadsLetInLeaveWithTheirCause(bool asleep) {
  const int processors = int(poolStatistics().processors);
  constexpr auto kGiveUp = std::chrono::seconds(60);
  // The long-wait rule is held off for the sleepers, so that they are what
  // lets the item in; for the spinners it is that rule, held off only once
  // the item runs, so that the burst's own wait lets no thread in.
  std::optional<HeldLongWaitGrowth> heldGrowth;
  if (asleep) heldGrowth.emplace();
  std::mutex mutex;
  std::condition_variable cv;
  bool let = false;
  std::atomic<bool> letSpinners{false};
  std::atomic<int> holding{0};
  Concurrency busy;
  Ref<Group> holders(groupCreate());
  for (int i = 0; i < processors; ++i) {
    groupAsync(holders, globalQueue(), [&] {
      holding++;
      if (asleep) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, kGiveUp, [&] { return let; });
        return;
      }
      busy.enter();
      auto until = Clock::now() + kGiveUp;
      while (!letSpinners.load() && Clock::now() < until) std::this_thread::yield();
      busy.leave();
    });
  }
  while (holding.load() < processors) std::this_thread::yield();
  std::atomic<bool> release{false};
  std::atomic<int> burstStarted{0};
  Ref<Group> burst(groupCreate());
  Signal ran;
  async(globalQueue(), [&] {
    if (!asleep) heldGrowth.emplace();
    queueBusyItems(burst, 3 * processors, busy, release, &burstStarted);
    ran();
  });
  // Late or not, the item runs once the holders give up.
  ASSERT_TRUE(ran.wait(2 * std::chrono::duration_cast<std::chrono::nanoseconds>(kGiveUp).count()));
  {
    std::lock_guard lock(mutex);
    let = true;
  }
  cv.notify_all();
  letSpinners = true;
  ASSERT_EQ(groupWait(holders, in(kLong)), 0);
  EXPECT_TRUE(test::waitUntil([&] { return burstStarted.load() >= processors; }, std::chrono::seconds(60), {}))
      << burstStarted.load() << " of " << processors << " burst items started";
  // Time for more to start, were the pool to let them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  ASSERT_EQ(groupWait(burst, in(kLong)), 0);
  EXPECT_EQ(busy.peak.load(), processors);
}

// A look of the pool's monitor that falls between the sleepers waking and
// their items ending hides a stale allowance, and a loaded machine makes that
// window long: a few rounds each.
TEST(DispatchPool, ThreadsLetInForWaitingWorkersLeaveWithTheirCause) {
  for (bool asleep : {true, false}) {
    SCOPED_TRACE(asleep ? "sleepers that wake and finish" : "spinners whose queued work ran");
    for (int round = 0; round < 3 && !HasFailure(); ++round) expectThreadsLetInLeaveWithTheirCause(asleep);
  }
}

// A worker the pool let a thread in for while it slept outside the layer's
// waits, that then waits inside one, already gives its place up by that
// wait: the thread let in for its sleep goes at once, so that busy work
// never holds more than every processor.
TEST(DispatchPool, ASleeperThatWaitsInsideTheLayerGivesUpTheThreadLetInForIt) {
  const int processors = int(poolStatistics().processors);
  HeldLongWaitGrowth heldGrowth;
  std::mutex mutex;
  std::condition_variable cv;
  bool let = false;
  std::atomic<int> holding{0};
  Ref<Semaphore> bracketed(semaphoreCreate(0));
  Ref<Group> holders(groupCreate());
  for (int i = 0; i < processors; ++i) {
    groupAsync(holders, globalQueue(), [&] {
      holding++;
      {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return let; });
      }
      semaphoreWait(bracketed, in(60 * kNsecPerSec));
    });
  }
  while (holding.load() < processors) std::this_thread::yield();
  Concurrency busy;
  std::atomic<bool> release{false};
  std::atomic<int> burstStarted{0};
  Ref<Group> burst(groupCreate());
  queueBusyItems(burst, 3 * processors, busy, release, &burstStarted);
  // The sleepers let as many in.
  EXPECT_TRUE(test::waitUntil([&] { return burstStarted.load() >= processors; }, std::chrono::seconds(60), {}));
  {
    std::lock_guard lock(mutex);
    let = true;
  }
  cv.notify_all();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int peak = busy.peak.load();
  for (int i = 0; i < processors; ++i) semaphoreSignal(bracketed);
  ASSERT_EQ(groupWait(holders, in(kLong)), 0);
  release = true;
  ASSERT_EQ(groupWait(burst, in(kLong)), 0);
  EXPECT_EQ(peak, processors);
}

// Run in processes of their own, so that no pool or timer thread exists yet.
// Their timers are set far enough ahead not to be due yet when armed, even
// on a busy machine: a timer due at once goes straight to its queue.
constexpr int64_t kArmAhead = 200 * kNsecPerMsec;

// The next `refusals` thread starts fail, whichever thread asks: the worker,
// then the monitor that would try it again, and so on.
void workAfterRefusedThreads(int refusals) {
  hooks::failThreadStarts(refusals);
  Signal ran;
  async(globalQueue(), [&] { ran(); });
  // No later submit comes: the pool tries again by itself.
  exit(ran.wait() ? 0 : 1);
}

void aTimerAfterRefusedThreads(int refusals) {
  hooks::failThreadStarts(refusals);
  Ref<Queue> queue(queueCreate("test.refused"));
  Signal fired;
  after(in(kArmAhead), queue, [&] { fired(); });
  // No later timer comes: the timer thread is tried again by itself.
  exit(fired.wait() ? 0 : 1);
}

void timersAfterARefusedTimerThread() {
  hooks::failThreadStarts(1);
  Ref<Queue> queue(queueCreate("test.refused"));
  Signal first;
  Signal second;
  after(in(kArmAhead), queue, [&] { first(); });
  after(in(kArmAhead), queue, [&] { second(); });
  exit(first.wait() && second.wait() ? 0 : 1);
}

// Every start is refused, the retries included, until the system gives
// threads again: the next timer and the next submit try again.
void timersAndWorkOnceTheRetriesRanOut() {
  hooks::failThreadStarts(1 << 20);
  Ref<Queue> queue(queueCreate("test.refused"));
  Signal fired[2], ran[2];
  after(in(kArmAhead), queue, [&] { fired[0](); });
  async(globalQueue(), [&] { ran[0](); });
  hooks::failThreadStarts(0);
  after(in(kArmAhead), queue, [&] { fired[1](); });
  async(globalQueue(), [&] { ran[1](); });
  for (int i = 0; i < 2; ++i)
    if (!fired[i].wait() || !ran[i].wait()) exit(1);
  exit(0);
}

// The process ends while the pool's monitor tries again at a timer thread
// that the system keeps refusing.
void exitWhileThreadsAreRefused() {
  hooks::failThreadStarts(1);
  Signal ran;
  async(globalQueue(), [&] { ran(); });  // its refused worker starts the monitor
  if (!ran.wait()) exit(1);
  hooks::failThreadStarts(1 << 20);
  Ref<Queue> queue(queueCreate("test.refused"));
  after(in(kArmAhead), queue, [] {});
  exit(0);
}

// A timer resumed while the system refuses the timer thread and then the
// pool's monitor: the thread that resumed it tries the monitor again, backing
// off, and must not hold the timer's lock meanwhile, or whoever touches the
// timer waits out its tries.
TimerSource *gRefusedTimer;
std::atomic<int> gRefusalsSeen{0};
std::atomic<bool> gTimerLockFree{false};

void probeTimerLockOnTheMonitorRetry() {
  // The timer thread, the monitor, then the first try again at the monitor.
  if (++gRefusalsSeen != 3) return;
  static std::atomic<bool> got{false};
  std::thread([] {
    timerTestCancel(gRefusedTimer);
    got = true;
  }).detach();
  Time deadline = in(kLong);
  while (!got && time(kTimeNow, 0) < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gTimerLockFree = got.load();
}

void aTimerResumedWhileTheMonitorIsRefused() {
  Ref<Queue> queue(queueCreate("test.refused"));
  gRefusedTimer = timerCreate(queue, 0);
  Signal fired;
  timerSetEventHandler(gRefusedTimer, [&] { fired(); });
  timerSet(gRefusedTimer, in(kArmAhead), kTimeForever, 0);
  hooks::setRefusedStartHook(probeTimerLockOnTheMonitorRetry);
  hooks::failThreadStarts(3);
  timerResume(gRefusedTimer);
  if (!gTimerLockFree) {
    std::fprintf(stderr, "the timer's lock was held while the monitor was tried again (%d refusals seen)\n",
                 gRefusalsSeen.load());
    exit(1);
  }
  exit(fired.wait() ? 0 : 2);
}

// Once the tries at a refused monitor ran out, the refusal is no passing one:
// later callers try once each rather than each waiting out tries of its own.
std::atomic<int> gRefusals{0};

void workWhileTheRefusalOutlastsTheTries() {
  hooks::setRefusedStartHook([] { ++gRefusals; });
  hooks::failThreadStarts(1 << 20);
  Signal ran;
  async(globalQueue(), [&] { ran(); });
  // The first one's: a worker, then the monitor and its tries. Each later
  // one's: a worker for each item queued, and the monitor once.
  int first = gRefusals.exchange(0);
  for (int i = 0; i < 2; ++i) {
    async(globalQueue(), [&] { ran(); });
    if (int later = gRefusals.exchange(0); later >= first) {
      std::fprintf(stderr, "refusals: %d for the first submit, %d for a later one\n", first, later);
      exit(1);
    }
  }
  hooks::failThreadStarts(0);
  async(globalQueue(), [&] { ran(); });
  for (int i = 0; i < 4; ++i)
    if (!ran.wait()) exit(2);
  exit(0);
}

TEST(DispatchPool, ThreadsTheSystemRefusesAreStartedOnALaterTry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int refusals : {1, 2, 6}) {
    SCOPED_TRACE(refusals);
    EXPECT_EXIT(workAfterRefusedThreads(refusals), testing::ExitedWithCode(0),
                "Error: couldn't start a worker thread: .*trying again shortly");
    EXPECT_EXIT(aTimerAfterRefusedThreads(refusals), testing::ExitedWithCode(0),
                "Error: couldn't start the timer thread: .*trying again shortly");
  }
  EXPECT_EXIT(timersAfterARefusedTimerThread(), testing::ExitedWithCode(0),
              "Error: couldn't start the timer thread: .*trying again shortly");
  EXPECT_EXIT(timersAndWorkOnceTheRetriesRanOut(), testing::ExitedWithCode(0),
              "Error: couldn't start the timer thread: .*trying again shortly");
  EXPECT_EXIT(exitWhileThreadsAreRefused(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(workWhileTheRefusalOutlastsTheTries(), testing::ExitedWithCode(0),
              "Error: couldn't start the worker pool's monitor thread: .*trying again shortly");
  EXPECT_EXIT(aTimerResumedWhileTheMonitorIsRefused(), testing::ExitedWithCode(0),
              "Error: couldn't start the worker pool's monitor thread: .*trying again shortly");
}

// ---- Semaphores and groups ------------------------------------------------------

TEST(DispatchSemaphore, TimesOutOnBothClocksAndKeepsLaterSignals) {
  Ref<Semaphore> semaphore(semaphoreCreate(0));
  EXPECT_NE(semaphoreWait(semaphore, kTimeNow), 0);
  for (bool wall : {false, true}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(semaphoreWait(semaphore, wall ? inWall(5 * kNsecPerMsec) : in(5 * kNsecPerMsec)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4));
  }
  // The waits that timed out took nothing: one signal is one wait.
  EXPECT_EQ(semaphoreSignal(semaphore), 0);
  EXPECT_EQ(semaphoreWait(semaphore, kTimeNow), 0);
  EXPECT_NE(semaphoreWait(semaphore, kTimeNow), 0);

  Ref<Semaphore> two(semaphoreCreate(2));
  EXPECT_EQ(semaphoreWait(two, kTimeNow), 0);
  EXPECT_EQ(semaphoreWait(two, kTimeNow), 0);
  EXPECT_NE(semaphoreWait(two, kTimeNow), 0);
}

TEST(DispatchSemaphore, SignalWakesAWaiterAcrossThreadsWithoutLosingCounts) {
  // Waiters with short time-outs race signals; every signal must be taken by
  // exactly one wait, whether or not time-outs happened around it.
  Ref<Semaphore> semaphore(semaphoreCreate(0));
  constexpr int kSignals = 2000;
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      while (taken.load() < kSignals)
        if (semaphoreWait(semaphore, in(50000)) == 0) taken++;
    });
  }
  for (int i = 0; i < kSignals; ++i) semaphoreSignal(semaphore);
  for (auto &w : waiters) w.join();
  EXPECT_EQ(taken.load(), kSignals);
  EXPECT_NE(semaphoreWait(semaphore, kTimeNow), 0);

  Ref<Semaphore> woken(semaphoreCreate(0));
  Signal waiting;
  std::thread waiter([&] {
    waiting();
    semaphoreWait(woken, kTimeForever);
  });
  ASSERT_TRUE(waiting.wait());
  // Non-zero once the waiter is blocked (it may take a moment to block).
  long result = 0;
  for (int i = 0; i < 1000 && result == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result = semaphoreSignal(woken);
    if (result == 0) semaphoreWait(woken, kTimeNow);
  }
  waiter.join();
  EXPECT_NE(result, 0);
}

TEST(DispatchSemaphore, WaitsWithoutATimeOutAllEndWhetherTheWaiterSleptOrWatched) {
  // Signals come now at once (a waiter still watching takes them) and now
  // after a pause (waiters have gone to sleep), so signals meet waiters on
  // both sides of the moment they fall asleep. A wake-up lost there leaves a
  // waiter asleep for good.
  Ref<Semaphore> semaphore(semaphoreCreate(0));
  constexpr int kWaiters = 4, kWaits = 1500, kSignallers = 2;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kWaits; ++n) semaphoreWait(semaphore, kTimeForever);
      done++;
    });
  }
  for (int i = 0; i < kSignallers; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kWaiters * kWaits / kSignallers; ++n) {
        if ((n + i) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        semaphoreSignal(semaphore);
      }
    });
  }
  EXPECT_TRUE(test::waitUntil([&] { return done.load() >= kWaiters; }, std::chrono::seconds(20)))
      << kWaiters - done.load() << " waiters slept through the signals meant for them";
  // Let any waiter left behind go, so that the threads can be joined.
  for (int i = done.load(); i < kWaiters; ++i)
    for (int n = 0; n < kWaits; ++n) semaphoreSignal(semaphore);
  for (auto &t : threads) t.join();
}

// Runs the test's action where semaphoreSignal calls its hook.
std::function<void(int)> gSignalStep;
void signalStep(int step) { gSignalStep(step); }

TEST(DispatchSemaphore, ATimedWaitEndsWhenANewerWaiterTakesTheWakeUpMeantForIt) {
  // The scene needs the first waiter asleep before the signal; on a loaded
  // machine it may not be yet, and then the signal takes the plain path and
  // the attempt shows nothing: try again.
  bool shown = false;
  for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
    Ref<Semaphore> semaphore(semaphoreCreate(0));
    std::atomic<long> first{-1}, newer{-1};
    std::thread firstWaiter([&] { first = semaphoreWait(semaphore, in(50 * kNsecPerMsec)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The signal counts itself for the first waiter, then stalls (as if
    // preempted) while that waiter times out; before the wake-up reaches it, a
    // newer waiter comes and takes the wake-up.
    bool hooked = false;
    gSignalStep = [&](int step) {
      hooked = true;
      if (step == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
      } else {
        std::thread([&] { newer = semaphoreWait(semaphore, in(100 * kNsecPerMsec)); }).join();
      }
    };
    hooks::setSignalHook(signalStep);
    semaphoreSignal(semaphore);
    hooks::setSignalHook(nullptr);
    if (!hooked) {
      firstWaiter.join();
      continue;
    }
    shown = true;
    EXPECT_TRUE(test::waitUntil([&] { return first.load() != -1; }))
        << "the timed wait is still blocked long after its deadline";
    if (first.load() == -1) semaphoreSignal(semaphore);
    firstWaiter.join();
    // One signal, one wait that took it, and nothing left over.
    EXPECT_EQ((first.load() == 0) + (newer.load() == 0), 1);
    EXPECT_NE(semaphoreWait(semaphore, kTimeNow), 0);
  }
  EXPECT_TRUE(shown) << "the first waiter was never asleep when the signal came";
}

TEST(DispatchGroup, WaitTimesOutOnBothClocksThenSucceeds) {
  Ref<Group> group(groupCreate());
  EXPECT_EQ(groupWait(group, kTimeNow), 0);
  groupEnter(group);
  EXPECT_NE(groupWait(group, kTimeNow), 0);
  EXPECT_NE(groupWait(group, in(5 * kNsecPerMsec)), 0);
  EXPECT_NE(groupWait(group, inWall(5 * kNsecPerMsec)), 0);
  std::thread leaver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    groupLeave(group);
  });
  EXPECT_EQ(groupWait(group, in(kLong)), 0);
  leaver.join();
}

TEST(DispatchGroup, NotifyRunsOnceTheGroupEmpties) {
  Ref<Group> group(groupCreate());
  Ref<Queue> queue(queueCreate("test.notify"));
  std::atomic<int> done{0};
  Ref<Semaphore> gate(semaphoreCreate(0));
  for (int i = 0; i < 8; ++i) {
    groupAsync(group, globalQueue(), [&] {
      semaphoreWait(gate, kTimeForever);
      done++;
    });
  }
  Signal notified;
  int doneAtNotify = -1;
  Queue *notifyQueue = nullptr;
  groupNotify(group, queue, [&] {
    doneAtNotify = done.load();
    notifyQueue = currentQueue();
    notified();
  });
  EXPECT_FALSE(notified.wait(10 * kNsecPerMsec));
  for (int i = 0; i < 8; ++i) semaphoreSignal(gate);
  ASSERT_TRUE(notified.wait());
  EXPECT_EQ(doneAtNotify, 8);
  EXPECT_EQ(notifyQueue, queue.object);

  // An empty group notifies at once.
  Signal again;
  groupNotify(group, queue, [&] { again(); });
  EXPECT_TRUE(again.wait());
}

// The last leave takes the group's lock only when someone waits or work is
// to run: a waiter or a notify arriving just as the count reaches 0 is never
// left behind.
TEST(DispatchGroup, AWaiterOrNotifyRacingTheLastLeaveIsNeverMissed) {
  Ref<Group> group(groupCreate());
  Ref<Queue> queue(queueCreate("test.race"));
  int missedWaits = 0, missedNotifies = 0;
  for (int round = 0; round < 2000; ++round) {
    groupEnter(group);
    Signal notified;
    std::thread leaver([&] { groupLeave(group); });
    groupNotify(group, queue, [&] { notified(); });
    if (groupWait(group, in(kLong)) != 0) ++missedWaits;
    if (!notified.wait()) ++missedNotifies;
    leaver.join();
    if (missedWaits + missedNotifies > 0) break;
  }
  EXPECT_EQ(missedWaits, 0);
  EXPECT_EQ(missedNotifies, 0);
}

TEST(DispatchGroup, UnbalancedLeaveIsReportedNotCounted) {
  Ref<Group> group(groupCreate());
  testing::internal::CaptureStderr();
  groupLeave(group);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: "), std::string::npos);
  groupEnter(group);
  EXPECT_NE(groupWait(group, kTimeNow), 0);
  groupLeave(group);
  EXPECT_EQ(groupWait(group, kTimeNow), 0);
}

// ---- Timers -----------------------------------------------------------------------

TEST(DispatchTimer, CancelWaitsForTheRunningHandlerAndRunsOnce) {
  Ref<Queue> queue(queueCreate("test.timer"));
  TimerSource *timer = timerCreate(queue);
  Signal inHandler;
  Ref<Semaphore> leaveHandler(semaphoreCreate(0));
  std::atomic<bool> handlerRunning{false};
  std::atomic<int> handlerRuns{0}, cancelRuns{0};
  bool handlerRunningAtCancel = true;
  Queue *cancelQueue = nullptr;
  Signal cancelled;
  timerSet(timer, kTimeNow, kNsecPerMsec, 0);
  timerSetEventHandler(timer, [&] {
    handlerRunning = true;
    if (handlerRuns++ == 0) {
      inHandler();
      semaphoreWait(leaveHandler, kTimeForever);
    }
    handlerRunning = false;
  });
  timerSetCancelHandler(timer, [&] {
    handlerRunningAtCancel = handlerRunning;
    cancelQueue = currentQueue();
    cancelRuns++;
    cancelled();
  });
  timerResume(timer);
  ASSERT_TRUE(inHandler.wait());
  timerCancel(timer);
  timerCancel(timer);
  EXPECT_TRUE(timerTestCancel(timer));
  // Releasing a cancelled timer while its handler still runs is safe.
  release(timer);
  EXPECT_FALSE(cancelled.wait(10 * kNsecPerMsec));
  semaphoreSignal(leaveHandler);
  ASSERT_TRUE(cancelled.wait());
  sync(queue, [] {});
  EXPECT_EQ(cancelRuns.load(), 1);
  EXPECT_EQ(handlerRuns.load(), 1);
  EXPECT_FALSE(handlerRunningAtCancel);
  EXPECT_EQ(cancelQueue, queue.object);
}

TEST(DispatchTimer, CancelIsSafeWhenLettingGoOfTheHandlerFreesTheTimer) {
  // The handler holds the timer's owner, which holds the only reference to
  // the timer: cancelling lets go of the handler and so frees the timer.
  struct Owner {
    TimerSource *timer = nullptr;
    ~Owner() { release(timer); }
  };
  Ref<Queue> queue(queueCreate("test.owned"));
  auto owner = std::make_shared<Owner>();
  TimerSource *timer = owner->timer = timerCreate(queue);
  Signal cancelled;
  timerSetEventHandler(timer, [owner] {});
  timerSetCancelHandler(timer, [&] { cancelled(); });
  owner.reset();
  timerCancel(timer);
  EXPECT_TRUE(cancelled.wait());
}

TEST(DispatchTimer, PeriodicTicksStayOnTheirSchedule) {
  // With leeway a tick comes late (here as late as allowed, with no other
  // timer to share a wake-up with), but the next one is due a whole interval
  // after the last was due, not after it came: lateness never adds up. Each
  // run reads when the next tick is due: however late it came (and a loaded
  // machine makes it later still), that is on the grid of start plus whole
  // intervals. A drifting timer leaves the grid at its first tick.
  constexpr int64_t kInterval = 40 * kNsecPerMsec;
  constexpr size_t kRuns = 15;
  Ref<Queue> queue(queueCreate("test.schedule"));
  Ref<TimerSource> timer(timerCreate(queue));
  struct Run {
    Time at, nextDue;
  };
  std::vector<Run> runs;
  Signal done;
  Time start = in(0);
  timerSet(timer, start, kInterval, kInterval / 2);
  timerSetEventHandler(timer, [&] {
    runs.push_back({in(0), hooks::timerNextDue(timer)});
    if (runs.size() == kRuns) done();
  });
  timerResume(timer);
  EXPECT_TRUE(done.wait());
  timerCancel(timer);
  sync(queue, [] {});
  Time lastDue = start;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_GE(runs[i].at, start);
    EXPECT_GT(runs[i].nextDue, start);
    EXPECT_GE(runs[i].nextDue, lastDue);
    EXPECT_EQ((runs[i].nextDue - start) % kInterval, 0u)
        << "next tick due " << runs[i].nextDue - start << " ns after the start";
    lastDue = runs[i].nextDue;
  }
}

TEST(DispatchTimer, TicksDueDuringASlowHandlerCoalesce) {
  Ref<Queue> queue(queueCreate("test.coalesce"));
  Ref<TimerSource> timer(timerCreate(queue));
  std::atomic<int> runs{0};
  Ref<Semaphore> gate(semaphoreCreate(0));
  Signal first;
  timerSet(timer, kTimeNow, kNsecPerMsec, 0);
  timerSetEventHandler(timer, [&] {
    if (runs++ == 0) {
      first();
      semaphoreWait(gate, kTimeForever);
    }
  });
  timerResume(timer);
  ASSERT_TRUE(first.wait());
  // Ticks fall due while the first run is held (waited for, not slept for,
  // as a busy machine may run the timer's thread late); then the timer is
  // moved far out so that only what is owed remains.
  const Time heldAt = hooks::timerNextDue(timer);
  ASSERT_TRUE(test::waitUntil(
      [&] { return hooks::timerOwesRun(timer) && time(kTimeNow, 0) >= heldAt + 3 * kNsecPerMsec; }))
      << "no tick fell due in a minute";
  // Once a run is owed, the timer thread leaves the timer alone until the
  // held run ends: it would only fold more ticks into that one.
  const Time owedAt = hooks::timerNextDue(timer);
  const Time until = time(kTimeNow, 0) + 5 * kNsecPerMsec;
  ASSERT_TRUE(test::waitUntil([&] { return time(kTimeNow, 0) >= until; }));
  EXPECT_EQ(hooks::timerNextDue(timer), owedAt) << "the held timer's schedule went on being kept";
  timerSet(timer, in(kLong * 100), kTimeForever, 0);
  semaphoreSignal(gate);
  // The owed run is queued as the held one ends, so before the second of
  // these.
  sync(queue, [] {});
  sync(queue, [] {});
  // The held-back ticks made one more run, not one each.
  EXPECT_EQ(runs.load(), 2);
  timerCancel(timer);
}

// A handler that cancels and lets go of its own timer while a tick is owed
// (the heap entry rests until the run ends): the run's end must neither arm
// it again nor touch it after the last reference went.
TEST(DispatchTimer, AHandlerCancellingAndReleasingItsTimerWhileATickIsOwed) {
  for (int round = 0; round < 20; ++round) {
    Ref<Queue> queue(queueCreate("test.self"));
    TimerSource *timer = timerCreate(queue);
    Signal cancelled;
    std::atomic<int> runs{0};
    timerSet(timer, kTimeNow, kNsecPerMsec, 0);
    timerSetEventHandler(timer, [timer, &runs] {
      if (runs++ != 0) return;
      ASSERT_TRUE(test::waitUntil([&] { return hooks::timerOwesRun(timer); }));
      timerCancel(timer);
      release(timer);
    });
    timerSetCancelHandler(timer, [&] { cancelled(); });
    timerResume(timer);
    ASSERT_TRUE(cancelled.wait());
    sync(queue, [] {});
    EXPECT_EQ(runs.load(), 1);
  }
}

// A one-shot timer set due again from its own run owes that run a tick,
// which its end delivers once.
TEST(DispatchTimer, AOneShotSetAgainFromItsOwnRunFiresOnceMore) {
  Ref<Queue> queue(queueCreate("test.again"));
  Ref<TimerSource> timer(timerCreate(queue));
  std::atomic<int> runs{0};
  Signal second;
  timerSet(timer, kTimeNow, 0, 0);
  timerSetEventHandler(timer, [&] {
    int run = runs++;
    if (run == 0) {
      timerSet(timer, kTimeNow, 0, 0);
      EXPECT_TRUE(hooks::timerOwesRun(timer));
      timerSet(timer, kTimeNow, 0, 0);
    } else if (run == 1) {
      second();
    }
  });
  timerResume(timer);
  ASSERT_TRUE(second.wait());
  EXPECT_FALSE(second.wait(10 * kNsecPerMsec));
  EXPECT_EQ(runs.load(), 2);
  timerCancel(timer);
}

TEST(DispatchTimer, SuspendResumeAndOneShot) {
  Ref<Queue> queue(queueCreate("test.suspend"));
  Ref<TimerSource> timer(timerCreate(queue));
  std::atomic<int> runs{0};
  Signal ran;
  timerSet(timer, in(2 * kNsecPerMsec), kTimeForever, 0);
  timerSetEventHandler(timer, [&] {
    runs++;
    ran();
  });
  // Timers start suspended.
  EXPECT_FALSE(ran.wait(10 * kNsecPerMsec));
  timerResume(timer);
  ASSERT_TRUE(ran.wait());
  // A one-shot timer fires once.
  EXPECT_FALSE(ran.wait(10 * kNsecPerMsec));
  EXPECT_EQ(runs.load(), 1);

  // A tick that falls due while suspended comes on resume, once.
  timerSuspend(timer);
  timerSet(timer, in(kNsecPerMsec), kNsecPerMsec, 0);
  EXPECT_FALSE(ran.wait(10 * kNsecPerMsec));
  timerSuspend(timer);
  timerResume(timer);
  EXPECT_FALSE(ran.wait(5 * kNsecPerMsec));
  timerResume(timer);
  EXPECT_TRUE(ran.wait());
  timerCancel(timer);
  sync(queue, [] {});
  int afterCancel = runs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sync(queue, [] {});
  EXPECT_EQ(runs.load(), afterCancel);
  EXPECT_TRUE(timerTestCancel(timer));
}

TEST(DispatchTimer, WallClockStartAndCancelOfASuspendedTimer) {
  Ref<Queue> queue(queueCreate("test.wall"));
  Ref<TimerSource> timer(timerCreate(queue));
  Signal ran, cancelled;
  timerSet(timer, inWall(2 * kNsecPerMsec), 3 * kNsecPerMsec, kNsecPerMsec);
  timerSetEventHandler(timer, [&] { ran(); });
  timerSetCancelHandler(timer, [&] { cancelled(); });
  timerResume(timer);
  EXPECT_TRUE(ran.wait());
  EXPECT_TRUE(ran.wait());
  timerSuspend(timer);
  timerCancel(timer);
  EXPECT_TRUE(cancelled.wait());
}

TEST(DispatchTimer, LenientAndStrictTimersNeverFireEarly) {
  Ref<Queue> queue(queueCreate("test.leeway"));
  for (unsigned long mask : {0ul, 1ul}) {
    Ref<TimerSource> timer(timerCreate(queue, mask));
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point firedAt;
    Signal fired;
    timerSet(timer, in(10 * kNsecPerMsec), kTimeForever, 20 * kNsecPerMsec);
    timerSetEventHandler(timer, [&] {
      firedAt = std::chrono::steady_clock::now();
      fired();
    });
    timerResume(timer);
    ASSERT_TRUE(fired.wait());
    EXPECT_GE(firedAt - start, std::chrono::milliseconds(9));
    timerCancel(timer);
  }
}

// ---- Main queue -----------------------------------------------------------------

std::atomic<int> gWakes{0};

class DispatchMainQueue : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(isMainThread());
    drainMainQueue();
    gWakes = 0;
    setMainQueueWakeFunction([] { gWakes++; });
  }
  void TearDown() override { setMainQueueWakeFunction(nullptr); }
};

TEST_F(DispatchMainQueue, WorkFromOtherThreadsWakesAndRunsWhenDrained) {
  EXPECT_FALSE(drainMainQueue());
  std::thread::id ranOn;
  Queue *current = nullptr;
  std::thread poster([&] {
    EXPECT_FALSE(isMainThread());
    async(mainQueue(), [&] {
      ranOn = std::this_thread::get_id();
      current = currentQueue();
    });
  });
  poster.join();
  EXPECT_GE(gWakes.load(), 1);
  EXPECT_TRUE(drainMainQueue());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(current, mainQueue());
  EXPECT_FALSE(drainMainQueue());
}

TEST_F(DispatchMainQueue, SyncRunsAtOnceOnMainAndWaitsForTheDrainElsewhere) {
  bool ran = false;
  sync(mainQueue(), [&] { ran = true; });
  EXPECT_TRUE(ran);

  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  std::thread caller([&] {
    sync(mainQueue(), [&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  while (gWakes.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned);
  while (!drainMainQueue()) std::this_thread::yield();
  caller.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // An exception from the work reaches the waiting caller.
  bool caught = false;
  std::thread thrower([&] {
    try {
      sync(mainQueue(), [] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error &) {
      caught = true;
    }
  });
  while (!drainMainQueue()) std::this_thread::yield();
  thrower.join();
  EXPECT_TRUE(caught);
}

TEST_F(DispatchMainQueue, AnAsynchronousDialogLeavesTheQueueFlowing) {
  // Main-queue work opens the dialog and returns; the toolkit delivers the
  // answer later from the loop, outside any main-queue work, and hands it
  // to the asker's queue. Meanwhile other hand-offs to main are served.
  Ref<Queue> asker(queueCreate("test.asker"));
  std::function<void()> pendingAnswer;
  Signal answered;
  std::string answer;
  async(asker, [&] {
    async(mainQueue(), [&] {
      pendingAnswer = [&] { async(asker, [&] {
                              answer = "saved";
                              answered();
                            }); };
    });
  });
  sync(asker, [] {});
  EXPECT_TRUE(drainMainQueue());
  ASSERT_TRUE(pendingAnswer);
  std::atomic<bool> served{false};
  std::thread other([&] { sync(mainQueue(), [&] { served = true; }); });
  while (!served.load()) drainMainQueue();
  other.join();
  pendingAnswer();
  ASSERT_TRUE(answered.wait());
  EXPECT_EQ(answer, "saved");
}

// ---- Time and after() ------------------------------------------------------------

TEST(DispatchTime, AfterRunsNoEarlierThanItsDeadline) {
  Ref<Queue> queue(queueCreate("test.after"));
  for (bool wall : {false, true}) {
    auto start = std::chrono::steady_clock::now();
    Time deadline = wall ? inWall(10 * kNsecPerMsec) : in(10 * kNsecPerMsec);
    Signal ran;
    std::chrono::steady_clock::time_point ranAt;
    after(deadline, queue, [&] {
      ranAt = std::chrono::steady_clock::now();
      ran();
    });
    ASSERT_TRUE(ran.wait());
    EXPECT_GE(ranAt - start, std::chrono::milliseconds(9));
  }
  // Deadlines on one timer thread come in deadline order, not posting order.
  std::vector<int> order;
  Signal last;
  after(in(20 * kNsecPerMsec), queue, [&] {
    order.push_back(2);
    last();
  });
  after(in(5 * kNsecPerMsec), queue, [&] { order.push_back(1); });
  ASSERT_TRUE(last.wait());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DispatchTime, ValuesKeepTheirClockAndSaturate) {
  EXPECT_EQ(time(kTimeForever, 5), kTimeForever);
  EXPECT_EQ(time(kTimeNow, INT64_MAX), time(kTimeNow, INT64_MAX - 1));
  EXPECT_NE(time(kTimeNow, INT64_MAX), kTimeForever);
  Time monotonic = time(kTimeNow, 0);
  EXPECT_EQ(time(monotonic, kNsecPerSec), monotonic + kNsecPerSec);
  EXPECT_NE(time(monotonic, -INT64_MAX), kTimeNow);
  timespec ts{100, 5};
  Time wall = walltime(&ts, 10);
  EXPECT_EQ(time(wall, 20), walltime(&ts, 30));
  EXPECT_NE(wall, kTimeForever);
  // A wall time in the past is due at once.
  Ref<Semaphore> semaphore(semaphoreCreate(0));
  EXPECT_NE(semaphoreWait(semaphore, wall), 0);
}

}  // namespace
}  // namespace zem::dispatch
