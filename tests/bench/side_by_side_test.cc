// Where the side-by-side blocks run and whose CPU time each side is charged.

#include "bench/side_by_side.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

cpu_set_t callingThreadProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return set;
}

// Spins until this thread has used `micros` of CPU time.
double burn(double micros) {
  const double start = side_by_side::microseconds(CLOCK_THREAD_CPUTIME_ID);
  volatile uint64_t sink = 0;
  while (side_by_side::microseconds(CLOCK_THREAD_CPUTIME_ID) - start < micros) sink = sink + 1;
  return side_by_side::microseconds(CLOCK_THREAD_CPUTIME_ID) - start;
}

TEST(SideBySide, TakesTurnsAndMovesTheBaselineOverEveryProcessorWithoutHoldingIt) {
  const cpu_set_t allowed = callingThreadProcessors();
  const int processors = CPU_COUNT(&allowed);
  ASSERT_GT(processors, 0);
  side_by_side::SideBySide figures;
  std::string order;
  std::vector<int> taken;
  for (int i = 0; i < 2 * processors; ++i) {
    cpu_set_t during;
    auto block = figures.run([&] { order += 'o'; }, [&] { order += 'b', during = callingThreadProcessors(); },
                             [&] { order += 'w'; });
    taken.push_back(block.processor);
    EXPECT_TRUE(CPU_EQUAL(&during, &allowed)) << "the baseline was held on processor " << block.processor;
  }
  cpu_set_t after = callingThreadProcessors();
  EXPECT_TRUE(CPU_EQUAL(&after, &allowed));
  EXPECT_EQ(order.substr(0, 6), "owbwbo");
  // Each processor twice in a row: once after ours, once before it.
  for (int i = 0; i < processors; ++i) {
    EXPECT_TRUE(CPU_ISSET(taken[2 * i], &allowed));
    EXPECT_EQ(taken[2 * i], taken[2 * i + 1]);
    for (int j = 0; j < i; ++j) EXPECT_NE(taken[2 * i], taken[2 * j]);
  }
}

// Ours leaves a thread working into the baseline's block: that time is ours,
// and the baseline's own time and its untimed warm-up are not.
TEST(SideBySide, ChargesThreadsLeftRunningToOursAndOnlyTheCallingThreadToTheBaseline) {
  side_by_side::SideBySide figures;
  std::thread left;
  double leftCpu = 0, baselineCpu = 0;
  auto block = figures.run([&] { left = std::thread([&] { leftCpu = burn(40'000); }); },
                           [&] {
                             baselineCpu = burn(10'000);
                             left.join();
                           },
                           [&] { burn(10'000); });
  EXPECT_GE(block.oursCpu, 0.95 * leftCpu);
  EXPECT_LT(block.oursCpu, leftCpu + 5'000);
  EXPECT_GE(block.baselineCpu, baselineCpu);
  EXPECT_LT(block.baselineCpu, baselineCpu + 5'000);
}

}  // namespace
