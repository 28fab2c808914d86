#include "platform/text/text.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "tests/support/raw_pango.h"

namespace {

using zem::text::Lines;
using zem::text::Style;

Style dejaVu(double pixels = 28) {
  Style style;
  style.fontName = "DejaVu Sans";
  style.pixelSize = pixels;
  return style;
}

std::unique_ptr<Lines> layOut(const std::vector<std::string_view> &lines, const Style &style = dejaVu()) {
  std::string whyNot;
  auto laid = Lines::make(style, lines, &whyNot);
  EXPECT_NE(laid, nullptr) << whyNot;
  return laid;
}

TEST(PlatformText, FontNamesResolveToInstalledFaces) {
  struct Case {
    const char *name;
    const char *family;
    int lightest, heaviest;
  };
  const Case cases[] = {
      {"HelveticaNeue-Light", nullptr, 100, 300},  // Roboto Light, or DejaVu Sans ExtraLight without Roboto
      {"Helvetica Neue Light", nullptr, 100, 300},
      {"helveticaneue-LIGHT", "Roboto", 300, 300},        // names compare without regard to case
      {"No Such Face,HelveticaNeue-Light", "Roboto", 300, 300},  // each name of a family list stands alone
      {"Helvetica Neue", "Roboto", 400, 400},             // the light sans's family, at its usual weight
      {"DejaVuSans-Bold", "DejaVu Sans", 700, 700},  // a PostScript name
      {"DejaVu Sans Bold", "DejaVu Sans", 700, 700},  // a full name
      {"DejaVu Sans", "DejaVu Sans", 400, 400},       // a family
      {"", nullptr, 400, 400},                        // the default sans
      {"No Such Face", nullptr, 400, 400},
  };
  for (const Case &c : cases) {
    zem::text::Face face = zem::text::resolveFace(c.name);
    EXPECT_FALSE(face.family.empty()) << c.name;
    if (c.family) {
      EXPECT_EQ(face.family, c.family) << c.name;
    }
    EXPECT_GE(face.weight, c.lightest) << c.name << ": " << face.family;
    EXPECT_LE(face.weight, c.heaviest) << c.name << ": " << face.family;
  }
  EXPECT_EQ(zem::text::resolveFace(std::string(100000, 'x')).family, zem::text::resolveFace("").family)
      << "a name no face has";
}

// Caret positions come from glyph geometry in one pass; they must be where
// Pango itself puts the caret, in both directions and past surrogate pairs.
TEST(PlatformText, CaretsMatchPangosOwnPositions) {
  zem::test::RawPango raw;
  const std::string texts[] = {
      "ab \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d c\xf0\x9f\x98\x80" "e\xcc\x81!",  // both directions, a pair, a mark
      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d ab",                            // a right-to-left paragraph
  };
  for (const std::string &text : texts) {
    auto laid = layOut({text});
    ASSERT_NE(laid, nullptr);
    const auto &line = laid->line(0);
    PangoLayout *layout = raw.layout(text, 28);
    size_t unit = 0;
    for (const char *p = text.c_str();; p = g_utf8_next_char(p)) {
      PangoRectangle position;
      pango_layout_index_to_pos(layout, int(p - text.c_str()), &position);
      EXPECT_NEAR(line.caretOffsets[unit], position.x / double(PANGO_SCALE), 0.01) << "unit " << unit;
      if (!*p) break;
      unit += g_utf8_get_char(p) > 0xffff ? 2 : 1;
    }
    EXPECT_EQ(line.length, unit);
    PangoRectangle ink, logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), &ink, &logical);
    EXPECT_NEAR(line.typographicWidth, logical.width / double(PANGO_SCALE), 0.001);
    g_object_unref(layout);
  }
}

// Carriage returns, separators and other controls neither break the line nor
// show as boxes, and keep one index each.
TEST(PlatformText, ControlCharactersTakeNoRoom) {
  auto laid = layOut({"ab", "a\rb", "a\xe2\x80\xa8" "b", "a\xc2\x85\x0b\x0c" "b", "ab \t\r"});
  ASSERT_NE(laid, nullptr);
  const auto &plain = laid->line(0);
  for (size_t i = 1; i < 4; ++i) {
    const auto &line = laid->line(i);
    EXPECT_NEAR(line.typographicWidth, plain.typographicWidth, 1e-6) << i;
    EXPECT_NEAR(line.inkWidth, plain.inkWidth, 1e-6) << i;
    EXPECT_EQ(line.caretOffsets.size(), line.length + 1);
  }
  EXPECT_EQ(laid->line(3).length, 5u);
  const auto &trailing = laid->line(4);
  EXPECT_NEAR(trailing.trailingWhitespaceWidth, trailing.typographicWidth - plain.typographicWidth, 1e-6);
  EXPECT_GT(trailing.trailingWhitespaceWidth, 0);
}

TEST(PlatformText, MetricsAndSizes) {
  auto small = layOut({"Hg"}, dejaVu(14)), large = layOut({"Hg"}, dejaVu(28));
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_GT(small->metrics().ascent, 10);
  EXPECT_NEAR(large->metrics().ascent, 2 * small->metrics().ascent, 0.01);
  EXPECT_NEAR(large->line(0).typographicWidth, 2 * small->line(0).typographicWidth, 0.01)
      << "unhinted, unrounded widths scale exactly";

  std::string whyNot;
  for (double pixels : {0.0, -3.0, double(NAN), double(INFINITY)}) {
    EXPECT_EQ(Lines::make(dejaVu(pixels), {"a"}, &whyNot), nullptr) << pixels;
  }
  EXPECT_EQ(Lines::make(dejaVu(), {"\xc3("}, &whyNot), nullptr);
  EXPECT_TRUE(zem::text::lineFits(4000, 28, 0));
  EXPECT_FALSE(zem::text::lineFits(4000, 28, 300));
  EXPECT_FALSE(zem::text::lineFits(10, 1e6, 0));
  EXPECT_FALSE(zem::text::lineFits(10, 12, NAN));
}

}  // namespace
