#include "framework/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

constexpr int kThreads = 8;

// A heap value that counts how often it is freed; the count lives outside the
// value so that it can be read after the value is gone.
struct Tracked {
  std::atomic<int> *frees;
  static void destroy(void *pointer) {
    auto *value = static_cast<Tracked *>(pointer);
    value->frees->fetch_add(1, std::memory_order_relaxed);
    delete value;
  }
};

Tracked *makeTracked(std::atomic<int> &frees) {
  auto *value = new Tracked{&frees};
  EXPECT_EQ(ZemRegister(value, Tracked::destroy), 0);
  return value;
}

// Starts `count` threads running `body(index)` at the same moment.
template <typename Body>
void runTogether(int count, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      body(t);
    });
  for (auto &thread : threads) thread.join();
}

TEST(Heap, NullIsAcceptedEverywhereAndChangesNothing) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  EXPECT_EQ(ZemRegisterF(nullptr, free, __FILE__, __LINE__, __func__, "null"), -1);
  EXPECT_EQ(ZemRegisterSingletonF(nullptr, nullptr, 0, nullptr, nullptr), -1);
  EXPECT_EQ(ZemRetain(nullptr), 0);
  EXPECT_EQ(ZemRelease(nullptr), 0);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Heap, CountsAndFreesExactlyOnceAtZero) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> frees{0};
  Tracked *value = makeTracked(frees);
  EXPECT_EQ(heap.leaked(), 1);
  EXPECT_EQ(ZemRetain(value), 1);
  EXPECT_EQ(ZemRetain(value), 2);
  EXPECT_EQ(ZemRetain(value), 3);
  EXPECT_EQ(ZemRelease(value), 2);
  EXPECT_EQ(ZemRelease(value), 1);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(ZemRelease(value), 0);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.messages().empty());
}

TEST(Heap, ValueRegisteredAndNeverRetainedIsFreedByOneRelease) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> frees{0};
  EXPECT_EQ(ZemRelease(makeTracked(frees)), 0);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.messages().empty());
}

TEST(Heap, NullDeallocatorOnlyForgetsTheValue) {
  zem::test::HeapCheck heap;
  static int value;
  ASSERT_EQ(ZemRegisterF(&value, nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(heap.leaked(), 1);
  EXPECT_EQ(ZemRetain(&value), 1);
  EXPECT_EQ(ZemRelease(&value), 0);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Heap, UnregisteredPointerIsLoggedOncePerCallAndChangesNothing) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  int local = 0;
  EXPECT_EQ(ZemRetain(&local), -1);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("Couldn't retain"), std::string::npos);
  EXPECT_EQ(ZemRelease(&local), -1);
  ASSERT_EQ(log.errors().size(), 2u);
  EXPECT_NE(log.errors()[1].find("Couldn't release"), std::string::npos);

  // A value already freed is no longer known either.
  std::atomic<int> frees{0};
  Tracked *value = makeTracked(frees);
  ZemRelease(value);
  log.clear();
  EXPECT_EQ(ZemRelease(value), -1);
  EXPECT_EQ(ZemRetain(value), -1);
  EXPECT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Heap, SecondRegistrationOfALiveValueIsRefusedAndKeepsTheFirst) {
  zem::test::LogCapture log;
  std::atomic<int> frees{0};
  Tracked *value = makeTracked(frees);
  ASSERT_EQ(ZemRetain(value), 1);
  static std::atomic<int> wrongFrees{0};
  EXPECT_EQ(ZemRegister(value, +[](void *) { wrongFrees.fetch_add(1); }), -1);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("already registered"), std::string::npos);
  // The count and the deallocator are those of the first registration.
  EXPECT_EQ(ZemRetain(value), 2);
  EXPECT_EQ(ZemRelease(value), 1);
  EXPECT_EQ(ZemRelease(value), 0);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(wrongFrees, 0);
}

TEST(Heap, AddressCanBeRegisteredAgainOnceFreed) {
  static int block;
  static int frees;
  frees = 0;
  auto count = +[](void *) { ++frees; };
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(ZemRegister(&block, count), 0);
    EXPECT_EQ(ZemRetain(&block), 1);
    EXPECT_EQ(ZemRelease(&block), 0);
  }
  EXPECT_EQ(frees, 3);
}

TEST(Heap, SingletonIsNeverFreedNorCounted) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  // A new one on every run (--gtest_repeat): a singleton stays registered for
  // the life of the process, so it is never freed either.
  int &singleton = *new int(0);
  ASSERT_EQ(ZemRegisterSingleton(&singleton), 0);
  EXPECT_EQ(heap.leaked(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ZemRelease(&singleton), 1);
  EXPECT_EQ(ZemRetain(&singleton), 1);
  EXPECT_EQ(ZemRelease(&singleton), 1);
  EXPECT_TRUE(log.messages().empty());

  // Neither kind of registration may take it over.
  EXPECT_EQ(ZemRegisterSingleton(&singleton), -1);
  EXPECT_EQ(ZemRegister(&singleton, free), -1);
  EXPECT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(ZemRelease(&singleton), 1);
  EXPECT_EQ(heap.leaked(), 0);
}

// A list whose every node holds a reference to the next: freeing the head
// frees the whole chain from inside deallocators, and each deallocator also
// makes and drops a temporary, as type code does.
struct ChainNode {
  ChainNode *next;
  std::atomic<int> *frees;
  static void destroy(void *pointer) {
    auto *node = static_cast<ChainNode *>(pointer);
    std::atomic<int> temporaryFrees{0};
    ZemRelease(makeTracked(temporaryFrees));
    EXPECT_EQ(temporaryFrees, 1);
    ZemRelease(node->next);
    node->frees->fetch_add(1);
    delete node;
  }
};

TEST(Heap, DeallocatorMayReleaseAndRegisterOtherValues) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> frees{0};
  constexpr int kLength = 300;  // enough that several nodes share a shard
  ChainNode *head = nullptr;
  for (int i = 0; i < kLength; ++i) {
    auto *node = new ChainNode{head, &frees};
    ASSERT_EQ(ZemRegister(node, ChainNode::destroy), 0);
    ZemRetain(node);
    head = node;  // the node takes over the reference to the previous head
  }
  EXPECT_EQ(heap.leaked(), kLength);
  EXPECT_EQ(ZemRelease(head), 0);
  EXPECT_EQ(frees, kLength);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.messages().empty());
}

TEST(Heap, LiveCountFollowsRegistrationsThroughTableGrowth) {
  zem::test::HeapCheck heap;
  std::atomic<int> frees{0};
  std::vector<Tracked *> values;
  for (int i = 0; i < 20000; ++i) {
    values.push_back(makeTracked(frees));
    ZemRetain(values.back());
  }
  EXPECT_EQ(heap.leaked(), 20000);
  // Every value kept its count while the tables grew under it.
  for (Tracked *value : values) EXPECT_EQ(ZemRetain(value), 2);
  for (Tracked *value : values) EXPECT_EQ(ZemRelease(value), 1);
  for (size_t i = 0; i < values.size(); i += 2) ZemRelease(values[i]);
  EXPECT_EQ(heap.leaked(), 10000);
  EXPECT_EQ(frees, 10000);
  for (size_t i = 1; i < values.size(); i += 2) EXPECT_EQ(ZemRelease(values[i]), 0);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_EQ(frees, 20000);
}

TEST(HeapThreads, CountsStayExactOnSharedAndDistinctValues) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> sharedFrees{0}, ownFrees{0};
  Tracked *shared = makeTracked(sharedFrees);
  ZemRetain(shared);
  std::atomic<int> wrongCounts{0};
  constexpr int kRounds = 20000;
  runTogether(kThreads, [&](int) {
    Tracked *own = makeTracked(ownFrees);
    ZemRetain(own);
    for (int i = 0; i < kRounds; ++i) {
      if (ZemRetain(shared) < 2) wrongCounts.fetch_add(1);
      if (ZemRetain(own) != 2) wrongCounts.fetch_add(1);
      if (ZemRelease(own) != 1) wrongCounts.fetch_add(1);
      if (ZemRelease(shared) < 1) wrongCounts.fetch_add(1);
    }
    // Bursts: many references held at once, then all dropped.
    for (int i = 0; i < 1000; ++i) ZemRetain(shared);
    for (int i = 0; i < 1000; ++i) ZemRelease(shared);
    if (ZemRelease(own) != 0) wrongCounts.fetch_add(1);
  });
  EXPECT_EQ(wrongCounts, 0);
  EXPECT_EQ(ownFrees, kThreads);
  EXPECT_EQ(sharedFrees, 0);
  EXPECT_EQ(ZemRetain(shared), 2);
  EXPECT_EQ(ZemRelease(shared), 1);
  EXPECT_EQ(ZemRelease(shared), 0);
  EXPECT_EQ(sharedFrees, 1);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.messages().empty());
}

TEST(HeapThreads, RacingLastReleasesFreeExactlyOnce) {
  constexpr int kPerThread = 5000;
  for (int trial = 0; trial < 20; ++trial) {
    std::atomic<int> frees{0}, zeros{0}, negatives{0};
    Tracked *value = makeTracked(frees);
    for (int i = 0; i < kThreads * kPerThread; ++i) ZemRetain(value);
    runTogether(kThreads, [&](int) {
      for (int i = 0; i < kPerThread; ++i) {
        int count = ZemRelease(value);
        if (count == 0) zeros.fetch_add(1);
        if (count < 0) negatives.fetch_add(1);
      }
    });
    ASSERT_EQ(frees, 1);
    ASSERT_EQ(zeros, 1);
    ASSERT_EQ(negatives, 0);
  }
}

TEST(HeapThreads, RegistrationsAndFreesRaceWithRetains) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> frees{0}, sharedFrees{0};
  Tracked *shared = makeTracked(sharedFrees);
  ZemRetain(shared);
  constexpr int kValues = 4000;
  runTogether(kThreads, [&](int) {
    std::vector<Tracked *> values;
    for (int i = 0; i < kValues; ++i) {
      values.push_back(makeTracked(frees));
      ZemRetain(values.back());
      ZemRetain(shared);
      ZemRelease(makeTracked(frees));  // a temporary
      ZemRelease(shared);
    }
    for (Tracked *value : values) ZemRelease(value);
  });
  EXPECT_EQ(frees, kThreads * kValues * 2);
  EXPECT_EQ(ZemRelease(shared), 0);
  EXPECT_EQ(sharedFrees, 1);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.messages().empty());
}

// Counts of held values stay exact while their slots move under them: other
// threads' registrations grow the tables and their frees shift entries back,
// as retains and releases of the held values run without the lock.
TEST(HeapThreads, CountsStayExactWhileOtherValuesMoveTheirSlots) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> heldFrees{0}, churnFrees{0}, wrongCounts{0};
  constexpr int kHeld = 2000, kBase = 3;
  std::vector<Tracked *> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(makeTracked(heldFrees));
    for (int r = 0; r < kBase; ++r) ZemRetain(held.back());
  }
  runTogether(kThreads, [&](int thread) {
    if (thread % 2 == 0) {
      // Churn: values registered in bulk (growing tables), then freed
      // (shifting the entries after them back).
      for (int round = 0; round < 20; ++round) {
        std::vector<Tracked *> churn;
        for (int i = 0; i < 2000; ++i) {
          churn.push_back(makeTracked(churnFrees));
          ZemRetain(churn.back());
        }
        for (Tracked *value : churn) ZemRelease(value);
      }
      return;
    }
    for (int round = 0; round < 40; ++round) {
      for (Tracked *value : held) {
        if (ZemRetain(value) <= kBase) wrongCounts.fetch_add(1);
        if (ZemRelease(value) < kBase) wrongCounts.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(wrongCounts, 0);
  EXPECT_EQ(churnFrees, kThreads / 2 * 20 * 2000);
  EXPECT_EQ(heldFrees, 0);
  for (Tracked *value : held) {
    ASSERT_EQ(ZemRetain(value), kBase + 1);
    for (int r = kBase; r >= 0; --r) ASSERT_EQ(ZemRelease(value), r);
  }
  EXPECT_EQ(heldFrees, kHeld);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.messages().empty());
}

// Runs in a child process started with ZEM_DEBUG set, since the switch is read
// once per process. Exits 0 when the report matched `expectDebug`.
[[noreturn]] void reportAndCheck(bool expectDebug) {
  if (ZemIsDebugEnabled() != expectDebug) {
    fprintf(stderr, "debugging is %s\n", ZemIsDebugEnabled() ? "on" : "off");
    _exit(2);
  }
  static int singleton;
  ZemRegisterSingleton(&singleton);
  std::atomic<int> frees{0};
  Tracked *held = new Tracked{&frees};
  unsigned line = __LINE__ + 1;
  ZemRegister(held, Tracked::destroy);
  ZemRetain(held);
  ZemRetain(held);
  static int anonymous;
  ZemRegisterF(&anonymous, nullptr, nullptr, 0, nullptr, nullptr);

  std::vector<std::string> lines;
  {
    zem::test::LogCapture log;
    ZemHeap_report();
    lines = log.messages();
  }
  char pointer[32];
  snprintf(pointer, sizeof pointer, "%p", static_cast<void *>(held));
  std::string site = "heap_test.cc:" + std::to_string(line) + " in reportAndCheck (held)";
  bool ok;
  if (expectDebug) {
    ok = lines.size() == 3 && lines[0].find("2 values") != std::string::npos;
    bool sawHeld = false, sawAnonymous = false;
    for (const auto &text : lines) {
      if (text.find(pointer) != std::string::npos && text.find(site) != std::string::npos &&
          text.find("2 references") != std::string::npos)
        sawHeld = true;
      if (text.find("0 references") != std::string::npos && text.find("unknown place") != std::string::npos)
        sawAnonymous = true;
    }
    ok = ok && sawHeld && sawAnonymous;
  } else {
    ok = lines.empty();
  }
  if (!ok)
    for (const auto &text : lines) fprintf(stderr, "report: %s\n", text.c_str());
  _exit(ok ? 0 : 1);
}

TEST(Heap, RetainUnlessDyingRetainsOnlyRegisteredValuesAndStaysQuiet) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> frees{0};
  Tracked *value = makeTracked(frees);
  ASSERT_EQ(ZemRetain(value), 1);  // its holder
  EXPECT_EQ(ZemRetainUnlessDying(value), 2);
  EXPECT_EQ(ZemRelease(value), 1);
  EXPECT_EQ(ZemRelease(value), 0);
  EXPECT_EQ(frees, 1);
  // Freed, never registered, null: nothing retained and nothing logged.
  EXPECT_EQ(ZemRetainUnlessDying(value), 0);
  int unregistered;
  EXPECT_EQ(ZemRetainUnlessDying(&unregistered), 0);
  EXPECT_EQ(ZemRetainUnlessDying(nullptr), 0);
  int &singleton = *new int(0);  // new on every run: a singleton stays registered
  ASSERT_EQ(ZemRegisterSingleton(&singleton), 0);
  EXPECT_EQ(ZemRetainUnlessDying(&singleton), 1);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(heap.leaked(), 0);
}

// A loan makes an existing value read, to the borrowing thread, as a new one:
// its next retain takes the loan over and its next release gives it back.
TEST(Heap, LoanIsTakenOverByTheThreadsRetainOrGivenBackByItsRelease) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> frees{0};
  Tracked *value = makeTracked(frees);
  ASSERT_EQ(ZemRetain(value), 1);  // its holder

  // Taken over: the holder's release leaves the borrower's reference.
  ASSERT_TRUE(ZemLendUnlessDying(value));
  EXPECT_EQ(ZemRetain(value), 2) << "taking a loan over counts nothing more";
  EXPECT_EQ(ZemRelease(value), 1);
  EXPECT_EQ(frees, 0);

  // Given back: as a release drops a value nobody holds.
  ASSERT_TRUE(ZemLendUnlessDying(value));
  EXPECT_EQ(ZemRelease(value), 1);
  EXPECT_EQ(frees, 0);

  // Another thread's releases count as always and cannot free a lent value.
  ASSERT_TRUE(ZemLendUnlessDying(value));
  std::thread([&] { EXPECT_EQ(ZemRelease(value), 1); }).join();
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(ZemRelease(value), 0) << "giving the loan back frees what nobody holds";
  EXPECT_EQ(frees, 1);

  EXPECT_FALSE(ZemLendUnlessDying(value)) << "a freed value is not lent";
  EXPECT_FALSE(ZemLendUnlessDying(nullptr));
  int &singleton = *new int(0);  // new on every run: a singleton stays registered
  ASSERT_EQ(ZemRegisterSingleton(&singleton), 0);
  EXPECT_TRUE(ZemLendUnlessDying(&singleton));
  EXPECT_EQ(ZemRetain(&singleton), 1);

  // A loan whose thread ended stays the reference it carried, and the value
  // counts as any other from then on.
  Tracked *kept = makeTracked(frees);
  ASSERT_EQ(ZemRetain(kept), 1);
  std::thread([&] { EXPECT_TRUE(ZemLendUnlessDying(kept)); }).join();
  EXPECT_EQ(ZemRetain(kept), 3);
  EXPECT_EQ(ZemRelease(kept), 2);
  EXPECT_EQ(ZemRelease(kept), 1);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(ZemRelease(kept), 0) << "the ended loan's reference";
  EXPECT_EQ(frees, 2);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(heap.leaked(), 0);
}

// A value that nobody holds yet is its maker's alone, and the maker may drop
// it with a single release at any moment: a lookup (a handle that a
// controlling process guessed, naming a temporary) must neither lend nor
// retain it, or that release frees it under the reader.
TEST(Heap, ANewValueNobodyHoldsIsNeverHandedToAnotherReader) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  std::atomic<int> frees{0};
  for (bool lend : {true, false}) {
    SCOPED_TRACE(lend ? "lent" : "retained unless dying");
    Tracked *made = makeTracked(frees);
    bool kept = false;
    std::thread reader([&] {
      kept = lend ? ZemLendUnlessDying(made) && ZemRetain(made) > 0 : ZemRetainUnlessDying(made) > 0;
    });
    reader.join();
    int freesBefore = frees;
    ZemRelease(made);  // the maker drops its temporary
    if (kept) {
      EXPECT_EQ(frees, freesBefore) << "freed under the reader that keeps it";
      std::thread([&] { ZemRelease(made); }).join();
    }
    EXPECT_FALSE(kept);
    EXPECT_EQ(frees, freesBefore + 1);
  }
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(heap.leaked(), 0);
}

// The memory outlives the value here, so that a loan of a value being freed
// shows as a dead value instead of a use after free.
struct Mortal {
  std::atomic<bool> dead{false};
  static void kill(void *pointer) { static_cast<Mortal *>(pointer)->dead = true; }
};

TEST(HeapThreads, LoanRacingTheLastReleaseIsRefusedOrKeepsTheValueAlive) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  int lent = 0, refused = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    Mortal value;
    ASSERT_EQ(ZemRegister(&value, Mortal::kill), 0);
    ZemRetain(&value);
    bool gotLoan = false, diedDuringLoan = false;
    runTogether(2, [&](int t) {
      if (t == 0) {
        ZemRelease(&value);
        return;
      }
      gotLoan = ZemLendUnlessDying(&value);
      if (!gotLoan) return;
      for (int i = 0; i < 50; ++i) diedDuringLoan |= value.dead.load();
      ZemRelease(&value);  // gives the loan back
    });
    ASSERT_FALSE(diedDuringLoan);
    ASSERT_TRUE(value.dead) << "every trial ends with the value freed once";
    ++(gotLoan ? lent : refused);
  }
  EXPECT_GT(lent + refused, 0);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(HeapReport, ListsHeldValuesWithTheirSitesOnlyWhenDebugging) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *before = getenv("ZEM_DEBUG");
  std::string saved = before ? before : "";
  setenv("ZEM_DEBUG", "1", 1);
  EXPECT_EXIT(reportAndCheck(true), testing::ExitedWithCode(0), "");
  setenv("ZEM_DEBUG", "0", 1);
  EXPECT_EXIT(reportAndCheck(false), testing::ExitedWithCode(0), "");
  if (before) {
    setenv("ZEM_DEBUG", saved.c_str(), 1);
  } else {
    unsetenv("ZEM_DEBUG");
  }
}

}  // namespace
