#pragma once
// ZemColor: red, green, blue and alpha as 32-bit floats, not premultiplied,
// a plain value. Components are normally 0 to 1 but are kept as given; only
// the hexadecimal and summary forms clamp them.

#include <json-c/json.h>
#include <stdbool.h>

#include "type/list/list.h"
#include "type/real.h"
#include "type/text.h"

typedef struct ZemColor {
  float r, g, b, a;
} ZemColor;

ZEM_LIST_DECLARE(ZemColor)
ZEM_LIST_DECLARE_ORDER(ZemColor)

#ifdef __cplusplus
extern "C" {
#endif

// ---- Type functions ---------------------------------------------------------

// Reads "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" (other lengths give
// transparent black), any other string as up to four comma-separated numbers
// with alpha 1 unless given ("0.2, 0.4, 0.6"), and an object of the members
// "r", "g", "b", "a" (each missing member 0, alpha included). Anything else
// gives (0, 0, 0, 0).
ZemColor ZemColor_makeFromJson(json_object *js);
// {"r":…,"g":…,"b":…,"a":…}
json_object *ZemColor_getJson(ZemColor value);
// An HTML table with a swatch and the normalised, 8-bit and hexadecimal forms.
char *ZemColor_getSummary(ZemColor value);
ZemColor ZemColor_makeFromString(const char *text);
char *ZemColor_getString(ZemColor value);
void ZemColor_retain(ZemColor value);
void ZemColor_release(ZemColor value);
// ZemReal_areEqual on r, g, b and a: within 0.00001; NaN never equal.
bool ZemColor_areEqual(ZemColor a, ZemColor b);
// Lexicographic on r, g, b, a; components that are neither less nor greater
// (equal or NaN) leave the decision to the next one.
bool ZemColor_isLessThan(ZemColor a, ZemColor b);

// ---- Conversions ------------------------------------------------------------

// Hue, saturation, lightness and alpha in 0 to 1; the hue wraps around.
ZemColor ZemColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha);
void ZemColor_getHSLA(ZemColor color, double *hue, double *saturation, double *lightness, double *alpha);
ZemColor ZemColor_makeWithCMYKA(double cyan, double magenta, double yellow, double black, double alpha);
// Black (within 0.00001) gives cyan, magenta and yellow 0.
void ZemColor_getCMYKA(ZemColor color, double *cyan, double *magenta, double *yellow, double *black,
                       double *alpha);
// (max(r, g, b) + min(r, g, b)) / 2
double ZemColor_getLightness(ZemColor color);
// "#rrggbb", or "#rrggbbaa" with alpha, lower case, from the components
// clamped to 0 to 1 and truncated to 8 bits; a new text that nobody holds.
ZemText ZemColor_getHex(ZemColor color, bool includeAlpha);
// A one-line HTML summary: a swatch and the four components with two decimals.
char *ZemColor_getShortSummary(ZemColor color);
// The opacity-weighted average of the colours' r, g and b, with the mean
// alpha; (0, 0, 0, 0) when the alphas add up to nearly nothing.
ZemColor ZemColor_average(ZemList_ZemColor colors);
// Every component within `tolerance` (inclusive); any NaN gives false.
bool ZemColor_areEqualWithinTolerance(ZemColor a, ZemColor b, float tolerance);

// ---- Inline operations ------------------------------------------------------

static inline ZemColor ZemColor_makeWithRGBA(double r, double g, double b, double a) {
  ZemColor color = {(float)r, (float)g, (float)b, (float)a};
  return color;
}
static inline void ZemColor_getRGBA(ZemColor color, double *r, double *g, double *b, double *a) {
  *r = color.r;
  *g = color.g;
  *b = color.b;
  *a = color.a;
}
static inline ZemColor ZemColor_premultiply(ZemColor c) {
  ZemColor p = {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
  return p;
}
// Interpolates the premultiplied colours and divides the result by its alpha
// (a fully transparent mix by 0.000001 instead).
static inline ZemColor ZemColor_lerp(ZemColor a, ZemColor b, float t) {
  ZemColor pa = ZemColor_premultiply(a);
  ZemColor pb = ZemColor_premultiply(b);
  float r = pa.r * (1 - t) + pb.r * t;
  float g = pa.g * (1 - t) + pb.g * t;
  float bl = pa.b * (1 - t) + pb.b * t;
  float alpha = pa.a * (1 - t) + pb.a * t;
  float divisor = (float)ZemReal_makeNonzero(alpha);
  ZemColor mixed = {r / divisor, g / divisor, bl / divisor, alpha};
  return mixed;
}

#ifdef __cplusplus
}
#endif
