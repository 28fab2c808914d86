/*
 * Reads, writes, compares and converts colours held as four floats. Text input passes through the
 * JSON reader, which accepts hexadecimal strings, number lists and objects. The HSL and CMYK
 * functions convert directly to and from red, green and blue, carrying alpha along unchanged. The
 * HTML summaries and the hexadecimal form share one clamping step to 8 bits, while the stored
 * components keep their full values.
 */
#include "type/color.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "framework/heap.h"
#include "type/contract.h"
#include "type/integer.h"
#include "type/point.h"

ZEM_MODULE_DETAILS(ZemColor, R"({"title":"Color",)"
                             R"("description":"A color, with component values specifying red, green, blue, and alpha (opacity).",)"
                             R"("keywords":["rgba","hsl","cmyk","hex","opacity","transparency"],"version":"1.0.0",)"
                             R"("dependencies":["json-c","ZemReal","ZemInteger","ZemText","ZemList_ZemColor"]})")

namespace {

// The single-precision constants of the HSL conversion.
constexpr float kOneThird = 1.0f / 3;
constexpr float kOneSixth = 1.0f / 6;
constexpr float kTwoThirds = 2.0f / 3;

float hexDigit(char c) { return static_cast<float>(ZemInteger_makeFromHexByte(c)); }

// Two digits make a byte, scaled so that "ff" is exactly 1; "80" gives 128 / 255, about 0.502.
float hexPair(const char *digits) { return (hexDigit(digits[0]) * 16 + hexDigit(digits[1])) / 255.0f; }

ZemColor fromHex(const char *text) {
  ZemColor c = {0, 0, 0, 0};
  // The length counts the leading "#", so the short forms have 4 or 5 characters and the long ones
  // 7 or 9.
  switch (strlen(text)) {
    case 4:  // #RGB
    case 5:  // #RGBA
      // Dividing by 15 equals doubling the digit: "8" gives 8 / 15, the same as "88" with 136 /
      // 255.
      c.r = hexDigit(text[1]) / 15.0f;
      c.g = hexDigit(text[2]) / 15.0f;
      c.b = hexDigit(text[3]) / 15.0f;
      // In "#RGB", text[4] is the terminator, so the colour is opaque. The long form tests text[7]
      // in the same way.
      c.a = text[4] ? hexDigit(text[4]) / 15.0f : 1;
      break;
    case 7:  // #RRGGBB
    case 9:  // #RRGGBBAA
      c.r = hexPair(text + 1);
      c.g = hexPair(text + 3);
      c.b = hexPair(text + 5);
      c.a = text[7] ? hexPair(text + 7) : 1;
      break;
    default:
      break;
  }
  return c;
}

// An absent member leaves the component untouched, so the caller's starting value is the default.
void readComponent(json_object *object, const char *key, float *component) {
  json_object *member;
  if (zem::type::readMember(object, key, &member)) *component = static_cast<float>(ZemReal_makeFromJson(member));
}

// A component clamped to 0 to 1 and truncated to 0 to 255.
int eightBit(float component) { return static_cast<int>(ZemReal_clamp(component, 0, 1) * 255); }

// One colour channel as a function of its hue position t: it climbs from p to q in the first sixth
// of a turn, stays at q up to the half, falls back to p at two thirds and remains there. With p 0
// and q 1, t = 1/12 gives 0.5. The single wrap at each end suffices because callers shift a hue
// within 0 to 1 by at most a third.
float channel(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < kOneSixth) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < kTwoThirds) return p + (q - p) * (kTwoThirds - t) * 6;
  return p;
}

}  // namespace

extern "C" {

ZemColor ZemColor_makeFromJson(json_object *js) {
  if (json_object_is_type(js, json_type_string)) {
    const char *text = json_object_get_string(js);
    if (text[0] == '#') return fromHex(text);
    // Alpha starts at 1, so a string of three numbers is opaque. The object form below starts at 0
    // instead: {"r":1} is a fully transparent red.
    float components[4] = {0, 0, 0, 1};
    zem::type::scanFloats(text, components, 4);
    return ZemColor{components[0], components[1], components[2], components[3]};
  }
  ZemColor c = {0, 0, 0, 0};
  if (json_object_is_type(js, json_type_object)) {
    readComponent(js, "r", &c.r);
    readComponent(js, "g", &c.g);
    readComponent(js, "b", &c.b);
    readComponent(js, "a", &c.a);
  }
  return c;
}

json_object *ZemColor_getJson(ZemColor value) {
  json_object *object = json_object_new_object();
  zem::type::addMember(object, "r", ZemReal_getJson(value.r));
  zem::type::addMember(object, "g", ZemReal_getJson(value.g));
  zem::type::addMember(object, "b", ZemReal_getJson(value.b));
  zem::type::addMember(object, "a", ZemReal_getJson(value.a));
  return object;
}

char *ZemColor_getSummary(ZemColor value) {
  ZemText hex = ZemColor_getHex(value, false);
  // The new text has no holder yet; this reference keeps it alive while its characters are
  // formatted twice, as the swatch colour and in the last row.
  ZemRetain(hex);
  char *summary = zem::type::formatSummary(
      "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> "
      "<table cellspacing=6> <tr> <td class='left'><span style='background-color:%s;'>"
      "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> <th>Blue</th> <th>Alpha</th> </tr> "
      "<tr> <th>Normalized:</th> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> </tr> "
      "<tr> <th>8-bit:</th> <td>%d</td> <td>%d</td> <td>%d</td> <td>%d</td> </tr> "
      "<tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;%s</td> </tr> </table>",
      hex, value.r, value.g, value.b, value.a, eightBit(value.r), eightBit(value.g), eightBit(value.b),
      eightBit(value.a), hex);
  ZemRelease(hex);
  return summary;
}

ZemColor ZemColor_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemColor_makeFromJson); }

char *ZemColor_getString(ZemColor value) { return zem::type::getString(value, ZemColor_getJson); }

void ZemColor_retain(ZemColor) {}
void ZemColor_release(ZemColor) {}

bool ZemColor_areEqual(ZemColor a, ZemColor b) {
  return ZemReal_areEqual(a.r, b.r) && ZemReal_areEqual(a.g, b.g) && ZemReal_areEqual(a.b, b.b) &&
         ZemReal_areEqual(a.a, b.a);
}

bool ZemColor_isLessThan(ZemColor a, ZemColor b) {
  const float left[4] = {a.r, a.g, a.b, a.a};
  const float right[4] = {b.r, b.g, b.b, b.a};
  // The loop covers red, green and blue; alpha alone decides after that. Equal colours give false,
  // as a strict order requires.
  for (int i = 0; i < 3; ++i) {
    if (left[i] < right[i]) return true;
    if (left[i] > right[i]) return false;
  }
  return left[3] < right[3];
}

ZemColor ZemColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha) {
  // Without saturation the colour is grey and the hue has no effect. The lightness is passed on as
  // given here, not clamped as below.
  if (saturation < 0.00001) return ZemColor_makeWithRGBA(lightness, lightness, lightness, alpha);
  // The hue wrapped into 0 to 1 before the shifts: channel() only brings a
  // shifted hue back from within one turn, so a hue such as −0.9 (shifted to
  // −1.23) would otherwise leave the colour range.
  double h = fmod(hue, 1);
  if (h < 0) h += 1;
  if (h >= 1) h = 0;  // a tiny negative hue rounds up to a whole turn
  float l = static_cast<float>(ZemReal_clamp(lightness, 0, 1));
  float s = static_cast<float>(ZemReal_clamp(saturation, 0, 1));
  // q is the highest and p the lowest channel value, placed evenly around the lightness. For hue
  // 0, saturation 1 and lightness 0.5, q is 1 and p is 0; red, shifted to 1/3, gets q, while green
  // at 0 gets p, which makes pure red.
  float q = lightness < 0.5 ? l * (1 + s) : l + s - l * s;
  float p = 2 * l - q;
  float r = channel(p, q, static_cast<float>(h + kOneThird));
  float g = channel(p, q, static_cast<float>(h));
  float b = channel(p, q, static_cast<float>(h - kOneThird));
  return ZemColor_makeWithRGBA(r, g, b, alpha);
}

void ZemColor_getHSLA(ZemColor color, double *hue, double *saturation, double *lightness, double *alpha) {
  double r = color.r, g = color.g, b = color.b;
  float max = static_cast<float>(fmax(r, fmax(g, b)));
  float min = static_cast<float>(fmin(r, fmin(g, b)));
  double l = (max + min) / 2;
  double h = l, s = l;
  // A grey has no hue, and the divisions below would divide by zero.
  if (max == min) {
    h = s = 0;
  } else {
    double d = max - min;
    // The spread is divided by the largest one possible at this lightness: (1, 0.5, 0.5) has
    // lightness 0.75 and spread 0.5, so its saturation is 0.5 / 0.5 = 1.
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    // The largest channel selects the part of the colour wheel, counted in sixths of a turn.
    // Adding 6 when blue exceeds green keeps the hue from going negative: (1, 0, 0.5) gives -0.5 +
    // 6 = 5.5, and a sixth of that is about 0.917.
    if (max == r)
      h = (g - b) / d + (g < b ? 6 : 0);
    else if (max == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
  }
  *hue = h;
  *saturation = s;
  *lightness = l;
  *alpha = color.a;
}

ZemColor ZemColor_makeWithCMYKA(double cyan, double magenta, double yellow, double black, double alpha) {
  // Each ink and the black reduce the light in turn: cyan 1 with black 0.5 gives (0, 0.5, 0.5).
  return ZemColor_makeWithRGBA((1 - cyan) * (1 - black), (1 - magenta) * (1 - black), (1 - yellow) * (1 - black),
                               alpha);
}

void ZemColor_getCMYKA(ZemColor color, double *cyan, double *magenta, double *yellow, double *black,
                       double *alpha) {
  double r = color.r, g = color.g, b = color.b;
  // Black is what the brightest channel lacks to 1, and the inks are measured against the rest.
  // (0.5, 0.25, 0) gives black 0.5, cyan 0, magenta 0.5 and yellow 1. When black is nearly 1, that
  // rest is too small to divide by.
  double k = 1 - std::max({r, g, b});
  if (ZemReal_areEqual(k, 1)) {
    *cyan = *magenta = *yellow = 0;
  } else {
    *cyan = (1 - r - k) / (1 - k);
    *magenta = (1 - g - k) / (1 - k);
    *yellow = (1 - b - k) / (1 - k);
  }
  *black = k;
  *alpha = color.a;
}

double ZemColor_getLightness(ZemColor color) {
  float sum = std::max({color.r, color.g, color.b}) + std::min({color.r, color.g, color.b});
  return sum / 2.0;
}

ZemText ZemColor_getHex(ZemColor color, bool includeAlpha) {
  // Room for "#rrggbbaa" and its terminator; eightBit stays within 255, so two digits per
  // component are enough. 0.5 becomes 127, written "7f".
  char text[10];
  if (includeAlpha)
    snprintf(text, sizeof text, "#%02x%02x%02x%02x", eightBit(color.r), eightBit(color.g), eightBit(color.b),
             eightBit(color.a));
  else
    snprintf(text, sizeof text, "#%02x%02x%02x", eightBit(color.r), eightBit(color.g), eightBit(color.b));
  return ZemText_make(text);
}

char *ZemColor_getShortSummary(ZemColor color) {
  // The swatch uses clamped bytes, while the printed numbers show the components as stored.
  return zem::type::formatSummary(
      "<span style='background-color:#%02x%02x%02x;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> %4.02f, %4.02f, %4.02f, "
      "%4.02f",
      eightBit(color.r), eightBit(color.g), eightBit(color.b), color.r, color.g, color.b, color.a);
}

ZemColor ZemColor_average(ZemList_ZemColor colors) {
  const uint64_t count = ZemListGetCount_ZemColor(colors);
  float r = 0, g = 0, b = 0, a = 0;
  // List positions run from 1 to count. Weighting by alpha keeps transparent colours from tinting
  // the result: opaque red with fully transparent blue gives (1, 0, 0, 0.5).
  for (uint64_t i = 1; i <= count; ++i) {
    ZemColor c = ZemListGetValue_ZemColor(colors, i);
    r += c.r * c.a;
    g += c.g * c.a;
    b += c.b * c.a;
    a += c.a;
  }
  // Also catches an empty list, whose sums are 0, before the divisions by a and count.
  if (a < 0.00001f) return ZemColor{0, 0, 0, 0};
  return ZemColor{r / a, g / a, b / a, a / static_cast<float>(count)};
}

bool ZemColor_areEqualWithinTolerance(ZemColor a, ZemColor b, float tolerance) {
  // Infinities of the same sign differ by NaN, so they do not count as within any tolerance.
  auto within = [tolerance](float x, float y) { return fabs(static_cast<double>(x - y)) <= tolerance; };
  return within(a.r, b.r) && within(a.g, b.g) && within(a.b, b.b) && within(a.a, b.a);
}

}  // extern "C"
