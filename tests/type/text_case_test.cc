/*
 * Runs tables of texts through the case conversion and checks the two enumerations, one of text
 * cases and one of control codes, against their JSON keywords, names and numbers. The conversion
 * tests share a fixture that swaps ICU's default locale, which is state of the whole process, so
 * it must be restored afterwards. Returned texts go through take or takeText, which consume them,
 * and a HeapCheck opened at the start of a test must then count nothing left.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unicode/locid.h>

#include <string>
#include <vector>

#include "tests/support/heap_check.h"
#include "tests/type/text_test_util.h"
#include "tests/type/type_contract_harness.h"
#include "type/text.h"

namespace {

using zem::test::HeapCheck;
using zem::test::take;

// Runs the test under a fixed locale and puts the previous one back.
class TextCase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default must be read before setLocale replaces it, or TearDown would have nothing to go
    // back to.
    previous_ = icu::Locale::getDefault();
    setLocale("en_US");
  }
  void TearDown() override { setLocale(previous_.getName()); }
  // ASSERT_TRUE needs a void function and returns only from this one: on a bad status the test is
  // marked failed but its body still goes on.
  static void setLocale(const char *name) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
    ASSERT_TRUE(U_SUCCESS(status));
  }

 private:
  // Held as a copy, so its name is still there after the default has been replaced.
  icu::Locale previous_;
};

TEST_F(TextCase, EveryStyleOnMixedText) {
  HeapCheck heap;
  // A result can be longer than its input: sharp s becomes "SS", or "Ss" at the start of a
  // sentence. By word, a digit in front does not stop the next letter from being raised ("3Rd"),
  // and an apostrophe starts no new word ("O'neil's"). By sentence, an opening quotation mark
  // leaves the word after it in lower case. A style outside the enumeration returns the text as it
  // was, and bytes that are not UTF-8 give an empty text.
  struct Case {
    const char *text;
    ZemTextCase textCase;
    const char *expected;
  } cases[] = {
      {"HeLLo, World 42", ZemTextCase_LowercaseAll, "hello, world 42"},
      {"HeLLo, World 42", ZemTextCase_UppercaseAll, "HELLO, WORLD 42"},
      {"\u00c0\u00c9 \u0394\u0399\u0391", ZemTextCase_LowercaseAll, "\u00e0\u00e9 \u03b4\u03b9\u03b1"},
      {"stra\u00dfe", ZemTextCase_UppercaseAll, "STRASSE"},
      {"\u00e9t\u00e9 \U00010428", ZemTextCase_UppercaseAll, "\u00c9T\u00c9 \U00010400"},
      {"e\u0301t\u00e9", ZemTextCase_UppercaseAll, "E\u0301T\u00c9"},
      {"hello wORLD", ZemTextCase_UppercaseFirstLetterWord, "Hello World"},
      {"3rd place, o'neil's (x)", ZemTextCase_UppercaseFirstLetterWord, "3Rd Place, O'neil's (X)"},
      {"\u00e9COLE \u65e5\u672c \u03b1\u03b2\u03b3", ZemTextCase_UppercaseFirstLetterWord,
       "\u00c9cole \u65e5\u672c \u0391\u03b2\u03b3"},
      {"one. two? three", ZemTextCase_UppercaseFirstLetterSentence, "One. Two? Three"},
      {"hELLO. wORLD", ZemTextCase_UppercaseFirstLetterSentence, "Hello. World"},
      {"\"quoted\" text. more!", ZemTextCase_UppercaseFirstLetterSentence, "\"quoted\" text. More!"},
      {"\u00e9T\u00c9. \u00c9COLE", ZemTextCase_UppercaseFirstLetterSentence, "\u00c9t\u00e9. \u00c9cole"},
      {"\u00dfa. b", ZemTextCase_UppercaseFirstLetterSentence, "Ssa. B"},
      {"\U00010400X. \U00010400", ZemTextCase_UppercaseFirstLetterSentence, "\U00010400x. \U00010400"},
      {"", ZemTextCase_UppercaseFirstLetterSentence, ""},
      {"MiXed", static_cast<ZemTextCase>(9), "MiXed"},
      {"ab\xff", ZemTextCase_LowercaseAll, ""},
      {"ab\xff", ZemTextCase_UppercaseAll, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(take(ZemText_changeCase(c.text, c.textCase)), c.expected) << c.text << " " << c.textCase;
  // Null stays null, unlike invalid bytes, which give an empty text.
  EXPECT_EQ(ZemText_changeCase(nullptr, ZemTextCase_LowercaseAll), nullptr);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(TextCase, FollowsTheCurrentLocale) {
  HeapCheck heap;
  setLocale("tr_TR");
  EXPECT_EQ(take(ZemText_changeCase("i", ZemTextCase_UppercaseAll)), "\u0130");
  EXPECT_EQ(take(ZemText_changeCase("I\u00c7", ZemTextCase_LowercaseAll)), "\u0131\u00e7");
  // Pure ASCII lowercases letter by letter, whatever the locale.
  EXPECT_EQ(take(ZemText_changeCase("I", ZemTextCase_LowercaseAll)), "i");
  // Switching back inside the same test shows that the locale is looked up again at a later call
  // and not kept from the first one.
  setLocale("en_US");
  EXPECT_EQ(take(ZemText_changeCase("i", ZemTextCase_UppercaseAll)), "I");
  EXPECT_EQ(heap.leaked(), 0);
}

std::vector<int> allowedTextCases() {
  return ZEM_TAKE_LIST_VALUES(int, ZemTextCase, ZemTextCase_getAllowedValues());
}

std::vector<int> allowedControlCodes() {
  return ZEM_TAKE_LIST_VALUES(int, ZemControlCode, ZemControlCode_getAllowedValues());
}

TEST(TextCaseEnumeration, KeywordsNamesAndDefault) {
  HeapCheck heap;
  auto type = ZEM_TYPE_CONTRACT(ZemTextCase);
  zem::test::expectContract(type, ZemTextCase_LowercaseAll, "\"lower\"", "Lowercase all");
  zem::test::expectContract(type, ZemTextCase_UppercaseAll, "\"upper\"", "Uppercase all");
  zem::test::expectContract(type, ZemTextCase_UppercaseFirstLetterWord, "\"word\"",
                            "Uppercase first letter of each word");
  zem::test::expectContract(type, ZemTextCase_UppercaseFirstLetterSentence, "\"sentence\"",
                            "Uppercase first letter of each sentence");
  // Keywords match exactly and must be JSON strings: another letter case, a missing pair of quotes
  // or an array around a good keyword all lead to the default, the sentence style.
  for (const char *other : {"\"Lower\"", "\"\"", "0", "null", "lower", "", "[\"word\"]"})
    EXPECT_EQ(ZemTextCase_makeFromString(other), ZemTextCase_UppercaseFirstLetterSentence) << other;
  EXPECT_EQ(ZemTextCase_makeFromJson(nullptr), ZemTextCase_UppercaseFirstLetterSentence);
  // The text forms of an unknown value fall back to the default, whereas ZemText_changeCase leaves
  // the text alone for the same value 9.
  const auto outside = static_cast<ZemTextCase>(9);
  EXPECT_EQ(zem::test::takeText(ZemTextCase_getString(outside)), "\"sentence\"");
  EXPECT_EQ(zem::test::takeText(ZemTextCase_getSummary(outside)), "Uppercase first letter of each sentence");
  EXPECT_EQ(allowedTextCases(), (std::vector<int>{0, 1, 2, 3}));
  // Each allowed value must survive the way to its keyword and back. The keyword is a plain C
  // string that the caller frees.
  for (int value : allowedTextCases()) {
    char *text = ZemTextCase_getString(static_cast<ZemTextCase>(value));
    EXPECT_EQ(ZemTextCase_makeFromString(text), value);
    free(text);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ControlCode, TextsKeywordsAndMenuOrder) {
  HeapCheck heap;
  auto type = ZEM_TYPE_CONTRACT(ZemControlCode);
  struct Case {
    ZemControlCode value;
    const char *json, *name, *text;
  } cases[] = {
      {ZemControlCode_NewLineUnix, "\"newline-unix\"", "New Line (Unix + macOS)", "\n"},
      {ZemControlCode_NewLineWindows, "\"newline-windows\"", "New Line (Windows)", "\r\n"},
      {ZemControlCode_NewLineMacOS9, "\"newline-macos9\"", "New Line (Mac OS 9)", "\r"},
      {ZemControlCode_Tab, "\"tab\"", "Tab", "\t"},
      {ZemControlCode_Space, "\"space\"", "Space", " "},
      {ZemControlCode_EmSpace, "\"em-space\"", "Em Space", "\xe2\x80\x83"},
      {ZemControlCode_EnSpace, "\"en-space\"", "En Space", "\xe2\x80\x82"},
  };
  for (const auto &c : cases) {
    zem::test::expectContract(type, c.value, c.json, c.name);
    EXPECT_EQ(take(ZemControlCode_makeText(c.value)), c.text) << c.json;
  }
  // Both bytes of "\r\n" must be there. The HeldText temporary keeps the text alive until the
  // count has been taken.
  EXPECT_EQ(ZemText_byteCount(zem::test::HeldText(ZemControlCode_makeText(ZemControlCode_NewLineWindows))), 2u);
  // For a value past the last code the text is empty, while the keyword and name fall back to the
  // Unix new line.
  const auto outside = static_cast<ZemControlCode>(7);
  EXPECT_EQ(take(ZemControlCode_makeText(outside)), "");
  EXPECT_EQ(zem::test::takeText(ZemControlCode_getString(outside)), "\"newline-unix\"");
  EXPECT_EQ(zem::test::takeText(ZemControlCode_getSummary(outside)), "New Line (Unix + macOS)");
  // The number 3 is itself an allowed value, but numbers are not read as codes: only the quoted
  // keyword is.
  for (const char *other : {"\"Tab\"", "\"\"", "3", "null", "tab"})
    EXPECT_EQ(ZemControlCode_makeFromString(other), ZemControlCode_NewLineUnix) << other;
  // The list is in menu order, not numeric order, so it must not be sorted or built by counting
  // from 0 to 6.
  EXPECT_EQ(allowedControlCodes(), (std::vector<int>{0, 1, 2, 4, 6, 5, 3}));

  EXPECT_TRUE(ZemControlCode_areEqual(ZemControlCode_Tab, ZemControlCode_Tab));
  EXPECT_FALSE(ZemControlCode_areEqual(ZemControlCode_Tab, ZemControlCode_Space));
  EXPECT_TRUE(ZemControlCode_isLessThan(ZemControlCode_Tab, ZemControlCode_Space));
  EXPECT_FALSE(ZemControlCode_isLessThan(ZemControlCode_Space, ZemControlCode_Tab));
  // As unsigned, -1 is the largest value, so the en space comes before it; a signed comparison
  // would answer false.
  EXPECT_TRUE(ZemControlCode_isLessThan(ZemControlCode_EnSpace, static_cast<ZemControlCode>(-1)))
      << "compared as unsigned";
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
