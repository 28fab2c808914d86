#include "library/keyboard.h"

#include <unicode/uchar.h>

#include <memory>
#include <string>
#include <utility>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/input_view.h"
#include "platform/input/input.h"
#include "platform/keys/keycodes.h"
#include "platform/keys/keymap.h"
#include "platform/keys/modifiers.h"

using zem::input::Event;

namespace {

namespace input = zem::input;

// What the handlers of one context share with it. Touched on the main thread.
struct KeyboardState {
  // Dead keys carried from one press to the next, for the life of the context.
  uint32_t deadKeyState = 0;
};

}  // namespace

struct ZemKeyboardInternal {
  input::Monitor monitor = 0;
  std::shared_ptr<KeyboardState> state = std::make_shared<KeyboardState>();
  // The window the monitor uses, held until it is removed.
  const void *heldWindow = nullptr;
};

namespace {

// With a window, only its own keys count, or every key while it is full screen.
bool concernsWindow(const Event &event, ZemWindowReference window) {
  if (!window) return true;
  ZemInputView view;
  if (!ZemInputView_ofWindow(window, &view)) return false;
  return event.toplevel == view.toplevel || view.fullScreen;
}

// The flag a modifier key sets; 0 for every other key.
ZemModifierFlags flagOfKey(ZemKey key) {
  switch (key) {
    case ZemKey_Command: return ZemModifierFlag_Command;
    case ZemKey_Shift: case ZemKey_RightShift: return ZemModifierFlag_Shift;
    case ZemKey_CapsLock: return ZemModifierFlag_CapsLock;
    case ZemKey_Option: case ZemKey_RightOption: return ZemModifierFlag_Option;
    case ZemKey_Control: case ZemKey_RightControl: return ZemModifierFlag_Control;
    case ZemKey_Function: return ZemModifierFlag_Function;
    default: return 0;
  }
}

void handleButton(const Event &event, ZemKeyboardButtonTrigger pressed, ZemKeyboardButtonTrigger released,
                  ZemWindowReference window, ZemKey key, ZemModifierKey modifierKey, bool repeatWhenHeld) {
  bool keyDown = event.type == input::KeyDown;
  bool notRepeat = event.type == input::FlagsChanged || !event.isRepeat;
  if (!concernsWindow(event, window)) return;
  if (!ZemKey_doesMacVirtualKeyCodeMatch(zem::keys::virtualKeyCodeFromXKeycode(event.keycode), key)) return;
  if (!notRepeat && !repeatWhenHeld) return;
  bool modifierDown = event.type == input::FlagsChanged && (event.modifierFlags & flagOfKey(key));
  if (!modifierDown && !ZemModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey)) return;
  ZemKeyboardButtonTrigger trigger = keyDown || modifierDown ? pressed : released;
  if (trigger) trigger();
}

// The sets of white space and line breaks that end words and lines.
bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isWhitespaceOrNewline(char32_t c) {
  if (c == 0x09 || isNewline(c)) return true;
  int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}
constexpr char32_t kBackspace = 0x08;

// One character, as a new text.
ZemText textOf(const std::string &utf8) { return ZemText_make(utf8.c_str()); }

// The UTF-8 characters of a well-formed text, one at a time.
size_t nextCharacter(const std::string &text, size_t at, char32_t *character) {
  auto byte = static_cast<unsigned char>(text[at]);
  size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  if (at + length > text.size()) length = text.size() - at;
  char32_t c = length == 1 ? byte : byte & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  *character = c;
  return length;
}

void removeLastCharacter(std::string &text) {
  while (!text.empty()) {
    auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xC0) != 0x80) return;  // the first byte of the character
  }
}

struct Typing {
  ZemKeyboardTextTrigger line, word, character;
  ZemWindowReference window;
  std::shared_ptr<KeyboardState> state;
  std::string typedWord, typedLine;

  void handle(const Event &event) {
    if (!concernsWindow(event, window)) return;
    std::string characters;
    if (!zem::keys::charactersForKey(event.keycode, event.modifierFlags, &state->deadKeyState, &characters)) return;
    for (size_t at = 0; at < characters.size();) {
      char32_t c;
      size_t length = nextCharacter(characters, at, &c);
      std::string one = characters.substr(at, length);
      at += length;
      if (character) character(textOf(one));
      if (isWhitespaceOrNewline(c)) {
        if (!typedWord.empty()) {
          if (word) word(textOf(typedWord));
          typedWord.clear();
        }
      } else if (c == kBackspace) {
        removeLastCharacter(typedWord);
      } else {
        typedWord += one;
      }
      if (isNewline(c)) {
        if (line) line(textOf(typedLine));
        typedLine.clear();
      } else if (c == kBackspace) {
        removeLastCharacter(typedLine);
      } else {
        typedLine += one;
      }
    }
  }
};

}  // namespace

extern "C" {

ZemKeyboard ZemKeyboard_make(void) {
  ZemInputView_prepareInput();
  auto *keyboard = new ZemKeyboardInternal;
  ZemRegister(keyboard, +[](void *pointer) { delete static_cast<ZemKeyboardInternal *>(pointer); });
  return keyboard;
}

void ZemKeyboard_startListeningForButtons(ZemKeyboard keyboard, ZemKeyboardButtonTrigger pressedTrigger,
                                          ZemKeyboardButtonTrigger releasedTrigger, ZemWindowReference window, ZemKey key,
                                          ZemModifierKey modifierKey, bool repeatWhenHeld) {
  if (!keyboard) return;
  ZemInputView_releaseWindow(std::exchange(keyboard->heldWindow, ZemInputView_holdWindow(window)));
  constexpr input::EventMask kMask = 0x1c00;  // key down, key up, flags changed
  keyboard->monitor = input::addMonitor(kMask, [=](const Event &event) {
    handleButton(event, pressedTrigger, releasedTrigger, window, key, modifierKey, repeatWhenHeld);
  });
}

void ZemKeyboard_startListeningForTyping(ZemKeyboard keyboard, ZemKeyboardTextTrigger typedLineTrigger,
                                         ZemKeyboardTextTrigger typedWordTrigger,
                                         ZemKeyboardTextTrigger typedCharacterTrigger, ZemWindowReference window) {
  if (!keyboard) return;
  ZemInputView_releaseWindow(std::exchange(keyboard->heldWindow, ZemInputView_holdWindow(window)));
  auto typing = std::make_shared<Typing>();
  typing->line = typedLineTrigger;
  typing->word = typedWordTrigger;
  typing->character = typedCharacterTrigger;
  typing->window = window;
  typing->state = keyboard->state;
  constexpr input::EventMask kMask = 0x400;  // key down
  keyboard->monitor = input::addMonitor(kMask, [typing](const Event &event) { typing->handle(event); });
}

void ZemKeyboard_stopListening(ZemKeyboard keyboard) {
  if (!keyboard) return;
  // The word and line typed so far go with the monitor's handler.
  ZemApp_executeOnMainThread([keyboard] {
    if (!keyboard->monitor) return;
    input::removeMonitor(keyboard->monitor);
    keyboard->monitor = 0;
  });
  // No handler can use the window any more.
  ZemInputView_releaseWindow(std::exchange(keyboard->heldWindow, nullptr));
}

}  // extern "C"
