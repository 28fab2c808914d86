// The key table, the key type functions and key summaries.

#include "type/key.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/keys/keymap.h"
#include "type/contract.h"

namespace {

// One row of the table that ties a key to its keyword and virtual key code. A row has no key
// field: its position in kKeys is the ZemKey value, so rows must stay in the order of the
// enumeration in key.h. Row 66, for instance, is Return with code 0x24.
struct KeyEntry {
  const char *keyword;
  uint16_t virtualKeyCode;
};

// By key value; the codes do not ascend.
constexpr KeyEntry kKeys[] = {
    {"any", 0xFFFF},
    {"A", 0x00},
    {"S", 0x01},
    {"D", 0x02},
    {"F", 0x03},
    {"H", 0x04},
    {"G", 0x05},
    {"Z", 0x06},
    {"X", 0x07},
    {"C", 0x08},
    {"V", 0x09},
    {"B", 0x0B},
    {"Q", 0x0C},
    {"W", 0x0D},
    {"E", 0x0E},
    {"R", 0x0F},
    {"Y", 0x10},
    {"T", 0x11},
    {"1", 0x12},
    {"2", 0x13},
    {"3", 0x14},
    {"4", 0x15},
    {"6", 0x16},
    {"5", 0x17},
    {"Equal", 0x18},
    {"9", 0x19},
    {"7", 0x1A},
    {"Minus", 0x1B},
    {"8", 0x1C},
    {"0", 0x1D},
    {"RightBracket", 0x1E},
    {"O", 0x1F},
    {"U", 0x20},
    {"LeftBracket", 0x21},
    {"I", 0x22},
    {"P", 0x23},
    {"L", 0x25},
    {"J", 0x26},
    {"Quote", 0x27},
    {"K", 0x28},
    {"Semicolon", 0x29},
    {"Backslash", 0x2A},
    {"Comma", 0x2B},
    {"Slash", 0x2C},
    {"N", 0x2D},
    {"M", 0x2E},
    {"Period", 0x2F},
    {"Grave", 0x32},
    {"KeypadDecimal", 0x41},
    {"KeypadMultiply", 0x43},
    {"KeypadPlus", 0x45},
    {"KeypadClear", 0x47},
    {"KeypadDivide", 0x4B},
    {"KeypadEnter", 0x4C},
    {"KeypadMinus", 0x4E},
    {"KeypadEquals", 0x51},
    {"Keypad0", 0x52},
    {"Keypad1", 0x53},
    {"Keypad2", 0x54},
    {"Keypad3", 0x55},
    {"Keypad4", 0x56},
    {"Keypad5", 0x57},
    {"Keypad6", 0x58},
    {"Keypad7", 0x59},
    {"Keypad8", 0x5B},
    {"Keypad9", 0x5C},
    {"Return", 0x24},
    {"Tab", 0x30},
    {"Space", 0x31},
    {"Delete", 0x33},
    {"Escape", 0x35},
    {"Command", 0x37},
    {"Shift", 0x38},
    {"CapsLock", 0x39},
    {"Option", 0x3A},
    {"Control", 0x3B},
    {"RightShift", 0x3C},
    {"RightOption", 0x3D},
    {"RightControl", 0x3E},
    {"Function", 0x3F},
    {"F17", 0x40},
    {"VolumeUp", 0x48},
    {"VolumeDown", 0x49},
    {"Mute", 0x4A},
    {"F18", 0x4F},
    {"F19", 0x50},
    {"F20", 0x5A},
    {"F5", 0x60},
    {"F6", 0x61},
    {"F7", 0x62},
    {"F3", 0x63},
    {"F8", 0x64},
    {"F9", 0x65},
    {"F11", 0x67},
    {"F13", 0x69},
    {"F16", 0x6A},
    {"F14", 0x6B},
    {"F10", 0x6D},
    {"F12", 0x6F},
    {"F15", 0x71},
    {"Help", 0x72},
    {"Home", 0x73},
    {"PageUp", 0x74},
    {"ForwardDelete", 0x75},
    {"F4", 0x76},
    {"End", 0x77},
    {"F2", 0x78},
    {"PageDown", 0x79},
    {"F1", 0x7A},
    {"LeftArrow", 0x7B},
    {"RightArrow", 0x7C},
    {"DownArrow", 0x7D},
    {"UpArrow", 0x7E},
    {"Yen", 0x5D},
    {"Underscore", 0x5E},
    {"KeypadComma", 0x5F},
    {"Eisu", 0x66},
    {"Kana", 0x68},
};
// Comes to 118, for keys 0 to 117. It bounds the searches and index checks below, so a key added
// to the enumeration needs its row at the same position.
constexpr int32_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// Guards indexing of kKeys, since a ZemKey can hold a number that has no row.
bool isKnown(ZemKey key) { return key >= 0 && key < kKeyCount; }

// Keys whose summary is what they type.
bool isTranslated(ZemKey key) { return (key >= 1 && key <= 65) || (key >= 113 && key <= 117); }
// The comma key is tested by itself because its value, 115, lies apart from the other keypad keys
// at 48 to 65.
bool isKeypad(ZemKey key) { return (key >= 48 && key <= 65) || key == ZemKey_KeypadComma; }

// One character at or below the space: a control character or the space itself.
bool isSpaceOrControl(const std::string &text) { return text.size() == 1 && static_cast<unsigned char>(text[0]) <= 0x20; }

// The inverse of kKeys, filled at compile time so that a lookup by code needs no search. Slots
// that no row fills stay 0, which is ZemKey_Any; code 0x0A is one.
struct VirtualKeyTable {
  ZemKey byCode[128] = {};
  constexpr VirtualKeyTable() {
    // Starts at 1 because the code of "any", 0xFFFF, lies far outside the 128 slots. Any other row
    // with a code of 128 or more would stop the constant evaluation and so the build.
    for (int32_t key = 1; key < kKeyCount; ++key) byCode[kKeys[key].virtualKeyCode] = static_cast<ZemKey>(key);
  }
};
constexpr VirtualKeyTable kByCode;

}  // namespace

ZEM_MODULE_DETAILS(ZemKey, "{\"title\":\"Key\",\"description\":\"A key on the keyboard.\","
                           "\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"ZemText\"]}")

extern "C" {

ZemKey ZemKey_makeFromJson(json_object *js) {
  if (!json_object_is_type(js, json_type_string)) return ZemKey_Any;
  const char *text = json_object_get_string(js);
  // Compares whole keywords in key order; text that matches none falls through to any.
  for (int32_t key = 0; key < kKeyCount; ++key) {
    if (strcmp(kKeys[key].keyword, text) == 0) return static_cast<ZemKey>(key);
  }
  return ZemKey_Any;
}

json_object *ZemKey_getJson(ZemKey key) { return json_object_new_string(isKnown(key) ? kKeys[key].keyword : ""); }

// Tries what the key types without modifiers, then fixed keypad texts, then the keyword. With a
// layout that types "1" for Keypad1 the result is "Keypad 1"; with no layout it is the keyword
// "Keypad1".
char *ZemKey_getSummary(ZemKey key) {
  if (isTranslated(key)) {
    // A fresh state for each call, so a dead key pending elsewhere cannot alter the summary.
    uint32_t deadKeyState = 0;
    char *characters = ZemKey_getCharactersForMacVirtualKeyCode(kKeys[key].virtualKeyCode, 0, &deadKeyState);
    // The result is null without a keyboard layout; the empty text then leads to the fallbacks
    // below.
    std::string text = characters ? characters : "";
    free(characters);
    if (!text.empty() && !isSpaceOrControl(text)) {
      return zem::type::copySummary(((isKeypad(key) ? "Keypad " : "") + text).c_str());
    }
  }
  // Reached when the layout gives nothing printable. These three texts differ from the keywords,
  // which have no space.
  if (key == ZemKey_KeypadClear) return zem::type::copySummary("Keypad Clear");
  if (key == ZemKey_KeypadEnter) return zem::type::copySummary("Keypad Enter");
  if (key == ZemKey_KeypadComma) return zem::type::copySummary("Keypad ,");
  return zem::type::copySummary(isKnown(key) ? kKeys[key].keyword : "");
}

ZemKey ZemKey_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemKey_makeFromJson); }
char *ZemKey_getString(ZemKey key) { return zem::type::getString(key, ZemKey_getJson); }
void ZemKey_retain(ZemKey) {}
void ZemKey_release(ZemKey) {}

ZemList_ZemKey ZemKey_getAllowedValues(void) {
  // The new list holds no reference yet, so the caller retains it to keep it. Any comes first,
  // then the keys by value.
  ZemList_ZemKey list = ZemListCreate_ZemKey();
  for (int32_t key = 0; key < kKeyCount; ++key) ZemListAppendValue_ZemKey(list, static_cast<ZemKey>(key));
  return list;
}

ZemKey ZemKey_makeFromMacVirtualKeyCode(uint16_t virtualKeyCode) {
  // The bound protects the 128-slot table; 0x24 gives Return, while 0x0A and 200 both give any.
  return virtualKeyCode < 128 ? kByCode.byCode[virtualKeyCode] : ZemKey_Any;
}

bool ZemKey_doesMacVirtualKeyCodeMatch(uint16_t virtualKeyCode, ZemKey key) {
  return key == ZemKey_Any || key == ZemKey_makeFromMacVirtualKeyCode(virtualKeyCode);
}

char *ZemKey_getCharactersForMacVirtualKeyCode(uint16_t virtualKeyCode, uint64_t modifierFlags,
                                               uint32_t *deadKeyState) {
  std::string characters;
  // Only the low 32 bits of the modifier flags are passed on.
  if (!zem::keys::charactersForVirtualKeyCode(virtualKeyCode, static_cast<uint32_t>(modifierFlags), deadKeyState,
                                              &characters))
    return nullptr;
  // Allocated by strdup, so the caller releases it with free. A successful call that yields no
  // characters returns an empty text, not null.
  return strdup(characters.c_str());
}

}  // extern "C"
