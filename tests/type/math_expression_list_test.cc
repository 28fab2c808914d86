/*
 * Checks how a list of math expressions is read from JSON, written back and evaluated against a
 * dictionary of named inputs. Each test builds a list, retains it, looks at its fields or output,
 * then releases it. Two of the tests do this inside a heap check and read the leak count only
 * after the inner block has closed.
 */
#include "type/math_expression_list.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/heap.h"
#include "tests/support/heap_check.h"
#include "tests/type/type_contract_harness.h"

namespace {

using zem::test::takeText;

TEST(MathExpressionList, Forms) {
  auto type = ZEM_TYPE_CONTRACT(ZemMathExpressionList);
  zem::test::expectDefault(type, "{\"expressions\":[]}");

  // The given input name "q" does not survive reading. The form expected below lists Center, Width
  // and X instead, the names used in the expression, in order of appearance.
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
  zem::test::HeapCheck heap;
  {
    // Neither assignment yields a parser, so the written form has no inputVariables or
    // outputVariables, only the two texts.
    ZemMathExpressionList list = ZemMathExpressionList_makeFromString("{\"expressions\":[\"a = 1\",\"b = a\"]}");
    ZemMathExpressionList_retain(list);
    EXPECT_EQ(list.parser, nullptr);
    EXPECT_EQ(takeText(ZemMathExpressionList_getString(list)), "{\"expressions\":[\"a = 1\",\"b = a\"]}");

    ZemDictionary_ZemText_ZemReal inputs = ZemDictionary_ZemText_ZemReal_makeFromString("{\"keys\":[\"a\"],\"values\":[1]}");
    ZemDictionary_ZemText_ZemReal_retain(inputs);
    ZemDictionary_ZemText_ZemReal result = ZemMathExpressionList_calculate(list, inputs);
    // Without a parser the result has no keys, even though a value for "a" is supplied.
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
    ZemList_ZemText expressions = ZemListCreate_ZemText();
    ZemListAppendValue_ZemText(expressions, ZemText_make("widthsToLeft + width/2 - totalWidths/2"));
    ZemMathExpressionList list = ZemMathExpressionList_make(expressions);
    ZemMathExpressionList_retain(list);
    // The list holds the very pointer it was given, not a copy. The test never releases the
    // expressions itself, so the final leak count of 0 depends on the list's release giving them
    // back.
    EXPECT_EQ(list.expressions, expressions);

    ZemDictionary_ZemText_ZemReal inputs =
        ZemDictionary_ZemText_ZemReal_makeFromString("{\"keys\":[\"totalWidths\",\"width\",\"widthsToLeft\"],\"values\":[10,4,2]}");
    ZemDictionary_ZemText_ZemReal_retain(inputs);
    ZemDictionary_ZemText_ZemReal result = ZemMathExpressionList_calculate(list, inputs);
    ZemDictionary_ZemText_ZemReal_retain(result);
    // 2 + 4/2 - 10/2 = -1, stored under the output name "result".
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

}  // namespace
