#include "runtime/thread_manager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <set>
#include <vector>

#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace dispatch = zem::dispatch;
using zem::test::waitUntil;

namespace {

const char *const kNotEnoughThreads = "Not enough threads available in the thread pool to execute the chain.";
const char *const kNoClaimToGet = "Couldn't find worker in thread pool to get its claimed threads.";
const char *const kNoClaimToReturn = "Couldn't find worker in thread pool to return its threads.";
const char *const kTriggerWarning = "Warning: Couldn't allocate as many threads to a trigger worker as it requires.";
const char *const kChainWarning = "Warning: Couldn't allocate as many threads to a chain worker as it requires.";

// The labels of the workers that ran, in the order they ran.
class Starts {
 public:
  void record(int label) {
    std::lock_guard lock(mutex_);
    labels_.push_back(label);
    changed_.notify_all();
  }

  // Bounded only so that a broken scheduler fails the test instead of
  // hanging it; a passing run never waits long.
  bool waitForCount(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return labels_.size() >= count; });
  }

  bool waitFor(int label) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return countLocked(label) > 0; });
  }

  size_t count(int label) {
    std::lock_guard lock(mutex_);
    return countLocked(label);
  }

  std::vector<int> labels() {
    std::lock_guard lock(mutex_);
    return labels_;
  }

 private:
  size_t countLocked(int label) const {
    size_t n = 0;
    for (int each : labels_) n += each == label;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> labels_;
};

struct Probe {
  Starts *starts;
  int label;
  std::function<void()> body;
};

void runProbe(void *context) {
  auto *probe = static_cast<Probe *>(context);
  if (probe->body) probe->body();
  probe->starts->record(probe->label);
}

uint64_t *upstreamArray(std::initializer_list<uint64_t> indices) {
  auto *array = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * (indices.size() ? indices.size() : 1)));
  size_t i = 0;
  for (uint64_t index : indices) array[i++] = index;
  return array;
}

std::string logicErrorOf(const std::function<void()> &call) {
  try {
    call();
  } catch (const std::logic_error &error) {
    return error.what();
  }
  return "(no logic error)";
}

class ThreadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    triggerQueue_ = dispatch::queueCreate("test.threadManager.trigger");
    manager_.enableSchedulingWorkers();
  }

  void TearDown() override {
    manager_.disableSchedulingWorkers();
    dispatch::sync(triggerQueue_, [] {});
    dispatch::release(reinterpret_cast<dispatch::Object *>(triggerQueue_));
  }

  Probe *probe(int label, std::function<void()> body = {}) {
    probes_.push_back(Probe{&starts_, label, std::move(body)});
    return &probes_.back();
  }

  void trigger(int label, int minThreads, int maxThreads, uint64_t eventId, int chainCount,
               const char *composition = "Top", std::function<void()> body = {}) {
    manager_.scheduleTriggerWorker(triggerQueue_, probe(label, std::move(body)), runProbe, minThreads, maxThreads,
                                   eventId, composition, chainCount);
  }

  void chain(int label, int minThreads, int maxThreads, uint64_t eventId, uint64_t chainIndex,
             std::initializer_list<uint64_t> upstream, const char *composition = "Top",
             std::function<void()> body = {}) {
    manager_.scheduleChainWorker(dispatch::globalQueue(), probe(label, std::move(body)), runProbe, minThreads,
                                 maxThreads, eventId, composition, chainIndex, upstreamArray(upstream),
                                 static_cast<int>(upstream.size()));
  }

  // A worker that claims nothing always starts; once it has run, every worker
  // scheduled before it has been looked at since the last change of threads.
  void fence() {
    int label = --nextFenceLabel_;
    trigger(label, -1, -1, 1000000 - static_cast<uint64_t>(label), 0, "Fence");
    ASSERT_TRUE(starts_.waitFor(label));
  }

  // Calls fire(queue, index) for the events of each of `firers` threads at
  // once, each firing onto a trigger queue of its own, then waits until
  // `done` holds and the whole budget is back (`seen` tells what it saw).
  void fireFromThreads(int firers, int eventsPerFirer, const std::function<void(dispatch::Queue *, int)> &fire,
                       const std::function<bool()> &done, const std::function<std::string()> &seen) {
    std::vector<dispatch::Queue *> queues;
    std::vector<std::thread> threads;
    for (int f = 0; f < firers; ++f) queues.push_back(dispatch::queueCreate("test.threadManager.concurrent"));
    for (int f = 0; f < firers; ++f)
      threads.emplace_back([&, f] {
        for (int i = 0; i < eventsPerFirer; ++i) fire(queues[f], f * eventsPerFirer + i);
      });
    for (auto &thread : threads) thread.join();
    EXPECT_TRUE(waitUntil(
        [&] { return manager_.getProcessThreadsAvailable() == ZemThreadManager::kTotalThreads && done(); }))
        << seen() << ", budget " << manager_.getProcessThreadsAvailable();
    for (auto *queue : queues) {
      dispatch::sync(queue, [] {});
      dispatch::release(reinterpret_cast<dispatch::Object *>(queue));
    }
  }
  // Many events fired from several threads at once (defined with its tests).
  void fireConcurrentEvents();

  ZemThreadManager manager_;
  dispatch::Queue *triggerQueue_ = nullptr;
  Starts starts_;
  std::deque<Probe> probes_;
  int nextFenceLabel_ = 0;
};

TEST(ThreadPoolTest, ClaimsBetweenMinimumAndMaximumOfWhatIsAvailable) {
  struct Case {
    int minThreads, maxThreads;
    uint64_t workerId;
    bool granted;
    int claimed, availableAfter;
  };
  ZemThreadManager::ThreadPool pool;
  pool.setTotalThreads(60);
  const Case cases[] = {
      {2, 12, 1, true, 12, 48},   // the maximum fits
      {2, 11, 2, true, 11, 37},   // and again
      {38, 40, 3, false, 0, 37},  // the minimum does not: nothing changes
      {30, 50, 4, true, 37, 0},   // takes what is left, below the maximum
      {1, 1, 5, false, 0, 0},
      {0, 4, 6, true, 0, 0},  // a minimum of 0 is always granted
  };
  for (const Case &c : cases) {
    int claimed = -1;
    EXPECT_EQ(pool.tryClaimThreads(c.minThreads, c.maxThreads, c.workerId, claimed), c.granted) << c.workerId;
    EXPECT_EQ(claimed, c.claimed) << c.workerId;
    EXPECT_EQ(pool.getThreadsAvailable(), c.availableAfter) << c.workerId;
  }
  EXPECT_EQ(pool.getThreadsClaimed(2), 11);
  pool.returnThreads(1);
  EXPECT_EQ(pool.getThreadsAvailable(), 12);
  EXPECT_EQ(pool.getTotalThreads(), 60);
  EXPECT_EQ(pool.getCompletedChainCount(), 0u) << "without a chain count nothing is counted off";

  EXPECT_EQ(logicErrorOf([&] { pool.returnThreads(1); }), kNoClaimToReturn);
  EXPECT_EQ(logicErrorOf([&] { pool.getThreadsClaimed(3); }), kNoClaimToGet);
  EXPECT_EQ(pool.getThreadsAvailable(), 12);
}

TEST(ThreadPoolTest, CountsOffChainsOnlyWhenItHasAChainCount) {
  ZemThreadManager::ThreadPool pool;
  pool.setTotalThreads(3);
  pool.setChainCount(2);
  int claimed;
  ASSERT_TRUE(pool.tryClaimThreads(1, 1, 0, claimed));
  ASSERT_TRUE(pool.tryClaimThreads(1, 2, 1, claimed));
  EXPECT_EQ(claimed, 2);
  pool.returnThreads(1);
  EXPECT_TRUE(pool.isChainCompleted(1));
  EXPECT_FALSE(pool.isChainCompleted(0));
  pool.returnThreads(0);
  EXPECT_EQ(pool.getCompletedChainCount(), 2u);
  EXPECT_EQ(pool.getThreadsAvailable(), 3);
}

TEST_F(ThreadManagerTest, TriggerWorkersHoldTheMaximumWhenItIsAvailable) {
  trigger(1, 2, 12, 1, 1);
  ASSERT_TRUE(starts_.waitFor(1));
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 48);
  EXPECT_EQ(manager_.getEventThreadsAvailable(1, "Top"), 12);

  trigger(2, 2, 11, 2, 1);
  ASSERT_TRUE(starts_.waitFor(2));
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 37);
  EXPECT_EQ(manager_.getEventThreadsAvailable(2, "Top"), 11);

  manager_.returnThreadsForTriggerWorker(1);
  manager_.returnThreadsForTriggerWorker(2);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60);
  EXPECT_EQ(manager_.getEventThreadsAvailable(1, "Top"), -1);
}

TEST_F(ThreadManagerTest, AWaitingTriggerHoldsBackLaterTriggersButNotChainsOrClaimFreeTriggers) {
  trigger(1, 50, 50, 1, 1);
  ASSERT_TRUE(starts_.waitFor(1));

  trigger(2, 20, 20, 2, 1);  // 10 left: waits
  trigger(3, 2, 2, 3, 1);    // would fit, but arrived later
  chain(4, 1, 1, 1, 0, {});  // a chain of the running event
  trigger(5, -1, -1, 9, 1, "Top__Sub");
  ASSERT_TRUE(starts_.waitFor(4));
  ASSERT_TRUE(starts_.waitFor(5));
  fence();
  EXPECT_EQ(starts_.count(2), 0u);
  EXPECT_EQ(starts_.count(3), 0u);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 10) << "the claim-free trigger took nothing";

  // The event's only chain completes: its 50 threads come back.
  manager_.returnThreadsForChainWorker(1, "Top", 0);
  ASSERT_TRUE(starts_.waitFor(2));
  ASSERT_TRUE(starts_.waitFor(3));
  std::vector<int> labels = starts_.labels();
  auto position = [&](int label) { return std::find(labels.begin(), labels.end(), label) - labels.begin(); };
  EXPECT_LT(position(2), position(3));
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60 - 20 - 2);

  manager_.returnThreadsForTriggerWorker(2);
  manager_.returnThreadsForTriggerWorker(3);
}

// Chains are told done by index on either side of 64 (bits below, a list
// above), and the event's threads go back with its last chain only.
TEST_F(ThreadManagerTest, AJoinWaitsForEveryUpstreamChainOfAnEventOfManyChains) {
  constexpr int kChains = 70;
  trigger(1, 1, 1, 1, kChains);
  ASSERT_TRUE(starts_.waitFor(1));
  auto runChain = [&](uint64_t chain) {
    manager_.grantThreadsToChain(1, 1, 1, "Top", chain);
    manager_.returnThreadsForChainWorker(1, "Top", chain);
  };
  const uint64_t joined = kChains - 1;
  int label = 100;
  for (std::vector<uint64_t> upstream : {std::vector<uint64_t>{2, 63}, {64, 68}, {0, 66}}) {
    SCOPED_TRACE(testing::Message() << "upstream " << upstream[0] << " and " << upstream[1]);
    runChain(upstream[0]);
    chain(++label, 1, 1, 1, joined, {upstream[0], upstream[1]});
    fence();
    EXPECT_EQ(starts_.count(label), 0u);
    runChain(upstream[1]);
    ASSERT_TRUE(starts_.waitFor(label));
    manager_.returnThreadsForChainWorker(1, "Top", joined);
  }
  // A done chain run again counts once: the event holds its thread until
  // every other chain is done.
  for (uint64_t again : {2, 64}) runChain(again);
  const std::set<uint64_t> done = {0, 2, 63, 64, 66, 68};
  for (uint64_t chain = 0; chain < joined; ++chain) {
    if (done.count(chain)) continue;
    EXPECT_EQ(manager_.getProcessThreadsAvailable(), 59) << "before chain " << chain;
    runChain(chain);
  }
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60) << "the event's last chain gave its threads back";
}

// A whole event's threads come off the same budget as every other claim,
// under the same rules (nothing passes a waiting trigger, nothing while
// scheduling is off), and their return starts what waited for them.
TEST_F(ThreadManagerTest, AWholeEventTakesFromTheBudgetAndItsReturnStartsWhatWaits) {
  int threads = -1;
  ASSERT_TRUE(manager_.tryGrantWholeEvent(1, 20, 2, threads));
  EXPECT_EQ(threads, 20);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 40);
  EXPECT_FALSE(manager_.tryGrantWholeEvent(1, 1, 2, threads)) << "its chain's minimum doesn't fit the trigger's";
  EXPECT_FALSE(manager_.tryGrantWholeEvent(-1, -1, 0, threads)) << "nested: on its chain's threads";
  EXPECT_FALSE(manager_.tryGrantWholeEvent(41, 50, 1, threads));
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 40) << "a refusal takes nothing";
  trigger(9, 30, 30, 1, 1);
  ASSERT_TRUE(starts_.waitFor(9));
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 10);

  // A trigger waiting for the budget holds back whole events too, and starts
  // once a whole event gives its threads back; a whole event that waits
  // waits in the same order, and knows its threads when its worker starts.
  trigger(1, 25, 25, 2, 1);
  fence();
  EXPECT_EQ(starts_.count(1), 0u);
  EXPECT_FALSE(manager_.tryGrantWholeEvent(1, 1, 1, threads)) << "passes the waiting trigger";
  int waitingThreads = -1, seenAtStart = -1;
  manager_.scheduleWholeEventWorker(triggerQueue_, probe(3, [&] { seenAtStart = waitingThreads; }), runProbe, 4, 6,
                                    5, 3, "Top", &waitingThreads);
  fence();  // the loop has looked at both and sleeps: only the return wakes it
  manager_.returnWholeEvent(20);
  ASSERT_TRUE(starts_.waitFor(3));
  EXPECT_EQ(starts_.labels(), (std::vector<int>{9, -1, -2, 1, 3})) << "the fences, then in the order they waited";
  EXPECT_EQ(seenAtStart, 5) << "at most 6, at least its chain's 5, of the 5 left";
  EXPECT_EQ(manager_.getEventThreadsAvailable(3, "Top"), -1) << "no pool of its own";
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 0);
  manager_.returnWholeEvent(waitingThreads);
  manager_.returnThreadsForTriggerWorker(1);
  manager_.returnThreadsForTriggerWorker(2);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60);

  manager_.disableSchedulingWorkers();
  EXPECT_FALSE(manager_.tryGrantWholeEvent(1, 1, 1, threads));
  manager_.enableSchedulingWorkers();
}

TEST_F(ThreadManagerTest, TriggersAreServedInOrderOfArrival) {
  trigger(0, 60, 60, 100, 1);
  ASSERT_TRUE(starts_.waitFor(0));
  const struct {
    int minThreads, maxThreads;
  } asks[] = {{30, 30}, {10, 10}, {40, 40}, {5, 5}, {1, 1}};
  for (int i = 0; i < 5; ++i) trigger(i + 1, asks[i].minThreads, asks[i].maxThreads, i + 1, 1);
  fence();
  EXPECT_EQ(starts_.labels().size(), 2u) << "only the holder and the fence have run";

  manager_.returnThreadsForTriggerWorker(100);
  ASSERT_TRUE(starts_.waitFor(2));
  fence();
  EXPECT_EQ(starts_.count(3), 0u) << "40 do not fit beside 30 and 10";
  EXPECT_EQ(starts_.count(4), 0u) << "held back behind the trigger of 40";

  manager_.returnThreadsForTriggerWorker(1);
  ASSERT_TRUE(starts_.waitFor(5));
  std::vector<int> order;
  for (int label : starts_.labels())
    if (label > 0) order.push_back(label);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  for (uint64_t event = 2; event <= 5; ++event) manager_.returnThreadsForTriggerWorker(event);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60);
}

TEST_F(ThreadManagerTest, AMinimumAboveTheBudgetIsLoweredToTheWholeBudget) {
  zem::test::LogCapture log;
  trigger(1, 10, 10, 1, 1);
  ASSERT_TRUE(starts_.waitFor(1));
  trigger(2, 70, 80, 2, 1);
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{kTriggerWarning}));
  fence();
  EXPECT_EQ(starts_.count(2), 0u) << "it waits for all 60";

  manager_.returnThreadsForTriggerWorker(1);
  ASSERT_TRUE(starts_.waitFor(2));
  EXPECT_EQ(manager_.getEventThreadsAvailable(2, "Top"), 60);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 0);
  manager_.returnThreadsForTriggerWorker(2);
  EXPECT_EQ(log.count("Warning:"), 1u);

  // A whole event's the same way.
  int threads = -1;
  manager_.scheduleWholeEventWorker(triggerQueue_, probe(3), runProbe, 61, 70, 1, 3, "Top", &threads);
  ASSERT_TRUE(starts_.waitFor(3));
  EXPECT_EQ(threads, 60);
  manager_.returnWholeEvent(threads);
  EXPECT_EQ(log.count("Warning:"), 2u);
}

TEST_F(ThreadManagerTest, AChainWaitingForTwoUpstreamChainsRunsOnceAfterBoth) {
  trigger(1, 4, 4, 7, 4);
  ASSERT_TRUE(starts_.waitFor(1));
  manager_.grantThreadsToChain(1, 1, 7, "Top", 2);  // the chain the trigger worker runs inline
  chain(13, 1, 1, 7, 3, {0, 1});
  chain(10, 1, 1, 7, 0, {});
  chain(11, 1, 1, 7, 1, {});
  ASSERT_TRUE(starts_.waitFor(10));
  ASSERT_TRUE(starts_.waitFor(11));
  fence();
  EXPECT_EQ(starts_.count(13), 0u);

  manager_.returnThreadsForChainWorker(7, "Top", 0);
  fence();
  EXPECT_EQ(starts_.count(13), 0u) << "chain 1 is still running";

  manager_.returnThreadsForChainWorker(7, "Top", 1);
  ASSERT_TRUE(starts_.waitFor(13));
  fence();
  EXPECT_EQ(starts_.count(13), 1u);

  manager_.returnThreadsForChainWorker(7, "Top", 3);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 56) << "chain 2 has not returned yet";
  manager_.returnThreadsForChainWorker(7, "Top", 2);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60);
  EXPECT_EQ(manager_.getEventThreadsAvailable(7, "Top"), -1);
}

TEST_F(ThreadManagerTest, AChainWaitsForAThreadOfItsEvent) {
  trigger(1, 1, 1, 3, 2);
  ASSERT_TRUE(starts_.waitFor(1));
  manager_.grantThreadsToChain(1, 1, 3, "Top", 1);
  chain(10, 1, 1, 3, 0, {});
  fence();
  EXPECT_EQ(starts_.count(10), 0u);

  manager_.returnThreadsForChainWorker(3, "Top", 1);
  ASSERT_TRUE(starts_.waitFor(10));
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 59);
  manager_.returnThreadsForChainWorker(3, "Top", 0);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60);
}

TEST_F(ThreadManagerTest, ASubcompositionRunsOnTheThreadsOfItsChain) {
  trigger(1, 3, 3, 5, 2);
  ASSERT_TRUE(starts_.waitFor(1));
  trigger(2, 57, 57, 6, 1);  // the rest of the budget goes elsewhere
  ASSERT_TRUE(starts_.waitFor(2));
  ASSERT_EQ(manager_.getProcessThreadsAvailable(), 0);

  manager_.grantThreadsToChain(2, 2, 5, "Top", 1);
  chain(10, 1, 1, 5, 0, {});
  ASSERT_TRUE(starts_.waitFor(10));
  manager_.grantThreadsToSubcomposition(5, "Top", 1, "Top__Sub");
  EXPECT_EQ(manager_.getEventThreadsAvailable(5, "Top__Sub"), 2);

  // The instance's entering event reuses the parent's event and claims
  // nothing of its own, although the process pool is empty.
  trigger(20, -1, -1, 5, 2, "Top__Sub");
  ASSERT_TRUE(starts_.waitFor(20));
  manager_.grantThreadsToChain(1, 1, 5, "Top__Sub", 1);
  chain(21, 1, 1, 5, 0, {}, "Top__Sub");
  ASSERT_TRUE(starts_.waitFor(21));
  EXPECT_EQ(manager_.getEventThreadsAvailable(5, "Top__Sub"), 0);

  // The parent's chains finish first; the event lives on in the instance.
  manager_.returnThreadsForChainWorker(5, "Top", 0);
  manager_.returnThreadsForChainWorker(5, "Top", 1);
  EXPECT_EQ(manager_.getEventThreadsAvailable(5, "Top"), -1);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 0);

  manager_.returnThreadsForChainWorker(5, "Top__Sub", 0);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 0);
  manager_.returnThreadsForChainWorker(5, "Top__Sub", 1);
  EXPECT_EQ(manager_.getEventThreadsAvailable(5, "Top__Sub"), -1);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 3);
  manager_.returnThreadsForTriggerWorker(6);
}

TEST_F(ThreadManagerTest, BrokenContractsRaiseLogicErrorsAndChangeNothing) {
  trigger(1, 2, 2, 4, 2);
  ASSERT_TRUE(starts_.waitFor(1));
  manager_.grantThreadsToChain(1, 1, 4, "Top", 1);

  EXPECT_EQ(logicErrorOf([&] { manager_.grantThreadsToChain(2, 2, 4, "Top", 0); }), kNotEnoughThreads);
  EXPECT_EQ(manager_.getEventThreadsAvailable(4, "Top"), 1);
  EXPECT_EQ(logicErrorOf([&] { manager_.grantThreadsToSubcomposition(4, "Top", 0, "Top__Sub"); }), kNoClaimToGet);
  EXPECT_EQ(logicErrorOf([&] { manager_.grantThreadsToSubcomposition(99, "Top", 0, "Top__Sub"); }),
            kNoClaimToGet);
  EXPECT_EQ(logicErrorOf([&] { manager_.returnThreadsForChainWorker(4, "Top", 0); }), kNoClaimToReturn);
  EXPECT_EQ(logicErrorOf([&] { manager_.returnThreadsForChainWorker(99, "Top", 0); }), kNoClaimToReturn);
  EXPECT_EQ(logicErrorOf([&] { manager_.returnThreadsForTriggerWorker(99); }), kNoClaimToReturn);
  EXPECT_EQ(manager_.getEventThreadsAvailable(4, "Top"), 1);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 58);

  manager_.returnThreadsForTriggerWorker(4);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60);
  EXPECT_EQ(logicErrorOf([&] { manager_.returnThreadsForTriggerWorker(4); }), kNoClaimToReturn);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60);
}

TEST_F(ThreadManagerTest, AnExceptionLeavingAWorkerIsLoggedAndTheProcessGoesOn) {
  zem::test::LogCapture log;
  trigger(1, 1, 1, 8, 2, "Top", [this] {
    starts_.record(100);
    manager_.grantThreadsToChain(1, 1, 8, "Top", 1);
    manager_.grantThreadsToChain(1, 1, 8, "Top", 0);  // the event holds one thread only
  });
  ASSERT_TRUE(starts_.waitFor(100));
  dispatch::sync(triggerQueue_, [] {});  // the trigger worker has thrown by now

  chain(2, 1, 1, 8, 0, {}, "Top", [this] {
    starts_.record(200);
    throw std::runtime_error("a chain gave up");
  });
  manager_.returnThreadsForChainWorker(8, "Top", 1);  // lets the chain start
  ASSERT_TRUE(starts_.waitFor(200));
  // The log line follows the throw on the chain's thread.
  waitUntil([&] { return log.errors().size() >= 2; });
  EXPECT_EQ(log.errors(), (std::vector<std::string>{std::string("Error: ") + kNotEnoughThreads,
                                                    "Error: a chain gave up"}));
  EXPECT_EQ(starts_.count(1), 0u);
  EXPECT_EQ(starts_.count(2), 0u);

  // Later events are scheduled as usual.
  trigger(3, 1, 1, 9, 0);
  ASSERT_TRUE(starts_.waitFor(3));
  manager_.returnThreadsForTriggerWorker(9);
}

TEST_F(ThreadManagerTest, AChainAskingForMoreThanItsEventHoldsRunsWithWhatThereIs) {
  zem::test::LogCapture log;
  trigger(1, 2, 2, 11, 1);
  ASSERT_TRUE(starts_.waitFor(1));
  chain(10, 5, 5, 11, 0, {});
  ASSERT_TRUE(starts_.waitFor(10));
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{kChainWarning}));
  EXPECT_EQ(manager_.getEventThreadsAvailable(11, "Top"), 0);
  manager_.returnThreadsForChainWorker(11, "Top", 0);
  EXPECT_EQ(manager_.getProcessThreadsAvailable(), 60);
}

TEST_F(ThreadManagerTest, DisablingReturnsOnlyAfterTheWaitingWorkersHaveStarted) {
  trigger(1, 60, 60, 1, 1);
  ASSERT_TRUE(starts_.waitFor(1));
  trigger(2, 1, 1, 2, 1);
  fence();

  std::atomic<bool> threadsReturned{false}, disabledTooEarly{false};
  std::thread disabler([&] {
    manager_.disableSchedulingWorkers();
    disabledTooEarly = !threadsReturned;
  });
  // Trigger 2 waits for threads, and so does disabling, which has begun
  // once scheduling is off: only then can returning too early show.
  EXPECT_TRUE(waitUntil([&] { return !manager_.isSchedulingWorkers(); })) << "disabling never began";
  threadsReturned = true;
  manager_.returnThreadsForTriggerWorker(1);
  disabler.join();
  EXPECT_FALSE(disabledTooEarly);
  // Started means handed to its queue: it runs before anything queued later.
  dispatch::sync(triggerQueue_, [] {});
  EXPECT_EQ(starts_.count(2), 1u);

  // Scheduled while disabled: waits, with its signal kept, for the next
  // enable, as after a live-edit restart.
  trigger(3, 1, 1, 3, 1);
  dispatch::sync(triggerQueue_, [] {});
  EXPECT_EQ(starts_.count(3), 0u);
  manager_.enableSchedulingWorkers();
  ASSERT_TRUE(starts_.waitFor(3));
  manager_.returnThreadsForTriggerWorker(2);
  manager_.returnThreadsForTriggerWorker(3);
}

TEST(ThreadManagerLifecycleTest, EnablingTwiceStartsOneLoopThatDisablingEnds) {
  ZemThreadManager manager;
  manager.disableSchedulingWorkers();  // without a loop: returns at once
  manager.enableSchedulingWorkers();
  manager.enableSchedulingWorkers();
  manager.disableSchedulingWorkers();

  // No loop is left to start a worker: it waits for the next enable.
  Starts starts;
  Probe probe{&starts, 1, {}};
  manager.scheduleTriggerWorker(dispatch::globalQueue(), &probe, runProbe, 1, 1, 1, "Top", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(starts.count(1), 0u);
  manager.enableSchedulingWorkers();
  ASSERT_TRUE(starts.waitFor(1));
  EXPECT_EQ(starts.count(1), 1u);
  manager.returnThreadsForTriggerWorker(1);
  manager.disableSchedulingWorkers();
  manager.disableSchedulingWorkers();  // twice: returns at once
}

TEST(ThreadManagerLifecycleTest, DestroyingAnEnabledManagerEndsItsLoopAndFreesWhatWaits) {
  zem::test::LogCapture log;
  Starts starts;
  Probe holder{&starts, 1, {}};
  {
    ZemThreadManager manager;
    manager.enableSchedulingWorkers();
    manager.scheduleTriggerWorker(dispatch::globalQueue(), &holder, runProbe, 60, 60, 1, "Top", 2);
    ASSERT_TRUE(starts.waitFor(1));
    // Neither can ever start: no threads come back, chain 5 never runs.
    manager.scheduleTriggerWorker(dispatch::globalQueue(), &holder, runProbe, 1, 1, 2, "Top", 1);
    manager.scheduleChainWorker(dispatch::globalQueue(), &holder, runProbe, 1, 1, 1, "Top", 0,
                                upstreamArray({5}), 1);
    // A worker without a queue would be lost without a word.
    manager.scheduleChainWorker(nullptr, &holder, runProbe, 1, 1, 1, "Top", 1, upstreamArray({}), 0);
  }
  EXPECT_EQ(starts.count(1), 1u);
  EXPECT_EQ(log.errors(), (std::vector<std::string>{
                              "Error: A chain worker of event 1 was scheduled without a queue; it is not run."}));
}

TEST(ThreadManagerFlatInterfaceTest, AStateWithoutARuntimeIsLoggedAndIgnored) {
  zem::test::LogCapture log;
  auto neverRun = [](void *) { FAIL() << "no worker may start"; };
  zemScheduleTriggerWorker(nullptr, dispatch::globalQueue(), nullptr, neverRun, 1, 1, 1, 1);
  zemScheduleChainWorker(nullptr, dispatch::globalQueue(), nullptr, neverRun, 1, 1, 1, 0,
                         static_cast<uint64_t *>(malloc(sizeof(uint64_t))), 0);
  zemGrantThreadsToChain(nullptr, 1, 1, 1, 0);
  zemGrantThreadsToSubcomposition(nullptr, 1, 0, "Top__Sub");
  zemReturnThreadsForTriggerWorker(nullptr, 1);
  zemReturnThreadsForChainWorker(nullptr, 1, 0);
  std::vector<std::string> errors = log.errors();
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors[0], "Error: zemScheduleTriggerWorker was called without a running composition's state.");
  EXPECT_EQ(errors[5], "Error: zemReturnThreadsForChainWorker was called without a running composition's state.");
}

// Generated code reaches the manager of the process's persistent state
// through the composition state it passes, and acts for that composition.
TEST(ThreadManagerFlatInterfaceTest, CallsReachTheManagerOfTheRuntimeState) {
  ZemRuntimeState runtimeState;
  void *executable = dlopen(nullptr, RTLD_NOW);
  // This executable holds no composition, so the run cannot start; the
  // persistent state, and with it the manager, exists all the same.
  EXPECT_THROW(runtimeState.init(nullptr, nullptr, nullptr, false, 0, -1, true, "", executable), std::runtime_error);
  dlclose(executable);
  ASSERT_NE(runtimeState.getPersistentState(), nullptr);
  ZemThreadManager *manager = runtimeState.getPersistentState()->threadManager;
  ASSERT_NE(manager, nullptr);
  manager->enableSchedulingWorkers();

  struct Run {
    ZemCompositionState top{nullptr, "Top"};
    ZemCompositionState sub{nullptr, "Top__Sub"};
    Starts starts;
  } run;
  run.top.runtimeState = run.sub.runtimeState = &runtimeState;

  zemScheduleTriggerWorker(&run.top, dispatch::globalQueue(), &run, [](void *context) {
    auto *run = static_cast<Run *>(context);
    zemGrantThreadsToChain(&run->top, 1, 1, 42, 1);
    zemGrantThreadsToSubcomposition(&run->top, 42, 1, "Top__Sub");
    zemScheduleChainWorker(&run->top, dispatch::globalQueue(), run, [](void *context) {
      auto *run = static_cast<Run *>(context);
      zemReturnThreadsForChainWorker(&run->top, 42, 0);
      run->starts.record(0);
    }, 1, 1, 42, 0, upstreamArray({}), 0);
    run->starts.record(1);
  }, 2, 5, 42, 2);
  ASSERT_TRUE(run.starts.waitFor(0));
  ASSERT_TRUE(run.starts.waitFor(1));
  EXPECT_EQ(manager->getEventThreadsAvailable(42, "Top__Sub"), 1) << "the chain's one thread, lent";
  EXPECT_EQ(manager->getProcessThreadsAvailable(), 55);

  zemReturnThreadsForChainWorker(&run.top, 42, 1);
  EXPECT_EQ(manager->getProcessThreadsAvailable(), 55) << "the instance still holds a pool of the event";
  zemReturnThreadsForTriggerWorker(&run.top, 42);
  EXPECT_EQ(manager->getProcessThreadsAvailable(), 60);
  EXPECT_EQ(manager->getEventThreadsAvailable(42, "Top__Sub"), -1);
  manager->disableSchedulingWorkers();
}

// Many events from several threads at once, each a trigger worker with an
// inline chain and two scheduled chains, the third waiting for the first two.
// Every thread comes back and every chain runs once.
void ThreadManagerTest::fireConcurrentEvents() {
  constexpr int kFirers = 4;
  constexpr int kEventsPerFirer = 150;
  constexpr int kEvents = kFirers * kEventsPerFirer;

  struct Event {
    ZemThreadManager *manager;
    uint64_t id;
    std::atomic<int> *chainsRun;
  };
  std::atomic<int> chainsRun{0};
  std::vector<Event> events(kEvents);
  for (int i = 0; i < kEvents; ++i) events[i] = Event{&manager_, 1000u + i, &chainsRun};

  static auto runChain = [](void *context, uint64_t index) {
    auto *event = static_cast<Event *>(context);
    event->chainsRun->fetch_add(1);
    event->manager->returnThreadsForChainWorker(event->id, "Top", index);
  };
  static void (*const chain0)(void *) = [](void *context) { runChain(context, 0); };
  static void (*const chain1)(void *) = [](void *context) {
    auto *event = static_cast<Event *>(context);
    auto *upstream = static_cast<uint64_t *>(malloc(2 * sizeof(uint64_t)));
    upstream[0] = 0;
    upstream[1] = 1;
    event->manager->scheduleChainWorker(dispatch::globalQueue(), event, [](void *c) { runChain(c, 3); }, 1, 1,
                                        event->id, "Top", 3, upstream, 2);
    runChain(context, 1);
  };
  static void (*const triggerWorker)(void *) = [](void *context) {
    auto *event = static_cast<Event *>(context);
    event->manager->grantThreadsToChain(1, 1, event->id, "Top", 2);
    for (uint64_t index : {0u, 1u})
      event->manager->scheduleChainWorker(dispatch::globalQueue(), event, index == 0 ? chain0 : chain1, 1, 1,
                                          event->id, "Top", index, static_cast<uint64_t *>(malloc(1)), 0);
    runChain(context, 2);
  };

  const int chains = 4;
  fireFromThreads(
      kFirers, kEventsPerFirer,
      [&](dispatch::Queue *queue, int i) {
        manager_.scheduleTriggerWorker(queue, &events[i], triggerWorker, 2, 3, events[i].id, "Top", chains);
      },
      [&] { return chainsRun.load() == chains * kEvents; },
      [&] { return std::to_string(chainsRun.load()) + " chains ran"; });
}

TEST_F(ThreadManagerTest, ConcurrentEventsAllCompleteAndReturnTheirThreads) { fireConcurrentEvents(); }

}  // namespace

// Whole events taken off the budget without the lock, beside pooled ones
// and both kinds waiting in the loop's list, from several threads: no moment
// holds more than the budget, and every thread comes back.
TEST_F(ThreadManagerTest, WholeAndPooledEventsFiredAtOnceNeverHoldMoreThanTheBudget) {
  constexpr int kFirers = 4;
  constexpr int kEventsPerFirer = 400;
  constexpr int kEvents = kFirers * kEventsPerFirer;
  struct Fired {
    ZemThreadManager *manager;
    uint64_t id;
    int threads;  // a whole event's, once granted
    bool whole;
    std::atomic<int> *held;
    std::atomic<int> *peak;
    std::atomic<int> *done;
  };
  std::atomic<int> held{0}, peak{0}, done{0};
  std::vector<Fired> events(kEvents);
  for (int i = 0; i < kEvents; ++i) events[i] = Fired{&manager_, 5000u + i, -1, i % 3 != 0, &held, &peak, &done};
  static void (*const body)(void *) = [](void *context) {
    auto *e = static_cast<Fired *>(context);
    int mine = e->whole ? e->threads : 7;
    int now = e->held->fetch_add(mine) + mine;
    int p = e->peak->load();
    while (now > p && !e->peak->compare_exchange_weak(p, now)) {
    }
    std::this_thread::yield();
    e->held->fetch_sub(mine);
    if (e->whole)
      e->manager->returnWholeEvent(e->threads);
    else
      e->manager->returnThreadsForTriggerWorker(e->id);
    e->done->fetch_add(1);
  };
  fireFromThreads(
      kFirers, kEventsPerFirer,
      [&](dispatch::Queue *queue, int i) {
        Fired &e = events[i];
        if (e.whole) {
          int t = 0;
          if (manager_.tryGrantWholeEvent(5, 9, 5, t)) {
            e.threads = t;
            dispatch::asyncF(queue, &e, body);
          } else {
            manager_.scheduleWholeEventWorker(queue, &e, body, 5, 9, 5, e.id, "Top", &e.threads);
          }
        } else {
          manager_.scheduleTriggerWorker(queue, &e, body, 7, 7, e.id, "Top", 1);
        }
      },
      [&] { return done.load() == kEvents; }, [&] { return std::to_string(done.load()) + " done"; });
  EXPECT_LE(peak.load(), ZemThreadManager::kTotalThreads);
}
