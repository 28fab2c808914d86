#include "library/trigger_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "library/keyed_pool.h"
#include "tests/support/heap_check.h"

namespace {

// ---- Trigger sets ---------------------------------------------------------------

std::mutex calledMutex;
std::vector<int> called;

void record(int which, int value) {
  std::lock_guard lock(calledMutex);
  called.push_back(which * 1000 + value);
}
void triggerA(int value) { record(1, value); }
void triggerB(int value) { record(2, value); }
void triggerC(int value) { record(3, value); }

std::vector<int> takeCalled() {
  std::lock_guard lock(calledMutex);
  return std::exchange(called, {});
}

TEST(TriggerSet, FiresEveryTriggerOnceInAddressOrder) {
  takeCalled();
  ZemTriggerSet<int, void *> set;
  set.fire(1);
  EXPECT_TRUE(takeCalled().empty());
  EXPECT_EQ(set.size(), 0);

  // Added in reverse address order, twice over for one of them.
  std::vector<void (*)(int)> triggers = {triggerA, triggerB, triggerC};
  std::sort(triggers.begin(), triggers.end(), [](auto a, auto b) {
    return std::less<const void *>()(reinterpret_cast<const void *>(a), reinterpret_cast<const void *>(b));
  });
  set.addTrigger(triggers[2]);
  set.addTrigger(triggers[1]);
  set.addTrigger(triggers[0]);
  set.addTrigger(triggers[2]);
  set.addTrigger(nullptr);
  EXPECT_EQ(set.size(), 3);
  // Each trigger records its own number: the calls come in address order.
  std::vector<int> expected;
  for (auto trigger : triggers) expected.push_back((trigger == triggerA ? 1 : trigger == triggerB ? 2 : 3) * 1000 + 7);
  set.fire(7);
  EXPECT_EQ(takeCalled(), expected);

  // A trigger added twice goes with one removal; removing a stranger does nothing.
  set.removeTrigger(triggers[2]);
  set.removeTrigger(triggers[2]);
  EXPECT_EQ(set.size(), 2);
  set.removeTrigger(triggers[0]);
  set.removeTrigger(triggers[1]);
  EXPECT_EQ(set.size(), 0);
  set.fire(8);
  EXPECT_TRUE(takeCalled().empty());
}

// A trigger that removes itself and adds another while it is being fired: the
// walk under way is not disturbed and the change shows from the next firing.
ZemTriggerSet<int, void *> *reentrantSet;
void removesItself(int value) {
  record(9, value);
  reentrantSet->removeTrigger(removesItself);
  reentrantSet->addTrigger(triggerA);
}

TEST(TriggerSet, ChangesMadeByAFiringTriggerApplyFromTheNextFiring) {
  takeCalled();
  ZemTriggerSet<int, void *> set;
  reentrantSet = &set;
  set.addTrigger(removesItself);
  set.fire(1);
  EXPECT_EQ(takeCalled(), std::vector<int>{9001});
  set.fire(2);
  EXPECT_EQ(takeCalled(), std::vector<int>{1002});
}

// Firing returns only after its triggers have returned, and additions and
// removals from other threads wait for a firing to end.
std::atomic<int> insideFire{0};
std::atomic<bool> overlapped{false};
std::atomic<int> slowCalls{0};
void slowTrigger(int) {
  if (insideFire.fetch_add(1) != 0) overlapped = true;
  slowCalls.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  insideFire.fetch_sub(1);
}
void otherTrigger(int) {
  if (insideFire.load() != 0) overlapped = true;
}

TEST(TriggerSet, FiringAddingAndRemovingFromManyThreadsTakeTurns) {
  ZemTriggerSet<int, void *> set;
  set.addTrigger(slowTrigger);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        int before = slowCalls.load();
        set.fire(i);
        // This firing's own call has returned by now.
        if (slowCalls.load() <= before) overlapped = true;
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      set.addTrigger(otherTrigger);
      set.removeTrigger(otherTrigger);
      int size = set.size();
      EXPECT_TRUE(size == 1) << size;
    }
  });
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(set.size(), 1);
}

// ---- Keyed pool -----------------------------------------------------------------

// A heap value standing for an open device stream. Its deallocator leaves
// the pool first, as the audio library's does.
struct Stream {
  unsigned key;
  std::atomic<uint32_t> magic{0x5eed};
};

ZemKeyedPool<unsigned, Stream *> *pool;
std::atomic<int> made{0};
std::atomic<int> freed{0};

void destroyStream(void *pointer) {
  auto *stream = static_cast<Stream *>(pointer);
  pool->removeSharedInstance(stream->key, stream);
  stream->magic = 0;
  delete stream;
  freed.fetch_add(1);
}

Stream *makeStream(unsigned key) {
  made.fetch_add(1);
  if (key == 3) return nullptr;  // a device that can't be opened
  auto *stream = new Stream;
  stream->key = key;
  ZemRegister(stream, destroyStream);
  return stream;
}

struct PoolTest : ::testing::Test {
  PoolTest() {
    made = 0;
    freed = 0;
    pool = new ZemKeyedPool<unsigned, Stream *>("ZemAudio_internal", makeStream);
  }
  ~PoolTest() override {
    delete pool;
    pool = nullptr;
  }
  zem::test::HeapCheck heap;
};

TEST_F(PoolTest, SharesOneInstancePerKeyAndGivesEachCallerAReference) {
  Stream *first = pool->getSharedInstance(7);
  Stream *second = pool->getSharedInstance(7);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(made.load(), 1);
  // Two references, one per caller: the first release leaves it alive.
  EXPECT_EQ(ZemRelease(first), 1);
  EXPECT_EQ(ZemRelease(second), 0);
  EXPECT_EQ(freed.load(), 1);
  // Its deallocator took it out of the pool, so the next request makes one.
  Stream *third = pool->getSharedInstance(7);
  EXPECT_EQ(made.load(), 2);
  // Removing the key forgets the instance without releasing it.
  pool->removeSharedInstance(7);
  pool->removeSharedInstance(12345);
  Stream *fourth = pool->getSharedInstance(7);
  EXPECT_NE(fourth, third);
  EXPECT_EQ(made.load(), 3);
  ZemRelease(third);
  ZemRelease(fourth);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(PoolTest, RemembersANullInstanceUntilItsKeyIsRemoved) {
  EXPECT_EQ(pool->getSharedInstance(3), nullptr);
  EXPECT_EQ(pool->getSharedInstance(3), nullptr);
  EXPECT_EQ(made.load(), 1);
  pool->removeSharedInstance(3);
  EXPECT_EQ(pool->getSharedInstance(3), nullptr);
  EXPECT_EQ(made.load(), 2);
}

TEST_F(PoolTest, ADyingInstanceLeavingThePoolKeepsTheNewerOne) {
  Stream *old = pool->getSharedInstance(5);
  pool->removeSharedInstance(5);
  Stream *newer = pool->getSharedInstance(5);
  ASSERT_NE(old, newer);
  ZemRelease(old);  // its deallocator asks to remove key 5 for the old one
  EXPECT_EQ(pool->getSharedInstance(5), newer);
  EXPECT_EQ(made.load(), 2);
  ZemRelease(newer);
  ZemRelease(newer);
  EXPECT_EQ(heap.leaked(), 0);
}

// One thread keeps taking and dropping the only reference while another asks
// for the same key: every instance handed out is alive and stays alive until
// its holder lets it go.
TEST_F(PoolTest, RequestsRacingTheLastReleaseNeverGetAFreedInstance) {
  std::atomic<bool> bad{false};
  auto user = [&] {
    for (int i = 0; i < 3000; ++i) {
      Stream *stream = pool->getSharedInstance(1);
      if (!stream || stream->magic.load() != 0x5eed) bad = true;
      std::this_thread::yield();
      if (stream && stream->magic.load() != 0x5eed) bad = true;
      ZemRelease(stream);
    }
  };
  std::thread a(user), b(user);
  a.join();
  b.join();
  EXPECT_FALSE(bad.load());
  EXPECT_EQ(made.load(), freed.load());
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(PoolTest, ConcurrentRequestsForAMissingKeyMakeOneInstance) {
  std::vector<Stream *> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[t] = pool->getSharedInstance(42); });
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(made.load(), 1);
  for (Stream *stream : got) EXPECT_EQ(stream, got[0]);
  for (Stream *stream : got) ZemRelease(stream);
  EXPECT_EQ(freed.load(), 1);
}

}  // namespace
