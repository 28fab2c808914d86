/*
 * Computes boolean results for three nodes: two that fold a list into one truth value and one that
 * remembers a state. The list functions keep nothing between calls. The switch needs its init to
 * run before its first event, because the event reads and writes the state through the instance
 * slot.
 */
#include "node/logic.h"

#include <stdlib.h>

#include "framework/heap.h"
#include "type/contract.h"

extern "C" {

// An empty list gives true. The loop ends at the first false item: for 1, 0, 1 the third is not
// read.
void zem_logic_areAllTrue__nodeEvent(ZemList_ZemBoolean values, ZemBoolean *allTrue) {
  const ZemBoolean *items = ZemListGetData_ZemBoolean(values);
  const uint64_t count = ZemListGetCount_ZemBoolean(values);
  bool all = true;
  for (uint64_t i = 0; i < count && all; ++i) all = items[i] != 0;
  *allTrue = all;
}

// An empty list gives false; the loop ends at the first true item.
void zem_logic_areAnyTrue__nodeEvent(ZemList_ZemBoolean values, ZemBoolean *anyTrue) {
  const ZemBoolean *items = ZemListGetData_ZemBoolean(values);
  const uint64_t count = ZemListGetCount_ZemBoolean(values);
  bool any = false;
  for (uint64_t i = 0; i < count && !any; ++i) any = items[i] != 0;
  *anyTrue = any;
}

// The instance data is the switch's state, one word.
void *zem_logic_switch__nodeInstanceInit(void) {
  // calloc zeroes the word, so a new switch starts off.
  auto *state = static_cast<ZemBoolean *>(calloc(1, sizeof(ZemBoolean)));
  ZemRegisterF(state, free, "zem.logic.switch", 24, "nodeInstanceInit", "state");
  return state;
}

void zem_logic_switch__nodeInstanceEvent(void **instance, bool toggle, bool turnOn, bool turnOff, ZemBoolean *value) {
  ZemBoolean *state = static_cast<ZemBoolean *>(*instance);
  // Separate ifs, not a chain: with the state on, toggle and turnOn together go off, then on
  // again.
  if (toggle) *state = !*state;
  if (turnOn) *state = true;
  if (turnOff) *state = false;
  *value = *state;
}

// Nothing is freed here: init registered the state with free as its destructor.
void zem_logic_switch__nodeInstanceFini(void **instance) {}

}  // extern "C"

// The first argument is the name prefix of the __moduleDetails symbol declared in the header.
ZEM_MODULE_DETAILS(zem_logic_areAllTrue,
                   R"({"title":"Are All True","keywords":["and","boolean","logic","every","all","condition"],)"
                   R"("version":"2.0.0"})")
ZEM_MODULE_DETAILS(zem_logic_areAnyTrue,
                   R"({"title":"Are Any True","keywords":["or","boolean","logic","some","any","condition"],)"
                   R"("version":"2.0.0"})")
ZEM_MODULE_DETAILS(zem_logic_switch,
                   R"({"title":"Switch","keywords":["toggle","flip","on","off","boolean","state"],)"
                   R"("version":"1.0.0"})")
