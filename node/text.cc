/*
 * Implements four text operations as C functions that write their result through a trailing
 * pointer, and gives each a JSON description with title, keywords and version. Making a control
 * code's text and replacing are single calls into the text type. Append and split also cross
 * between lists and flat arrays: append lays items and separators out in an array for one joining
 * call, and split copies an array of parts into a new list.
 */
#include "node/text.h"

#include <stdlib.h>

#include "framework/app.h"
#include "type/contract.h"

namespace {

// Enough for the few items the compositions join without a heap block.
constexpr uint64_t kInlineEntries = 32;

}  // namespace

extern "C" {

void zem_text_append__nodeEvent(ZemList_ZemText texts, ZemText separator, ZemText *compositeText) {
  const uint64_t itemCount = ZemListGetCount_ZemText(texts);
  const ZemText *items = ZemListGetData_ZemText(texts);
  // Three items need two separators, so 2 * 3 - 1 = 5 entries. Zero is handled apart because the
  // unsigned subtraction would wrap to a huge count.
  const uint64_t entryCount = itemCount ? 2 * itemCount - 1 : 0;
  ZemText inlineEntries[kInlineEntries];
  ZemText *entries = inlineEntries;
  // The stack array serves up to 16 items (31 entries); 17 items need 33 and go to the heap.
  if (entryCount > kInlineEntries) {
    // Given a null pointer, reallocarray allocates afresh, and it fails instead of overflowing
    // when the size product is too large.
    entries = static_cast<ZemText *>(reallocarray(nullptr, entryCount, sizeof(ZemText)));
    if (!entries) {
      ZEM_LOG("Error: Couldn't allocate room to join %llu texts.", static_cast<unsigned long long>(itemCount));
      *compositeText = ZemText_make("");
      return;
    }
  }
  // Items land on even slots and separators on the odd ones between them, so every slot below
  // entryCount is filled before the join reads it.
  for (uint64_t i = 0; i < itemCount; ++i) {
    if (i > 0) entries[2 * i - 1] = separator;
    entries[2 * i] = items[i];
  }
  *compositeText = ZemText_append(entries, entryCount);
  if (entries != inlineEntries) free(entries);
}

void zem_text_make_controlCode__nodeEvent(ZemControlCode controlCode, ZemText *text) {
  *text = ZemControlCode_makeText(controlCode);
}

// When nothing can be replaced, the input text itself goes out.
void zem_text_replace__nodeEvent(ZemText text, ZemText textToFind, ZemText replacement, ZemText *modifiedText) {
  *modifiedText = ZemText_replace(text, textToFind, replacement);
}

void zem_text_split_ZemText__nodeEvent(ZemText text, ZemText separator, ZemBoolean includeEmptyParts,
                                       ZemList_ZemText *splitTexts) {
  uint64_t partCount = 0;
  ZemText *parts = ZemText_split(text, separator, includeEmptyParts, &partCount);
  *splitTexts = ZemListCreate_ZemText();
  // The list is created before this test, so a split that yields no array still hands out an empty
  // list.
  if (!parts) return;
  for (uint64_t i = 0; i < partCount; ++i) ZemListAppendValue_ZemText(*splitTexts, parts[i]);
  free(parts);
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_text_append,
                   R"({"title":"Append Texts","keywords":["join","concatenate","combine","merge","string"],)"
                   R"("version":"1.1.0"})")
ZEM_MODULE_DETAILS(zem_text_make_controlCode,
                   R"({"title":"Make Text from Control Code","keywords":["newline","return","tab","space",)"
                   R"("character","string"],"version":"1.0.0"})")
ZEM_MODULE_DETAILS(zem_text_replace,
                   R"({"title":"Replace Text","keywords":["substitute","find","search","change","string"],)"
                   R"("version":"1.0.0"})")
ZEM_MODULE_DETAILS(zem_text_split_ZemText,
                   R"({"title":"Split Text","keywords":["separate","divide","tokenize","explode","string"],)"
                   R"("version":"1.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemText"}}})")
