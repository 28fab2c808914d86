#pragma once
// The modifier word of keyboard and mouse events: one bit per modifier key
// held down while the event happened. The keyboard and mouse layer fills it
// from the toolkit's state; node classes test it against their modifier-key
// setting. Other bits (Caps Lock, Function, device-specific ones) may be set
// and never matter to that test.

#include <stdint.h>

typedef uint32_t ZemModifierFlags;

enum {
  ZemModifierFlag_CapsLock = 0x10000,  // bit 16: the lock is on
  ZemModifierFlag_Shift = 0x20000,     // bit 17
  ZemModifierFlag_Control = 0x40000,   // bit 18
  ZemModifierFlag_Option = 0x80000,    // bit 19: Alt on most keyboards
  ZemModifierFlag_Command = 0x100000,  // bit 20: Super (the logo key)
  ZemModifierFlag_Function = 0x800000, // bit 23: never set here, since the Fn key never reaches X
};
