// The application's top-level composition against baselines doing the same
// work without it, in one run, on the null back end (ZEM_BACKEND=null): every
// class is real, the keys are scripted, the window node shows its scene lists
// to a null window (watched as the tests watch it), the audio players are
// paced by the null clock and the audio senders play to the null device, so
// nothing here needs a display or a sound card.
//
// - SetUpAndCleanUp: zemSetup and zemCleanup of the whole program (every
//   instance's contexts, constants and makers); the baseline makes and frees
//   the same number of node and port contexts, data cells and trigger queues
//   straight through the runtime, without tables, registry or values.
// - LineChange: a line change end to end, an arrow key's event to the
//   window's scene list with every row of the new line (the phrases split,
//   measured, centred and made into the main row and four version rows by
//   the subcompositions); the baseline makes and measures the same text
//   layers directly through the layer classes: one text layer per phrase,
//   named, rendered at 1024 by 768 and measured, then a text layer per
//   phrase for each of the five rows, each row grouped.
// - IdleCpu: the CPU the running application uses per second of wall time
//   while only its clocks tick (frame requests at 60 Hz from here, each audio
//   sender's channel requests at 48000/512 Hz from the null device's own
//   thread, which mixes and counts the silence it plays), every tick an
//   event through the program; the baseline makes each tick one dispatch hop
//   to a serial queue.
//   Counters: CPU milliseconds per second; the scene lists the window was
//   shown meanwhile (none while idle).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/top/top.h"
#include "framework/app.h"
#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/node_context.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "node/layer.h"
#include "node/layer_name.h"
#include "node/render.h"
#include "platform/window/null_window.h"
#include "tests/composition/top_run/shown_layers.h"
#include "tests/composition/top_run/poem_files.h"
#include "tests/support/gl_platform.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/main_loop.h"
#include "tests/support/null_backend.h"

namespace {

using namespace std::chrono_literals;
namespace dispatch = zem::dispatch;
namespace shown = zem::test::shown;
using zem::composition::TopProgram;

const bool glPlatform = zem::test::selectGlPlatform();
const bool nullBackend = zem::test::useNullBackend();

// The scene list of line 1 as the window is shown it (shown_layers.h), once
// laid out and with the button's icon.
const char kLine1Shown[] = "7 layers: 3 0 4 4 4 4 2 | one a, two, three";

// A run of the application, started (or only set up, when paused) in a
// folder holding its poem. The folder is this process's own: other checkouts
// run this benchmark at the same time, and one run's clean-up would remove
// the files under another's feet.
class Run {
 public:
  explicit Run(bool paused)
      : folder_(std::filesystem::temp_directory_path() / ("composition-top-bench-" + std::to_string(getpid()))) {
    zem::test::top::writePoemFiles(folder_);
    shown::reset();
    runtime_.start({.paused = paused, .workingDirectory = folder_});
  }
  ~Run() {
    runtime_.stop();
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  zem::test::InProcessRuntime runtime_;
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

// Alternates between lines 1 and 2, each step waiting until the window is
// handed the new line's scene list in full.
void LineChange(benchmark::State &state) {
  Run run(false);
  const char *pictures[] = {kLine1Shown, "7 layers: 3 0 4 4 4 4 2 | four, fivesix, seven"};
  if (!shown::waitForList(pictures[0], 1, 10s)) state.SkipWithError("line 1 was never shown");
  int line = 0;
  for (auto _ : state) {
    int next = 1 - line;
    size_t before = shown::count(pictures[next]);
    // Down arrow for the next line, Up arrow for the previous one.
    zem::test::scripted::press(shown::window(), next ? ZemKey_DownArrow : ZemKey_UpArrow);
    if (!shown::waitForList(pictures[next], before + 1, 10s)) {
      state.SkipWithError("the line was not shown");
      break;
    }
    line = next;
  }
}
BENCHMARK(LineChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void LineChange_LayersDirectly(benchmark::State &state) {
  const std::vector<std::vector<const char *>> lines = {{"one a", "two", "three"}, {"four", "fivesix", "seven"}};
  ZemFont font = ZemFont_makeFromString(R"({"fontName":"HelveticaNeue-Light","pointSize":28})");
  ZemFont_retain(font);
  void *renderer = zem_layer_render_image__nodeInstanceInit();
  ZemRetain(renderer);
  size_t line = 0;
  for (auto _ : state) {
    line = 1 - line;
    // Measured: each phrase's layer, named by its position, rendered together.
    ZemList_ZemLayer measured = ZemListCreate_ZemLayer();
    ZemList_ZemLayer_retain(measured);
    for (size_t k = 0; k < lines[line].size(); ++k) {
      ZemLayer layer, named;
      zem_layer_make_text__nodeEvent(ZemText_make(lines[line][k]), font, ZemAnchor_makeCentered(), ZemPoint2d{0, 0},
                                     &layer);
      ZemLayer_retain(layer);
      ZemText name = ZemText_make(std::to_string(k + 1).c_str());
      ZemText_retain(name);
      co_quillet_layer_name__nodeEvent(name, layer, &named);
      ZemListAppendValue_ZemLayer(measured, named);
      ZemLayer_release(layer);
      ZemText_release(name);
    }
    ZemImage image = nullptr;
    ZemRenderedLayers rendered = ZemRenderedLayers_makeEmpty();
    zem_layer_render_image__nodeInstanceEvent(&renderer, measured, 1024, 768, ZemImageColorDepth_8, ZemMultisample_Off,
                                              &image, &rendered);
    ZemImage_retain(image);
    ZemRenderedLayers_retain(rendered);
    double total = 0;
    for (size_t k = 0; k < lines[line].size(); ++k) {
      ZemText name = ZemText_make(std::to_string(k + 1).c_str());
      ZemText_retain(name);
      ZemPoint2d center;
      ZemReal width, height;
      ZemInteger wide, high;
      zem_layer_bounds_rendered__nodeEvent(rendered, name, false, &center, &width, &height, &wide, &high);
      total += width;
      ZemText_release(name);
    }
    benchmark::DoNotOptimize(total);
    ZemImage_release(image);
    ZemRenderedLayers_release(rendered);
    ZemList_ZemLayer_release(measured);
    // The five rows: a text layer per phrase, grouped.
    for (int row = 0; row < 5; ++row) {
      ZemList_ZemLayer layers = ZemListCreate_ZemLayer();
      ZemList_ZemLayer_retain(layers);
      for (const char *phrase : lines[line]) {
        ZemLayer layer;
        zem_layer_make_text__nodeEvent(ZemText_make(phrase), font, ZemAnchor_makeCentered(), ZemPoint2d{0, 0}, &layer);
        ZemLayer_retain(layer);
        ZemListAppendValue_ZemLayer(layers, layer);
        ZemLayer_release(layer);
      }
      ZemLayer group;
      zem_layer_combine__nodeEvent(ZemTransform2d_makeIdentity(), layers, &group);
      ZemLayer_retain(group);
      ZemLayer_release(group);
      ZemList_ZemLayer_release(layers);
    }
  }
  zem_layer_render_image__nodeInstanceFini(&renderer);
  ZemRelease(renderer);
  ZemFont_release(font);
}
BENCHMARK(LineChange_LayersDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  // Idle once start-up has settled: line 1 shown, and no further scene list
  // for a quarter of a second (its rows are coloured after it is shown).
  if (!shown::waitForList(kLine1Shown, 1, 10s)) state.SkipWithError("line 1 was never shown");
  for (size_t lists = 0; lists != shown::lists().size();) {
    lists = shown::lists().size();
    shown::waitFor([] { return false; }, 250ms);
  }
  const size_t listsBefore = shown::lists().size();
  for (auto _ : state) {
    double used = tickForOneSecond([](int kind, double seconds) {
      // The senders' requests come from the null audio device, at the same
      // rate.
      if (kind == 0) zem::window::null::tick(seconds);
    });
    state.counters["cpu_ms_per_s"] = used;
  }
  state.counters["scene_lists"] = static_cast<double>(shown::lists().size() - listsBefore);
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
