// What every built-in shader draws: the shared quad stretched over a 64 × 64
// target (or one point or line through the geometry stage), identity
// projection and camera, probed at chosen pixels with a small tolerance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "library/shader.h"
#include "tests/library/shader_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::DrawRequest;
using zem::test::makeImage;
using zem::test::Pixel;

// Transparent black is both the clear colour the cases start from and the expected value where a
// shader must leave the target untouched.
constexpr Pixel kClear = {0, 0, 0, 0};
constexpr Pixel kRed = {255, 0, 0, 255};
constexpr Pixel kGreen = {0, 255, 0, 255};
constexpr Pixel kBlue = {0, 0, 255, 255};

// The tolerance covers rounding and interpolation; a probe that needs an exact match sets 0, as
// the frosted glass over nothing does.
struct Probe {
  int x, y;
  Pixel expected;
  int tolerance = 2;
};

// The shader is a factory and not a value, so that it is made inside the loop, under the heap
// check. `adjust` runs after the defaults are set and may replace mesh, matrix or clear colour.
struct PixelCase {
  const char *name;
  std::function<ZemShader()> shader;
  std::vector<Probe> probes;
  std::function<void(DrawRequest &)> adjust = nullptr;
};

// The checkerboard's colours at a pixel centre where its step is flat
// (the transitions lie on the cell edges and halves).
Pixel checkerboardAt(int x, int y, bool second) {
  // Samples lie at pixel centres. For (42, 21) in the first colour, u = 42.5/64 = 0.664 and v =
  // 21.5/64 = 0.336, giving {86, 86, 255}.
  float u = (x + 0.5f) / 64, v = (y + 0.5f) / 64;
  // Clamping matters for the second colour: at (2, 2), v − 0.25 is −0.21 and becomes 0, so the
  // result is {181, 0, 191}.
  auto byte = [](float value) { return static_cast<int>(std::lround(std::clamp(value, 0.f, 1.f) * 255)); };
  if (second) return {byte(0.75f - u), byte(v - 0.25f), byte(0.75f), 255};
  return {byte(1 - u), byte(v), 255, 255};
}

// With `vertical`, `left` fills the rows below 32, which land on the lower half of the target
// since image row 0 is at the bottom.
ZemImage halves(Pixel left, Pixel right, bool vertical) {
  return makeImage(64, 64, [=](uint32_t x, uint32_t y) { return (vertical ? y : x) < 32 ? left : right; });
}

// A rectangle texture the test owns, bottom half red and top half white.
ZemImage rectangleImage() {
  GLuint texture = 0;
  std::vector<unsigned char> bytes(64 * 64 * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    // i / 4 is the texel and a further / 64 its row: byte 8192 is texel 2048, row 32, the first
    // white one.
    bool top = i / 4 / 64 >= 32;
    bytes[i] = top ? 255 : 0;  // B G R A
    bytes[i + 1] = top ? 255 : 0;
    bytes[i + 2] = 255;
    bytes[i + 3] = 255;
  }
  // Texture names belong to a GL context, so the upload must happen inside a perform.
  ZemGlContext_perform([&](ZemGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  // The last release of the image calls deleteOwnedTexture, so the texture goes with the shader
  // that holds the image.
  return ZemImage_makeClientOwnedGlTextureRectangle(
      texture, GL_RGBA, 64, 64,
      zem::test::deleteOwnedTexture, nullptr);
}

// Returned without a reference; the caller retains it and releases it after use.
ZemList_ZemColor colorsOf(std::vector<ZemColor> colors) {
  ZemList_ZemColor list = ZemListCreate_ZemColor();
  for (ZemColor color : colors) ZemListAppendValue_ZemColor(list, color);
  return list;
}

ZemShader linearGradient(std::vector<ZemColor> colors) {
  ZemShader shader = ZemShader_makeLinearGradientShader();
  ZemList_ZemColor list = colorsOf(std::move(colors));
  ZemList_ZemColor_retain(list);
  // The ends −1 and 1 span the target's width, and noise 0 keeps the colours reproducible. The
  // shader has what it needs once this returns, so the list can be released straight after.
  ZemShader_setLinearGradientShaderValues(shader, list, ZemPoint2d_make(-1, 0), ZemPoint2d_make(1, 0), 1, 0);
  ZemList_ZemColor_release(list);
  return shader;
}

ZemShader frostedGlass(ZemColor color) {
  ZemShader shader = ZemShader_makeFrostedGlassShader();
  // Noise amount and chromatic aberration are 0, so what is behind comes through in its own place,
  // multiplied by the colour alone: {200, 100, 50} times (1, 0.5, 0.5) gives {200, 50, 25}.
  ZemShader_setFrostedGlassShaderValues(shader, color, 1, 0, 0, 1, 0, 2, 0.5, 2, 2);
  return shader;
}

// Light from a white point light at (0, 0, 1), seen from there.
void oneLight(DrawRequest &request) {
  // Lighting needs normals, which the loop's default mesh lacks.
  request.mesh = ZemMesh_makeQuad();
  request.uniforms = [](GLuint program) {
    glUniform1i(glGetUniformLocation(program, "pointLightCount"), 1);
    glUniform4f(glGetUniformLocation(program, "pointLights[0].color"), 1, 1, 1, 1);
    glUniform1f(glGetUniformLocation(program, "pointLights[0].brightness"), 1);
    glUniform3f(glGetUniformLocation(program, "pointLights[0].position"), 0, 0, 1);
    glUniform1f(glGetUniformLocation(program, "pointLights[0].range"), 10);
    glUniform1f(glGetUniformLocation(program, "pointLights[0].sharpness"), 1);
    glUniform3f(glGetUniformLocation(program, "cameraPosition"), 0, 0, 1);
  };
}

// Equal sources share one program, whose uniforms keep what the last draw
// set: the renderer sets the light count on every draw, and so does this.
void noLight(DrawRequest &request) {
  request.mesh = ZemMesh_makeQuad();
  request.uniforms = [](GLuint program) { glUniform1i(glGetUniformLocation(program, "pointLightCount"), 0); };
}

// Returns the mesh without a reference; the temporary list is retained so that its release can
// free it.
ZemMesh meshOfPoints(std::vector<ZemPoint3d> points, ZemMesh_ElementAssemblyMethod method) {
  ZemList_ZemPoint3d list = ZemListCreate_ZemPoint3d();
  for (ZemPoint3d point : points) ZemListAppendValue_ZemPoint3d(list, point);
  ZemList_ZemPoint3d_retain(list);
  ZemMesh mesh = ZemMesh_make_ZemPoint3d(list, method, 0);
  ZemList_ZemPoint3d_release(list);
  return mesh;
}

void asPoint(DrawRequest &request) {
  // Built once and retained for good, so later cases reuse it.
  static ZemMesh point = [] {
    ZemMesh mesh = meshOfPoints({{0, 0, 0}}, ZemMesh_Points);
    ZemMesh_retain(mesh);
    return mesh;
  }();
  request.mesh = point;
  request.modelview = zem::test::placement(1, 1);
  // A half size of 0.25 is 8 of the 64 pixels to either side of the centre: pixels 24 to 39 are
  // covered, so (25, 38) is inside and (20, 32) outside.
  request.primitiveHalfSize = 0.25f;
}

void asLine(DrawRequest &request) {
  static ZemMesh line = [] {
    ZemMesh mesh = meshOfPoints({{-0.5f, 0, 0}, {0.5f, 0, 0}}, ZemMesh_IndividualLines);
    ZemMesh_retain(mesh);
    return mesh;
  }();
  request.mesh = line;
  request.modelview = zem::test::placement(1, 1);
  // 0.1 is 3.2 pixels to either side of the middle, and the line runs from pixel 16 to 47: (20,
  // 33) is inside, while (32, 38), (10, 32) and (52, 32) are outside.
  request.primitiveHalfSize = 0.1f;
}

TEST(ShaderPixels, EveryBuiltinShaderDrawsWhatItSays) {
  ZemColor red = ZemColor_makeWithRGBA(1, 0, 0, 1), blue = ZemColor_makeWithRGBA(0, 0, 1, 1);
  ZemColor green = ZemColor_makeWithRGBA(0, 1, 0, 1), grey = ZemColor_makeWithRGBA(0.5, 0.5, 0.5, 1);
  ZemColor black = ZemColor_makeWithRGBA(0, 0, 0, 1);
  // Expected values are premultiplied bytes: red at alpha 0.5 is {128, 0, 0, 128}. The circle's
  // radius of a quarter is 16 pixels, so (45, 32), about 13.5 from the centre, is red and (50,
  // 32), about 18.5 away, is clear.
  const std::vector<PixelCase> cases = {
      {"checkerboard cells", [] { return ZemShader_makeDefaultShader(); },
       {{2, 2, checkerboardAt(2, 2, true)},
        {6, 2, checkerboardAt(6, 2, false)},
        {6, 6, checkerboardAt(6, 6, true)},
        {42, 21, checkerboardAt(42, 21, false)}}},
      {"circle of radius a quarter", [red] { return ZemShader_makeUnlitCircleShader(red, 1); },
       {{32, 32, kRed}, {45, 32, kRed}, {32, 18, kRed}, {50, 32, kClear}, {32, 13, kClear}, {2, 2, kClear}}},
      {"sharp rectangle in the middle half", [blue] { return ZemShader_makeUnlitRoundedRectangleShader(blue, 1, 0, 1); },
       {{17, 17, kBlue}, {46, 46, kBlue}, {32, 20, kBlue}, {10, 32, kClear}, {32, 50, kClear}}},
      {"fully rounded rectangle", [blue] { return ZemShader_makeUnlitRoundedRectangleShader(blue, 1, 1, 1); },
       {{17, 17, kClear}, {46, 46, kClear}, {32, 20, kBlue}, {32, 32, kBlue}}},
      {"image times alpha",
       [] { return ZemShader_makeUnlitImageShader(halves(kRed, {0, 128, 0, 128}, false), 0.5); },
       {{10, 30, {128, 0, 0, 128}}, {50, 30, {0, 64, 0, 64}}}},
      {"pass-through", [] { return ZemShader_makeUnlitAlphaPassthruImageShader(halves(kRed, kBlue, true), false); },
       {{10, 10, kRed}, {10, 50, kBlue}}},
      {"flipped pass-through",
       [] { return ZemShader_makeUnlitAlphaPassthruImageShader(halves(kRed, kBlue, true), true); },
       {{10, 10, kBlue}, {10, 50, kRed}}},
      {"rectangle texture times alpha", [] { return ZemShader_makeGlTextureRectangleShader(rectangleImage(), 0.5); },
       {{10, 10, {128, 0, 0, 128}}, {10, 50, {128, 128, 128, 128}}}},
      {"flipped rectangle texture",
       [] { return ZemShader_makeGlTextureRectangleAlphaPassthruShader(rectangleImage(), true); },
       {{10, 10, {255, 255, 255, 255}}, {10, 50, kRed}}},
      {"rectangle texture", [] { return ZemShader_makeGlTextureRectangleAlphaPassthruShader(rectangleImage(), false); },
       {{10, 10, kRed}, {10, 50, {255, 255, 255, 255}}}},
      {"unlit colour", [green] { return ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(0, 1, 0, 0.5)); },
       {{1, 1, {0, 128, 0, 128}}, {62, 62, {0, 128, 0, 128}}}},
      // Diffuse 0.5 × N·L: 1 under the light, 1/√(0.98² + 0.98² + 1) in the corner.
      {"lit colour, one point light", [grey, black] { return ZemShader_makeLitColorShader(grey, black, 0.5); },
       {{32, 32, {128, 128, 128, 255}}, {0, 0, {74, 74, 74, 255}, 3}}, oneLight},
      {"lit colour, no light", [grey, black] { return ZemShader_makeLitColorShader(grey, black, 0.5); },
       {{32, 32, {0, 0, 0, 255}}, {0, 0, {0, 0, 0, 255}}}, noLight},
      {"lit image, one point light",
       [black] { return ZemShader_makeLitImageShader(halves(kRed, kGreen, false), 1, black, 0.5); },
       {{32, 32, {0, 255, 0, 255}}, {0, 0, {148, 0, 0, 255}, 3}}, oneLight},
      {"linear gradient ends", [red, blue] { return linearGradient({red, blue}); },
       {{0, 32, kRed, 3}, {63, 32, kBlue, 3}, {0, 0, kRed, 3}}},
      {"one-colour gradient", [green] { return linearGradient({green}); }, {{0, 32, kGreen}, {63, 5, kGreen}}},
      {"gradient without colours", [] { return linearGradient({}); }, {{0, 32, kClear}, {32, 32, kClear}}},
      {"radial gradient",
       [red, blue] {
         ZemShader shader = ZemShader_makeRadialGradientShader();
         ZemList_ZemColor list = colorsOf({red, blue});
         ZemList_ZemColor_retain(list);
         // Centre (0, 0) is the middle of the target and radius 1 reaches its edge, hence red at
         // (32, 32) and nearly blue at (63, 32).
         ZemShader_setRadialGradientShaderValues(shader, list, ZemPoint2d_make(0, 0), 1, 1, 1, 0);
         ZemList_ZemColor_release(list);
         return shader;
       },
       {{32, 32, kRed, 3}, {63, 32, kBlue, 4}}},
      {"frosted glass without noise shows what is behind it",
       [] { return frostedGlass(ZemColor_makeWithRGBA(1, 1, 1, 1)); }, {{5, 5, {200, 100, 50, 255}}},
       [](DrawRequest &request) { request.clear = {200, 100, 50, 255}; }},
      {"frosted glass tints", [] { return frostedGlass(ZemColor_makeWithRGBA(1, 0.5, 0.5, 1)); },
       {{5, 5, {200, 50, 25, 255}}}, [](DrawRequest &request) { request.clear = {200, 100, 50, 255}; }},
      {"frosted glass over nothing", [] { return frostedGlass(ZemColor_makeWithRGBA(1, 1, 1, 1)); },
       {{5, 5, kClear, 0}, {40, 40, kClear, 0}}},
      {"point program", [green] { return ZemShader_makeUnlitColorShader(green); },
       {{32, 32, kGreen}, {25, 38, kGreen}, {20, 32, kClear}, {32, 44, kClear}}, asPoint},
      {"line program", [green] { return ZemShader_makeUnlitColorShader(green); },
       {{32, 32, kGreen}, {20, 33, kGreen}, {32, 38, kClear}, {10, 32, kClear}, {52, 32, kClear}}, asLine},
      {"checkerboard point", [] { return ZemShader_makeDefaultShader(); },
       // 16 pixels across: the anti-aliasing filter is half a cell wide there.
       {{26, 26, {183, 8, 223, 255}, 3}, {20, 32, kClear}}, asPoint},
      {"circle point", [red] { return ZemShader_makeUnlitCircleShader(red, 1); },
       {{32, 32, kRed}, {26, 26, kClear}}, asPoint},
      // The fragments the image filters include: (0.2, 0.4, 0.6) has hue 7/12,
      // saturation 1/2 and lightness 0.4; the random values lie in [0, 1).
      {"hsl and random fragments",
       [] {
         ZemShader shader = ZemShader_make("fragments");
         // The null vertex stage selects the default one, which supplies the varying. The expected
         // bytes are hue 7/12 × 255 = 149, saturation 128 and lightness 102; alpha 255 says that
         // both random components were in range.
         ZemShader_addSource(shader, ZemMesh_IndividualTriangles, nullptr, nullptr, R"(#version 120
include(hsl)
include(ZemGlslRandom)
varying vec4 fragmentTextureCoordinate;
void main()
{
  vec2 r = ZemGlsl_random2D2D(fragmentTextureCoordinate.xy);
  float inRange = all(greaterThanEqual(r, vec2(0.0))) && all(lessThan(r, vec2(1.0))) ? 1.0 : 0.0;
  gl_FragColor = vec4(rgbToHsl(vec3(0.2, 0.4, 0.6)), inRange);
}
)");
         return shader;
       },
       {{3, 7, {149, 128, 102, 255}}, {40, 61, {149, 128, 102, 255}}}},
  };
  DrawRequest warm;  // the meshes the point and line cases share live on
  // Has to precede the heap check, or the two static meshes would count as leaks.
  asPoint(warm);
  asLine(warm);
  zem::test::LogCapture log;
  zem::test::HeapCheck heap;
  for (const PixelCase &c : cases) {
    SCOPED_TRACE(c.name);
    DrawRequest request;
    request.shader = c.shader();
    ZemShader_retain(request.shader);
    request.mesh = ZemMesh_makeQuadWithoutNormals();
    request.clear = kClear;
    // Comes last so that it can override the defaults above.
    if (c.adjust) c.adjust(request);
    auto result = zem::test::draw(request);
    EXPECT_TRUE(result.activated);
    EXPECT_EQ(result.error, static_cast<GLenum>(GL_NO_ERROR));
    // These expectations are not fatal, so one bad probe does not hide the others or the rows
    // after it.
    for (const Probe &probe : c.probes) {
      EXPECT_TRUE(zem::test::near(result.at(probe.x, probe.y), probe.expected, probe.tolerance))
          << "at (" << probe.x << ", " << probe.y << "): " << result.at(probe.x, probe.y) << ", expected "
          << probe.expected;
    }
    // Drops the loop's reference, so that images and gradient strips made for the row are gone
    // before the leak count is taken.
    ZemShader_release(request.shader);
  }
  EXPECT_EQ(heap.leaked(), 0) << "shaders, images and strips are freed with their shaders";
  // The message is evaluated on failure alone, so errors()[0] is not reached on an empty list.
  EXPECT_TRUE(log.errors().empty()) << log.errors()[0];
}

}  // namespace
