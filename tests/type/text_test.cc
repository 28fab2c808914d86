/*
 * Checks the text functions through tables of inputs and expected results: JSON forms, making,
 * measuring, editing, splitting, finding, comparing and ownership. Positions and lengths are in
 * UTF-16 units, positions start at 1, and a cut through a surrogate pair yields U+FFFD. Results
 * pass through take, which consumes a text and shows null as "<null>", so that null and empty stay
 * distinct. Functions that may return their argument itself are compared by pointer instead, and a
 * HeapCheck at the end confirms that nothing made is left over.
 */
#include "type/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/text_test_util.h"
#include "tests/type/type_contract_harness.h"

namespace {

using zem::test::HeapCheck;
using zem::test::HeldText;
using zem::test::take;
using zem::test::takeUnless;

// Texts used across the tables. Mixed scripts, a precomposed and a decomposed
// e-acute, characters outside the Basic Multilingual Plane (two UTF-16 units
// each) and bytes that are not UTF-8.
constexpr const char *kPrecomposed = "caf\u00e9";          // café, 4 units
constexpr const char *kDecomposed = "cafe\u0301";          // café, 5 units
constexpr const char *kEmoji = "\U0001F600";               // 😀, 2 units, 4 bytes
constexpr const char *kMixed = "a\u00e9\U0001F600\u65e5";  // a é 😀 日, 5 units
// The byte 0xff occurs nowhere in UTF-8, so this text is invalid wherever it is cut.
constexpr const char *kInvalid = "ab\xff";
// Ends in a lead byte without its continuation. Most functions here treat it as invalid, but
// ZemText_makeFromData accepts it.
constexpr const char *kTruncated = "ab\xc3";

// ---- Type functions ---------------------------------------------------------

TEST(TextContract, JsonAndTextFormsKeepNullAndEmptyApart) {
  HeapCheck heap;
  auto type = ZEM_TYPE_CONTRACT(ZemText);
  {
    // The inner block releases the held texts before the heap is counted at the end of the test.
    HeldText abc(ZemText_make("abc"));
    zem::test::expectContract(type, abc.get(), "\"abc\"", "<code>abc</code>");
    // JSON escapes both the slash and the quotation mark, while the summary leaves the two as they
    // are.
    HeldText slash(ZemText_make("a/b\"c"));
    zem::test::expectContract(type, slash.get(), "\"a\\/b\\\"c\"", "<code>a/b\"c</code>");
    HeldText mixed(ZemText_make(kMixed));
    zem::test::expectContract(type, mixed.get(), std::string("\"") + kMixed + "\"",
                              std::string("<code>") + kMixed + "</code>");
  }
  // Making from a null C string gives an empty text, whereas a null JSON value gives null.
  EXPECT_EQ(take(ZemText_make(nullptr)), "");
  EXPECT_EQ(ZemText_makeFromJson(nullptr), nullptr);
  EXPECT_EQ(ZemText_getJson(nullptr), nullptr);
  EXPECT_EQ(zem::test::takeText(ZemText_getString(nullptr)), "null");
  EXPECT_EQ(take(ZemText_makeFromString("abc")), "<null>") << "an unquoted word is not JSON";
  EXPECT_EQ(take(ZemText_makeFromString("\"abc\"")), "abc");
  EXPECT_EQ(take(ZemText_makeFromString("\"\"")), "");
  EXPECT_EQ(take(ZemText_makeFromString("")), "<null>");
  EXPECT_EQ(take(ZemText_makeFromString(nullptr)), "<null>");
  // All of these are valid JSON, but only a JSON string becomes a text: numbers are not converted
  // and arrays are not searched.
  for (const char *other : {"null", "42", "true", "[\"a\"]", "{\"a\":\"b\"}"})
    EXPECT_EQ(take(ZemText_makeFromString(other)), "<null>") << other;
  // The two escapes ud83d and ude00 are halves of a surrogate pair and must be joined into one
  // character.
  EXPECT_EQ(take(ZemText_makeFromString("\"\\u00e9\\ud83d\\ude00\"")), "\u00e9\U0001F600");
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextContract, SummaryEscapesAndCutsAtTheEllipsis) {
  HeapCheck heap;
  // The cut is made at 1024 units of the original text, before escaping. With 1023 x's and "&yy",
  // the "&" is unit 1024 and is kept whole as "&amp;", then the ellipsis stands for "yy". A text
  // of exactly 1024 units gets no ellipsis. Only "<" and "&" are escaped.
  struct Case {
    std::string text;
    std::string summary;
  } cases[] = {
      {"a<b&c", "<code>a&lt;b&amp;c</code>"},
      {"a>b \"q\"", "<code>a>b \"q\"</code>"},
      {std::string(2000, 'x'), "<code>" + std::string(1024, 'x') + "\u2026</code>"},
      {std::string(1024, 'x'), "<code>" + std::string(1024, 'x') + "</code>"},
      {std::string(1023, 'x') + "&" + "yy", "<code>" + std::string(1023, 'x') + "&amp;\u2026</code>"},
      {kInvalid, "<code></code>"},
  };
  for (const Case &c : cases) {
    HeldText text(ZemText_make(c.text.c_str()));
    EXPECT_EQ(zem::test::takeText(ZemText_getSummary(text)), c.summary) << c.text.substr(0, 20);
  }
  // Null and empty share this mark, which sets them apart from an invalid text with its empty code
  // element.
  EXPECT_EQ(zem::test::takeText(ZemText_getSummary(nullptr)), "<code>&#0;</code>");
  {
    HeldText empty(ZemText_make(""));
    EXPECT_EQ(zem::test::takeText(ZemText_getSummary(empty)), "<code>&#0;</code>");
    // 1024 units, not bytes: 600 emoji are 1200 units.
    std::string emoji;
    for (int i = 0; i < 600; ++i) emoji += kEmoji;
    HeldText many(ZemText_make(emoji.c_str()));
    std::string expected = "<code>";
    // 512 emoji of two units each fill the 1024 units exactly, so no pair is split.
    for (int i = 0; i < 512; ++i) expected += kEmoji;
    EXPECT_EQ(zem::test::takeText(ZemText_getSummary(many)), expected + "\u2026</code>");
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Making and measuring ---------------------------------------------------

TEST(TextMeasure, LengthCountsUtf16UnitsAndRejectsWhatIsNotUtf8) {
  // One bad sequence makes the length 0 for the whole text, while the byte count still runs to the
  // terminating NUL. For kMixed the units are 1 + 1 + 2 + 1 = 5 and the bytes 1 + 2 + 4 + 3 = 10.
  // The edge rows come in neighbours: C2 80 is the first valid two-byte sequence, and C1 BF, just
  // below it, is overlong.
  struct Case {
    const char *text;
    uint64_t length;
    uint64_t bytes;
  } cases[] = {
      {nullptr, 0, 0},
      {"", 0, 0},
      {"abc", 3, 3},
      {kPrecomposed, 4, 5},
      {kDecomposed, 5, 6},
      {kEmoji, 2, 4},
      {kMixed, 5, 10},
      {"\u65e5\u672c\u8a9e \u0645\u0631\u062d\u0628\u0627", 9, 20},
      {kInvalid, 0, 3},
      {kTruncated, 0, 3},
      {"\xc0\xaf", 0, 2},          // overlong "/"
      {"\xed\xa0\x80", 0, 3},      // an encoded surrogate
      {"\xf4\x90\x80\x80", 0, 4},  // beyond U+10FFFF
      {"\x80"
       "abc",
       0, 4},                                    // lone continuation byte
      {"0123456789abcdef\xe2\x82\xac", 17, 19},  // past the eight-byte fast scan
      // The edges of every sequence length.
      {"\xc2\x80", 1, 2},
      {"\xc1\xbf", 0, 2},
      {"\xe0\xa0\x80", 1, 3},
      {"\xe0\x9f\xbf", 0, 3},
      {"\xed\x9f\xbf", 1, 3},
      {"\xef\xbf\xbf", 1, 3},
      {"\xf0\x90\x80\x80", 2, 4},
      {"\xf0\x8f\xbf\xbf", 0, 4},
      {"\xf4\x8f\xbf\xbf", 2, 4},
      {"\xe2\x82", 0, 2},
      {"\xf0\x9f\x98", 0, 3},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ZemText_length(c.text), c.length) << (c.text ? c.text : "null");
    EXPECT_EQ(ZemText_byteCount(c.text), c.bytes) << (c.text ? c.text : "null");
  }
  EXPECT_TRUE(ZemText_isEmpty(nullptr));
  EXPECT_TRUE(ZemText_isEmpty(""));
  EXPECT_FALSE(ZemText_isEmpty(" "));
}

TEST(TextMake, BytesAreCutAtTheSizeOrTheFirstNul) {
  HeapCheck heap;
  EXPECT_EQ(take(ZemText_makeWithMaxLength("abc", 2)), "ab");
  EXPECT_EQ(take(ZemText_makeWithMaxLength("abc", 3)), "abc");
  // The size is an upper bound only: the terminator is met after three bytes and ends the text.
  EXPECT_EQ(take(ZemText_makeWithMaxLength("abc", 4)), "abc");
  // The size covers all five bytes of the literal, yet the text ends at the NUL inside it.
  EXPECT_EQ(take(ZemText_makeWithMaxLength("ab\0cd", 5)), "ab");
  EXPECT_EQ(take(ZemText_makeWithMaxLength(nullptr, 3)), "");
  EXPECT_EQ(take(ZemText_makeWithMaxLength("abc", 0)), "");
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextMake, DataPassesThePermissiveValidator) {
  HeapCheck heap;
  // The bytes are a std::string so that rows with a NUL inside can carry what follows it; those
  // rows give their length explicitly.
  struct Case {
    std::string bytes;
    const char *text;  // null: no text
  } cases[] = {
      {std::string("ab\0cd", 5), "ab"},
      {"ab\xc3", "ab\xc3"},  // an incomplete final sequence is accepted
      {"\xe2\x82", "\xe2\x82"},
      {"\x80", nullptr},  // a lone continuation byte is not
      {"a\xc3(", nullptr},
      {std::string("ab\0\xff", 4), "ab"},  // the check stops at the NUL
      {"\xed\xa0\x80", nullptr},
      {"\xf5\x80\x80\x80", nullptr},
      {kMixed, kMixed},
  };
  for (const auto &c : cases) {
    const std::string got =
        take(ZemText_makeFromData(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()));
    // A row without an expected text wants null, which take reports as "<null>", and not an empty
    // text.
    EXPECT_EQ(got, c.text ? c.text : "<null>") << c.bytes;
  }
  // No bytes give null here, whereas ZemText_makeWithMaxLength gives an empty text for a size of
  // 0.
  EXPECT_EQ(ZemText_makeFromData(reinterpret_cast<const unsigned char *>("abc"), 0), nullptr);
  EXPECT_EQ(ZemText_makeFromData(nullptr, 3), nullptr);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextMake, Utf32ValuesInAndOut) {
  HeapCheck heap;
  // One value per character: U+1F600 is a single entry here though it counts as two units in a
  // text.
  const uint32_t values[] = {'a', 0xE9, 0x1F600, 0x65E5};
  EXPECT_EQ(take(ZemText_makeFromUtf32(values, 4)), kMixed);
  const uint32_t stopped[] = {'a', 0, 'b'};
  EXPECT_EQ(take(ZemText_makeFromUtf32(stopped, 3)), "a");
  // A surrogate is no character by itself, and one bad value empties the whole result: the good
  // "a" before it is not kept.
  const uint32_t surrogate[] = {'a', 0xD800};
  EXPECT_EQ(take(ZemText_makeFromUtf32(surrogate, 2)), "");
  const uint32_t tooLarge[] = {0x110000};
  EXPECT_EQ(take(ZemText_makeFromUtf32(tooLarge, 1)), "");
  EXPECT_EQ(take(ZemText_makeFromUtf32(values, 0)), "");
  EXPECT_EQ(take(ZemText_makeFromUtf32(nullptr, 2)), "");

  // Starts at a value the function would not produce, so the checks prove that the count is
  // written, also when it is 0.
  size_t count = 99;
  uint32_t *out = ZemText_getUtf32Values(kMixed, &count);
  // Must stop the test on null, since the next check reads through the pointer.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(out, out + count), std::vector<uint32_t>(values, values + 4));
  free(out);
  for (const char *none : {static_cast<const char *>(nullptr), "", kInvalid}) {
    count = 99;
    EXPECT_EQ(ZemText_getUtf32Values(none, &count), nullptr);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextMake, MacRomanAndFormat) {
  HeapCheck heap;
  // The bytes from 0x80 up are mapped one by one: 0x8e to e-acute, 0xa5 to the bullet, 0xd2 and
  // 0xd3 to the curly quotes.
  EXPECT_EQ(take(ZemText_makeFromMacRoman("caf\x8e \xa5 \xd2x\xd3")), "caf\u00e9 \u2022 \u201cx\u201d");
  EXPECT_EQ(take(ZemText_makeFromMacRoman("")), "");
  EXPECT_EQ(ZemText_makeFromMacRoman(nullptr), nullptr);

  // 0.25 is exact in binary and lies halfway between 0.2 and 0.3, so it rounds to the even digit,
  // 0.2. The result is a plain C string, released with free.
  char *formatted = ZemText_format("%d-%s-%.1f", 5, kEmoji, 0.25);
  EXPECT_STREQ(formatted, "5-\U0001F600-0.2");
  free(formatted);
  char *empty = ZemText_format("%s", "");
  EXPECT_STREQ(empty, "");
  free(empty);
  EXPECT_EQ(heap.leaked(), 0) << "formatted texts are not registered";
}

// ---- Cutting, joining and editing -------------------------------------------

TEST(TextEdit, SubstringClampsItsRange) {
  HeapCheck heap;
  // The range covers count positions from start, and only those inside the text are kept. From -1
  // with count 4 it covers -1, 0, 1 and 2, so "abcdef" gives "ab". The rows with INT32_MIN and
  // INT32_MAX guard the end of the range: 1 + INT32_MAX does not fit in 32 bits and must not wrap
  // to a negative end.
  struct Case {
    const char *text;
    int32_t start, count;
    const char *expected;
  } cases[] = {
      {"abc", 0, 2, "a"},
      {"abc", 4, 1, ""},
      {"abc", 2, 10, "bc"},
      {"abc", 1, 3, "abc"},
      {"abc", 2, 0, ""},
      {"abc", 1, -1, ""},
      {"abcdef", -1, 4, "ab"},
      {"abc", -5, 2, ""},
      {"abc", INT32_MIN, INT32_MAX, ""},
      {"abc", 1, INT32_MAX, "abc"},
      {nullptr, 1, 2, ""},
      {kInvalid, 1, 2, ""},
      {kMixed, 2, 3, "\u00e9\U0001F600"},
      {kMixed, 5, 1, "\u65e5"},
      {kDecomposed, 5, 1, "\u0301"},
      {kEmoji, 1, 1, "\ufffd"},  // half of a pair becomes the replacement character
      {kEmoji, 2, 1, "\ufffd"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(take(ZemText_substring(c.text, c.start, c.count)), c.expected)
        << (c.text ? c.text : "null") << " " << c.start << " " << c.count;
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextEdit, TruncationKeepsShortTextsAndAddsTheEllipsis) {
  HeapCheck heap;
  {
    HeldText abcdef(ZemText_make("abcdef"));
    // The text itself comes back, still owned by abcdef, so the result is compared by pointer and
    // must not go through take.
    EXPECT_EQ(ZemText_truncateWithEllipsis(abcdef, 6, 1), abcdef.get()) << "exactly the maximum: the same text";
    EXPECT_EQ(ZemText_truncateWithEllipsis(abcdef, -1, 1), abcdef.get()) << "a negative maximum keeps the text";
    // The last argument picks the side that is cut: 1 keeps the beginning, 0 keeps the end. The
    // ellipsis comes on top of the maximum, so a maximum of 3 gives four units.
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(abcdef, 3, 1)), "abc\u2026");
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(abcdef, 3, 0)), "\u2026def");
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(abcdef, 0, 1)), "\u2026");
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(nullptr, 3, 1)), "");
    HeldText mixed(ZemText_make(kMixed));
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(mixed, 4, 1)), "a\u00e9\U0001F600\u2026");
    // The last two units of kMixed are the second half of the emoji and U+65E5; the lone half
    // turns into U+FFFD.
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(mixed, 2, 0)), "\u2026\ufffd\u65e5");
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(mixed, 3, 1)), "a\u00e9\ufffd\u2026") << "half a pair at the end";
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(mixed, 3, 0)), "\u2026\U0001F600\u65e5");
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(mixed, 4, 0)), "\u2026\u00e9\U0001F600\u65e5");
    // Only the kept end of a long text counts, from either side.
    std::string longText = std::string(3000, 'x') + kMixed;
    HeldText long_(ZemText_make(longText.c_str()));
    // The text has 3005 units, so the last six are one x and the five units of kMixed.
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(long_, 6, 0)), std::string("\u2026x") + kMixed);
    EXPECT_EQ(take(ZemText_truncateWithEllipsis(long_, 2, 1)), "xx\u2026");
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextEdit, AppendSkipsNullAndInvalidEntries) {
  HeapCheck heap;
  // The null, invalid, empty and truncated entries add nothing, and the others keep their order.
  // One bad entry does not spoil the whole result.
  const ZemText texts[] = {"a", nullptr, kInvalid, kEmoji, "", "b", kTruncated};
  EXPECT_EQ(take(ZemText_append(texts, 7)), std::string("a") + kEmoji + "b");
  EXPECT_EQ(take(ZemText_append(texts, 0)), "");
  EXPECT_EQ(take(ZemText_append(nullptr, 3)), "");
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextEdit, InsertAtUnitPositions) {
  HeapCheck heap;
  // The insertion goes in front of the unit at the position, so length + 1 appends. Positions
  // below 1 mean the front and those past the end mean the end. An invalid text counts as empty,
  // and an invalid insertion adds nothing.
  struct Case {
    const char *text;
    int32_t position;
    const char *insertion;
    const char *expected;
  } cases[] = {
      {"abc", 1, "X", "Xabc"},
      {"abc", 0, "X", "Xabc"},
      {"abc", -7, "X", "Xabc"},
      {"abc", 2, "X", "aXbc"},
      {"abc", 3, "X", "abXc"},
      {"abc", 4, "X", "abcX"},
      {"abc", 99, "X", "abcX"},
      {"", 1, "X", "X"},
      {"\u65e5\u672c", 2, kEmoji, "\u65e5\U0001F600\u672c"},
      {kMixed, 4, "|", "a\u00e9\ufffd|\ufffd\u65e5"},  // between the halves of a pair
      {kInvalid, 1, "X", "X"},
      {"abc", 2, kInvalid, "abc"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(take(ZemText_insert(c.text, c.position, c.insertion)), c.expected) << c.text << " " << c.position;
  {
    HeldText abc(ZemText_make("abc")), x(ZemText_make("x"));
    // With one side null the other argument itself is returned, not a copy, so neither result may
    // go through take.
    EXPECT_EQ(ZemText_insert(abc, 2, nullptr), abc.get());
    EXPECT_EQ(ZemText_insert(nullptr, 2, x), x.get());
    EXPECT_EQ(ZemText_insert(nullptr, 2, nullptr), nullptr);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextEdit, RemoveAtClampsAndCopies) {
  HeapCheck heap;
  // The range is clamped as for a substring: from 0 with count 3 it covers 0, 1 and 2, so only
  // "ab" is removed from "abcdef". From -2 with count 3 it ends at 0 and touches nothing.
  struct Case {
    const char *text;
    int32_t start, count;
    const char *expected;
  } cases[] = {
      {"abcdef", 0, 3, "cdef"},    {"abcdef", 2, 2, "adef"},
      {"abcdef", 3, 100, "ab"},    {"abcdef", 1, 6, ""},
      {"abc", 4, 1, "abc"},        {"abc", 2, 0, "abc"},
      {"abc", 2, -3, "abc"},       {"abc", -2, 3, "abc"},
      {nullptr, 1, 1, ""},         {kMixed, 3, 2, "a\u00e9\u65e5"},
      {kDecomposed, 5, 1, "cafe"}, {"abc", INT32_MIN, INT32_MAX, "abc"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(take(ZemText_removeAt(c.text, c.start, c.count)), c.expected) << c.text << " " << c.start;
  {
    HeldText abc(ZemText_make("abc"));
    ZemText copy = ZemText_removeAt(abc, 4, 1);
    EXPECT_NE(copy, abc.get()) << "nothing removed still gives a new text";
    // Consumes the copy, which would otherwise be counted as a leak below.
    take(copy);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextEdit, ReplaceEveryOccurrenceUnderCanonicalEquivalence) {
  HeapCheck heap;
  // The scan goes on after the end of each match, so matches do not overlap: "aaa" has one "aa"
  // and becomes "ba". A null replacement deletes the matches, and an empty search changes nothing.
  // Composed and decomposed letters match each other.
  struct Case {
    const char *text, *search, *replacement, *expected;
  } cases[] = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"a-b", "-", nullptr, "ab"},
      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},
      {"abc", "abc", "", ""},
      {kPrecomposed, "e\u0301", "E", "cafE"},
      {kDecomposed, "\u00e9", "E", "cafE"},
      {"\u00e9t\u00e9", "\u00e9", "e", "ete"},
      {"\uff21\uff22", "A", "x", "\uff21\uff22"},  // width counts when replacing
      {"x\U0001F600y\U0001F600", kEmoji, "-", "x-y-"},
      {"\u65e5\u672c\u65e5", "\u65e5", "ri", "ri\u672cri"},
      {"abc", "b", kEmoji, "a\U0001F600c"},
      {kInvalid, "a", "b", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(take(ZemText_replace(c.text, c.search, c.replacement)), c.expected) << c.text << " " << c.search;
  {
    HeldText abc(ZemText_make("abc"));
    EXPECT_EQ(ZemText_replace(nullptr, "a", "b"), nullptr);
    // A null or invalid search, or an invalid replacement, returns the text itself, whereas a
    // search without a match gives a new text.
    EXPECT_EQ(ZemText_replace(abc, nullptr, "b"), abc.get());
    EXPECT_EQ(ZemText_replace(abc, kInvalid, "b"), abc.get());
    EXPECT_EQ(ZemText_replace(abc, "b", kTruncated), abc.get());
    ZemText unchanged = ZemText_replace(abc, "x", "y");
    EXPECT_NE(unchanged, abc.get()) << "no occurrence still gives a new text";
    take(unchanged);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextEdit, TrimRemovesOnlyAsciiWhiteSpace) {
  HeapCheck heap;
  // Blanks inside the text stay. The no-break space U+00A0 and the ideographic space U+3000 are
  // not ASCII and stay too, even at the ends.
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"  \tx y \n", "x y"},
      {"   ", ""},
      {"", ""},
      {"x", "x"},
      {" \r\v\fx\f", "x"},
      {"\u00a0x\u00a0", "\u00a0x\u00a0"},
      {"\u3000x ", "\u3000x"},
  };
  for (const auto &c : cases) EXPECT_EQ(take(ZemText_trim(c.text)), c.expected) << c.text;
  EXPECT_EQ(ZemText_trim(nullptr), nullptr);
  EXPECT_EQ(heap.leaked(), 0);
}

// Collects the parts as strings and frees what the split returned. A null array becomes the single
// entry "<null>", so it differs from an array without parts.
std::vector<std::string> split(ZemText text, ZemText separator, bool includeEmptyParts) {
  // An arbitrary value, there to show that a failed split does not write the count.
  uint64_t count = 12345;
  ZemText *parts = ZemText_split(text, separator, includeEmptyParts, &count);
  if (!parts) {
    EXPECT_EQ(count, 12345u) << "no array leaves the count alone";
    return {"<null>"};
  }
  std::vector<std::string> result;
  // Each part is a text of its own and is consumed singly; the array holding them is freed
  // separately.
  for (uint64_t i = 0; i < count; ++i) result.push_back(take(parts[i]));
  free(parts);
  return result;
}

TEST(TextSplit, PartsBetweenExactOccurrences) {
  HeapCheck heap;
  using Parts = std::vector<std::string>;
  // With empty parts included there is one part more than separators: ",a,,b," has four commas and
  // five parts. The exception is an empty text, which gives no parts at all. An empty separator
  // cuts after every unit, even inside a surrogate pair, so the emoji becomes two U+FFFD. A null
  // or invalid argument gives no array.
  struct Case {
    const char *text, *separator;
    bool includeEmpty;
    Parts parts;
  } cases[] = {
      {"a,b", "", false, {"a", ",", "b"}},
      {"a,b", "", true, {"a", ",", "b"}},
      {"", ",", true, {}},
      {"", "", true, {}},
      {"a,", ",", false, {"a"}},
      {"a,", ",", true, {"a", ""}},
      {",a,,b,", ",", true, {"", "a", "", "b", ""}},
      {",a,,b,", ",", false, {"a", "b"}},
      {",", ",", true, {"", ""}},
      {"a::b::", "::", true, {"a", "b", ""}},
      {"abc", "abc", true, {"", ""}},
      {"abc", "x", true, {"abc"}},
      {"one two  three", " ", false, {"one", "two", "three"}},
      {"\u65e5,\U0001F600,\u00e9", ",", false, {"\u65e5", "\U0001F600", "\u00e9"}},
      {"x\U0001F600y", kEmoji, false, {"x", "y"}},
      {kDecomposed, "\u00e9", true, {kDecomposed}},  // exact units: no equivalence
      {kPrecomposed, "e\u0301", true, {kPrecomposed}},
      {"a\U0001F600", "", false, {"a", "\ufffd", "\ufffd"}},
      {"a,b", nullptr, true, {"<null>"}},
      {nullptr, ",", true, {"<null>"}},
      {kInvalid, ",", true, {"<null>"}},
      {"a,b", kTruncated, true, {"<null>"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split(c.text, c.separator, c.includeEmpty), c.parts)
        << (c.text ? c.text : "null") << " at " << (c.separator ? c.separator : "null");
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Finding and comparing --------------------------------------------------

TEST(TextFind, FirstAndLastOccurrence) {
  // The start applies to the first occurrence only, and 0 acts like 1. An empty or null search is
  // found first at 1 and last just past the end, at 4 for "abc". In "aaaa" the last "aa" is at 3,
  // overlapping the one before. With two emoji each followed by "a", the units 1-2 and 4-5 are the
  // emoji, so a search for the emoji from 2 finds 4.
  struct Case {
    const char *text, *search;
    uint64_t start, first, last;
  } cases[] = {
      {"abc", "", 3, 1, 4},
      {"abc", nullptr, 2, 1, 4},
      {nullptr, "", 1, 1, 1},
      {nullptr, "a", 1, 0, 0},
      {"abcabc", "bc", 1, 2, 5},
      {"abcabc", "bc", 3, 5, 5},
      {"abcabc", "bc", 6, 0, 5},
      {"abcabc", "bc", 0, 2, 5},
      {"abc", "abcd", 1, 0, 0},
      {"abc", "B", 1, 0, 0},
      {"aaaa", "aa", 1, 1, 3},
      {kPrecomposed, "e\u0301", 1, 4, 4},  // decomposed found in precomposed
      {kDecomposed, "\u00e9", 1, 4, 4},    // and the other way round
      {"\u00e9", "e\u0301", 1, 1, 1},
      {kDecomposed, "e", 1, 4, 4},           // the base letter alone, as its own unit
      {"\uff21\uff22\uff23", "B", 1, 2, 2},  // width does not count
      {"ABC", "\uff22", 1, 2, 2},
      {kPrecomposed, "e", 1, 0, 0},  // an accented letter is not its base letter
      {"\u00e9t\u00e9", "\u00e9", 2, 3, 3},
      {"\U0001F600a\U0001F600a", "a", 1, 3, 6},
      {"\U0001F600a\U0001F600a", kEmoji, 2, 4, 4},
      {"a\u0301\u0323x", "a\u0323\u0301", 1, 1, 1},           // combining marks in another order
      {"\u0f73\u0f73", "\u0f71\u0f71\u0f72\u0f72", 1, 1, 1},  // marks of two decompositions reorder
      {"\uac00\uac01", "\u1100\u1161\u11a8", 1, 2, 2},        // Hangul syllable and its letters
      {kInvalid, "a", 1, 0, 0},
      {"abc", kInvalid, 1, 0, 0},
  };
  for (const auto &c : cases) {
    // Null needs a word of its own here, since a std::string cannot be built from a null pointer.
    const std::string label = std::string(c.text ? c.text : "null") + " / " + (c.search ? c.search : "null");
    EXPECT_EQ(ZemText_findFirstOccurrence(c.text, c.search, c.start), c.first) << label;
    EXPECT_EQ(ZemText_findLastOccurrence(c.text, c.search), c.last) << label;
  }
}

// A null list is returned as the single value -1, which is no position since they start at 1. An
// empty list, a search without a match, stays empty.
std::vector<int64_t> occurrences(ZemText text, ZemText search) {
  ZemList_ZemInteger list = ZemText_findOccurrences(text, search);
  if (!list) return {-1};
  return ZEM_TAKE_LIST_VALUES(int64_t, ZemInteger, list);
}

TEST(TextFind, EveryOccurrenceOverlapsIncluded) {
  HeapCheck heap;
  using Positions = std::vector<int64_t>;
  const Positions none{-1};  // a null list
  // Overlapping matches count here, unlike in a replacement, and so do full-width letters. A
  // search longer than the text gives a null list, but more units do not settle that: the two
  // units of a decomposed e-acute are found in the one unit of the composed letter.
  struct Case {
    const char *text, *search;
    Positions positions;
  } cases[] = {
      {"aaaa", "aa", {1, 2, 3}},
      {"abc", "x", {}},
      {"abc", "abcd", none},
      {"", "a", none},
      {nullptr, "a", none},
      {"abc", "", none},
      {"abc", nullptr, none},
      {kInvalid, "a", none},
      {"\U0001F600a\U0001F600a", "a", {3, 6}},
      {"\u00e9 e\u0301 \uff45\u0301", "\u00e9", {1, 3, 6}},
      {"\u00e9", "e\u0301", {1}},
  };
  for (const auto &c : cases) EXPECT_EQ(occurrences(c.text, c.search), c.positions) << (c.text ? c.text : "null");
  EXPECT_EQ(heap.leaked(), 0);
}

// Finding agrees with the plain definition: a position where some piece of
// the text, cut by units, is ZemText_areEqual to the search.
TEST(TextFind, AgreesWithEqualityOfEveryPiece) {
  HeapCheck heap;
  // Letters, marks and syllables that combine with or decompose into one another, so that random
  // texts often place a match boundary next to a mark.
  const char *alphabet[] = {"a",      "e",          "\u00e9", "\u0301", "\u0323",
                            "\uff45", "\U0001F600", "\u1e19", "\uac00", "\u1100"};
  // A fixed seed makes every run go through the same 400 pairs, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    // Unsigned arithmetic wraps by definition. The upper bits are used because the low bits of
    // such a generator repeat after a short cycle.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  auto randomText = [&](uint32_t maxLength) {
    std::string text;
    // The length is in alphabet entries, from 1 to maxLength, so neither text nor search is ever
    // empty.
    for (uint32_t k = next(maxLength) + 1; k > 0; --k) text += alphabet[next(std::size(alphabet))];
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    const std::string text = randomText(7), search = randomText(3);
    const int32_t n = static_cast<int32_t>(ZemText_length(text.c_str()));
    std::vector<int64_t> expected;
    for (int32_t i = 1; i <= n; ++i) {
      // Tries every piece that begins at i and stops at the first equal one, so a start is listed
      // once and the starts come out in ascending order.
      for (int32_t count = 1; count <= n - i + 1; ++count) {
        HeldText piece(ZemText_substring(text.c_str(), i, count));
        if (ZemText_areEqual(piece, search.c_str())) {
          expected.push_back(i);
          break;
        }
      }
    }
    const std::vector<int64_t> found = occurrences(text.c_str(), search.c_str());
    // Without a match the function may give a null or an empty list, depending on the search; both
    // are accepted.
    if (expected.empty()) {
      EXPECT_TRUE(found.empty() || found == std::vector<int64_t>{-1}) << text << " / " << search;
    } else {
      EXPECT_EQ(found, expected) << text << " / " << search;
    }
    EXPECT_EQ(ZemText_findFirstOccurrence(text.c_str(), search.c_str(), 1),
              expected.empty() ? 0u : static_cast<uint64_t>(expected.front()))
        << text << " / " << search;
    EXPECT_EQ(ZemText_findLastOccurrence(text.c_str(), search.c_str()),
              expected.empty() ? 0u : static_cast<uint64_t>(expected.back()))
        << text << " / " << search;
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextCompare, UnicodeEquality) {
  // Null equals only null, not the empty text. Canonically equivalent spellings are equal, and so
  // are full-width and half-width forms of the same letter, but case counts and a ligature differs
  // from its letters.
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {nullptr, nullptr, true},
      {"", nullptr, false},
      {nullptr, "a", false},
      {"", "", true},
      {"abc", "abc", true},
      {"a", "A", false},
      {kInvalid, kInvalid, false},  // equals nothing, not even itself
      {kPrecomposed, kDecomposed, true},
      {"\uff21\uff42", "Ab", true},  // full-width letters equal their ASCII letters
      {"\uff76", "\u30ab", true},    // half-width katakana
      {"\u212b", "\u00c5", true},    // the angstrom sign is canonically the letter
      {"\ufb01", "fi", false},       // a ligature is not merely wider
      {"\u65e5\U0001F600", "\u65e5\U0001F600", true},
      {"\U0001F600", "\U0001F601", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ZemText_areEqual(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " = " << (c.b ? c.b : "null");
    EXPECT_EQ(ZemText_areEqual(c.b, c.a), c.equal) << "symmetric";
  }
}

TEST(TextCompare, OrderWithNullFirst) {
  // Null sorts before everything, the empty text included. An invalid text is neither less nor
  // greater than another. With case, the capitals sort first, so "B" comes before "a"; ignoring
  // case, the order of that pair is reversed. The two spellings of "café" are not less than each
  // other either way.
  struct Case {
    const char *a, *b;
    bool less, lessIgnoringCase;
  } cases[] = {
      {nullptr, "a", true, true},
      {nullptr, "", true, true},
      {nullptr, nullptr, false, false},
      {"a", nullptr, false, false},
      {"a", "b", true, true},
      {"B", "a", true, false},
      {"a", "B", false, true},
      {"ab", "abc", true, true},
      {"", "a", true, true},
      {kInvalid, "z", false, false},
      {"a", kInvalid, false, false},
      {kDecomposed, kPrecomposed, false, false},
      {kPrecomposed, kDecomposed, false, false},
      {"\u00e9", "f", true, true},  // e-acute orders with e, before f
      {"\uff21", "B", true, true},
      {"\u00c9", "\u00e9", true, false},
      {"\u03a3", "\u03c3", true, false},
  };
  for (const auto &c : cases) {
    const std::string label = std::string(c.a ? c.a : "null") + " < " + (c.b ? c.b : "null");
    EXPECT_EQ(ZemText_isLessThan(c.a, c.b), c.less) << label;
    EXPECT_EQ(ZemText_isLessThanCaseInsensitive(c.a, c.b), c.lessIgnoringCase) << label;
  }
}

TEST(TextCompare, NumericOrderReadsJsonNumbers) {
  // Compared as text, "10" would come before "2".
  EXPECT_TRUE(ZemText_isLessThanNumeric("2", "10"));
  EXPECT_FALSE(ZemText_isLessThanNumeric("10", "2"));
  // Null reads as 0: it is below 1 here and above -1 in the next check.
  EXPECT_TRUE(ZemText_isLessThanNumeric(nullptr, "1"));
  EXPECT_TRUE(ZemText_isLessThanNumeric("-1", nullptr));
  EXPECT_TRUE(ZemText_isLessThanNumeric("abc", "0.5"));  // not JSON: 0
  // The exponent is read, so 1000 is compared with 999.
  EXPECT_FALSE(ZemText_isLessThanNumeric("1e3", "999"));
}

TEST(TextCompare, FourWayComparison) {
  HeapCheck heap;
  // Null counts as an empty text here, unlike in ZemText_areEqual. The end is compared over as
  // many units as the search has: the last unit of the decomposed "café" is only the accent, so it
  // does not end with the composed letter. A text shorter than the search fails, and an unknown
  // kind is false even for equal texts.
  struct Case {
    const char *a, *b;
    ZemTextComparisonType type;
    bool caseSensitive;
    bool result;
  } cases[] = {
      {nullptr, "", ZemTextComparison_Contains, true, true},
      {nullptr, nullptr, ZemTextComparison_Contains, false, true},
      {"Hello World", "WORLD", ZemTextComparison_Contains, false, true},
      {"Hello World", "WORLD", ZemTextComparison_Contains, true, false},
      {"Hello", "he", ZemTextComparison_BeginsWith, false, true},
      {"Hello", "he", ZemTextComparison_BeginsWith, true, false},
      {"Hello", "LO", ZemTextComparison_EndsWith, false, true},
      {"Hello", "lo", ZemTextComparison_EndsWith, true, true},
      {"lo", "Hello", ZemTextComparison_EndsWith, true, false},
      {"Hello", "", ZemTextComparison_EndsWith, true, true},
      {nullptr, "", ZemTextComparison_BeginsWith, true, true},
      {"\u00c9T\u00c9", "\u00e9t\u00e9", ZemTextComparison_Equals, false, true},
      {"\u00c9T\u00c9", "\u00e9t\u00e9", ZemTextComparison_Equals, true, false},
      {kDecomposed, "\u00e9", ZemTextComparison_EndsWith, true, false},  // unit windows, as stated
      {kPrecomposed, "\u00e9", ZemTextComparison_EndsWith, true, true},
      {"x\U0001F600", kEmoji, ZemTextComparison_EndsWith, true, true},
      {"abc", "abc", static_cast<ZemTextComparisonType>(7), true, false},
  };
  for (const auto &c : cases) {
    ZemTextComparison comparison{c.type, c.caseSensitive};
    EXPECT_EQ(ZemText_compare(c.a, c.b, comparison), c.result)
        << (c.a ? c.a : "null") << " ? " << (c.b ? c.b : "null") << " kind " << c.type;
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Ownership --------------------------------------------------------------

TEST(TextOwnership, MadeTextsHoldNoReferenceAndTheListHoldsOne) {
  HeapCheck heap;
  ZemText text = ZemText_make("poem");
  // A text just made is already on the heap with no holder; without the list below it would count
  // as leaked.
  EXPECT_EQ(heap.leaked(), 1);
  ZemList_ZemText list = ZemListCreate_ZemText();
  // The list gets its one reference here, which the release below gives back.
  ZemList_ZemText_retain(list);
  ZemListAppendValue_ZemText(list, text);
  // Null is a valid entry: it takes a place in the list and reads back as null.
  ZemListAppendValue_ZemText(list, nullptr);
  EXPECT_EQ(ZemListGetValue_ZemText(list, 1), text);
  EXPECT_EQ(ZemListGetValue_ZemText(list, 2), nullptr);
  ZemList_ZemText_release(list);
  EXPECT_EQ(heap.leaked(), 0) << "the list's release freed the text it held";
  EXPECT_EQ(ZemListGetValue_ZemText(nullptr, 1), nullptr);
}

TEST(TextOwnership, NullAndInvalidInputNeverLogs) {
  zem::test::LogCapture log;
  HeapCheck heap;
  for (const char *text : {static_cast<const char *>(nullptr), kInvalid, kTruncated}) {
    take(ZemText_substring(text, 1, 2));
    take(ZemText_removeAt(text, 1, 1));
    take(ZemText_changeCase(text, ZemTextCase_UppercaseFirstLetterSentence));
    take(ZemText_trim(text));
    // These two functions can return their own argument, which is not the test's to release, so
    // the result is consumed only if it is something else.
    takeUnless(ZemText_truncateWithEllipsis(text, 1, 1), {text});
    takeUnless(ZemText_replace(text, "a", "b"), {text});
    free(ZemText_getSummary(text));
    free(ZemText_getString(text));
    // False for all three: null counts as empty and has no "a", and the invalid texts match
    // nothing even though they begin with one.
    EXPECT_FALSE(ZemText_compare(text, "a", {ZemTextComparison_Contains, false}));
  }
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
