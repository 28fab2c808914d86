/*
 * Builds a dictionary from a list of text keys and a list of real values: the one entry point
 * hands both lists to the type's constructor and writes the result to the output cell, keeping
 * nothing between events.
 */
#include "node/dictionary.h"

#include "type/contract.h"

extern "C" {

// The caller's retain of the dictionary retains both lists.
void zem_dictionary_make_ZemText_ZemReal__nodeEvent(ZemList_ZemText keys, ZemList_ZemReal values,
                                                    ZemDictionary_ZemText_ZemReal *dictionary) {
  *dictionary = ZemDictionaryCreateWithLists_ZemText_ZemReal(keys, values);
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_dictionary_make_ZemText_ZemReal,
                   R"({"title":"Make Dictionary","keywords":["map","keys","values","lookup","table"],)"
                   R"("version":"1.0.0","description":"Creates a dictionary from a list of keys and values.",)"
                   R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemText"},)"
                   R"("ZemGenericType2":{"defaultType":"ZemReal"}}})")
