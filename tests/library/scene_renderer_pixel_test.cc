// What the scene renderer draws: order and depth, blend modes, real-size
// images and text, lights, render targets and the fisheye lens, read back
// from images and surfaces rendered on the software rasteriser.

#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "framework/heap.h"
#include "library/image_text.h"
#include "library/scene_renderer.h"
#include "platform/surface/surface.h"
#include "tests/library/scene_renderer_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::color;
using zem::test::colorQuad;
using zem::test::group;
using zem::test::LogCapture;
using zem::test::near;
using zem::test::Pixel;
using zem::test::render;
using zem::test::Rendered;
using zem::test::Renderer;

ZemText text(const char *string) { return ZemText_make(string); }

// ---- Order and depth ---------------------------------------------------------------------------------

TEST(SceneRendererDraw, ParentsComeBeforeChildrenAndEachSubtreeBeforeItsNextSibling) {
  // R, a unit quad, holds A (a group moved left) with A1 and A2, and then B,
  // a band across the middle. Each covers part of the one before, so the
  // last one drawn shows.
  ZemSceneObject a1 = colorQuad(color(0, 255, 0), 0, 0, 0.5f, 1);         // x −0.5 to 0 once moved
  ZemSceneObject a2 = colorQuad(color(0, 0, 255), -0.25f, 0, 0.5f, 1);    // x −0.75 to −0.25
  ZemSceneObject b = colorQuad(color(255, 255, 255), 0, 0, 2, 0.25f);
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  ZemListAppendValue_ZemSceneObject(children,
                                    group({a1, a2}, ZemTransform_makeEuler({-0.25f, 0, 0}, {0, 0, 0}, {1, 1, 1})));
  ZemListAppendValue_ZemSceneObject(children, b);
  ZemSceneObject tree = ZemSceneObject_make(ZemMesh_makeQuadWithoutNormals(),
                                            ZemShader_makeUnlitColorShader(color(255, 0, 0)),
                                            ZemTransform_makeIdentity(), children);
  Renderer renderer(64, 64);
  auto rendered = render(renderer, tree);
  const struct {
    uint32_t x, y;
    Pixel expected;
  } probes[] = {
      {40, 20, {255, 0, 0, 255}},      // only the root
      {28, 20, {0, 255, 0, 255}},      // A1, placed by its group, over the root
      {20, 20, {0, 0, 255, 255}},      // A2 over A1
      {10, 20, {0, 0, 255, 255}},      // A2 alone
      {20, 32, {255, 255, 255, 255}},  // B after A's whole subtree
      {60, 20, {0, 0, 0, 0}},
  };
  for (const auto &probe : probes)
    EXPECT_TRUE(near(rendered.at(probe.x, probe.y), probe.expected, 0))
        << probe.x << ", " << probe.y << ": " << rendered.at(probe.x, probe.y);
}

TEST(SceneRendererDraw, AMeshThatNeverReachedTheGpuIsSkippedAndTheRestDrawn) {
  // A flattened tree's mesh lives on the CPU only; beside it, an uploaded quad.
  ZemSceneObject flat = ZemSceneObject_flatten(colorQuad(color(255, 0, 0), -0.5f, 0, 1, 2), false);
  flat.shader = ZemShader_makeUnlitColorShader(color(255, 0, 0));
  ASSERT_EQ(flat.mesh->submeshes[0].gpuUpload.combinedBuffer, 0u);
  Renderer renderer(64, 64);
  LogCapture log;
  auto rendered = render(renderer, group({flat, colorQuad(color(0, 0, 255), 0.5f, 0, 1, 2)}));
  ASSERT_NE(rendered.image, nullptr);
  EXPECT_TRUE(near(rendered.at(16, 32), {0, 0, 0, 0}, 0)) << rendered.at(16, 32);
  EXPECT_TRUE(near(rendered.at(48, 32), {0, 0, 255, 255}, 0)) << rendered.at(48, 32);
  EXPECT_EQ(log.warnings().size(), 1u);
}

TEST(SceneRendererDraw, NormalObjectsAreDepthTestedAgainstADepthImageAndOthersDrawnOver) {
  // The near quad (z = 0.5) is drawn first and looks as large as the far one
  // (z = 0) drawn after it.
  auto nearQuad = [](ZemBlendMode mode = ZemBlendMode_Normal) {
    return colorQuad(color(255, 0, 0), 0, 0, 0.5f, 0.5f, 0.5f, mode);
  };
  auto farQuad = [](ZemBlendMode mode = ZemBlendMode_Normal) {
    return colorQuad(color(0, 255, 0), 0, 0, 1, 1, 0, mode);
  };
  ZemSceneObject transparentNear = nearQuad();
  transparentNear.shader->isTransparent = true;
  const struct {
    const char *name;
    ZemSceneObject first, second;
    bool depth;
    ZemMultisample samples;
    Pixel expected;
  } cases[] = {
      {"without depth the later wins", nearQuad(), farQuad(), false, ZemMultisample_Off, {0, 255, 0, 255}},
      {"with depth the nearer wins", nearQuad(), farQuad(), true, ZemMultisample_Off, {255, 0, 0, 255}},
      {"multisampled with depth", nearQuad(), farQuad(), true, ZemMultisample_4, {255, 0, 0, 255}},
      {"other modes draw over", nearQuad(), farQuad(ZemBlendMode_Screen), true, ZemMultisample_Off, {0, 255, 0, 255}},
      {"transparent shaders write no depth", transparentNear, farQuad(), true, ZemMultisample_Off, {0, 255, 0, 255}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Renderer renderer(64, 64);
    auto rendered = render(renderer, group({c.first, c.second}), c.samples, c.depth);
    ASSERT_NE(rendered.image, nullptr);
    EXPECT_TRUE(near(rendered.at(32, 32), c.expected, 0)) << rendered.at(32, 32);
    EXPECT_TRUE(near(rendered.at(2, 2), {0, 0, 0, 0}, 0)) << rendered.at(2, 2);
    if (c.depth) {
      ASSERT_NE(rendered.depth, nullptr);
      EXPECT_EQ(rendered.depth->glInternalFormat, static_cast<uint32_t>(GL_DEPTH_COMPONENT));
      EXPECT_EQ(rendered.depth->pixelsWide, 64u);
      EXPECT_EQ(rendered.depthAt(2, 2), 65535) << "cleared";
    }
  }
}

TEST(SceneRendererDraw, DepthAtThePlaneOfTheLayersIsTheDefaultCamerasSixteenBitDepth) {
  for (ZemMultisample samples : {ZemMultisample_Off, ZemMultisample_4}) {
    Renderer renderer(64, 64);
    auto rendered = render(renderer, colorQuad(color(0, 0, 255), 0, 0, 1, 1), samples, true);
    ASSERT_NE(rendered.depth, nullptr);
    // (f + n) / (f − n) − 2fn / (f − n) at distance 1, from −1..1 to 0..65535.
    EXPECT_NEAR(rendered.depthAt(32, 32), 59577, 1) << "samples " << samples;
    EXPECT_TRUE(near(rendered.at(32, 32), {0, 0, 255, 255}, 0)) << rendered.at(32, 32);
  }
}

// ---- Blend modes ----------------------------------------------------------------------------------------

struct Rgba {
  double r, g, b, a;
};

TEST(SceneRendererDraw, EveryBlendModeHasItsOwnStateOverAnOpaqueBackground) {
  const Rgba background = {128 / 255.0, 64 / 255.0, 192 / 255.0, 1};
  const Rgba source = {0.125, 0.25, 0.375, 0.5};  // (0.25, 0.5, 0.75) at half alpha, premultiplied
  auto over = [&](Rgba s, Rgba d) {
    return Rgba{s.r + d.r * (1 - s.a), s.g + d.g * (1 - s.a), s.b + d.b * (1 - s.a), s.a + d.a * (1 - s.a)};
  };
  auto alphaOver = [&](Rgba c) { return Rgba{c.r, c.g, c.b, source.a + background.a * (1 - source.a)}; };
  const Rgba &s = source, &d = background;
  const struct {
    ZemBlendMode mode;
    Rgba expected;
  } cases[] = {
      {ZemBlendMode_Normal, over(s, d)},
      {ZemBlendMode_Multiply, alphaOver({s.r * d.r + d.r * (1 - s.a), s.g * d.g + d.g * (1 - s.a),
                                         s.b * d.b + d.b * (1 - s.a), 0})},
      {ZemBlendMode_DarkerComponents, {std::min(s.r, d.r), std::min(s.g, d.g), std::min(s.b, d.b), 1}},
      {ZemBlendMode_LighterComponents, alphaOver({std::max(s.r, d.r), std::max(s.g, d.g), std::max(s.b, d.b), 0})},
      {ZemBlendMode_LinearDodge, alphaOver({s.r + d.r, s.g + d.g, std::min(1.0, s.b + d.b), 0})},
      {ZemBlendMode_Subtract, alphaOver({d.r - s.r, d.g - s.g, d.b - s.b, 0})},
      // Modes without a GL form of their own blend as the normal mode does,
      // whatever the object before them left.
      {ZemBlendMode_Screen, over(s, d)},
      {ZemBlendMode_Power, over(s, d)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // The background, then a linear-dodge object in the top half, then the
    // mode's object in the bottom half.
    ZemColor sourceColor = ZemColor_makeWithRGBA(0.25, 0.5, 0.75, 0.5);
    ZemSceneObject tree = group({colorQuad(color(128, 64, 192), 0, 0, 2, 2),
                                 colorQuad(sourceColor, 0, 0.5f, 2, 1, 0, ZemBlendMode_LinearDodge),
                                 colorQuad(sourceColor, 0, -0.5f, 2, 1, 0, c.mode)});
    Renderer renderer(16, 16);
    auto rendered = render(renderer, tree);
    auto byte = [](double v) { return static_cast<int>(lround(std::clamp(v, 0.0, 1.0) * 255)); };
    Pixel expected = {byte(c.expected.r), byte(c.expected.g), byte(c.expected.b), byte(c.expected.a)};
    EXPECT_TRUE(near(rendered.at(8, 4), expected, 1)) << rendered.at(8, 4) << " expected " << expected;
  }
}

TEST(SceneRendererDraw, TheGlStateIsRestoredAfterARender) {
  ZemSceneObject transparent = colorQuad(color(1, 2, 3, 128), 0, 0, 1, 1, 0, ZemBlendMode_Subtract);
  transparent.shader->isTransparent = true;
  transparent.shader->useAlphaAsCoverage = true;
  // Culling is a mesh's: this quad has a mesh of its own.
  ZemSceneObject frontCulled = zem::test::ownQuad(color(1, 2, 3), 0, 0, 1, 1);
  frontCulled.blendMode = ZemBlendMode_LighterComponents;
  ZemSceneObject_setFaceCullingMode(&frontCulled, GL_FRONT);
  ZemSceneObject fisheye = ZemSceneObject_makeFisheyeCamera(text("lens"), ZemTransform_makeIdentity(), 180, 0.5, 0.5);
  Renderer renderer(16, 16);
  render(renderer, group({transparent, frontCulled, colorQuad(color(1, 2, 3), 0, 0, 1, 1, 0, ZemBlendMode_Multiply),
                          fisheye}),
         ZemMultisample_4, true);
  ZemGlContext_perform([](ZemGlContextRef) {
    GLint value = 0;
    GLboolean flag = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &flag);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
    EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE));
    const struct {
      GLenum name;
      GLint expected;
    } values[] = {{GL_CULL_FACE_MODE, GL_BACK},         {GL_BLEND_SRC_RGB, GL_ONE},
                  {GL_BLEND_DST_RGB, GL_ONE_MINUS_SRC_ALPHA}, {GL_BLEND_SRC_ALPHA, GL_ONE},
                  {GL_BLEND_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, {GL_BLEND_EQUATION_RGB, GL_FUNC_ADD},
                  {GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD},   {GL_FRAMEBUFFER_BINDING, 0},
                  {GL_VERTEX_ARRAY_BINDING, 0},             {GL_ARRAY_BUFFER_BINDING, 0}};
    for (const auto &v : values) {
      glGetIntegerv(v.name, &value);
      EXPECT_EQ(value, v.expected) << std::hex << v.name;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  });
}

// ---- Real-size images and text ---------------------------------------------------------------------------

// The bounding box of the pixels that are not transparent: left, bottom,
// width and height.
std::array<int, 4> opaqueBox(const Rendered &rendered) {
  int left = INT32_MAX, bottom = INT32_MAX, right = -1, top = -1;
  for (uint32_t y = 0; y < rendered.height; ++y) {
    for (uint32_t x = 0; x < rendered.width; ++x) {
      if (rendered.at(x, y).a == 0) continue;
      left = std::min(left, static_cast<int>(x));
      right = std::max(right, static_cast<int>(x));
      bottom = std::min(bottom, static_cast<int>(y));
      top = std::max(top, static_cast<int>(y));
    }
  }
  return {left, bottom, right - left + 1, top - bottom + 1};
}

// The image's pixels exactly, with their bottom left at (left, bottom), and
// nothing anywhere else.
void expectImageAt(const Rendered &rendered, ZemImage image, int left, int bottom) {
  const std::vector<Pixel> source = zem::test::pixelsOf(image);
  const auto w = static_cast<int>(image->pixelsWide), h = static_cast<int>(image->pixelsHigh);
  int mismatches = 0;
  for (int y = 0; y < static_cast<int>(rendered.height); ++y) {
    for (int x = 0; x < static_cast<int>(rendered.width); ++x) {
      const bool inside = x >= left && x < left + w && y >= bottom && y < bottom + h;
      const Pixel want = inside ? source[static_cast<size_t>((y - bottom) * w + (x - left))] : Pixel{0, 0, 0, 0};
      const Pixel got = rendered.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      if (!near(got, want, 0) && mismatches++ < 5)
        ADD_FAILURE() << "at " << x << ", " << y << ": " << got << " expected " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A pattern in which no two pixels are alike.
ZemImage patternImage(uint32_t width, uint32_t height) {
  return zem::test::makeImage(width, height, [](uint32_t x, uint32_t y) {
    return Pixel{static_cast<int>(40 + 20 * x), static_cast<int>(30 + 25 * y), static_cast<int>(200 - 10 * x), 255};
  });
}

// The quad's buffers, held again, as a submesh that lives only on the GPU.
ZemMesh gpuOnlyQuad() {
  const ZemSubmesh &quad = ZemMesh_makeQuadWithoutNormals()->submeshes[0];
  const ZemSubmeshGpuUpload &upload = quad.gpuUpload;
  ZemMesh mesh = ZemMesh_make(1);
  mesh->submeshes[0] = ZemSubmesh_makeGl(quad.vertexCount, upload.combinedBuffer, upload.combinedBufferSize,
                                         upload.combinedBufferStride, upload.normalOffset, upload.tangentOffset,
                                         upload.bitangentOffset, upload.textureCoordinateOffset, quad.elementCount,
                                         upload.elementBuffer, upload.elementBufferSize, quad.elementAssemblyMethod);
  ZemGlPool_retain(upload.combinedBuffer);
  ZemGlPool_retain(upload.elementBuffer);
  return mesh;
}

TEST(SceneRendererDraw, RealSizeImagesOfOddAndEvenSizeLandOnWholePixels) {
  const struct {
    uint32_t imageWidth, imageHeight, viewportWidth, viewportHeight;
    bool gpuOnly;
  } cases[] = {
      {4, 4, 64, 64, false}, {5, 3, 64, 64, false}, {7, 6, 63, 65, false},
      {6, 5, 65, 64, false}, {5, 3, 64, 64, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.imageWidth << "x" << c.imageHeight << " in " << c.viewportWidth << "x"
                                    << c.viewportHeight << (c.gpuOnly ? " from the GPU" : ""));
    ZemImage image = patternImage(c.imageWidth, c.imageHeight);
    ZemImage_retain(image);
    // Made 1 unit wide (a third of the view): only real size makes it w pixels.
    ZemSceneObject object = ZemSceneObject_makeImage(image, {0, 0, 0}, {0, 0, 0}, 1, 1);
    if (c.gpuOnly) object.mesh = gpuOnlyQuad();
    object.isRealSize = true;
    Renderer renderer(c.viewportWidth, c.viewportHeight);
    auto rendered = render(renderer, object);
    const auto [left, bottom, width, height] = opaqueBox(rendered);
    ASSERT_EQ(width, static_cast<int>(c.imageWidth));
    ASSERT_EQ(height, static_cast<int>(c.imageHeight));
    // Centred to within half a pixel where sizes of different parity meet.
    EXPECT_LE(fabs(left + c.imageWidth / 2.0 - c.viewportWidth / 2.0), 0.5) << left;
    EXPECT_LE(fabs(bottom + c.imageHeight / 2.0 - c.viewportHeight / 2.0), 0.5) << bottom;
    expectImageAt(rendered, image, left, bottom);
    ZemImage_release(image);
  }
}

TEST(SceneRendererDraw, ATextObjectShowsExactlyItsTextImageAtItsAnchor) {
  const struct {
    ZemHorizontalAlignment horizontal;
    ZemVerticalAlignment vertical;
  } anchors[] = {{ZemHorizontalAlignment_Left, ZemVerticalAlignment_Top},
                 {ZemHorizontalAlignment_Right, ZemVerticalAlignment_Bottom}};
  for (float scale : {1.f, 2.f}) {
    for (const auto &anchor : anchors) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", anchor " << anchor.horizontal << anchor.vertical);
      ZemSceneObject object = ZemSceneText_make(text("Hi"), zem::test::dejaVu(), ZemAnchor_make(anchor.horizontal,
                                                                                                  anchor.vertical));
      // The anchor at (−0.25, 0.25): pixel (48, 80) of 128 × 128. Its scale is ignored.
      object.transform = ZemTransform_makeEuler({-0.25f, 0.25f, 0}, {0, 0, 0}, {3, 3, 1});
      Renderer renderer(128, 128, scale);
      auto rendered = render(renderer, object);
      ZemImage image = ZemImage_makeText("Hi", zem::test::dejaVu(), scale);
      ASSERT_NE(image, nullptr);
      ZemImage_retain(image);
      const int w = static_cast<int>(image->pixelsWide), h = static_cast<int>(image->pixelsHigh);
      const bool topLeft = anchor.horizontal == ZemHorizontalAlignment_Left;
      expectImageAt(rendered, image, topLeft ? 48 : 48 - w, topLeft ? 80 - h : 80);
      ZemImage_release(image);
    }
  }
}

// A text image is made once per text and face and tinted by the colour as it
// is drawn; what shows must be what the text drawn in that colour shows, to
// the pixel: the image ZemImage_makeText draws in the colour, placed as the
// object is. Colours are those the viewer draws with, a translucent copy,
// one whose components aren't whole bytes, and ones out of range, which the
// drawing clamps (a channel that isn't a number draws as 0).
TEST(SceneRendererDraw, ATextObjectInAnyColourShowsTheTextDrawnInThatColour) {
  const struct {
    const char *name;
    ZemColor color;
  } colours[] = {
      {"white", {1, 1, 1, 1}},
      {"yellow", {0.8952f, 0.8906f, 0, 1}},
      {"red", {1, 0, 0, 1}},
      {"translucent yellow", {0.8952f, 0.8906f, 0, 0.5f}},
      {"odd fractions", {0.3f, 0.61f, 0.97f, 0.73f}},
      {"out of range", {1.5f, -0.25f, NAN, 2}},
      {"invisible", {1, 1, 0, 0}},
  };
  for (ZemMultisample samples : {ZemMultisample_Off, ZemMultisample_4}) {
    for (const auto &c : colours) {
      SCOPED_TRACE(testing::Message() << c.name << (samples == ZemMultisample_Off ? "" : ", 4 samples"));
      ZemFont font = zem::test::dejaVu(20);
      font.color = c.color;
      ZemSceneObject object = ZemSceneText_make(text("Ag fy Wo"), font, ZemAnchor_make(ZemHorizontalAlignment_Left,
                                                                                        ZemVerticalAlignment_Top));
      object.transform = ZemTransform_makeEuler({-0.75f, 0.25f, 0}, {0, 0, 0}, {1, 1, 1});  // pixel (16, 80)
      Renderer renderer(128, 128);
      auto rendered = render(renderer, object, samples);
      ZemImage image = ZemImage_makeText("Ag fy Wo", font, 1);
      ASSERT_NE(image, nullptr);
      ZemImage_retain(image);
      expectImageAt(rendered, image, 16, 80 - static_cast<int>(image->pixelsHigh));
      ZemImage_release(image);
    }
  }
}

// ---- Lights ----------------------------------------------------------------------------------------------

// Shows what the renderer handed over: the left half the point lights, the
// right half the spot light and the ambient light.
const char kLightProbeFragment[] = R"(#version 120
struct PointLight { vec4 color; float brightness; vec3 position; float range; float sharpness; };
struct SpotLight { vec4 color; float brightness; vec3 position; vec3 direction; float cone; float range; float sharpness; };
uniform int pointLightCount;
uniform PointLight pointLights[20];
uniform int spotLightCount;
uniform SpotLight spotLights[20];
uniform vec4 ambientColor;
uniform float ambientBrightness;
uniform vec2 viewportSize;
void main()
{
  if (gl_FragCoord.x < viewportSize.x * 0.5)
    gl_FragColor = vec4(float(pointLightCount) / 255.0, pointLights[19].brightness, pointLights[19].range,
                        pointLights[0].color.g);
  else
    gl_FragColor = vec4(spotLights[0].cone, float(spotLightCount) / 255.0 + spotLights[0].direction.y * 0.5,
                        ambientColor.g, ambientBrightness);
}
)";

TEST(SceneRendererDraw, LightsReachTheShadersUpToTwentyOfEachKindWithTheFullCount) {
  ZemShader probe = ZemShader_make("light probe");
  ZemShader_addSource(probe, ZemMesh_IndividualTriangles, nullptr, nullptr, kLightProbeFragment);
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  ZemListAppendValue_ZemSceneObject(children, ZemSceneObject_makeQuad(probe, {0, 0, 0}, {0, 0, 0}, 2, 2));
  for (int i = 0; i < 25; ++i) {
    ZemListAppendValue_ZemSceneObject(
        children, ZemSceneObject_makePointLight(ZemColor_makeWithRGBA(1, 0.8, 1, 0.5), i / 100.f, {0, 0, 1},
                                                i * 0.05f, 0.5f));
  }
  // Turned a quarter around z, a spot light points along y.
  ZemListAppendValue_ZemSceneObject(
      children, ZemSceneObject_makeSpotlight(color(255, 255, 255), 1,
                                             ZemTransform_makeEuler({0, 0, 1}, {0, 0, 1.5707964f}, {1, 1, 1}), 0.6f,
                                             5, 0.3f));
  ZemListAppendValue_ZemSceneObject(children, ZemSceneObject_makeAmbientLight(ZemColor_makeWithRGBA(1, 0.5, 0, 0.5), 0.4f));
  Renderer renderer(16, 16);
  // Drawn over transparent black, the probe's output is the pixel.
  auto rendered = render(renderer, ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity()));
  const Pixel left = rendered.at(2, 8), right = rendered.at(14, 8);
  EXPECT_EQ(left.r, 25) << "the full count";
  EXPECT_NEAR(left.g, 0.19 * 255, 1) << "light 19's brightness";
  EXPECT_NEAR(left.b, 0.95 * 255, 1) << "light 19's range";
  EXPECT_NEAR(left.a, 0.4 * 255, 1) << "light 0's colour, premultiplied";
  EXPECT_NEAR(right.r, 0.6 * 255, 1) << "cone";
  EXPECT_NEAR(right.g, 1 + 0.5 * 255, 1) << "count and direction";
  EXPECT_NEAR(right.b, 0.25 * 255, 1) << "ambient colour, premultiplied";
  EXPECT_NEAR(right.a, 0.4 * 255, 1) << "ambient brightness";
}

TEST(SceneRendererDraw, TheLitShadersTakeMoreThanTwentyLightsWithoutError) {
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  ZemListAppendValue_ZemSceneObject(
      children, ZemSceneObject_makeQuadWithNormals(ZemShader_makeLitColorShader(color(255, 255, 255), color(0, 0, 0), 10),
                                                   {0, 0, 0}, {0, 0, 0}, 2, 2));
  for (int i = 0; i < 25; ++i) {
    ZemListAppendValue_ZemSceneObject(
        children, ZemSceneObject_makePointLight(color(255, 255, 255), 0.04f, {0, 0, 1}, 5, 1));
  }
  LogCapture log;
  Renderer renderer(16, 16);
  auto rendered = render(renderer, ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity()));
  EXPECT_TRUE(log.errors().empty()) << testing::PrintToString(log.messages());
  // Twenty of the lights, not all 25, reach the shader: 0.8 of full light.
  EXPECT_GT(rendered.at(8, 8).r, 150);
  EXPECT_LT(rendered.at(8, 8).r, 245);
}

// ---- Render targets ---------------------------------------------------------------------------------------

TEST(SceneRendererTargets, MultisampledRendersSmoothEdgesAndOthersDoNot) {
  for (ZemMultisample samples : {ZemMultisample_Off, static_cast<ZemMultisample>(1), ZemMultisample_2,
                                 ZemMultisample_4, ZemMultisample_8}) {
    SCOPED_TRACE(testing::Message() << samples << " samples");
    Renderer renderer(32, 32);
    ZemSceneObject turned = ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(color(255, 255, 255)),
                                                    {0, 0, 0}, {0, 0, 30}, 1, 1);
    auto rendered = render(renderer, turned, samples);
    ASSERT_NE(rendered.image, nullptr);
    const bool partial = std::any_of(rendered.pixels.begin(), rendered.pixels.end(),
                                     [](const Pixel &p) { return p.a > 0 && p.a < 255; });
    EXPECT_EQ(partial, samples > 1);
  }
}

// A render takes a texture that held an earlier image: it must start from
// transparent black (and the farthest depth) wherever the new tree draws nothing.
TEST(SceneRendererTargets, ARenderIntoARecycledTextureShowsNothingOfTheImageBefore) {
  struct Case {
    const char *name;
    ZemMultisample samples;
    bool depth;
    ZemImageColorDepth colorDepth;
  };
  for (const Case &c : {Case{"plain", ZemMultisample_Off, false, ZemImageColorDepth_8},
                        Case{"with depth", ZemMultisample_Off, true, ZemImageColorDepth_8},
                        Case{"16-bit colour", ZemMultisample_Off, false, ZemImageColorDepth_16},
                        Case{"multisampled", ZemMultisample_4, true, ZemImageColorDepth_8}}) {
    SCOPED_TRACE(c.name);
    Renderer renderer(48, 32);
    uint32_t firstTexture = 0;
    {
      ZemSceneRenderer_setRootSceneObject(renderer, colorQuad(color(200, 10, 30), 0, 0, 4, 4));
      Rendered full = render(renderer, c.samples, c.depth, c.colorDepth);
      ASSERT_NE(full.image, nullptr);
      ASSERT_TRUE(near(full.at(0, 0), {200, 10, 30, 255})) << full.at(0, 0);
      firstTexture = full.image->glTextureName;
    }  // the image and its texture go back to the pool
    ZemSceneRenderer_setRootSceneObject(renderer, colorQuad(color(0, 0, 255), 0.5f, 0, 0.25f, 0.25f));
    Rendered small = render(renderer, c.samples, c.depth, c.colorDepth);
    ASSERT_NE(small.image, nullptr);
    ASSERT_EQ(small.image->glTextureName, firstTexture) << "the render did not reuse the texture";
    EXPECT_TRUE(near(small.at(36, 16), {0, 0, 255, 255})) << small.at(36, 16);
    size_t left = 0;
    // The blue quad's edges may be partly covered; red, green or alpha without blue is the old image.
    for (const Pixel &p : small.pixels) left += p.r != 0 || p.g != 0 || (p.b == 0 && p.a != 0);
    EXPECT_EQ(left, 0u) << "pixels of the image before";
    if (c.depth) {
      EXPECT_EQ(small.depthAt(2, 2), 65535);
    }
  }
}

TEST(SceneRendererTargets, TheColourDepthChoosesTheImagesFormat) {
  Renderer renderer(8, 8);
  ZemImage image = nullptr;
  ZemSceneRenderer_setRootSceneObject(renderer, colorQuad(color(1, 2, 3), 0, 0, 1, 1));
  ZemSceneRenderer_renderToImage(renderer, &image, ZemImageColorDepth_16, ZemMultisample_Off, nullptr);
  ASSERT_NE(image, nullptr);
  ZemImage_retain(image);
  EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGBA16F));
  ZemImage_release(image);
}

// The surface's pixels as RGBA, row 0 at the bottom.
std::vector<Pixel> surfacePixels(ZemIoSurface surface) {
  ZemIoSurfacePool_getId(surface);  // stores the texture into the shared memory
  zem::surface::Surface *shared = ZemIoSurfacePool_getIOSurfaceRef(surface);
  const uint8_t *bytes = zem::surface::pixels(shared);
  std::vector<Pixel> pixels;
  const uint32_t width = zem::surface::width(shared), height = zem::surface::height(shared);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *row = bytes + static_cast<size_t>(y) * zem::surface::bytesPerRow(shared);
    for (uint32_t x = 0; x < width; ++x)
      pixels.push_back({row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
  }
  ZemIoSurfacePool_signal(shared);
  return pixels;
}

TEST(SceneRendererTargets, SurfacesHoldTheSamePixelsAsImages) {
  for (ZemMultisample samples : {ZemMultisample_Off, ZemMultisample_4}) {
    for (bool depth : {false, true}) {
      SCOPED_TRACE(testing::Message() << samples << " samples" << (depth ? ", with depth" : ""));
      ZemSceneObject tree = group({colorQuad(color(255, 0, 0), 0, 0, 0.5f, 0.5f, 0.5f),
                                   colorQuad(color(0, 200, 0), -0.2f, 0.1f, 1, 0.6f, 0),
                                   ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(color(0, 0, 255, 128)),
                                                           {0.3f, -0.3f, 0}, {0, 0, 20}, 0.7f, 0.4f)});
      Renderer renderer(40, 30);
      ZemSceneRenderer_setRootSceneObject(renderer, tree);
      ZemIoSurface surface = ZemSceneRenderer_renderToIOSurface(renderer, ZemImageColorDepth_8, samples, depth);
      ASSERT_NE(surface, nullptr);
      EXPECT_EQ(ZemIoSurfacePool_getWidth(surface), 40);
      EXPECT_EQ(ZemIoSurfacePool_getHeight(surface), 30);
      const std::vector<Pixel> fromSurface = surfacePixels(surface);
      ZemIoSurfacePool_disuse(surface);
      auto rendered = render(renderer, samples, depth);
      ASSERT_EQ(fromSurface.size(), rendered.pixels.size());
      for (size_t i = 0; i < fromSurface.size(); ++i)
        ASSERT_TRUE(near(fromSurface[i], rendered.pixels[i], 0)) << i << ": " << fromSurface[i] << " against "
                                                                 << rendered.pixels[i];
      EXPECT_TRUE(near(rendered.at(20, 15), depth ? Pixel{255, 0, 0, 255} : Pixel{0, 200, 0, 255}, 0))
          << rendered.at(20, 15);
    }
  }
}

// Without shared memory the render goes into a surface in the process's own
// memory, and the log says so once.
TEST(SceneRendererTargets, ASurfaceWithoutSharedMemoryIsRenderedInPrivateMemory) {
  Renderer renderer(37, 23);  // a size no other test makes, so no pooled surface is reused
  ZemSceneRenderer_setRootSceneObject(renderer, colorQuad(color(1, 2, 3), 0, 0, 1, 1));
  LogCapture log;
  // No file may grow, for the length of the render: shared memory is sized
  // as files are, so none can be had. (Starving the process of descriptors
  // instead starves the sanitizers too.)
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = {0, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  ZemIoSurface surface = ZemSceneRenderer_renderToIOSurface(renderer, ZemImageColorDepth_8, ZemMultisample_Off, false);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  ASSERT_NE(surface, nullptr) << testing::PrintToString(log.messages());
  EXPECT_FALSE(zem::surface::isShared(ZemIoSurfacePool_getIOSurfaceRef(surface)));
  EXPECT_TRUE(log.errors().empty()) << testing::PrintToString(log.messages());
  EXPECT_EQ(log.warnings().size(), 1u) << testing::PrintToString(log.messages());
  bool valid = false;
  ZemSceneRenderer_getRootSceneObject(renderer, &valid);
  EXPECT_TRUE(valid) << "it was drawn";
  ZemIoSurfacePool_disuse(surface);
}

// ---- Fisheye lens ---------------------------------------------------------------------------------------------

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's address space now, in bytes.
size_t addressSpaceInUse() {
  unsigned long pages = 0;
  if (FILE *statm = fopen("/proc/self/statm", "r")) {
    if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
    fclose(statm);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A render left as an image, its pixels not read back: at the size below a
// copy of every pixel costs several times the render.
Rendered renderUnread(ZemSceneRenderer renderer, ZemMultisample multisample) {
  Rendered result;
  ZemSceneRenderer_renderToImage(renderer, &result.image, ZemImageColorDepth_8, multisample, nullptr);
  ZemImage_retain(result.image);
  return result;
}

// A multisampled buffer the memory can't hold (a huge window, a memory
// limit) fails its render with a line that says so, and a render of the
// same size once memory is there again draws: the buffer that couldn't be
// had is not kept. (The sanitizers reserve address space of their own.)
TEST(SceneRendererTargets, ABufferTheMemoryCantHoldFailsOnlyTheRendersThatLackIt) {
  Renderer renderer(4096, 4096);
  ZemSceneRenderer_setRootSceneObject(renderer, colorQuad(color(255, 0, 0), 0, 0, 1, 1));
  // The single-sampled render leaves its texture in the pool: the limited
  // render then lacks only the 256 MB of its four samples.
  ASSERT_NE(renderUnread(renderer, ZemMultisample_Off).image, nullptr);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit limited = saved;
  // Room for what other threads may reserve meanwhile (a thread's stack, a
  // malloc arena), short of the 256 MB.
  limited.rlim_cur = addressSpaceInUse() + (size_t{160} << 20);
  LogCapture log;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  Rendered starved = renderUnread(renderer, ZemMultisample_4);
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(starved.image, nullptr);
  EXPECT_EQ(log.count("Error: Not enough memory for a 4096x4096 render at 4 samples."), 1u) << ::testing::PrintToString(log.errors());

  Rendered later = renderUnread(renderer, ZemMultisample_4);
  ASSERT_NE(later.image, nullptr) << ::testing::PrintToString(log.errors());
  const unsigned char *bgra = ZemImage_getBuffer(later.image, GL_BGRA);
  ASSERT_NE(bgra, nullptr);
  const unsigned char *centre = bgra + 4 * (size_t{2048} * 4096 + 2048);
  const Pixel shown{centre[2], centre[1], centre[0], centre[3]};
  EXPECT_TRUE(near(shown, {255, 0, 0, 255}, 0)) << shown;
}
#endif

TEST(SceneRendererDraw, AFisheyeCameraProjectsByAngleAndDarkensTheEdgeOfItsCircle) {
  for (float sharpness : {1.f, 0.f}) {
    SCOPED_TRACE(testing::Message() << "sharpness " << sharpness);
    ZemSceneObject lens = ZemSceneObject_makeFisheyeCamera(
        text("lens"), ZemTransform_makeEuler({0, 0, 1}, {0, 0, 0}, {1, 1, 1}), 180, 0.6, sharpness);
    // Seen from 1 away, x from 0.4 to 0.6 lies 21.8° to 31° off the axis:
    // 0.24 to 0.34 of the way to the side, pixels 40 to 42.
    ZemSceneObject marker = colorQuad(color(255, 0, 0), 0.5f, 0, 0.2f, 0.2f);
    Renderer renderer(64, 64);
    auto rendered = render(renderer, group({colorQuad(color(255, 255, 255), 0, 0, 100, 100), marker, lens}));
    EXPECT_TRUE(near(rendered.at(32, 32), {255, 255, 255, 255}, 0)) << "the centre";
    EXPECT_TRUE(near(rendered.at(41, 32), {255, 0, 0, 255}, 0)) << rendered.at(41, 32);
    EXPECT_TRUE(near(rendered.at(38, 32), {255, 255, 255, 255}, 0)) << rendered.at(38, 32);
    EXPECT_TRUE(near(rendered.at(44, 32), {255, 255, 255, 255}, 0)) << rendered.at(44, 32);
    EXPECT_TRUE(near(rendered.at(0, 0), {0, 0, 0, 255}, 0)) << "outside the circle: " << rendered.at(0, 0);
    // At 0.609 of the half width, in the ring that starts at 0.4.
    const double radius = 51.5 / 32 - 1;
    const double t = std::clamp((radius - 0.4) / (0.6 * (1 - sharpness)), 0.0, 1.0);
    const double alpha = sharpness == 1 ? 1 : t * t * (3 - 2 * t);
    const int lit = static_cast<int>(lround(255 * (1 - alpha)));
    EXPECT_TRUE(near(rendered.at(51, 32), {lit, lit, lit, 255}, 2)) << rendered.at(51, 32) << " expected " << lit;
  }
}

// ---- Data bounds --------------------------------------------------------------------------------------------------

TEST(SceneRendererDraw, TheDataBoundsCheckNamesWhatIsWrongWithAVertexArray) {
  Renderer renderer(8, 8);
  ZemSceneObject quad = colorQuad(color(1, 2, 3), 0, 0, 1, 1);
  ZemSceneObject_retain(quad);
  const ZemSubmesh good = quad.mesh->submeshes[0];
  ZemSubmesh badSize = good;
  badSize.gpuUpload.elementBufferSize += 4;
  ZemSubmesh shortBuffer = good;
  const struct {
    const char *name;
    const ZemSubmesh *submesh;
    bool bound;
    GLuint combinedBuffer;  // 0: the submesh's own
    std::vector<std::string> errors;
  } cases[] = {
      {"a good one", &good, true, 0, {}},
      {"element size", &badSize, true, 0, {"Error: elementBufferSize doesn't match elementCount."}},
      {"not bound", &good, false, 0, {"Error: Vertex attrib array isn't enabled."}},
      {"short buffer", &shortBuffer, true, 1, {"Error: end > combinedBufferSize"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ZemGlContext_perform([&](ZemGlContextRef context) {
      ZemSceneRendererInternal_object record{};
      std::lock_guard<std::mutex> guard(renderer->lock);
      ZemSceneRenderer_uploadSceneObject(renderer, quad, &record, context, false);
      GLuint small = 0;
      glBindVertexArray(c.bound ? record.vertexArray : 0);
      if (c.combinedBuffer) {
        // Room for one vertex of the two the elements reach.
        glGenBuffers(1, &small);
        glBindBuffer(GL_ARRAY_BUFFER, small);
        glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
      }
      ZemSubmesh submesh = *c.submesh;
      if (small) submesh.gpuUpload.combinedBuffer = small;
      ZemSceneRenderer_checkDataBounds(context, submesh, 0);
      glBindVertexArray(0);
      glDeleteVertexArrays(1, &record.vertexArray);
      glDeleteBuffers(1, &small);
    });
    const std::vector<std::string> errors = log.errors();
    ASSERT_EQ(errors.size(), c.errors.size()) << testing::PrintToString(log.messages());
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
  }
  ZemSceneObject_release(quad);
}

}  // namespace
