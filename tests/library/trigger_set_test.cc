// Trigger sets and the keyed pool: order, duplicates, removal, and use from
// several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "library/keyed_pool.h"
#include "library/trigger_set.h"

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

std::atomic<int> factoryCalls{0};
int values[10];
int *make(unsigned key) {
  factoryCalls.fetch_add(1);
  return key == 3 ? nullptr : &values[key];
}

TEST(KeyedPool, MakesOncePerKeyUntilRemoved) {
  ZemKeyedPool<unsigned, int *> pool("test.pool", make);
  factoryCalls = 0;
  EXPECT_EQ(pool.getSharedInstance(7), &values[7]);
  EXPECT_EQ(pool.getSharedInstance(7), &values[7]);
  EXPECT_EQ(factoryCalls.load(), 1);
  pool.removeSharedInstance(7);
  EXPECT_EQ(pool.getSharedInstance(7), &values[7]);
  EXPECT_EQ(factoryCalls.load(), 2);

  // A null instance is kept too.
  EXPECT_EQ(pool.getSharedInstance(3), nullptr);
  EXPECT_EQ(pool.getSharedInstance(3), nullptr);
  EXPECT_EQ(factoryCalls.load(), 3);
  pool.removeSharedInstance(3);
  pool.getSharedInstance(3);
  EXPECT_EQ(factoryCalls.load(), 4);
  pool.removeSharedInstance(9);  // not there: nothing happens
}

TEST(KeyedPool, TwoThreadsAskingAndRemoving) {
  ZemKeyedPool<unsigned, int *> pool("test.pool", make);
  factoryCalls = 0;
  std::vector<int *> seen(2);
  std::thread first([&] { seen[0] = pool.getSharedInstance(5); });
  std::thread second([&] { seen[1] = pool.getSharedInstance(5); });
  first.join();
  second.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(factoryCalls.load(), 1);
  std::thread remover([&] {
    for (int i = 0; i < 500; ++i) pool.removeSharedInstance(5);
  });
  for (int i = 0; i < 500; ++i) EXPECT_EQ(pool.getSharedInstance(5), &values[5]);
  remover.join();
}

}  // namespace
