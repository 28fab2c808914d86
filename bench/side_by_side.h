#pragma once
// Two ways of doing the same work, measured in blocks taken in turn in one
// loop, so that a quiet or busy moment of the machine falls on both alike:
//
//   side_by_side::SideBySide figures;
//   for (auto _ : state) {
//     auto block = figures.run([&] { ...a block of ours... }, [&] { ...a block of the baseline... },
//                              [&] { ...one unit of the baseline... });
//     state.SetIterationTime((block.oursWall + block.baselineWall) / 1e6);
//   }
//   figures.report(state, unitsPerBlock, "engine", "direct");
//
// Which side goes first alternates from block to block.
//
// The baseline is work done on the calling thread alone; ours may hand work
// to other threads. So the baseline's CPU time is the calling thread's in
// its block, and ours is the calling thread's in our block and every other
// thread's from the start of a pair of blocks to its end (threads left
// spinning after our block are ours to pay for).
//
// The baseline's blocks also move from processor to processor in turn, over
// all the process may use. A thread that stays on one processor for a whole
// run takes that processor's speed for its figure, and on a virtual machine
// the processors' speeds differ: at times one to three of the eight run the
// same work 1.3-1.6x slower than the others, for minutes, and which ones
// changes. A baseline that started there came out at one level and one that
// didn't at another, from run to run. Our work's threads are spread over
// all processors by the scheduler, so the baseline is given the same mix.
// It is only moved, not held there: on a busy machine the scheduler may move
// it on to a less busy processor, as it may move ours (held on a processor
// shared with a busy loop, a block took up to 5x its time).
//
// report() adds, per unit, each side's median wall time over the blocks and
// the median of the blocks' ratios (ours / baseline), with the ratio of the
// totals beside it; and each side's CPU time over the whole run and their
// ratio. Not CPU by block: the process's clock takes in another thread's time
// only at that thread's tick or switch, so a pair of blocks of a few
// milliseconds gets its share in lumps (a median of them came out at a third
// of the total).
// baselineByProcessor() gives the baseline's median by processor, for a
// label: a slow processor shows there.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace side_by_side {

inline double microseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Moves the calling thread to each processor the process may use in turn,
// leaving it free to go elsewhere after.
class ProcessorTurns {
 public:
  ProcessorTurns() {
    CPU_ZERO(&allowed_);
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed_)) cpus_.push_back(cpu);
  }

  // Moves the thread to the processor of turn `turn` (they repeat): gives
  // that processor, or -1 where the thread could not be moved.
  int moveTo(size_t turn) {
    if (cpus_.empty()) return -1;
    int cpu = cpus_[turn % cpus_.size()];
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Taking the one processor moves the thread there before the call
    // returns; giving all back leaves it there until the scheduler has a
    // reason to move it.
    const bool moved = sched_setaffinity(0, sizeof one, &one) == 0;
    sched_setaffinity(0, sizeof allowed_, &allowed_);
    return moved ? cpu : -1;
  }

 private:
  cpu_set_t allowed_;
  std::vector<int> cpus_;
};

class SideBySide {
 public:
  struct Block {
    double oursWall = 0, oursCpu = 0, baselineWall = 0, baselineCpu = 0;
    int processor = -1;
  };

  // Runs one block of each, `ours` first or second in turn.
  // `warmBaseline`, a unit of the baseline's work, runs untimed on the
  // processor the baseline has just moved to: the caches there hold none of
  // its data, and filling them added about a tenth to a block of eight line
  // changes that a thread staying put never pays.
  template <typename Ours, typename Baseline, typename WarmBaseline>
  Block run(Ours ours, Baseline baseline, WarmBaseline warmBaseline) {
    Block block;
    const double process = microseconds(CLOCK_PROCESS_CPUTIME_ID), thread = microseconds(CLOCK_THREAD_CPUTIME_ID);
    double oursOnThisThread = 0;
    auto runOurs = [&] {
      const double wall = microseconds(CLOCK_MONOTONIC), cpu = microseconds(CLOCK_THREAD_CPUTIME_ID);
      ours();
      block.oursWall = microseconds(CLOCK_MONOTONIC) - wall;
      oursOnThisThread = microseconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    };
    auto runBaseline = [&] {
      // Each processor in turn for two blocks, so that it takes the
      // baseline both before and after ours.
      block.processor = turns_.moveTo(blocks_.size() / 2);
      warmBaseline();
      const double wall = microseconds(CLOCK_MONOTONIC), cpu = microseconds(CLOCK_THREAD_CPUTIME_ID);
      baseline();
      block.baselineWall = microseconds(CLOCK_MONOTONIC) - wall;
      block.baselineCpu = microseconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    };
    if (oursFirst_) {
      runOurs();
      runBaseline();
    } else {
      runBaseline();
      runOurs();
    }
    oursFirst_ = !oursFirst_;
    // Every other thread's time from end to end (the process's clock takes
    // it in late, at each thread's tick or switch), and this thread's in ours.
    block.oursCpu = microseconds(CLOCK_PROCESS_CPUTIME_ID) - process - (microseconds(CLOCK_THREAD_CPUTIME_ID) - thread) +
                    oursOnThisThread;
    blocks_.push_back(block);
    return block;
  }

  // `prefix` sets apart the counters of a second pair reported by the same
  // benchmark.
  void report(benchmark::State &state, double unitsPerBlock, const std::string &ours, const std::string &baseline,
              const std::string &prefix = "") const {
    if (blocks_.empty()) return;
    std::vector<double> oursWall, baselineWall, wallRatio;
    Block total;
    for (const Block &block : blocks_) {
      oursWall.push_back(block.oursWall / unitsPerBlock);
      baselineWall.push_back(block.baselineWall / unitsPerBlock);
      wallRatio.push_back(block.oursWall / block.baselineWall);
      total.oursWall += block.oursWall;
      total.baselineWall += block.baselineWall;
      total.oursCpu += block.oursCpu;
      total.baselineCpu += block.baselineCpu;
    }
    const double units = unitsPerBlock * static_cast<double>(blocks_.size());
    state.counters[prefix + "blocks"] = static_cast<double>(blocks_.size());
    state.counters[prefix + ours + "_us"] = median(oursWall);
    state.counters[prefix + baseline + "_us"] = median(baselineWall);
    state.counters[prefix + "wall_x"] = median(wallRatio);
    state.counters[prefix + "wall_x_of_totals"] = total.oursWall / total.baselineWall;
    state.counters[prefix + ours + "_cpu_us"] = total.oursCpu / units;
    state.counters[prefix + baseline + "_cpu_us"] = total.baselineCpu / units;
    state.counters[prefix + "cpu_x"] = total.oursCpu / total.baselineCpu;
  }

  // The baseline's median by processor: "<name> by processor: 0: 120 us 1: …".
  std::string baselineByProcessor(const std::string &name, double unitsPerBlock) const {
    std::map<int, std::vector<double>> byProcessor;
    for (const Block &block : blocks_) byProcessor[block.processor].push_back(block.baselineWall / unitsPerBlock);
    std::string text = name + " by processor:";
    for (const auto &[processor, walls] : byProcessor) {
      char one[48];
      std::snprintf(one, sizeof one, " %d: %.0f us", processor, median(walls));
      text += one;
    }
    return text;
  }

 private:
  ProcessorTurns turns_;
  std::vector<Block> blocks_;
  bool oursFirst_ = true;
};

}  // namespace side_by_side
