// The image renderer, drawn images and copies, and the shared form that
// carries an image to another process. Images stay small so that the
// software rasteriser is quick.

#include "library/image_renderer.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/gl_pool.h"
#include "library/image_copy.h"
#include "platform/surface/surface.h"
#include "tests/library/image_fixture.h"
#include "tests/support/comma_locale.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/skip.h"
#include "type/contract.h"

namespace {

using zem::test::fragmentShader;
using zem::test::Held;
using zem::test::surfaceIdOf;
using zem::test::makeImage;
using zem::test::Pixel;
using zem::test::pixelAt;
using zem::test::pixelsOf;

constexpr Pixel kRed = {255, 0, 0, 255};
constexpr Pixel kBlue = {0, 0, 255, 255};

// The Held keeps the shader for the length of the call, so a shader made in the argument list is
// let go on return whether or not an image came of it. The image is handed back without a retain
// of its own, which leaves that to the caller's Held.
ZemImage renderOnce(ZemShader made, uint32_t width, uint32_t height, ZemImageColorDepth depth = ZemImageColorDepth_8) {
  Held<ZemShader> shader(made);
  return ZemImageRenderer_render(shader, width, height, depth);
}

ZemShader redShader() { return ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 1)); }

// Rows of distinct colours, so that a flip or a skew shows.
ZemImage stripes(uint32_t width, uint32_t height) {
  // Red tells the row and green the column: pixel (2, 3) is {180, 80, 200, 255}. The values fit a
  // byte up to 5 rows and 7 columns (60 * 4 and 40 * 6 are both 240), so the images made here have
  // to stay within that.
  return makeImage(width, height, [](uint32_t x, uint32_t y) {
    return Pixel{static_cast<int>(60 * y), static_cast<int>(40 * x), 200, 255};
  });
}

// Whether `work`, which makes at most one texture and must delete it again,
// leaves no texture behind. GL either hands a deleted name out again at
// once or counts names upward; either way the next name tells.
bool leavesNoTexture(const std::function<void()> &work) {
  GLuint before = 0;
  ZemGlContext_perform([&](ZemGlContextRef) {
    // Generating a name merely reserves it; the first bind makes a texture object of it. The probe
    // thus goes through the whole life of a real texture before its name is noted.
    glGenTextures(1, &before);
    glBindTexture(GL_TEXTURE_2D, before);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &before);
  });
  work();
  bool clean = false;
  ZemGlContext_perform([&](ZemGlContextRef) {
    GLuint after = 0;
    glGenTextures(1, &after);
    // Say `before` is 7. If names are reused and `work` tidied up, `after` is 7 again. If names
    // count upward and `work` took 8, `after` is 9 and glIsTexture(8) tells whether that texture
    // still exists. If `work` was given 7 and kept it, `after` is 8 and glIsTexture(7) is true, so
    // the answer is false.
    clean = after == before || !glIsTexture(after - 1);
    glDeleteTextures(1, &after);
  });
  return clean;
}

// The text comes as a heap buffer that has to be freed, so it is copied into a string first. The
// JSON object itself stays the caller's to release.
std::string textOf(json_object *js) {
  char *text = zem::type::jsonText(js);
  std::string copy = text;
  free(text);
  return copy;
}

// ---- The renderer -------------------------------------------------------------------------------

TEST(ImageRenderer, AZeroSizeGivesNoImageWithoutReachingGl) {
  zem::test::LogCapture log;
  // A null shader that reached GL would be reported as failing.
  EXPECT_EQ(ZemImageRenderer_render(nullptr, 0, 4, ZemImageColorDepth_8), nullptr);
  EXPECT_EQ(ZemImageRenderer_render(nullptr, 4, 0, ZemImageColorDepth_8), nullptr);
  // The two flags ask for a shared surface and for a rectangle texture, and the last argument
  // names a texture to draw into. What comes back is an id or a name, so failure is 0 here and not
  // null.
  EXPECT_EQ(ZemImageRenderer_draw_internal(nullptr, 0, 0, ZemImageColorDepth_8, true, false, 0), 0u);
  EXPECT_TRUE(log.errors().empty());
  // There is no renderer object to hold: make gives null, and the next test passes that null
  // straight on to ZemImageRenderer_draw.
  EXPECT_EQ(ZemImageRenderer_make(), nullptr);
}

TEST(ImageRenderer, AShaderWithoutTextureCoordinatesFillsEveryPixel) {
  // The check starts before the inner scope and is read after it, so that both Held values have
  // been released by the time leaks are counted.
  zem::test::HeapCheck heap;
  {
    Held<ZemShader> shader(redShader());
    // Sides of different length make a swapped width and height show in the size checks below.
    Held<ZemImage> image(ZemImageRenderer_draw(ZemImageRenderer_make(), shader, 5, 3, ZemImageColorDepth_8));
    ASSERT_NE(image.value, nullptr);
    EXPECT_EQ(image->pixelsWide, 5u);
    EXPECT_EQ(image->pixelsHigh, 3u);
    EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
    EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGBA));
    EXPECT_EQ(image->scaleFactor, 1);
    for (Pixel pixel : pixelsOf(image)) EXPECT_EQ(pixel, kRed);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ImageRenderer, ProgramsThatAskAreToldTheAspectRatioAndViewportSize) {
  // 32-bit floats read back exactly what the program was given.
  Held<ZemImage> image(renderOnce(fragmentShader(R"(#version 120
uniform float aspectRatio;
uniform vec2 viewportSize;
void main()
{
  gl_FragColor = vec4(aspectRatio, viewportSize.x, viewportSize.y, 1.0);
}
)"),
                                  640, 480, ZemImageColorDepth_32));
  ASSERT_NE(image.value, nullptr);
  EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGBA32F_ARB));
  const auto *bgra = reinterpret_cast<const float *>(ZemImage_getBuffer(image, GL_RGBA32F_ARB));
  ASSERT_NE(bgra, nullptr);
  // The floats lie in BGRA order although the format asked for is named RGBA. The shader's red,
  // the aspect ratio 640 / 480 = 1.3333334, is therefore at index 2, the width in green at 1 and
  // the height in blue at 0.
  EXPECT_EQ(bgra[2], 1.3333334f);
  EXPECT_EQ(bgra[1], 640);
  EXPECT_EQ(bgra[0], 480);
}

TEST(ImageRenderer, SixteenBitImagesAreHalfFloatRgba) {
  Held<ZemImage> image(renderOnce(redShader(), 2, 2, ZemImageColorDepth_16));
  ASSERT_NE(image.value, nullptr);
  EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGBA16F_ARB));
  EXPECT_EQ(ZemImage_getColorDepth(image), ZemImageColorDepth_16);
  // pixelAt reads four bytes a pixel, so this also needs the half floats turned into bytes: 1.0
  // has to come back as 255.
  EXPECT_EQ(pixelAt(image, 1, 1), kRed);
}

TEST(ImageRenderer, AShaderThatFailsGivesNoImageAndItsTextureBackToThePool) {
  GLuint pooled = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    // Puts a known texture into the pool: it is taken, then retained and released once so that it
    // goes back. No other test here uses 7x5, which keeps their textures out of the comparison.
    pooled = ZemGlTexturePool_use(context, GL_RGBA, 7, 5, GL_BGRA);
    ZemGlTexture_retain(pooled, nullptr, nullptr);
    ZemGlTexture_release(GL_RGBA, 7, 5, pooled, GL_TEXTURE_2D);
  });
  zem::test::LogCapture log;
  EXPECT_EQ(renderOnce(fragmentShader("#version 120\nvoid main() { this does not compile }\n"), 7, 5), nullptr);
  EXPECT_EQ(log.count("Error: Failed to get attribute locations."), 1u);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    // Asking for the same format and size has to give the noted name again. Had the failed render
    // kept the texture, it would still be in use and the pool would have to hand out another.
    GLuint again = ZemGlTexturePool_use(context, GL_RGBA, 7, 5, GL_BGRA);
    EXPECT_EQ(again, pooled);
    ZemGlTexture_retain(again, nullptr, nullptr);
    ZemGlTexture_release(GL_RGBA, 7, 5, again, GL_TEXTURE_2D);
  });
}

TEST(ImageRenderer, SizesBeyondTheGlMaximumAreRefused) {
  uint32_t maxSide = zem::image::maxTextureSize();
  // One past the limit, a side that doesn't fit 16 bits, and the largest 32-bit number, where
  // adding 1 wraps to 0. Size arithmetic that overflows would let one of the last two through as a
  // small image.
  for (uint32_t width : {maxSide + 1, 70000u, 4294967295u}) {
    zem::test::LogCapture log;
    EXPECT_EQ(renderOnce(redShader(), width, 1), nullptr) << width;
    // The large side is the height this time. The shader is null, so the size has to be refused
    // before the shader is looked at.
    EXPECT_EQ(ZemImageRenderer_draw_internal(nullptr, 1, width, ZemImageColorDepth_8, true, false, 0), 0u);
    // One error from each of the two calls above.
    ASSERT_EQ(log.errors().size(), 2u) << width;
    // Searching backwards from position 0 can match nowhere but at the start, which makes this a
    // test of the message's prefix.
    EXPECT_EQ(log.errors()[0].rfind("Error: Can't render a ", 0), 0u) << log.errors()[0];
  }
}

TEST(ImageRenderer, TheSurfaceModeGivesAnIdThatOpensWithTheDrawnPixels) {
  Held<ZemShader> shader(redShader());
  uint32_t id = ZemImageRenderer_draw_internal(shader, 3, 2, ZemImageColorDepth_8, true, false, 0);
  ASSERT_NE(id, 0u);
  zem::surface::Surface *surface = zem::surface::open(id);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(zem::surface::width(surface), 3);
  EXPECT_EQ(zem::surface::height(surface), 2);
  // A freshly drawn surface stays marked as in use until a reader signals that it is done, which
  // keeps the writer from drawing over pixels not yet read.
  EXPECT_TRUE(zem::surface::isInUse(surface));
  const uint8_t *bgra = zem::surface::pixels(static_cast<const zem::surface::Surface *>(surface));
  // The 3 * 2 = 6 pixels are read as one run, with no padding between rows. The bytes are B, G, R,
  // A, so red is found at offset 2 of each pixel.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(bgra[4 * i], 0);
    EXPECT_EQ(bgra[4 * i + 2], 255);
    EXPECT_EQ(bgra[4 * i + 3], 255);
  }
  // The signal needs an open surface, so it comes before the destroy, which closes this opening of
  // it.
  ZemIoSurfacePool_signal(surface);
  zem::surface::destroy(surface);
}

TEST(ImageRenderer, DrawsIntoARectangleTextureOrANamedOne) {
  Held<ZemShader> shader(redShader());
  GLuint rectangle = ZemImageRenderer_draw_internal(shader, 3, 2, ZemImageColorDepth_8, false, true, 0);
  ASSERT_NE(rectangle, 0u);
  {
    // The texture drawn belongs to the caller. Giving the image ZemImage_deleteImage as its free
    // callback passes that duty on, so the test has no delete of its own.
    Held<ZemImage> image(ZemImage_makeClientOwnedGlTextureRectangle(rectangle, GL_RGBA, 3, 2, ZemImage_deleteImage,
                                                                    nullptr));
    EXPECT_EQ(pixelAt(image, 2, 1), kRed);
  }
  GLuint named = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) { named = ZemGlTexturePool_use(context, GL_RGBA, 3, 2, GL_BGRA); });
  // With a texture named, the draw answers with that same name on success, and the pixels are then
  // checked through an image made of it.
  EXPECT_EQ(ZemImageRenderer_draw_internal(shader, 3, 2, ZemImageColorDepth_8, false, false, named), named);
  Held<ZemImage> image(ZemImage_make(named, GL_RGBA, 3, 2));
  EXPECT_EQ(pixelAt(image, 0, 0), kRed);
}

TEST(ImageRenderer, DrawingAgainAfterTheCompositionStoppedMakesItsObjectsAnew) {
  Held<ZemImage> before(renderOnce(redShader(), 2, 2));
  ZemImageRenderer_fini();
  // The second stop finds nothing left to delete and has to do no harm.
  ZemImageRenderer_fini();
  // Starts at -1 so that a query that wrote nothing can't pass for the 0 expected. A name other
  // than 0 would mean that a vertex array was left bound after the stop.
  GLint boundVertexArray = -1;
  ZemGlContext_perform([&](ZemGlContextRef) { glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &boundVertexArray); });
  EXPECT_EQ(boundVertexArray, 0);
  zem::test::LogCapture log;
  Held<ZemImage> after(renderOnce(redShader(), 2, 2));
  ASSERT_NE(after.value, nullptr);
  EXPECT_EQ(pixelAt(after, 1, 0), kRed);
  EXPECT_TRUE(log.errors().empty());
  GLenum error = GL_NO_ERROR;
  // GL holds an error until it is asked for, so one look at the end covers both stops and the
  // second drawing.
  ZemGlContext_perform([&](ZemGlContextRef) { error = glGetError(); });
  EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));
}

// Three threads draw 15 images each while a fourth tears the renderer's shared GL objects down
// without pause. A stop that falls between making those objects and drawing with them would show
// as a missing image or a wrong pixel.
TEST(ImageRenderer, ThreadsDrawWhileTheCompositionStopsAgainAndAgain) {
  std::atomic<bool> drawing{true};
  std::thread stopper([&] {
    while (drawing) ZemImageRenderer_fini();
  });
  std::vector<std::thread> drawers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 3; ++t) {
    drawers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        Held<ZemImage> image(renderOnce(redShader(), 3, 2));
        // The null check comes first because pixelAt reads the image's fields. Failures are
        // counted in an atomic and judged once, after the threads have ended.
        if (!image.value || !(pixelAt(image, 2, 1) == kRed)) ++wrong;
      }
    });
  }
  // The order matters: the stopper has to run for as long as anyone draws, and it ends when
  // `drawing` turns false, so joining it before that would wait for ever.
  for (std::thread &drawer : drawers) drawer.join();
  drawing = false;
  stopper.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ImageRenderer, ACallerDrawingIntoItsOwnFramebufferGetsItBack) {
  ZemGlContext_perform([&](ZemGlContextRef) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(1, 2, 30, 40);
    // This enters the GL context again from inside ZemGlContext_perform, so the renderer starts
    // with the framebuffer and viewport set just above.
    Held<ZemImage> image(renderOnce(redShader(), 2, 2));
    EXPECT_NE(image.value, nullptr);
    GLint bound = 0, viewport[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(bound), framebuffer);
    // The image is 2x2, so the renderer's own viewport left in place would give 2 here and not 30.
    EXPECT_EQ(viewport[2], 30);
    EXPECT_EQ(viewport[3], 40);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
  });
}

// ---- Drawn images and copies -----------------------------------------------------------------

TEST(ImageCopy, TheColourFormDrawsItsSizeAtScaleOneAndRefusesImpossibleSizes) {
  // `image` says whether the JSON gives an image, `errors` how many errors are logged. A zero or
  // missing side, a missing colour and a JSON array give null silently; a side that is negative or
  // too large gives null and one error. 4294967297 is 2^32 + 1, which cut down to 32 bits would
  // pass as a width of 1.
  struct Case {
    const char *json;
    bool image;
    size_t errors;
  } cases[] = {
      {R"({"pixelsWide":4,"pixelsHigh":2,"color":{"r":0,"g":0,"b":1,"a":1},"scaleFactor":2})", true, 0},
      {R"({"pixelsWide":0,"pixelsHigh":2,"color":{"r":0,"g":0,"b":1,"a":1}})", false, 0},
      {R"({"pixelsHigh":2,"color":{"r":0,"g":0,"b":1,"a":1}})", false, 0},
      {R"({"pixelsWide":4,"pixelsHigh":2})", false, 0},
      {R"({"pixelsWide":-1,"pixelsHigh":2,"color":{"r":0,"g":0,"b":1,"a":1}})", false, 1},
      {R"({"pixelsWide":4294967297,"pixelsHigh":2,"color":{"r":0,"g":0,"b":1,"a":1}})", false, 1},
      {R"({"pixelsWide":70000,"pixelsHigh":2,"color":{"r":0,"g":0,"b":1,"a":1}})", false, 1},
      {R"([4, 2])", false, 0},
  };
  for (const Case &c : cases) {
    zem::test::LogCapture log;
    ZemImage image = ZemImage_makeFromString(c.json);
    EXPECT_EQ(image != nullptr, c.image) << c.json;
    EXPECT_EQ(log.errors().size(), c.errors) << c.json;
    if (!image) continue;
    Held<ZemImage> held(image);
    EXPECT_EQ(image->pixelsWide, 4u);
    EXPECT_EQ(image->pixelsHigh, 2u);
    // The JSON that gets this far asks for a scale factor of 2; the colour form doesn't take it
    // up.
    EXPECT_EQ(image->scaleFactor, 1);
    for (Pixel pixel : pixelsOf(image)) EXPECT_EQ(pixel, kBlue);
  }
  EXPECT_EQ(ZemImage_makeColorImage(0, 2, ZemColor_makeWithRGBA(1, 1, 1, 1)), nullptr);
}

TEST(ImageCopy, ACopyHasTheSourcesPixelsAndAFlippedOneItsRowsReversed) {
  zem::test::HeapCheck heap;
  {
    Held<ZemImage> source(stripes(3, 4));
    // Set to something other than 1 to show below that a copy doesn't take over its source's scale
    // factor.
    source->scaleFactor = 2;
    Held<ZemImage> copy(ZemImage_makeCopy(source, false));
    ASSERT_NE(copy.value, nullptr);
    EXPECT_NE(copy->glTextureName, source->glTextureName);
    EXPECT_EQ(copy->pixelsWide, 3u);
    EXPECT_EQ(copy->pixelsHigh, 4u);
    EXPECT_EQ(copy->scaleFactor, 1);
    EXPECT_EQ(pixelsOf(copy), pixelsOf(source));

    Held<ZemImage> flipped(ZemImage_makeCopy(source, true));
    for (uint32_t y = 0; y < 4; ++y) {
      // Row 0 of the flipped copy is row 3 of the source, so its red is 180 where an unflipped
      // copy has 0.
      for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(pixelAt(flipped, x, y), pixelAt(source, x, 3 - y)) << x << ", " << y;
    }
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ImageCopy, CopiesKeepTheColourDepth) {
  Held<ZemImage> deep(renderOnce(redShader(), 2, 2, ZemImageColorDepth_16));
  Held<ZemImage> copy(ZemImage_makeCopy(deep, false));
  EXPECT_EQ(copy->glInternalFormat, static_cast<uint32_t>(GL_RGBA16F_ARB));
  EXPECT_EQ(pixelAt(copy, 0, 0), kRed);
}

TEST(ImageCopy, RectangleCopiesReadBackEqualAndCopyBackToTwoD) {
  Held<ZemImage> source(stripes(3, 4));
  // Rectangle textures are sampled in pixels, here up to 3 and 4, and 2D ones from 0 to 1. Equal
  // pixels in both directions show that the copy uses the coordinates its source needs.
  Held<ZemImage> rectangle(ZemImage_makeGlTextureRectangleCopy(source));
  ASSERT_NE(rectangle.value, nullptr);
  EXPECT_EQ(rectangle->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(pixelsOf(rectangle), pixelsOf(source));
  // A copy of a rectangle image, flipped or not, and a rectangle copy of it.
  Held<ZemImage> back(ZemImage_makeCopy(rectangle, false));
  EXPECT_EQ(back->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
  EXPECT_EQ(pixelsOf(back), pixelsOf(source));
  Held<ZemImage> flipped(ZemImage_makeCopy(rectangle, true));
  EXPECT_EQ(pixelAt(flipped, 1, 0), pixelAt(source, 1, 3));
  Held<ZemImage> again(ZemImage_makeGlTextureRectangleCopy(rectangle));
  EXPECT_EQ(pixelsOf(again), pixelsOf(source));
}

TEST(ImageCopy, AnUnknownTextureTargetIsReported) {
  // Texture name 0 with an empty free callback gives an image with no GL texture behind it, so
  // there is nothing to delete.
  Held<ZemImage> image(ZemImage_makeClientOwned(0, GL_RGBA, 2, 2, [](ZemGlTextureFreeRecord *) {}, nullptr));
  image->glTextureTarget = GL_TEXTURE_3D;
  zem::test::LogCapture log;
  EXPECT_EQ(ZemImage_makeCopy(image, false), nullptr);
  EXPECT_EQ(ZemImage_getInterprocessJson(image), nullptr);
  // 0x806f is GL_TEXTURE_3D, a real GL target but one that can't be copied here. The count of 2 is
  // one report from the copy and one from the shared form.
  EXPECT_EQ(log.count("Error: Unknown glTextureTarget 0x806f"), 2u);
  EXPECT_EQ(ZemImage_makeCopy(nullptr, false), nullptr);
}

// ---- The shared form --------------------------------------------------------------------------

TEST(ImageSharing, AnImageGoesThroughItsSharedFormWithItsPixelsAndScaleFactor) {
  zem::test::HeapCheck heap;
  {
    Held<ZemImage> source(stripes(3, 2));
    source->scaleFactor = 2;
    json_object *js = ZemImage_getInterprocessJson(source);
    ASSERT_NE(js, nullptr);
    uint32_t surfaceId = surfaceIdOf(js);
    // The whole text is compared, so the order of the members and the scale factor written as 2,
    // not 2.0, are part of what is checked.
    EXPECT_EQ(textOf(js), R"({"ioSurface":)" + std::to_string(surfaceId) +
                              R"(,"pixelsWide":3,"pixelsHigh":2,"scaleFactor":2})");
    {
      Held<ZemImage> read(ZemImage_makeFromJson(js));
      ASSERT_NE(read.value, nullptr);
      EXPECT_EQ(read->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
      EXPECT_EQ(read->scaleFactor, 2);
      EXPECT_EQ(pixelsOf(read), pixelsOf(source));
    }
    json_object_put(js);
    // The reader is done with it: the writer may use the surface again.
    zem::surface::Surface *surface = zem::surface::open(surfaceId);
    ASSERT_NE(surface, nullptr);
    EXPECT_FALSE(zem::surface::isInUse(surface));
    zem::surface::destroy(surface);
    // The reader's mapping and the one opened just above are gone. The one left is held on the
    // writer's side, where the surface waits to be used again.
    EXPECT_EQ(zem::test::surfaceMappings(surfaceId), 1);
  }
  EXPECT_EQ(heap.leaked(), 0);
  // A null image still gives a text, the JSON word null, in a buffer the caller frees.
  char *text = ZemImage_getInterprocessString(nullptr);
  EXPECT_STREQ(text, "null");
  free(text);
}

TEST(ImageSharing, TheScaleFactorIsReadWhateverTheProcessLocale) {
  zem::test::CommaLocale comma;
  if (!comma.isSet()) ZEM_TEST_SKIP("no locale with a decimal comma is installed");
  Held<ZemImage> source(stripes(3, 2));
  json_object *js = ZemImage_getInterprocessJson(source);
  ASSERT_NE(js, nullptr);
  // Adding a member that exists replaces it. As a string the factor has to be converted from text,
  // and a conversion that follows a comma locale would stop at the point and give 1 instead of
  // 1.5.
  json_object_object_add(js, "scaleFactor", json_object_new_string("1.5"));
  {
    Held<ZemImage> read(ZemImage_makeFromJson(js));
    ASSERT_NE(read.value, nullptr);
    EXPECT_EQ(read->scaleFactor, 1.5f);
  }
  json_object_put(js);
}

TEST(ImageSharing, AnotherProcessReadsTheImage) {
  // The pool lets a surface go once it has waited unused for its idle life,
  // which a reader slowed by a busy machine may outlast; the surface must
  // still be there afterwards to show that the reader's signal cleared it.
  struct LongIdleLife {
    // Setting the idle life in a constructor and destructor pair means that it is changed back
    // even when an ASSERT leaves the test early.
    LongIdleLife() { zem::glpool::setIdleLifeForTesting(std::chrono::minutes(10)); }
    ~LongIdleLife() { zem::glpool::setIdleLifeForTesting(std::chrono::milliseconds(0)); }
  } longIdleLife;
  Held<ZemImage> source(makeImage(4, 3, [](uint32_t, uint32_t) { return Pixel{10, 200, 30, 255}; }));
  source->scaleFactor = 3;
  char *json = ZemImage_getInterprocessString(source);
  ASSERT_NE(json, nullptr);
  // The reader gets the shared form, then the colour and scale factor it should find; both have to
  // match what `source` was given above. The list ends in a null pointer, as posix_spawn requires.
  char *arguments[] = {const_cast<char *>(ZEM_IMAGE_SHARE_READER), json, const_cast<char *>("10,200,30,255"),
                       const_cast<char *>("3"), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, ZEM_IMAGE_SHARE_READER, nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code means something only if the child exited by itself, so a child ended by a signal
  // fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  json_object *js = json_tokener_parse(json);
  zem::surface::Surface *surface = zem::surface::open(surfaceIdOf(js));
  ASSERT_NE(surface, nullptr);
  // The mark was cleared by the other process, which shows that it is kept in the surface both
  // share and not in the memory of either.
  EXPECT_FALSE(zem::surface::isInUse(surface));
  zem::surface::destroy(surface);
  json_object_put(js);
  free(json);
}

TEST(ImageSharing, StaleOrForgedIdsGiveNoImageAndLeaveNothingOpen) {
  Held<ZemImage> source(stripes(3, 2));
  json_object *shared = ZemImage_getInterprocessJson(source);
  ASSERT_NE(shared, nullptr);
  // Kept in 64 bits so that adding 2^32 below gives a larger number instead of wrapping back to
  // the same id.
  int64_t realId = surfaceIdOf(shared);
  ASSERT_EQ(zem::test::surfaceMappings(static_cast<uint32_t>(realId)), 1);
  // Beyond 32 bits an id must not name the surface it would be cut down to.
  const int64_t ids[] = {0, 12345, -5, (int64_t{1} << 32) + realId};
  for (int64_t id : ids) {
    std::string json = R"({"ioSurface":)" + std::to_string(id) + R"(,"pixelsWide":3,"pixelsHigh":2})";
    zem::test::LogCapture log;
    EXPECT_TRUE(leavesNoTexture([&] { EXPECT_EQ(ZemImage_makeFromString(json.c_str()), nullptr); })) << json;
    ASSERT_EQ(log.errors().size(), 1u) << json;
    // The message gives the id as the JSON had it, sign and upper bits included, not the 32-bit
    // number it would be cut down to.
    EXPECT_EQ(log.errors()[0], "Error: IOSurfaceLookup(" + std::to_string(id) + ") failed.");
  }
  EXPECT_EQ(zem::test::surfaceMappings(static_cast<uint32_t>(realId)), 1);
  json_object_put(shared);
}

TEST(ImageSharing, SizesThatDifferFromTheSurfacesOwnAreRefused) {
  Held<ZemImage> source(stripes(3, 2));
  json_object *shared = ZemImage_getInterprocessJson(source);
  ASSERT_NE(shared, nullptr);
  uint32_t id = surfaceIdOf(shared);
  // Wider, taller, narrower and far larger than the real 3x2. The 2x2 case would fit inside the
  // surface, so its refusal shows that the sizes have to be equal and not merely within bounds.
  for (auto [wide, high] : {std::pair{4, 2}, std::pair{3, 3}, std::pair{2, 2}, std::pair{3000, 2000}}) {
    json_object_object_add(shared, "pixelsWide", json_object_new_int(wide));
    json_object_object_add(shared, "pixelsHigh", json_object_new_int(high));
    zem::test::LogCapture log;
    EXPECT_TRUE(leavesNoTexture([&] { EXPECT_EQ(ZemImage_makeFromJson(shared), nullptr); })) << wide << "x" << high;
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("is 3x2 pixels"), std::string::npos) << log.errors()[0];
    // The surface's own size is known from opening it, so a refusal has to close it again: the
    // count is back at the writer's one mapping after each round.
    EXPECT_EQ(zem::test::surfaceMappings(id), 1);
  }
  // The refused reads did not count as reading it: it is still the reader's.
  json_object_object_add(shared, "pixelsWide", json_object_new_int(3));
  json_object_object_add(shared, "pixelsHigh", json_object_new_int(2));
  Held<ZemImage> read(ZemImage_makeFromJson(shared));
  EXPECT_EQ(pixelsOf(read), pixelsOf(source));
  json_object_put(shared);
}

TEST(ImageSharing, AWriterThatCannotDrawGivesJsonNull) {
  // An image as wide as no texture can be: the drawing is refused.
  Held<ZemImage> huge(ZemImage_makeClientOwned(0, GL_RGBA, 70000, 1, [](ZemGlTextureFreeRecord *) {}, nullptr));
  zem::test::LogCapture log;
  EXPECT_EQ(ZemImage_getInterprocessJson(huge), nullptr);
  char *text = ZemImage_getInterprocessString(huge);
  EXPECT_STREQ(text, "null");
  free(text);
  // One error from each form. The string form turns the null it gets into the text null, so its
  // caller still has a buffer to free.
  EXPECT_EQ(log.count("Error: Couldn't draw the 70000x1 image into a shared surface."), 2u);
}

TEST(ImageSharing, ACallersTextureTakesTheSharedPixels) {
  Held<ZemImage> source(stripes(3, 2));
  json_object *shared = ZemImage_getInterprocessJson(source);
  ASSERT_NE(shared, nullptr);
  GLuint owned = 0;
  // The name is reserved but not bound, so its target is still open. The first bind settles it for
  // good, and the image made of it below needs that to be a rectangle.
  ZemGlContext_perform([&](ZemGlContextRef) { glGenTextures(1, &owned); });
  uint32_t wide = 0, high = 0;
  zem::surface::Surface *surface = nullptr;
  uint32_t askedWide = 0, askedHigh = 0;
  // Notes the size it is asked for, so that the test can tell that the provider learns the true
  // size before it has to supply a texture.
  ZemImageTextureProvider provider = [&](uint32_t w, uint32_t h) {
    askedWide = w;
    askedHigh = h;
    return owned;
  };
  EXPECT_EQ(ZemImage_resolveInterprocessJsonUsingTextureProvider(shared, provider, &wide, &high, &surface), owned);
  EXPECT_EQ(wide, 3u);
  EXPECT_EQ(high, 2u);
  EXPECT_EQ(askedWide, 3u);
  EXPECT_EQ(askedHigh, 2u);
  ASSERT_NE(surface, nullptr);
  // On success the surface is handed over open. The caller signals that it has finished reading,
  // which frees it for the writer, and then closes it.
  ZemIoSurfacePool_signal(surface);
  zem::surface::destroy(surface);
  {
    // The pixels are read after this opening of the surface has been closed, so the texture can't
    // depend on the caller keeping it open.
    Held<ZemImage> image(ZemImage_makeClientOwnedGlTextureRectangle(owned, GL_RGBA, 3, 2, ZemImage_deleteImage,
                                                                    nullptr));
    EXPECT_EQ(pixelsOf(image), pixelsOf(source));
  }
  // No texture from the provider, or a surface that is gone: nothing.
  EXPECT_EQ(ZemImage_resolveInterprocessJsonUsingTextureProvider(
                shared, [](uint32_t, uint32_t) { return GLuint{0}; }, &wide, &high, &surface),
            0u);
  // `surface` still held the pointer destroyed above, so null here shows that a failing call
  // overwrites it and doesn't leave the old value for the caller to use.
  EXPECT_EQ(surface, nullptr);
  json_object_object_add(shared, "ioSurface", json_object_new_int(12345));
  GLuint spare = 0;
  ZemGlContext_perform([&](ZemGlContextRef) { glGenTextures(1, &spare); });
  zem::test::LogCapture log;
  EXPECT_EQ(ZemImage_resolveInterprocessJsonUsingTextureProvider(
                shared, [&](uint32_t, uint32_t) { return spare; }, &wide, &high, &surface),
            0u);
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(log.count("Error: IOSurfaceLookup(12345) failed."), 1u);
  // The provider's texture was not used, and the test that made it deletes it.
  ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &spare); });
  json_object_put(shared);
}

}  // namespace
