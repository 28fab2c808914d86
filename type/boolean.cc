/*
 * Converts booleans to and from JSON and text and lists the two values. Reading text ends in the
 * JSON reader, which returns only 0 or 1, and writing text goes through the JSON writer.
 */
#include "type/boolean.h"

#include <ctype.h>

#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemBoolean, R"({"title":"Boolean","description":"A boolean (true/false) value.",)"
                               R"("keywords":["true","false","yes","no","on","off","logic"],"version":"1.0.0",)"
                               R"("dependencies":["json-c"]})")

extern "C" {

ZemBoolean ZemBoolean_makeFromJson(json_object *js) {
  if (json_object_is_type(js, json_type_string)) {
    // The cast keeps tolower defined for bytes above 127. An empty string yields its terminator
    // here and falls through to json-c's test, which makes it false.
    int first = tolower(static_cast<unsigned char>(json_object_get_string(js)[0]));
    if (first == 'n' || first == 'f') return 0;
  }
  return json_object_get_boolean(js) ? 1 : 0;
}

// Any non-zero word is written as true, so 5 reads back as 1.
json_object *ZemBoolean_getJson(ZemBoolean value) { return json_object_new_boolean(value != 0); }

char *ZemBoolean_getSummary(ZemBoolean value) { return zem::type::copySummary(value ? "true" : "false"); }

ZemBoolean ZemBoolean_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemBoolean_makeFromJson);
}

char *ZemBoolean_getString(ZemBoolean value) { return zem::type::getString(value, ZemBoolean_getJson); }

// A plain value owns nothing, so there is no reference to count.
void ZemBoolean_retain(ZemBoolean) {}
void ZemBoolean_release(ZemBoolean) {}

ZemList_ZemBoolean ZemBoolean_getAllowedValues(void) {
  ZemList_ZemBoolean values = ZemListCreate_ZemBoolean();
  ZemListAppendValue_ZemBoolean(values, 0);
  ZemListAppendValue_ZemBoolean(values, 1);
  return values;
}

}  // extern "C"
