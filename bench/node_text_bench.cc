// The text nodes on the work of one line of the poem: joining its phrases
// with a separator and splitting it at spaces, each next to the same result
// made with std::string and then one text (join), or one text per part in a
// new list (split), as the node's output must be.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/heap.h"
#include "node/text.h"

namespace {

const std::vector<std::string> kPhrases = {"the rain", "falls", "on the river", "and the river",
                                           "runs",     "to",    "the sea",      "at night"};
const std::string kLine = "the rain falls on the river and the river runs to the sea at night";

class HeldTexts {
 public:
  HeldTexts() : list_(ZemListCreate_ZemText()), separator_(ZemText_make(" ")), line_(ZemText_make(kLine.c_str())) {
    for (const std::string &phrase : kPhrases) ZemListAppendValue_ZemText(list_, ZemText_make(phrase.c_str()));
    ZemRetain(list_);
    ZemRetain(separator_);
    ZemRetain(line_);
  }
  ~HeldTexts() {
    ZemRelease(list_);
    ZemRelease(separator_);
    ZemRelease(line_);
  }
  ZemList_ZemText list_;
  ZemText separator_, line_;
};

void drop(const void *value) {
  ZemRetain(value);
  ZemRelease(value);
}

void BM_AppendNode(benchmark::State &state) {
  HeldTexts held;
  for (auto _ : state) {
    ZemText joined = nullptr;
    zem_text_append__nodeEvent(held.list_, held.separator_, &joined);
    drop(joined);
  }
}
BENCHMARK(BM_AppendNode);

void BM_AppendBaselineStdString(benchmark::State &state) {
  HeldTexts held;
  for (auto _ : state) {
    std::string joined;
    for (uint64_t i = 1; i <= ZemListGetCount_ZemText(held.list_); ++i) {
      if (i > 1) joined += held.separator_;
      joined += ZemListGetValue_ZemText(held.list_, i);
    }
    drop(ZemText_make(joined.c_str()));
  }
}
BENCHMARK(BM_AppendBaselineStdString);

void BM_SplitNode(benchmark::State &state) {
  HeldTexts held;
  for (auto _ : state) {
    ZemList_ZemText parts = nullptr;
    zem_text_split_ZemText__nodeEvent(held.line_, held.separator_, false, &parts);
    drop(parts);
  }
}
BENCHMARK(BM_SplitNode);

void BM_SplitBaselineStdString(benchmark::State &state) {
  HeldTexts held;
  for (auto _ : state) {
    ZemList_ZemText parts = ZemListCreate_ZemText();
    const std::string line = held.line_;
    size_t start = 0;
    while (start <= line.size()) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      if (end > start) ZemListAppendValue_ZemText(parts, ZemText_make(line.substr(start, end - start).c_str()));
      start = end + 1;
    }
    drop(parts);
  }
}
BENCHMARK(BM_SplitBaselineStdString);

}  // namespace

BENCHMARK_MAIN();
