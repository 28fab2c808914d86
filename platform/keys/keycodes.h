#pragma once
// Key codes: the physical key positions that key values name (the platform
// virtual key codes of the key table) and the X keycodes of the same
// positions (the Linux input-event code plus 8). Letters and digits are
// named by where they sit on a US keyboard, whatever the layout prints on them.

#include <stdint.h>

namespace zem::keys {

// A code that names no key: it matches only the "any" key.
inline constexpr uint16_t kNoVirtualKeyCode = 0xFFFF;

// The virtual key code of the key at this X keycode, or kNoVirtualKeyCode.
uint16_t virtualKeyCodeFromXKeycode(uint32_t xKeycode);
// The X keycode of the key with this virtual key code, or 0 when X has none
// (the Function key never reaches the X server).
uint32_t xKeycodeFromVirtualKeyCode(uint16_t virtualKeyCode);

// Keys whose characters depend on Num Lock, which are translated with it on.
bool isKeypadXKeycode(uint32_t xKeycode);

}  // namespace zem::keys
