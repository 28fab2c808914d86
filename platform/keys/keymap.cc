/*
 * Turns one key press into text with xkbcommon. A loader puts a keymap in the shared slot; a
 * translation builds a short-lived keyboard state from it, reads the key's keysym, and either
 * takes the key's own text or runs it with the pending dead keys through the locale's compose
 * table. Pending dead keys live in the caller's integer, so separate callers do not mix. Functions
 * whose names end in Locked expect the lock to be held already, and it is not recursive.
 */
#include "platform/keys/keymap.h"

#include <stdlib.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <mutex>

#include "platform/keys/keycodes.h"
#include "platform/keys/modifiers.h"

namespace zem::keys {
namespace {

// xkbcommon counts its references without atomics, so every use of the
// context, keymap and compose table happens under this one lock.
std::mutex keymapMutex;
xkb_context *context = nullptr;
xkb_keymap *keymap = nullptr;
xkb_compose_table *composeTable = nullptr;
bool composeTableTried = false;
bool x11ExtensionReady = false;
std::atomic<uint32_t> layoutGroup{0};

xkb_context *contextLocked() {
  if (!context) context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  return context;
}

// Takes over the caller's reference to the replacement, or clears the slot when it is null. The
// loaders call it only once a new keymap exists, which is how a failed load leaves the old one in
// use.
void replaceKeymapLocked(xkb_keymap *replacement) {
  if (keymap) xkb_keymap_unref(keymap);
  keymap = replacement;
}

// The compose sequences of the user's locale (xkbcommon reads "C" as
// en_US.UTF-8), made on first need; null when the locale has none.
xkb_compose_table *composeTableLocked() {
  if (composeTableTried) return composeTable;
  // Set before the attempt, so a failure is not repeated on every accent; later changes to the
  // environment have no effect.
  composeTableTried = true;
  const char *locale = nullptr;
  for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *value = getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  if (contextLocked()) {
    composeTable = xkb_compose_table_new_from_locale(context, locale ? locale : "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  return composeTable;
}

// The dead-key state holds up to four dead keys, one byte each, the first in
// the lowest byte: the keysym's offset from the first dead keysym, plus 1.
constexpr xkb_keysym_t kFirstDeadKeysym = 0xfe50;
constexpr xkb_keysym_t kLastDeadKeysym = 0xfe93;
constexpr int kMostDeadKeys = 4;

bool isDeadKeysym(xkb_keysym_t keysym) { return keysym >= kFirstDeadKeysym && keysym <= kLastDeadKeysym; }

// The first range includes Caps Lock along with Shift, Control and Alt, the second the level
// shifts such as AltGr. Mode_switch and Num_Lock lie outside both and need their own tests.
bool isModifierKeysym(xkb_keysym_t keysym) {
  return (keysym >= XKB_KEY_Shift_L && keysym <= XKB_KEY_Hyper_R) ||
         (keysym >= XKB_KEY_ISO_Lock && keysym <= XKB_KEY_ISO_Level5_Lock) || keysym == XKB_KEY_Mode_switch ||
         keysym == XKB_KEY_Num_Lock;
}

// Reads bytes from the lowest up and stops at the first that is zero or beyond the last dead
// keysym, so whatever the caller's state holds, the keysyms given are dead keys. For 0x0201 it
// gives 0xfe50, then 0xfe51, and returns 2; entries past the count stay unset.
int unpackDeadKeys(uint32_t state, xkb_keysym_t (&keysyms)[kMostDeadKeys]) {
  int count = 0;
  for (; count < kMostDeadKeys; ++count) {
    uint32_t offset = (state >> (8 * count)) & 0xff;
    if (offset == 0 || kFirstDeadKeysym + offset - 1 > kLastDeadKeysym) break;
    keysyms[count] = kFirstDeadKeysym + offset - 1;
  }
  return count;
}

// The plus 1 keeps the first dead keysym from packing as 0, which means no key: 0xfe50 and 0xfe51
// become 1 and 2, giving 0x0201.
uint32_t packDeadKeys(const xkb_keysym_t *keysyms, int count) {
  uint32_t state = 0;
  for (int i = 0; i < count && i < kMostDeadKeys; ++i) state |= (keysyms[i] - kFirstDeadKeysym + 1) << (8 * i);
  return state;
}

void appendUtf8(xkb_compose_state *compose, std::string *out) {
  char buffer[64];
  int length = xkb_compose_state_get_utf8(compose, buffer, sizeof buffer);
  // The returned length is the full one even when the buffer was too small, so a text of 64 bytes
  // or more is left out whole rather than cut inside a character.
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) out->append(buffer, static_cast<size_t>(length));
}

// The accent a dead key stands for on its own: what it composes with a space.
void appendSpacingForm(xkb_compose_table *table, xkb_keysym_t deadKeysym, std::string *out) {
  if (!table) return;
  xkb_compose_state *compose = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
  if (!compose) return;
  xkb_compose_state_feed(compose, deadKeysym);
  xkb_compose_state_feed(compose, XKB_KEY_space);
  if (xkb_compose_state_get_status(compose) == XKB_COMPOSE_COMPOSED) appendUtf8(compose, out);
  xkb_compose_state_unref(compose);
}

// The state must already have its modifiers set. xkbcommon applies Control here, so Control with C
// gives the character U+0003.
void appendKeyText(xkb_state *state, uint32_t xKeycode, std::string *out) {
  char buffer[64];
  int length = xkb_state_key_get_utf8(state, xKeycode, buffer, sizeof buffer);
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) out->append(buffer, static_cast<size_t>(length));
}

xkb_mod_mask_t modMask(xkb_keymap *map, const char *name) {
  xkb_mod_index_t index = xkb_keymap_mod_get_index(map, name);
  return index == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << index);
}

}  // namespace

bool useKeymapFromNames(const char *layout, const char *variant) {
  std::lock_guard lock(keymapMutex);
  if (!contextLocked()) return false;
  xkb_rule_names names{};
  names.layout = layout;
  names.variant = variant;
  xkb_keymap *made = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!made) return false;
  replaceKeymapLocked(made);
  return true;
}

bool useKeymapFromString(const char *keymapText) {
  if (!keymapText) return false;
  std::lock_guard lock(keymapMutex);
  if (!contextLocked()) return false;
  xkb_keymap *made =
      xkb_keymap_new_from_string(context, keymapText, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!made) return false;
  replaceKeymapLocked(made);
  return true;
}

bool useKeymapFromX11(void *xcbConnection) {
  auto *connection = static_cast<xcb_connection_t *>(xcbConnection);
  if (!connection) return false;
  std::lock_guard lock(keymapMutex);
  if (!contextLocked()) return false;
  // Done until it succeeds once; a failure is tried again at the next load.
  if (!x11ExtensionReady) {
    x11ExtensionReady = xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                    XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                                    nullptr, nullptr, nullptr, nullptr) != 0;
    if (!x11ExtensionReady) return false;
  }
  int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return false;
  xkb_keymap *made = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!made) return false;
  replaceKeymapLocked(made);
  return true;
}

void forgetKeymap() {
  std::lock_guard lock(keymapMutex);
  replaceKeymapLocked(nullptr);
}

bool hasKeymap() {
  std::lock_guard lock(keymapMutex);
  return keymap != nullptr;
}

void setLayoutGroup(uint32_t group) { layoutGroup.store(group, std::memory_order_relaxed); }

// Where acute is a dead key, pressing it takes the state from 0 to 2 and gives no text; an "e"
// with that state then gives "é" and sets it back to 0. On false the text is empty and the
// dead-key state untouched.
bool charactersForKey(uint32_t xKeycode, uint32_t modifierFlags, uint32_t *deadKeyState, std::string *characters) {
  characters->clear();
  std::lock_guard lock(keymapMutex);
  if (!keymap) return false;
  xkb_state *state = xkb_state_new(keymap);
  if (!state) return false;

  xkb_mod_mask_t held = 0, locked = 0;
  if (modifierFlags & ZemModifierFlag_Shift) held |= modMask(keymap, XKB_MOD_NAME_SHIFT);
  if (modifierFlags & ZemModifierFlag_Control) held |= modMask(keymap, XKB_MOD_NAME_CTRL);
  if (modifierFlags & ZemModifierFlag_Option) held |= modMask(keymap, XKB_MOD_NAME_ALT);
  if (modifierFlags & ZemModifierFlag_CapsLock) locked |= modMask(keymap, XKB_MOD_NAME_CAPS);
  // The keypad types its digits whatever the state of Num Lock.
  if (isKeypadXKeycode(xKeycode)) locked |= modMask(keymap, XKB_MOD_NAME_NUM);
  // Held modifiers go in as pressed, Caps Lock and Num Lock as locked. The state is new for each
  // call, so no modifier carries over from earlier keys.
  xkb_state_update_mask(state, held, 0, locked, 0, 0, layoutGroup.load(std::memory_order_relaxed));

  xkb_keysym_t keysym = xkb_state_key_get_one_sym(state, xKeycode);
  uint32_t unused = 0;
  uint32_t &dead = deadKeyState ? *deadKeyState : unused;
  xkb_keysym_t pending[kMostDeadKeys];
  int pendingCount = unpackDeadKeys(dead, pending);

  if (keysym == XKB_KEY_NoSymbol || isModifierKeysym(keysym)) {
    // Modifiers type nothing and leave a pending accent waiting.
  } else if (pendingCount == 0 && !isDeadKeysym(keysym)) {
    appendKeyText(state, xKeycode, characters);
  } else {
    xkb_compose_table *table = composeTableLocked();
    xkb_compose_state *compose = table ? xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS) : nullptr;
    // Cancelled is the start value so that, with no compose state, an ordinary key after an accent
    // reaches the last branch and is typed.
    enum xkb_compose_status status = XKB_COMPOSE_CANCELLED;
    if (compose) {
      for (int i = 0; i < pendingCount; ++i) xkb_compose_state_feed(compose, pending[i]);
      xkb_compose_state_feed(compose, keysym);
      status = xkb_compose_state_get_status(compose);
    } else if (isDeadKeysym(keysym) && pendingCount < kMostDeadKeys) {
      status = XKB_COMPOSE_COMPOSING;  // without sequences, accents just wait
    }
    // Only dead keys can be packed, so an unfinished sequence whose latest key is not one ends in
    // the last branch. So does a fifth accent that completes nothing: the four before it are
    // flushed and it starts a new wait.
    if (status == XKB_COMPOSE_COMPOSING && isDeadKeysym(keysym) && pendingCount < kMostDeadKeys) {
      pending[pendingCount++] = keysym;
      dead = packDeadKeys(pending, pendingCount);
    } else if (status == XKB_COMPOSE_COMPOSED) {
      appendUtf8(compose, characters);
      dead = 0;
    } else {
      // The accents compose with nothing: they are typed as they are, then
      // the key, or the key begins a new wait when it is an accent itself.
      for (int i = 0; i < pendingCount; ++i) appendSpacingForm(table, pending[i], characters);
      if (isDeadKeysym(keysym)) {
        dead = packDeadKeys(&keysym, 1);
      } else {
        dead = 0;
        appendKeyText(state, xKeycode, characters);
      }
    }
    if (compose) xkb_compose_state_unref(compose);
  }
  xkb_state_unref(state);
  return true;
}

bool charactersForVirtualKeyCode(uint16_t virtualKeyCode, uint32_t modifierFlags, uint32_t *deadKeyState,
                                 std::string *characters) {
  uint32_t xKeycode = xKeycodeFromVirtualKeyCode(virtualKeyCode);
  // A key such as 0x3F has no X keycode: it leaves the dead-key state alone, and the result still
  // tells whether there is a keymap. No lock is held here, since hasKeymap and charactersForKey
  // each take it themselves.
  if (xKeycode == 0) {
    characters->clear();
    return hasKeymap();
  }
  return charactersForKey(xKeycode, modifierFlags, deadKeyState, characters);
}

}  // namespace zem::keys
