/*
 * Checks how ZemFont and ZemAnchor are read from JSON, written back, summarised and compared. The
 * Forms tests hand a type contract, a value and its expected text and summary to the shared
 * harness; the others capture the log or compare copies directly. A font carries a
 * reference-counted name, so a font parsed with a name is retained before use and released
 * afterwards. An anchor is a plain integer and needs neither.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/type/type_contract_harness.h"
#include "type/anchor.h"
#include "type/font.h"

namespace {

using zem::test::takeText;

const ZemColor kWhite = ZemColor_makeWithRGBA(1, 1, 1, 1);

TEST(Font, Forms) {
  auto type = ZEM_TYPE_CONTRACT(ZemFont);
  // The color part comes from ZemColor's own string form, so this expectation follows that format
  // instead of fixing it a second time.
  const std::string defaultText =
      "{\"fontName\":null,\"pointSize\":0,\"underline\":false,\"color\":" +
      takeText(ZemColor_getString(kWhite)) + ",\"alignment\":\"left\",\"characterSpacing\":1,\"lineSpacing\":1}";
  zem::test::expectDefault(type, defaultText);

  ZemFont empty = ZemFont_makeFromString("{}");
  EXPECT_EQ(empty.fontName, nullptr);
  EXPECT_EQ(empty.pointSize, 0);
  EXPECT_FALSE(empty.underline);
  EXPECT_TRUE(ZemColor_areEqual(empty.color, kWhite));
  EXPECT_EQ(empty.alignment, ZemHorizontalAlignment_Left);
  EXPECT_EQ(empty.characterSpacing, 1);
  EXPECT_EQ(empty.lineSpacing, 1);

  ZemFont font = ZemFont_makeFromString("{\"fontName\":\"Helvetica\",\"pointSize\":28,\"alignment\":\"center\"}");
  // Keeps the parsed name alive through the calls below, until the matching release.
  ZemFont_retain(font);
  EXPECT_STREQ(font.fontName, "Helvetica");
  EXPECT_EQ(font.pointSize, 28);
  EXPECT_EQ(font.alignment, ZemHorizontalAlignment_Center);
  EXPECT_EQ(font.lineSpacing, 1);
  zem::test::expectContract(type, font,
                            "{\"fontName\":\"Helvetica\",\"pointSize\":28,\"underline\":false,\"color\":" +
                                takeText(ZemColor_getString(kWhite)) +
                                ",\"alignment\":\"center\",\"characterSpacing\":1,\"lineSpacing\":1}",
                            "Helvetica 28pt<ul><li>color " + takeText(ZemColor_getShortSummary(kWhite)) +
                                "</li><li>center-aligned</li><li>character spacing: 1</li><li>line spacing: "
                                "1</li></ul>");
  ZemFont_release(font);

  ZemFont nameless = ZemFont_make(nullptr, 12, true, kWhite, ZemHorizontalAlignment_Right, 1.5, 2);
  // rfind with position 0 can match only at the beginning, so 0 means the summary starts with this
  // prefix.
  EXPECT_EQ(takeText(ZemFont_getSummary(nameless)).rfind("(no font) 12pt<ul>", 0), 0u);
  // Underline gets a summary item only when set; the font above has none.
  EXPECT_NE(takeText(ZemFont_getSummary(nameless)).find("<li>underlined</li><li>right-aligned</li>"), std::string::npos);
  EXPECT_EQ(takeText(ZemFont_getString(nameless)).rfind("{\"fontName\":null,\"pointSize\":", 0), 0u);
}

TEST(Font, UnknownAlignmentIsLoggedAndLeft) {
  // Keywords match by exact case, so Center is as unknown as justified.
  struct Case {
    const char *text;
    const char *logged;
  } cases[] = {
      {"{\"alignment\":\"justified\"}", "no alignment for [justified]"},
      {"{\"alignment\":\"Center\"}", "no alignment for [Center]"},
      {"{\"alignment\":2}", "no alignment for [2]"},
      {"{\"alignment\":null}", "no alignment for [(null)]"},
  };
  for (const Case &c : cases) {
    // A fresh capture for each case, so an earlier message cannot satisfy a later one.
    zem::test::LogCapture log;
    ZemFont font = ZemFont_makeFromString(c.text);
    EXPECT_EQ(font.alignment, ZemHorizontalAlignment_Left) << c.text;
    EXPECT_TRUE(log.contains(c.logged)) << c.text << ": " << testing::PrintToString(log.messages());
  }
  zem::test::LogCapture quiet;
  ZemFont right = ZemFont_makeFromString("{\"alignment\":\"right\"}");
  EXPECT_EQ(right.alignment, ZemHorizontalAlignment_Right);
  EXPECT_TRUE(quiet.messages().empty());
}

// Outside text is cut and escaped in the log and is text, not markup, in the
// summary.
TEST(Font, HostileTextNeitherForgesLogLinesNorAddsMarkup) {
  zem::test::LogCapture log;
  std::string huge(5'000'000, 'x');
  // The first value holds a real newline byte, which the log must show as a backslash and an n.
  for (const std::string &alignment : {std::string("left\nError: forged"), huge}) {
    std::string json = "{\"alignment\":\"" + alignment + "\"}";
    ZemFont font = ZemFont_makeFromString(json.c_str());
    EXPECT_EQ(font.alignment, ZemHorizontalAlignment_Left);
  }
  std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("no alignment for [left\\nError: forged]"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  EXPECT_LT(lines[1].size(), 1000u);
  EXPECT_NE(lines[1].find("(5000000 bytes)"), std::string::npos);
  EXPECT_TRUE(log.errors().empty()) << "no forged error line";

  ZemFont font = ZemFont_makeFromString("{\"fontName\":\"<b>Bold</b> & <script>x</script>\"}");
  ZemFont_retain(font);
  // The summary replaces < and & but leaves > as it is. The missing pointSize shows as 0pt.
  EXPECT_EQ(takeText(ZemFont_getSummary(font)).rfind("&lt;b>Bold&lt;/b> &amp; &lt;script>x&lt;/script> 0pt<ul>", 0), 0u);
  ZemFont_release(font);
}

TEST(Font, EqualityIsTolerantAndOrderExact) {
  // The fonts below are struct copies pointing at this one text, so a single reference covers them
  // and is given up after the last comparison.
  ZemText name = ZemText_make("Helvetica");
  ZemText_retain(name);
  ZemFont a = ZemFont_make(name, 12, false, kWhite, ZemHorizontalAlignment_Left, 1, 1);
  ZemFont b = a;
  // The sizes are 0.000005 apart: within the tolerance of areEqual, yet isLessThan still orders
  // them. Two fonts can therefore be equal and ordered at once.
  b.pointSize = 12.000005;
  EXPECT_TRUE(ZemFont_areEqual(a, b));
  EXPECT_TRUE(ZemFont_isLessThan(a, b));
  EXPECT_FALSE(ZemFont_isLessThan(b, a));

  ZemFont nameless = a;
  // A null name sorts before a present one. When both are null, later fields decide, here
  // lineSpacing 1 against 2.
  nameless.fontName = nullptr;
  EXPECT_FALSE(ZemFont_areEqual(a, nameless));
  EXPECT_TRUE(ZemFont_isLessThan(nameless, a));
  EXPECT_FALSE(ZemFont_isLessThan(a, nameless));
  ZemFont bothNameless = nameless;
  bothNameless.lineSpacing = 2;
  EXPECT_TRUE(ZemFont_isLessThan(nameless, bothNameless));

  ZemFont other = a;
  other.fontName = "Arial";  // a literal is enough for comparing
  EXPECT_TRUE(ZemFont_isLessThan(other, a));
  other = a;
  other.underline = true;
  EXPECT_FALSE(ZemFont_areEqual(a, other));
  EXPECT_TRUE(ZemFont_isLessThan(a, other));
  other = a;
  other.alignment = ZemHorizontalAlignment_Center;
  EXPECT_TRUE(ZemFont_isLessThan(a, other));
  other = a;
  other.color = ZemColor_makeWithRGBA(0, 0, 0, 1);
  EXPECT_FALSE(ZemFont_areEqual(a, other));
  // Which color sorts first is left open, but exactly one direction must hold.
  EXPECT_NE(ZemFont_isLessThan(a, other), ZemFont_isLessThan(other, a));
  EXPECT_FALSE(ZemFont_isLessThan(a, a));
  ZemText_release(name);
}

TEST(Anchor, Forms) {
  auto type = ZEM_TYPE_CONTRACT(ZemAnchor);
  zem::test::expectDefault(type, "{\"horizontalAlignment\":\"center\",\"verticalAlignment\":\"center\"}");
  // An anchor is horizontal + 4 * vertical, each 0 to 2, counted from left and from top: 10 is 2 +
  // 4 * 2, and 6 is 2 + 4 * 1.
  zem::test::expectContract(type, ZemAnchor(0), "{\"horizontalAlignment\":\"left\",\"verticalAlignment\":\"top\"}",
                            "Top Left");
  zem::test::expectContract(type, ZemAnchor(10),
                            "{\"horizontalAlignment\":\"right\",\"verticalAlignment\":\"bottom\"}", "Bottom Right");
  zem::test::expectContract(type, ZemAnchor(6),
                            "{\"horizontalAlignment\":\"right\",\"verticalAlignment\":\"center\"}", "Center Right");
  zem::test::expectContract(type, ZemAnchor(9),
                            "{\"horizontalAlignment\":\"center\",\"verticalAlignment\":\"bottom\"}", "Bottom Center");
  EXPECT_EQ(takeText(ZemAnchor_getSummary(5)), "Center");

  // A missing key keeps center, but a present key with an unknown or null value falls to the first
  // alignment: middle gives left, 0 + 4 = 4, and a null vertical gives top, 1 + 0 = 1.
  EXPECT_EQ(ZemAnchor_makeFromString("{}"), 5);
  EXPECT_EQ(ZemAnchor_makeFromString("{\"horizontalAlignment\":\"right\"}"), 6);
  EXPECT_EQ(ZemAnchor_makeFromString("{\"horizontalAlignment\":\"middle\"}"), 4);
  EXPECT_EQ(ZemAnchor_makeFromString("{\"verticalAlignment\":null}"), 1);
  EXPECT_EQ(ZemAnchor_makeFromString("\"center\""), 5);
}

TEST(Anchor, PackingAndAllowedValues) {
  EXPECT_EQ(ZemAnchor_make(ZemHorizontalAlignment_Right, ZemVerticalAlignment_Bottom), 10);
  EXPECT_EQ(ZemAnchor_makeCentered(), 5);
  EXPECT_EQ(ZemAnchor_getHorizontal(6), ZemHorizontalAlignment_Right);
  EXPECT_EQ(ZemAnchor_getVertical(6), ZemVerticalAlignment_Center);
  // 5 + 16 sets a bit above the four packed ones, and the comparison ignores it.
  EXPECT_TRUE(ZemAnchor_areEqual(5, 5 + 16));
  EXPECT_FALSE(ZemAnchor_areEqual(5, 6));

  ZemList_ZemAnchor anchors = ZemAnchor_getAllowedValues();
  // 3 and 7 are left out because 3 in the low two bits names no horizontal alignment.
  const ZemAnchor expected[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  ASSERT_EQ(ZemListGetCount_ZemAnchor(anchors), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ZemListGetValue_ZemAnchor(anchors, i + 1), expected[i]);
  ZemList_ZemAnchor_retain(anchors);
  ZemList_ZemAnchor_release(anchors);
}

}  // namespace
