#pragma once
// The keyboard listener: presses and releases of one key, or the characters,
// words and lines typed, handed to trigger functions on the main thread.
// Listening never takes an event from the application.
//
// A window argument is a ZemWindowReference, or null for any window; with a
// window, keys typed into the application's other windows are ignored unless
// the window is full screen.

#include <stdbool.h>

#include "type/enumerations.h"
#include "type/key.h"
#include "type/text.h"

typedef struct ZemKeyboardInternal *ZemKeyboard;
typedef void (*ZemKeyboardButtonTrigger)(void);
typedef void (*ZemKeyboardTextTrigger)(ZemText text);

extern "C" {

// A new idle listener context, registered with the heap service and not yet
// retained. Brings up the application's toolkit first.
ZemKeyboard ZemKeyboard_make(void);

// Presses and releases of the key (any key for ZemKey_Any) with the modifier
// keys matching. A modifier key (Command, Shift, Caps Lock, Option, Control
// and their right-hand twins) reports pressed when its flag comes on and
// released when it goes off; a held key repeats its press only with
// `repeatWhenHeld`.
void ZemKeyboard_startListeningForButtons(ZemKeyboard keyboard, ZemKeyboardButtonTrigger pressedTrigger,
                                          ZemKeyboardButtonTrigger releasedTrigger, void *window, ZemKey key,
                                          ZemModifierKey modifierKey, bool repeatWhenHeld);
// Every character typed (one text per character, dead keys composed), every
// word when white space ends it, and every line when a line break ends it;
// backspace takes the last character back from the word and the line. Each
// trigger gets a new text that nobody holds yet.
void ZemKeyboard_startListeningForTyping(ZemKeyboard keyboard, ZemKeyboardTextTrigger typedLineTrigger,
                                         ZemKeyboardTextTrigger typedWordTrigger,
                                         ZemKeyboardTextTrigger typedCharacterTrigger, void *window);
// Removes the monitor on the main thread and forgets the word and line typed
// so far. After it returns no trigger of this listener is called.
void ZemKeyboard_stopListening(ZemKeyboard keyboard);

}  // extern "C"
