// Blurs, colour mapping and resizing, drawn by the software rasteriser.

#include "library/image_filter.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "library/image_copy.h"
#include "tests/library/image_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::makeImage;
using zem::test::near;
using zem::test::Pixel;
using zem::test::pixelAt;
using zem::test::pixelsOf;

// Pixels here hold colour already multiplied by alpha, so a clear pixel is 0 in all four channels
// and a thinned white one has four equal channels.
constexpr Pixel kClear = {0, 0, 0, 0};
constexpr Pixel kWhite = {255, 255, 255, 255};

using HeldImage = zem::test::Held<ZemImage>;

// Gives a test its own blur object, which can be passed straight to the blur functions.
struct HeldBlur : zem::test::Held<ZemImageBlur> {
  HeldBlur() : Held(ZemImageBlur_make()) {}
};

// A transparent image with one opaque white pixel.
ZemImage dot(uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
  return makeImage(width, height, [=](uint32_t px, uint32_t py) { return px == x && py == y ? kWhite : kClear; });
}

ZemImage filled(uint32_t width, uint32_t height, Pixel pixel) {
  return makeImage(width, height, [=](uint32_t, uint32_t) { return pixel; });
}

// Hands back the new list without retaining it, so the caller must do that. An empty vector gives
// an empty list, not a null one.
ZemList_ZemColor colorsOf(std::vector<ZemColor> colors) {
  ZemList_ZemColor list = ZemListCreate_ZemColor();
  for (ZemColor color : colors) ZemListAppendValue_ZemColor(list, color);
  return list;
}

// Runs the colour mapping with a temporary list. The result is not retained here, and it can be
// the input image itself, so callers wrap it in a HeldImage only where a new image is expected.
ZemImage mapped(ZemImage image, std::vector<ZemColor> colors, double amount) {
  ZemList_ZemColor list = colorsOf(std::move(colors));
  // Holding the list across the call keeps it alive until the release below, whatever references
  // are taken and dropped in between.
  ZemList_ZemColor_retain(list);
  ZemImage result = ZemImage_mapColors(image, list, amount);
  ZemList_ZemColor_release(list);
  return result;
}

// ---- Blur weights and sizes --------------------------------------------------------------------

TEST(ImageBlur, WeightsFollowTheShapeAndRadius) {
  using zem::image_filter::blurWeights;
  // Index 0 is the centre and the later entries serve both sides. Radius 2.5 gives the centre, two
  // full neighbours and a third at the left-over 0.5; radius 3 below ends on a full weight, with
  // no trailing 0.
  EXPECT_EQ(blurWeights(ZemImageBlurShape_Box, 2.5), (std::vector<float>{1, 1, 1, 0.5f}));
  EXPECT_EQ(blurWeights(ZemImageBlurShape_Box, 3), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(blurWeights(7, 1), (std::vector<float>{1, 1}));  // any other shape is a box
  // Radius 5 must give eight weights falling by 1/8 a step, from 1 to 0.125, so the list stops
  // before a useless 0.
  std::vector<float> linear = blurWeights(ZemImageBlurShape_Linear, 5);
  ASSERT_EQ(linear.size(), 8u);
  for (size_t i = 0; i < linear.size(); ++i) EXPECT_FLOAT_EQ(linear[i], 1 - i / 8.f);

  // Gaussian: kept until the first weight at or below 1/2550.
  for (double radius : {1.0, 4.0, 16.0}) {
    std::vector<float> gaussian = blurWeights(ZemImageBlurShape_Gaussian, radius);
    // Must stop the test on failure, because gaussian[0] and back() below need a vector that is
    // not empty.
    ASSERT_GE(gaussian.size(), 2u);
    // With a standard deviation of 0.6 * radius, erf(k * 0.5) is the share of the bell curve
    // within half a pixel of its centre. For radius 1 that is about 0.595.
    double k = 1 / (radius * 0.6 * sqrt(2.0));
    EXPECT_FLOAT_EQ(gaussian[0], static_cast<float>(erf(k * 0.5)));
    // Leaves out the last weight, which is the one that falls to the limit and ends the list.
    // Writing i + 1 on the left avoids an unsigned wrap for an empty vector.
    for (size_t i = 0; i + 1 < gaussian.size(); ++i) EXPECT_GT(gaussian[i], 1 / 2550.) << radius << " at " << i;
    EXPECT_LE(gaussian.back(), 1 / 2550.f) << radius;
  }
  // Huge radii are capped at 16384 weights, so the list cannot grow with the radius without limit.
  EXPECT_EQ(blurWeights(ZemImageBlurShape_Box, 1e9).size(), 16384u);
  EXPECT_EQ(blurWeights(ZemImageBlurShape_Linear, 1e9).size(), 16384u);
}

// Compares pointers, so an equal copy would fail. The plain blur calls also ask for grown bounds,
// and even that must not lead to a new image. The results are not wrapped in a HeldImage, since
// they are the image already held.
TEST(ImageBlur, ATinyOrUnusableRadiusReturnsTheInputItself) {
  HeldBlur blur;
  HeldImage image(dot(4, 4, 1, 1));
  for (double radius : {0.00005, 0.0, -3.0, double{NAN}, double{INFINITY}, -double{INFINITY}}) {
    EXPECT_EQ(ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Gaussian, true, radius, 1), image.value);
    EXPECT_EQ(ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Disc, true, radius, 1), image.value);
    EXPECT_EQ(ZemImageBlur_blurDirectionally(blur, image, nullptr, ZemImageBlurShape_Box, true, true, radius, 1, 0),
              image.value);
    EXPECT_EQ(ZemImageBlur_blurRadially(blur, image, nullptr, ZemImageBlurShape_Box, ZemImageBlurDispersion_Zoom,
                                        ZemImageBlurDirection_Both, ZemPoint2d_make(0, 0), radius, 1, true),
              image.value);
    EXPECT_EQ(ZemImage_blur(image, radius), image.value);
  }
  EXPECT_EQ(ZemImage_blur(nullptr, 3), nullptr);
}

TEST(ImageBlur, ExpandingTheBoundsGrowsTheImageByTheBlursReach) {
  // Declared outside the inner block so that the blur and the images are gone before leaked() is
  // read.
  zem::test::HeapCheck heap;
  {
    HeldBlur blur;
    HeldImage image(filled(100, 50, {255, 0, 0, 255}));
    // Set to a chosen mode before blurring, to show that the result takes over the wrap mode of
    // its input.
    ZemImage_setWrapMode(image, ZemImageWrapMode_ClampEdgePixels);
    HeldImage grown(ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Box, true, 3, 1));
    // A box of radius 3 reaches three pixels past each side: 100 + 2 * 3 = 106, and 50 + 2 * 3 =
    // 56.
    EXPECT_EQ(grown->pixelsWide, 106u);
    EXPECT_EQ(grown->pixelsHigh, 56u);
    EXPECT_EQ(ZemImage_getWrapMode(grown), ZemImageWrapMode_ClampEdgePixels);
    HeldImage kept(ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Box, false, 3, 1));
    EXPECT_EQ(kept->pixelsWide, 100u);
    EXPECT_EQ(kept->pixelsHigh, 50u);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- What blurs draw -----------------------------------------------------------------------

TEST(ImageBlur, ABoxBlurSpreadsAPixelEvenlyOverItsNeighbours) {
  HeldBlur blur;
  HeldImage image(dot(9, 9, 4, 4));
  HeldImage blurred(ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Box, false, 1, 1));
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      // Radius 1 covers 3 x 3 pixels around the dot at (4, 4), so each gets 255 / 9, about 28, in
      // all four channels.
      bool inside = x >= 3 && x <= 5 && y >= 3 && y <= 5;
      Pixel expected = inside ? Pixel{28, 28, 28, 28} : kClear;
      EXPECT_TRUE(near(pixelAt(blurred, x, y), expected, 1)) << x << ", " << y << ": " << pixelAt(blurred, x, y);
    }
  }
}

TEST(ImageBlur, AGaussianBlurIsSymmetricAndKeepsTheLight) {
  HeldBlur blur;
  HeldImage image(dot(15, 15, 7, 7));
  HeldImage blurred(ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Gaussian, false, 2, 1));
  int total = 0;
  for (Pixel p : pixelsOf(blurred)) total += p.a;
  // Spreading must not add or lose light, so the alphas still sum to about 255. The slack of 12
  // allows for rounding in 225 separate bytes and for the cut-off tail.
  EXPECT_NEAR(total, 255, 12);
  for (uint32_t d = 1; d <= 4; ++d) {
    EXPECT_EQ(pixelAt(blurred, 7 + d, 7).a, pixelAt(blurred, 7 - d, 7).a) << d;
    EXPECT_EQ(pixelAt(blurred, 7, 7 + d).a, pixelAt(blurred, 7 + d, 7).a) << d;
    // The drop is strict, so d cannot be raised freely: once the tail rounds to 0, the next step
    // would compare 0 with 0.
    EXPECT_LT(pixelAt(blurred, 7 + d, 7).a, pixelAt(blurred, 7 + d - 1, 7).a) << d;
  }
}

TEST(ImageBlur, AnExpandedBlurPlacesTheImageInsideItsMargin) {
  HeldBlur blur;
  HeldImage image(filled(4, 4, {255, 0, 0, 255}));
  HeldImage blurred(ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Box, true, 1, 1));
  ASSERT_EQ(blurred->pixelsWide, 6u);
  // The corner sees one image pixel of nine, an edge three, the middle all.
  EXPECT_TRUE(near(pixelAt(blurred, 0, 0), {28, 0, 0, 28}, 1)) << pixelAt(blurred, 0, 0);
  // The margin is one pixel, so the image fills columns 1 to 4. Around column 0 the box meets
  // image in column 1 alone, over three rows: 255 * 3 / 9 = 85.
  EXPECT_TRUE(near(pixelAt(blurred, 0, 3), {85, 0, 0, 85}, 1)) << pixelAt(blurred, 0, 3);
  EXPECT_TRUE(near(pixelAt(blurred, 2, 3), {255, 0, 0, 255}, 1)) << pixelAt(blurred, 2, 3);
  EXPECT_TRUE(near(pixelAt(blurred, 5, 5), {28, 0, 0, 28}, 1)) << pixelAt(blurred, 5, 5);
}

// A directional blur samples along one line, so radius 1 shares the dot among three pixels, 255 /
// 3 = 85, instead of nine.
TEST(ImageBlur, ADirectionalBlurSpreadsAlongItsAngleOnly) {
  HeldBlur blur;
  HeldImage image(dot(9, 9, 4, 4));
  struct Case {
    double angle;
    bool symmetric;
    int dx, dy;  // where the spread shows
  } cases[] = {{0, true, 1, 0}, {90, true, 0, 1}};
  for (const Case &c : cases) {
    HeldImage blurred(ZemImageBlur_blurDirectionally(blur, image, nullptr, ZemImageBlurShape_Box, c.symmetric, false,
                                                     1, 1, c.angle));
    EXPECT_TRUE(near(pixelAt(blurred, 4 + c.dx, 4 + c.dy), {85, 85, 85, 85}, 1)) << c.angle;
    EXPECT_TRUE(near(pixelAt(blurred, 4 - c.dx, 4 - c.dy), {85, 85, 85, 85}, 1)) << c.angle;
    // Swapping dx and dy gives the neighbour across the blur's direction, which must stay clear:
    // (4, 5) for angle 0, (5, 4) for angle 90.
    EXPECT_EQ(pixelAt(blurred, 4 + c.dy, 4 + c.dx), kClear) << c.angle;
  }
  // Backward only: the pixel reaches the side it was sampled from.
  HeldImage oneWay(ZemImageBlur_blurDirectionally(blur, image, nullptr, ZemImageBlurShape_Box, false, false, 1, 1, 0));
  // One-sided, a pixel averages itself and one neighbour: 255 / 2 = 127.5, taken as 128 with a
  // tolerance of 1. Pixel (5, 4) reads the dot on its left, while (3, 4) reads away from it.
  EXPECT_TRUE(near(pixelAt(oneWay, 5, 4), {128, 128, 128, 128}, 1)) << pixelAt(oneWay, 5, 4);
  EXPECT_EQ(pixelAt(oneWay, 3, 4), kClear);
}

TEST(ImageBlur, ADiscBlurIsSymmetricAndFiniteEvenAtQualityZero) {
  HeldBlur blur;
  HeldImage image(dot(9, 9, 4, 4));
  HeldImage disc(ZemImageBlur_blur(blur, image, nullptr, ZemImageBlurShape_Disc, false, 1.5, 1));
  EXPECT_GT(pixelAt(disc, 5, 4).a, 0);
  EXPECT_EQ(pixelAt(disc, 5, 4), pixelAt(disc, 3, 4));
  EXPECT_EQ(pixelAt(disc, 4, 5), pixelAt(disc, 4, 3));
  // Row 7 is three pixels from the dot, beyond the radius of 1.5.
  EXPECT_EQ(pixelAt(disc, 4, 7), kClear);

  // Floats show what 8-bit bytes would hide: no sample is 0 / 0.
  auto *floats = static_cast<float *>(malloc(9 * 9 * 4 * sizeof(float)));
  // Pixel 40 is the centre, 4 * 9 + 4. All four of its channels are 1, so the change from BGRA on
  // input to RGBA on output cannot affect the check.
  for (int i = 0; i < 9 * 9 * 4; ++i) floats[i] = i / 4 == 40 ? 1.f : 0.f;
  // The image gets the buffer together with the function that frees it. That function calls free,
  // so the buffer has to come from malloc, and the test must not free it as well.
  HeldImage deep(ZemImage_makeFromBuffer(floats, GL_BGRA, 9, 9, ZemImageColorDepth_32, [](void *p) { free(p); }));
  HeldImage rough(ZemImageBlur_blur(blur, deep, nullptr, ZemImageBlurShape_Disc, false, 2, 0));
  const auto *out = reinterpret_cast<const float *>(ZemImage_getBuffer(rough, GL_RGBA32F_ARB));
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 9 * 9 * 4; ++i) ASSERT_TRUE(isfinite(out[i])) << i;
}

// Since the samples all read the same blue, any change would mean that the weights do not add up
// to 1 or that clear pixels from outside were mixed in. The centre is moved off the middle to make
// the sampling uneven.
TEST(ImageBlur, ARadialBlurOfOneColourKeepsIt) {
  HeldBlur blur;
  HeldImage image(filled(8, 8, {0, 0, 255, 255}));
  for (ZemImageBlurDispersion dispersion : {ZemImageBlurDispersion_Zoom, ZemImageBlurDispersion_Rotation}) {
    HeldImage blurred(ZemImageBlur_blurRadially(blur, image, nullptr, ZemImageBlurShape_Gaussian, dispersion,
                                                ZemImageBlurDirection_Both, ZemPoint2d_make(0.2f, 0), 3, 1, false));
    for (Pixel p : pixelsOf(blurred)) ASSERT_TRUE(near(p, {0, 0, 255, 255}, 1)) << p;
  }
}

TEST(ImageBlur, ADarkMaskHoldsTheBlurBack) {
  HeldBlur blur;
  HeldImage image(dot(9, 9, 4, 4));
  HeldImage black(filled(9, 9, {0, 0, 0, 255}));
  HeldImage white(filled(9, 9, kWhite));
  // Under a black mask the result equals the input dot, with the centre still full and the
  // neighbour clear. Under the white mask below the neighbour gets the usual 255 / 9.
  HeldImage held(ZemImageBlur_blur(blur, image, black, ZemImageBlurShape_Box, false, 1, 1));
  EXPECT_EQ(pixelAt(held, 4, 4), kWhite);
  EXPECT_EQ(pixelAt(held, 5, 4), kClear);
  HeldImage spread(ZemImageBlur_blur(blur, image, white, ZemImageBlurShape_Box, false, 1, 1));
  EXPECT_TRUE(near(pixelAt(spread, 5, 4), {28, 28, 28, 28}, 1));
}

// ---- Colour mapping -------------------------------------------------------------------------------

TEST(ImageColorMap, BrightnessPicksTheColourAndTransparentPixelsStay) {
  // The table passes one colour or a gradient of two. A single colour applies at any brightness,
  // and the new colour is multiplied by the pixel's alpha: blue at alpha 128 becomes {0, 0, 128,
  // 128}.
  ZemColor blue = ZemColor_makeWithRGBA(0, 0, 1, 1);
  ZemColor red = ZemColor_makeWithRGBA(1, 0, 0, 1);
  struct Case {
    const char *name;
    Pixel input;
    std::vector<ZemColor> colors;
    double amount;
    Pixel expected;
  } cases[] = {
      {"one colour paints an opaque pixel", {128, 128, 128, 255}, {blue}, 1, {0, 0, 255, 255}},
      {"transparent stays transparent", kClear, {blue}, 1, kClear},
      {"black takes the first colour", {0, 0, 0, 255}, {red, blue}, 1, {255, 0, 0, 255}},
      {"white takes the last colour", kWhite, {red, blue}, 1, {0, 0, 255, 255}},
      {"amount 0 keeps the pixel", {10, 200, 30, 255}, {blue}, 0, {10, 200, 30, 255}},
      {"colours beyond 0 to 1 are clamped", {128, 128, 128, 255}, {ZemColor_makeWithRGBA(2, -1, 0.5, 1)}, 1,
       {255, 0, 127, 255}},
      {"a half-transparent pixel keeps its coverage", {64, 64, 64, 128}, {blue}, 1, {0, 0, 128, 128}},
  };
  for (const Case &c : cases) {
    HeldImage image(makeImage(2, 2, [&](uint32_t, uint32_t) { return c.input; }));
    HeldImage result(mapped(image, c.colors, c.amount));
    // Even amount 0 must give a new image, unlike a call without colours, which returns its input.
    EXPECT_NE(result.value, image.value) << c.name;
    EXPECT_TRUE(near(pixelAt(result, 1, 1), c.expected, 1)) << c.name << ": " << pixelAt(result, 1, 1);
  }
}

// An empty list and a null list are separate cases with the same outcome, the input pointer
// itself. A null image gives null even when there are colours.
TEST(ImageColorMap, NoColoursOrNoImageGiveTheInput) {
  HeldImage image(filled(2, 2, kWhite));
  EXPECT_EQ(mapped(image, {}, 1), image.value);
  EXPECT_EQ(ZemImage_mapColors(image, nullptr, 1), image.value);
  EXPECT_EQ(mapped(nullptr, {ZemColor_makeWithRGBA(1, 0, 0, 1)}, 1), nullptr);
}

// ---- Resizing ---------------------------------------------------------------------------------------

// Four columns of colours, each a quarter of the width.
ZemImage quarters(uint32_t width, uint32_t height) {
  const Pixel colors[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, kWhite};
  // Integer division picks the column's colour: at width 16, x = 7 gives 28 / 16 = 1, green. As x
  // stays below width, the index cannot pass 3.
  return makeImage(width, height, [=](uint32_t x, uint32_t) { return colors[x * 4 / width]; });
}

TEST(ImageResize, FitLeavesBandsFillCropsAndStretchTakesAll) {
  HeldImage image(quarters(16, 8));
  ZemImageResize resizer = ZemImageResize_make();
  ZemRetain(resizer);
  // The 16 x 8 image is halved to 8 x 4 to fit, which leaves two clear rows above and two below.
  HeldImage fit(ZemImageResize_resize(image, resizer, ZemSizingMode_Fit, 8, 8));
  ASSERT_EQ(fit->pixelsWide, 8u);
  for (uint32_t y : {0u, 1u, 6u, 7u}) EXPECT_EQ(pixelAt(fit, 3, y), kClear) << y;
  EXPECT_EQ(pixelAt(fit, 0, 2), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(fit, 7, 5), kWhite);

  // To fill 8 x 8 the height already matches, so the image keeps its scale and loses four columns
  // on each side. Columns 4 to 11 remain, green then blue.
  HeldImage fill(ZemImageResize_resize(image, resizer, ZemSizingMode_Fill, 8, 8));
  for (uint32_t y = 0; y < 8; ++y) {
    EXPECT_EQ(pixelAt(fill, 0, y), (Pixel{0, 255, 0, 255})) << y;
    EXPECT_EQ(pixelAt(fill, 7, y), (Pixel{0, 0, 255, 255})) << y;
  }

  // Stretching scales both axes on their own, so red and white stay at the ends and nothing is
  // clear or cropped.
  HeldImage stretched(ZemImageResize_resize(image, resizer, ZemSizingMode_Stretch, 8, 2));
  EXPECT_EQ(stretched->pixelsHigh, 2u);
  EXPECT_EQ(pixelAt(stretched, 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(stretched, 7, 1), kWhite);

  // Rectangle textures are addressed in pixels rather than from 0 to 1, so this repeats the fit
  // from one and expects identical pixels.
  HeldImage rectangle(ZemImage_makeGlTextureRectangleCopy(image));
  HeldImage fromRectangle(ZemImageResize_resize(rectangle, resizer, ZemSizingMode_Fit, 8, 8));
  EXPECT_EQ(pixelsOf(fromRectangle), pixelsOf(fit));
  ZemRelease(resizer);
}

TEST(ImageResize, SizesNoImageCanHaveAreRefused) {
  HeldImage image(filled(2, 2, kWhite));
  ZemImageResize resizer = ZemImageResize_make();
  ZemRetain(resizer);
  struct Case {
    // Signed and wide enough for 4294967295, so a negative width reaches the check as -1 and is
    // not first turned into a huge unsigned number.
    ZemInteger width, height;
  } cases[] = {{-1, 4}, {4, 0}, {4294967295, 1}, {1, 70000}};
  for (const Case &c : cases) {
    // Made anew for each case, so the count of one error belongs to that size alone.
    zem::test::LogCapture log;
    EXPECT_EQ(ZemImageResize_resize(image, resizer, ZemSizingMode_Stretch, c.width, c.height), nullptr);
    EXPECT_EQ(log.errors().size(), 1u) << c.width << "x" << c.height;
  }
  EXPECT_EQ(ZemImageResize_resize(nullptr, resizer, ZemSizingMode_Stretch, 4, 4), nullptr);
  // Changes only the recorded target, not the texture, to reach the error path; 0x806f in the
  // message is GL_TEXTURE_3D in hexadecimal.
  image->glTextureTarget = GL_TEXTURE_3D;
  zem::test::LogCapture log;
  EXPECT_EQ(ZemImageResize_resize(image, resizer, ZemSizingMode_Stretch, 4, 4), nullptr);
  EXPECT_EQ(log.count("Error: Unknown texture target 0x806f."), 1u);
  // Put back before the image goes out of scope, so that its clean-up sees the target it was made
  // with.
  image->glTextureTarget = GL_TEXTURE_2D;
  ZemRelease(resizer);
}

}  // namespace
