#pragma once
// Checks every type module against the common contract: the text form, the
// round trips through text and through JSON, the summary, the default read
// from no JSON and from text that is not JSON, and that every value made on
// the way is freed by a retain/release pair.
//
//   auto type = ZEM_TYPE_CONTRACT(ZemReal);
//   zem::test::expectContract(type, 0.5, "0.5", "0.5");
//   zem::test::expectDefault(type, "0");

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "tests/support/heap_check.h"

namespace zem::test {

template <typename T>
struct TypeContract {
  const char *name;
  T (*makeFromJson)(json_object *);
  json_object *(*getJson)(T);
  char *(*getSummary)(T);
  T (*makeFromString)(const char *);
  char *(*getString)(T);
  void (*retain)(T);
  void (*release)(T);
};

#define ZEM_TYPE_CONTRACT(T)                                                                             \
  ::zem::test::TypeContract<T> {                                                                         \
    #T, T##_makeFromJson, T##_getJson, T##_getSummary, T##_makeFromString, T##_getString, T##_retain, \
        T##_release                                                                                      \
  }

// Takes a text that the caller must free, frees it and gives its contents
// ("<null>" when it was null, which the contract never allows).
inline std::string takeText(char *text) {
  if (!text) return "<null>";
  std::string copy(text);
  free(text);
  return copy;
}

// Frees a value the way the type modules drop temporaries.
template <typename T>
void drop(const TypeContract<T> &type, T value) {
  type.retain(value);
  type.release(value);
}

template <typename T>
std::string textOf(const TypeContract<T> &type, T value) {
  return takeText(type.getString(value));
}

// `value` must be held by the caller for the length of the call (a plain
// value always is).
template <typename T>
void expectContract(const TypeContract<T> &type, T value, std::string_view text, std::string_view summary) {
  SCOPED_TRACE(std::string(type.name) + " " + std::string(text));
  HeapCheck heap;
  EXPECT_EQ(textOf(type, value), text);
  EXPECT_EQ(takeText(type.getSummary(value)), summary);

  T fromText = type.makeFromString(std::string(text).c_str());
  EXPECT_EQ(textOf(type, fromText), text) << "text round trip";
  drop(type, fromText);

  json_object *json = type.getJson(value);
  T fromJson = type.makeFromJson(json);
  json_object_put(json);  // the value must not refer into the JSON
  EXPECT_EQ(textOf(type, fromJson), text) << "JSON round trip";
  drop(type, fromJson);

  // A holder's retain and release leave the value as it was.
  type.retain(value);
  type.release(value);
  EXPECT_EQ(textOf(type, value), text);
  EXPECT_EQ(heap.leaked(), 0) << "values made on the way were not freed";
}

// No JSON, null, the empty text and text that is not JSON all give the default.
template <typename T>
void expectDefault(const TypeContract<T> &type, std::string_view defaultText) {
  SCOPED_TRACE(type.name);
  HeapCheck heap;
  T fromNoJson = type.makeFromJson(nullptr);
  EXPECT_EQ(textOf(type, fromNoJson), defaultText);
  drop(type, fromNoJson);
  for (const char *text : {"", "null", "{not json", "]"}) {
    T value = type.makeFromString(text);
    EXPECT_EQ(textOf(type, value), defaultText) << "from \"" << text << "\"";
    drop(type, value);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace zem::test
