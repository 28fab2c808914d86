// Lists are the most used values of the running application: building one by
// appending, reading every element through the clamped read, copying, and
// making, holding and dropping a short list. Each is set beside the same work
// on a std::vector<double> that reserves what it will hold, the floor the list
// can hope for. Sorting, the
// summary and the text form follow.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "type/real.h"

namespace {

void BM_ListAppend(benchmark::State &state) {
  const int64_t count = state.range(0);
  for (auto _ : state) {
    ZemList_ZemReal list = ZemListCreate_ZemReal();
    ZemList_ZemReal_retain(list);
    for (int64_t i = 0; i < count; ++i) ZemListAppendValue_ZemReal(list, static_cast<double>(i));
    benchmark::DoNotOptimize(ZemListGetData_ZemReal(list));
    ZemList_ZemReal_release(list);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_VectorAppend(benchmark::State &state) {
  const int64_t count = state.range(0);
  for (auto _ : state) {
    std::vector<double> vector;
    vector.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) vector.push_back(static_cast<double>(i));
    benchmark::DoNotOptimize(vector.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_ListRead(benchmark::State &state) {
  const int64_t count = state.range(0);
  ZemList_ZemReal list = ZemListCreateWithCount_ZemReal(count, 0);
  ZemList_ZemReal_retain(list);
  for (auto _ : state) {
    double sum = 0;
    for (int64_t i = 1; i <= count; ++i) sum += ZemListGetValue_ZemReal(list, i);
    benchmark::DoNotOptimize(sum);
  }
  ZemList_ZemReal_release(list);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_VectorRead(benchmark::State &state) {
  const int64_t count = state.range(0);
  std::vector<double> vector(count);
  benchmark::DoNotOptimize(vector.data());
  for (auto _ : state) {
    double sum = 0;
    for (int64_t i = 0; i < count; ++i) sum += vector.at(i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_ListCopy(benchmark::State &state) {
  ZemList_ZemReal list = ZemListCreateWithCount_ZemReal(state.range(0), 0);
  ZemList_ZemReal_retain(list);
  for (auto _ : state) {
    ZemList_ZemReal copy = ZemListCopy_ZemReal(list);
    ZemList_ZemReal_retain(copy);
    ZemList_ZemReal_release(copy);
  }
  ZemList_ZemReal_release(list);
}

void BM_VectorCopy(benchmark::State &state) {
  std::vector<double> vector(state.range(0));
  for (auto _ : state) {
    std::vector<double> copy(vector);
    benchmark::DoNotOptimize(copy.data());
  }
}

// A port value's whole life: made, filled with a few elements, held, dropped.
void BM_ListShortLife(benchmark::State &state) {
  for (auto _ : state) {
    ZemList_ZemReal list = ZemListCreate_ZemReal();
    ZemList_ZemReal_retain(list);
    for (int i = 0; i < 4; ++i) ZemListAppendValue_ZemReal(list, i);
    benchmark::DoNotOptimize(ZemListGetValue_ZemReal(list, 2));
    ZemList_ZemReal_release(list);
  }
}

void BM_VectorShortLife(benchmark::State &state) {
  for (auto _ : state) {
    auto *vector = new std::vector<double>;
    vector->reserve(4);
    for (int i = 0; i < 4; ++i) vector->push_back(i);
    benchmark::DoNotOptimize((*vector)[1]);
    delete vector;
  }
}

// Sorting a shuffled list, against std::sort of the same values.
void BM_ListSort(benchmark::State &state) {
  const int64_t count = state.range(0);
  ZemList_ZemReal list = ZemListCreateWithCount_ZemReal(count, 0);
  ZemList_ZemReal_retain(list);
  for (auto _ : state) {
    state.PauseTiming();
    ZemReal *data = ZemListGetData_ZemReal(list);
    for (int64_t i = 0; i < count; ++i) data[i] = static_cast<double>((i * 7919) % count);
    state.ResumeTiming();
    ZemListSort_ZemReal(list);
  }
  ZemList_ZemReal_release(list);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_VectorSort(benchmark::State &state) {
  const int64_t count = state.range(0);
  std::vector<double> vector(count);
  for (auto _ : state) {
    state.PauseTiming();
    for (int64_t i = 0; i < count; ++i) vector[i] = static_cast<double>((i * 7919) % count);
    state.ResumeTiming();
    std::sort(vector.begin(), vector.end());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The summary reads at most 20 elements however long the list is.
void BM_ListSummary(benchmark::State &state) {
  ZemList_ZemReal list = ZemListCreateWithCount_ZemReal(state.range(0), 0);
  ZemList_ZemReal_retain(list);
  for (auto _ : state) free(ZemList_ZemReal_getSummary(list));
  ZemList_ZemReal_release(list);
}

// The text form written and read back.
void BM_ListTextRoundTrip(benchmark::State &state) {
  const int64_t count = state.range(0);
  ZemList_ZemReal list = ZemListCreateWithCount_ZemReal(count, 0);
  ZemList_ZemReal_retain(list);
  for (int64_t i = 0; i < count; ++i) ZemListGetData_ZemReal(list)[i] = i * 0.25;
  for (auto _ : state) {
    char *text = ZemList_ZemReal_getString(list);
    ZemList_ZemReal read = ZemList_ZemReal_makeFromString(text);
    ZemList_ZemReal_retain(read);
    ZemList_ZemReal_release(read);
    free(text);
  }
  ZemList_ZemReal_release(list);
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_ListAppend)->Arg(16)->Arg(4096);
BENCHMARK(BM_VectorAppend)->Arg(16)->Arg(4096);
BENCHMARK(BM_ListRead)->Arg(4096);
BENCHMARK(BM_VectorRead)->Arg(4096);
BENCHMARK(BM_ListCopy)->Arg(16)->Arg(4096);
BENCHMARK(BM_VectorCopy)->Arg(16)->Arg(4096);
BENCHMARK(BM_ListShortLife);
BENCHMARK(BM_VectorShortLife);
BENCHMARK(BM_ListSort)->Arg(4096);
BENCHMARK(BM_VectorSort)->Arg(4096);
BENCHMARK(BM_ListSummary)->Arg(20)->Arg(100000);
BENCHMARK(BM_ListTextRoundTrip)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
