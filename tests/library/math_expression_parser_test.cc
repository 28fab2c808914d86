/*
 * Checks the parser that turns one or more math expressions into named inputs and outputs,
 * calculates with them, and reports a failure as a message plus the positions of the expressions
 * involved. Many tests go through a small holder class that makes a parser, keeps it alive and
 * copies its lists into standard containers; tests of errors, limits and single expressions call
 * the makers directly. Lists, dictionaries and parsers are reference counted: what a call returns
 * has no holder yet, so a retain followed by a release drops it. Where leaks are counted, an inner
 * block ends first so that destructors have run by then.
 */
#include "library/math_expression_parser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "framework/heap.h"
#include "tests/support/heap_check.h"

namespace {

using Names = std::vector<std::string>;

// The list is returned without a holder, so the caller has to retain and release it. Texts keep
// their order: the first one is expression 1 in reported indices.
ZemList_ZemText textList(std::initializer_list<const char *> texts) {
  ZemList_ZemText list = ZemListCreate_ZemText();
  for (const char *text : texts) ZemListAppendValue_ZemText(list, ZemText_make(text));
  return list;
}

// Consumes a list that nobody holds: the names are copied into strings of their own first, then
// the list is dropped. The caller must not touch such a list afterwards. An empty list gives an
// empty vector.
Names namesOf(ZemList_ZemText list) {
  Names names;
  // List positions run from 1 up to and including the count, unlike the vectors they are copied
  // into.
  for (uint64_t i = 1; i <= ZemListGetCount_ZemText(list); ++i) names.emplace_back(ZemListGetValue_ZemText(list, i));
  // The retain gives the list its first holder and the release takes away its last, which frees
  // it.
  ZemRetain(list);
  ZemRelease(list);
  return names;
}

// A held parser made from the expressions, and its error when it failed.
class ExpressionSet {
 public:
  // The list is held across the maker call and dropped straight after it. Both members already
  // have their null initialisers when this body runs, so a maker that fails leaves a null parser,
  // which is then passed to retain, and a maker that succeeds leaves a null error.
  ExpressionSet(std::initializer_list<const char *> expressions) {
    ZemList_ZemText list = textList(expressions);
    ZemRetain(list);
    parser_ = ZemMathExpressionParser_makeFromMultipleExpressions(list, &error_);
    ZemRelease(list);
    ZemRetain(parser_);
  }
  // One of the two pointers is normally null here, so both calls have to accept null. The parser
  // is counted and released, while the error has a single owner and is freed directly.
  ~ExpressionSet() {
    ZemRelease(parser_);
    ZemMathExpressionError_free(error_);
  }

  ZemMathExpressionParser parser() const { return parser_; }
  // Gives an empty text when there is no error, so tests can stream it into an assertion without
  // asking first.
  std::string message() const { return error_ ? ZemMathExpressionError_getMessage(error_) : ""; }
  // The failing expressions' positions, counted from 1, or nothing when the parser was made. The
  // fetched list is dropped once its numbers are copied, as in namesOf.
  std::vector<int64_t> indices() const {
    std::vector<int64_t> indices;
    if (!error_) return indices;
    ZemList_ZemInteger list = ZemMathExpressionError_getExpressionIndices(error_);
    for (uint64_t i = 1; i <= ZemListGetCount_ZemInteger(list); ++i) indices.push_back(ZemListGetValue_ZemInteger(list, i));
    ZemRetain(list);
    ZemRelease(list);
    return indices;
  }
  Names inputs() const { return namesOf(ZemMathExpressionParser_getInputVariables(parser_)); }
  Names outputs() const { return namesOf(ZemMathExpressionParser_getOutputVariables(parser_)); }

  // Output name → value, in output order.
  std::vector<std::pair<std::string, double>> calculate(const std::vector<std::pair<const char *, double>> &inputs) {
    // Keys are set one at a time, in the order given, so a repeated key reaches the dictionary
    // more than once and the later value counts. The dictionary is held only for the length of the
    // call.
    ZemDictionary_ZemText_ZemReal dictionary = ZemDictionaryCreate_ZemText_ZemReal();
    for (const auto &[key, value] : inputs) ZemDictionarySetKeyValue_ZemText_ZemReal(dictionary, ZemText_make(key), value);
    ZemDictionary_ZemText_ZemReal_retain(dictionary);
    ZemDictionary_ZemText_ZemReal result = ZemMathExpressionParser_calculate(parser_, dictionary);
    ZemDictionary_ZemText_ZemReal_release(dictionary);
    std::vector<std::pair<std::string, double>> pairs;
    for (uint64_t i = 1; i <= ZemListGetCount_ZemText(result.keys); ++i)
      pairs.emplace_back(ZemListGetValue_ZemText(result.keys, i), ZemListGetValue_ZemReal(result.values, i));
    // Keys and values are two parallel lists in which entry i of one belongs to entry i of the
    // other, so their lengths must agree. This has to be read before the result is dropped below.
    EXPECT_EQ(ZemListGetCount_ZemReal(result.values), ZemListGetCount_ZemText(result.keys));
    ZemDictionary_ZemText_ZemReal_retain(result);
    ZemDictionary_ZemText_ZemReal_release(result);
    return pairs;
  }

 private:
  ZemMathExpressionParser parser_ = nullptr;
  ZemMathExpressionError error_ = nullptr;
};

using Results = std::vector<std::pair<std::string, double>>;

TEST(MathExpressionParser, NamesInputsAndOutputs) {
  zem::test::HeapCheck heap;
  {
    ExpressionSet one({"widthsToLeft + width/2 - totalWidths/2"});
    ASSERT_TRUE(one.parser()) << one.message();
    // Inputs come sorted, not in order of appearance: widthsToLeft is read first in the expression
    // but listed last. A lone unnamed expression has the output "result" without a number.
    EXPECT_EQ(one.inputs(), (Names{"totalWidths", "width", "widthsToLeft"}));
    EXPECT_EQ(one.outputs(), Names{"result"});

    ExpressionSet bytes({"Center - Width/2 <= X"});
    EXPECT_EQ(bytes.inputs(), (Names{"Center", "Width", "X"}));

    ExpressionSet two({"a + 1", "b * 2"});
    EXPECT_EQ(two.outputs(), (Names{"result1", "result2"}));
    EXPECT_EQ(two.inputs(), (Names{"a", "b"}));

    // Expression 2 claims result1 for itself, so the first unnamed expression gets result2 and the
    // third gets result3. Outputs stay in expression order, not in the order of their numbers.
    ExpressionSet mixed({"x", "result1 = y", "z"});
    ASSERT_TRUE(mixed.parser()) << mixed.message();
    EXPECT_EQ(mixed.outputs(), (Names{"result2", "result1", "result3"}));

    ExpressionSet assigned({"a = 1", "b = 2"});
    EXPECT_EQ(assigned.outputs(), (Names{"a", "b"}));
    EXPECT_TRUE(assigned.inputs().empty());

    // A name that equals a generated output name is that output, not an input.
    ExpressionSet readsResult({"result1 + 1", "2"});
    ASSERT_TRUE(readsResult.parser()) << readsResult.message();
    EXPECT_EQ(readsResult.outputs(), (Names{"result1", "result2"}));
    EXPECT_TRUE(readsResult.inputs().empty());
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// The "=" inside a two-character comparison must not split the expression into a name and a value,
// so both operands stay inputs and the output is the generated "result".
TEST(MathExpressionParser, ComparisonsAreNoAssignments) {
  for (const char *expression : {"a <= b", "a != b", "a == b", "a >= b"}) {
    ExpressionSet set({expression});
    ASSERT_TRUE(set.parser()) << expression << ": " << set.message();
    EXPECT_EQ(set.outputs(), Names{"result"}) << expression;
    EXPECT_EQ(set.inputs(), (Names{"a", "b"})) << expression;
  }
  // The first "=" assigns to a and the rest, "b == c", is the value. With b and c both 2 the
  // comparison holds, so a is 1.
  ExpressionSet assignment({"a = b == c"});
  ASSERT_TRUE(assignment.parser()) << assignment.message();
  EXPECT_EQ(assignment.outputs(), Names{"a"});
  EXPECT_EQ(assignment.inputs(), (Names{"b", "c"}));
  EXPECT_EQ(assignment.calculate({{"b", 2}, {"c", 2}}), (Results{{"a", 1}}));
}

// One failing set of expressions with the exact message and the positions, counted from 1, that it
// must report.
struct ErrorCase {
  std::vector<const char *> expressions;
  const char *message;
  std::vector<int64_t> indices;
};

TEST(MathExpressionParser, Errors) {
  // Positions cover the writers and the readers of a conflicting variable, but just the faulty
  // expression for a syntax error. In the last row c2 is also written by 3 and read by 4, yet the
  // message and the positions are about c alone.
  const ErrorCase cases[] = {
      {{"a = 1", "b = a + 1"}, "Variable \"a\" can't be on both sides of the \"=\" operator", {1, 2}},
      {{"a = 1", "b = 2", "a = 3"},
       "Variable \"a\" can't be on the left side of the \"=\" operator in multiple expressions",
       {1, 3}},
      {{"x = x + 1"}, "Variable \"x\" can't be on both sides of the \"=\" operator", {1}},
      {{"1", "a, b"}, "Unexpected \",\"", {2}},
      {{"a = (b = 1)"}, "Too many \"=\" operators", {1}},
      {{"a = b = c"}, "Unexpected operator \"=\" found", {1}},
      {{"1 +"}, "Unexpected end of expression", {1}},
      {{"2", "2 )"}, "Unexpected parenthesis \")\"", {2}},
      {{"(1"}, "Missing parenthesis", {1}},
      {{"1 + (2, 3)"}, "Function arguments used without a function", {1}},
      {{""}, "Expression is empty.", {1}},
      {{"sin(1, 2)"}, "Too many parameters for function \"sin\" at expression position 8", {1}},
      // Names read by one expression and written by two others: every one of them.
      {{"c = 1", "d = c", "c2 = 2", "e = c + c2"}, "Variable \"c\" can't be on both sides of the \"=\" operator", {1, 2, 4}},
  };
  for (const ErrorCase &c : cases) {
    // Made anew for each row, so that a leak is reported with the message of the row that caused
    // it.
    zem::test::HeapCheck heap;
    {
      ZemList_ZemText list = ZemListCreate_ZemText();
      // Built by hand because textList takes an initializer list and a row holds a vector.
      for (const char *text : c.expressions) ZemListAppendValue_ZemText(list, ZemText_make(text));
      ZemRetain(list);
      ZemMathExpressionError error = nullptr;
      EXPECT_EQ(ZemMathExpressionParser_makeFromMultipleExpressions(list, &error), nullptr) << c.expressions[0];
      ZemRelease(list);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(std::string(ZemMathExpressionError_getMessage(error)), c.message);
      ZemList_ZemInteger indices = ZemMathExpressionError_getExpressionIndices(error);
      // The data pointer plus the count forms the range to copy. The copy has to come before the
      // list is dropped, since the pointer leads into the list.
      std::vector<int64_t> got(ZemListGetData_ZemInteger(indices),
                               ZemListGetData_ZemInteger(indices) + ZemListGetCount_ZemInteger(indices));
      ZemRetain(indices);
      ZemRelease(indices);
      EXPECT_EQ(got, c.indices) << c.message;
      ZemMathExpressionError_free(error);
    }
    EXPECT_EQ(heap.leaked(), 0) << c.message;
  }
  // Freeing no error is allowed, and the destructor of ExpressionSet depends on it after each
  // success.
  ZemMathExpressionError_free(nullptr);
}

// Unnamed results take the smallest free numbers in one pass (linear: 9,999
// of them once took minutes); a list past the limit is refused at once.
TEST(MathExpressionParser, ManyUnnamedResultsAndTheLimit) {
  // Runs exactly at the limit, 1000, and one past it. The message below spells out both numbers,
  // so changing the constant means changing that text too.
  for (uint64_t count : {uint64_t{ZEM_MATH_EXPRESSION_MAXIMUM_COUNT}, uint64_t{ZEM_MATH_EXPRESSION_MAXIMUM_COUNT} + 1}) {
    ZemList_ZemText list = ZemListCreate_ZemText();
    ZemRetain(list);
    // A named result in the middle that an unnamed one would otherwise take.
    for (uint64_t i = 1; i <= count; ++i) ZemListAppendValue_ZemText(list, ZemText_make(i == 2 ? "result3 = 2" : "1"));
    ZemMathExpressionError error = nullptr;
    ZemMathExpressionParser parser = ZemMathExpressionParser_makeFromMultipleExpressions(list, &error);
    ZemRelease(list);
    if (count > ZEM_MATH_EXPRESSION_MAXIMUM_COUNT) {
      EXPECT_EQ(parser, nullptr);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(std::string(ZemMathExpressionError_getMessage(error)), "Too many expressions: 1001 (at most 1000)");
      ZemMathExpressionError_free(error);
      continue;
    }
    ASSERT_NE(parser, nullptr);
    ZemRetain(parser);
    // Expression 2 has taken result3. Expression 1 gets result1, expression 3 gets result2, and
    // expression 4 skips the taken 3 and gets result4. From there number and position agree, so
    // the last of 1000 is result1000.
    Names outputs = namesOf(ZemMathExpressionParser_getOutputVariables(parser));
    ASSERT_EQ(outputs.size(), count);
    EXPECT_EQ(outputs[0], "result1");
    EXPECT_EQ(outputs[1], "result3");
    EXPECT_EQ(outputs[2], "result2");
    EXPECT_EQ(outputs[3], "result4");
    EXPECT_EQ(outputs.back(), "result" + std::to_string(count));
    ZemRelease(parser);
  }
}

TEST(MathExpressionParser, SixtyFourVariables) {
  std::string within, beyond;
  // Builds "v0+v1+...+v63", which is 64 different names. The one added to beyond is the 65th.
  for (int i = 0; i < 64; ++i) within += (i ? "+v" : "v") + std::to_string(i);
  beyond = within + "+v64";
  ZemMathExpressionError error = nullptr;
  ZemMathExpressionParser parser = ZemMathExpressionParser_makeFromSingleExpression(within.c_str(), &error);
  ASSERT_NE(parser, nullptr);
  ZemRetain(parser);
  ZemRelease(parser);

  EXPECT_EQ(ZemMathExpressionParser_makeFromSingleExpression(beyond.c_str(), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(ZemMathExpressionError_getMessage(error), "Too many variables");
  ZemMathExpressionError_free(error);

  // Within the limit one by one, beyond it together.
  std::string otherHalf;
  for (int i = 0; i < 40; ++i) otherHalf += (i ? "+w" : "w") + std::to_string(i);
  // The limit counts the different names of the whole set: 64 plus 40 is 104, although each sum
  // would pass alone. The error therefore points at both expressions.
  ExpressionSet together({within.c_str(), otherHalf.c_str()});
  EXPECT_EQ(together.parser(), nullptr);
  EXPECT_EQ(together.message(), "Too many variables");
  EXPECT_EQ(together.indices(), (std::vector<int64_t>{1, 2}));
}

TEST(MathExpressionParser, SingleExpression) {
  ZemMathExpressionError error = nullptr;
  ZemMathExpressionParser parser = ZemMathExpressionParser_makeFromSingleExpression("y = 2 * x", &error);
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(error, nullptr);
  ZemRetain(parser);
  EXPECT_EQ(namesOf(ZemMathExpressionParser_getOutputVariables(parser)), Names{"y"});
  ZemRelease(parser);

  // The single-expression maker reports the same conflict as the list maker but without positions:
  // the count of indices is 0, where a list of one expression would report 1.
  EXPECT_EQ(ZemMathExpressionParser_makeFromSingleExpression("x = x", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(ZemMathExpressionError_getMessage(error), "Variable \"x\" can't be on both sides of the \"=\" operator");
  ZemList_ZemInteger indices = ZemMathExpressionError_getExpressionIndices(error);
  EXPECT_EQ(ZemListGetCount_ZemInteger(indices), 0u);
  ZemRetain(indices);
  ZemRelease(indices);
  ZemMathExpressionError_free(error);
}

TEST(MathExpressionParser, Calculate) {
  zem::test::HeapCheck heap;
  {
    ExpressionSet centre({"widthsToLeft + width/2 - totalWidths/2"});
    // 2 + 4/2 - 10/2 is -1, so a result below zero is kept as it is.
    EXPECT_EQ(centre.calculate({{"totalWidths", 10}, {"width", 4}, {"widthsToLeft", 2}}), (Results{{"result", -1}}));
    // Unset variables are 0 again at every evaluation.
    EXPECT_EQ(centre.calculate({}), (Results{{"result", 0}}));
    // Misspelt and differently cased keys change nothing; a later key wins.
    EXPECT_EQ(centre.calculate({{"Width", 4}, {"widht", 4}, {"width", 4}, {"width", 6}}), (Results{{"result", 3}}));

    // The name a is an output here, so the 7 handed in for it is ignored and the assigned 1 comes
    // back.
    ExpressionSet assigned({"a = 1", "b = 2"});
    EXPECT_EQ(assigned.calculate({{"a", 7}}), (Results{{"a", 1}, {"b", 2}}));

    ExpressionSet comparison({"Center - Width/2 <= X"});
    // Center - Width/2 is 0 - 1 = -1. With X at -1 the two sides are equal and "<=" gives 1; with
    // X at -2 it gives 0.
    EXPECT_EQ(comparison.calculate({{"Center", 0}, {"Width", 2}, {"X", -1}}), (Results{{"result", 1}}));
    EXPECT_EQ(comparison.calculate({{"Center", 0}, {"Width", 2}, {"X", -2}}), (Results{{"result", 0}}));

    // A named output uses up no number, so the second expression is result1 and the third result2.
    // Since 3 > 4 is false, the third picks y, which is 4.
    ExpressionSet several({"s = x + y", "x * y", "x > y ? x : y"});
    EXPECT_EQ(several.calculate({{"x", 3}, {"y", 4}}), (Results{{"s", 7}, {"result1", 12}, {"result2", 4}}));

    // A call to random must be evaluated at each calculation, not once when the expression is
    // parsed. Two draws could happen to be equal, so up to ten more are compared with the first.
    ExpressionSet random({"random(0, 1)"});
    double first = random.calculate({})[0].second;
    bool differed = false;
    for (int i = 0; i < 10 && !differed; ++i) differed = random.calculate({})[0].second != first;
    EXPECT_TRUE(differed);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(MathExpressionParser, NoParserGivesNothing) {
  zem::test::HeapCheck heap;
  EXPECT_TRUE(namesOf(ZemMathExpressionParser_getInputVariables(nullptr)).empty());
  EXPECT_TRUE(namesOf(ZemMathExpressionParser_getOutputVariables(nullptr)).empty());
  ZemDictionary_ZemText_ZemReal none = ZemDictionaryCreate_ZemText_ZemReal();
  ZemDictionary_ZemText_ZemReal result = ZemMathExpressionParser_calculate(nullptr, none);
  EXPECT_EQ(ZemListGetCount_ZemText(result.keys), 0u);
  // Neither dictionary has had a holder so far. The one passed in must have survived the call
  // without a parser, because it is dropped here together with the result.
  for (ZemDictionary_ZemText_ZemReal dictionary : {none, result}) {
    ZemDictionary_ZemText_ZemReal_retain(dictionary);
    ZemDictionary_ZemText_ZemReal_release(dictionary);
  }
  ZemMathExpressionParser_free(nullptr);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(MathExpressionParser, KeysWithoutValuesLeaveTheirVariablesAtZero) {
  ExpressionSet set({"a + b"});
  ZemList_ZemText keys = textList({"a", "b"});
  ZemList_ZemReal values = ZemListCreate_ZemReal();
  ZemListAppendValue_ZemReal(values, 5);
  // Two keys but one value: a pairs with 5 and b has nothing to pair with. The sum is 5 + 0, so
  // the missing value must be neither read nor guessed.
  ZemDictionary_ZemText_ZemReal inputs = ZemDictionaryCreateWithLists_ZemText_ZemReal(keys, values);
  ZemDictionary_ZemText_ZemReal_retain(inputs);
  ZemDictionary_ZemText_ZemReal result = ZemMathExpressionParser_calculate(set.parser(), inputs);
  EXPECT_EQ(ZemListGetValue_ZemReal(result.values, 1), 5);
  ZemDictionary_ZemText_ZemReal_retain(result);
  ZemDictionary_ZemText_ZemReal_release(result);
  ZemDictionary_ZemText_ZemReal_release(inputs);
}

TEST(MathExpressionParser, CalculateList) {
  zem::test::HeapCheck heap;
  {
    ExpressionSet set({"2*x + i"});
    ZemDictionary_ZemText_ZemReal none = ZemDictionaryCreate_ZemText_ZemReal();
    ZemDictionary_ZemText_ZemReal_retain(none);

    ZemList_ZemReal items = ZemListCreate_ZemReal();
    ZemListAppendValue_ZemReal(items, 10);
    ZemListAppendValue_ZemReal(items, 20);
    ZemRetain(items);
    // For each item x is the item and i its position, counted from 1: 2*10 + 1 = 21 and 2*20 + 2 =
    // 42.
    ZemList_ZemReal results = ZemMathExpressionParser_calculateList(set.parser(), items, none);
    ASSERT_EQ(ZemListGetCount_ZemReal(results), 2u);
    EXPECT_EQ(ZemListGetValue_ZemReal(results, 1), 21);
    EXPECT_EQ(ZemListGetValue_ZemReal(results, 2), 42);
    ZemRetain(results);
    ZemRelease(results);

    ZemListRemoveAll_ZemReal(items);
    // No items give an empty list that still has to be dropped, while a null list or a null
    // parser, below, gives null. Callers can tell the two apart.
    ZemList_ZemReal empty = ZemMathExpressionParser_calculateList(set.parser(), items, none);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ZemListGetCount_ZemReal(empty), 0u);
    ZemRetain(empty);
    ZemRelease(empty);

    EXPECT_EQ(ZemMathExpressionParser_calculateList(set.parser(), nullptr, none), nullptr);
    EXPECT_EQ(ZemMathExpressionParser_calculateList(nullptr, items, none), nullptr);
    ZemRelease(items);
    ZemDictionary_ZemText_ZemReal_release(none);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
