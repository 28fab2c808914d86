// The drag-reordering and version-selection subcompositions against plain
// code doing the same work, in one run, on the test program of their tests
// (tests/composition/drag_versions/program.h), whose recorders count here.
//
// - Finder/N: an event enters the phrase finder and its answer arrives, for
//   1, 8 and 50 phrases; Baseline/FinderFunction/N finds the same index in a
//   loop over the phrases.
// - HoverMove: a pointer move over the version rows until both the hovered
//   row and the hovered phrase (each changing on every move) have arrived;
//   Baseline/HoverIndices computes the two indices inline.
// - DragMove: a move of a drag until the dragged phrase's layer has arrived;
//   Baseline/DragLayer makes the same font and text layer by direct calls.
// Each event, and each baseline round, records its results once through the
// same recorder. HeapGrowth counts heap values alive after a batch that
// were not before, per move; cpu_us and ctx_switches the process's CPU time
// and context switches per round, all threads together; handed_on and
// monitor_wakeups what the dispatch pool did per round (bench/pool_counts.h).

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bench/pool_counts.h"
#include "bench/process_counts.h"
#include "framework/app.h"
#include "framework/heap.h"
#include "node/font.h"
#include "node/layer.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/drag_versions/program.h"
#include "tests/composition/drag_versions/recorder.h"
#include "tests/support/engine_classes.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/main_loop.h"

extern "C" {
void Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragStarted(ZemPoint2d point);
void Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragMovedTo(ZemPoint2d point);
void Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseMoves__movedTo(ZemPoint2d point);
}

namespace {

using namespace zem::test;

// Waits for the name's count, serving the main loop (which the program's
// mouse nodes use when an event enters their instance).
void waitForCount(const char *name, size_t count) {
  while (recordCount(name) < count) {
    ZemEventLoop_processEvent(1);
    std::this_thread::yield();
  }
}

void set(const char *port, const std::string &json) { zemSetInputPortValue(port, json.c_str()); }

// n phrases 0.1 wide, centred from -0.9 on; X in the middle of the row.
struct Row {
  std::vector<double> centers, widths;
  std::string centersJson = "[", widthsJson = "[";
  explicit Row(int n) {
    for (int i = 0; i < n; ++i) {
      centers.push_back(-0.9 + 0.1 * i);
      widths.push_back(0.1);
      centersJson += (i ? "," : "") + std::to_string(centers.back());
      widthsJson += i ? ",0.1" : "0.1";
    }
    centersJson += "]";
    widthsJson += "]";
  }
};

ZemInteger phraseAt(double x, const std::vector<double> &centers, const std::vector<double> &widths) {
  if (centers.empty()) return 0;
  ZemInteger found = 1;
  for (size_t i = 0; i < centers.size(); ++i) {
    double width = widths.empty() ? 0 : widths[std::min(i, widths.size() - 1)];
    if (centers[i] - width / 2 <= x) found = static_cast<ZemInteger>(i + 1);
  }
  return found;
}

ZemInteger versionAt(double y) {
  double v = std::fmin(std::fmax(y, 0.1), 0.4);
  return static_cast<ZemInteger>(std::round((v - 0.1) * 3 / (0.4 - 0.1) + 1));
}

void BM_Finder(benchmark::State &state) {
  Row row(static_cast<int>(state.range(0)));
  set("Finder__X", "-0.5");
  set("Finder__PhraseCenters", row.centersJson);
  set("Finder__PhraseWidths", row.widthsJson);
  size_t count = recordCount("Index");
  ProcessCounts counts = ProcessCounts::now();
  PoolCounts pooled = PoolCounts::now();
  for (auto _ : state) {
    fireSource("EnterFinder", 1);
    waitForCount("Index", ++count);
  }
  (ProcessCounts::now() - counts).report(state);
  (PoolCounts::now() - pooled).report(state);
}

void BM_FinderFunction(benchmark::State &state) {
  Row row(static_cast<int>(state.range(0)));
  ProcessCounts counts = ProcessCounts::now();
  for (auto _ : state) {
    ZemInteger index = phraseAt(-0.5, row.centers, row.widths);
    recordNodeEvent<zem::types::ZemInteger, ZemInteger>(index, "Index");
  }
  (ProcessCounts::now() - counts).report(state);
}

// Four phrases 0.4 wide; the two points differ in row and phrase.
constexpr ZemPoint2d kHover[] = {{0.1f, 0.2f}, {-0.3f, 0.3f}};

// Every move goes to the other point, across runs too: the hover sends only
// changes.
int hoverMoves = 0;

void BM_HoverMove(benchmark::State &state) {
  size_t versions = recordCount("HoveredVersion"), phrases = recordCount("HoveredPhraseIndex");
  long before = static_cast<long>(ZemHeap_liveCount());
  int i = 0;
  ProcessCounts counts = ProcessCounts::now();
  PoolCounts pooled = PoolCounts::now();
  for (auto _ : state) {
    ++i;
    Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseMoves__movedTo(kHover[hoverMoves++ & 1]);
    waitForCount("HoveredVersion", ++versions);
    waitForCount("HoveredPhraseIndex", ++phrases);
  }
  (ProcessCounts::now() - counts).report(state);
  (PoolCounts::now() - pooled).report(state);
  state.counters["HeapGrowth"] = benchmark::Counter(static_cast<double>(ZemHeap_liveCount() - before) / i);
}

void BM_HoverIndices(benchmark::State &state) {
  const std::vector<double> centers = {-0.6, -0.2, 0.2, 0.6}, widths = {0.4, 0.4, 0.4, 0.4};
  int i = 0;
  ProcessCounts counts = ProcessCounts::now();
  for (auto _ : state) {
    ZemPoint2d point = kHover[i++ & 1];
    ZemInteger version = versionAt(point.y), phrase = phraseAt(point.x, centers, widths);
    recordNodeEvent<zem::types::ZemInteger, ZemInteger>(version, "HoveredVersion");
    recordNodeEvent<zem::types::ZemInteger, ZemInteger>(phrase, "HoveredPhraseIndex");
  }
  (ProcessCounts::now() - counts).report(state);
}

constexpr ZemPoint2d kDrag[] = {{-0.1f, 0.05f}, {0.2f, -0.3f}};

void BM_DragMove(benchmark::State &state) {
  size_t layers = recordCount("DraggedPhrase");
  long before = static_cast<long>(ZemHeap_liveCount());
  int i = 0;
  ProcessCounts counts = ProcessCounts::now();
  PoolCounts pooled = PoolCounts::now();
  for (auto _ : state) {
    Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragMovedTo(kDrag[i++ & 1]);
    waitForCount("DraggedPhrase", ++layers);
  }
  (ProcessCounts::now() - counts).report(state);
  (PoolCounts::now() - pooled).report(state);
  state.counters["HeapGrowth"] = benchmark::Counter(static_cast<double>(ZemHeap_liveCount() - before) / i);
}

void BM_DragLayer(benchmark::State &state) {
  ZemText name = ZemText_make("HelveticaNeue-Light"), text = ZemText_make("b");
  ZemText_retain(name);
  ZemText_retain(text);
  ZemColor color = ZemColor_makeFromString(R"({"r":1,"g":1,"b":0,"a":0.74999618530273438})");
  ZemAnchor anchor = ZemAnchor_make(ZemHorizontalAlignment_Center, ZemVerticalAlignment_Center);
  int i = 0;
  for (auto _ : state) {
    ZemFont font;
    zem_font_make__nodeEvent(name, 28, false, color, ZemHorizontalAlignment_Left, 1, 1, &font);
    ZemFont_retain(font);
    ZemLayer layer;
    zem_layer_make_text__nodeEvent(text, font, anchor, kDrag[i++ & 1], &layer);
    ZemLayer_retain(layer);
    recordNodeEvent<zem::types::ZemLayer, ZemLayer>(layer, "Baseline");
    ZemLayer_release(layer);
    ZemFont_release(font);
  }
  ZemText_release(name);
  ZemText_release(text);
}

BENCHMARK(BM_Finder)->Arg(1)->Arg(8)->Arg(50)->UseRealTime();
BENCHMARK(BM_FinderFunction)->Arg(1)->Arg(8)->Arg(50);
BENCHMARK(BM_HoverMove)->UseRealTime();
BENCHMARK(BM_HoverIndices);
BENCHMARK(BM_DragMove)->UseRealTime();
BENCHMARK(BM_DragLayer);

// An event from the parent into each instance, with four phrases.
void enterInstances() {
  const char *widths = "[0.4,0.4,0.4,0.4]", *centers = "[-0.6,-0.2,0.2,0.6]";
  set("Select__Line", "1");
  set("Select__PhraseWidths", widths);
  set("Select__PhraseCenters", centers);
  fireSource("EnterSelect", 1);
  waitForCount("EnteredSelect", 1);
  set("Drag__Line", "1");
  set("Drag__Phrases", R"(["a","b","c","d"])");
  set("Drag__PhraseWidths", widths);
  set("Drag__PhraseCenters", centers);
  fireSource("EnterDrag", 1);
  waitForCount("EnteredDrag", 1);
  size_t layers = recordCount("DraggedPhrase");
  Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragStarted(ZemPoint2d{-0.15f, 0});
  waitForCount("DraggedPhrase", layers + 2);  // the start, then its start index
}

}  // namespace

int main(int argc, char **argv) {
  keepRecordTexts(false);
  auto run = zem::test::InProcessRuntime::started();
  enterInstances();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  run.stop(/*isLastEverInProcess=*/true);
  return 0;
}
