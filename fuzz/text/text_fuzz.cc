// Texts with arbitrary bytes, valid UTF-8 or not: HTML stripped, split,
// searched and replaced. The input holds up to three texts between NUL
// bytes (the text, the search or separator, the replacement); the first
// byte picks the split mode and the search start.

#include <stdlib.h>

#include <string>
#include <vector>

#include "framework/heap.h"
#include "fuzz/fuzz_support.h"
#include "type/integer.h"
#include "type/text.h"

using zem::fuzz::drop;

ZEM_FUZZ_QUIET_SETUP()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto [bits, parts] = zem::fuzz::switchesAndTexts(data, size, 3);
  zem::fuzz::HeapBalance balance;

  ZemText text = ZemText_make(parts[0].c_str());
  ZemText search = ZemText_make(parts[1].c_str());
  ZemText replacement = ZemText_make(parts[2].c_str());
  for (ZemText held : {text, search, replacement}) ZemRetain(held);

  drop(ZemText_removeHtml(text));

  uint64_t count = 0;
  ZemText *pieces = ZemText_split(text, search, bits & 1, &count);
  if (pieces) {
    for (uint64_t i = 0; i < count; ++i) drop(pieces[i]);
    free(pieces);
  }

  drop(ZemText_replace(text, search, replacement));
  (void)ZemText_findFirstOccurrence(text, search, bits >> 1);
  (void)ZemText_findLastOccurrence(text, search);
  ZemList_ZemInteger positions = ZemText_findOccurrences(text, search);
  ZemList_ZemInteger_retain(positions);
  ZemList_ZemInteger_release(positions);

  for (ZemText held : {text, search, replacement}) ZemRelease(held);
  return 0;
}
