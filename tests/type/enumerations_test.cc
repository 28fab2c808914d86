/*
 * Checks the enumeration types with one shared routine and a table for each type, then the
 * behaviour that the tables can't express. A table row ties an enumerator to its JSON keyword and
 * its menu name. From the table expectEnumeration derives the round trips, the default, the order
 * of the allowed values and the readings that must fail. The later tests cover alternative
 * spellings, comparison, the empty cursor and the match between modifier keys and event flags.
 */
#include "type/enumerations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/heap.h"
#include "platform/keys/modifiers.h"
#include "tests/support/log_capture.h"
#include "tests/type/type_contract_harness.h"

namespace {

using zem::test::takeText;

// One row of a table: the keyword is what JSON stores, the name is what the summary shows.
template <typename E>
struct Entry {
  E value;
  const char *keyword;
  const char *name;
};

// Everything expectEnumeration needs for one type. The tests fill it as an aggregate, so the order
// of the fields matters: the first four have to line up with what ENUMERATION_FUNCTIONS expands
// to, and the rest follow as written in the test.
template <typename E, typename List>
struct Enumeration {
  zem::test::TypeContract<E> type;
  List (*allowedValues)(void);
  uint64_t (*count)(List);
  E (*get)(List, uint64_t);
  // The first row has a second role as the type's default, so rows can't be reordered freely.
  std::vector<Entry<E>> table;  // in menu order
  E outside;                    // a value beyond the table
  // Kept apart from the table because the fallback need not be one of its rows: an outside
  // ZemImageColorDepth has the summary "0 bits per channel".
  const char *outsideText;
  const char *outsideSummary;
};

// Pastes the type's name into the names of its functions and yields four initializers, in the
// order of the first four fields of Enumeration.
#define ENUMERATION_FUNCTIONS(T) \
  ZEM_TYPE_CONTRACT(T), T##_getAllowedValues, ZemListGetCount_##T, ZemListGetValue_##T

// Every keyword round trips; the allowed values are the table in order; a
// value outside the table falls back; anything else reads as the default.
template <typename E, typename List>
void expectEnumeration(const Enumeration<E, List> &enumeration) {
  const auto &type = enumeration.type;
  for (const Entry<E> &entry : enumeration.table) {
    zem::test::expectContract(type, entry.value, std::string("\"") + entry.keyword + "\"", entry.name);
  }
  // The default is taken from the first row, so a type whose default changes needs its table and
  // its allowed values to change together.
  zem::test::expectDefault(type, std::string("\"") + enumeration.table[0].keyword + "\"");

  List allowed = enumeration.allowedValues();
  // The counts must agree before the loop reads by position. A failed assertion leaves only this
  // function, so the remaining types are still checked.
  ASSERT_EQ(enumeration.count(allowed), enumeration.table.size()) << type.name;
  // List positions start at 1 and the table at 0, hence i + 1.
  for (uint64_t i = 0; i < enumeration.table.size(); ++i)
    EXPECT_EQ(enumeration.get(allowed, i + 1), enumeration.table[i].value) << type.name << " " << i;
  // The list type is a template parameter, so the general retain and release are used in place of
  // those named after a type.
  ZemRetain(allowed);
  ZemRelease(allowed);

  EXPECT_EQ(zem::test::textOf(type, enumeration.outside), enumeration.outsideText) << type.name;
  EXPECT_EQ(takeText(type.getSummary(enumeration.outside)), enumeration.outsideSummary) << type.name;

  // Keywords are case-sensitive and only JSON strings count.
  std::string upper = std::string("\"") + enumeration.table.back().keyword + "\"";
  // Only ASCII letters are raised; the bytes of a keyword such as "≥" pass through unchanged.
  for (char &c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Keywords without letters, such as "8" and "≥", come out unchanged and would rightly be read as
  // themselves, so the check is skipped for them.
  if (upper != std::string("\"") + enumeration.table.back().keyword + "\"") {
    EXPECT_EQ(type.makeFromString(upper.c_str()), enumeration.table[0].value) << upper;
  }
  // A bare 1 is a JSON number. It must give the default and not the enumerator whose value is 1.
  EXPECT_EQ(type.makeFromString("1"), enumeration.table[0].value) << type.name;
}

TEST(Enumerations, Tables) {
  // The table has 27 rows. The text after the dash in a name is part of the summary, so changing a
  // formula there means changing the expected text here.
  expectEnumeration(Enumeration<ZemBlendMode, ZemList_ZemBlendMode>{
      ENUMERATION_FUNCTIONS(ZemBlendMode),
      {{ZemBlendMode_Normal, "normal", "Normal — Alpha"},
       {ZemBlendMode_Multiply, "multiply", "Multiply — b•f"},
       {ZemBlendMode_DarkerComponents, "darker-components", "Darker Components — min(b,f)"},
       {ZemBlendMode_DarkerColor, "darker-color", "Darker Color — min(b,f)"},
       {ZemBlendMode_LinearBurn, "linear-burn", "Linear Burn — b+f-1"},
       {ZemBlendMode_ColorBurn, "color-burn", "Color Burn — 1-(1-b)/f"},
       {ZemBlendMode_Screen, "screen", "Screen — 1-(1-b)•(1-f)"},
       {ZemBlendMode_LighterComponents, "lighter-components", "Lighter Components — max(b,f)"},
       {ZemBlendMode_LighterColor, "lighter-color", "Lighter Color — max(b,f)"},
       {ZemBlendMode_LinearDodge, "linear-dodge", "Linear Dodge (Add) — b+f"},
       {ZemBlendMode_ColorDodge, "color-dodge", "Color Dodge — b/(1-f)"},
       {ZemBlendMode_Overlay, "overlay", "Overlay"},
       {ZemBlendMode_SoftLight, "soft-light", "Soft Light"},
       {ZemBlendMode_HardLight, "hard-light", "Hard Light"},
       {ZemBlendMode_VividLight, "vivid-light", "Vivid Light"},
       {ZemBlendMode_LinearLight, "linear-light", "Linear Light"},
       {ZemBlendMode_PinLight, "pin-light", "Pin Light"},
       {ZemBlendMode_HardMix, "hard-mix", "Hard Mix"},
       {ZemBlendMode_Difference, "difference", "Difference — abs(b-f)"},
       {ZemBlendMode_Exclusion, "exclusion", "Exclusion — b+f-2•b•f"},
       {ZemBlendMode_Subtract, "subtract", "Subtract — b-f"},
       {ZemBlendMode_Divide, "divide", "Divide — b/f"},
       {ZemBlendMode_Hue, "hue", "Hue"},
       {ZemBlendMode_Saturation, "saturation", "Saturation"},
       {ZemBlendMode_Color, "color", "Color"},
       {ZemBlendMode_Luminosity, "luminosity", "Luminosity"},
       {ZemBlendMode_Power, "power", "Power — b^f"}},
      ZemBlendMode(27), "\"\"", ""});
  // For this type a value outside the table is written like the first row, which is also what
  // unknown text reads as.
  expectEnumeration(Enumeration<ZemCoordinateUnit, ZemList_ZemCoordinateUnit>{
      ENUMERATION_FUNCTIONS(ZemCoordinateUnit),
      {{ZemCoordinateUnit_Points, "points", "Points"}, {ZemCoordinateUnit_Pixels, "pixels", "Pixels"}},
      ZemCoordinateUnit(2), "\"points\"", "Points"});
  // None comes first, so unknown text reads as no cursor.
  expectEnumeration(Enumeration<ZemCursor, ZemList_ZemCursor>{
      ENUMERATION_FUNCTIONS(ZemCursor),
      {{ZemCursor_None, "none", "(no cursor)"},
       {ZemCursor_Pointer, "pointer", "Pointer"},
       {ZemCursor_Crosshair, "crosshair", "Crosshair"},
       {ZemCursor_HandOpen, "hand-open", "Hand (open)"},
       {ZemCursor_HandClosed, "hand-closed", "Hand (closed)"},
       {ZemCursor_IBeam, "i-beam", "I-beam"},
       {ZemCursor_Circle, "circle", "Circle"}},
      ZemCursor(7), "\"none\"", "(no cursor)"});
  expectEnumeration(Enumeration<ZemHorizontalAlignment, ZemList_ZemHorizontalAlignment>{
      ENUMERATION_FUNCTIONS(ZemHorizontalAlignment),
      {{ZemHorizontalAlignment_Left, "left", "Left"},
       {ZemHorizontalAlignment_Center, "center", "Center"},
       {ZemHorizontalAlignment_Right, "right", "Right"}},
      ZemHorizontalAlignment(3), "\"left\"", "Left"});
  expectEnumeration(Enumeration<ZemVerticalAlignment, ZemList_ZemVerticalAlignment>{
      ENUMERATION_FUNCTIONS(ZemVerticalAlignment),
      {{ZemVerticalAlignment_Top, "top", "Top"},
       {ZemVerticalAlignment_Center, "center", "Center"},
       {ZemVerticalAlignment_Bottom, "bottom", "Bottom"}},
      ZemVerticalAlignment(3), "\"top\"", "Top"});
  // The value outside has a summary of its own here and does not borrow the name of a row.
  expectEnumeration(Enumeration<ZemImageColorDepth, ZemList_ZemImageColorDepth>{
      ENUMERATION_FUNCTIONS(ZemImageColorDepth),
      {{ZemImageColorDepth_8, "8bpc", "8 bits per channel"},
       {ZemImageColorDepth_16, "16bpc", "16 bits per channel"},
       {ZemImageColorDepth_32, "32bpc", "32 bits per channel"}},
      ZemImageColorDepth(5), "\"\"", "0 bits per channel"});
  // The keywords "clamp" and "mirror" are shorter than the enumerators they stand for. Saved text
  // depends on the keyword, so renaming an enumerator must leave it alone.
  expectEnumeration(Enumeration<ZemImageWrapMode, ZemList_ZemImageWrapMode>{
      ENUMERATION_FUNCTIONS(ZemImageWrapMode),
      {{ZemImageWrapMode_None, "none", "None"},
       {ZemImageWrapMode_ClampEdgePixels, "clamp", "Clamp Edge"},
       {ZemImageWrapMode_Repeat, "repeat", "Repeat"},
       {ZemImageWrapMode_MirroredRepeat, "mirror", "Mirror Repeat"}},
      ZemImageWrapMode(4), "\"\"", ""});
  expectEnumeration(Enumeration<ZemListPosition, ZemList_ZemListPosition>{
      ENUMERATION_FUNCTIONS(ZemListPosition),
      {{ZemListPosition_Beginning, "beginning", "Beginning"}, {ZemListPosition_End, "end", "End"}},
      ZemListPosition(2), "\"beginning\"", "Beginning"});
  expectEnumeration(Enumeration<ZemIconPosition, ZemList_ZemIconPosition>{
      ENUMERATION_FUNCTIONS(ZemIconPosition),
      {{ZemIconPosition_Left, "left", "Left of label"},
       {ZemIconPosition_Right, "right", "Right of label"},
       {ZemIconPosition_Above, "above", "Above label"},
       {ZemIconPosition_Below, "below", "Below label"},
       {ZemIconPosition_Behind, "behind", "Behind label"}},
      ZemIconPosition(5), "\"left\"", "Left of label"});
  // The value 3 falls back to Off although the table has four rows, so the enumerators are not
  // simply numbered 0 to 3 like the rows. A loop over the values could not replace the list of
  // allowed values.
  expectEnumeration(Enumeration<ZemMultisample, ZemList_ZemMultisample>{
      ENUMERATION_FUNCTIONS(ZemMultisample),
      {{ZemMultisample_Off, "off", "Off"},
       {ZemMultisample_2, "2", "2x"},
       {ZemMultisample_4, "4", "4x"},
       {ZemMultisample_8, "8", "8x"}},
      ZemMultisample(3), "\"off\"", "Off"});
  // Keyword and name are the same symbol, and some of them take several bytes in UTF-8. The last
  // keyword has no letters, so the upper-case check does not run for this type.
  expectEnumeration(Enumeration<ZemNumberComparison, ZemList_ZemNumberComparison>{
      ENUMERATION_FUNCTIONS(ZemNumberComparison),
      {{ZemNumberComparison_Equal, "=", "="},
       {ZemNumberComparison_NotEqual, "≠", "≠"},
       {ZemNumberComparison_LessThan, "<", "<"},
       {ZemNumberComparison_LessThanOrEqual, "≤", "≤"},
       {ZemNumberComparison_GreaterThan, ">", ">"},
       {ZemNumberComparison_GreaterThanOrEqual, "≥", "≥"}},
      ZemNumberComparison(6), "\"=\"", "="});
  // Loop is the first row and None the last, so text that can't be read gives Loop and not None.
  expectEnumeration(Enumeration<ZemLoopType, ZemList_ZemLoopType>{
      ENUMERATION_FUNCTIONS(ZemLoopType),
      {{ZemLoopType_Loop, "loop", "Loop"}, {ZemLoopType_Mirror, "mirror", "Mirror"}, {ZemLoopType_None, "none", "None"}},
      ZemLoopType(3), "\"\"", ""});
  // Any comes first and is the default, so unreadable text yields the least strict key.
  expectEnumeration(Enumeration<ZemModifierKey, ZemList_ZemModifierKey>{
      ENUMERATION_FUNCTIONS(ZemModifierKey),
      {{ZemModifierKey_Any, "any", "Any"},
       {ZemModifierKey_Command, "command", "Command"},
       {ZemModifierKey_Option, "option", "Option"},
       {ZemModifierKey_Control, "control", "Control"},
       {ZemModifierKey_Shift, "shift", "Shift"},
       {ZemModifierKey_None, "none", "None"}},
      ZemModifierKey(6), "\"\"", ""});
  expectEnumeration(Enumeration<ZemWrapMode, ZemList_ZemWrapMode>{
      ENUMERATION_FUNCTIONS(ZemWrapMode),
      {{ZemWrapMode_Wrap, "wrap", "Wrap"}, {ZemWrapMode_Saturate, "saturate", "Saturate"}},
      ZemWrapMode(2), "\"\"", ""});
}

TEST(Enumerations, SpecialReadings) {
  // The singular spellings are accepted when reading. The default is Normal, so these results can
  // only come from a match.
  EXPECT_EQ(ZemBlendMode_makeFromString("\"lighter-component\""), ZemBlendMode_LighterComponents);
  EXPECT_EQ(ZemBlendMode_makeFromString("\"darker-component\""), ZemBlendMode_DarkerComponents);
  // Writing uses the plural, so text with the other spelling changes once it is read and written
  // again.
  EXPECT_EQ(takeText(ZemBlendMode_getString(ZemBlendMode_LighterComponents)), "\"lighter-components\"");
  // The count of samples is a string keyword, never a number.
  EXPECT_EQ(ZemMultisample_makeFromString("8"), ZemMultisample_Off);
  EXPECT_EQ(ZemMultisample_makeFromString("\"8\""), ZemMultisample_8);
  EXPECT_EQ(ZemNumberComparison_makeFromString("\"≥\""), ZemNumberComparison_GreaterThanOrEqual);
  EXPECT_EQ(ZemHorizontalAlignment_makeFromString("\"Left\""), ZemHorizontalAlignment_Left);
  // The capital makes the keyword unknown, so "Right" reads as the default, Left. The line before
  // it gives Left in either case; this one shows that case counts.
  EXPECT_EQ(ZemHorizontalAlignment_makeFromString("\"Right\""), ZemHorizontalAlignment_Left);
}

TEST(Enumerations, EqualityAndOrder) {
  EXPECT_TRUE(ZemIconPosition_areEqual(ZemIconPosition_Above, ZemIconPosition_Above));
  EXPECT_FALSE(ZemIconPosition_areEqual(ZemIconPosition_Above, ZemIconPosition_Below));
  EXPECT_TRUE(ZemMultisample_isLessThan(ZemMultisample_2, ZemMultisample_8));
  // The order is strict: a value is not less than itself.
  EXPECT_FALSE(ZemMultisample_isLessThan(ZemMultisample_8, ZemMultisample_8));
  EXPECT_TRUE(ZemMultisample_areEqual(ZemMultisample_4, ZemMultisample_4));
  EXPECT_TRUE(ZemCoordinateUnit_isLessThan(ZemCoordinateUnit_Points, ZemCoordinateUnit_Pixels));
  EXPECT_TRUE(ZemHorizontalAlignment_isLessThan(ZemHorizontalAlignment_Center, ZemHorizontalAlignment_Right));
  EXPECT_TRUE(ZemVerticalAlignment_areEqual(ZemVerticalAlignment_Bottom, ZemVerticalAlignment_Bottom));
  // Unsigned: a negative value sorts last.
  EXPECT_TRUE(ZemVerticalAlignment_isLessThan(ZemVerticalAlignment_Bottom, ZemVerticalAlignment(-1)));
}

// None stands for the absence of a cursor, so it is the value that counts as not populated.
TEST(Enumerations, CursorIsPopulated) {
  EXPECT_TRUE(ZemCursor_isPopulated(ZemCursor_HandOpen));
  EXPECT_FALSE(ZemCursor_isPopulated(ZemCursor_None));
}

TEST(Enumerations, ModifierKeysMatchEventFlags) {
  // Two modifiers together show that a key matches when its own flag is set, whatever other flags
  // are set beside it.
  const uint32_t commandShift = ZemModifierFlag_Command | ZemModifierFlag_Shift;
  // A flag that belongs to none of the keys tested here. It must be ignored, so None still matches
  // while it is set.
  const uint32_t capsLock = 0x10000;
  // Any matches whatever the flags are, 0 included, so it does not ask for a modifier to be down.
  // None matches only while the known modifiers are up: commandShift fails, capsLock alone passes.
  // The last row uses a key outside the enumeration, which matches nothing even though a flag is
  // set.
  struct Case {
    uint32_t flags;
    ZemModifierKey key;
    bool matches;
  } cases[] = {
      {commandShift, ZemModifierKey_Shift, true},
      {commandShift, ZemModifierKey_Command, true},
      {commandShift, ZemModifierKey_Option, false},
      {commandShift, ZemModifierKey_None, false},
      {commandShift, ZemModifierKey_Any, true},
      {0, ZemModifierKey_None, true},
      {capsLock, ZemModifierKey_None, true},
      {0, ZemModifierKey_Any, true},
      {ZemModifierFlag_Option, ZemModifierKey_Option, true},
      {ZemModifierFlag_Control, ZemModifierKey_Control, true},
      {ZemModifierFlag_Control, ZemModifierKey_Command, false},
      {ZemModifierFlag_Control, ZemModifierKey(6), false},
  };
  // Flags are printed in hexadecimal so that the single bits can be read in a failure message.
  for (const Case &c : cases)
    EXPECT_EQ(ZemModifierKey_doMacEventFlagsMatch(c.flags, c.key), c.matches) << std::hex << c.flags << " " << c.key;
}

}  // namespace
