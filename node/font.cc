#include "node/font.h"

#include "type/contract.h"

extern "C" {

// The name is not retained here: the caller's retain of the font holds it.
void zem_font_make__nodeEvent(ZemText fontName, ZemReal pointSize, ZemBoolean underlined, ZemColor color,
                              ZemHorizontalAlignment horizontalAlignment, ZemReal characterSpacing,
                              ZemReal lineSpacing, ZemFont *font) {
  *font = ZemFont_make(fontName, pointSize, underlined, color, horizontalAlignment, characterSpacing, lineSpacing);
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_font_make,
                   R"({"title":"Make Font","keywords":["typeface","text","size","style","typography"],)"
                   R"("version":"1.0.0"})")
