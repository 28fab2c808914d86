/*
 * Declares the function that makes a font and the constexpr descriptor through which the node
 * engine calls it. The port list gives names and types, and the descriptor's adapter ties port
 * numbers to the function's parameters, so the three have to change together.
 */
#pragma once
// Font node class.
//
//   zem.font.make   fontName, pointSize, underlined, color, horizontalAlignment,
//                   characterSpacing, lineSpacing; font

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/font.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "type/font.h"

extern "C" {
void zem_font_make__nodeEvent(ZemText fontName, ZemReal pointSize, ZemBoolean underlined, ZemColor color,
                              ZemHorizontalAlignment horizontalAlignment, ZemReal characterSpacing,
                              ZemReal lineSpacing, ZemFont *font);
extern const char *const zem_font_make__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kFontMakePorts[] = {
    input("fontName", types::ZemText),
    input("pointSize", types::ZemReal),
    input("underlined", types::ZemBoolean),
    input("color", types::ZemColor),
    input("horizontalAlignment", types::ZemHorizontalAlignment),
    input("characterSpacing", types::ZemReal),
    input("lineSpacing", types::ZemReal),
    output("font", types::ZemFont),
};
}  // namespace detail

// Port numbers count from 1 in the order of kFontMakePorts: fontName is in(1), lineSpacing is
// in(7) and font, the eighth, is out(8). A port inserted among them shifts the numbers after it.
inline constexpr engine::NodeClassDescriptor kFontMake = {
    .identifier = "zem.font.make",
    .ports = detail::kFontMakePorts,
    .event = engine::adapter<&zem_font_make__nodeEvent, engine::in(1), engine::in(2), engine::in(3), engine::in(4),
                             engine::in(5), engine::in(6), engine::in(7), engine::out(8)>,
};

}  // namespace zem::node
