// The small enumerations' tables and type functions.

#include "type/enumerations.h"

#include "platform/keys/modifiers.h"
#include "type/contract.h"

using zem::type::EnumerationValue;

namespace {

// Each row ties a value to its JSON keyword and its display name. The same table serves
// readKeyword and the functions that ZEM_ENUMERATION_DEFINE makes, so a changed keyword changes
// what is read as well as what is written. Compositions saved with the old spelling would then
// read as normal, unless that spelling is added to the aliases below.
constexpr EnumerationValue<ZemBlendMode> kBlendModes[] = {
    {ZemBlendMode_Normal, "normal", "Normal — Alpha"},
    {ZemBlendMode_Multiply, "multiply", "Multiply — b•f"},
    {ZemBlendMode_DarkerComponents, "darker-components", "Darker Components — min(b,f)"},
    {ZemBlendMode_DarkerColor, "darker-color", "Darker Color — min(b,f)"},
    {ZemBlendMode_LinearBurn, "linear-burn", "Linear Burn — b+f-1"},
    {ZemBlendMode_ColorBurn, "color-burn", "Color Burn — 1-(1-b)/f"},
    {ZemBlendMode_Screen, "screen", "Screen — 1-(1-b)•(1-f)"},
    {ZemBlendMode_LighterComponents, "lighter-components", "Lighter Components — max(b,f)"},
    {ZemBlendMode_LighterColor, "lighter-color", "Lighter Color — max(b,f)"},
    {ZemBlendMode_LinearDodge, "linear-dodge", "Linear Dodge (Add) — b+f"},
    {ZemBlendMode_ColorDodge, "color-dodge", "Color Dodge — b/(1-f)"},
    {ZemBlendMode_Overlay, "overlay", "Overlay"},
    {ZemBlendMode_SoftLight, "soft-light", "Soft Light"},
    {ZemBlendMode_HardLight, "hard-light", "Hard Light"},
    {ZemBlendMode_VividLight, "vivid-light", "Vivid Light"},
    {ZemBlendMode_LinearLight, "linear-light", "Linear Light"},
    {ZemBlendMode_PinLight, "pin-light", "Pin Light"},
    {ZemBlendMode_HardMix, "hard-mix", "Hard Mix"},
    {ZemBlendMode_Difference, "difference", "Difference — abs(b-f)"},
    {ZemBlendMode_Exclusion, "exclusion", "Exclusion — b+f-2•b•f"},
    {ZemBlendMode_Subtract, "subtract", "Subtract — b-f"},
    {ZemBlendMode_Divide, "divide", "Divide — b/f"},
    {ZemBlendMode_Hue, "hue", "Hue"},
    {ZemBlendMode_Saturation, "saturation", "Saturation"},
    {ZemBlendMode_Color, "color", "Color"},
    {ZemBlendMode_Luminosity, "luminosity", "Luminosity"},
    {ZemBlendMode_Power, "power", "Power — b^f"},
};
// Older compositions spell two modes in the singular.
constexpr EnumerationValue<ZemBlendMode> kBlendModeAliases[] = {
    {ZemBlendMode_DarkerComponents, "darker-component", ""},
    {ZemBlendMode_LighterComponents, "lighter-component", ""},
};

constexpr EnumerationValue<ZemCoordinateUnit> kCoordinateUnits[] = {
    {ZemCoordinateUnit_Points, "points", "Points"},
    {ZemCoordinateUnit_Pixels, "pixels", "Pixels"},
};

// "none" has the value zero, which is also what readKeyword falls back to, so an unknown cursor
// keyword hides the cursor setting rather than picking a shape.
constexpr EnumerationValue<ZemCursor> kCursors[] = {
    {ZemCursor_None, "none", "(no cursor)"},         {ZemCursor_Pointer, "pointer", "Pointer"},
    {ZemCursor_Crosshair, "crosshair", "Crosshair"}, {ZemCursor_HandOpen, "hand-open", "Hand (open)"},
    {ZemCursor_HandClosed, "hand-closed", "Hand (closed)"}, {ZemCursor_IBeam, "i-beam", "I-beam"},
    {ZemCursor_Circle, "circle", "Circle"},
};

// The font type does not use this table: type/font.cc keeps its own list of the same three
// keywords. A keyword changed here has to change there too if both are to go on accepting the same
// JSON.
constexpr EnumerationValue<ZemHorizontalAlignment> kHorizontalAlignments[] = {
    {ZemHorizontalAlignment_Left, "left", "Left"},
    {ZemHorizontalAlignment_Center, "center", "Center"},
    {ZemHorizontalAlignment_Right, "right", "Right"},
};

constexpr EnumerationValue<ZemVerticalAlignment> kVerticalAlignments[] = {
    {ZemVerticalAlignment_Top, "top", "Top"},
    {ZemVerticalAlignment_Center, "center", "Center"},
    {ZemVerticalAlignment_Bottom, "bottom", "Bottom"},
};

constexpr EnumerationValue<ZemImageColorDepth> kImageColorDepths[] = {
    {ZemImageColorDepth_8, "8bpc", "8 bits per channel"},
    {ZemImageColorDepth_16, "16bpc", "16 bits per channel"},
    {ZemImageColorDepth_32, "32bpc", "32 bits per channel"},
};

// The keywords "clamp" and "mirror" are shorter than the enumerators they stand for, so the JSON
// form can't be worked out from the C name; this table is the place to look it up.
constexpr EnumerationValue<ZemImageWrapMode> kImageWrapModes[] = {
    {ZemImageWrapMode_None, "none", "None"},
    {ZemImageWrapMode_ClampEdgePixels, "clamp", "Clamp Edge"},
    {ZemImageWrapMode_Repeat, "repeat", "Repeat"},
    {ZemImageWrapMode_MirroredRepeat, "mirror", "Mirror Repeat"},
};

constexpr EnumerationValue<ZemListPosition> kListPositions[] = {
    {ZemListPosition_Beginning, "beginning", "Beginning"},
    {ZemListPosition_End, "end", "End"},
};

constexpr EnumerationValue<ZemIconPosition> kIconPositions[] = {
    {ZemIconPosition_Left, "left", "Left of label"},   {ZemIconPosition_Right, "right", "Right of label"},
    {ZemIconPosition_Above, "above", "Above label"},   {ZemIconPosition_Below, "below", "Below label"},
    {ZemIconPosition_Behind, "behind", "Behind label"},
};

// The values 0, 2, 4 and 8 are not row numbers: ZemMultisample_4 sits at index 2. The value stored
// in the row is what links it to its keyword, so the table can't be indexed by value.
constexpr EnumerationValue<ZemMultisample> kMultisamples[] = {
    {ZemMultisample_Off, "off", "Off"},
    {ZemMultisample_2, "2", "2x"},
    {ZemMultisample_4, "4", "4x"},
    {ZemMultisample_8, "8", "8x"},
};

// Keyword and display name are the same symbol, and three of them lie outside ASCII, so the file's
// encoding is part of the JSON format. ASCII spellings such as "<=" or "!=" match no row and read
// as equal.
constexpr EnumerationValue<ZemNumberComparison> kNumberComparisons[] = {
    {ZemNumberComparison_Equal, "=", "="},
    {ZemNumberComparison_NotEqual, "≠", "≠"},
    {ZemNumberComparison_LessThan, "<", "<"},
    {ZemNumberComparison_LessThanOrEqual, "≤", "≤"},
    {ZemNumberComparison_GreaterThan, ">", ">"},
    {ZemNumberComparison_GreaterThanOrEqual, "≥", "≥"},
};

// Here "none" is 2 and not zero, so an unknown keyword reads as loop and the animation setting
// does not fall back to none.
constexpr EnumerationValue<ZemLoopType> kLoopTypes[] = {
    {ZemLoopType_Loop, "loop", "Loop"},
    {ZemLoopType_Mirror, "mirror", "Mirror"},
    {ZemLoopType_None, "none", "None"},
};

// "any" and "none" are opposites: any accepts every event, while none wants all four keys up. Any
// is the zero value, so an unknown keyword gives the setting that matches everything.
constexpr EnumerationValue<ZemModifierKey> kModifierKeys[] = {
    {ZemModifierKey_Any, "any", "Any"},         {ZemModifierKey_Command, "command", "Command"},
    {ZemModifierKey_Option, "option", "Option"}, {ZemModifierKey_Control, "control", "Control"},
    {ZemModifierKey_Shift, "shift", "Shift"},   {ZemModifierKey_None, "none", "None"},
};

constexpr EnumerationValue<ZemWrapMode> kWrapModes[] = {
    {ZemWrapMode_Wrap, "wrap", "Wrap"},
    {ZemWrapMode_Saturate, "saturate", "Saturate"},
};

// Looks up the keyword for the makeFromJson functions below. E and N are both deduced from the
// table, so a new row is searched without a length to update, and passing another enumeration's
// table doesn't compile, because the result would have the wrong type.
template <typename E, size_t N>
E readKeyword(json_object *js, const EnumerationValue<E> (&table)[N]) {
  // The fallback is the value zero, not the first row. Moving rows leaves it alone, but giving
  // zero to another enumerator changes what an unknown keyword reads as.
  return zem::type::enumerationFromJson(js, table, E(0));
}

}  // namespace

// Adjacent string literals are joined into one JSON text, so title and description must be
// literals, not variables. They land inside JSON quotes unescaped: a double quote or backslash in
// them would need escaping for JSON as well as for C.
#define ZEM_ENUMERATION_DETAILS(T, title, description)                                                \
  ZEM_MODULE_DETAILS(T, "{\"title\":\"" title "\",\"description\":\"" description "\","              \
                        "\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"ZemText\"]}")

ZEM_ENUMERATION_DETAILS(ZemBlendMode, "Blend Mode", "How layers are combined.")
ZEM_ENUMERATION_DETAILS(ZemCoordinateUnit, "Coordinate Unit", "Points or pixels.")
ZEM_ENUMERATION_DETAILS(ZemCursor, "Cursor", "The shape of the mouse cursor.")
ZEM_ENUMERATION_DETAILS(ZemHorizontalAlignment, "Horizontal Alignment", "Left, center or right.")
ZEM_ENUMERATION_DETAILS(ZemVerticalAlignment, "Vertical Alignment", "Top, center or bottom.")
ZEM_ENUMERATION_DETAILS(ZemImageColorDepth, "Image Color Depth", "Bits per channel of an image.")
ZEM_ENUMERATION_DETAILS(ZemImageWrapMode, "Image Wrap Mode", "What an image shows beyond its edges.")
ZEM_ENUMERATION_DETAILS(ZemListPosition, "List Position", "The beginning or end of a list.")
ZEM_ENUMERATION_DETAILS(ZemIconPosition, "Icon Position", "Where an icon sits beside its label.")
ZEM_ENUMERATION_DETAILS(ZemMultisample, "Multisampling", "Samples per pixel for antialiasing.")
ZEM_ENUMERATION_DETAILS(ZemNumberComparison, "Number Comparison", "How two numbers are compared.")
ZEM_ENUMERATION_DETAILS(ZemLoopType, "Loop Type", "How an animation repeats.")
ZEM_ENUMERATION_DETAILS(ZemModifierKey, "Modifier Key", "The modifier key an event needs.")
ZEM_ENUMERATION_DETAILS(ZemWrapMode, "Wrap Mode", "How a value that leaves its range is brought back.")

extern "C" {

// Reads in two passes, the current keywords first and then the older spellings. "darker-component"
// misses the first table and gives normal, and the second pass then finds value 2. Written out
// again it becomes "darker-components", since the aliases are not in the table given to
// ZEM_ENUMERATION_DEFINE.
ZemBlendMode ZemBlendMode_makeFromJson(json_object *js) {
  ZemBlendMode mode = readKeyword(js, kBlendModes);
  // Normal means either that "normal" was read or that nothing matched, and the two can't be told
  // apart here. Searching the aliases in both cases is harmless: "normal" is not among them, so
  // the fallback returns the same mode.
  return mode != ZemBlendMode_Normal ? mode : zem::type::enumerationFromJson(js, kBlendModeAliases, mode);
}
ZEM_ENUMERATION_DEFINE(ZemBlendMode, kBlendModes, "", "")

ZemCoordinateUnit ZemCoordinateUnit_makeFromJson(json_object *js) { return readKeyword(js, kCoordinateUnits); }
// The last two arguments are the keyword and name written for a value outside the table. They
// repeat the points row by hand, so a renamed keyword or title has to change in both places; the
// same holds for the other types that fall back to a row.
ZEM_ENUMERATION_DEFINE(ZemCoordinateUnit, kCoordinateUnits, "points", "Points")
ZEM_ENUMERATION_DEFINE_ORDER(ZemCoordinateUnit)

ZemCursor ZemCursor_makeFromJson(json_object *js) { return readKeyword(js, kCursors); }
ZEM_ENUMERATION_DEFINE(ZemCursor, kCursors, "none", "(no cursor)")
bool ZemCursor_isPopulated(ZemCursor cursor) { return cursor != ZemCursor_None; }

ZemHorizontalAlignment ZemHorizontalAlignment_makeFromJson(json_object *js) {
  return readKeyword(js, kHorizontalAlignments);
}
ZEM_ENUMERATION_DEFINE(ZemHorizontalAlignment, kHorizontalAlignments, "left", "Left")
ZEM_ENUMERATION_DEFINE_ORDER(ZemHorizontalAlignment)

ZemVerticalAlignment ZemVerticalAlignment_makeFromJson(json_object *js) { return readKeyword(js, kVerticalAlignments); }
ZEM_ENUMERATION_DEFINE(ZemVerticalAlignment, kVerticalAlignments, "top", "Top")
ZEM_ENUMERATION_DEFINE_ORDER(ZemVerticalAlignment)

ZemImageColorDepth ZemImageColorDepth_makeFromJson(json_object *js) { return readKeyword(js, kImageColorDepths); }
ZEM_ENUMERATION_DEFINE(ZemImageColorDepth, kImageColorDepths, "", "0 bits per channel")

ZemImageWrapMode ZemImageWrapMode_makeFromJson(json_object *js) { return readKeyword(js, kImageWrapModes); }
ZEM_ENUMERATION_DEFINE(ZemImageWrapMode, kImageWrapModes, "", "")

ZemListPosition ZemListPosition_makeFromJson(json_object *js) { return readKeyword(js, kListPositions); }
ZEM_ENUMERATION_DEFINE(ZemListPosition, kListPositions, "beginning", "Beginning")

ZemIconPosition ZemIconPosition_makeFromJson(json_object *js) { return readKeyword(js, kIconPositions); }
// Equality is written out below because this type does not use ZEM_ENUMERATION_DEFINE_ORDER, which
// would bring a less-than with it.
ZEM_ENUMERATION_DEFINE(ZemIconPosition, kIconPositions, "left", "Left of label")
bool ZemIconPosition_areEqual(ZemIconPosition a, ZemIconPosition b) { return a == b; }

ZemMultisample ZemMultisample_makeFromJson(json_object *js) { return readKeyword(js, kMultisamples); }
// The order that follows goes by value, so off sorts before 2, 4 and 8 samples.
ZEM_ENUMERATION_DEFINE(ZemMultisample, kMultisamples, "off", "Off")
ZEM_ENUMERATION_DEFINE_ORDER(ZemMultisample)

ZemNumberComparison ZemNumberComparison_makeFromJson(json_object *js) { return readKeyword(js, kNumberComparisons); }
// A value outside the table is written as "=", so after a trip through JSON it comes back as equal
// and not as the number it was.
ZEM_ENUMERATION_DEFINE(ZemNumberComparison, kNumberComparisons, "=", "=")

ZemLoopType ZemLoopType_makeFromJson(json_object *js) { return readKeyword(js, kLoopTypes); }
ZEM_ENUMERATION_DEFINE(ZemLoopType, kLoopTypes, "", "")

ZemModifierKey ZemModifierKey_makeFromJson(json_object *js) { return readKeyword(js, kModifierKeys); }
ZEM_ENUMERATION_DEFINE(ZemModifierKey, kModifierKeys, "", "")

bool ZemModifierKey_doMacEventFlagsMatch(uint32_t flags, ZemModifierKey key) {
  // Each enumerator returns from its own case; a key outside them leaves the switch and reaches
  // the final return.
  switch (key) {
    case ZemModifierKey_Any: return true;
    // The masked word converts to bool, so any nonzero result counts as true. With command and
    // shift both down, this case and the shift case each match.
    case ZemModifierKey_Command: return flags & ZemModifierFlag_Command;
    case ZemModifierKey_Option: return flags & ZemModifierFlag_Option;
    case ZemModifierKey_Control: return flags & ZemModifierFlag_Control;
    case ZemModifierKey_Shift: return flags & ZemModifierFlag_Shift;
    case ZemModifierKey_None:
      // The four masks are joined and tested at once, so one of these keys is enough to fail.
      // Other bits in the word are ignored.
      return !(flags & (ZemModifierFlag_Command | ZemModifierFlag_Option | ZemModifierFlag_Control |
                        ZemModifierFlag_Shift));
  }
  return false;
}

ZemWrapMode ZemWrapMode_makeFromJson(json_object *js) { return readKeyword(js, kWrapModes); }
ZEM_ENUMERATION_DEFINE(ZemWrapMode, kWrapModes, "", "")

}  // extern "C"
