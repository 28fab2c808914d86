// Lists of expression texts with their compiled expression set.

#include "library/math_expression_list.h"

#include "framework/app.h"
#include "framework/heap.h"
#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemMathExpressionList,
                   R"({"title":"Math Expression List",)"
                   R"("description":"A list of mathematical expressions that can be used for calculations.",)"
                   R"("keywords":["math","expression","calculate","formula"],"version":"1.0.0",)"
                   R"("dependencies":["ZemMathExpressionParser","ZemList_ZemText","ZemDictionary_ZemText_ZemReal"]})")

namespace {

// Adds the JSON of a new text list and frees the list.
void addVariables(json_object *object, const char *key, ZemList_ZemText names) {
  zem::type::addMember(object, key, ZemList_ZemText_getJson(names));
  ZemRetain(names);
  ZemRelease(names);
}

}  // namespace

extern "C" {

ZemMathExpressionList ZemMathExpressionList_make(ZemList_ZemText expressions) {
  ZemMathExpressionList list = {nullptr, nullptr};
  if (ZemListGetCount_ZemText(expressions) == 0) {
    list.expressions = ZemListCreate_ZemText();
    return list;
  }
  list.expressions = expressions;
  // A list that does not compile simply has no parser; the reason is not
  // this type's to report, except for a list too long to be compiled at all,
  // which only a hostile or broken value holds.
  ZemMathExpressionError error = nullptr;
  list.parser = ZemMathExpressionParser_makeFromMultipleExpressions(expressions, &error);
  if (!list.parser && ZemListGetCount_ZemText(expressions) > ZEM_MATH_EXPRESSION_MAXIMUM_COUNT)
    ZEM_LOG("Error: Couldn't compile the expressions: %s.", ZemMathExpressionError_getMessage(error));
  ZemMathExpressionError_free(error);
  return list;
}

ZemDictionary_ZemText_ZemReal ZemMathExpressionList_calculate(ZemMathExpressionList list,
                                                              ZemDictionary_ZemText_ZemReal values) {
  if (!list.parser) return ZemDictionaryCreate_ZemText_ZemReal();
  return ZemMathExpressionParser_calculate(list.parser, values);
}

ZemMathExpressionList ZemMathExpressionList_makeFromJson(json_object *js) {
  json_object *member = nullptr;
  ZemList_ZemText expressions = nullptr;
  if (zem::type::readMember(js, "expressions", &member)) expressions = ZemList_ZemText_makeFromJson(member);
  // An empty list read from JSON is replaced by a new one: free it.
  if (expressions && ZemListGetCount_ZemText(expressions) == 0) {
    ZemRetain(expressions);
    ZemRelease(expressions);
    expressions = nullptr;
  }
  return ZemMathExpressionList_make(expressions);
}

json_object *ZemMathExpressionList_getJson(ZemMathExpressionList list) {
  json_object *object = json_object_new_object();
  zem::type::addMember(object, "expressions", ZemList_ZemText_getJson(list.expressions));
  if (list.parser) {
    addVariables(object, "inputVariables", ZemMathExpressionParser_getInputVariables(list.parser));
    addVariables(object, "outputVariables", ZemMathExpressionParser_getOutputVariables(list.parser));
  }
  return object;
}

char *ZemMathExpressionList_getSummary(ZemMathExpressionList list) {
  return ZemList_ZemText_getSummary(list.expressions);
}

ZemMathExpressionList ZemMathExpressionList_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemMathExpressionList_makeFromJson);
}

char *ZemMathExpressionList_getString(ZemMathExpressionList list) {
  return zem::type::getString(list, ZemMathExpressionList_getJson);
}

void ZemMathExpressionList_retain(ZemMathExpressionList list) {
  ZemRetain(list.expressions);
  ZemRetain(list.parser);
}

void ZemMathExpressionList_release(ZemMathExpressionList list) {
  ZemRelease(list.expressions);
  ZemRelease(list.parser);
}

}  // extern "C"
