// The keyboard listener, on a private X server.

#include "library/keyboard.h"

#include <xkbcommon/xkbcommon.h>

#include <regex>

#include "framework/heap.h"
#include "platform/keys/keymap.h"
#include "tests/library/input_fixture.h"

namespace {

using namespace zem::test;

std::mutex recordedMutex;
std::vector<std::string> recorded;

void record(std::string what) {
  std::lock_guard lock(recordedMutex);
  recorded.push_back(std::move(what));
}
std::vector<std::string> takeRecorded() {
  std::lock_guard lock(recordedMutex);
  return std::exchange(recorded, {});
}

void pressed() { record("pressed"); }
void released() { record("released"); }

// The texts are new: the trigger drops them after reading.
void takeText(const char *kind, ZemText text) {
  record(std::string(kind) + ":" + (text ? text : "(null)"));
  ZemRetain(text);
  ZemRelease(text);
}
void typedLine(ZemText text) { takeText("line", text); }
void typedWord(ZemText text) { takeText("word", text); }
void typedCharacter(ZemText text) { takeText("char", text); }

struct KeyboardTest : ::testing::Test {
  KeyboardTest() {
    TestWindow::connect();
    takeRecorded();
    keyboard = ZemKeyboard_make();
    ZemRetain(keyboard);
    EXPECT_TRUE(zem::keys::useKeymapFromNames("us", ""));
  }
  ~KeyboardTest() override {
    ZemKeyboard_stopListening(keyboard);
    ZemRelease(keyboard);
  }
  ZemKeyboard keyboard;
  TestWindow window;
};

TEST_F(KeyboardTest, AHeldKeyRepeatsItsPressOnlyWhenAsked) {
  ZemKeyboard repeating = ZemKeyboard_make();
  ZemRetain(repeating);
  ZemKeyboard_startListeningForButtons(keyboard, pressed, released, window.reference(), ZemKey_UpArrow,
                                       ZemModifierKey_Any, false);
  putKey(window.toplevel(), GDK_KEY_PRESS, kKeyUp);
  putKey(window.toplevel(), GDK_KEY_PRESS, kKeyUp);
  putKey(window.toplevel(), GDK_KEY_PRESS, kKeyUp);
  putKey(window.toplevel(), GDK_KEY_RELEASE, kKeyUp);
  tap(window.toplevel(), kKeyA);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"pressed", "released"}));

  ZemKeyboard_stopListening(keyboard);
  ZemKeyboard_startListeningForButtons(repeating, pressed, released, window.reference(), ZemKey_UpArrow,
                                       ZemModifierKey_Any, true);
  putKey(window.toplevel(), GDK_KEY_PRESS, kKeyUp);
  putKey(window.toplevel(), GDK_KEY_PRESS, kKeyUp);
  // Losing the focus forgets which keys are down.
  putFocus(window.toplevel(), false);
  putKey(window.toplevel(), GDK_KEY_PRESS, kKeyUp);
  putKey(window.toplevel(), GDK_KEY_RELEASE, kKeyUp);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"pressed", "pressed", "pressed", "released"}));
  ZemKeyboard_stopListening(repeating);
  ZemRelease(repeating);
}

// A listener holds the window it was given until it stops: the window's
// other holders may all let it go (a node's window port taking a new value)
// while its keys still come, and the listener still answers them.
TEST_F(KeyboardTest, AListenerHoldsItsWindowUntilItStops) {
  for (bool typing : {false, true}) {
    int freedBefore = HeapTestWindow::freed().load();
    TestWindow *held = HeapTestWindow::make();
    ZemKeyboard listener = ZemKeyboard_make();
    ZemRetain(listener);
    if (typing)
      ZemKeyboard_startListeningForTyping(listener, nullptr, nullptr, typedCharacter, held->reference());
    else
      ZemKeyboard_startListeningForButtons(listener, pressed, nullptr, held->reference(), ZemKey_A,
                                           ZemModifierKey_Any, false);
    ZemRelease(held);  // the last holder but the listener
    ASSERT_EQ(HeapTestWindow::freed().load(), freedBefore) << "freed while listened to";
    tap(held->toplevel(), kKeyA);
    EXPECT_EQ(takeRecorded(), std::vector<std::string>{typing ? "char:a" : "pressed"});
    ZemKeyboard_stopListening(listener);
    EXPECT_EQ(HeapTestWindow::freed().load(), freedBefore + 1) << "still held once stopped";
    ZemRelease(listener);
  }
}

TEST_F(KeyboardTest, ModifierKeysReportTheirFlagComingAndGoing) {
  struct Case {
    ZemKey key;
    ZemModifierKey modifierKey;
    std::vector<std::string> expected;
  } cases[] = {
      {ZemKey_Shift, ZemModifierKey_Any, {"pressed", "released"}},
      // Letting go, the flags no longer include Shift: nothing is reported.
      {ZemKey_Shift, ZemModifierKey_Shift, {"pressed"}},
      // Any key: Shift going down is no press of "any", so it is a release.
      {ZemKey_Any, ZemModifierKey_Any, {"released", "released"}},
      {ZemKey_RightShift, ZemModifierKey_Any, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    ZemKeyboard_startListeningForButtons(keyboard, pressed, released, window.reference(), c.key, c.modifierKey, false);
    putKey(window.toplevel(), GDK_KEY_PRESS, kKeyShiftL, 0);
    putKey(window.toplevel(), GDK_KEY_RELEASE, kKeyShiftL, GDK_SHIFT_MASK);
    EXPECT_EQ(takeRecorded(), c.expected);
    ZemKeyboard_stopListening(keyboard);
  }
  // With both Shift keys down, letting one go leaves the flag on.
  ZemKeyboard_startListeningForButtons(keyboard, pressed, released, window.reference(), ZemKey_Shift,
                                       ZemModifierKey_Shift, false);
  putKey(window.toplevel(), GDK_KEY_PRESS, kKeyShiftR, 0);
  putKey(window.toplevel(), GDK_KEY_PRESS, kKeyShiftL, GDK_SHIFT_MASK);
  putKey(window.toplevel(), GDK_KEY_RELEASE, kKeyShiftL, GDK_SHIFT_MASK);
  putKey(window.toplevel(), GDK_KEY_RELEASE, kKeyShiftR, GDK_SHIFT_MASK);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"pressed", "pressed"}));
}

TEST_F(KeyboardTest, KeysOfAnotherWindowCountOnlyInFullScreen) {
  TestWindow other(200, 100, 1050, 10);
  ZemKeyboard_startListeningForButtons(keyboard, pressed, released, window.reference(), ZemKey_A, ZemModifierKey_Any,
                                       false);
  tap(other.toplevel(), kKeyA);
  EXPECT_TRUE(takeRecorded().empty());
  window.setFullScreen(true);
  tap(other.toplevel(), kKeyA);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"pressed", "released"}));
}

TEST_F(KeyboardTest, TypingReportsCharactersWordsAndLines) {
  ZemKeyboard_startListeningForTyping(keyboard, typedLine, typedWord, typedCharacter, nullptr);
  for (guint16 key : {kKeyA, kKeyB, kKeyBackSpace, kKeyC, kKeyReturn}) tap(window.toplevel(), key);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"char:a", "char:b", "char:\b", "char:c", "char:\r", "word:ac",
                                                      "line:ac"}));
  // Two spaces end one word at most; a Return on an empty line is an empty line.
  for (guint16 key : {kKeyA, kKeySpace, kKeySpace, kKeyReturn}) tap(window.toplevel(), key);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"char:a", "char: ", "word:a", "char: ", "char:\r", "line:a  "}));
  tap(window.toplevel(), kKeyReturn);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"char:\r", "line:"}));
  // Shift types capitals; a dead accent waits for its letter.
  tap(window.toplevel(), kKeyA, GDK_SHIFT_MASK);
  ASSERT_TRUE(zem::keys::useKeymapFromNames("us", "intl"));
  tap(window.toplevel(), kKeyQuote);
  tap(window.toplevel(), kKeyE);
  tap(window.toplevel(), kKeyReturn);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"char:A", "char:é", "char:\r", "word:Aé", "line:Aé"}));
  // Stopping forgets the word and line typed so far.
  tap(window.toplevel(), kKeyA);
  ZemKeyboard_stopListening(keyboard);
  ZemKeyboard_startListeningForTyping(keyboard, typedLine, typedWord, typedCharacter, nullptr);
  tap(window.toplevel(), kKeyReturn);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"char:a", "char:\r", "line:"}));
}

// A key that types a character beyond the first 65536 gives one text for
// it, and backspace takes all of it back.
TEST_F(KeyboardTest, ACharacterBeyondTheBasicPlaneIsOneCharacter) {
  xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
  xkb_keymap *us = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char *text = xkb_keymap_get_as_string(us, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string withEmoji = std::regex_replace(text, std::regex("key <AC01>[^;]*;"), "key <AC01> { [ U1F600, U1F600 ] };");
  free(text);
  xkb_keymap_unref(us);
  xkb_context_unref(context);
  ASSERT_TRUE(zem::keys::useKeymapFromString(withEmoji.c_str()));

  ZemKeyboard_startListeningForTyping(keyboard, typedLine, typedWord, typedCharacter, nullptr);
  for (guint16 key : {kKeyA, kKeyB, kKeyA, kKeyBackSpace, kKeyReturn}) tap(window.toplevel(), key);
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"char:😀", "char:b", "char:😀", "char:\b", "char:\r", "word:😀b",
                                                      "line:😀b"}));
}

// ---- End to end, through the X server ------------------------------------------------------

TEST_F(KeyboardTest, KeysTypedIntoTheFocusedWindowArrive) {
  zem::keys::forgetKeymap();
  ZemKeyboard_startListeningForButtons(keyboard, pressed, released, window.reference(), ZemKey_UpArrow,
                                       ZemModifierKey_Any, false);
  std::string id = std::to_string(gdk_x11_window_get_xid(window.toplevel()));
  ASSERT_EQ(xdotool("windowfocus --sync " + id + " key Up"), 0);
  ASSERT_TRUE(pumpUntil([] {
    std::lock_guard lock(recordedMutex);
    return recorded.size() >= 2;
  }));
  EXPECT_EQ(takeRecorded(), (std::vector<std::string>{"pressed", "released"}));
}

}  // namespace
