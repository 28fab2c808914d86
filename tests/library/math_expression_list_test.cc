/*
 * Checks a value that pairs a list of expression texts with the parser compiled from them. The
 * value is read from JSON or made from a text list, then calculated with a dictionary of named
 * inputs, which returns a dictionary of named results. Values and results are retained before use
 * and released afterwards, and most tests end by comparing the heap. When compiling fails or there
 * is nothing to compile, the parser is null but the texts remain usable.
 */
#include "library/math_expression_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/type_contract_harness.h"

namespace {

using zem::test::takeText;

// Covers the default value and the text forms of a compiled list.
TEST(MathExpressionList, Forms) {
  auto type = ZEM_TYPE_CONTRACT(ZemMathExpressionList);
  zem::test::expectDefault(type, "{\"expressions\":[]}");

  // The input names given in the text are not kept: "q" goes in, while Center, Width and X, the
  // variables the expression uses, come out. The slash is escaped in JSON only, so the expression
  // itself contains a plain division.
  ZemMathExpressionList list =
      ZemMathExpressionList_makeFromString("{\"expressions\":[\"Center - Width\\/2 <= X\"],\"inputVariables\":[\"q\"]}");
  ZemMathExpressionList_retain(list);
  ASSERT_NE(list.parser, nullptr);
  zem::test::expectContract(type, list,
                            "{\"expressions\":[\"Center - Width\\/2 <= X\"],\"inputVariables\":[\"Center\",\"Width\","
                            "\"X\"],\"outputVariables\":[\"result\"]}",
                            takeText(ZemList_ZemText_getSummary(list.expressions)));
  ZemMathExpressionList_release(list);
}

TEST(MathExpressionList, ExpressionsThatDoNotCompileKeepTheirTexts) {
  // Declared outside the inner block so that everything created there, temporaries included, is
  // gone before leaked() is read.
  zem::test::HeapCheck heap;
  {
    ZemMathExpressionList list = ZemMathExpressionList_makeFromString("{\"expressions\":[\"a = 1\",\"b = a\"]}");
    ZemMathExpressionList_retain(list);
    EXPECT_EQ(list.parser, nullptr);
    // With no parser there are no variable names to report, so the written form has the
    // expressions alone.
    EXPECT_EQ(takeText(ZemMathExpressionList_getString(list)), "{\"expressions\":[\"a = 1\",\"b = a\"]}");

    ZemDictionary_ZemText_ZemReal inputs = ZemDictionary_ZemText_ZemReal_makeFromString("{\"keys\":[\"a\"],\"values\":[1]}");
    ZemDictionary_ZemText_ZemReal_retain(inputs);
    // Calculating without a parser gives an empty dictionary, which is retained and released like
    // any other result.
    ZemDictionary_ZemText_ZemReal result = ZemMathExpressionList_calculate(list, inputs);
    EXPECT_EQ(ZemListGetCount_ZemText(result.keys), 0u);
    ZemDictionary_ZemText_ZemReal_retain(result);
    ZemDictionary_ZemText_ZemReal_release(result);
    ZemDictionary_ZemText_ZemReal_release(inputs);
    ZemMathExpressionList_release(list);

    // The empty list read from the text is not lost when a new one replaces it.
    ZemMathExpressionList empty = ZemMathExpressionList_makeFromString("{\"expressions\":[]}");
    ZemMathExpressionList_retain(empty);
    EXPECT_EQ(empty.parser, nullptr);
    ZemMathExpressionList_release(empty);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(MathExpressionList, Calculate) {
  zem::test::HeapCheck heap;
  {
    // The test never releases this list itself. The value keeps the very same list, not a copy, so
    // releasing the value has to free it for the heap check to come out at 0.
    ZemList_ZemText expressions = ZemListCreate_ZemText();
    ZemListAppendValue_ZemText(expressions, ZemText_make("widthsToLeft + width/2 - totalWidths/2"));
    ZemMathExpressionList list = ZemMathExpressionList_make(expressions);
    ZemMathExpressionList_retain(list);
    EXPECT_EQ(list.expressions, expressions);

    // Inputs are matched by name, not position: 2 + 4/2 - 10/2 = -1. Taken in the order the
    // expression mentions them, the values would give 10 + 4/2 - 2/2 = 11. An expression that
    // names no output delivers its value under "result".
    ZemDictionary_ZemText_ZemReal inputs =
        ZemDictionary_ZemText_ZemReal_makeFromString("{\"keys\":[\"totalWidths\",\"width\",\"widthsToLeft\"],\"values\":[10,4,2]}");
    ZemDictionary_ZemText_ZemReal_retain(inputs);
    ZemDictionary_ZemText_ZemReal result = ZemMathExpressionList_calculate(list, inputs);
    ZemDictionary_ZemText_ZemReal_retain(result);
    EXPECT_EQ(takeText(ZemDictionary_ZemText_ZemReal_getString(result)), "{\"keys\":[\"result\"],\"values\":[-1]}");
    ZemDictionary_ZemText_ZemReal_release(result);
    ZemDictionary_ZemText_ZemReal_release(inputs);
    ZemMathExpressionList_release(list);

    // Without expressions: a new empty list and no parser.
    ZemMathExpressionList empty = ZemMathExpressionList_make(nullptr);
    ZemMathExpressionList_retain(empty);
    EXPECT_NE(empty.expressions, nullptr);
    EXPECT_EQ(empty.parser, nullptr);
    EXPECT_EQ(takeText(ZemMathExpressionList_getString(empty)), "{\"expressions\":[]}");
    ZemMathExpressionList_release(empty);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// One list value fanned out to two nodes is evaluated on two threads at once;
// every copy shares one parser, so the evaluations must take turns (TSan).
TEST(MathExpressionList, OneValueEvaluatedOnTwoThreadsGivesEachItsOwnResults) {
  zem::test::HeapCheck heap;
  {
    ZemMathExpressionList list = ZemMathExpressionList_makeFromString("{\"expressions\":[\"X * 2 + Y\"]}");
    ZemMathExpressionList_retain(list);
    ASSERT_NE(list.parser, nullptr);
    constexpr int kEvaluations = 50000;
    // Failures are counted in an atomic and checked once after the join, so the threads need no
    // assertions of their own.
    std::atomic<int> wrong{0}, ready{0};
    auto evaluate = [&](double x) {
      // Each thread announces itself and then waits for the other, so that the two loops overlap
      // instead of one finishing while the other is still starting.
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      ZemDictionary_ZemText_ZemReal inputs = ZemDictionaryCreate_ZemText_ZemReal();
      ZemDictionarySetKeyValue_ZemText_ZemReal(inputs, ZemText_make("X"), x);
      ZemDictionarySetKeyValue_ZemText_ZemReal(inputs, ZemText_make("Y"), 1);
      ZemDictionary_ZemText_ZemReal_retain(inputs);
      for (int i = 0; i < kEvaluations; ++i) {
        // A plain struct copy without a retain. It is valid because the reference taken on list
        // above lasts until both threads are done.
        ZemMathExpressionList copy = list;  // as a port holds it
        ZemDictionary_ZemText_ZemReal result = ZemMathExpressionList_calculate(copy, inputs);
        ZemDictionary_ZemText_ZemReal_retain(result);
        // The count is tested first, so position 1 is read only when it exists. One thread expects
        // 10 * 2 + 1 = 21 and the other -3 * 2 + 1 = -5, so a result computed from the other
        // thread's inputs shows up as wrong.
        if (ZemListGetCount_ZemReal(result.values) != 1 || ZemListGetValue_ZemReal(result.values, 1) != x * 2 + 1)
          wrong.fetch_add(1);
        ZemDictionary_ZemText_ZemReal_release(result);
      }
      ZemDictionary_ZemText_ZemReal_release(inputs);
    };
    // This thread and the calling one make up the two that the wait above counts. The lambda
    // refers to local variables, so the join must come before they go out of scope.
    std::thread other(evaluate, 10.0);
    evaluate(-3.0);
    other.join();
    EXPECT_EQ(wrong, 0);
    ZemMathExpressionList_release(list);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// A list too long to compile is refused with a clear error instead of taking
// minutes (a port value of 10,000 "1" took 399 s of one core).
TEST(MathExpressionList, TooManyExpressionsAreRefusedWithAnError) {
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  {
    std::string json = "{\"expressions\":[";
    // The comma goes before every element but the first, which keeps the array valid JSON.
    for (int i = 0; i < 10000; ++i) json += i ? ",\"1\"" : "\"1\"";
    json += "]}";
    ZemMathExpressionList list = ZemMathExpressionList_makeFromString(json.c_str());
    ZemMathExpressionList_retain(list);
    EXPECT_EQ(list.parser, nullptr);
    EXPECT_EQ(ZemListGetCount_ZemText(list.expressions), 10000u) << "the texts are kept";
    ZemMathExpressionList_release(list);
  }
  // The whole captured list is compared, so a second error line, such as one per expression, would
  // fail too.
  EXPECT_EQ(log.errors(),
            std::vector<std::string>{"Error: Couldn't compile the expressions: Too many expressions: 10000 (at most 1000)."});
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
