/*
 * Declares the text functions with C linkage and describes each one as a compile-time constant: an
 * identifier, a table of typed ports and an adapter built from the function's address. A
 * function's parameters, its port table and the adapter's numbers follow the same order, so a
 * change to one has to be carried through to the others. The constants are inline, so several
 * source files can include them and share one object.
 */
#pragma once
// Text node classes.
//
//   zem.text.append              texts (list of ZemText), separator; compositeText
//   zem.text.make.controlCode    controlCode; text
//   zem.text.replace             text, textToFind, replacement; modifiedText
//   zem.text.split.ZemText       text, separator, includeEmptyParts; splitTexts
//
// Append puts the separator between every two items, never at the ends, and
// skips null items and items that are not UTF-8 (their separators stay).

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/text.h"
#include "type/boolean.h"
#include "type/text.h"

extern "C" {
// compositeText is written on every path: an empty list still goes through the join with zero
// entries, and a failed allocation gives an empty text.
void zem_text_append__nodeEvent(ZemList_ZemText texts, ZemText separator, ZemText *compositeText);
extern const char *const zem_text_append__moduleDetails;

void zem_text_make_controlCode__nodeEvent(ZemControlCode controlCode, ZemText *text);
extern const char *const zem_text_make_controlCode__moduleDetails;

void zem_text_replace__nodeEvent(ZemText text, ZemText textToFind, ZemText replacement, ZemText *modifiedText);
extern const char *const zem_text_replace__moduleDetails;

// Each call creates a new list for splitTexts; nothing is appended to a list the caller already
// had there.
void zem_text_split_ZemText__nodeEvent(ZemText text, ZemText separator, ZemBoolean includeEmptyParts,
                                       ZemList_ZemText *splitTexts);
extern const char *const zem_text_split_ZemText__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
// Inputs come first and the output last, matching the parameter order of the event function.
inline constexpr PortDescriptor kTextAppendPorts[] = {
    input("texts", types::ZemList_ZemText),
    input("separator", types::ZemText),
    output("compositeText", types::ZemText),
};
inline constexpr PortDescriptor kControlCodePorts[] = {
    input("controlCode", types::ZemControlCode),
    output("text", types::ZemText),
};
inline constexpr PortDescriptor kReplacePorts[] = {
    input("text", types::ZemText),
    input("textToFind", types::ZemText),
    input("replacement", types::ZemText),
    output("modifiedText", types::ZemText),
};
inline constexpr PortDescriptor kSplitPorts[] = {
    input("text", types::ZemText),
    input("separator", types::ZemText),
    input("includeEmptyParts", types::ZemBoolean),
    output("splitTexts", types::ZemList_ZemText),
};
}  // namespace detail

// The adapter's numbers count from one in port order: texts is 1, separator 2 and compositeText 3.
// The output is marked with out because the function takes it as a pointer.
inline constexpr engine::NodeClassDescriptor kTextAppend = {
    .identifier = "zem.text.append",
    .ports = detail::kTextAppendPorts,
    .event = engine::adapter<&zem_text_append__nodeEvent, engine::in(1), engine::in(2), engine::out(3)>,
};

inline constexpr engine::NodeClassDescriptor kTextMakeControlCode = {
    .identifier = "zem.text.make.controlCode",
    .ports = detail::kControlCodePorts,
    .event = engine::adapter<&zem_text_make_controlCode__nodeEvent, engine::in(1), engine::out(2)>,
};

// With three inputs the output moves to position 4; a port inserted before it would shift that
// number as well.
inline constexpr engine::NodeClassDescriptor kTextReplace = {
    .identifier = "zem.text.replace",
    .ports = detail::kReplacePorts,
    .event = engine::adapter<&zem_text_replace__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::out(4)>,
};

// The item type is fixed here: the identifier, the function name and the output port's list type
// all name ZemText, so a split for another type needs its own function, ports and descriptor.
inline constexpr engine::NodeClassDescriptor kTextSplitZemText = {
    .identifier = "zem.text.split.ZemText",
    .ports = detail::kSplitPorts,
    .event = engine::adapter<&zem_text_split_ZemText__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::out(4)>,
};

}  // namespace zem::node
