#include "type/contract.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cstdarg>

#include "framework/app.h"

namespace zem::type {
namespace {

// GTK sets the process locale from the environment; number syntax in JSON and
// summaries must not follow it (a German locale would read "3.7" as 3).
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

char *checkedCopy(const char *text) {
  char *copy = strdup(text);
  if (!copy) {
    ZEM_LOG("Error: out of memory copying a text of %zu bytes", strlen(text));
    abort();
  }
  return copy;
}

// Writes "%.<precision>g" as the "C" locale does; to_chars is specified to
// match printf there and never looks at the locale.
size_t formatGeneral(double value, int precision, char *text, size_t size) {
  auto [end, error] = std::to_chars(text, text + size - 1, value, std::chars_format::general, precision);
  if (error != std::errc()) {
    end = text;
  }
  *end = '\0';
  return static_cast<size_t>(end - text);
}

}  // namespace

size_t formatReal(double value, char (&text)[kRealTextSize]) {
  return formatGeneral(value, 17, text, kRealTextSize);
}

json_object *newJsonReal(double value) {
  char text[kRealTextSize];
  formatReal(value, text);
  // The text is what json-c writes for the value; json-c's own writer would
  // add ".0" to whole numbers.
  return json_object_new_double_s(value, text);
}

long double parseLongDouble(const char *text) {
  return text ? strtold_l(text, nullptr, cLocale()) : 0.0L;
}

double parseDouble(const char *text) {
  return text ? strtod_l(text, nullptr, cLocale()) : 0.0;
}

double jsonDouble(json_object *js) {
  switch (json_object_get_type(js)) {
    case json_type_double:
      return json_object_get_double(js);
    case json_type_int: {
      int64_t value = json_object_get_int64(js);
      // Integers past INT64_MAX are kept unsigned.
      return value == INT64_MAX ? static_cast<double>(json_object_get_uint64(js)) : static_cast<double>(value);
    }
    case json_type_boolean:
      return json_object_get_boolean(js) ? 1 : 0;
    case json_type_string: {
      const char *text = json_object_get_string(js);
      char *end = nullptr;
      double value = strtod_l(text, &end, cLocale());
      return end == text || *end != '\0' ? 0 : value;
    }
    default:
      return 0;
  }
}

void appendHtmlText(std::string &html, std::string_view text) {
  for (char c : text) {
    if (c == '&')
      html.append("&amp;");
    else if (c == '<')
      html.append("&lt;");
    else
      html.push_back(c);
  }
}

json_object *parseJson(const char *text) {
  if (!text) return nullptr;
  // Making a tokener (its state stack and buffers) cost as much as reading
  // the short values a composition's set-up gives its ports, so each thread
  // keeps one. Only for short texts: its buffer keeps the size of the
  // longest string it read.
  constexpr size_t kKeptForBytes = 4096;
  struct KeptTokener {
    json_tokener *tokener = json_tokener_new();
    // A read after the thread's copy ended (a static destructor on the
    // main thread) falls back to a tokener of its own.
    ~KeptTokener() {
      if (tokener) json_tokener_free(tokener);
      tokener = nullptr;
    }
  };
  thread_local KeptTokener kept;
  if (!kept.tokener || strnlen(text, kKeptForBytes + 1) > kKeptForBytes) return json_tokener_parse(text);
  json_tokener_reset(kept.tokener);
  json_object *json = json_tokener_parse_ex(kept.tokener, text, -1);
  if (json_tokener_get_error(kept.tokener) != json_tokener_success) {
    json_object_put(json);
    // A reset keeps half a surrogate pair from an escape cut short, which
    // the next text's first escape would take up: start afresh.
    json_tokener_free(kept.tokener);
    kept.tokener = json_tokener_new();
    return nullptr;
  }
  return json;
}

char *jsonText(json_object *json) {
  return checkedCopy(json ? json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN) : "null");
}

bool readMember(json_object *object, const char *key, json_object **value) {
  *value = nullptr;
  return json_object_is_type(object, json_type_object) && json_object_object_get_ex(object, key, value);
}

void addMember(json_object *object, const char *key, json_object *value) {
  json_object_object_add(object, key, value);
}

char *copySummary(const char *text) {
  return checkedCopy(text ? text : "");
}

char *formatSummaryV(const char *format, va_list arguments) {
  locale_t previous = uselocale(cLocale());
  char *text = nullptr;
  int length = vasprintf(&text, format, arguments);
  uselocale(previous);
  if (length < 0) {
    ZEM_LOG("Error: could not format a summary from \"%s\"", format);
    return checkedCopy("");
  }
  return text;
}

char *formatSummary(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char *text = formatSummaryV(format, arguments);
  va_end(arguments);
  return text;
}

char *realSummary(double value) {
  char text[kRealTextSize];
  formatGeneral(value, 6, text, sizeof text);
  return checkedCopy(text);
}

}  // namespace zem::type
