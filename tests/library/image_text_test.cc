#include "library/image_text.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/heap.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_pango.h"
#include "tests/support/wait.h"

namespace {

[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 1);
[[maybe_unused]] const int software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

// Exact numbers come from DejaVu Sans, which every test machine has.
ZemFont dejaVu(double pointSize = 28) {
  static ZemText name = [] {
    ZemText text = ZemText_make("DejaVu Sans");
    ZemText_retain(text);
    return text;
  }();
  return ZemFont_make(name, pointSize, false, {1, 1, 1, 1}, ZemHorizontalAlignment_Left, 1, 1);
}

// The same font measured with Pango directly.
struct RawMetrics {
  double ascent, descent, lineHeight;
  zem::test::RawPango pango;

  explicit RawMetrics(double pixels) {
    PangoFontDescription *description = zem::test::RawPango::dejaVu(pixels);
    PangoFontMetrics *metrics = pango_context_get_metrics(pango.context(), description, nullptr);
    ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
    descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
    lineHeight = pango_font_metrics_get_height(metrics) / double(PANGO_SCALE);
    pango_font_metrics_unref(metrics);
    pango_font_description_free(description);
  }
  // Logical and ink extents of one line, in Pango units.
  void extents(const char *text, PangoRectangle *ink, PangoRectangle *logical) {
    PangoLayout *layout = pango.layout(text, 28);
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), ink, logical);
    g_object_unref(layout);
  }
};

struct Layout {
  ZemImageTextData data;
  explicit Layout(const char *text, ZemFont font = dejaVu(), bool trailing = true)
      : data(ZemImage_getTextImageData(text, font, trailing)) {
    ZemRetain(data);
  }
  ~Layout() { ZemRelease(data); }
  ZemImageTextData operator->() const { return data; }
};

// The image's BGRA copy (its drawn pixels, rows in GL order: bottom first).
const unsigned char *pixelsOf(ZemImage image) { return ZemImage_getBuffer(image, GL_BGRA); }

struct InkBox {
  int left = INT32_MAX, right = -1, bottom = INT32_MAX, top = -1;  // rows counted from the bottom
};

InkBox inkIn(ZemImage image, int fromRow = 0, int toRow = INT32_MAX) {
  const unsigned char *p = pixelsOf(image);
  InkBox box;
  int width = int(image->pixelsWide), height = std::min<int>(int(image->pixelsHigh), toRow);
  for (int y = fromRow; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (p[(y * width + x) * 4 + 3] > 64) {
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.bottom = std::min(box.bottom, y), box.top = std::max(box.top, y);
      }
    }
  }
  return box;
}

int inkInRow(ZemImage image, int row) {
  const unsigned char *p = pixelsOf(image);
  int count = 0;
  for (uint64_t x = 0; x < image->pixelsWide; ++x) count += p[(row * image->pixelsWide + x) * 4 + 3] > 64;
  return count;
}

class TextImage : public testing::Test {
 protected:
  void SetUp() override {
    // The font's name is made once, before any test counts heap values.
    dejaVu();
    // The cache's images are borrowed, and its timer drops any left unused
    // for a second: on a busy machine a test can take that long between two
    // looks at one image. Its clock stands still unless a test moves it.
    zem::image_text::setClockForTesting([] { return 0.0; });
  }
  void TearDown() override {
    zem::image_text::setClockForTesting(nullptr);
    zem::image_text::setMissHookForTesting(nullptr);
    ZemImageTextCache_fini();
  }
};

TEST_F(TextImage, EmptyTextsGiveNothing) {
  zem::test::HeapCheck heap;
  EXPECT_EQ(ZemImage_makeText(nullptr, dejaVu(), 1), nullptr);
  EXPECT_EQ(ZemImage_makeText("", dejaVu(), 1), nullptr);
  EXPECT_EQ(ZemImage_makeText("\xff\xfe", dejaVu(), 1), nullptr) << "not UTF-8";
  EXPECT_EQ(ZemImage_getTextImageData("", dejaVu(), true), nullptr);
  EXPECT_EQ(ZemImage_getTextImageData("\xc3", dejaVu(), true), nullptr);
  ZemRectangle empty = ZemImage_getTextRectangle("", dejaVu(), true);
  EXPECT_EQ(empty.size.x, 0);
  EXPECT_EQ(empty.size.y, 0);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(TextImage, GeometryFollowsTheFontsMetrics) {
  RawMetrics raw(28);
  double lh = raw.lineHeight;
  PangoRectangle ink, logical;
  raw.extents("a", &ink, &logical);
  double inkWidth = std::max(logical.width, ink.width) / double(PANGO_SCALE);

  // One character: its advance (or ink) and one line, plus the margin.
  ZemRectangle one = ZemImage_getTextRectangle("a", dejaVu(), true);
  EXPECT_EQ(one.size.x, ceil(inkWidth) + 2);
  EXPECT_EQ(one.size.y, ceil(lh) + 2);
  EXPECT_EQ(one.center.x, 0);

  struct Case {
    const char *text;
    double lineSpacing;
    std::vector<int> lineCounts;
    double height;
  };
  const Case cases[] = {
      {"a\nb", 1, {1, 1}, ceil(2 * lh) + 2},
      {"a\nb", 1.5, {1, 1}, ceil(lh + 1.5 * lh) + 2},
      {"a\r\nb", 1, {2, 1}, ceil(2 * lh) + 2},  // the carriage return stays in its line
      {"a\n", 1, {1, 0}, ceil(2 * lh) + 2},     // a trailing newline adds an empty line
      {"a\n\n\nb", 0.5, {1, 0, 0, 1}, ceil(lh + 3 * 0.5 * lh) + 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << ZemLog_quote(c.text) << " at line spacing " << c.lineSpacing);
    ZemFont font = dejaVu();
    font.lineSpacing = c.lineSpacing;
    Layout layout(c.text, font);
    ASSERT_NE(layout.data, nullptr);
    EXPECT_EQ(layout->lineCount, c.lineCounts.size());
    for (size_t i = 0; i < c.lineCounts.size(); ++i) EXPECT_EQ(layout->lineCounts[i], c.lineCounts[i]);
    EXPECT_EQ(layout->charCount, strlen(c.text));
    EXPECT_EQ(layout->height, c.height);
    EXPECT_DOUBLE_EQ(layout->lineHeight, lh);
    EXPECT_NEAR(layout->lineBounds[0].center.y, lh / 2 - raw.ascent, 1e-4) << "the first line's top at -ascent";
  }
}

TEST_F(TextImage, ImagesScaleWithTheBackingScaleFactor) {
  for (const char *text : {"Sing, O goddess", "a", "wide\nlines of text"}) {
    ZemImage one = ZemImage_makeText(text, dejaVu(), 1);
    ZemImage two = ZemImage_makeText(text, dejaVu(), 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->scaleFactor, 1) << "callers account for the backing scale";
    EXPECT_NEAR(double(two->pixelsWide - 2), 2.0 * (one->pixelsWide - 2), 1.0) << text;
    EXPECT_NEAR(double(two->pixelsHigh - 2), 2.0 * (one->pixelsHigh - 2), 1.0) << text;
    ZemRectangle measured = ZemImage_getTextRectangle(text, dejaVu(), true);
    EXPECT_EQ(measured.size.x, one->pixelsWide) << "measuring matches drawing at scale 1";
    EXPECT_EQ(measured.size.y, one->pixelsHigh);
  }
}

TEST_F(TextImage, FirstLineShowsAtTheTopUprightInPremultipliedColour) {
  ZemFont font = dejaVu(40);
  font.color = {1, 0, 0, 0.5};
  ZemImage image = ZemImage_makeText("T\n.", font, 1);
  ASSERT_NE(image, nullptr);
  int height = int(image->pixelsHigh);
  InkBox upper = inkIn(image, height / 2), lower = inkIn(image, 0, height / 2);
  ASSERT_GE(upper.top, 0);
  ASSERT_GE(lower.top, 0);
  // The T on top: its bar is its widest row and is above its stem.
  EXPECT_GT(inkInRow(image, upper.top), 3 * inkInRow(image, upper.bottom));
  // The full stop below, small.
  EXPECT_LT(lower.right - lower.left, (upper.right - upper.left) / 2);
  EXPECT_EQ(inkIn(image, height - 1).top, -1) << "the top row is margin";

  // The texture itself (read back from GL as RGBA) holds red premultiplied by alpha.
  std::vector<unsigned char> rgba(image->pixelsWide * image->pixelsHigh * 4);
  ZemGlContext_perform([&](ZemGlContextRef) {
    glBindTexture(GL_TEXTURE_2D, image->glTextureName);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  size_t strongest = 3;
  for (size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] > rgba[strongest]) strongest = i;
  }
  EXPECT_NEAR(rgba[strongest], 128, 1);
  EXPECT_NEAR(rgba[strongest - 3], 128, 1) << "red times alpha";
  EXPECT_EQ(rgba[strongest - 2], 0);
  EXPECT_EQ(rgba[strongest - 1], 0);
  // And the drawn copy holds the same in B, G, R, A order, the first row at the bottom.
  EXPECT_EQ(inkIn(image).top, upper.top);
}

TEST_F(TextImage, AlignmentMovesShorterLinesOnly) {
  const char *text = "abcdefgh\nab";
  Layout layout(text);
  double shortfall = layout->bounds.size.x - layout->lineBounds[1].size.x;
  ASSERT_GT(shortfall, 20);
  int left[3];
  for (int alignment = 0; alignment < 3; ++alignment) {
    ZemFont font = dejaVu();
    font.alignment = static_cast<ZemHorizontalAlignment>(alignment);
    ZemImage image = ZemImage_makeText(text, font, 1);
    ASSERT_NE(image, nullptr);
    int height = int(image->pixelsHigh);
    left[alignment] = inkIn(image, 0, height / 2).left;
    EXPECT_EQ(inkIn(image, height / 2).left, inkIn(ZemImage_makeText(text, dejaVu(), 1), height / 2).left)
        << "the widest line stays put";
  }
  EXPECT_NEAR(left[1] - left[0], shortfall / 2, 1);
  EXPECT_NEAR(left[2] - left[0], shortfall, 1);

  ZemImage images[3];
  for (int alignment = 0; alignment < 3; ++alignment) {
    ZemFont font = dejaVu();
    font.alignment = static_cast<ZemHorizontalAlignment>(alignment);
    images[alignment] = ZemImage_makeText("single line", font, 1);
  }
  EXPECT_TRUE(ZemImage_areEqual(images[0], images[1]));
  EXPECT_TRUE(ZemImage_areEqual(images[0], images[2]));
}

TEST_F(TextImage, UnderlineAndCharacterSpacing) {
  ZemFont underlined = dejaVu();
  underlined.underline = true;
  ZemImage plain = ZemImage_makeText("mm", dejaVu(), 1), lined = ZemImage_makeText("mm", underlined, 1);
  ASSERT_NE(lined, nullptr);
  int widest = 0, widestPlain = 0;
  for (uint64_t row = 0; row < lined->pixelsHigh; ++row) {
    widest = std::max(widest, inkInRow(lined, int(row)));
    widestPlain = std::max(widestPlain, inkInRow(plain, int(row)));
  }
  EXPECT_GE(widest, int(lined->pixelsWide) - 6) << "a line under the whole text";
  EXPECT_LT(widestPlain, int(plain->pixelsWide) - 6);

  // Spacing 2 adds one point size between the two characters (none after the last).
  ZemFont spaced = dejaVu();
  spaced.characterSpacing = 2;
  Layout normal("ab"), wide("ab", spaced);
  EXPECT_NEAR(wide->bounds.size.x - normal->bounds.size.x, 28, 0.01);
  EXPECT_NEAR(wide->charAdvance[0] + wide->charAdvance[1] - normal->charAdvance[0] - normal->charAdvance[1], 28, 0.01);
}

TEST_F(TextImage, CachedImagesAreSharedAndDroppedAfterASecondOfDisuse) {
  static std::atomic<double> clock;
  clock = 1000;
  zem::image_text::setClockForTesting([] { return clock.load(); });
  zem::test::HeapCheck heap;
  ZemImage first = ZemImage_makeText("cached", dejaVu(), 2);
  EXPECT_EQ(ZemImage_makeText("cached", dejaVu(), 2), first);
  EXPECT_NE(ZemImage_makeText("cached", dejaVu(), 1), first) << "the scale is part of the key";
  EXPECT_EQ(zem::image_text::cacheSizeForTesting(), 2u);

  clock = 1001;  // exactly a second: kept
  ZemImageTextCache_cleanup();
  EXPECT_EQ(zem::image_text::cacheSizeForTesting(), 2u);
  EXPECT_EQ(ZemImage_makeText("cached", dejaVu(), 2), first) << "a hit renews the entry";
  clock = 1001.5;
  ZemImageTextCache_cleanup();
  EXPECT_EQ(zem::image_text::cacheSizeForTesting(), 1u);
  clock = 1002.01;
  ZemImageTextCache_cleanup();
  EXPECT_EQ(zem::image_text::cacheSizeForTesting(), 0u);
  EXPECT_EQ(heap.leaked(), 0) << "evicted images are freed";
  EXPECT_NE(ZemImage_makeText("cached", dejaVu(), 2), nullptr);
  EXPECT_EQ(zem::image_text::cacheSizeForTesting(), 1u) << "drawn again";
}

// A phrase's image is drawn and then measured for its place: the measure
// takes the size its image's layout gave, in any colour, and lays out anew
// whatever differs in the layout (scale, face, size, spacing, trailing
// white space left out) or was forgotten after a second of disuse.
TEST_F(TextImage, ASizeMeasuredAfterItsImageIsTheImagesLayoutsAndNoSecondOne) {
  static std::atomic<double> clock{1000};
  zem::image_text::setClockForTesting([] { return clock.load(); });
  auto fresh = [](const char *text, ZemFont font, bool trailing) {
    Layout layout(text, font, trailing);
    return std::pair<double, double>(layout->width, layout->height);
  };
  ZemFont red = dejaVu(), bigger = dejaVu(30), underlined = dejaVu(), spaced = dejaVu();
  red.color = {1, 0, 0, 1};
  underlined.underline = true;
  spaced.characterSpacing = 1.5;
  struct Case {
    const char *what;
    double imageScale;
    ZemFont measured;
    bool trailing;
    bool laidOutAgain;
  } cases[] = {
      {"the image's font in another colour", 1, red, true, false},
      {"the image's font", 1, dejaVu(), true, false},
      {"an image at another scale", 2, dejaVu(), true, true},
      {"another size", 1, bigger, true, true},
      {"underlined", 1, underlined, true, true},
      {"spaced", 1, spaced, true, true},
      {"without the trailing spaces", 1, dejaVu(), false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZemImageTextCache_fini();
    const char *text = "sized  ";
    ASSERT_NE(ZemImage_makeText(text, dejaVu(), static_cast<float>(c.imageScale)), nullptr);
    const uint64_t before = zem::image_text::layoutsForTesting();
    ZemRectangle measured = ZemImage_getTextRectangle(text, c.measured, c.trailing);
    EXPECT_EQ(zem::image_text::layoutsForTesting() - before, c.laidOutAgain ? 1u : 0u);
    const std::pair<double, double> expected = fresh(text, c.measured, c.trailing);
    EXPECT_EQ(measured.size.x, static_cast<float>(expected.first));
    EXPECT_EQ(measured.size.y, static_cast<float>(expected.second));
  }
  EXPECT_NE(fresh("sized  ", dejaVu(), true), fresh("sized  ", dejaVu(), false)) << "the case above shows something";

  ZemImageTextCache_fini();
  ZemImage_getTextRectangle("kept", dejaVu(), true);
  clock = 1000.5;
  ZemImageTextCache_cleanup();
  uint64_t before = zem::image_text::layoutsForTesting();
  ZemImage_getTextRectangle("kept", dejaVu(), true);
  EXPECT_EQ(zem::image_text::layoutsForTesting(), before) << "measured half a second ago";
  clock = 1001.6;
  ZemImageTextCache_cleanup();
  ZemImage_getTextRectangle("kept", dejaVu(), true);
  EXPECT_EQ(zem::image_text::layoutsForTesting(), before + 1) << "unused for over a second: laid out again";
}

// In the other order, a phrase measured for its place before its first
// picture (a new line's widths come first): its image at scale 1, in any
// colour, draws the measure's layout instead of a second one, and shows
// exactly what a fresh layout draws. What differs in the layout (scale,
// size, trailing white space left out of the measure) is laid out anew.
// A measure no image takes is freed with its size.
TEST_F(TextImage, AnImageDrawnAfterItsTextWasMeasuredDrawsTheMeasuresLayout) {
  static std::atomic<double> clock;
  clock = 1000;
  zem::image_text::setClockForTesting([] { return clock.load(); });
  const char *text = "Ag measured  ";
  ZemFont red = dejaVu(), bigger = dejaVu(30);
  red.color = {1, 0, 0, 1};
  const ZemImage reference = ZemImage_makeText(text, red, 1);
  ASSERT_NE(reference, nullptr);
  // The cache's image goes with the cache: its picture is kept here.
  const uint64_t wide = reference->pixelsWide, high = reference->pixelsHigh;
  const std::vector<unsigned char> drawn(pixelsOf(reference), pixelsOf(reference) + wide * high * 4);
  struct Case {
    const char *what;
    ZemFont measured;
    bool trailing;
    float imageScale;
    bool laidOutAgain;
  } cases[] = {
      {"measured in another colour", dejaVu(), true, 1, false},
      {"measured in the image's colour", red, true, 1, false},
      {"an image at another scale", dejaVu(), true, 2, true},
      {"measured at another size", bigger, true, 1, true},
      {"measured without the trailing spaces", dejaVu(), false, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZemImageTextCache_fini();
    zem::test::HeapCheck heap;
    ZemImage_getTextRectangle(text, c.measured, c.trailing);
    const uint64_t before = zem::image_text::layoutsForTesting();
    ZemImage image = ZemImage_makeText(text, red, c.imageScale);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(zem::image_text::layoutsForTesting() - before, c.laidOutAgain ? 1u : 0u);
    if (c.imageScale == 1) {
      ASSERT_EQ(image->pixelsWide, wide);
      ASSERT_EQ(image->pixelsHigh, high);
      EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), pixelsOf(image))) << "the same picture";
    }
    ZemImageTextCache_fini();
    EXPECT_EQ(heap.leaked(), 0);
  }

  zem::test::HeapCheck heap;
  ZemImage_getTextRectangle("never drawn", dejaVu(), true);
  clock = 1001.5;
  ZemImageTextCache_cleanup();
  EXPECT_EQ(heap.leaked(), 0) << "the layout of a measure no image took is freed with its size";
  const uint64_t before = zem::image_text::layoutsForTesting();
  ASSERT_NE(ZemImage_makeText("never drawn", dejaVu(), 1), nullptr);
  EXPECT_EQ(zem::image_text::layoutsForTesting(), before + 1) << "forgotten: laid out again";
}

// One image per text and face serves every colour: the same white image
// for each, with a tint that turns each of its pixels into the pixel the
// text drawn in that colour holds (each channel rounded as c × p / 255).
TEST_F(TextImage, OneTintableImageServesEveryColourOfATextAndFace) {
  const ZemColor colours[] = {{1, 1, 1, 1}, {0.8952f, 0.8906f, 0, 1}, {1, 0, 0, 1}, {0.8952f, 0.8906f, 0, 0.5f},
                              {0.3f, 0.61f, 0.97f, 0.73f}, {1.5f, -0.25f, NAN, 2}};
  ZemImage shared = nullptr;
  for (const ZemColor &colour : colours) {
    SCOPED_TRACE(testing::Message() << colour.r << ", " << colour.g << ", " << colour.b << ", " << colour.a);
    ZemFont font = dejaVu(20);
    font.color = colour;
    ZemPoint4d tint{};
    ZemImage white = ZemImage_makeTextForTint("Ag fy Wo", font, 1, &tint);
    ASSERT_NE(white, nullptr);
    if (!shared) shared = white;
    EXPECT_EQ(white, shared) << "one image for every colour";
    ZemImage coloured = ZemImage_makeText("Ag fy Wo", font, 1);
    ASSERT_NE(coloured, nullptr);
    ASSERT_EQ(coloured->pixelsWide, white->pixelsWide);
    ASSERT_EQ(coloured->pixelsHigh, white->pixelsHigh);
    const unsigned char *w = pixelsOf(white), *c = pixelsOf(coloured);
    const float bgra[4] = {tint.z, tint.y, tint.x, tint.w};
    int mismatches = 0, inked = 0;
    for (uint64_t i = 0; i < white->pixelsWide * white->pixelsHigh * 4; ++i) {
      const int tinted = static_cast<int>(lround(w[i] * bgra[i % 4]));
      inked += w[i] > 0;
      if (tinted != c[i] && mismatches++ < 5)
        ADD_FAILURE() << "byte " << i << ": " << int(w[i]) << " tinted " << tinted << ", drawn " << int(c[i]);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(inked, 100);
  }
  ZemPoint4d tint{};
  EXPECT_EQ(ZemImage_makeTextForTint("", dejaVu(20), 1, &tint), nullptr);
}

TEST_F(TextImage, TheCacheTimerEvictsOnItsOwn) {
  ASSERT_NE(ZemImage_makeText("timed", dejaVu(), 1), nullptr);
  static std::atomic<double> clock{ZemLogGetTime() + 5};
  zem::image_text::setClockForTesting([] { return clock.load(); });
  EXPECT_TRUE(zem::test::waitUntil([] { return zem::image_text::cacheSizeForTesting() == 0; },
                                   std::chrono::seconds(60), std::chrono::milliseconds(10)))
      << zem::image_text::cacheSizeForTesting() << " texts still cached";
}

// Fonts whose fields are not numbers still key the cache consistently: a
// NaN size (drawn at 12 points) is not mistaken for another size.
TEST_F(TextImage, FontsWithFieldsThatAreNotNumbersKeyTheCacheConsistently) {
  std::vector<ZemFont> fonts;
  for (double size : {10.0, double(NAN), 30.0, 20.0}) fonts.push_back(dejaVu(size));
  ZemFont spacing = dejaVu(10);
  spacing.lineSpacing = NAN;
  fonts.push_back(spacing);
  std::vector<ZemImage> images;
  for (const ZemFont &font : fonts) images.push_back(ZemImage_makeText("x", font, 1));
  for (size_t i = 0; i < fonts.size(); ++i) {
    EXPECT_EQ(ZemImage_makeText("x", fonts[i], 1), images[i]) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(images[i], images[j]) << i << " " << j;
  }
  EXPECT_EQ(images[1]->pixelsHigh, ZemImage_makeText("x", dejaVu(12), 1)->pixelsHigh);
  for (ZemImage image : images) EXPECT_FALSE(ZemImage_isEmpty(image)) << "every one is drawn";
}

TEST_F(TextImage, TwoThreadsMissingTogetherShareOneImage) {
  static std::latch *bothMissed;
  std::latch latch(2);
  bothMissed = &latch;
  zem::image_text::setMissHookForTesting([] { bothMissed->arrive_and_wait(); });
  zem::test::HeapCheck heap;
  ZemImage results[2] = {};
  std::thread racers[2];
  for (int i = 0; i < 2; ++i) racers[i] = std::thread([&results, i] { results[i] = ZemImage_makeText("raced", dejaVu(), 1); });
  for (auto &racer : racers) racer.join();
  zem::image_text::setMissHookForTesting(nullptr);
  ASSERT_NE(results[0], nullptr);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(heap.leaked(), 1) << "the loser's image is freed";
}

TEST_F(TextImage, FiniReleasesEverythingAndALaterTextStartsAgain) {
  zem::test::HeapCheck heap;
  for (const char *text : {"one", "two", "three"}) ASSERT_NE(ZemImage_makeText(text, dejaVu(), 1), nullptr);
  ZemImageTextCache_fini();
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_EQ(zem::image_text::cacheSizeForTesting(), 0u);
  ZemImageTextCache_fini();  // twice is harmless
  ZemImage again = ZemImage_makeText("one", dejaVu(), 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(zem::image_text::cacheSizeForTesting(), 1u);
}

// Each text is warned about once in a process, however often it is asked
// for (a row asks again at every redraw); texts of their own in each run of
// the test.
TEST_F(TextImage, TextsTooLargeGiveNoImageAndLeakNothing) {
  static size_t run = 0;
  ++run;
  zem::test::HeapCheck heap;
  zem::test::LogCapture log;
  std::string wide(2000 + 2 * run, 'W');  // about 50000 pixels wide
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ZemImage_makeText(wide.c_str(), dejaVu(), 1), nullptr);
  EXPECT_EQ(log.count("images are at most 16384 pixels on a side"), 1u);
  EXPECT_GT(ZemImage_getTextRectangle(wide.c_str(), dejaVu(), true).size.x, 16384) << "measuring still works";
  EXPECT_EQ(ZemImage_makeText((wide + "W").c_str(), dejaVu(), 1), nullptr);
  EXPECT_EQ(log.count("images are at most 16384 pixels on a side"), 2u) << "another text";

  // Lines whose extents would overflow the layout engine are not laid out.
  std::string longLine(100000 + run, 'a');
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ZemImage_makeText(longLine.c_str(), dejaVu(1000), 1), nullptr);
    EXPECT_EQ(ZemImage_getTextRectangle(std::string(run, 'a').c_str(), dejaVu(1e12), true).size.x, 0);
  }
  EXPECT_EQ(log.count("too long to lay out"), 2u);
  EXPECT_EQ(ZemImage_makeText("a", dejaVu(), NAN), nullptr);
  EXPECT_EQ(ZemImage_makeText("a", dejaVu(), -1), nullptr);
  EXPECT_EQ(zem::image_text::cacheSizeForTesting(), 0u);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(TextImage, CaretPositionsAndNearestCharacters) {
  Layout layout("ab\ncde");
  ASSERT_EQ(layout->charCount, 6u);
  ZemPoint2d origin0 = ZemImageTextData_getOriginForLineIndex(layout.data, 0);
  ZemPoint2d origin1 = ZemImageTextData_getOriginForLineIndex(layout.data, 1);
  EXPECT_FLOAT_EQ(origin0.x, -layout->width / 2);
  EXPECT_FLOAT_EQ(origin0.y - origin1.y, layout->lineHeight);
  EXPECT_EQ(layout->charAdvance[2], 0) << "the newline";

  ZemPoint2d b = ZemImageTextData_getPositionForCharIndex(layout.data, 1);
  EXPECT_FLOAT_EQ(b.x, origin0.x + layout->charAdvance[0]);
  EXPECT_EQ(b.y, origin0.y);
  ZemPoint2d lineEnd = ZemImageTextData_getPositionForCharIndex(layout.data, 2);
  EXPECT_EQ(lineEnd.y, origin0.y) << "the index of the newline stands at the end of its line";
  ZemPoint2d c = ZemImageTextData_getPositionForCharIndex(layout.data, 3);
  EXPECT_EQ(c.x, origin1.x);
  EXPECT_EQ(c.y, origin1.y);
  ZemPoint2d past = ZemImageTextData_getPositionForCharIndex(layout.data, 99);
  EXPECT_EQ(past.x, ZemImageTextData_getPositionForCharIndex(layout.data, 6).x);

  // A point just right of each caret is nearest to the character after it.
  for (unsigned index : {0u, 1u, 3u, 4u, 5u}) {
    ZemPoint2d at = ZemImageTextData_getPositionForCharIndex(layout.data, index);
    EXPECT_EQ(ZemImageTextData_getNearestCharToPoint(layout.data, {at.x + 1, at.y + 1}), index) << index;
  }
  EXPECT_EQ(ZemImageTextData_getNearestCharToPoint(layout.data, {origin1.x - 50, origin1.y + 1}), 3u);
  EXPECT_EQ(ZemImageTextData_getNearestCharToPoint(layout.data, {origin0.x + 500, origin0.y + 1}), 2u);
  EXPECT_EQ(ZemImageTextData_getNearestCharToPoint(layout.data, {origin1.x + 500, origin1.y + 1}), 6u)
      << "past the last line: the text's length";
  EXPECT_EQ(ZemImageTextData_getNearestCharToPoint(layout.data, {origin1.x + 1, -1000}), 3u)
      << "below every line: the last line";
}

TEST_F(TextImage, SizesInCompositionUnits) {
  ZemRectangle rectangle = ZemImage_getTextRectangle("phrase", dejaVu(), true);
  ZemPoint2d size = ZemImageText_getTextSize("phrase", dejaVu(), true, 1024, 2);
  EXPECT_FLOAT_EQ(size.x, 2 * rectangle.size.x * 2 / 1024);
  EXPECT_FLOAT_EQ(size.y, size.x * rectangle.size.y / rectangle.size.x);

  Layout layout("phrase\nlonger phrase");
  double width = layout->width, advance = layout->charAdvance[1];
  float lineWidth = layout->lineBounds[1].size.x;
  ZemImageTextData_convertToZemCoordinates(layout.data, 1024, 2);
  double factor = 2.0 / 1024 * 2;
  EXPECT_DOUBLE_EQ(layout->width, width * factor);
  EXPECT_DOUBLE_EQ(layout->charAdvance[1], double(float(advance)) * factor);
  EXPECT_FLOAT_EQ(layout->lineBounds[1].size.x, float(lineWidth * factor));
}

}  // namespace
