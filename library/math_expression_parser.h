#pragma once
// Expression sets: lists of arithmetic expressions compiled into one parser
// whose expressions share their variables, evaluated many times with
// different variable values.
//
// An expression may begin with one assignment ("name = ..."); one without
// produces an unnamed result, named "result" (or result1, result2, ... in a
// set of several). Every name that is neither a constant nor a function is a
// variable. A set is rejected when an expression does not parse, yields more
// than one result, assigns more than once, or when its assignments collide:
// a variable assigned in two expressions, or assigned in one and read in any.
// So every output is computed from inputs alone.
//
// Trigonometry works in degrees; see ZemMathExpressionParser_defineStandardLibrary
// for the names an expression may use.

#include <stdint.h>

#include "type/dictionary.h"
#include "type/integer.h"
#include "type/real.h"
#include "type/text.h"

// A compiled expression set, registered with the heap service (it lives as
// long as somebody holds a reference).
typedef void *ZemMathExpressionParser;
// The first problem found while making a set: a message and the 1-based
// positions of the expressions concerned. Owned by whoever receives it.
typedef void *ZemMathExpressionError;

#ifdef __cplusplus
extern "C" {
#endif

// The most expressions a set may hold; a longer list is refused with the
// error "Too many expressions".
#define ZEM_MATH_EXPRESSION_MAXIMUM_COUNT 1000

// A new parser (registered, holding no reference) from a list of at least
// one expression; or null with a new error record stored in *error (when
// `error` is not null).
ZemMathExpressionParser ZemMathExpressionParser_makeFromMultipleExpressions(ZemList_ZemText expressions,
                                                                            ZemMathExpressionError *error);
// The same for one expression; errors carry no expression positions.
ZemMathExpressionParser ZemMathExpressionParser_makeFromSingleExpression(const char *expression,
                                                                         ZemMathExpressionError *error);

// New lists of new texts: the variables that the expressions only read, in
// byte order ("Center", "Width", "X"), and one output name per expression,
// in expression order. A null parser gives empty lists.
ZemList_ZemText ZemMathExpressionParser_getInputVariables(ZemMathExpressionParser parser);
ZemList_ZemText ZemMathExpressionParser_getOutputVariables(ZemMathExpressionParser parser);

// Evaluates every expression with the variables that the dictionary's keys
// name set to their values (every other variable 0; keys that name no
// variable are ignored) and gives a new dictionary from each output name to
// its result (an empty dictionary for a null parser). A parser is shared by
// every copy of its expression list, so evaluations of one parser take turns.
ZemDictionary_ZemText_ZemReal ZemMathExpressionParser_calculate(ZemMathExpressionParser parser,
                                                                ZemDictionary_ZemText_ZemReal inputs);
// Evaluates the set once per item, with "x" and "X" set to the item and "i"
// and "I" to its 1-based position (over the dictionary's values), and gives
// a new list of each evaluation's first result. Null for a null parser or
// item list.
ZemList_ZemReal ZemMathExpressionParser_calculateList(ZemMathExpressionParser parser, ZemList_ZemReal items,
                                                      ZemDictionary_ZemText_ZemReal inputs);

// The heap service's deallocator of a parser; null is ignored.
void ZemMathExpressionParser_free(ZemMathExpressionParser parser);

// The message, owned by the record.
const char *ZemMathExpressionError_getMessage(ZemMathExpressionError error);
// A new list of the expression positions, ascending.
ZemList_ZemInteger ZemMathExpressionError_getExpressionIndices(ZemMathExpressionError error);
// Null is ignored.
void ZemMathExpressionError_free(ZemMathExpressionError error);

// Installs the function library on a parser object (an mu::ParserBase *):
// the constants "pi" and "PI"; "%" (the remainder with the dividend's sign,
// at the level of "*" and "/"); degree-based trigonometry "sin" ... "atanh"
// and "atan2" (y first); "deg2rad", "rad2deg"; "round" (halves up), "floor",
// "ceil", "trunc", "fract"; "clamp", "step", "smoothstep", "mix"; "random"
// (drawn anew at every evaluation); "perlin1d" ... "perlin4d" and
// "simplex1d" ... "simplex4d"; and "log" as the base-10 logarithm beside
// "ln". The parser's own "log2", "log10", "exp", "sqrt", "sign", "rint",
// "abs", "sum", "avg", "min", "max", "_pi" and "_e" stay.
void ZemMathExpressionParser_defineStandardLibrary(void *parser);

#ifdef __cplusplus
}
#endif
