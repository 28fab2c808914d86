#pragma once
// ZemMathExpressionList: a list of expression texts with the expression set
// compiled from them (library/math_expression_parser.h), a record passed by
// value whose retain and release act on both. Expressions that do not
// compile leave the list without a parser; calculating it then gives an
// empty dictionary.

#include <json-c/json.h>

#include "library/math_expression_parser.h"
#include "type/dictionary.h"
#include "type/text.h"

typedef struct ZemMathExpressionList {
  ZemList_ZemText expressions;
  ZemMathExpressionParser parser;  // null without expressions or when they did not compile
} ZemMathExpressionList;

#ifdef __cplusplus
extern "C" {
#endif

// Takes the list as it is (not retained) and compiles it; a null or empty
// list gives a new empty list and no parser.
ZemMathExpressionList ZemMathExpressionList_make(ZemList_ZemText expressions);
// A new dictionary from each output variable to its value, computed with the
// given input values.
ZemDictionary_ZemText_ZemReal ZemMathExpressionList_calculate(ZemMathExpressionList list,
                                                              ZemDictionary_ZemText_ZemReal values);

// {"expressions":[…]}, written with "inputVariables" and "outputVariables"
// when the expressions compile (those two are ignored on reading).
ZemMathExpressionList ZemMathExpressionList_makeFromJson(json_object *js);
json_object *ZemMathExpressionList_getJson(ZemMathExpressionList list);
// The summary of the expression texts.
char *ZemMathExpressionList_getSummary(ZemMathExpressionList list);
ZemMathExpressionList ZemMathExpressionList_makeFromString(const char *text);
char *ZemMathExpressionList_getString(ZemMathExpressionList list);
void ZemMathExpressionList_retain(ZemMathExpressionList list);
void ZemMathExpressionList_release(ZemMathExpressionList list);

#ifdef __cplusplus
}
#endif
