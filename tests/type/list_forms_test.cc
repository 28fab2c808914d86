// The JSON, text and summary forms of lists, over a plain, a reference-counted
// and a record element type.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/list_fixture.h"
#include "tests/type/list_kinds.h"
#include "tests/type/type_contract_harness.h"

namespace {

// The list operations of every kind, overloaded on the list type.
using namespace zem::test;
using zem::test::Held;
using zem::test::takeText;
using Labels = std::vector<int>;

std::string head(int count) {
  return "List containing " + std::to_string(count) + (count == 1 ? " item: <ul>" : " items: <ul>");
}
const std::string kMore = "<li>\xE2\x80\xA6</li>";

template <typename Kind>
class ListFormsTest : public zem::test::ListFixture {};
TYPED_TEST_SUITE(ListFormsTest, zem::test::ListKinds, zem::test::KindNames);

TYPED_TEST(ListFormsTest, NullAndEmptyListsHaveTheSameForms) {
  auto empty = Held<TypeParam>::of({});
  for (auto list : {Held<TypeParam>::null().get(), empty.get()}) {
    json_object *js = getJson(list);
    ASSERT_TRUE(json_object_is_type(js, json_type_array));
    EXPECT_EQ(json_object_array_length(js), 0u);
    json_object_put(js);
    EXPECT_EQ(takeText(getString(list)), "[]");
    EXPECT_EQ(takeText(getSummary(list)), "(empty list)");
  }
}

TYPED_TEST(ListFormsTest, AnythingButAnArrayReadsAsANewEmptyList) {
  const char *texts[] = {"", "null", "{}", "{\"items\":[1,2]}", "5", "\"[1]\"", "true", "[1,", "]", nullptr};
  const typename TypeParam::List none = nullptr;
  for (const char *text : texts) {
    SCOPED_TRACE(text ? text : "no text");
    auto list = Held<TypeParam>::adopt(makeFromString(none, text));
    ASSERT_NE(list.get(), nullptr);
    EXPECT_EQ(countOf(list.get()), 0u);
    // Also when the same JSON value is given directly.
    json_object *js = zem::type::parseJson(text);
    auto fromJson = Held<TypeParam>::adopt(makeFromJson(none, js));
    json_object_put(js);
    ASSERT_NE(fromJson.get(), nullptr);
    EXPECT_EQ(countOf(fromJson.get()), 0u);
  }
}

TYPED_TEST(ListFormsTest, TextAndJsonFormsRoundTrip) {
  const typename TypeParam::List none = nullptr;
  for (const Labels &labels : {Labels{1}, Labels{1, 2, 3}, Labels{3, 3, 0, 7}}) {
    auto list = Held<TypeParam>::of(labels);
    std::string text = takeText(getString(list.get()));
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;

    auto fromText = Held<TypeParam>::adopt(makeFromString(none, text.c_str()));
    EXPECT_EQ(fromText.labels(), labels);
    EXPECT_EQ(takeText(getString(fromText.get())), text);

    // The list made from JSON does not refer into it, and holds the one
    // reference to each element it made.
    json_object *js = getJson(list.get());
    EXPECT_EQ(json_object_array_length(js), labels.size());
    auto fromJson = Held<TypeParam>::adopt(makeFromJson(none, js));
    json_object_put(js);
    EXPECT_EQ(fromJson.labels(), labels);
    for (int references : fromJson.references()) EXPECT_EQ(references, 1);
    // Reading took no reference to the list it was given.
    for (int references : list.references()) EXPECT_EQ(references, 1);
  }
}

class ListFormTest : public zem::test::ListFixture {};

TEST_F(ListFormTest, EachElementTypeWritesItsOwnForms) {
  auto integers = Held<zem::test::IntegerKind>::of({1, 2, 3});
  zem::test::expectContract(ZEM_TYPE_CONTRACT(ZemList_ZemInteger), integers.get(), "[1,2,3]",
                            head(3) + "<li>1</li><li>2</li><li>3</li></ul>");
  auto seven = Held<zem::test::IntegerKind>::of({7});
  zem::test::expectContract(ZEM_TYPE_CONTRACT(ZemList_ZemInteger), seven.get(), "[7]",
                            "List containing 1 item: <ul><li>7</li></ul>");

  // A null text is a JSON null entry.
  auto texts = Held<zem::test::TextKind>::of({1, 0});
  zem::test::expectContract(ZEM_TYPE_CONTRACT(ZemList_ZemText), texts.get(), R"(["1",null])",
                            head(2) + "<li><code>1</code></li><li><code>&#0;</code></li></ul>");

  auto tags = Held<zem::test::TagKind>::adopt(ZemListCreate_ZemTag());
  ZemListAppendValue_ZemTag(tags.get(), ZemTag{ZemText_make("a/b"), 0.5});
  ZemListAppendValue_ZemTag(tags.get(), ZemTag{nullptr, -2});
  zem::test::expectContract(ZEM_TYPE_CONTRACT(ZemList_ZemTag), tags.get(),
                            R"([{"name":"a\/b","weight":0.5},{"name":null,"weight":-2}])",
                            head(2) + "<li>a/b</li><li>&nbsp;</li></ul>");
}

TEST_F(ListFormTest, EveryEntryGivesOneElementWhateverItHolds) {
  auto texts = Held<zem::test::TextKind>::adopt(ZemList_ZemText_makeFromString(R"(["a", 5, null, {"x": "y"}])"));
  ASSERT_EQ(ZemListGetCount_ZemText(texts.get()), 4u);
  EXPECT_STREQ(ZemListGetValue_ZemText(texts.get(), 1), "a");
  for (uint64_t i = 2; i <= 4; ++i) EXPECT_EQ(ZemListGetValue_ZemText(texts.get(), i), nullptr);
  EXPECT_EQ(takeText(ZemList_ZemText_getString(texts.get())), R"(["a",null,null,null])");

  auto integers = Held<zem::test::IntegerKind>::adopt(ZemList_ZemInteger_makeFromString(R"([1, "2", 3.7, null, []])"));
  EXPECT_EQ(integers.labels(), (Labels{1, 2, 3, 0, 0}));
}

// Items are written while at most 20 are shown and the element summaries so
// far come to at most 400 bytes; the head always counts every element.
TEST_F(ListFormTest, SummariesStopAtTwentyItemsOrFourHundredBytes) {
  auto summaryOf = [](int count, const std::string &elementSummary) {
    auto tags = Held<zem::test::TagKind>::adopt(ZemListCreate_ZemTag());
    for (int i = 0; i < count; ++i) ZemListAppendValue_ZemTag(tags.get(), ZemTag{ZemText_make(elementSummary.c_str()), 0});
    return takeText(ZemList_ZemTag_getSummary(tags.get()));
  };
  auto items = [](int count, const std::string &item) {
    std::string written;
    for (int i = 0; i < count; ++i) written += "<li>" + item + "</li>";
    return written;
  };
  const std::string x19(19, 'x'), x20(20, 'x'), x100(100, 'x'), x133(133, 'x'), x134(134, 'x');
  std::string eAcute100;
  for (int i = 0; i < 100; ++i) eAcute100 += "\u00e9";
  struct Case {
    int count;
    std::string element;
    std::string expected;
  } cases[] = {
      {20, "x", head(20) + items(20, "x") + "</ul>"},
      {21, "x", head(21) + items(20, "x") + kMore + "</ul>"},
      {500, "x", head(500) + items(20, "x") + kMore + "</ul>"},
      {20, x20, head(20) + items(20, x20) + "</ul>"},  // 380 bytes before the last
      {21, x20, head(21) + items(20, x20) + kMore + "</ul>"},
      {30, x100, head(30) + items(5, x100) + kMore + "</ul>"},  // exactly 400 before the fifth
      {30, x133, head(30) + items(4, x133) + kMore + "</ul>"},  // 399 before the fourth
      {30, x134, head(30) + items(3, x134) + kMore + "</ul>"},  // 402 before the fourth
      {3, x134, head(3) + items(3, x134) + "</ul>"},
      {10, eAcute100, head(10) + items(3, eAcute100) + kMore + "</ul>"},  // 200 bytes each
      {5, std::string(200, ' '), head(5) + items(3, "&nbsp;") + kMore + "</ul>"},  // blanks count
      {1, "", "List containing 1 item: <ul><li>&nbsp;</li></ul>"},
      {2, " \t", head(2) + items(2, " \t") + "</ul>"},
      {1, "\n", head(1) + "<li>\n</li></ul>"},
      {1, "<b>&</b>", head(1) + "<li><b>&</b></li></ul>"},  // inserted unchanged
      {19, x19, head(19) + items(19, x19) + "</ul>"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(summaryOf(c.count, c.element), c.expected) << c.count << " of \"" << c.element << "\"";
  }
}

// Element summaries of texts are the text inside <code> and </code>, 13
// bytes more than the text.
TEST_F(ListFormTest, TextListSummariesCountTheElementMarkup) {
  auto summaryOf = [](int count, int letters) {
    auto texts = Held<zem::test::TextKind>::adopt(ZemListCreate_ZemText());
    for (int i = 0; i < count; ++i) ZemListAppendValue_ZemText(texts.get(), ZemText_make(std::string(letters, 'x').c_str()));
    return takeText(ZemList_ZemText_getSummary(texts.get()));
  };
  auto items = [](int count, int letters) {
    std::string written;
    for (int i = 0; i < count; ++i) written += "<li><code>" + std::string(letters, 'x') + "</code></li>";
    return written;
  };
  // Totals 0, 113, 226, 339, then 452: four items.
  EXPECT_EQ(summaryOf(30, 100), head(30) + items(4, 100) + kMore + "</ul>");
  // Totals 0, 100, 200, 300, then exactly 400: the fifth is still written.
  EXPECT_EQ(summaryOf(10, 87), head(10) + items(5, 87) + kMore + "</ul>");
}

}  // namespace
