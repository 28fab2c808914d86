// Expression sets as users type them: the input holds up to 16 expressions
// between NUL bytes, compiled as one set (and the first alone), then
// evaluated with a few variables set and over a short list of items.

#include <string>
#include <vector>

#include "framework/heap.h"
#include "fuzz/fuzz_support.h"
#include "library/math_expression_parser.h"
#include "type/dictionary.h"
#include "type/list/list.h"

namespace {

// Enough for any set a composition holds. Far larger sets take time in
// naming their results that grows faster than linearly, a known fault
// mended with the expression library's hardening; until then the fuzzer
// would spend its time there.
constexpr size_t kMaxExpressions = 16;

void dropDictionary(ZemDictionary_ZemText_ZemReal dictionary) {
  ZemDictionary_ZemText_ZemReal_retain(dictionary);
  ZemDictionary_ZemText_ZemReal_release(dictionary);
}

void dropTexts(ZemList_ZemText list) {
  ZemList_ZemText_retain(list);
  ZemList_ZemText_release(list);
}

void evaluate(ZemMathExpressionParser parser) {
  ZemRetain(parser);
  ZemList_ZemText inputs = ZemMathExpressionParser_getInputVariables(parser);
  ZemList_ZemText_retain(inputs);
  dropTexts(ZemMathExpressionParser_getOutputVariables(parser));

  // Every variable the set reads, plus one it does not, with values that
  // reach the awkward corners of arithmetic.
  static const double values[] = {0, 1, -1, 0.5, 1e308, -1e-308, 90, 360};
  ZemDictionary_ZemText_ZemReal variables = ZemDictionaryCreate_ZemText_ZemReal();
  ZemDictionary_ZemText_ZemReal_retain(variables);
  uint64_t count = ZemListGetCount_ZemText(inputs);
  for (uint64_t i = 0; i < count; ++i)
    ZemDictionarySetKeyValue_ZemText_ZemReal(variables, ZemListGetValue_ZemText(inputs, i), values[i % 8]);
  ZemText unused = ZemText_make("unused");
  ZemDictionarySetKeyValue_ZemText_ZemReal(variables, unused, 2);

  dropDictionary(ZemMathExpressionParser_calculate(parser, variables));
  ZemList_ZemReal items = ZemListCreate_ZemReal();
  ZemList_ZemReal_retain(items);
  for (double item : {0.0, -2.5, 1e9}) ZemListAppendValue_ZemReal(items, item);
  ZemList_ZemReal results = ZemMathExpressionParser_calculateList(parser, items, variables);
  ZemList_ZemReal_retain(results);
  ZemList_ZemReal_release(results);
  ZemList_ZemReal_release(items);

  ZemDictionary_ZemText_ZemReal_release(variables);
  ZemList_ZemText_release(inputs);
  ZemRelease(parser);
}

void check(ZemMathExpressionParser parser, ZemMathExpressionError error) {
  if (parser) evaluate(parser);
  if (error) {
    (void)ZemMathExpressionError_getMessage(error);
    ZemList_ZemInteger indices = ZemMathExpressionError_getExpressionIndices(error);
    ZemList_ZemInteger_retain(indices);
    ZemList_ZemInteger_release(indices);
    ZemMathExpressionError_free(error);
  }
}

}  // namespace

ZEM_FUZZ_QUIET_SETUP()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts = zem::fuzz::textParts(data, size, kMaxExpressions);
  size_t used = 1;
  for (size_t i = 0; i < parts.size(); ++i)
    if (!parts[i].empty()) used = i + 1;
  zem::fuzz::HeapBalance balance;

  ZemList_ZemText expressions = ZemListCreate_ZemText();
  ZemList_ZemText_retain(expressions);
  for (size_t i = 0; i < used; ++i) ZemListAppendValue_ZemText(expressions, ZemText_make(parts[i].c_str()));

  ZemMathExpressionError error = nullptr;
  check(ZemMathExpressionParser_makeFromMultipleExpressions(expressions, &error), error);
  error = nullptr;
  check(ZemMathExpressionParser_makeFromSingleExpression(parts[0].c_str(), &error), error);

  ZemList_ZemText_release(expressions);
  return 0;
}
