// Keys, mouse buttons and audio device descriptions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/heap.h"
#include "platform/keys/keycodes.h"
#include "platform/keys/keymap.h"
#include "platform/keys/modifiers.h"
#include "tests/support/heap_check.h"
#include "tests/type/type_contract_harness.h"
#include "type/audio_device.h"
#include "type/key.h"
#include "type/mouse_button.h"

namespace {

using zem::test::takeText;

// ---- Keys -------------------------------------------------------------------------

TEST(Key, KeywordsAreExactAndEveryValueRoundTrips) {
  auto type = ZEM_TYPE_CONTRACT(ZemKey);
  zem::keys::forgetKeymap();  // summaries are keywords then
  zem::test::expectContract(type, ZemKey_UpArrow, "\"UpArrow\"", "UpArrow");
  zem::test::expectContract(type, ZemKey_1, "\"1\"", "1");
  zem::test::expectContract(type, ZemKey_Any, "\"any\"", "any");
  zem::test::expectDefault(type, "\"any\"");
  // UpArrow has the value 112, but only its exact keyword reads as it: wrong case and a bare
  // number both give 0.
  EXPECT_EQ(ZemKey_makeFromString("\"UpArrow\""), 112);
  EXPECT_EQ(ZemKey_makeFromString("\"uparrow\""), 0);
  EXPECT_EQ(ZemKey_makeFromString("112"), 0);
  // Keys run from 0 to 117, so 118 and -1 lie just outside at either end and give empty text.
  EXPECT_EQ(takeText(ZemKey_getString(ZemKey(118))), "\"\"");
  EXPECT_EQ(takeText(ZemKey_getSummary(ZemKey(-1))), "");

  ZemList_ZemKey allowed = ZemKey_getAllowedValues();
  ZemRetain(allowed);
  ASSERT_EQ(ZemListGetCount_ZemKey(allowed), 118u);
  for (int32_t key = 0; key < 118; ++key) {
    EXPECT_EQ(ZemListGetValue_ZemKey(allowed, key + 1), key);
    // The caller owns this string and frees it. Reading each text back to its own key also shows
    // that no two keys share a keyword.
    char *text = ZemKey_getString(ZemKey(key));
    EXPECT_EQ(ZemKey_makeFromString(text), key) << text;
    free(text);
  }
  ZemRelease(allowed);
}

// Every key names one position, reached through its virtual key code and
// its X keycode and back; positions without a key match only "any".
TEST(Key, CodesMapToKeysAndXKeycodesBothWays) {
  // A position can have an X keycode and still no key, as 0x0A does with 94. The Fn key is the
  // reverse: a key whose X keycode is 0, meaning none.
  struct Case {
    uint16_t virtualKeyCode;
    ZemKey key;
    uint32_t xKeycode;
  } cases[] = {
      {0x00, ZemKey_A, 38},       {0x7E, ZemKey_UpArrow, 111}, {0x24, ZemKey_Return, 36},
      {0x4C, ZemKey_KeypadEnter, 104}, {0x33, ZemKey_Delete, 22}, {0x37, ZemKey_Command, 133},
      {0x0A, ZemKey_Any, 94},     {0x3F, ZemKey_Function, 0},  // the Fn key never reaches X
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZemKey_makeFromMacVirtualKeyCode(c.virtualKeyCode), c.key) << c.virtualKeyCode;
    EXPECT_EQ(zem::keys::xKeycodeFromVirtualKeyCode(c.virtualKeyCode), c.xKeycode) << c.virtualKeyCode;
  }
  int keysFound = 0;
  // Each code with a key must survive the trip to X and back, so no two of them can share an X
  // keycode. Function is exempt because it has none.
  for (uint16_t code = 0; code < 128; ++code) {
    ZemKey key = ZemKey_makeFromMacVirtualKeyCode(code);
    if (key == ZemKey_Any) continue;
    ++keysFound;
    uint32_t xKeycode = zem::keys::xKeycodeFromVirtualKeyCode(code);
    if (key != ZemKey_Function) {
      ASSERT_NE(xKeycode, 0u) << code;
      EXPECT_EQ(zem::keys::virtualKeyCodeFromXKeycode(xKeycode), code);
    }
  }
  // The 118 allowed values less ZemKey_Any, which the loop skips.
  EXPECT_EQ(keysFound, 117);
  // A keycode of no key of ours, and codes beyond the table.
  EXPECT_EQ(zem::keys::virtualKeyCodeFromXKeycode(255), zem::keys::kNoVirtualKeyCode);
  // The reverse lookup returns kNoVirtualKeyCode for an unmapped keycode, so its result can be
  // passed straight on and ends as ZemKey_Any.
  EXPECT_EQ(ZemKey_makeFromMacVirtualKeyCode(zem::keys::kNoVirtualKeyCode), ZemKey_Any);
  EXPECT_TRUE(ZemKey_doesMacVirtualKeyCodeMatch(zem::keys::kNoVirtualKeyCode, ZemKey_Any));
  EXPECT_FALSE(ZemKey_doesMacVirtualKeyCodeMatch(zem::keys::kNoVirtualKeyCode, ZemKey_A));
  EXPECT_TRUE(ZemKey_doesMacVirtualKeyCodeMatch(0x7E, ZemKey_UpArrow));
  EXPECT_FALSE(ZemKey_doesMacVirtualKeyCodeMatch(0x7D, ZemKey_UpArrow));
}

TEST(Key, SummariesShowWhatTheLayoutTypes) {
  // With a layout, keys that type a visible character show it, with a prefix on the keypad: Slash
  // gives / and Keypad5 gives Keypad 5. Without one, those keys fall back to their keywords.
  struct Case {
    ZemKey key;
    const char *withUs;
    const char *withoutLayout;
  } cases[] = {
      {ZemKey_A, "a", "A"},
      {ZemKey_Keypad5, "Keypad 5", "Keypad5"},
      {ZemKey_KeypadDecimal, "Keypad .", "KeypadDecimal"},
      {ZemKey_Space, "Space", "Space"},
      {ZemKey_KeypadEnter, "Keypad Enter", "Keypad Enter"},
      {ZemKey_KeypadClear, "Keypad Clear", "Keypad Clear"},
      {ZemKey_Return, "Return", "Return"},
      {ZemKey_Slash, "/", "Slash"},
  };
  // The keymap is shared state that getSummary reads without being passed it, so it is set before
  // the first pass and dropped before the second.
  ASSERT_TRUE(zem::keys::useKeymapFromNames("us", ""));
  for (const Case &c : cases) EXPECT_EQ(takeText(ZemKey_getSummary(c.key)), c.withUs) << c.key;
  zem::keys::forgetKeymap();
  for (const Case &c : cases) EXPECT_EQ(takeText(ZemKey_getSummary(c.key)), c.withoutLayout) << c.key;
  // Compared as a raw pointer: the answer here is null, not an empty string.
  EXPECT_EQ(ZemKey_getCharactersForMacVirtualKeyCode(0x00, 0, nullptr), nullptr);
}

// deadKeyState is both read and written: one call leaves a pending accent there and a later one
// uses it up, so a typing sequence must pass the same variable throughout.
std::string typed(uint16_t virtualKeyCode, uint64_t flags, uint32_t *deadKeyState) {
  return takeText(ZemKey_getCharactersForMacVirtualKeyCode(virtualKeyCode, flags, deadKeyState));
}

TEST(Key, CharactersFollowModifiersAndComposeDeadKeys) {
  ASSERT_TRUE(zem::keys::useKeymapFromNames("us", ""));
  uint32_t state = 0;
  EXPECT_EQ(typed(0x00, ZemModifierFlag_Shift, &state), "A");
  EXPECT_EQ(typed(0x00, ZemModifierFlag_CapsLock, &state), "A");
  EXPECT_EQ(typed(0x12, ZemModifierFlag_Shift, &state), "!");
  // Control turns a letter into its control character: a is the first letter, hence byte 1.
  EXPECT_EQ(typed(0x00, ZemModifierFlag_Control, &state), "\x01");
  EXPECT_EQ(typed(0x24, 0, &state), "\r");
  EXPECT_EQ(typed(0x33, 0, &state), "\b");
  EXPECT_EQ(typed(0x38, 0, &state), "");  // Shift types nothing
  EXPECT_EQ(typed(0x3F, 0, &state), "");  // nor does the key X never sees

  // In the international layout the quote key is a dead acute.
  ASSERT_TRUE(zem::keys::useKeymapFromNames("us", "intl"));
  state = 0;
  // A dead key types nothing at once and leaves a non-zero state; the e that follows takes the
  // accent and puts the state back to 0.
  EXPECT_EQ(typed(0x27, 0, &state), "");
  EXPECT_NE(state, 0u);
  EXPECT_EQ(typed(0x0E, 0, &state), "é");
  EXPECT_EQ(state, 0u);
  // Shift between the accent and the letter keeps the accent waiting.
  EXPECT_EQ(typed(0x27, 0, &state), "");
  EXPECT_EQ(typed(0x38, ZemModifierFlag_Shift, &state), "");
  EXPECT_EQ(typed(0x0E, ZemModifierFlag_Shift, &state), "É");
  // An accent that composes with nothing is typed, then the key.
  EXPECT_EQ(typed(0x27, 0, &state), "");
  std::string both = typed(0x0B, 0, &state);
  // The accent's exact bytes are not fixed, only that something comes before the b.
  EXPECT_GT(both.size(), 1u);
  EXPECT_EQ(both.back(), 'b');
  EXPECT_EQ(state, 0u);
  // The keymap outlives the test, so it is dropped here to keep later tests from seeing the
  // international layout.
  zem::keys::forgetKeymap();
}

// ---- Mouse buttons ----------------------------------------------------------------

TEST(MouseButton, KeywordsSummariesAndAllowedValues) {
  auto type = ZEM_TYPE_CONTRACT(ZemMouseButton);
  const struct {
    ZemMouseButton button;
    const char *text;
    const char *summary;
  } table[] = {{ZemMouseButton_Left, "\"left\"", "Left"},
               {ZemMouseButton_Middle, "\"middle\"", "Middle"},
               {ZemMouseButton_Right, "\"right\"", "Right"},
               {ZemMouseButton_Any, "\"any\"", "Any"}};
  for (const auto &entry : table) zem::test::expectContract(type, entry.button, entry.text, entry.summary);
  zem::test::expectDefault(type, "\"left\"");
  EXPECT_EQ(ZemMouseButton_makeFromString("\"Left\""), ZemMouseButton_Left);
  EXPECT_EQ(ZemMouseButton_makeFromString("\"right\""), ZemMouseButton_Right);
  // A bare number reads as left, the default.
  EXPECT_EQ(ZemMouseButton_makeFromString("2"), ZemMouseButton_Left);
  // The buttons take the values 0 to 3, so 4 is the first one outside and gives empty text.
  EXPECT_EQ(takeText(ZemMouseButton_getString(ZemMouseButton(4))), "\"\"");
  EXPECT_EQ(takeText(ZemMouseButton_getSummary(ZemMouseButton(4))), "");
  ZemList_ZemMouseButton allowed = ZemMouseButton_getAllowedValues();
  ZemRetain(allowed);
  ASSERT_EQ(ZemListGetCount_ZemMouseButton(allowed), 4u);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(ZemListGetValue_ZemMouseButton(allowed, i + 1), int32_t(i));
  ZemRelease(allowed);
}

// ---- Audio devices ----------------------------------------------------------------

TEST(AudioDevice, ReadsWritesAndSummarisesBothDirections) {
  zem::test::HeapCheck heap;
  // With id -1 the texts pick the wording: neither gives the default device, a name alone matches
  // by name, a model alone by model, and both ask for the same model. An empty name counts as
  // missing in that choice but is still written back, whereas an absent text, or one of the wrong
  // type such as modelUid 7, is left out of the JSON.
  struct Case {
    const char *json;
    const char *text;  // as written back
    const char *outputSummary;
  } cases[] = {
      {"{}", "{\"id\":-1,\"channelCount\":0}", "The default audio output device"},
      {"{\"id\":-1,\"name\":\"Built-in\"}", "{\"id\":-1,\"name\":\"Built-in\",\"channelCount\":0}",
       "The first audio output device whose name contains \"Built-in\""},
      {"{\"id\":-1,\"modelUid\":\"usb:1\",\"name\":\"\"}", "{\"id\":-1,\"modelUid\":\"usb:1\",\"name\":\"\",\"channelCount\":0}",
       "The first audio output device whose model contains \"usb:1\""},
      {"{\"id\":-1,\"modelUid\":\"usb:1\",\"name\":\"Desk\"}",
       "{\"id\":-1,\"modelUid\":\"usb:1\",\"name\":\"Desk\",\"channelCount\":0}",
       "The first audio output device of the same model as \"Desk\""},
      {"{\"id\":2,\"channelCount\":6}", "{\"id\":2,\"channelCount\":6}", "Audio output device #2"},
      {"{\"id\":2,\"name\":\"Desk\",\"channelCount\":2}", "{\"id\":2,\"name\":\"Desk\",\"channelCount\":2}",
       "Audio output device #2<br>Name: \"Desk\"<br>Model: \"\"<br>2 output channels"},
      {"{\"id\":0,\"name\":\"<b>A&B</b>\",\"modelUid\":7}", "{\"id\":0,\"name\":\"<b>A&B<\\/b>\",\"channelCount\":0}",
       "Audio output device #0<br>Name: \"&lt;b&gt;A&amp;B&lt;/b&gt;\"<br>Model: \"\"<br>0 output channels"},
      {"[1]", "{\"id\":-1,\"channelCount\":0}", "The default audio output device"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    ZemAudioOutputDevice output = ZemAudioOutputDevice_makeFromString(c.json);
    ZemAudioOutputDevice_retain(output);
    EXPECT_EQ(takeText(ZemAudioOutputDevice_getString(output)), c.text);
    EXPECT_EQ(takeText(ZemAudioOutputDevice_getSummary(output)), c.outputSummary);
    // Parsing the written form must give an equal device, so leaving a null text out of the JSON
    // loses nothing.
    ZemAudioOutputDevice again = ZemAudioOutputDevice_makeFromString(c.text);
    ZemAudioOutputDevice_retain(again);
    EXPECT_TRUE(ZemAudioOutputDevice_areEqual(output, again));
    ZemAudioOutputDevice_release(again);
    ZemAudioOutputDevice_release(output);

    // The input type reads the same and says "input".
    ZemAudioInputDevice input = ZemAudioInputDevice_makeFromString(c.json);
    ZemAudioInputDevice_retain(input);
    std::string expected = c.outputSummary;
    // Swaps each "output" (6 letters) for "input", so one table serves both types. The loop ends
    // because "input" does not contain "output". This works only while no name or model in the
    // table contains that word.
    for (size_t at; (at = expected.find("output")) != std::string::npos;) expected.replace(at, 6, "input");
    EXPECT_EQ(takeText(ZemAudioInputDevice_getSummary(input)), expected);
    ZemAudioInputDevice_release(input);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(AudioDevice, EqualityTellsANullTextFromAnEmptyOne) {
  // The first device has only null texts and nothing to retain; the second holds a made empty text
  // and needs a reference.
  ZemAudioInputDevice a{-1, nullptr, nullptr, 0}, b{-1, nullptr, ZemText_make(""), 0};
  ZemAudioInputDevice_retain(b);
  EXPECT_TRUE(ZemAudioInputDevice_areEqual(a, a));
  EXPECT_FALSE(ZemAudioInputDevice_areEqual(a, b));
  // A struct copy takes no reference: both share one text, which is released once, after the last
  // comparison.
  ZemAudioInputDevice c = b;
  c.channelCount = 1;
  EXPECT_FALSE(ZemAudioInputDevice_areEqual(b, c));
  ZemAudioInputDevice_release(b);
}

// A list holds its own reference to both texts of every device it keeps.
TEST(AudioDevice, ListsHoldTheTextsOfTheirDevices) {
  zem::test::HeapCheck heap;
  ZemAudioOutputDevice device = ZemAudioOutputDevice_makeFromString("{\"id\":3,\"modelUid\":\"m\",\"name\":\"n\"}");
  ZemAudioOutputDevice_retain(device);
  ZemList_ZemAudioOutputDevice list = ZemListCreate_ZemAudioOutputDevice();
  ZemRetain(list);
  ZemListAppendValue_ZemAudioOutputDevice(list, device);
  // From here on only the list's own references keep the two texts alive, which is what the reads
  // below depend on.
  ZemAudioOutputDevice_release(device);
  // This value is not retained, so its texts must be read before the list is released.
  ZemAudioOutputDevice kept = ZemListGetValue_ZemAudioOutputDevice(list, 1);
  EXPECT_STREQ(kept.name, "n");
  EXPECT_STREQ(kept.modelUid, "m");
  // Releasing the list must also release both texts of its element, or the leak count would not be
  // 0.
  ZemRelease(list);
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
