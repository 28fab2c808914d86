#pragma once
// Characters for keys: the keyboard layout in use, as an xkbcommon keymap,
// and the translation of one key press into the text it types.
//
// With a display the keymap comes from the X server and is loaded again
// whenever the server's keymap changes; without one there is none until a
// caller names a layout, and translation gives nothing. Every function may
// be called from any thread.

#include <stdint.h>

#include <string>

namespace zem::keys {

// Uses the layout of these names (as "us", or "us" with variant "intl");
// false, leaving the keymap as it was, when xkbcommon has no such layout.
bool useKeymapFromNames(const char *layout, const char *variant);
// Uses a keymap written out in xkbcommon's text form.
bool useKeymapFromString(const char *keymapText);
// Loads the keymap of the X server's core keyboard over an XCB connection
// (xcb_connection_t*); false, leaving the keymap as it was, on failure.
bool useKeymapFromX11(void *xcbConnection);
void forgetKeymap();
bool hasKeymap();

// The layout group (which of several configured layouts types) that the
// last key event reported.
void setLayoutGroup(uint32_t group);

// What the key at this X keycode types with these modifier flags
// (platform/keys/modifiers.h: Shift, Caps Lock, Control and Option count).
// A dead key types nothing and is remembered in *deadKeyState (0 is a fresh
// state) until a later key completes it: a dead acute and then "e" type
// "é"; a dead key that composes with nothing types its accent and then the
// key. False when there is no keymap; otherwise the text, possibly empty.
bool charactersForKey(uint32_t xKeycode, uint32_t modifierFlags, uint32_t *deadKeyState, std::string *characters);
// The same for the key at this virtual key code (platform/keys/keycodes.h);
// a key that never reaches the X server types nothing in any layout.
bool charactersForVirtualKeyCode(uint16_t virtualKeyCode, uint32_t modifierFlags, uint32_t *deadKeyState,
                                 std::string *characters);

}  // namespace zem::keys
