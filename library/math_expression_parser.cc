// Expression sets: checking, naming, building and evaluating them.

#include "library/math_expression_parser.h"

#include <muParser.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "type/contract.h"

// Turns a list of expression texts into one muParser object that computes all of them in a single
// evaluation. Each text is first parsed alone and split at its assignment, so that a failure can
// name the expressions at fault; only then are the texts joined and parsed again as the set that
// is kept. The names gathered on the way become the output names, one for each result in order,
// and the other variables become the inputs. Calculating takes the parser's lock, fills its
// variable slots, evaluates, and copies the results out before the lock is released.
ZEM_MODULE_DETAILS(ZemMathExpressionParser,
                   R"({"title":"ZemMathExpressionParser","description":"Parses and evaluates mathematical expressions.",)"
                   R"("keywords":["math","expression","calculate","formula"],"version":"1.0.0",)"
                   R"("dependencies":["ZemInteger","ZemReal","ZemText","ZemList_ZemInteger","ZemList_ZemReal",)"
                   R"("ZemList_ZemText","ZemDictionary_ZemText_ZemReal","ZemGradientNoiseCommon","muparser"]})")

namespace {

// Counts assigned names as well as names read, over the whole joined text: two expressions with 40
// different names each pass alone but fail together, at 80.
constexpr uint64_t kMaximumVariables = 64;

// A muParser parser with the storage of its own variables. The parsed expression keeps pointers
// into this object, so it must stay where it was built; the mutex member also rules out copying.
class ZemMathExpressionParserInternal : public mu::Parser {
 public:
  // Raises mu::ParserError when the text does not parse or needs more than
  // kMaximumVariables variables.
  ZemMathExpressionParserInternal(const std::string &expression, const std::vector<std::string> &outputNames)
      : outputVariables(outputNames) {
    // Comes before parsing, which must already know the functions. The cast matters because the
    // callee turns the void pointer straight back into a mu::ParserBase pointer.
    ZemMathExpressionParser_defineStandardLibrary(static_cast<mu::ParserBase *>(this));
    // With a factory set, an unknown name becomes a new variable instead of a parse error.
    SetVarFactory(addVariable, this);
    SetExpr(expression);
    // Parses the whole text; the factory sees every new name in order.
    GetUsedVar();
    // Needs the number of results, so it follows the parse; it precedes the loop below, which
    // leaves out every output name. With no output names given, all variables count as inputs.
    nameUnnamedResults();
    for (const auto &entry : variableMap) {
      if (std::find(outputVariables.begin(), outputVariables.end(), entry.first) == outputVariables.end())
        inputVariables.push_back(entry.first);
    }
    // parseVariablesFromSingleExpression runs a binary search on these names and relies on this
    // order.
    std::sort(inputVariables.begin(), inputVariables.end());
  }

  // Gives a new name the next slot, starting at 0. muParser stores the returned address and reads
  // the value through it, which is why the slots are a fixed array and not a container that may
  // move them.
  static double *addVariable(const char *name, void *userData) {
    auto *parser = static_cast<ZemMathExpressionParserInternal *>(userData);
    if (parser->variableCount == kMaximumVariables) throw mu::ParserError("Too many variables");
    uint64_t slot = parser->variableCount++;
    parser->variables[slot] = 0;
    parser->variableMap[name] = slot;
    return &parser->variables[slot];
  }

  // Asks a default parser for its separator once and keeps the answer, so that joining texts and
  // reporting a stray separator agree with what the parser accepts.
  static const std::string &getExpressionSeparator() {
    static const std::string separator(1, mu::Parser().GetArgSep());
    return separator;
  }

  // Evaluation writes the variables and the library's own stack: one at a
  // time.
  std::mutex evaluation;
  uint64_t variableCount = 0;
  // Slots are handed out in order of first appearance; variableMap gives the slot of a name.
  double variables[kMaximumVariables] = {};
  // Ordered by bytes, as std::string compares; looked up by views so that
  // evaluating allocates nothing.
  std::map<std::string, uint64_t, std::less<>> variableMap;
  std::vector<std::string> inputVariables;
  // Entry k names result k of an evaluation, so the order is that of the expressions and must not
  // change.
  std::vector<std::string> outputVariables;

 private:
  // A lone unnamed result is called "result"; in a larger set they are numbered. The names "",
  // "result1", "" become "result2", "result1", "result3".
  void nameUnnamedResults() {
    if (outputVariables.empty()) return;
    if (GetNumResults() == 1) {
      if (outputVariables[0].empty()) outputVariables[0] = "result";
      return;
    }
    // Each unnamed result takes the smallest free number; names only get
    // taken, so the search goes on from the last number given.
    std::unordered_set<std::string_view> taken(outputVariables.begin(), outputVariables.end());
    // Sized in advance because the set holds views of these strings, and growing the vector would
    // move them. For the same reason the output names are only overwritten in a second loop, after
    // the last lookup.
    std::vector<std::string> given(outputVariables.size());
    uint64_t k = 1;
    for (size_t i = 0; i < outputVariables.size(); ++i) {
      if (!outputVariables[i].empty()) continue;
      while (taken.count(given[i] = "result" + std::to_string(k))) ++k;
      taken.insert(given[i]);
    }
    for (size_t i = 0; i < outputVariables.size(); ++i) {
      if (outputVariables[i].empty()) outputVariables[i] = std::move(given[i]);
    }
  }
};

// What stands behind a ZemMathExpressionError: the message and the numbers, counted from 1, of the
// expressions involved. The numbers stay empty for an expression parsed on its own.
struct ZemMathExpressionErrorInternal {
  explicit ZemMathExpressionErrorInternal(const char *text) : message(text) {}
  // The library's message without the position, which means nothing to a
  // reader of a single expression in a set. Messages about the number of
  // parameters say "at expression position" and keep it.
  explicit ZemMathExpressionErrorInternal(const mu::ParserError &error) : message(error.GetMsg()) {
    // npos is the largest size_t, so the minimum is the earlier match, or the only one, and npos
    // when neither text occurs.
    size_t cut = std::min(message.find(" at position "), message.find(" (position: "));
    if (cut != std::string::npos) message.erase(cut);
  }

  std::string message;
  std::vector<uint64_t> expressionIndices;
};

using Internal = ZemMathExpressionParserInternal;
using Error = ZemMathExpressionErrorInternal;

// Takes ownership of the error: it passes to the caller through the slot, or is deleted when the
// caller gave none.
void store(ZemMathExpressionError *slot, Error *error) {
  if (slot)
    *slot = error;
  else
    delete error;
}

// The text split at every assignment "=", spaces kept. "!=", "<=", ">=" and
// "==" are comparisons.
std::vector<std::string> splitSingleExpressionOnAssignmentOperators(const std::string &expression) {
  // "y = x >= 2" gives "y " and " x >= 2": the first "=" splits, the second follows ">" and is
  // passed over.
  std::vector<std::string> parts;
  size_t partStart = 0;
  size_t searchStart = 0;
  while (true) {
    size_t found = expression.find('=', searchStart);
    if (found == std::string::npos) break;
    // A "=" at the very start has nothing before it; the null character then matches no
    // comparison.
    const char before = found > 0 ? expression[found - 1] : '\0';
    if (before == '!' || before == '<' || before == '>') {
      searchStart = found + 1;
    } else if (found + 1 < expression.size() && expression[found + 1] == '=') {
      // Steps over both characters, or the second "=" of "==" would be taken for an assignment on
      // the next round.
      searchStart = found + 2;
    } else {
      parts.push_back(expression.substr(partStart, found - partStart));
      partStart = searchStart = found + 1;
    }
  }
  // Added even when empty, so there is always at least one part and front() and back() are valid
  // for the callers.
  parts.push_back(expression.substr(partStart));
  return parts;
}

// Null when the expression is sound on its own.
Error *checkSyntaxOfSingleExpression(const std::string &expression) {
  try {
    Internal parser(expression, {});
    // An expression such as "a, b" yields two results, which would shift every later result of the
    // joined set away from its output name.
    if (parser.GetNumResults() > 1)
      return new Error(("Unexpected \"" + Internal::getExpressionSeparator() + "\"").c_str());
  } catch (const mu::ParserError &error) {
    return new Error(error);
  }
  // One name and one value make two parts; "a = b = 1" makes three and is refused.
  if (splitSingleExpressionOnAssignmentOperators(expression).size() > 2)
    return new Error("Too many \"=\" operators");
  return nullptr;
}

std::string bothSidesMessage(const std::string &name) {
  return "Variable \"" + name + "\" can't be on both sides of the \"=\" operator";
}

// The assigned name (empty when there is none) and the names read, sorted;
// null when the expression is sound.
Error *parseVariablesFromSingleExpression(const std::string &expression, std::vector<std::string> &inputNames,
                                          std::string &outputName) {
  try {
    std::vector<std::string> parts = splitSingleExpressionOnAssignmentOperators(expression);
    outputName.clear();
    // Parsing the left side as an expression of its own finds the name without its surrounding
    // spaces. No output names are passed, so the name shows up among the inputs.
    if (parts.size() >= 2) {
      Internal assigned(parts.front(), {});
      if (!assigned.inputVariables.empty()) outputName = assigned.inputVariables.front();
    }
    // Without an assignment the last part is the whole expression, and every variable in it is
    // read.
    Internal read(parts.back(), {});
    inputNames = read.inputVariables;
  } catch (const mu::ParserError &error) {
    // A side that does not parse on its own although the whole did.
    return new Error(error);
  }
  // Refuses "x = x + 1", where x would be both an input and an output.
  if (!outputName.empty() && std::binary_search(inputNames.begin(), inputNames.end(), outputName))
    return new Error(bothSidesMessage(outputName).c_str());
  return nullptr;
}

// Hands the finished parser to ZemRegisterF together with the function that deletes it. A
// constructor that throws never gets here.
ZemMathExpressionParser publish(Internal *parser, unsigned line, const char *function) {
  ZemRegisterF(parser, ZemMathExpressionParser_free, "ZemMathExpressionParser.cc", line, function, "m");
  return parser;
}

// std::unique drops only equal neighbours, hence the sort first: {2, 3} and {1, 3} give {1, 2, 3}.
std::vector<uint64_t> sortedUnion(std::vector<uint64_t> a, const std::vector<uint64_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

// Returns null exactly when it sets failure. The checks run from the single expression to the
// whole set, so the later ones can count on texts that parse and have at most one assignment.
ZemMathExpressionParser makeFromMultipleExpressions(ZemList_ZemText list, Error *&failure) {
  const uint64_t count = ZemListGetCount_ZemText(list);
  if (count == 0) {
    failure = new Error("No expressions");
    return nullptr;
  }
  if (count > ZEM_MATH_EXPRESSION_MAXIMUM_COUNT) {
    failure = new Error(("Too many expressions: " + std::to_string(count) + " (at most " +
                         std::to_string(ZEM_MATH_EXPRESSION_MAXIMUM_COUNT) + ")")
                            .c_str());
    return nullptr;
  }
  std::vector<std::string> expressions;
  expressions.reserve(count);
  // List positions start at 1. A null text is treated as an empty expression.
  for (uint64_t i = 1; i <= count; ++i) {
    ZemText text = ZemListGetValue_ZemText(list, i);
    expressions.emplace_back(text ? text : "");
  }

  // A separate pass over all texts, so a syntax error in the last expression is reported before a
  // name clash between the first two.
  for (uint64_t i = 0; i < count; ++i) {
    if ((failure = checkSyntaxOfSingleExpression(expressions[i]))) {
      failure->expressionIndices.push_back(i + 1);
      return nullptr;
    }
  }

  // For each name, the numbers of the expressions that read or assign it, ascending because the
  // loop goes in order. Unnamed results gather under the empty name in writers.
  std::map<std::string, std::vector<uint64_t>> readers, writers;
  std::vector<std::string> outputNames;
  std::unordered_set<std::string> assigned;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t number = i + 1;
    std::vector<std::string> inputNames;
    std::string outputName;
    if ((failure = parseVariablesFromSingleExpression(expressions[i], inputNames, outputName))) {
      failure->expressionIndices.push_back(number);
      return nullptr;
    }
    for (const std::string &name : inputNames) readers[name].push_back(number);
    writers[outputName].push_back(number);
    // The number was added to writers just before, so the report includes this expression: "a =
    // 1", "b = 2", "a = 3" gives 1 and 3. Any number of results may be unnamed.
    if (!outputName.empty() && !assigned.insert(outputName).second) {
      failure = new Error(("Variable \"" + outputName +
                           "\" can't be on the left side of the \"=\" operator in multiple expressions")
                              .c_str());
      failure->expressionIndices = writers[outputName];
      return nullptr;
    }
    outputNames.push_back(outputName);
  }

  // Both maps are ordered by bytes, so the first name both read and written
  // is the first in byte order.
  for (const auto &[name, readerNumbers] : readers) {
    // With "a = b" and "b = 2", b is read by 1 and written by 2, and both are reported. Refusing
    // this keeps every result independent of the order in which the expressions run.
    auto written = writers.find(name);
    if (written == writers.end()) continue;
    failure = new Error(bothSidesMessage(name).c_str());
    failure->expressionIndices = sortedUnion(readerNumbers, written->second);
    return nullptr;
  }

  // "a = 1" and "b + 2" become one text with two results, in list order, matching outputNames.
  std::string joined;
  for (uint64_t i = 0; i < count; ++i) {
    if (i) joined += Internal::getExpressionSeparator();
    joined += expressions[i];
  }
  try {
    return publish(new Internal(joined, outputNames), 602, "ZemMathExpressionParser_makeFromMultipleExpressions");
  } catch (const mu::ParserError &error) {
    // Sound one by one, not together (too many variables in all): every
    // expression takes part.
    failure = new Error(error);
    for (uint64_t i = 1; i <= count; ++i) failure->expressionIndices.push_back(i);
    return nullptr;
  }
}

Internal *internalOf(ZemMathExpressionParser parser) { return static_cast<Internal *>(parser); }

// A null pointer, passed for a null parser, gives a new empty list.
ZemList_ZemText textListOf(const std::vector<std::string> *names) {
  ZemList_ZemText list = ZemListCreate_ZemText();
  if (names) {
    for (const std::string &name : *names) ZemListAppendValue_ZemText(list, ZemText_make(name.c_str()));
  }
  return list;
}

// Every slot 0, then each key that names a variable sets it. Keys without a
// value (a shorter value list) leave their variable at 0.
void setInputs(Internal &parser, ZemDictionary_ZemText_ZemReal inputs) {
  // The slots still hold the inputs and assignments of the previous calculation, which would
  // otherwise show through wherever an input is missing. The caller must hold the evaluation lock.
  std::fill(std::begin(parser.variables), std::end(parser.variables), 0.0);
  const uint64_t keyCount = ZemListGetCount_ZemText(inputs.keys);
  const uint64_t valueCount = ZemListGetCount_ZemReal(inputs.values);
  const ZemText *keys = ZemListGetData_ZemText(inputs.keys);
  const ZemReal *values = ZemListGetData_ZemReal(inputs.values);
  for (uint64_t k = 0; k < keyCount && k < valueCount; ++k) {
    // Must come before the lookup, since a string_view cannot be made from a null pointer.
    if (!keys[k]) continue;
    auto variable = parser.variableMap.find(std::string_view(keys[k]));
    // Keys the expressions don't use are ignored; if a key occurs twice, the later value wins.
    if (variable != parser.variableMap.end()) parser.variables[variable->second] = values[k];
  }
}

// The results of one evaluation, or none after logging a library error.
const double *evaluate(Internal &parser, int &resultCount) {
  try {
    // The returned array belongs to the parser and is overwritten by its next evaluation, so
    // callers copy from it while they hold the lock.
    return parser.Eval(resultCount);
  } catch (const mu::ParserError &error) {
    ZEM_LOG("Error: Couldn't evaluate the expressions: %s", ZemLog_quote(error.GetMsg()).c_str());
    resultCount = 0;
    return nullptr;
  }
}

}  // namespace

extern "C" {

ZemMathExpressionParser ZemMathExpressionParser_makeFromMultipleExpressions(ZemList_ZemText expressions,
                                                                            ZemMathExpressionError *error) {
  Error *failure = nullptr;
  ZemMathExpressionParser parser = makeFromMultipleExpressions(expressions, failure);
  // On success failure is null and the caller's error slot is left untouched.
  if (failure) store(error, failure);
  return parser;
}

ZemMathExpressionParser ZemMathExpressionParser_makeFromSingleExpression(const char *expression,
                                                                         ZemMathExpressionError *error) {
  const std::string text = expression ? expression : "";
  Error *failure = checkSyntaxOfSingleExpression(text);
  std::vector<std::string> inputNames;
  std::string outputName;
  if (!failure) failure = parseVariablesFromSingleExpression(text, inputNames, outputName);
  if (!failure) {
    try {
      // The list has one entry, empty without an assignment: "y = x * 2" yields "y", while "x * 2"
      // yields "result".
      return publish(new Internal(text, {outputName}), __LINE__, "ZemMathExpressionParser_makeFromSingleExpression");
    } catch (const mu::ParserError &libraryError) {
      failure = new Error(libraryError);
    }
  }
  // Reached only with a failure, as success returns from inside the try block.
  store(error, failure);
  return nullptr;
}

ZemList_ZemText ZemMathExpressionParser_getInputVariables(ZemMathExpressionParser parser) {
  return textListOf(parser ? &internalOf(parser)->inputVariables : nullptr);
}

ZemList_ZemText ZemMathExpressionParser_getOutputVariables(ZemMathExpressionParser parser) {
  return textListOf(parser ? &internalOf(parser)->outputVariables : nullptr);
}

ZemDictionary_ZemText_ZemReal ZemMathExpressionParser_calculate(ZemMathExpressionParser parserHandle,
                                                                ZemDictionary_ZemText_ZemReal inputs) {
  if (!parserHandle) return ZemDictionaryCreate_ZemText_ZemReal();
  Internal &parser = *internalOf(parserHandle);
  // Held until the function returns, because results points into the parser.
  std::lock_guard<std::mutex> lock(parser.evaluation);
  setInputs(parser, inputs);
  int resultCount = 0;
  const double *results = evaluate(parser, resultCount);
  // After a failed evaluation the count is 0, so the dictionary comes out empty and results, then
  // null, is not read.
  const uint64_t count = std::min<uint64_t>(resultCount, parser.outputVariables.size());
  ZemList_ZemText keys = ZemListCreateWithCount_ZemText(count, nullptr);
  ZemList_ZemReal values = ZemListCreateWithCount_ZemReal(count, 0);
  ZemText *keyData = ZemListGetData_ZemText(keys);
  ZemReal *valueData = ZemListGetData_ZemReal(values);
  for (uint64_t k = 0; k < count; ++k) {
    keyData[k] = ZemText_make(parser.outputVariables[k].c_str());
    // The text is written straight into the list's storage, so the list's reference to it is taken
    // here by hand.
    ZemText_retain(keyData[k]);
    valueData[k] = results[k];
  }
  return ZemDictionaryCreateWithLists_ZemText_ZemReal(keys, values);
}

// Evaluates the set once per item, with the item as x and its position as i, and keeps the first
// result: "x * i" over 5 and 7 gives 5 and 14.
ZemList_ZemReal ZemMathExpressionParser_calculateList(ZemMathExpressionParser parserHandle, ZemList_ZemReal items,
                                                      ZemDictionary_ZemText_ZemReal inputs) {
  if (!parserHandle || !items) return nullptr;
  Internal &parser = *internalOf(parserHandle);
  std::lock_guard<std::mutex> lock(parser.evaluation);
  setInputs(parser, inputs);
  std::vector<double *> itemSlots, positionSlots;
  // The slots are looked up once, before the loop. A name the expressions don't use adds no slot,
  // and either case of the letter works.
  for (const char *name : {"x", "X"}) {
    auto variable = parser.variableMap.find(name);
    if (variable != parser.variableMap.end()) itemSlots.push_back(&parser.variables[variable->second]);
  }
  for (const char *name : {"i", "I"}) {
    auto variable = parser.variableMap.find(name);
    if (variable != parser.variableMap.end()) positionSlots.push_back(&parser.variables[variable->second]);
  }
  const uint64_t count = ZemListGetCount_ZemReal(items);
  ZemList_ZemReal results = ZemListCreateWithCount_ZemReal(count, 0);
  const ZemReal *itemData = ZemListGetData_ZemReal(items);
  ZemReal *resultData = ZemListGetData_ZemReal(results);
  for (uint64_t p = 0; p < count; ++p) {
    // Written after setInputs, so the item and position replace any x or i among the inputs.
    for (double *slot : itemSlots) *slot = itemData[p];
    for (double *slot : positionSlots) *slot = static_cast<double>(p + 1);
    int resultCount = 0;
    const double *values = evaluate(parser, resultCount);
    // An item whose evaluation fails gives 0, so the results stay aligned with the items.
    resultData[p] = resultCount > 0 ? values[0] : 0;
  }
  return results;
}

void ZemMathExpressionParser_free(ZemMathExpressionParser parser) { delete internalOf(parser); }

// The text belongs to the error and is valid until ZemMathExpressionError_free; the error must not
// be null.
const char *ZemMathExpressionError_getMessage(ZemMathExpressionError error) {
  return static_cast<Error *>(error)->message.c_str();
}

ZemList_ZemInteger ZemMathExpressionError_getExpressionIndices(ZemMathExpressionError error) {
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  for (uint64_t index : static_cast<Error *>(error)->expressionIndices)
    ZemListAppendValue_ZemInteger(list, static_cast<ZemInteger>(index));
  return list;
}

void ZemMathExpressionError_free(ZemMathExpressionError error) { delete static_cast<Error *>(error); }

}  // extern "C"
