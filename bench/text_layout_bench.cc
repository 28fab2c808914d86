// The text layout subcompositions in a parent composition wired as the
// application wires them, against the same results computed by calling the
// same node functions directly in a loop, in one run.
//
// - LineChange: a new line of n phrases end to end: split into phrases,
//   each phrase made a layer, the layers rendered at 1024 × 768 and
//   measured, the centres computed, and the five rows of coloured layers
//   made; done when all five rows have their layers. Goal: under 16 ms.
// - HoverRebuild: a new hovered phrase for the four version rows, done when
//   all four have their layers again. Goal: under 5 ms.
// - WidthItem: the node work of one width item (the name, the bounds of the
//   layer of that name in a rendered tree of eight phrases, the padding
//   added), beside measuring the phrase's text with ZemImage_getTextRectangle
//   and with Pango alone.
// - LineChange_SideBySide: the engine's and the direct loop's line changes in
//   blocks of eight taken in turn, the direct blocks moved over all processors
//   in turn (bench/side_by_side.h): the figure for the ratio of the two, wall
//   and CPU. The separate Engine_ and Direct_ benchmarks run one after the
//   other under different conditions. On this machine one to three processors
//   at a time may run this work 1.3-1.6x slower than the rest for minutes, and
//   the direct loop, one thread that stays where it starts, came out at one of
//   two levels from run to run by where it started. On a busy machine the
//   separate direct loop, which never waits, fared far worse than threads that
//   do: with 8 busy processes (beside other work) it took 8-13x its quiet time
//   and the engine 2-4x in most runs, so the engine came out faster than the
//   direct loop. In turn, the direct side waits through the engine's blocks as
//   the engine's threads wait between hand-offs.
//   Beside them, in the same loop, the direct loop handed once to a pool
//   worker and waited for (counters "floor_..."): what a line change costs
//   at least when the trigger that starts it only schedules its event, as
//   every trigger does. Its floor_wall_x is the part of wall_x that one
//   hand-off and one wake take on this machine; the rest is the engine's.
//   And the same handed to a bare thread over a mutex and a condition
//   variable (counters "bare_..."): the floor without the dispatch layer,
//   what the line change costs once it runs away from the thread that
//   holds its data.
//
// Each line change and hover also counts the process's CPU time and context
// switches (cpu_us, ctx_switches per iteration), all threads together.
//
// The parent composition ("Top", prefix benchLayout):
//   Line -> SplitLineIntoPhrases; its Phrases -> PhraseHold (kept for the
//   rows) and CalculateLayerWidths; its Widths -> CalculateCenters; its
//   Centers -> XPositions of the five rows, and PhraseHold's phrases -> their
//   Phrases; Hover -> HoveredPhrase of the four version rows; each row's
//   Layers -> a counting sink.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "bench/first_use.h"
#include "bench/pool_counts.h"
#include "bench/process_counts.h"
#include "bench/side_by_side.h"
#include "composition/calculate_centers/calculate_centers.h"
#include "composition/calculate_layer_widths/calculate_layer_widths.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/put_text_in_layers/put_text_in_layers.h"
#include "composition/split_line_into_phrases/split_line_into_phrases.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "framework/heap.h"
#include "library/image_text.h"
#include "node/data.h"
#include "node/dictionary.h"
#include "node/font.h"
#include "node/layer.h"
#include "node/layer_name.h"
#include "node/math.h"
#include "node/render.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/main_loop.h"
#include "tests/support/raw_pango.h"

[[maybe_unused]] const int environment =
    setenv("EGL_PLATFORM", "surfaceless", 0) + setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);

// ---- The parent composition's own classes ------------------------------------------

namespace bench {

std::mutex mutex;
std::condition_variable changed;
uint64_t rowCounts[5] = {};

void countRow(ZemList_ZemLayer, ZemInteger row) {
  {
    std::lock_guard lock(mutex);
    if (row >= 0 && row < 5) ++rowCounts[row];
  }
  changed.notify_all();
}

template <typename T>
void source(void (*)(T)) {}

using namespace zem::engine;
inline constexpr PortDescriptor kTextSourcePorts[] = {triggerOutput("value", zem::types::ZemText)};
inline constexpr PortDescriptor kIntegerSourcePorts[] = {triggerOutput("value", zem::types::ZemInteger)};
inline constexpr PortDescriptor kSinkPorts[] = {input("value", zem::types::ZemList_ZemLayer),
                                                input("row", zem::types::ZemInteger)};
inline constexpr NodeClassDescriptor kTextSource = {
    .identifier = "bench.source.ZemText", .ports = kTextSourcePorts, .event = adapter<&source<ZemText>, trigger(1)>};
inline constexpr NodeClassDescriptor kIntegerSource = {.identifier = "bench.source.ZemInteger",
                                                       .ports = kIntegerSourcePorts,
                                                       .event = adapter<&source<ZemInteger>, trigger(1)>};
inline constexpr NodeClassDescriptor kRowSink = {
    .identifier = "bench.sink.rows", .ports = kSinkPorts, .event = adapter<&countRow, in(1), in(2)>};

}  // namespace bench

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(benchLayout)

namespace bench::tables {
using namespace zem::engine;
using namespace zem::composition;

inline constexpr NodeEntry kNodes[] = {
    {"Line", &kTextSource},                                  // 0
    {"SplitLineIntoPhrases", &kSplitLineIntoPhrasesClass},   // 1
    {"PhraseHold", &zem::node::kDataHoldListZemText},        // 2
    {"CalculateLayerWidths", &kCalculateLayerWidthsClass},   // 3
    {"CalculateCenters", &kCalculateCentersClass},           // 4
    {"PutTextInLayers", &kPutTextInLayersClass},             // 5
    {"PutTextInLayers2", &kPutTextInLayersClass},            // 6
    {"PutTextInLayers3", &kPutTextInLayersClass},            // 7
    {"PutTextInLayers4", &kPutTextInLayersClass},            // 8
    {"PutTextInLayers5", &kPutTextInLayersClass},            // 9
    {"Hover", &kIntegerSource},                              // 10
    {"Row", &kRowSink},                                      // 11
    {"Row2", &kRowSink},                                     // 12
    {"Row3", &kRowSink},                                     // 13
    {"Row4", &kRowSink},                                     // 14
    {"Row5", &kRowSink},                                     // 15
};

#define BENCH_ROW_VALUES(Row, Version)                                                 \
  {Row "__CurrentVersion", #Version}, {Row "__SelectColor", R"({"r":1,"g":1,"b":1,"a":1})"}, \
      {Row "__HoverCoor", R"({"r":1,"g":0.5,"b":0,"a":1})"}, {Row "__HoveredVersion", "2"}, \
      {Row "__SelectedVersions", "[1,2,3,4,1,2,3,4]"}
inline constexpr InitialValue kValues[] = {
    {"CalculateLayerWidths__WindowWidth", "1024"},
    {"CalculateLayerWidths__WindowHeight", "768"},
    {"CalculateLayerWidths__Padding", "0.04"},
    BENCH_ROW_VALUES("PutTextInLayers", 0),
    BENCH_ROW_VALUES("PutTextInLayers2", 1),
    BENCH_ROW_VALUES("PutTextInLayers3", 2),
    BENCH_ROW_VALUES("PutTextInLayers4", 3),
    BENCH_ROW_VALUES("PutTextInLayers5", 4),
    {"Row__row", "0"},
    {"Row2__row", "1"},
    {"Row3__row", "2"},
    {"Row4__row", "3"},
    {"Row5__row", "4"},
};
#undef BENCH_ROW_VALUES

#define BENCH_ROW_CABLES(Row, Sink)                                                          \
  {"PhraseHold__heldValue", Row "__Phrases"}, {"CalculateCenters__Centers", Row "__XPositions"}, \
      {Row "__Layers", Sink "__value"}
inline constexpr Cable kCables[] = {
    {"Line__value", "SplitLineIntoPhrases__Text"},
    {"SplitLineIntoPhrases__Phrases", "PhraseHold__newValue"},
    {"SplitLineIntoPhrases__Phrases", "CalculateLayerWidths__Phrases"},
    {"CalculateLayerWidths__Widths", "CalculateCenters__Widths"},
    {"CalculateCenters__Centers", "PhraseHold__refresh"},
    BENCH_ROW_CABLES("PutTextInLayers", "Row"),
    BENCH_ROW_CABLES("PutTextInLayers2", "Row2"),
    BENCH_ROW_CABLES("PutTextInLayers3", "Row3"),
    BENCH_ROW_CABLES("PutTextInLayers4", "Row4"),
    BENCH_ROW_CABLES("PutTextInLayers5", "Row5"),
    {"Hover__value", "PutTextInLayers2__HoveredPhrase"},
    {"Hover__value", "PutTextInLayers3__HoveredPhrase"},
    {"Hover__value", "PutTextInLayers4__HoveredPhrase"},
    {"Hover__value", "PutTextInLayers5__HoveredPhrase"},
};
#undef BENCH_ROW_CABLES

inline constexpr ChainTable kLineChains[] = {{.steps = "SplitLineIntoPhrases"}};
inline constexpr ChainTable kPhrasesChains[] = {{.steps = "PhraseHold, CalculateLayerWidths"}};
inline constexpr ChainTable kWidthsChains[] = {{.steps = "CalculateCenters"}};
// The rows enter side by side once the phrases are out of the hold.
inline constexpr ChainTable kCentersChains[] = {
    {.steps = "PhraseHold"},
    {.steps = "PutTextInLayers", .upstream = "0"},
    {.steps = "PutTextInLayers2", .upstream = "0"},
    {.steps = "PutTextInLayers3", .upstream = "0"},
    {.steps = "PutTextInLayers4", .upstream = "0"},
    {.steps = "PutTextInLayers5", .upstream = "0"},
};
inline constexpr ChainTable kHoverChains[] = {
    {.steps = "PutTextInLayers2"},
    {.steps = "PutTextInLayers3"},
    {.steps = "PutTextInLayers4"},
    {.steps = "PutTextInLayers5"},
};
inline constexpr ChainTable kRowChains[] = {{.steps = "Row"}};
inline constexpr ChainTable kRow2Chains[] = {{.steps = "Row2"}};
inline constexpr ChainTable kRow3Chains[] = {{.steps = "Row3"}};
inline constexpr ChainTable kRow4Chains[] = {{.steps = "Row4"}};
inline constexpr ChainTable kRow5Chains[] = {{.steps = "Row5"}};

#define ZEM_BENCH_LAYOUT_TRIGGERS(ROW, context)                                                                        \
  ROW(context, Line, value, (ZemText), .claims = "Line SplitLineIntoPhrases", .chains = kLineChains)                   \
  ROW(context, SplitLineIntoPhrases, Phrases, (ZemList_ZemText),                                                       \
      .claims = "SplitLineIntoPhrases PhraseHold CalculateLayerWidths", .chains = kPhrasesChains)                      \
  ROW(context, CalculateLayerWidths, Widths, (ZemList_ZemReal), .claims = "CalculateLayerWidths CalculateCenters",     \
      .chains = kWidthsChains)                                                                                         \
  ROW(context, CalculateCenters, Centers, (ZemList_ZemReal), .threads = {1, 5}, .claims = "PhraseHold 4 5 6 7 8 9",    \
      .chains = kCentersChains)                                                                                        \
  ROW(context, Hover, value, (ZemInteger), .threads = {1, 4}, .claims = "6 7 8 9 Hover", .chains = kHoverChains)       \
  ROW(context, PutTextInLayers, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers Row", .chains = kRowChains)     \
  ROW(context, PutTextInLayers2, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers2 Row2", .chains = kRow2Chains) \
  ROW(context, PutTextInLayers3, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers3 Row3", .chains = kRow3Chains) \
  ROW(context, PutTextInLayers4, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers4 Row4", .chains = kRow4Chains) \
  ROW(context, PutTextInLayers5, Layers, (ZemList_ZemLayer), .claims = "PutTextInLayers5 Row5", .chains = kRow5Chains)
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_BENCH_LAYOUT_TRIGGERS)};

inline constexpr CompositionTable kTop = {
    .identifier = "benchLayout",
    .prefix = "benchLayout",
    .title = "Text layout benchmark",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .statefulOrder = "SplitLineIntoPhrases PhraseHold CalculateLayerWidths CalculateCenters PutTextInLayers "
                     "PutTextInLayers2 PutTextInLayers3 PutTextInLayers4 PutTextInLayers5",
    .triggers = kTriggers,
    .fireableTriggers = zem::composition::kFireableTriggers<kTriggers>,
    .functions = &benchLayout__functions,
};

using BenchProgram = Program<&kTop>;

}  // namespace bench::tables

using bench::tables::BenchProgram;

ZEM_TOP_LEVEL_TRIGGERS(BenchProgram, benchLayout, ZEM_BENCH_LAYOUT_TRIGGERS)
ZEM_CALCULATE_CENTERS_TRIGGER_FUNCTIONS(BenchProgram, Top__CalculateCenters)
ZEM_CALCULATE_LAYER_WIDTHS_TRIGGER_FUNCTIONS(BenchProgram, Top__CalculateLayerWidths)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(BenchProgram, Top__PutTextInLayers)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(BenchProgram, Top__PutTextInLayers2)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(BenchProgram, Top__PutTextInLayers3)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(BenchProgram, Top__PutTextInLayers4)
ZEM_PUT_TEXT_IN_LAYERS_TRIGGER_FUNCTIONS(BenchProgram, Top__PutTextInLayers5)
ZEM_SPLIT_LINE_INTO_PHRASES_TRIGGER_FUNCTIONS(BenchProgram, Top__SplitLineIntoPhrases)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(benchLayout, BenchProgram)

namespace {

// ---- Inputs -------------------------------------------------------------------------

// Two lines of n parts each, taken in turn, as stepping between lines does.
std::string line(int64_t n, int64_t which) {
  static const char *const words[] = {"the_sea", "of", "glass", "well-known", "under", "a", "pale", "sky"};
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    if (i) text += " ";
    text += words[(i + which) % 8];
  }
  return text;
}

// Waits until each row in [first, last) has counted one more list.
void waitForRows(const uint64_t (&before)[5], int first, int last) {
  std::unique_lock lock(bench::mutex);
  bench::changed.wait(lock, [&] {
    for (int row = first; row < last; ++row)
      if (bench::rowCounts[row] <= before[row]) return false;
    return true;
  });
}

void snapshot(uint64_t (&counts)[5]) {
  std::lock_guard lock(bench::mutex);
  for (int row = 0; row < 5; ++row) counts[row] = bench::rowCounts[row];
}

// ---- The same results computed directly ---------------------------------------------

// Holds a value made by a node function (which gives it without a reference)
// until the end of the iteration, as a port would.
struct Held {
  std::vector<ZemText> texts;
  std::vector<ZemLayer> layers;
  std::vector<ZemList_ZemLayer> layerLists;
  ZemText text(ZemText value) {
    ZemText_retain(value);
    texts.push_back(value);
    return value;
  }
  ZemLayer layer(ZemLayer value) {
    ZemLayer_retain(value);
    layers.push_back(value);
    return value;
  }
  ~Held() {
    for (ZemText value : texts) ZemText_release(value);
    for (const ZemLayer &value : layers) ZemLayer_release(value);
    for (ZemList_ZemLayer value : layerLists) ZemList_ZemLayer_release(value);
  }
};

struct Direct {
  ZemFont layerFont = ZemFont_makeFromString(R"({"fontName":"HelveticaNeue-Light","pointSize":28})");
  ZemAnchor centred = ZemAnchor_makeFromString("");
  ZemText fontName = ZemText_make("HelveticaNeue-Light");
  ZemMathExpressionList expression = ZemMathExpressionList_makeFromString(
      R"({"expressions":["widthsToLeft + width\/2 - totalWidths\/2"]})");
  ZemList_ZemText keys = ZemListCreate_ZemText();
  ZemText space = ZemText_make(" "), underscore = ZemText_make("_"), hyphen = ZemText_make("-"), empty = ZemText_make("");
  void *renderer = zem_layer_render_image__nodeInstanceInit();
  ZemImage image = nullptr;
  ZemRenderedLayers rendered = ZemRenderedLayers_makeFromString("");

  Direct() {
    ZemFont_retain(layerFont);
    ZemText_retain(fontName);
    ZemMathExpressionList_retain(expression);
    for (const char *key : {"totalWidths", "width", "widthsToLeft"}) ZemListAppendValue_ZemText(keys, ZemText_make(key));
    for (ZemText text : {space, underscore, hyphen, empty}) ZemText_retain(text);
    ZemList_ZemText_retain(keys);
    ZemRetain(renderer);
    ZemRenderedLayers_retain(rendered);
  }
  ~Direct() {
    zem_layer_render_image__nodeInstanceFini(&renderer);
    ZemRelease(renderer);
    ZemImage_release(image);
    ZemRenderedLayers_release(rendered);
    ZemFont_release(layerFont);
    ZemText_release(fontName);
    ZemMathExpressionList_release(expression);
    ZemList_ZemText_release(keys);
    for (ZemText text : {space, underscore, hyphen, empty}) ZemText_release(text);
  }

  std::vector<std::string> phrases(const std::string &text) {
    std::vector<std::string> found;
    ZemText line = ZemText_make(text.c_str());
    ZemText_retain(line);
    uint64_t count = 0;
    ZemText *parts = ZemText_split(line, space, false, &count);
    for (uint64_t i = 0; i < count; ++i) {
      ZemText joined = ZemText_replace(parts[i], underscore, space);
      ZemText phrase = ZemText_replace(joined, hyphen, empty);
      found.push_back(phrase ? phrase : "");
      for (ZemText made : {parts[i], joined, phrase}) {
        ZemText_retain(made);
        ZemText_release(made);
      }
    }
    free(parts);
    ZemText_release(line);
    return found;
  }

  std::vector<double> widths(const std::vector<std::string> &phrases, double padding, Held &held) {
    ZemList_ZemLayer layers = ZemListCreate_ZemLayer();
    ZemList_ZemLayer_retain(layers);
    held.layerLists.push_back(layers);
    std::vector<ZemText> names;
    for (size_t i = 0; i < phrases.size(); ++i) {
      ZemLayer layer, named;
      zem_layer_make_text__nodeEvent(held.text(ZemText_make(phrases[i].c_str())), layerFont, centred,
                                     ZemPoint2d_make(0, 0), &layer);
      ZemText name;
      zem_data_summarize_ZemInteger__nodeEvent(static_cast<ZemInteger>(i + 1), &name);
      names.push_back(held.text(name));
      co_quillet_layer_name__nodeEvent(name, held.layer(layer), &named);
      ZemListAppendValue_ZemLayer(layers, held.layer(named));
    }
    ZemImage newImage = image;
    ZemRenderedLayers newRendered = rendered;
    zem_layer_render_image__nodeInstanceEvent(&renderer, layers, 1024, 768, ZemImageColorDepth_makeFromString(""),
                                              ZemMultisample_makeFromString(""), &newImage, &newRendered);
    ZemImage_retain(newImage);
    ZemImage_release(image);
    image = newImage;
    ZemRenderedLayers_retain(newRendered);
    ZemRenderedLayers_release(rendered);
    rendered = newRendered;
    std::vector<double> widths;
    ZemPoint2d center;
    ZemReal width = 0, height;
    ZemInteger pixelsWide, pixelsHigh;
    for (ZemText name : names) {
      zem_layer_bounds_rendered__nodeEvent(rendered, name, true, &center, &width, &height, &pixelsWide, &pixelsHigh);
      widths.push_back(0 + width + padding);
    }
    return widths;
  }

  std::vector<double> centers(const std::vector<double> &widths) {
    std::vector<double> centers;
    double total = 0;
    for (double width : widths) total += width;
    double left = 0;
    for (double width : widths) {
      ZemList_ZemReal values = ZemListCreate_ZemReal();
      for (double value : {total, width, left}) ZemListAppendValue_ZemReal(values, value);
      ZemList_ZemReal_retain(values);
      ZemReal result = 0;
      zem_math_calculate__nodeEvent(expression, {keys, values, false}, &result);
      centers.push_back(result);
      ZemList_ZemReal_release(values);
      left += width;
    }
    return centers;
  }

  // One row: each phrase's colour from the selection and hover, its font
  // and its layer at its centre.
  void row(const std::vector<std::string> &phrases, const std::vector<double> &centers, ZemInteger version,
           ZemInteger hovered, Held &held) {
    static const ZemInteger selected[] = {1, 2, 3, 4, 1, 2, 3, 4};
    const ZemColor select = {1, 1, 1, 1}, hover = {1, 0.5f, 0, 1}, none = {0, 0, 0, 0};
    ZemList_ZemLayer layers = ZemListCreate_ZemLayer();
    ZemList_ZemLayer_retain(layers);
    held.layerLists.push_back(layers);
    for (size_t i = 0; i < phrases.size(); ++i) {
      auto index = static_cast<ZemInteger>(i + 1);
      bool isSelected = selected[std::min<size_t>(i, 7)] == version || version == 0;
      bool isHovered = hovered == index && version == 2;
      ZemFont font;
      zem_font_make__nodeEvent(fontName, 28, false, isSelected ? select : isHovered ? hover : none,
                               ZemHorizontalAlignment_makeFromString(R"("left")"), 1, 1, &font);
      ZemFont_retain(font);
      ZemLayer layer;
      zem_layer_make_text__nodeEvent(held.text(ZemText_make(phrases[i].c_str())), font, centred,
                                     ZemPoint2d_make(static_cast<float>(centers[i]), 0), &layer);
      ZemListAppendValue_ZemLayer(layers, held.layer(layer));
      ZemFont_release(font);
    }
  }
};

Direct &direct() {
  static Direct *made = new Direct;
  return *made;
}

// ---- Benchmarks ---------------------------------------------------------------------

void engineLineChange(int64_t n, int64_t which) {
  uint64_t before[5];
  snapshot(before);
  Top__benchLayout__Line__value(ZemText_make(line(n, which % 2).c_str()));
  waitForRows(before, 0, 5);
}

void directLineChange(int64_t n, int64_t which) {
  Held held;
  std::vector<std::string> phrases = direct().phrases(line(n, which % 2));
  std::vector<double> centers = direct().centers(direct().widths(phrases, 0.04, held));
  for (ZemInteger version = 0; version < 5; ++version) direct().row(phrases, centers, version, 0, held);
}

void BM_Engine_LineChange(benchmark::State &state) {
  int64_t which = 0;
  ProcessCounts counts = ProcessCounts::now();
  PoolCounts pooled = PoolCounts::now();
  for (auto _ : state) engineLineChange(state.range(0), which++);
  (ProcessCounts::now() - counts).report(state);
  (PoolCounts::now() - pooled).report(state);
  state.SetLabel("goal: under 16 ms");
}

void BM_Direct_LineChange(benchmark::State &state) {
  int64_t which = 0;
  ProcessCounts counts = ProcessCounts::now();
  for (auto _ : state) directLineChange(state.range(0), which++);
  (ProcessCounts::now() - counts).report(state);
}

// The direct loop's line change handed once to a serial queue of the kind a
// trigger's events run on, the calling thread waiting for it as it waits for
// the engine's rows. A trigger function only schedules its event and
// returns, so this is the least any line change started by a trigger can
// cost: the direct work, a pool worker's wake and the waiting thread's.
zem::dispatch::Queue *handOffQueue() {
  static zem::dispatch::Queue *queue =
      zem::dispatch::queueCreate("bench.handoff", ZemEventLoop_getDispatchInteractiveAttribute());
  return queue;
}

void handedOffLineChange(int64_t n, int64_t which) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  zem::dispatch::async(handOffQueue(), [&] {
    directLineChange(n, which);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

// One thread that runs what it is handed, over a mutex and a condition
// variable and nothing of the dispatch layer's.
class BareThread {
 public:
  BareThread() : thread_([this] { serve(); }) {}
  void run(const std::function<void()> &work) {
    std::unique_lock lock(mutex_);
    work_ = &work;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !work_; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return work_ != nullptr; });
      lock.unlock();
      (*work_)();
      lock.lock();
      work_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()> *work_ = nullptr;
  std::thread thread_;
};

void bareHandedOffLineChange(int64_t n, int64_t which) {
  static BareThread *thread = new BareThread;  // runs until the process ends
  thread->run([&] { directLineChange(n, which); });
}

// The engine's and the direct loop's line changes side by side, in blocks
// of each taken in turn (see bench/side_by_side.h); and in the same loop the
// direct loop handed off once beside it (counters "floor_..."), the share of
// the ratio that one hand-off and one wake take on this machine; and the
// same handed to a bare thread (counters "bare_..."), what moving the work
// to another thread costs without the dispatch layer.
void BM_LineChange_SideBySide(benchmark::State &state) {
  constexpr int kBlock = 8;
  const int64_t n = state.range(0);
  // Each side's first use of this line's fonts and text, outside the figures.
  engineLineChange(n, 0);
  directLineChange(n, 0);
  handedOffLineChange(n, 0);
  bareHandedOffLineChange(n, 0);
  side_by_side::SideBySide figures, floor, bare;
  int64_t which = 0;
  for (auto _ : state) {
    auto directBlock = [&] { for (int i = 0; i < kBlock; ++i) directLineChange(n, which + i); };
    auto warmDirect = [&] { directLineChange(n, which + 1); };
    auto block = figures.run([&] { for (int i = 0; i < kBlock; ++i) engineLineChange(n, which + i); },
                             directBlock, warmDirect);
    auto floorBlock = floor.run([&] { for (int i = 0; i < kBlock; ++i) handedOffLineChange(n, which + i); },
                                directBlock, warmDirect);
    auto bareBlock = bare.run([&] { for (int i = 0; i < kBlock; ++i) bareHandedOffLineChange(n, which + i); },
                              directBlock, warmDirect);
    which += kBlock;
    state.SetIterationTime((block.oursWall + block.baselineWall + floorBlock.oursWall + floorBlock.baselineWall +
                            bareBlock.oursWall + bareBlock.baselineWall) /
                           1e6);
  }
  figures.report(state, kBlock, "engine", "direct");
  floor.report(state, kBlock, "handed_off", "direct", "floor_");
  bare.report(state, kBlock, "handed_off", "direct", "bare_");
  state.SetLabel(figures.baselineByProcessor("direct", kBlock));
}

void BM_Engine_HoverRebuild(benchmark::State &state) {
  // A line in place first.
  uint64_t before[5];
  snapshot(before);
  Top__benchLayout__Line__value(ZemText_make(line(state.range(0), 0).c_str()));
  waitForRows(before, 0, 5);
  int64_t hovered = 0;
  ProcessCounts counts = ProcessCounts::now();
  PoolCounts pooled = PoolCounts::now();
  for (auto _ : state) {
    snapshot(before);
    Top__benchLayout__Hover__value(1 + hovered++ % state.range(0));
    waitForRows(before, 1, 5);
  }
  (ProcessCounts::now() - counts).report(state);
  (PoolCounts::now() - pooled).report(state);
  state.SetLabel("goal: under 5 ms");
}

void BM_Direct_HoverRebuild(benchmark::State &state) {
  std::vector<std::string> phrases = direct().phrases(line(state.range(0), 0));
  std::vector<double> centers(phrases.size(), 0.1);
  int64_t hovered = 0;
  ProcessCounts counts = ProcessCounts::now();
  for (auto _ : state) {
    Held held;
    ZemInteger phrase = 1 + hovered++ % state.range(0);
    for (ZemInteger version = 1; version < 5; ++version) direct().row(phrases, centers, version, phrase, held);
  }
  (ProcessCounts::now() - counts).report(state);
}

// One width item's node work on a tree of eight rendered phrases.
void BM_WidthItem(benchmark::State &state) {
  Held held;
  std::vector<std::string> phrases = direct().phrases(line(8, 0));
  direct().widths(phrases, 0.04, held);
  ZemRenderedLayers rendered = direct().rendered;
  int64_t i = 0;
  for (auto _ : state) {
    ZemText name;
    zem_data_summarize_ZemInteger__nodeEvent(1 + i++ % 8, &name);
    ZemText_retain(name);
    ZemPoint2d center;
    ZemReal width = 0, height, sum;
    ZemInteger pixelsWide, pixelsHigh;
    zem_layer_bounds_rendered__nodeEvent(rendered, name, true, &center, &width, &height, &pixelsWide, &pixelsHigh);
    ZemList_ZemReal pair = nullptr;
    zem_list_make_2_ZemReal__nodeEvent(width, 0.04, &pair);
    ZemList_ZemReal_retain(pair);
    zem_math_add_ZemReal__nodeEvent(pair, &sum);
    benchmark::DoNotOptimize(sum);
    ZemList_ZemReal_release(pair);
    ZemText_release(name);
  }
}

void BM_GetTextRectangle(benchmark::State &state) {
  std::vector<std::string> phrases = direct().phrases(line(8, 0));
  int64_t i = 0;
  for (auto _ : state) {
    ZemRectangle rectangle = ZemImage_getTextRectangle(phrases[i++ % 8].c_str(), direct().layerFont, true);
    benchmark::DoNotOptimize(rectangle);
  }
}

void BM_RawPango(benchmark::State &state) {
  static zem::test::RawPango pango;
  std::vector<std::string> phrases = direct().phrases(line(8, 0));
  int64_t i = 0;
  for (auto _ : state) {
    PangoLayout *layout = pango.layout(phrases[i++ % 8], 28);
    PangoRectangle ink, logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), &ink, &logical);
    benchmark::DoNotOptimize(logical);
    g_object_unref(layout);
  }
}

BENCHMARK(BM_Engine_LineChange)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Direct_LineChange)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
// Two seconds: dozens of blocks of each side on each processor.
BENCHMARK(BM_LineChange_SideBySide)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_Engine_HoverRebuild)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Direct_HoverRebuild)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WidthItem)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetTextRectangle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPango)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  // The executable's allocator settings, before any thread starts. On the
  // library's defaults (a 128 KB trim threshold, an arena per thread) the
  // heap of whichever thread renders may end with the software GL driver's
  // 64 KB binning blocks, taken and freed in every render: that heap's top
  // is then handed back after each render and faulted in again (36 faults,
  // 3-4x the render's time), on one thread and not the other for a whole
  // run, so the engine's and the direct loop's figures each came out in one
  // of two modes by chance.
  zem::runtime::useAllocatorSettings();
  auto run = zem::test::InProcessRuntime::started();
  doFirstUseWork();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &direct();
  run.stop(/*isLastEverInProcess=*/true);
  return 0;
}
