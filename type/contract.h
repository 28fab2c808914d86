#pragma once
// What every type module shares: the number syntax of all JSON forms, the
// text forms written from and read through JSON, record members, summaries,
// enumeration tables and the module description symbol.
//
// A new type module follows this pattern:
//
//   ZemFoo ZemFoo_makeFromJson(json_object *js);          // never fails
//   json_object *ZemFoo_getJson(ZemFoo value);
//   ZemFoo ZemFoo_makeFromString(const char *text)
//     { return zem::type::makeFromString(text, ZemFoo_makeFromJson); }
//   char *ZemFoo_getString(ZemFoo value)
//     { return zem::type::getString(value, ZemFoo_getJson); }
//   char *ZemFoo_getSummary(ZemFoo value);                // zem::type::formatSummary
//   ZEM_MODULE_DETAILS(ZemFoo, R"({"title":"Foo",...})")
//
// Numbers inside any JSON form go through ZemReal_getJson /
// zem::type::newJsonReal, never through json_object_new_double, so that every
// type writes 1 as 1 and 0.5 as 0.5.

#include <json-c/json.h>
#include <stddef.h>

#ifdef __cplusplus
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zem::type {

// Longest text formatReal writes, NUL included.
constexpr size_t kRealTextSize = 32;

// Writes a finite or non-finite double as C's "%.17g" does in the "C" locale
// (0.5 → "0.5", 1 → "1", 1e20 → "1e+20", the float 0.1 →
// "0.10000000149011612"), whatever the process locale. Returns the length.
size_t formatReal(double value, char (&text)[kRealTextSize]);

// A JSON real that json-c writes exactly as formatReal does. Only for finite
// values: ZemReal_getJson turns the others into "nan", "inf" and "-inf".
json_object *newJsonReal(double value);

// strtold / strtod in the "C" locale: leading whitespace skipped, the longest
// valid prefix read, 0 when there is none. Null reads as 0.
long double parseLongDouble(const char *text);
double parseDouble(const char *text);

// A JSON value as json-c's json_object_get_double reads it (numbers as they
// are, booleans as 1 and 0, a string only when the whole string is a number,
// anything else 0), but in the "C" locale whatever the process locale.
double jsonDouble(json_object *js);

// Appends text to an HTML summary as text: "&" and "<" become entities, so
// that no value can add markup to the summary it is shown in.
void appendHtmlText(std::string &html, std::string_view text);

// json_tokener_parse that accepts null (no JSON). The caller drops the result
// with json_object_put.
json_object *parseJson(const char *text);

// The compact text form of a JSON value ("null" for null), newly allocated;
// the caller frees it. The JSON value stays the caller's.
char *jsonText(json_object *json);

// The text forms of every type: read through JSON, written from JSON.
template <typename T>
T makeFromString(const char *text, T (*makeFromJson)(json_object *)) {
  json_object *json = parseJson(text);
  T value = makeFromJson(json);
  json_object_put(json);
  return value;
}

template <typename T>
char *getString(T value, json_object *(*getJson)(T)) {
  json_object *json = getJson(value);
  char *text = jsonText(json);
  json_object_put(json);
  return text;
}

// A record member: true when the object has it, JSON null included (then
// *value is null and the member's reader gives its own default). False for
// anything that is not an object.
bool readMember(json_object *object, const char *key, json_object **value);
// Adds a member, taking over `value` (null adds a JSON null).
void addMember(json_object *object, const char *key, json_object *value);

// Summaries: newly allocated text the caller frees with free(), never null.
char *copySummary(const char *text);
char *formatSummary(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *formatSummaryV(const char *format, va_list arguments);
// A real as "%g" gives it in the "C" locale (0.5, 1e+20, nan).
char *realSummary(double value);

// The first extreme of `values` and its 1-based position: the scan starts
// from `start` and only a value that is `better` (strictly) replaces it. When
// none is, the position is that of the first value equal to `start`, or 0
// (as for a list of NaNs). No values give 0 at position 0.
template <typename T, typename Better>
T extremeOf(const T *values, uint64_t count, uint64_t *index, T start, Better better) {
  if (count == 0) {
    *index = 0;
    return 0;
  }
  T extreme = start;
  uint64_t position = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (better(values[i], extreme)) {
      extreme = values[i];
      position = i + 1;
    }
  }
  for (uint64_t i = 0; position == 0 && i < count; ++i) {
    if (values[i] == extreme) position = i + 1;
  }
  *index = position;
  return extreme;
}

// Enumerations: a table of every value with its JSON keyword and its display
// name (the summary), in keyword order.
template <typename E>
struct EnumerationValue {
  E value;
  const char *keyword;
  const char *name;
};

// A JSON string matching a keyword byte for byte (first match in table order)
// gives its value; anything else gives `defaultValue`.
template <typename E, size_t N>
E enumerationFromJson(json_object *js, const EnumerationValue<E> (&table)[N], E defaultValue) {
  if (!json_object_is_type(js, json_type_string)) return defaultValue;
  const char *text = json_object_get_string(js);
  for (const EnumerationValue<E> &entry : table) {
    if (std::strcmp(entry.keyword, text) == 0) return entry.value;
  }
  return defaultValue;
}

// The value's keyword as a new JSON string; `fallbackKeyword` for a value
// outside the table.
template <typename E, size_t N>
json_object *enumerationGetJson(E value, const EnumerationValue<E> (&table)[N], const char *fallbackKeyword) {
  for (const EnumerationValue<E> &entry : table) {
    if (entry.value == value) return json_object_new_string(entry.keyword);
  }
  return json_object_new_string(fallbackKeyword);
}

// A new copy of the value's display name; `fallbackName` for a value outside
// the table.
template <typename E, size_t N>
char *enumerationGetSummary(E value, const EnumerationValue<E> (&table)[N], const char *fallbackName) {
  for (const EnumerationValue<E> &entry : table) {
    if (entry.value == value) return copySummary(entry.name);
  }
  return copySummary(fallbackName);
}

}  // namespace zem::type

// The module description every type module exports as <T>__moduleDetails.
#define ZEM_MODULE_DETAILS(T, jsonText)               \
  extern "C" const char *const T##__moduleDetails; \
  const char *const T##__moduleDetails = jsonText;

// An enumeration's type functions from its table, all but reading, which a
// few types do their own way. `fallbackKeyword` and `fallbackName` are
// written for a value outside the table. Defined inside extern "C".
#define ZEM_ENUMERATION_DEFINE(T, table, fallbackKeyword, fallbackName)                                         \
  json_object *T##_getJson(T value) { return zem::type::enumerationGetJson(value, table, fallbackKeyword); }    \
  char *T##_getSummary(T value) { return zem::type::enumerationGetSummary(value, table, fallbackName); }        \
  T T##_makeFromString(const char *text) { return zem::type::makeFromString(text, T##_makeFromJson); }          \
  char *T##_getString(T value) { return zem::type::getString(value, T##_getJson); }                            \
  void T##_retain(T) {}                                                                                         \
  void T##_release(T) {}                                                                                        \
  ZemList_##T T##_getAllowedValues(void) {                                                                      \
    ZemList_##T list = ZemListCreate_##T();                                                                     \
    for (const auto &entry : table) ZemListAppendValue_##T(list, entry.value);                                  \
    return list;                                                                                                \
  }

// Enumerations whose values are ordered as their numbers are.
#define ZEM_ENUMERATION_DEFINE_ORDER(T)                   \
  bool T##_areEqual(T a, T b) { return a == b; }          \
  bool T##_isLessThan(T a, T b) { return static_cast<uint32_t>(a) < static_cast<uint32_t>(b); }

#endif  // __cplusplus
