// Evaluating an expression set as the calculate node does at every event,
// and the noise cores the expressions may call. Each evaluation runs beside
// two baselines doing the same work in the same run: a bare muParser parser
// with the same expression and variables, and the expression written in C++;
// both read their inputs from the same dictionary and return the same new
// dictionary. Making a set of many unnamed expressions runs beside a bare
// parser parsing the same joined text.

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <string>
#include <string_view>

#include "framework/heap.h"
#include "library/gradient_noise.h"
#include "library/math_expression_parser.h"

namespace {

// The calculate node's centre inputs, held for the whole benchmark.
class CentreInputs {
 public:
  CentreInputs() : inputs_(ZemDictionaryCreate_ZemText_ZemReal()) {
    ZemDictionarySetKeyValue_ZemText_ZemReal(inputs_, ZemText_make("totalWidths"), 10);
    ZemDictionarySetKeyValue_ZemText_ZemReal(inputs_, ZemText_make("width"), 4);
    ZemDictionarySetKeyValue_ZemText_ZemReal(inputs_, ZemText_make("widthsToLeft"), 2);
    ZemDictionary_ZemText_ZemReal_retain(inputs_);
  }
  ~CentreInputs() { ZemDictionary_ZemText_ZemReal_release(inputs_); }
  ZemDictionary_ZemText_ZemReal get() const { return inputs_; }

  // The value of a key, as the dictionary holds it (0 when missing).
  double value(std::string_view key) const {
    const ZemText *keys = ZemListGetData_ZemText(inputs_.keys);
    const ZemReal *values = ZemListGetData_ZemReal(inputs_.values);
    for (uint64_t k = 0; k < ZemListGetCount_ZemText(inputs_.keys); ++k)
      if (key == keys[k]) return values[k];
    return 0;
  }

 private:
  ZemDictionary_ZemText_ZemReal inputs_;
};

// The one-entry result dictionary every evaluation returns, made and dropped.
void returnResult(double value) {
  ZemList_ZemText keys = ZemListCreateWithCount_ZemText(1, nullptr);
  ZemList_ZemReal values = ZemListCreateWithCount_ZemReal(1, 0);
  ZemListGetData_ZemText(keys)[0] = ZemText_make("result");
  ZemText_retain(ZemListGetData_ZemText(keys)[0]);
  ZemListGetData_ZemReal(values)[0] = value;
  ZemDictionary_ZemText_ZemReal result = ZemDictionaryCreateWithLists_ZemText_ZemReal(keys, values);
  benchmark::DoNotOptimize(ZemListGetValue_ZemReal(result.values, 1));
  ZemDictionary_ZemText_ZemReal_retain(result);
  ZemDictionary_ZemText_ZemReal_release(result);
}

void BM_CalculateCentre_BareParser(benchmark::State &state) {
  CentreInputs inputs;
  double totalWidths = 0, width = 0, widthsToLeft = 0;
  mu::Parser parser;
  parser.DefineVar("totalWidths", &totalWidths);
  parser.DefineVar("width", &width);
  parser.DefineVar("widthsToLeft", &widthsToLeft);
  parser.SetExpr("widthsToLeft + width/2 - totalWidths/2");
  for (auto _ : state) {
    totalWidths = inputs.value("totalWidths");
    width = inputs.value("width");
    widthsToLeft = inputs.value("widthsToLeft");
    returnResult(parser.Eval());
  }
}

void BM_CalculateCentre_Cpp(benchmark::State &state) {
  CentreInputs inputs;
  for (auto _ : state) {
    double totalWidths = inputs.value("totalWidths"), width = inputs.value("width");
    double widthsToLeft = inputs.value("widthsToLeft");
    benchmark::DoNotOptimize(totalWidths);
    returnResult(widthsToLeft + width / 2 - totalWidths / 2);
  }
}

void BM_CalculateCentre(benchmark::State &state) {
  ZemList_ZemText expressions = ZemListCreate_ZemText();
  ZemListAppendValue_ZemText(expressions, ZemText_make("widthsToLeft + width/2 - totalWidths/2"));
  ZemRetain(expressions);
  ZemMathExpressionParser parser = ZemMathExpressionParser_makeFromMultipleExpressions(expressions, nullptr);
  ZemRetain(parser);
  ZemDictionary_ZemText_ZemReal inputs = ZemDictionaryCreate_ZemText_ZemReal();
  ZemDictionarySetKeyValue_ZemText_ZemReal(inputs, ZemText_make("totalWidths"), 10);
  ZemDictionarySetKeyValue_ZemText_ZemReal(inputs, ZemText_make("width"), 4);
  ZemDictionarySetKeyValue_ZemText_ZemReal(inputs, ZemText_make("widthsToLeft"), 2);
  ZemDictionary_ZemText_ZemReal_retain(inputs);
  for (auto _ : state) {
    ZemDictionary_ZemText_ZemReal result = ZemMathExpressionParser_calculate(parser, inputs);
    benchmark::DoNotOptimize(ZemListGetValue_ZemReal(result.values, 1));
    ZemDictionary_ZemText_ZemReal_retain(result);
    ZemDictionary_ZemText_ZemReal_release(result);
  }
  ZemDictionary_ZemText_ZemReal_release(inputs);
  ZemRelease(parser);
  ZemRelease(expressions);
}
BENCHMARK(BM_CalculateCentre);
BENCHMARK(BM_CalculateCentre_BareParser);
BENCHMARK(BM_CalculateCentre_Cpp);

void BM_CalculateList(benchmark::State &state) {
  ZemMathExpressionParser parser = ZemMathExpressionParser_makeFromSingleExpression("2*x + i", nullptr);
  ZemRetain(parser);
  ZemList_ZemReal items = ZemListCreateWithCount_ZemReal(static_cast<uint64_t>(state.range(0)), 0);
  ZemRetain(items);
  ZemDictionary_ZemText_ZemReal none = ZemDictionaryCreate_ZemText_ZemReal();
  ZemDictionary_ZemText_ZemReal_retain(none);
  for (auto _ : state) {
    ZemList_ZemReal results = ZemMathExpressionParser_calculateList(parser, items, none);
    ZemRetain(results);
    ZemRelease(results);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ZemDictionary_ZemText_ZemReal_release(none);
  ZemRelease(items);
  ZemRelease(parser);
}
BENCHMARK(BM_CalculateList)->Arg(1000);

void BM_CalculateList_BareParser(benchmark::State &state) {
  double x = 0, i = 0;
  mu::Parser parser;
  parser.DefineVar("x", &x);
  parser.DefineVar("i", &i);
  parser.SetExpr("2*x + i");
  ZemList_ZemReal items = ZemListCreateWithCount_ZemReal(static_cast<uint64_t>(state.range(0)), 0);
  ZemRetain(items);
  for (auto _ : state) {
    const uint64_t count = ZemListGetCount_ZemReal(items);
    ZemList_ZemReal results = ZemListCreateWithCount_ZemReal(count, 0);
    const ZemReal *itemData = ZemListGetData_ZemReal(items);
    ZemReal *resultData = ZemListGetData_ZemReal(results);
    for (uint64_t p = 0; p < count; ++p) {
      x = itemData[p];
      i = static_cast<double>(p + 1);
      resultData[p] = parser.Eval();
    }
    ZemRetain(results);
    ZemRelease(results);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ZemRelease(items);
}
BENCHMARK(BM_CalculateList_BareParser)->Arg(1000);

// A port value of many unnamed expressions "1": compiled in a time that grows
// linearly up to the limit, refused at once past it (10,000 once took 399 s).
void BM_MakeUnnamed(benchmark::State &state) {
  ZemList_ZemText expressions = ZemListCreate_ZemText();
  for (int64_t i = 0; i < state.range(0); ++i) ZemListAppendValue_ZemText(expressions, ZemText_make("1"));
  ZemRetain(expressions);
  for (auto _ : state) {
    ZemMathExpressionError error = nullptr;
    ZemMathExpressionParser parser = ZemMathExpressionParser_makeFromMultipleExpressions(expressions, &error);
    ZemMathExpressionError_free(error);
    ZemRetain(parser);
    ZemRelease(parser);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ZemRelease(expressions);
}
BENCHMARK(BM_MakeUnnamed)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The library parsing the joined text once: the floor for compiling a set,
// which also checks each expression on its own.
void BM_MakeUnnamed_BareParser(benchmark::State &state) {
  std::string joined;
  for (int64_t i = 0; i < state.range(0); ++i) joined += i ? ",1" : "1";
  for (auto _ : state) {
    mu::Parser parser;
    parser.SetExpr(joined);
    int count = 0;
    benchmark::DoNotOptimize(parser.Eval(count));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MakeUnnamed_BareParser)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Noise(benchmark::State &state) {
  float x = 0;
  for (auto _ : state) {
    x += 0.37f;
    benchmark::DoNotOptimize(ZemGradientNoise_perlin_ZemPoint3d_ZemReal({x, x * 0.5f, 1.25f}));
    benchmark::DoNotOptimize(ZemGradientNoise_simplex_ZemPoint4d_ZemReal({x, 0.5f, x * 0.25f, 2}));
  }
}
BENCHMARK(BM_Noise);

}  // namespace

BENCHMARK_MAIN();
