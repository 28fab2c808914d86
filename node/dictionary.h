#pragma once
// Dictionary node class.
//
//   zem.dictionary.make.ZemText.ZemReal   keys (list of ZemText), values (list of
//                                         ZemReal); dictionary
//
// The dictionary holds the two list handles themselves. A maker: it also runs
// once when its composition's context is set up.

#include "descriptor/node_class.h"
#include "descriptor/type/dictionary.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "type/dictionary.h"

extern "C" {
void zem_dictionary_make_ZemText_ZemReal__nodeEvent(ZemList_ZemText keys, ZemList_ZemReal values,
                                                    ZemDictionary_ZemText_ZemReal *dictionary);
extern const char *const zem_dictionary_make_ZemText_ZemReal__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kDictionaryMakePorts[] = {
    input("keys", types::ZemList_ZemText),
    input("values", types::ZemList_ZemReal),
    output("dictionary", types::ZemDictionary_ZemText_ZemReal),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kDictionaryMakeZemTextZemReal = {
    .identifier = "zem.dictionary.make.ZemText.ZemReal",
    .ports = detail::kDictionaryMakePorts,
    .isMaker = true,
    .event = engine::adapter<&zem_dictionary_make_ZemText_ZemReal__nodeEvent, engine::in(1), engine::in(2),
                             engine::out(3)>,
};

}  // namespace zem::node
