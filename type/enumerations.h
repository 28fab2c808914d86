#pragma once
// The small enumerations: how layers blend, coordinate units, cursors,
// horizontal and vertical alignment, image colour depth and wrapping, list
// positions, icon positions, multisampling, number comparisons, loop types,
// modifier keys and wrap modes.
//
// Each is a 32-bit value (its JSON form a keyword string, its summary a
// display name) with the type functions of every enumeration: makeFromJson
// (an unknown keyword or anything but a string gives the first value),
// getJson, getSummary, makeFromString, getString, getAllowedValues (every
// value in menu order), retain and release (nothing to do). A value outside
// the table writes the first value's keyword and name, or the empty keyword
// and empty name, as noted at each type.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/image_color_depth.h"
#include "type/image_wrap_mode.h"
#include "type/list/list.h"

#ifdef __cplusplus
#define ZEM_ENUMERATION : int32_t
#define ZEM_ENUMERATION_EXTERN_C extern "C"
#else
#define ZEM_ENUMERATION
#define ZEM_ENUMERATION_EXTERN_C
#endif

#define ZEM_ENUMERATION_DECLARE(T)                                   \
  ZEM_LIST_DECLARE(T)                                                \
  ZEM_ENUMERATION_EXTERN_C T T##_makeFromJson(json_object *js);      \
  ZEM_ENUMERATION_EXTERN_C json_object *T##_getJson(T value);        \
  ZEM_ENUMERATION_EXTERN_C char *T##_getSummary(T value);            \
  ZEM_ENUMERATION_EXTERN_C T T##_makeFromString(const char *text);   \
  ZEM_ENUMERATION_EXTERN_C char *T##_getString(T value);             \
  ZEM_ENUMERATION_EXTERN_C void T##_retain(T value);                 \
  ZEM_ENUMERATION_EXTERN_C void T##_release(T value);                \
  ZEM_ENUMERATION_EXTERN_C ZemList_##T T##_getAllowedValues(void);

// Equality and unsigned order, for the enumerations that sort.
#define ZEM_ENUMERATION_DECLARE_ORDER(T)                   \
  ZEM_ENUMERATION_EXTERN_C bool T##_areEqual(T a, T b);    \
  ZEM_ENUMERATION_EXTERN_C bool T##_isLessThan(T a, T b);  \
  ZEM_LIST_DECLARE_ORDER(T)

// Outside the table: empty. Display names show the formula in the backdrop b
// and the foreground f where there is a short one ("Multiply — b•f").
typedef enum ZEM_ENUMERATION {
  ZemBlendMode_Normal = 0,
  ZemBlendMode_Multiply = 1,
  ZemBlendMode_DarkerComponents = 2,
  ZemBlendMode_DarkerColor = 3,
  ZemBlendMode_LinearBurn = 4,
  ZemBlendMode_ColorBurn = 5,
  ZemBlendMode_Screen = 6,
  ZemBlendMode_LighterComponents = 7,
  ZemBlendMode_LighterColor = 8,
  ZemBlendMode_LinearDodge = 9,
  ZemBlendMode_ColorDodge = 10,
  ZemBlendMode_Overlay = 11,
  ZemBlendMode_SoftLight = 12,
  ZemBlendMode_HardLight = 13,
  ZemBlendMode_VividLight = 14,
  ZemBlendMode_LinearLight = 15,
  ZemBlendMode_PinLight = 16,
  ZemBlendMode_HardMix = 17,
  ZemBlendMode_Difference = 18,
  ZemBlendMode_Exclusion = 19,
  ZemBlendMode_Subtract = 20,
  ZemBlendMode_Divide = 21,
  ZemBlendMode_Hue = 22,
  ZemBlendMode_Saturation = 23,
  ZemBlendMode_Color = 24,
  ZemBlendMode_Luminosity = 25,
  ZemBlendMode_Power = 26,
} ZemBlendMode;
// Also reads "darker-component" and "lighter-component".
ZEM_ENUMERATION_DECLARE(ZemBlendMode)

// Outside the table: as points. Reads only "pixels"; anything else is points.
typedef enum ZEM_ENUMERATION {
  ZemCoordinateUnit_Points = 0,
  ZemCoordinateUnit_Pixels = 1,
} ZemCoordinateUnit;
ZEM_ENUMERATION_DECLARE(ZemCoordinateUnit)
ZEM_ENUMERATION_DECLARE_ORDER(ZemCoordinateUnit)

// Outside the table: as none.
typedef enum ZEM_ENUMERATION {
  ZemCursor_None = 0,
  ZemCursor_Pointer = 1,
  ZemCursor_Crosshair = 2,
  ZemCursor_HandOpen = 3,
  ZemCursor_HandClosed = 4,
  ZemCursor_IBeam = 5,
  ZemCursor_Circle = 6,
} ZemCursor;
ZEM_ENUMERATION_DECLARE(ZemCursor)

// Outside the table: as left.
typedef enum ZEM_ENUMERATION {
  ZemHorizontalAlignment_Left = 0,
  ZemHorizontalAlignment_Center = 1,
  ZemHorizontalAlignment_Right = 2,
} ZemHorizontalAlignment;
ZEM_ENUMERATION_DECLARE(ZemHorizontalAlignment)
ZEM_ENUMERATION_DECLARE_ORDER(ZemHorizontalAlignment)

// Outside the table: as top.
typedef enum ZEM_ENUMERATION {
  ZemVerticalAlignment_Top = 0,
  ZemVerticalAlignment_Center = 1,
  ZemVerticalAlignment_Bottom = 2,
} ZemVerticalAlignment;
ZEM_ENUMERATION_DECLARE(ZemVerticalAlignment)
ZEM_ENUMERATION_DECLARE_ORDER(ZemVerticalAlignment)

// "8bpc", "16bpc", "32bpc", named "8 bits per channel" and so on. Outside
// the table: the empty keyword and "0 bits per channel".
ZEM_ENUMERATION_DECLARE(ZemImageColorDepth)

// Outside the table: empty.
ZEM_ENUMERATION_DECLARE(ZemImageWrapMode)

// Outside the table: as beginning. Reads only "end"; anything else is the
// beginning.
typedef enum ZEM_ENUMERATION {
  ZemListPosition_Beginning = 0,
  ZemListPosition_End = 1,
} ZemListPosition;
ZEM_ENUMERATION_DECLARE(ZemListPosition)

// Outside the table: as left.
typedef enum ZEM_ENUMERATION {
  ZemIconPosition_Left = 0,
  ZemIconPosition_Right = 1,
  ZemIconPosition_Above = 2,
  ZemIconPosition_Below = 3,
  ZemIconPosition_Behind = 4,
} ZemIconPosition;
ZEM_ENUMERATION_DECLARE(ZemIconPosition)
ZEM_ENUMERATION_EXTERN_C bool ZemIconPosition_areEqual(ZemIconPosition a, ZemIconPosition b);

// The value is the number of samples per pixel; the keywords are the JSON
// strings "off", "2", "4" and "8" (a JSON number reads as off). Outside the
// table: as off.
typedef enum ZEM_ENUMERATION {
  ZemMultisample_Off = 0,
  ZemMultisample_2 = 2,
  ZemMultisample_4 = 4,
  ZemMultisample_8 = 8,
} ZemMultisample;
ZEM_ENUMERATION_DECLARE(ZemMultisample)
ZEM_ENUMERATION_DECLARE_ORDER(ZemMultisample)

// The keywords are the symbols "=", "≠", "<", "≤", ">", "≥". Outside the
// table: as equal.
typedef enum ZEM_ENUMERATION {
  ZemNumberComparison_Equal = 0,
  ZemNumberComparison_NotEqual = 1,
  ZemNumberComparison_LessThan = 2,
  ZemNumberComparison_LessThanOrEqual = 3,
  ZemNumberComparison_GreaterThan = 4,
  ZemNumberComparison_GreaterThanOrEqual = 5,
} ZemNumberComparison;
ZEM_ENUMERATION_DECLARE(ZemNumberComparison)

// Outside the table: empty.
typedef enum ZEM_ENUMERATION {
  ZemLoopType_Loop = 0,
  ZemLoopType_Mirror = 1,
  ZemLoopType_None = 2,
} ZemLoopType;
ZEM_ENUMERATION_DECLARE(ZemLoopType)

// Outside the table: empty.
typedef enum ZEM_ENUMERATION {
  ZemModifierKey_Any = 0,
  ZemModifierKey_Command = 1,
  ZemModifierKey_Option = 2,
  ZemModifierKey_Control = 3,
  ZemModifierKey_Shift = 4,
  ZemModifierKey_None = 5,
} ZemModifierKey;
ZEM_ENUMERATION_DECLARE(ZemModifierKey)

// Outside the table: empty. Reads only "saturate"; anything else is wrap.
typedef enum ZEM_ENUMERATION {
  ZemWrapMode_Wrap = 0,
  ZemWrapMode_Saturate = 1,
} ZemWrapMode;
ZEM_ENUMERATION_DECLARE(ZemWrapMode)

#ifdef __cplusplus
extern "C" {
#endif

// True unless the cursor is none.
bool ZemCursor_isPopulated(ZemCursor cursor);

// Whether an event whose modifier word (platform/keys/modifiers.h) is `flags`
// satisfies the setting: any always; command, option, control and shift when
// that key is down, whatever else is; none when none of the four is down.
// Other values never match.
bool ZemModifierKey_doMacEventFlagsMatch(uint32_t flags, ZemModifierKey key);

#ifdef __cplusplus
}
#endif
