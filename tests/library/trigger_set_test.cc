// Trigger sets and the keyed pool: order, duplicates, removal, and use from
// several threads at once; pooled instances racing their last release.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "library/keyed_pool.h"
#include "library/trigger_set.h"
#include "tests/support/heap_check.h"

namespace {

std::mutex calledMutex;
std::vector<int> called;

template <int N>
void trigger(int value) {
  std::lock_guard<std::mutex> lock(calledMutex);
  called.push_back(N * 100 + value);
}

std::vector<int> takeCalls() {
  std::lock_guard<std::mutex> lock(calledMutex);
  return std::exchange(called, {});
}

TEST(TriggerSet, FiresEachTriggerOnceInAddressOrder) {
  ZemTriggerSet<int, void *> set;
  set.fire(1);
  EXPECT_TRUE(takeCalls().empty());

  // Added B then A; fired in the order of their addresses.
  void (*a)(int) = trigger<1>;
  void (*b)(int) = trigger<2>;
  set.addTrigger(b);
  set.addTrigger(a);
  set.addTrigger(a);
  set.addTrigger(trigger<3>);
  EXPECT_EQ(set.size(), 3);
  set.fire(7);
  std::vector<int> expected;
  std::vector<void (*)(int)> byAddress = {a, b, trigger<3>};
  std::sort(byAddress.begin(), byAddress.end(), std::less<void (*)(int)>());
  for (auto t : byAddress) expected.push_back((t == a ? 1 : t == b ? 2 : 3) * 100 + 7);
  EXPECT_EQ(takeCalls(), expected);

  set.removeTrigger(a);  // added twice, removed once: gone
  set.removeTrigger(trigger<4>);  // never added: nothing changes
  EXPECT_EQ(set.size(), 2);
  set.removeTrigger(b);
  set.removeTrigger(trigger<3>);
  EXPECT_EQ(set.size(), 0);
  set.fire(1);
  EXPECT_TRUE(takeCalls().empty());
}

ZemTriggerSet<int, void *> *reentered;

void removesItself(int) { reentered->removeTrigger(removesItself); }

TEST(TriggerSet, ATriggerThatChangesItsSetDuringAFire) {
  ZemTriggerSet<int, void *> set;
  reentered = &set;
  set.addTrigger(removesItself);
  set.addTrigger(trigger<5>);
  set.fire(1);
  EXPECT_EQ(takeCalls(), std::vector<int>{501});
  EXPECT_EQ(set.size(), 1);
}

std::atomic<int> fired{0};
void count(int) { fired.fetch_add(1, std::memory_order_relaxed); }

TEST(TriggerSet, AddsAndRemovesWhileAnotherThreadFires) {
  ZemTriggerSet<int, void *> set;
  set.addTrigger(count);
  std::atomic<bool> done{false};
  std::thread firing([&] {
    while (!done) set.fire(1);
  });
  for (int i = 0; i < 2000 || fired.load() < 100; ++i) {
    set.addTrigger(trigger<6>);
    set.removeTrigger(trigger<6>);
  }
  done = true;
  firing.join();
  takeCalls();
  EXPECT_GT(fired.load(), 0);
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

// Whether key 3 names a device that can be opened.
std::atomic<bool> openable{false};

Stream *makeStream(unsigned key) {
  made.fetch_add(1);
  if (key == 3 && !openable) return nullptr;  // a device that can't be opened
  auto *stream = new Stream;
  stream->key = key;
  ZemRegister(stream, destroyStream);
  return stream;
}

struct PoolTest : ::testing::Test {
  PoolTest() {
    made = 0;
    freed = 0;
    openable = false;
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

// A device that couldn't be opened (no sound server yet) is tried again at
// every request, and is had once it opens.
TEST_F(PoolTest, AKeyTheFactoryGaveNullForIsMadeAgainAtTheNextRequest) {
  EXPECT_EQ(pool->getSharedInstance(3), nullptr);
  EXPECT_EQ(pool->getSharedInstance(3), nullptr);
  EXPECT_EQ(made.load(), 2);
  openable = true;
  Stream *stream = pool->getSharedInstance(3);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(pool->getSharedInstance(3), stream);
  EXPECT_EQ(made.load(), 3);
  ZemRelease(stream);
  ZemRelease(stream);
  EXPECT_EQ(heap.leaked(), 0);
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
