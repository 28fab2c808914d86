/*
 * Checks the dictionary from text to real, which is a pair of parallel lists, keys and values.
 * Setting a key appends to both lists and lookup scans from the front, so the first of several
 * equal keys wins and a key that is not found reads as 0. The tests also cover what happens when
 * the lists are null, missing, of unequal length or of the wrong JSON type, and where the summary
 * is cut off. Held keeps a dictionary alive for the length of a test's scope.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/heap_check.h"
#include "tests/type/type_contract_harness.h"
#include "type/dictionary.h"

namespace {

using zem::test::expectContract;
using zem::test::expectDefault;
using zem::test::takeText;

// A dictionary that the test holds, released at the end of the scope.
struct Held {
  explicit Held(ZemDictionary_ZemText_ZemReal d) : dictionary(d) { ZemDictionary_ZemText_ZemReal_retain(d); }
  ~Held() { ZemDictionary_ZemText_ZemReal_release(dictionary); }
  ZemDictionary_ZemText_ZemReal dictionary;
};

// The search resumes one character after the last hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t count(const std::string &text, const std::string &piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(Dictionary, FollowsTheContract) {
  zem::test::HeapCheck heap;
  auto type = ZEM_TYPE_CONTRACT(ZemDictionary_ZemText_ZemReal);
  expectDefault(type, R"({"keys":[],"values":[]})");
  {
    Held held(ZemDictionaryCreate_ZemText_ZemReal());
    expectContract(type, held.dictionary, R"({"keys":[],"values":[]})", "(empty dictionary)");
    // The edit reaches the lists that held.dictionary already refers to, so nothing has to be
    // stored back.
    ZemDictionarySetKeyValue_ZemText_ZemReal(held.dictionary, ZemText_make("a"), 1);
    expectContract(type, held.dictionary, R"({"keys":["a"],"values":[1]})",
                   "Dictionary containing 1 item: <table><tr><td><code>a</code></td><td> \u2192 1</td></tr></table>");
    // The "<" stays as it is in JSON but is escaped in the summary, which is HTML.
    ZemDictionarySetKeyValue_ZemText_ZemReal(held.dictionary, ZemText_make("b<c"), 0.5);
    expectContract(type, held.dictionary, R"({"keys":["a","b<c"],"values":[1,0.5]})",
                   "Dictionary containing 2 items: <table><tr><td><code>a</code></td><td> \u2192 1</td></tr>"
                   "<tr><td><code>b&lt;c</code></td><td> \u2192 0.5</td></tr></table>");
  }
  // Read after the inner block so that the dictionary, with its keys, has been released.
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Dictionary, LooksUpTheFirstExactKey) {
  Held held(ZemDictionary_ZemText_ZemReal_makeFromString(R"({"keys":["x","y","x"],"values":[1,2,3]})"));
  ZemText capital = ZemText_make("X"), small = ZemText_make("x"), y = ZemText_make("y");
  // The keys are held because the test uses them in several calls, y in three of them, and they
  // have to outlive the last one.
  ZemText_retain(capital), ZemText_retain(small), ZemText_retain(y);
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, small), 1);
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, y), 2);
  // Case matters: "X" matches neither "x" entry and reads as 0.
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, capital), 0);
  // Setting a present key appends a second entry; the first still wins.
  ZemDictionarySetKeyValue_ZemText_ZemReal(held.dictionary, y, 9);
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, y), 2);
  // Three keys came from the JSON and setting y added a fourth, although y was present.
  EXPECT_EQ(ZemListGetCount_ZemText(held.dictionary.keys), 4u);
  ZemText_release(capital), ZemText_release(small), ZemText_release(y);
}

TEST(Dictionary, MissingValuesReadAsZero) {
  Held held(ZemDictionary_ZemText_ZemReal_makeFromString(R"({"keys":["a","b"]})"));
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, "a"), 0);
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, "b"), 0);
  // A shorter values list reads clamped, as the list reads past its end.
  Held shorter(ZemDictionary_ZemText_ZemReal_makeFromString(R"({"keys":["a","b"],"values":[4]})"));
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(shorter.dictionary, "b"), 4);
  // An array, members of the wrong type, and values without keys all read as a dictionary with no
  // entries. The number of keys decides the size, so the lone value in the last text is not
  // counted.
  for (const char *text : {"[1,2]", R"({"keys":7,"values":{"a":1}})", R"({"values":[1]})"}) {
    Held odd(ZemDictionary_ZemText_ZemReal_makeFromString(text));
    EXPECT_EQ(ZemListGetCount_ZemText(odd.dictionary.keys), 0u) << text;
    EXPECT_EQ(takeText(ZemDictionary_ZemText_ZemReal_getSummary(odd.dictionary)), "(empty dictionary)");
  }
}

TEST(Dictionary, NullKeysNeitherCrashNorMatchText) {
  Held held(ZemDictionaryCreate_ZemText_ZemReal());
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, nullptr), 0);
  // A null key and an empty key are separate entries: each lookup finds its own value, 5 or 6, and
  // the null key is written as JSON null.
  ZemDictionarySetKeyValue_ZemText_ZemReal(held.dictionary, nullptr, 5);
  ZemDictionarySetKeyValue_ZemText_ZemReal(held.dictionary, "", 6);
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, nullptr), 5);
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(held.dictionary, ""), 6);
  EXPECT_EQ(takeText(ZemDictionary_ZemText_ZemReal_getString(held.dictionary)), R"({"keys":[null,""],"values":[5,6]})");
  std::string summary = takeText(ZemDictionary_ZemText_ZemReal_getSummary(held.dictionary));
  // The null key gets a row of its own in the summary.
  EXPECT_EQ(count(summary, "<tr>"), 2u) << summary;
  // A dictionary whose lists are null reads as empty and ignores edits.
  ZemDictionary_ZemText_ZemReal none = ZemDictionaryCreateWithLists_ZemText_ZemReal(nullptr, nullptr);
  ZemDictionarySetKeyValue_ZemText_ZemReal(none, "a", 1);
  EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(none, "a"), 0);
  EXPECT_EQ(takeText(ZemDictionary_ZemText_ZemReal_getString(none)), R"({"keys":[],"values":[]})");
}

TEST(Dictionary, SummaryStopsAtTwentyEntriesOrFourHundredCharacters) {
  // The limits are tested before an entry is written, and more tells whether an ellipsis row
  // follows. Keys of 199 characters with one digit use 200 each: after two entries the total is
  // 400, which is not past the limit, so the third is written. Two entries of 201 reach 402, yet
  // no ellipsis appears if none remain.
  struct Case {
    int entries;
    size_t keyLength;
    size_t rows;
    bool more;
  } cases[] = {
      {20, 1, 20, false},
      {25, 1, 20, true},
      // Two 200-byte keys and one-digit values use 402 characters: the
      // entry that passes 400 is still written, the next is not.
      {5, 200, 2, true},
      {2, 200, 2, false},
      {3, 199, 3, false},
  };
  for (const Case &c : cases) {
    Held held(ZemDictionaryCreate_ZemText_ZemReal());
    for (int i = 0; i < c.entries; ++i) {
      std::string key(c.keyLength, static_cast<char>('a' + i % 26));
      // The remainder keeps the value to one digit, which the character totals above rely on.
      ZemDictionarySetKeyValue_ZemText_ZemReal(held.dictionary, ZemText_make(key.c_str()), i % 10);
    }
    std::string summary = takeText(ZemDictionary_ZemText_ZemReal_getSummary(held.dictionary));
    SCOPED_TRACE(testing::Message() << c.entries << " entries of " << c.keyLength);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    // The heading gives the full number of entries even when fewer rows are shown.
    EXPECT_EQ(summary.rfind("Dictionary containing " + std::to_string(c.entries) + " items: <table>", 0), 0u);
    EXPECT_EQ(count(summary, "<tr><td><code>"), c.rows);
    EXPECT_EQ(count(summary, "<tr><td colspan=\"2\">\u2026</td></tr>"), c.more ? 1u : 0u);
    // The closing tag is 8 characters long and has to be there even when the rows are cut short.
    EXPECT_EQ(summary.substr(summary.size() - 8), "</table>");
  }
}

}  // namespace
