// How long storing a program holds the GL lock when it is the run's first
// store into a folder of 20,000 program files (the sweep of stale files
// looks at each), beside the same store into an empty folder, in the same
// run and context. Real time of the perform block: the lock is held for all
// of it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/gl_program_store.h"

namespace {

[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 0);

namespace store = zem::gl::program_store;
namespace fs = std::filesystem;

const char kVertex[] = "#version 120\nattribute vec4 position;\nvoid main() { gl_Position = position; }\n";
const char kFragment[] = "#version 120\nvoid main() { gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0); }\n";

// Two cache folders used in turn: each store is then the first into its
// folder since the other, so each sweeps as a run's first store does.
struct Folders {
  std::string root;
  std::string cache[2];
};

Folders makeFolders(int files) {
  char pattern[] = "/tmp/zem-program-store-bench-XXXXXX";
  Folders folders;
  if (!mkdtemp(pattern)) return folders;
  folders.root = pattern;
  for (int k = 0; k < 2; ++k) {
    folders.cache[k] = folders.root + "/" + std::to_string(k);
    setenv("XDG_CACHE_HOME", folders.cache[k].c_str(), 1);
    const std::string programs = store::folder();
    fs::create_directories(programs);
    for (int n = 0; n < files; ++n) {
      char name[40];
      snprintf(name, sizeof name, "/%016x.program", n + 1);
      close(open((programs + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
  }
  return folders;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void storeHold(benchmark::State &state, int files) {
  const Folders folders = makeFolders(files);
  GLuint program = 0;
  std::string key;
  bool stores = false;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    stores = store::available();
    program = ZemGlProgram_useSources(context, "bench", kVertex, nullptr, kFragment, 0, 1).programName;
    key = store::keyOf(kVertex, nullptr, kFragment, 0, 1);
  });
  if (!stores || !program || folders.root.empty()) {
    state.SkipWithError("no program binaries or no folder");
    return;
  }
  int turn = 0;
  double cpu = 0;
  for (auto _ : state) {
    setenv("XDG_CACHE_HOME", folders.cache[turn++ % 2].c_str(), 1);
    const double cpuStart = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    ZemGlContext_perform([&](ZemGlContextRef) { store::store(key, program); });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu += threadCpuSeconds() - cpuStart;
    // Each sweep ends before the next store, as one run sweeps once.
    state.PauseTiming();
    store::waitForSweeps(600);
    state.ResumeTiming();
  }
  // The storing thread's CPU, which load moves less than the time.
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
  std::error_code ignored;
  fs::remove_all(folders.root, ignored);
}

void BM_FirstStoreHoldsTheGlLock_EmptyFolder(benchmark::State &state) { storeHold(state, 0); }
void BM_FirstStoreHoldsTheGlLock_20kFiles(benchmark::State &state) { storeHold(state, 20000); }

BENCHMARK(BM_FirstStoreHoldsTheGlLock_EmptyFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstStoreHoldsTheGlLock_20kFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
