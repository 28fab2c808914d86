#pragma once
// ZemDictionary_ZemText_ZemReal: text keys mapped to real values, a record
// passed by value that holds two parallel lists. Keys are not unique: setting
// a key that is present appends a second entry, and lookups find the first.
// The dictionary is as long as its keys; a shorter values list reads with the
// list's clamped reading (an empty one as 0).

#include <json-c/json.h>
#include <stdbool.h>

#include "type/real.h"
#include "type/text.h"

typedef struct ZemDictionary_ZemText_ZemReal {
  ZemList_ZemText keys;
  ZemList_ZemReal values;
  bool flag;  // false in every dictionary made here; nothing reads it
} ZemDictionary_ZemText_ZemReal;

#ifdef __cplusplus
extern "C" {
#endif

// Two new empty lists that nobody holds yet.
ZemDictionary_ZemText_ZemReal ZemDictionaryCreate_ZemText_ZemReal(void);
// Holds the two lists themselves, neither copied nor retained.
ZemDictionary_ZemText_ZemReal ZemDictionaryCreateWithLists_ZemText_ZemReal(ZemList_ZemText keys,
                                                                           ZemList_ZemReal values);
// The value of the first key whose bytes equal `key`'s exactly (case and
// Unicode form count), or 0. A null key finds only a null key stored in the
// dictionary; a null stored key matches no other key.
ZemReal ZemDictionaryGetValueForKey_ZemText_ZemReal(ZemDictionary_ZemText_ZemReal dictionary, ZemText key);
// Appends the key (retained by the keys list) and the value.
void ZemDictionarySetKeyValue_ZemText_ZemReal(ZemDictionary_ZemText_ZemReal dictionary, ZemText key,
                                              ZemReal value);

// {"keys":[…],"values":[…]}; a missing member reads as an empty list.
ZemDictionary_ZemText_ZemReal ZemDictionary_ZemText_ZemReal_makeFromJson(json_object *js);
json_object *ZemDictionary_ZemText_ZemReal_getJson(ZemDictionary_ZemText_ZemReal dictionary);
// "(empty dictionary)", or an HTML table of at most 20 entries (fewer when the
// keys are long) with a "…" row for the rest.
char *ZemDictionary_ZemText_ZemReal_getSummary(ZemDictionary_ZemText_ZemReal dictionary);
ZemDictionary_ZemText_ZemReal ZemDictionary_ZemText_ZemReal_makeFromString(const char *text);
char *ZemDictionary_ZemText_ZemReal_getString(ZemDictionary_ZemText_ZemReal dictionary);
// Retain (release) the keys list, then the values list.
void ZemDictionary_ZemText_ZemReal_retain(ZemDictionary_ZemText_ZemReal dictionary);
void ZemDictionary_ZemText_ZemReal_release(ZemDictionary_ZemText_ZemReal dictionary);
// Retains `now` and releases `before`, as _retain and then _release would,
// leaving alone a list both share.
void ZemDictionary_ZemText_ZemReal_retainReplacing(const ZemDictionary_ZemText_ZemReal *now,
                                                   const ZemDictionary_ZemText_ZemReal *before);

#ifdef __cplusplus
}
#endif
