// The application's top-level composition against baselines doing the same
// work without it, in one run. The device classes are the tests' fakes
// (linked in place of the real ones), so nothing here needs a display or a
// sound card.
//
// - SetUpAndCleanUp: zemSetup and zemCleanup of the whole program (every
//   instance's contexts, constants and makers); the baseline makes and frees
//   the same number of node and port contexts, data cells and trigger queues
//   straight through the runtime, without tables, registry or values.
// - IdleCpu: the CPU the running application uses per second of wall time
//   while only its clocks tick (frame requests at 60 Hz, each audio sender's
//   channel requests at 48000/512 Hz), every tick an event through the
//   program; the baseline makes each tick one dispatch hop to a serial queue.
//   Counters: CPU milliseconds per second.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/top/top.h"
#include "framework/app.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/node_context.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/top_run/fake_devices.h"
#include "tests/composition/top_run/poem_files.h"
#include "tests/support/main_loop.h"

namespace {

using namespace std::chrono_literals;
namespace dispatch = zem::dispatch;
namespace fakes = zem::test::fakes;
using zem::composition::TopProgram;

void *executable() {
  static void *handle = dlopen(nullptr, RTLD_NOW);
  return handle;
}

// A run of the application, started (or only set up, when paused) in a
// folder holding its poem.
class Run {
 public:
  explicit Run(bool paused) : folder_(std::filesystem::temp_directory_path() / "composition-top-bench") {
    zem::test::top::writePoemFiles(folder_);
    fakes::reset();
    zemInitInProcess(nullptr, nullptr, nullptr, paused, 0, -1, true, folder_.c_str(), executable(), nullptr, false);
  }
  ~Run() {
    auto *runtime = static_cast<ZemRuntimeState *>(zemRuntimeState);
    zem::test::runBesideMainLoop([&] { runtime->stopCompositionAsOrderedByRunner(false, -1, false); });
    zemFini();
    zemFiniRuntimeState(zemRuntimeState);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
};

void SetUpAndCleanUp(benchmark::State &state) {
  Run run(true);  // set up once by the runtime
  zemCleanup();
  for (auto _ : state) {
    zemSetup();
    zemCleanup();
  }
  zemSetup();  // for the runtime's own clean-up
}
BENCHMARK(SetUpAndCleanUp)->Unit(benchmark::kMicrosecond);

// The contexts the program's set-up makes, made and freed directly.
void SetUpAndCleanUp_RawContexts(benchmark::State &state) {
  struct Shape {
    std::vector<size_t> cellSizes;  // 0: event only
    std::vector<bool> triggers;
    bool stateful;
  };
  std::vector<Shape> shapes;
  for (size_t i = 0; i < TopProgram::instanceCount; ++i) {
    const zem::engine::ResolvedComposition &composition =
        zem::engine::resolve(*TopProgram::instances[i].table);
    for (const zem::engine::ResolvedNode &node : composition.nodes) {
      Shape shape{{}, {}, node.isStateful};
      for (const zem::engine::ResolvedPort &port : node.ports) {
        shape.cellSizes.push_back(port.type ? port.type->size : 0);
        shape.triggers.push_back(port.isTrigger());
      }
      shapes.push_back(shape);
    }
  }
  std::vector<NodeContext *> contexts(shapes.size());
  for (auto _ : state) {
    for (size_t n = 0; n < shapes.size(); ++n) {
      const Shape &shape = shapes[n];
      NodeContext *context = zemCreateNodeContext(shape.stateful, false, 0);
      auto **ports = static_cast<PortContext **>(malloc(shape.cellSizes.size() * sizeof(PortContext *)));
      for (size_t p = 0; p < shape.cellSizes.size(); ++p)
        ports[p] = zemCreatePortContext(shape.cellSizes[p] ? calloc(1, shape.cellSizes[p]) : nullptr,
                                        shape.triggers[p], shape.triggers[p] ? "bench.trigger" : "");
      zemSetNodeContextPortContexts(context, ports, shape.cellSizes.size());
      contexts[n] = context;
    }
    for (NodeContext *context : contexts) zemFreeNodeContext(context);
  }
}
BENCHMARK(SetUpAndCleanUp_RawContexts)->Unit(benchmark::kMicrosecond);

double cpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Calls `tick(kind, seconds)` at the application's clock rates for one
// second of wall time; returns the CPU milliseconds the process used.
template <typename Tick>
double tickForOneSecond(Tick tick) {
  double before = cpuMilliseconds();
  auto start = std::chrono::steady_clock::now();
  auto frame = start, audio = start;
  const auto framePeriod = std::chrono::nanoseconds(1000000000 / 60);
  const auto audioPeriod = std::chrono::nanoseconds(1000000000LL * 512 / 48000);
  while (std::chrono::steady_clock::now() - start < 1s) {
    auto next = std::min(frame, audio);
    std::this_thread::sleep_until(next);
    double seconds = std::chrono::duration<double>(next - start).count();
    if (next == frame) {
      tick(0, seconds);
      frame += framePeriod;
    } else {
      tick(1, seconds);
      tick(2, seconds);
      audio += audioPeriod;
    }
  }
  return cpuMilliseconds() - before;
}

void IdleCpu(benchmark::State &state) {
  Run run(false);
  for (auto _ : state) {
    double used = tickForOneSecond([](int kind, double seconds) {
      if (kind == 0) fakes::requestFrame(seconds);
      else fakes::requestChannels(kind == 1 ? "SendLiveAudio" : "SendLiveAudio2", seconds);
    });
    state.counters["cpu_ms_per_s"] = used;
  }
}
BENCHMARK(IdleCpu)->Unit(benchmark::kMillisecond)->Iterations(2);

void IdleCpu_DispatchHops(benchmark::State &state) {
  dispatch::Queue *queue = dispatch::queueCreate("bench.hops");
  for (auto _ : state) {
    double used = tickForOneSecond([queue](int, double) { dispatch::async(queue, [] {}); });
    state.counters["cpu_ms_per_s"] = used;
  }
  dispatch::sync(queue, [] {});
  dispatch::release(queue);
}
BENCHMARK(IdleCpu_DispatchHops)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
