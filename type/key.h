#pragma once
// ZemKey: one key of the keyboard, by its position. 0 is "any", which every
// key matches; 1 to 117 name keys. The JSON form is the keyword ("UpArrow"),
// read case-sensitively: anything else reads as any.
//
// Each key value stands for one virtual key code (the table in key.cc), and
// through it for one X keycode (platform/keys/keycodes.h). Letter, digit and
// punctuation keys are named by where they sit on a US keyboard; what they
// type depends on the layout, which the summary shows ("a" for A on a US
// layout).

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/enumerations.h"
#include "type/list/list.h"

typedef enum ZEM_ENUMERATION {
  ZemKey_Any = 0,
  ZemKey_A = 1,
  ZemKey_S = 2,
  ZemKey_D = 3,
  ZemKey_F = 4,
  ZemKey_H = 5,
  ZemKey_G = 6,
  ZemKey_Z = 7,
  ZemKey_X = 8,
  ZemKey_C = 9,
  ZemKey_V = 10,
  ZemKey_B = 11,
  ZemKey_Q = 12,
  ZemKey_W = 13,
  ZemKey_E = 14,
  ZemKey_R = 15,
  ZemKey_Y = 16,
  ZemKey_T = 17,
  ZemKey_1 = 18,
  ZemKey_2 = 19,
  ZemKey_3 = 20,
  ZemKey_4 = 21,
  ZemKey_6 = 22,
  ZemKey_5 = 23,
  ZemKey_Equal = 24,
  ZemKey_9 = 25,
  ZemKey_7 = 26,
  ZemKey_Minus = 27,
  ZemKey_8 = 28,
  ZemKey_0 = 29,
  ZemKey_RightBracket = 30,
  ZemKey_O = 31,
  ZemKey_U = 32,
  ZemKey_LeftBracket = 33,
  ZemKey_I = 34,
  ZemKey_P = 35,
  ZemKey_L = 36,
  ZemKey_J = 37,
  ZemKey_Quote = 38,
  ZemKey_K = 39,
  ZemKey_Semicolon = 40,
  ZemKey_Backslash = 41,
  ZemKey_Comma = 42,
  ZemKey_Slash = 43,
  ZemKey_N = 44,
  ZemKey_M = 45,
  ZemKey_Period = 46,
  ZemKey_Grave = 47,
  ZemKey_KeypadDecimal = 48,
  ZemKey_KeypadMultiply = 49,
  ZemKey_KeypadPlus = 50,
  ZemKey_KeypadClear = 51,
  ZemKey_KeypadDivide = 52,
  ZemKey_KeypadEnter = 53,
  ZemKey_KeypadMinus = 54,
  ZemKey_KeypadEquals = 55,
  ZemKey_Keypad0 = 56,
  ZemKey_Keypad1 = 57,
  ZemKey_Keypad2 = 58,
  ZemKey_Keypad3 = 59,
  ZemKey_Keypad4 = 60,
  ZemKey_Keypad5 = 61,
  ZemKey_Keypad6 = 62,
  ZemKey_Keypad7 = 63,
  ZemKey_Keypad8 = 64,
  ZemKey_Keypad9 = 65,
  ZemKey_Return = 66,
  ZemKey_Tab = 67,
  ZemKey_Space = 68,
  ZemKey_Delete = 69,
  ZemKey_Escape = 70,
  ZemKey_Command = 71,
  ZemKey_Shift = 72,
  ZemKey_CapsLock = 73,
  ZemKey_Option = 74,
  ZemKey_Control = 75,
  ZemKey_RightShift = 76,
  ZemKey_RightOption = 77,
  ZemKey_RightControl = 78,
  ZemKey_Function = 79,
  ZemKey_F17 = 80,
  ZemKey_VolumeUp = 81,
  ZemKey_VolumeDown = 82,
  ZemKey_Mute = 83,
  ZemKey_F18 = 84,
  ZemKey_F19 = 85,
  ZemKey_F20 = 86,
  ZemKey_F5 = 87,
  ZemKey_F6 = 88,
  ZemKey_F7 = 89,
  ZemKey_F3 = 90,
  ZemKey_F8 = 91,
  ZemKey_F9 = 92,
  ZemKey_F11 = 93,
  ZemKey_F13 = 94,
  ZemKey_F16 = 95,
  ZemKey_F14 = 96,
  ZemKey_F10 = 97,
  ZemKey_F12 = 98,
  ZemKey_F15 = 99,
  ZemKey_Help = 100,
  ZemKey_Home = 101,
  ZemKey_PageUp = 102,
  ZemKey_ForwardDelete = 103,
  ZemKey_F4 = 104,
  ZemKey_End = 105,
  ZemKey_F2 = 106,
  ZemKey_PageDown = 107,
  ZemKey_F1 = 108,
  ZemKey_LeftArrow = 109,
  ZemKey_RightArrow = 110,
  ZemKey_DownArrow = 111,
  ZemKey_UpArrow = 112,
  ZemKey_Yen = 113,
  ZemKey_Underscore = 114,
  ZemKey_KeypadComma = 115,
  ZemKey_Eisu = 116,
  ZemKey_Kana = 117,
} ZemKey;
// A value outside 0 to 117 writes the empty keyword.
ZEM_ENUMERATION_DECLARE(ZemKey)

#ifdef __cplusplus
extern "C" {
#endif

// The key at this virtual key code; 0 (any) for a code without one.
ZemKey ZemKey_makeFromMacVirtualKeyCode(uint16_t virtualKeyCode);
// True when the key is any or is the key at this code; so any matches every
// code, also codes that name no key.
bool ZemKey_doesMacVirtualKeyCodeMatch(uint16_t virtualKeyCode, ZemKey key);
// What the key at this code types in the current keyboard layout with these
// modifier flags (platform/keys/modifiers.h), as a new UTF-8 text the caller
// frees; dead keys wait in *deadKeyState (0 when fresh) and compose with the
// next key. Null when there is no keyboard layout (no display).
char *ZemKey_getCharactersForMacVirtualKeyCode(uint16_t virtualKeyCode, uint64_t modifierFlags,
                                               uint32_t *deadKeyState);

#ifdef __cplusplus
}
#endif
