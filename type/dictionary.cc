/*
 * Maps text keys to reals with two parallel lists, in which the key and value at the same 1-based
 * position form an entry. Lookup scans the keys from the front, so its cost grows with their
 * number, and the key list alone sets the entry count. JSON and text forms carry the two lists as
 * separate members. The record is passed by value and has no storage of its own to count, so
 * retain and release go to the lists.
 */
#include "type/dictionary.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "framework/heap.h"
#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemDictionary_ZemText_ZemReal,
                   R"({"title":"Dictionary of Text keys and Real values",)"
                   R"("description":"A set of text keys, each with a real value.",)"
                   R"("keywords":["dictionary","map","key","value"],"version":"1.0.0",)"
                   R"("dependencies":["ZemList_ZemText","ZemList_ZemReal","ZemText","ZemReal"]})")

namespace {

// Entries shown in a summary: at most this many, and no new entry once the
// keys and values shown so far take more than kSummaryCharacters bytes.
constexpr uint64_t kSummaryEntries = 20;
constexpr size_t kSummaryCharacters = 400;

// Keys compare byte for byte; null stands for "no key" and matches only itself.
bool sameKey(ZemText stored, ZemText key) {
  // Settles the null cases first, as strcmp must not be given a null pointer. An empty key is not
  // the same as a null one.
  if (!stored || !key) return stored == key;
  return strcmp(stored, key) == 0;
}

// Takes ownership of `taken`, which must be a non-null malloc allocation such as a summary; append
// copies it before it is freed.
void appendTaken(std::string &text, char *taken) {
  text.append(taken);
  free(taken);
}

}  // namespace

extern "C" {

ZemDictionary_ZemText_ZemReal ZemDictionaryCreate_ZemText_ZemReal(void) {
  return ZemDictionaryCreateWithLists_ZemText_ZemReal(ZemListCreate_ZemText(), ZemListCreate_ZemReal());
}

// Stores the two lists as given, without copying or retaining them here. Position i of one must
// belong to position i of the other.
ZemDictionary_ZemText_ZemReal ZemDictionaryCreateWithLists_ZemText_ZemReal(ZemList_ZemText keys,
                                                                           ZemList_ZemReal values) {
  ZemDictionary_ZemText_ZemReal dictionary;
  dictionary.keys = keys;
  dictionary.values = values;
  dictionary.flag = false;
  return dictionary;
}

// The first matching position wins when a key occurs more than once. A missing key gives 0, which
// a caller cannot tell from a stored 0.
ZemReal ZemDictionaryGetValueForKey_ZemText_ZemReal(ZemDictionary_ZemText_ZemReal dictionary, ZemText key) {
  for (uint64_t i = 1, n = ZemListGetCount_ZemText(dictionary.keys); i <= n; ++i) {
    if (sameKey(ZemListGetValue_ZemText(dictionary.keys, i), key)) {
      return ZemListGetValue_ZemReal(dictionary.values, i);
    }
  }
  return 0;
}

void ZemDictionarySetKeyValue_ZemText_ZemReal(ZemDictionary_ZemText_ZemReal dictionary, ZemText key,
                                              ZemReal value) {
  // Both lists must grow together, since an append to just one would shift the pairing of later
  // entries. The record itself is a copy, so the caller sees the new entry through the lists
  // alone.
  ZemListAppendValue_ZemText(dictionary.keys, key);
  ZemListAppendValue_ZemReal(dictionary.values, value);
}

ZemDictionary_ZemText_ZemReal ZemDictionary_ZemText_ZemReal_makeFromJson(json_object *js) {
  // These start as null so that an absent member, or JSON that is not an object, reaches the list
  // readers as JSON null.
  json_object *keys = nullptr;
  json_object *values = nullptr;
  zem::type::readMember(js, "keys", &keys);
  zem::type::readMember(js, "values", &values);
  return ZemDictionaryCreateWithLists_ZemText_ZemReal(ZemList_ZemText_makeFromJson(keys),
                                                      ZemList_ZemReal_makeFromJson(values));
}

json_object *ZemDictionary_ZemText_ZemReal_getJson(ZemDictionary_ZemText_ZemReal dictionary) {
  json_object *object = json_object_new_object();
  // addMember takes over the new list JSON, so dropping the returned object later drops both
  // members too.
  zem::type::addMember(object, "keys", ZemList_ZemText_getJson(dictionary.keys));
  zem::type::addMember(object, "values", ZemList_ZemReal_getJson(dictionary.values));
  return object;
}

char *ZemDictionary_ZemText_ZemReal_getSummary(ZemDictionary_ZemText_ZemReal dictionary) {
  const uint64_t count = ZemListGetCount_ZemText(dictionary.keys);
  if (count == 0) return zem::type::copySummary("(empty dictionary)");
  std::string summary = "Dictionary containing " + std::to_string(count) + (count == 1 ? " item" : " items") +
                        ": <table>";
  size_t used = 0;
  uint64_t i = 1;
  // The size limit is tested before a row is added, so the last row may pass it. With 150-byte
  // keys and one-character values, `used` goes 151, 302, 453, and the loop stops after three rows.
  for (; i <= count && i <= kSummaryEntries && used <= kSummaryCharacters; ++i) {
    ZemText key = ZemListGetValue_ZemText(dictionary.keys, i);
    char *value = ZemReal_getSummary(ZemListGetValue_ZemReal(dictionary.values, i));
    // Counts the raw key and the value text without the table markup; a null key counts as 0
    // bytes.
    used += (key ? strlen(key) : 0) + strlen(value);
    summary.append("<tr><td>");
    appendTaken(summary, ZemText_getSummary(key));
    summary.append("</td><td> \u2192 ");
    appendTaken(summary, value);
    summary.append("</td></tr>");
  }
  // Here i is the first entry not shown. With 20 short entries it ends at 21 and no ellipsis is
  // added; with 25 it also ends at 21, which is within the count, so the ellipsis row follows.
  if (i <= count) summary.append("<tr><td colspan=\"2\">\u2026</td></tr>");
  summary.append("</table>");
  // The std::string ends with this function, so the caller gets a separate copy to free.
  return zem::type::copySummary(summary.c_str());
}

ZemDictionary_ZemText_ZemReal ZemDictionary_ZemText_ZemReal_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemDictionary_ZemText_ZemReal_makeFromJson);
}

char *ZemDictionary_ZemText_ZemReal_getString(ZemDictionary_ZemText_ZemReal dictionary) {
  return zem::type::getString(dictionary, ZemDictionary_ZemText_ZemReal_getJson);
}

void ZemDictionary_ZemText_ZemReal_retain(ZemDictionary_ZemText_ZemReal dictionary) {
  ZemList_ZemText_retain(dictionary.keys);
  ZemList_ZemReal_retain(dictionary.values);
}

void ZemDictionary_ZemText_ZemReal_release(ZemDictionary_ZemText_ZemReal dictionary) {
  ZemList_ZemText_release(dictionary.keys);
  ZemList_ZemReal_release(dictionary.values);
}

// A dictionary built anew for each calculation usually keeps its keys: a
// port replacing it need not count them up and down again. Both retains come
// before either release, as a list may move from one member to the other.
void ZemDictionary_ZemText_ZemReal_retainReplacing(const ZemDictionary_ZemText_ZemReal *now,
                                                   const ZemDictionary_ZemText_ZemReal *before) {
  // Compares the lists themselves, not their contents. With the same key list and a new value
  // list, the keys are left alone, the new values are retained and the old ones released.
  bool keys = now->keys != before->keys, values = now->values != before->values;
  if (keys) ZemList_ZemText_retain(now->keys);
  if (values) ZemList_ZemReal_retain(now->values);
  if (keys) ZemList_ZemText_release(before->keys);
  if (values) ZemList_ZemReal_release(before->values);
}

}  // extern "C"
