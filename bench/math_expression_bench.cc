// Evaluating an expression set as the calculate node does at every event,
// and the noise cores the expressions may call.

#include <benchmark/benchmark.h>

#include "framework/heap.h"
#include "library/gradient_noise.h"
#include "library/math_expression_parser.h"

namespace {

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
