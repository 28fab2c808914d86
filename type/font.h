#pragma once
// ZemFont: how text is rendered: the font's name, point size, underline,
// colour, paragraph alignment and spacing factors. A record passed by value
// whose name is a heap value (retain and release act on it alone).

#include <json-c/json.h>
#include <stdbool.h>

#include "type/boolean.h"
#include "type/color.h"
#include "type/enumerations.h"
#include "type/real.h"
#include "type/text.h"

typedef struct ZemFont {
  ZemText fontName;  // a PostScript or family name, or null
  ZemReal pointSize;
  ZemBoolean underline;
  ZemColor color;
  ZemHorizontalAlignment alignment;
  ZemReal characterSpacing;  // factors: 1 is the font's own spacing
  ZemReal lineSpacing;
} ZemFont;

#ifdef __cplusplus
extern "C" {
#endif

// The record holding exactly these; the name is not retained.
ZemFont ZemFont_make(ZemText fontName, ZemReal pointSize, ZemBoolean underline, ZemColor color,
                     ZemHorizontalAlignment alignment, ZemReal characterSpacing, ZemReal lineSpacing);

// {"fontName":"Helvetica","pointSize":28,"underline":false,"color":{…},
// "alignment":"center","characterSpacing":1,"lineSpacing":1}. Missing members
// give no name, size 0, not underlined, opaque white, left and spacings 1; an
// alignment that is no keyword is logged and gives left.
ZemFont ZemFont_makeFromJson(json_object *js);
json_object *ZemFont_getJson(ZemFont font);
// "Helvetica 28pt" followed by a list of the other members.
char *ZemFont_getSummary(ZemFont font);
ZemFont ZemFont_makeFromString(const char *text);
char *ZemFont_getString(ZemFont font);
void ZemFont_retain(ZemFont font);
void ZemFont_release(ZemFont font);
// Retains `now` and releases `before`, as ZemFont_retain and then
// ZemFont_release would, leaving alone a font name both share.
void ZemFont_retainReplacing(const ZemFont *now, const ZemFont *before);
// Names by Unicode equality, reals within the real tolerance, the rest exactly.
bool ZemFont_areEqual(ZemFont a, ZemFont b);
// Exact lexicographic order over the members (a missing name first, names by
// bytes), so fonts can key an ordered map.
bool ZemFont_isLessThan(ZemFont a, ZemFont b);

#ifdef __cplusplus
}
#endif
