/*
 * Checks the shader library from three sides: the fields of the shader struct after makers and
 * setters have run, the GL state between activation and deactivation, and the pixels that the
 * fixture's draw returns. Makers hand out shaders without a reference, so tests retain them first
 * and release them last, often under a HeapCheck that counts what stays behind. LogCapture objects
 * are placed just before the step whose messages matter. Activation holds the shader's lock until
 * deactivation and happens inside ZemGlContext_perform; two threaded tests pin down that lock and
 * its order relative to the GL context.
 */
#include "library/shader.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "library/scene_object.h"
#include "library/scene_renderer.h"
#include "tests/library/shader_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/type_contract_harness.h"

namespace {

using zem::test::DrawRequest;
using zem::test::HeapCheck;
using zem::test::LogCapture;
using zem::test::makeImage;
using zem::test::Pixel;
using zem::test::takeText;

// Gives null when the shader has no such uniform. The pointer leads into the shader's own array
// and carries no reference, so it must not outlive the shader.
const ZemShaderUniform *uniformOf(ZemShader shader, const char *name) {
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    if (strcmp(shader->uniforms[i].name, name) == 0) return &shader->uniforms[i];
  }
  return nullptr;
}

double realOf(ZemShader shader, const char *name) {
  // The expectations below are not fatal, so a missing uniform must still yield a value: NAN
  // equals nothing and makes the caller's comparison fail too. The type is checked because
  // `value.real` is meaningful for a ZemReal alone.
  const ZemShaderUniform *uniform = uniformOf(shader, name);
  EXPECT_NE(uniform, nullptr) << name;
  EXPECT_STREQ(uniform ? uniform->type : "", "ZemReal") << name;
  return uniform ? uniform->value.real : NAN;
}

int64_t integerOf(ZemShader shader, const char *name) {
  // −1 marks a missing uniform; callers expect 1 or 4, so it cannot pass for a stored value.
  const ZemShaderUniform *uniform = uniformOf(shader, name);
  EXPECT_NE(uniform, nullptr) << name;
  return uniform ? uniform->value.integer : -1;
}

// The reference count a holder would see, without changing it.
int countOf(const void *value) {
  // ZemRelease returns the count that remains, which after the matching retain is the original
  // one. Someone must already hold the value: from a count of 0, this release would free it.
  ZemRetain(value);
  return ZemRelease(value);
}

// The vertex source stands for the whole program: adding sources without a vertex stage fills in
// the default one, so it is non-null as soon as a program has been given a source.
bool hasProgram(ZemShader shader, ZemMesh_ElementAssemblyMethod method) {
  switch (ZemMesh_getExpandedPrimitiveMode(method)) {
    case 0: return shader->triangleProgram.vertexSource != nullptr;
    case 3: return shader->lineProgram.vertexSource != nullptr;
    default: return shader->pointProgram.vertexSource != nullptr;
  }
}

// Two by two texels, a size the textureSize check further down relies on. The image comes back
// without a reference.
ZemImage solidImage(Pixel pixel) {
  return makeImage(2, 2, [pixel](uint32_t, uint32_t) { return pixel; });
}

// ---- Programs ----------------------------------------------------------------------------------

TEST(ShaderProgram, NewShadersAndSourcesGoToTheProgramOfTheirPrimitiveKind) {
  // Created before the shader, so that the shader and its source texts are within what it counts.
  HeapCheck heap;
  ZemShader shader = ZemShader_make("test");
  ZemShader_retain(shader);
  // Defaults hold before a source is added: one output primitive per input, and a count that does
  // not change.
  for (ZemMesh_ElementAssemblyMethod method : {ZemMesh_IndividualTriangles, ZemMesh_IndividualLines, ZemMesh_Points}) {
    EXPECT_EQ(ZemShader_getExpectedOutputPrimitiveCount(shader, method), 1u);
    EXPECT_FALSE(ZemShader_getMayChangeOutputPrimitiveCount(shader, method));
  }
  EXPECT_EQ(shader->objectScale, 1);
  EXPECT_EQ(shader->uniformsCount, 0u);
  EXPECT_TRUE(ZemShader_isTransformFeedback(shader)) << "nothing compiled yet";

  // Fans and strips must reach the same program as individual triangles and lines. The bare value
  // 7 is expected at the point program, like the default branch of hasProgram. The pointers lead
  // into the shader and are valid while it is retained.
  struct Case {
    ZemMesh_ElementAssemblyMethod method;
    ZemShaderProgram *program;
  } cases[] = {
      {ZemMesh_TriangleFan, &shader->triangleProgram},
      {ZemMesh_LineStrip, &shader->lineProgram},
      {static_cast<ZemMesh_ElementAssemblyMethod>(7), &shader->pointProgram},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    // First call: no vertex stage is given and none is stored, so the default one is filled in.
    // The second call then replaces it, adds a geometry stage and passes null for the fragment,
    // which must survive.
    ZemShader_addSource(shader, c.method, nullptr, nullptr, "fragment");
    EXPECT_STREQ(c.program->vertexSource, zem::shader::kDefaultVertexSource);
    EXPECT_STREQ(c.program->fragmentSource, "fragment");
    EXPECT_EQ(c.program->geometrySource, nullptr);
    // Replacing a source drops the old text (the heap check below counts it).
    ZemShader_addSource(shader, c.method, "vertex", "geometry", nullptr);
    EXPECT_STREQ(c.program->vertexSource, "vertex");
    EXPECT_STREQ(c.program->geometrySource, "geometry");
    EXPECT_STREQ(c.program->fragmentSource, "fragment") << "a null stage leaves the one stored";
  }
  ZemShader_setExpectedOutputPrimitiveCount(shader, ZemMesh_Points, 2);
  // Set through strips and read back through individual lines: the flag belongs to the program,
  // not to the assembly method.
  ZemShader_setMayChangeOutputPrimitiveCount(shader, ZemMesh_LineStrip, true);
  EXPECT_EQ(ZemShader_getExpectedOutputPrimitiveCount(shader, ZemMesh_Points), 2u);
  EXPECT_TRUE(ZemShader_getMayChangeOutputPrimitiveCount(shader, ZemMesh_IndividualLines));
  ZemShader_release(shader);
  EXPECT_EQ(heap.leaked(), 0);

  // A null shader is tolerated: counts read as 0, flags as false, and adding a source does
  // nothing.
  EXPECT_EQ(ZemShader_getExpectedOutputPrimitiveCount(nullptr, ZemMesh_Points), 0u);
  EXPECT_FALSE(ZemShader_isTransformFeedback(nullptr));
  ZemShader_addSource(nullptr, ZemMesh_Points, nullptr, nullptr, nullptr);
}

TEST(ShaderProgram, AttributeLocationsNeedAProgramForTheMethod) {
  // This maker provides a triangle program alone, which makes points the refused method and
  // triangles the accepted one.
  ZemShader shader = ZemShader_makeLinearGradientShader();
  ZemShader_retain(shader);
  // 7 is neither −1 (attribute absent) nor an expected location, so a write by the refused call
  // would show.
  int locations[5] = {7, 7, 7, 7, 7};
  ZemGlContext_perform([&](ZemGlContextRef context) {
    EXPECT_FALSE(ZemShader_getAttributeLocations(shader, ZemMesh_Points, context, &locations[0], &locations[1],
                                                 &locations[2], &locations[3], &locations[4]));
    EXPECT_EQ(locations[0], 7) << "nothing written";
    // The null shader must be refused before the output pointers are used, since they are null as
    // well.
    EXPECT_FALSE(ZemShader_getAttributeLocations(nullptr, ZemMesh_Points, context, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr));
    // A failing ASSERT leaves just this lambda, not the test; the checks below would then still
    // see the 7s and fail.
    ASSERT_TRUE(ZemShader_getAttributeLocations(shader, ZemMesh_IndividualTriangles, context, &locations[0],
                                                &locations[1], &locations[2], &locations[3], &locations[4]));
  });
  EXPECT_EQ(locations[0], 0) << "position is always attribute 0";
  EXPECT_EQ(locations[1], -1) << "the default vertex stage has no normals";
  EXPECT_GE(locations[4], 1);
  // The same query answered true for a shader with nothing compiled; asking for locations has
  // compiled this one.
  EXPECT_FALSE(ZemShader_isTransformFeedback(shader));
  ZemShader_release(shader);
}

TEST(ShaderProgram, JsonAcceptsOnlyLiveShadersOfThisProcess) {
  auto type = ZEM_TYPE_CONTRACT(ZemShader);
  zem::test::expectDefault(type, "null");
  ZemShader shader = ZemShader_make("live");
  ZemShader_retain(shader);
  json_object *json = ZemShader_getJson(shader);
  // A read value counts as new to its reader: it holds a reference that the
  // reader's next retain takes over or its next release drops.
  ZemShader read = ZemShader_makeFromJson(json);
  EXPECT_EQ(read, shader);
  // Drops the reference that came with the read value. The test's own retain keeps the shader
  // alive for the checks that follow.
  ZemShader_release(read);
  json_object_put(json);
  EXPECT_EQ(takeText(ZemShader_getInterprocessString(shader)), takeText(ZemShader_getString(shader)));
  EXPECT_EQ(takeText(ZemShader_getSummary(shader)), "live");
  EXPECT_EQ(takeText(ZemShader_getSummary(nullptr)), "(no shader)");
  EXPECT_EQ(ZemShader_make_ZemShader(shader), shader);

  // A missing pointer key yields the default shader, whereas the explicit null in the loop below
  // is an error and yields nullptr.
  json_object *noPointer = json_object_new_object();
  EXPECT_EQ(ZemShader_makeFromJson(noPointer), ZemShader_makeDefaultShader());
  json_object_put(noPointer);

  // A freed shader, a made-up address and a pointer of the wrong type are
  // all refused without being touched.
  std::string freedText = takeText(ZemShader_getString(shader));
  // The text was taken while the shader lived; from here on its pointer is stale, which is the
  // first input of the loop.
  ZemShader_release(shader);
  // A live object of another type: its pointer is valid, so being alive is not enough to be
  // accepted.
  ZemImage image = solidImage({1, 2, 3, 4});
  ZemImage_retain(image);
  char *imageText = ZemImage_getString(image);
  for (const char *text : {freedText.c_str(), "{\"pointer\":4096}", static_cast<const char *>(imageText),
                           "{\"pointer\":null}"}) {
    // A fresh capture per text, so that the count of exactly one error applies to that text and
    // not to the sum.
    LogCapture log;
    EXPECT_EQ(ZemShader_makeFromString(text), nullptr) << text;
    ASSERT_EQ(log.errors().size(), 1u) << text;
    EXPECT_NE(log.errors()[0].find("is not a shader of this process"), std::string::npos);
  }
  // Freed after the loop, whose list holds this raw pointer.
  free(imageText);
  ZemImage_release(image);
}

TEST(ShaderProgram, SamplerCoordinatesMapCompositionUnitsToTheTexture) {
  // A 200 × 100 image spans 2 units across and 1 unit up, centred on the origin. So (1, 0.5) is
  // its upper right corner: 1/2 + 0.5 = 1 and 0.5/1 + 0.5 = 1. Sizes have no origin to shift and
  // are halved: 3 gives 1.5.
  ZemImage image = makeImage(200, 100, [](uint32_t, uint32_t) { return Pixel{0, 0, 0, 0}; });
  ZemImage_retain(image);
  ZemPoint2d centre = ZemShader_samplerCoordinatesFromZemCoordinates(image, ZemPoint2d_make(0, 0));
  ZemPoint2d corner = ZemShader_samplerCoordinatesFromZemCoordinates(image, ZemPoint2d_make(1, 0.5));
  EXPECT_FLOAT_EQ(centre.x, 0.5f);
  EXPECT_FLOAT_EQ(centre.y, 0.5f);
  EXPECT_FLOAT_EQ(corner.x, 1);
  EXPECT_FLOAT_EQ(corner.y, 1);
  EXPECT_DOUBLE_EQ(ZemShader_samplerSizeFromZemSize(3), 1.5);
  ZemImage_release(image);
}

// ---- Uniforms ----------------------------------------------------------------------------------

TEST(ShaderUniform, NamesAreUniqueAndReplacingAValueReleasesTheOldOne) {
  HeapCheck heap;
  ZemShader shader = ZemShader_make("uniforms");
  ZemShader_retain(shader);
  ZemShader_setUniform_ZemReal(shader, "alpha", 0.25);
  // Setting a known name overwrites its entry: the list still has one uniform, now 0.75.
  ZemShader_setUniform_ZemReal(shader, "alpha", 0.75);
  ASSERT_EQ(shader->uniformsCount, 1u);
  EXPECT_DOUBLE_EQ(realOf(shader, "alpha"), 0.75);

  ZemImage image = solidImage({255, 0, 0, 255});
  // The test's own reference is number one; the counts below add one for the uniform (2) and one
  // for the value handed out (3).
  ZemImage_retain(image);
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  EXPECT_EQ(countOf(image), 2);
  ZemImage got = ZemShader_getUniform_ZemImage(shader, "texture");
  EXPECT_EQ(got, image);
  EXPECT_EQ(countOf(image), 3) << "handed out retained";
  ZemImage_release(got);
  // Asking for an image under a name that holds a real gives null, just as an unknown name does,
  // so no number is taken for a pointer.
  EXPECT_EQ(ZemShader_getUniform_ZemImage(shader, "alpha"), nullptr) << "not an image";
  EXPECT_EQ(ZemShader_getUniform_ZemImage(shader, "missing"), nullptr);

  // Changing the type of an existing uniform has to release by the old type, an image, and not by
  // the new one. The count falls from 2 to 1.
  ZemShader_setUniform_ZemReal(shader, "texture", 1);
  EXPECT_EQ(countOf(image), 1) << "the image is released once";
  EXPECT_STREQ(uniformOf(shader, "texture")->type, "ZemReal");
  ZemShader_setUniform_ZemImage(shader, "texture", image);
  EXPECT_EQ(countOf(image), 2) << "a real replaced releases nothing";
  // The position counts because image uniforms take their texture units in list order; a
  // replacement that moved to the end would renumber samplers.
  EXPECT_EQ(shader->uniforms[1].name, std::string("texture")) << "the name keeps its place";

  ZemShader_setUniform_ZemColor(shader, "color", ZemColor_makeWithRGBA(1, 0, 0, 0.5));
  // Colours are stored premultiplied: red 1 × alpha 0.5 gives 0.5, with alpha itself unchanged.
  const float *stored = uniformOf(shader, "color")->value.floats;
  EXPECT_FLOAT_EQ(stored[0], 0.5f);
  EXPECT_FLOAT_EQ(stored[1], 0);
  EXPECT_FLOAT_EQ(stored[3], 0.5f);
  ZemShader_release(shader);
  EXPECT_EQ(countOf(image), 1) << "the shader's reference goes with it";
  ZemImage_release(image);
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Built-in shaders ----------------------------------------------------------------------------

TEST(BuiltinShader, MakersNameTheirShadersAndSetTheirValues) {
  HeapCheck heap;
  ZemImage image = solidImage({255, 255, 255, 255});
  ZemImage_retain(image);
  ZemColor white = ZemColor_makeWithRGBA(1, 1, 1, 1);
  // The expected look of a shader fresh from its maker. Rows are addressed by index after the loop
  // (2, 5, 6 and 7), so a new row belongs at the end.
  struct Case {
    ZemShader shader;
    const char *name;
    bool triangles, lines, points;
    float objectScale;
    bool transparent;
  } cases[] = {
      {ZemShader_makeUnlitImageShader(image, 1), "Image Shader (Unlit)", true, true, true, 1, false},
      {ZemShader_makeUnlitAlphaPassthruImageShader(image, true), "Image Shader (Unlit, AlphaPassthru)", true, false,
       false, 1, false},
      {ZemShader_makeGlTextureRectangleShader(image, 1), "Image Shader (GL_TEXTURE_RECTANGLE)", true, false, false,
       1, false},
      {ZemShader_makeGlTextureRectangleAlphaPassthruShader(image, false),
       "Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)", true, false, false, 1, false},
      {ZemShader_makeUnlitColorShader(white), "Color Shader (Unlit)", true, true, true, 1, false},
      {ZemShader_makeUnlitCircleShader(white, 3), "Circle Shader", true, true, true, 0.5f, false},
      {ZemShader_makeUnlitRoundedRectangleShader(white, -1, 2, 3), "Rounded Rectangle Shader", true, false, false,
       0.5f, false},
      {ZemShader_makeLitColorShader(white, white, 0.9), "Color Shader (Lit)", true, true, true, 1, false},
      {ZemShader_makeLitImageShader(image, 1, white, 0.9), "Image Shader (Lit)", true, true, true, 1, false},
      {ZemShader_makeLitImageDetailsShader(image, 1, image, image), "Image Details Shader (Lit)", true, true, true,
       1, false},
      {ZemShader_makeLinearGradientShader(), "Linear Gradient Shader", true, false, false, 1, false},
      {ZemShader_makeRadialGradientShader(), "Radial Gradient Shader", true, false, false, 1, false},
      {ZemShader_makeFrostedGlassShader(), "Frosted Glass Shader", true, true, true, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.shader, nullptr);
    // The table holds shaders without a reference; this takes one, and the loop after the value
    // checks releases it.
    ZemShader_retain(c.shader);
    EXPECT_STREQ(c.shader->name, c.name);
    EXPECT_EQ(c.shader->triangleProgram.vertexSource != nullptr, c.triangles);
    EXPECT_EQ(c.shader->lineProgram.vertexSource != nullptr, c.lines);
    EXPECT_EQ(c.shader->pointProgram.vertexSource != nullptr, c.points);
    if (c.points) {
      // The square drawn for a point takes two triangles.
      EXPECT_EQ(ZemShader_getExpectedOutputPrimitiveCount(c.shader, ZemMesh_Points), 2u);
    }
    EXPECT_EQ(c.shader->objectScale, c.objectScale);
    EXPECT_EQ(c.shader->isTransparent, c.transparent);
  }
  // The makers were given values outside the range on purpose: 3 comes down to 1, −1 goes up to 0
  // and roundness 2 comes down to 1.
  EXPECT_DOUBLE_EQ(realOf(cases[5].shader, "sharpness"), 1) << "circle sharpness 3 clamps to 1";
  EXPECT_DOUBLE_EQ(realOf(cases[6].shader, "sharpness"), 0);
  EXPECT_DOUBLE_EQ(realOf(cases[6].shader, "roundness"), 1);
  EXPECT_DOUBLE_EQ(realOf(cases[6].shader, "aspect"), 3) << "aspect is not clamped";
  // A value of 0.9 yields 1 / 0.1001, about 9.99; 0.1001 is what is left up to 1 plus 0.0001.
  EXPECT_NEAR(realOf(cases[7].shader, "specularPower"), 1 / 0.1001, 1e-9);
  // The rectangle shader records the image's size, here 2 × 2, as rectangle textures are addressed
  // in texels and not from 0 to 1.
  const float *size = uniformOf(cases[2].shader, "textureSize")->value.floats;
  EXPECT_EQ(size[0], 2);
  EXPECT_EQ(size[1], 2);
  for (const Case &c : cases) ZemShader_release(c.shader);

  ZemShader circle = ZemShader_makeUnlitCircleShader(white, -1);
  EXPECT_DOUBLE_EQ(realOf(circle, "sharpness"), 0);
  // Taking one reference and dropping it frees a shader that nobody else holds, which keeps the
  // heap count at zero.
  ZemShader_retain(circle);
  ZemShader_release(circle);

  // These makers refuse a null image and must not leave a half-made shader behind, which the heap
  // check would count.
  EXPECT_EQ(ZemShader_makeLitImageShader(nullptr, 1, white, 0.5), nullptr);
  EXPECT_EQ(ZemShader_makeGlTextureRectangleShader(nullptr, 1), nullptr);
  EXPECT_EQ(ZemShader_makeGlTextureRectangleAlphaPassthruShader(nullptr, true), nullptr);
  EXPECT_EQ(ZemShader_makeLitImageDetailsShader(image, 1, image, nullptr), nullptr);
  EXPECT_EQ(ZemShader_make_ZemImage(nullptr), nullptr);
  ZemShader unlit = ZemShader_makeUnlitImageShader(nullptr, 1);
  ZemShader_retain(unlit);
  EXPECT_EQ(ZemShader_getUniform_ZemImage(unlit, "texture"), nullptr);
  // The null returned above could also mean that there is no such uniform. The plain image shader
  // accepts a null image and still creates the entry, which keeps its place in the list.
  ASSERT_NE(uniformOf(unlit, "texture"), nullptr);
  ZemShader_release(unlit);
  ZemImage_release(image);
  EXPECT_EQ(heap.leaked(), 0);
}

// A layer made per event makes a shader: the built-in sources are shared by
// every shader of a kind and kept for the process, while a caller's own
// source is still copied.
TEST(BuiltinShader, ShadersOfAKindShareTheirSourcesAndACallersSourceIsCopied) {
  HeapCheck heap;
  ZemColor white = ZemColor_makeWithRGBA(1, 1, 1, 1);
  ZemShader first = ZemShader_makeUnlitColorShader(white), second = ZemShader_makeUnlitColorShader(white);
  ZemShader_retain(first);
  ZemShader_retain(second);
  ASSERT_NE(first->triangleProgram.fragmentSource, nullptr);
  // Both sides are C strings, so this compares addresses: the shaders must share one text, not
  // hold equal copies.
  EXPECT_EQ(first->triangleProgram.fragmentSource, second->triangleProgram.fragmentSource);
  EXPECT_EQ(first->pointProgram.geometrySource, second->pointProgram.geometrySource);
  // The raw pointer is kept past the release of both shaders, while `text` copies its contents now
  // for comparison afterwards.
  ZemText fragment = first->triangleProgram.fragmentSource;
  std::string text = fragment;
  ZemShader_release(first);
  ZemShader_release(second);
  EXPECT_EQ(text, fragment) << "the shared source outlives the shaders";
  ZemShader third = ZemShader_makeUnlitColorShader(white);
  ZemShader_retain(third);
  // Same address again, although no shader of the kind was alive in between.
  EXPECT_EQ(third->triangleProgram.fragmentSource, fragment);
  ZemShader_release(third);

  char source[] = "fragment";
  ZemShader made = ZemShader_make("test");
  ZemShader_retain(made);
  ZemShader_addSource(made, ZemMesh_IndividualTriangles, nullptr, nullptr, source);
  // Changing the caller's array after the call shows whether the shader kept the pointer or a
  // copy.
  source[0] = 'F';
  EXPECT_STREQ(made->triangleProgram.fragmentSource, "fragment");
  ZemShader_release(made);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(BuiltinShader, TheDefaultShaderIsOneForTheWholeProcess) {
  std::vector<std::future<ZemShader>> calls;
  // The launch policy forces real threads, so the calls can overlap with each other and with the
  // one below. However they interleave, they must return one pointer.
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, ZemShader_makeDefaultShader));
  ZemShader shader = ZemShader_makeDefaultShader();
  for (auto &call : calls) EXPECT_EQ(call.get(), shader);
  EXPECT_STREQ(shader->name, "Default Shader (Checkerboard)");
  // Begins after the default shader exists: that object stays for the process and would otherwise
  // count as leaked.
  HeapCheck heap;
  ZemShader_retain(shader);
  ZemShader_release(shader);
  // One release more than there were retains. An ordinary shader would be gone by now; the default
  // one has to survive it.
  ZemShader_release(shader);
  EXPECT_STREQ(shader->name, "Default Shader (Checkerboard)") << "never freed";
  EXPECT_EQ(heap.leaked(), 0);
}

// The strip's texels as premultiplied RGBA bytes.
std::vector<Pixel> stripOf(ZemShader shader) {
  // The getter returns the image retained, hence the release at the end. An empty result means
  // that the shader has no strip.
  ZemImage strip = ZemShader_getUniform_ZemImage(shader, "gradientStrip");
  std::vector<Pixel> texels;
  if (!strip) return texels;
  // The buffer belongs to the strip, so its texels are copied out before the strip is released.
  // Bytes come as B, G, R, A and are reordered for Pixel.
  const unsigned char *bytes = ZemImage_getBuffer(strip, GL_BGRA);
  for (uint64_t i = 0; bytes && i < strip->pixelsWide; ++i) {
    texels.push_back({bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i], bytes[4 * i + 3]});
  }
  ZemImage_release(strip);
  return texels;
}

TEST(BuiltinShader, GradientStripsHoldSixteenStepsBetweenColours) {
  HeapCheck heap;
  ZemShader shader = ZemShader_makeLinearGradientShader();
  ZemShader_retain(shader);
  ZemList_ZemColor colors = ZemListCreate_ZemColor();
  ZemList_ZemColor_retain(colors);
  ZemListAppendValue_ZemColor(colors, ZemColor_makeWithRGBA(1, 0, 0, 1));
  ZemListAppendValue_ZemColor(colors, ZemColor_makeWithRGBA(0, 1, 0, 0.5));
  ZemListAppendValue_ZemColor(colors, ZemColor_makeWithRGBA(0, 0, 1, 1));
  // The last two arguments, aspect 2 and noise −3, are checked below as 0.5 (the reciprocal) and 0
  // (negative noise is cut off).
  ZemShader_setLinearGradientShaderValues(shader, colors, ZemPoint2d_make(-1, 0), ZemPoint2d_make(1, 1), 2, -3);
  std::vector<Pixel> strip = stripOf(shader);
  // Three colours have two gaps of 16 steps, plus the last colour itself: 2 × 16 + 1 = 33. The
  // given colours therefore sit at 0, 16 and 32.
  ASSERT_EQ(strip.size(), 33u);
  EXPECT_TRUE(zem::test::near(strip[0], {255, 0, 0, 255}, 0)) << strip[0];
  // Green at alpha 0.5 is 127.5 premultiplied, stored as 127; with tolerance 0 a change of
  // rounding would show.
  EXPECT_TRUE(zem::test::near(strip[16], {0, 127, 0, 127}, 0)) << strip[16];
  EXPECT_TRUE(zem::test::near(strip[32], {0, 0, 255, 255}, 0)) << strip[32];
  // Halfway, mixed premultiplied: red at 1 and green at 0.5 weigh 2 : 1.
  EXPECT_TRUE(zem::test::near(strip[8], {127, 63, 0, 191}, 1)) << strip[8];
  EXPECT_DOUBLE_EQ(realOf(shader, "inputColorCount"), 3);
  EXPECT_DOUBLE_EQ(realOf(shader, "stripColorCount"), 33);
  const float *start = uniformOf(shader, "start")->value.floats;
  const float *end = uniformOf(shader, "end")->value.floats;
  // Points go from −1..1 to 0..1: x = −1 becomes 0, y = 0 becomes 0.5 and y = 1 becomes 1.
  EXPECT_FLOAT_EQ(start[0], 0);
  EXPECT_FLOAT_EQ(start[1], 0.5f);
  EXPECT_FLOAT_EQ(end[1], 1);
  EXPECT_DOUBLE_EQ(realOf(shader, "aspect"), 0.5);
  EXPECT_DOUBLE_EQ(realOf(shader, "noiseAmount"), 0);

  // One colour: one texel. No colours: no strip at all, nothing to draw.
  ZemListRemoveLastValue_ZemColor(colors);
  ZemListRemoveLastValue_ZemColor(colors);
  // The negative radius is stored as 0, and noise 5 as 0.5. This also switches a linear gradient
  // shader to radial values, which works since uniforms are stored by name.
  ZemShader_setRadialGradientShaderValues(shader, colors, ZemPoint2d_make(0, 0), -1, 4, 2, 5);
  EXPECT_EQ(stripOf(shader).size(), 1u);
  EXPECT_DOUBLE_EQ(realOf(shader, "radius"), 0);
  const float *scale = uniformOf(shader, "scale")->value.floats;
  EXPECT_FLOAT_EQ(scale[0], 1);
  EXPECT_FLOAT_EQ(scale[1], 0.5f);
  EXPECT_DOUBLE_EQ(realOf(shader, "noiseAmount"), 0.5);
  ZemListRemoveAll_ZemColor(colors);
  ZemShader_setRadialGradientShaderValues(shader, colors, ZemPoint2d_make(0, 0), 1, 1, 1, 0);
  // The strip from the previous call must be gone, not left in place, when the list becomes empty.
  EXPECT_TRUE(stripOf(shader).empty());
  EXPECT_DOUBLE_EQ(realOf(shader, "inputColorCount"), 0);
  // A null list counts as an empty one.
  ZemShader_setRadialGradientShaderValues(shader, nullptr, ZemPoint2d_make(0, 0), 1, 1, 1, 0);
  EXPECT_TRUE(stripOf(shader).empty());
  ZemList_ZemColor_release(colors);
  ZemShader_release(shader);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(BuiltinShader, FrostedGlassValuesAreKeptInRange) {
  ZemShader shader = ZemShader_makeFrostedGlassShader();
  ZemShader_retain(shader);
  // Brightness 2 multiplies the colour's red, green and blue: 1, 0.5 and 0.25 become 2, 1 and 0.5,
  // beyond 1 in the first case.
  ZemShader_setFrostedGlassShaderValues(shader, ZemColor_makeWithRGBA(1, 0.5, 0.25, 0.5), 2, 3, 20, 0, 5, -3, 0.5,
                                        2, 0);
  const float *color = uniformOf(shader, "color")->value.floats;
  EXPECT_FLOAT_EQ(color[0], 2);
  EXPECT_FLOAT_EQ(color[1], 1);
  EXPECT_FLOAT_EQ(color[2], 0.5f);
  EXPECT_FLOAT_EQ(color[3], 0.5f) << "alpha is neither brightened nor premultiplied";
  EXPECT_DOUBLE_EQ(realOf(shader, "noiseTime"), 3);
  EXPECT_DOUBLE_EQ(realOf(shader, "noiseAmount"), 2);
  // The scale is stored as a reciprocal whose size stops at 1e6, so 0 does not give infinity. The
  // second call shows that the sign is kept: −1e-9 gives −1e6.
  EXPECT_DOUBLE_EQ(realOf(shader, "noiseScale"), 1e6);
  EXPECT_DOUBLE_EQ(realOf(shader, "chromaticAberration"), 2);
  // Zero iterations and −3 levels are both raised to 1.
  EXPECT_EQ(integerOf(shader, "iterations"), 1);
  EXPECT_EQ(integerOf(shader, "levels"), 1);
  // Now the lower ends: noise amount and aberration of −1 become 0, while 4 iterations are within
  // range and stay.
  ZemShader_setFrostedGlassShaderValues(shader, ZemColor_makeWithRGBA(1, 1, 1, 1), 1, 0, -1, -1e-9, -1, 3, 0.5, 2, 4);
  EXPECT_DOUBLE_EQ(realOf(shader, "noiseScale"), -1e6);
  EXPECT_DOUBLE_EQ(realOf(shader, "chromaticAberration"), 0);
  EXPECT_DOUBLE_EQ(realOf(shader, "noiseAmount"), 0);
  EXPECT_EQ(integerOf(shader, "iterations"), 4);
  ZemShader_release(shader);
}

// ---- Activation ------------------------------------------------------------------------------------

// The shader every built-in maker gives, with whatever it needs.
std::vector<ZemShader> everyBuiltinShader(ZemImage image) {
  // The image must not be null, since some of these makers would then return null. Shaders come
  // back without a reference, and the caller retains them one by one.
  ZemColor white = ZemColor_makeWithRGBA(1, 1, 1, 1);
  return {ZemShader_makeDefaultShader(),
          ZemShader_makeUnlitImageShader(image, 1),
          ZemShader_makeUnlitAlphaPassthruImageShader(image, false),
          ZemShader_makeUnlitAlphaPassthruImageShader(image, true),
          ZemShader_makeGlTextureRectangleShader(image, 1),
          ZemShader_makeGlTextureRectangleAlphaPassthruShader(image, false),
          ZemShader_makeGlTextureRectangleAlphaPassthruShader(image, true),
          ZemShader_makeUnlitColorShader(white),
          ZemShader_makeUnlitCircleShader(white, 1),
          ZemShader_makeUnlitRoundedRectangleShader(white, 1, 0.5, 1),
          ZemShader_makeLitColorShader(white, white, 0.5),
          ZemShader_makeLitImageShader(image, 1, white, 0.5),
          ZemShader_makeLitImageDetailsShader(image, 1, image, image),
          ZemShader_makeLinearGradientShader(),
          ZemShader_makeRadialGradientShader(),
          ZemShader_makeFrostedGlassShader()};
}

TEST(ShaderActivation, EveryProgramOfEveryBuiltinShaderCompilesAndLinks) {
  // In place before the first activation, so that a compile or link message from one of the
  // programs reaches the check at the end.
  LogCapture log;
  ZemImage image = solidImage({255, 255, 255, 255});
  ZemImage_retain(image);
  std::vector<ZemShader> shaders = everyBuiltinShader(image);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    for (ZemShader shader : shaders) {
      ZemShader_retain(shader);
      for (ZemMesh_ElementAssemblyMethod method :
           {ZemMesh_IndividualTriangles, ZemMesh_IndividualLines, ZemMesh_Points}) {
        // Some shaders are made for triangles alone; activating them for lines or points would log
        // an error and fail the test.
        if (!hasProgram(shader, method)) continue;
        SCOPED_TRACE(std::string(shader->name) + " " + ZemMesh_cStringForElementAssemblyMethod(method));
        ZemGlProgram program{0, nullptr};
        // The gradient and frosted glass shaders have been given no values here: a program must
        // link and activate without them.
        ASSERT_TRUE(ZemShader_activate(shader, method, context, &program));
        EXPECT_NE(program.programName, 0u);
        ZemShader_deactivate(shader, method, context);
      }
    }
  });
  EXPECT_TRUE(log.errors().empty()) << log.errors()[0];
  for (ZemShader shader : shaders) ZemShader_release(shader);
  ZemImage_release(image);
}

// Unlike the library's makers, this returns the shader already retained, so the caller owes one
// release. It has a triangle program alone, with the default vertex stage.
ZemShader customShader(const char *name, const char *fragment) {
  ZemShader shader = ZemShader_make(name);
  ZemShader_addSource(shader, ZemMesh_IndividualTriangles, nullptr, nullptr, fragment);
  ZemShader_retain(shader);
  return shader;
}

GLint samplerUnit(GLuint program, const char *name) {
  // Stays −1 when the program has no such uniform, because the query then writes nothing.
  GLint unit = -1;
  glGetUniformiv(program, glGetUniformLocation(program, name), &unit);
  return unit;
}

GLint boundTexture(GLint unit) {
  GLint texture = -1;
  // The binding query looks at the active unit alone, so the unit is switched for it and set back
  // to 0 for the code that follows.
  glActiveTexture(GL_TEXTURE0 + unit);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  glActiveTexture(GL_TEXTURE0);
  return texture;
}

TEST(ShaderActivation, TheProgramIsMadeCurrentOnlyWhenItIsNotAlready) {
  ZemShader shader = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 1, 1, 1));
  ZemShader_retain(shader);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    // Reads the current program between activation and deactivation and passes out the linked
    // name, so a caller can tell whether activation really made that program current.
    auto activateAndReadCurrent = [&](GLuint *linked) {
      ZemGlProgram program{0, nullptr};
      EXPECT_TRUE(ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program));
      GLint current = -1;
      glGetIntegerv(GL_CURRENT_PROGRAM, &current);
      ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
      *linked = program.programName;
      return static_cast<GLuint>(current);
    };
    GLuint linked = 0;
    EXPECT_EQ(activateAndReadCurrent(&linked), linked);
    // Behind activation's back: the next activation believes the program is
    // still current and leaves it alone, until the context is reset.
    glUseProgram(0);
    // 0 is the proof that activation relied on its own record: had it called glUseProgram again,
    // the linked name would be read here.
    EXPECT_EQ(activateAndReadCurrent(&linked), 0u);
    // Forgets that record, as is needed after foreign code has changed the current program.
    ZemShader_resetContext(context);
    EXPECT_EQ(activateAndReadCurrent(&linked), linked);
  });
  ZemShader_release(shader);
}

TEST(ShaderActivation, ImageUniformsTakeTextureUnitsInListOrder) {
  ZemImage specular = solidImage({1, 2, 3, 255});
  ZemImage normal = solidImage({128, 128, 255, 255});
  ZemImage_retain(specular);
  ZemImage_retain(normal);
  ZemShader shader = ZemShader_makeLitImageDetailsShader(specular, 1, specular, normal);
  ZemShader_retain(shader);
  // Replaces the first image by null. Its entry keeps its place, so the sampler still takes unit 0
  // and the others stay at 1 and 2.
  ZemShader_setUniform_ZemImage(shader, "texture", nullptr);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    ZemGlProgram program{0, nullptr};
    ASSERT_TRUE(ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program));
    EXPECT_EQ(samplerUnit(program.programName, "texture"), 0);
    EXPECT_EQ(samplerUnit(program.programName, "specularImage"), 1);
    EXPECT_EQ(samplerUnit(program.programName, "normalImage"), 2);
    EXPECT_EQ(boundTexture(0), 0) << "no image, no texture";
    EXPECT_EQ(boundTexture(1), static_cast<GLint>(specular->glTextureName));
    EXPECT_EQ(boundTexture(2), static_cast<GLint>(normal->glTextureName));
    ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
    // Deactivation clears the units, so the textures do not stay bound for the next draw.
    EXPECT_EQ(boundTexture(1), 0);
    EXPECT_EQ(boundTexture(2), 0);
  });
  ZemShader_release(shader);
  ZemImage_release(specular);
  ZemImage_release(normal);
}

// Images drawn on first use are drawn before the activation binds anything,
// however many the shader samples: drawing one in the middle would leave its
// own program current and its textures on the units bound so far.
TEST(ShaderActivation, EveryImageStillToBeDrawnIsDrawnBeforeAnythingIsBound) {
  // A single digit per index keeps names such as s9 within the small buffers below.
  constexpr int kImages = 10;
  auto samplerName = [](int i) {
    char name[8];
    snprintf(name, sizeof name, "s%d", i);
    return std::string(name);
  };
  std::string declarations, sum;
  for (int i = 0; i < kImages; ++i) {
    char line[96];
    snprintf(line, sizeof line, "uniform sampler2D s%d;\n", i);
    // Declares a sampler and, through the sum, also samples it: a sampler that did not affect the
    // output could be dropped by the GLSL compiler and would have no location.
    declarations += line;
    snprintf(line, sizeof line, " + texture2D(s%d, vec2(0.5))", i);
    sum += line;
  }
  const std::string fragment = "#version 120\n" + declarations + "void main() { gl_FragColor = vec4(0.0)" + sum + "; }\n";
  ZemShader shader = customShader("many images", fragment.c_str());
  std::vector<ZemImage> images;
  for (int i = 0; i < kImages; ++i) {
    ZemShader colour = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 1));
    ZemSceneObject quad = ZemSceneObject_makeQuad(colour, ZemPoint3d_make(0, 0, 0), ZemPoint3d_make(0, 0, 0), 2, 2);
    ZemSceneObject_retain(quad);
    // Creates the image without drawing it yet. The quad is released right after, so the image
    // itself has to keep what it needs for its later drawing.
    ZemImage image = ZemSceneRenderer_renderToImageOnFirstUse(quad, 8, 8, ZemImageColorDepth_8, ZemMultisample_Off);
    ZemSceneObject_release(quad);
    ASSERT_NE(image, nullptr);
    ZemImage_retain(image);
    images.push_back(image);
    ZemShader_setUniform_ZemImage(shader, samplerName(i).c_str(), image);
  }
  ZemGlContext_perform([&](ZemGlContextRef context) {
    ZemGlProgram program{0, nullptr};
    // This one call triggers the pending drawings, which activate programs of their own, and then
    // has to set up the shader under test.
    ASSERT_TRUE(ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program));
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // The program of an image drawn too late would be current here instead.
    EXPECT_EQ(current, static_cast<GLint>(program.programName));
    for (int i = 0; i < kImages; ++i) {
      EXPECT_EQ(samplerUnit(program.programName, samplerName(i).c_str()), i);
      // Asking for the name draws nothing new, since activation has used the image already; a unit
      // overwritten by a pending drawing would hold another texture.
      EXPECT_EQ(boundTexture(i), static_cast<GLint>(ZemImage_getGlTextureName(images[static_cast<size_t>(i)]))) << i;
    }
    ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
  });
  ZemShader_release(shader);
  for (ZemImage image : images) ZemImage_release(image);
}

TEST(ShaderActivation, ValuesReachGlAsTheirUniformTypesSayAndUnknownOnesAreOnlyWarnedOfWhenDebugging) {
  // The output uses each declared value, so that none of the uniforms is optimised away and loses
  // its location.
  ZemShader shader = customShader("values", R"(#version 120
uniform int count;
uniform bool flag;
uniform float real;
uniform vec2 p2;
uniform vec3 p3;
uniform vec4 p4;
uniform vec4 tint;
void main() { gl_FragColor = tint + p4 + vec4(p3, 0.0) + vec4(p2, 0.0, 0.0) + vec4(float(count) + real + float(flag)); }
)");
  // 2³² + 5 is too wide for a GLSL int; what arrives is 5.
  ZemShader_setUniform_ZemInteger(shader, "count", (int64_t{1} << 32) + 5);
  // The low 32 bits are all zero, so cutting the value off like an integer would turn true into
  // false.
  ZemShader_setUniform_ZemBoolean(shader, "flag", uint64_t{1} << 32);
  ZemShader_setUniform_ZemReal(shader, "real", 0.25);
  ZemShader_setUniform_ZemPoint2d(shader, "p2", ZemPoint2d_make(1, 2));
  ZemShader_setUniform_ZemPoint3d(shader, "p3", ZemPoint3d_make(1, 2, 3));
  ZemShader_setUniform_ZemPoint4d(shader, "p4", ZemPoint4d_make(1, 2, 3, 4));
  ZemShader_setUniform_ZemColor(shader, "tint", ZemColor_makeWithRGBA(1, 0, 0, 0.5));
  // Not declared in the source above: activation must still succeed, and the log must stay empty.
  ZemShader_setUniform_ZemReal(shader, "absent", 1);
  LogCapture log;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    ZemGlProgram program{0, nullptr};
    ASSERT_TRUE(ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program));
    // The values are read back from the program itself, so these checks cover what activation sent
    // and not what the shader stored.
    GLuint name = program.programName;
    GLint count = 0, flag = 0;
    glGetUniformiv(name, glGetUniformLocation(name, "count"), &count);
    glGetUniformiv(name, glGetUniformLocation(name, "flag"), &flag);
    EXPECT_EQ(count, 5) << "the low 32 bits";
    EXPECT_EQ(flag, 1) << "true stays true whatever its bits";
    float real = 0, p3[3] = {}, tint[4] = {};
    glGetUniformfv(name, glGetUniformLocation(name, "real"), &real);
    glGetUniformfv(name, glGetUniformLocation(name, "p3"), p3);
    glGetUniformfv(name, glGetUniformLocation(name, "tint"), tint);
    EXPECT_EQ(real, 0.25f);
    EXPECT_EQ(p3[2], 3);
    EXPECT_EQ(tint[0], 0.5f) << "premultiplied";
    EXPECT_EQ(tint[3], 0.5f);
    ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
  });
  EXPECT_TRUE(log.messages().empty()) << "the unknown uniform is only reported when debugging";
  ZemShader_release(shader);
}

TEST(ShaderActivation, AShaderWithoutAProgramForTheMethodIsRefusedAndKeepsItsLockFree) {
  ZemShader shader = ZemShader_make("only lines");
  ZemShader_retain(shader);
  // Lines alone get a program, which makes triangles the refused method here and line strips an
  // accepted one further down.
  ZemShader_addSource(shader, ZemMesh_IndividualLines, nullptr, nullptr,
                      "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  LogCapture log;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    ZemGlProgram program{0, nullptr};
    EXPECT_FALSE(ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program));
    EXPECT_FALSE(ZemShader_activate(nullptr, ZemMesh_IndividualTriangles, context, &program));
    // Nothing was activated, so there is no lock to give back; deactivation has to notice this for
    // the missing program as well as for the null shader.
    ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
    ZemShader_deactivate(nullptr, ZemMesh_IndividualTriangles, context);
  });
  // Four calls, one message: the null shader and the two deactivations log nothing.
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("Error: 'only lines' doesn't have a program for inputPrimitiveMode "
                                 "'individualTriangles'."),
            std::string::npos)
      << log.errors()[0];

  // Had the deactivation above let go of the lock again, a setter would not
  // wait for the draw below.
  std::promise<void> activated, drawn;
  // Holds the shader activated until told otherwise. It waits inside the perform, so the GL
  // context stays occupied as well.
  std::thread drawer([&] {
    ZemGlContext_perform([&](ZemGlContextRef context) {
      ZemGlProgram program{0, nullptr};
      EXPECT_TRUE(ZemShader_activate(shader, ZemMesh_LineStrip, context, &program));
      activated.set_value();
      drawn.get_future().wait();
      ZemShader_deactivate(shader, ZemMesh_LineStrip, context);
    });
  });
  // Without this wait the setter could get in before the drawer has the lock, and would then
  // finish at once.
  activated.get_future().wait();
  // The launch policy matters: a deferred call would not start, and waiting would report that
  // instead of a timeout.
  auto setter = std::async(std::launch::async, [&] { ZemShader_setUniform_ZemReal(shader, "x", 1); });
  // Still waiting after 200 ms means that the lock is held.
  EXPECT_EQ(setter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Must come before the two waits below: the setter needs the lock that the drawer gives up on
  // this signal.
  drawn.set_value();
  setter.wait();
  drawer.join();
  ZemShader_release(shader);
}

TEST(ShaderActivation, AProgramThatFailsDrawsNothingAndIsReportedOnceUntilItsSourcesChange) {
  ZemShader shader = customShader("broken", "#version 120\nvoid main() { gl_FragColor = notDeclared; }\n");
  LogCapture log;
  DrawRequest request;
  request.shader = shader;
  request.mesh = ZemMesh_makeQuadWithoutNormals();
  request.clear = {10, 20, 30, 255};
  auto first = zem::test::draw(request);
  EXPECT_FALSE(first.activated);
  // Tolerance 0 against the clear colour, which differs from white and from transparent black, so
  // either of them would show.
  EXPECT_TRUE(zem::test::near(first.at(32, 32), request.clear, 0)) << "nothing drawn, not even white";
  // Compiling may log more than the one line counted below, so the total is remembered and
  // compared after the second draw.
  size_t errors = log.errors().size();
  EXPECT_EQ(log.count("Error: 'broken' couldn't be compiled and linked for inputPrimitiveMode "
                      "'individualTriangles'"),
            1u);
  // The failure is remembered with the program; otherwise a broken shader would be compiled and
  // reported again on each draw.
  EXPECT_FALSE(zem::test::draw(request).activated);
  EXPECT_EQ(log.errors().size(), errors) << "not compiled or reported again";

  // A new source clears the remembered failure, and the next draw compiles again.
  ZemShader_addSource(shader, ZemMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n");
  auto mended = zem::test::draw(request);
  EXPECT_TRUE(mended.activated);
  EXPECT_TRUE(zem::test::near(mended.at(32, 32), {255, 0, 0, 255}, 0)) << mended.at(32, 32);
  ZemShader_release(shader);
}

// Halving green makes the result differ from the background, so a draw that did nothing cannot
// pass. Dividing by 64 maps the target's pixels to 0..1.
const char kColorBufferFragment[] = R"(#version 120
uniform sampler2D colorBuffer;
void main() { gl_FragColor = texture2D(colorBuffer, gl_FragCoord.xy / 64.0) * vec4(1.0, 0.5, 1.0, 1.0); }
)";

TEST(ShaderActivation, AColorBufferSamplerGetsACopyOfTheViewportUnlessAnImageIsSet) {
  ZemShader shader = customShader("colour buffer", kColorBufferFragment);
  DrawRequest request;
  request.shader = shader;
  request.mesh = ZemMesh_makeQuadWithoutNormals();
  request.clear = {200, 100, 50, 255};
  // 4 samples covers the case where the framebuffer cannot simply be copied into a texture and has
  // to be resolved first.
  for (int samples : {0, 4}) {
    SCOPED_TRACE(samples);
    request.samples = samples;
    auto copied = zem::test::draw(request);
    ASSERT_TRUE(copied.activated);
    EXPECT_EQ(copied.error, static_cast<GLenum>(GL_NO_ERROR));
    // What was there, halved in green, drawn over itself.
    EXPECT_TRUE(zem::test::near(copied.at(5, 60), {200, 50, 50, 255})) << copied.at(5, 60);
    // The copy belongs to one activation: keeping it would show an old background in the next
    // draw.
    EXPECT_EQ(shader->colorBufferImage, nullptr) << "released at deactivation";
  }
  ZemImage green = solidImage({0, 255, 0, 255});
  // The shader holds the sole reference to this image, so the release at the end frees it too.
  ZemShader_setUniform_ZemImage(shader, "colorBuffer", green);
  request.samples = 0;
  auto supplied = zem::test::draw(request);
  // Green comes from the image, 255 × 0.5 = 128, and red and blue are 0; a copy of the background
  // would have brought 200 and 50.
  EXPECT_TRUE(zem::test::near(supplied.at(5, 60), {0, 128, 0, 255})) << supplied.at(5, 60);
  ZemShader_release(shader);
}

TEST(ShaderActivation, ADepthBufferSamplerGetsTheDepthsAlsoFromAMultisampledFramebuffer) {
  ZemShader shader = customShader("depth buffer", R"(#version 120
uniform sampler2D depthBuffer;
void main() { gl_FragColor = vec4(texture2D(depthBuffer, gl_FragCoord.xy / 64.0).r, 0.0, 0.0, 1.0); }
)");
  DrawRequest request;
  request.shader = shader;
  request.mesh = ZemMesh_makeQuadWithoutNormals();
  request.depth = true;
  // A value other than the usual 1 shows that the depths really were read: 0.25 × 255 = 63.75,
  // drawn as red 64.
  request.clearDepth = 0.25f;
  for (int samples : {0, 4}) {
    SCOPED_TRACE(samples);
    // One capture per sample count, so that an error is reported under the trace of the run that
    // caused it.
    LogCapture log;
    request.samples = samples;
    auto result = zem::test::draw(request);
    ASSERT_TRUE(result.activated);
    EXPECT_EQ(result.error, static_cast<GLenum>(GL_NO_ERROR)) << "a multisampled copy is an invalid operation";
    EXPECT_TRUE(zem::test::near(result.at(10, 10), {64, 0, 0, 255}, 1)) << result.at(10, 10);
    EXPECT_TRUE(log.errors().empty());
    // Like the colour copy, the depth copy is let go at deactivation.
    EXPECT_EQ(shader->depthBufferImage, nullptr);
  }
  ZemShader_release(shader);
}

TEST(ShaderActivation, NoiseTexturesHoldThePermutationAndItsGradients) {
  ZemShader glass = ZemShader_makeFrostedGlassShader();
  ZemShader_retain(glass);
  ZemShader withGradients = customShader("gradients", R"(#version 120
uniform sampler2D gradTexture;
void main() { gl_FragColor = texture2D(gradTexture, vec2(0.5)); }
)");
  // Room for 256 × 256 texels of four bytes, which is what glGetTexImage writes; it has no size
  // argument and would run past a smaller buffer.
  std::vector<unsigned char> perlin(256 * 256 * 4), gradients(256 * 256 * 4);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    const struct {
      ZemShader shader;
      const char *sampler;
      std::vector<unsigned char> *bytes;
    } reads[] = {{glass, "perlinTexture", &perlin}, {withGradients, "gradTexture", &gradients}};
    for (const auto &read : reads) {
      ZemGlProgram program{0, nullptr};
      ASSERT_TRUE(ZemShader_activate(read.shader, ZemMesh_IndividualTriangles, context, &program));
      // The texture is read through the unit its sampler was given, because glGetTexImage works on
      // the active unit's binding. This has to happen before deactivation unbinds it.
      glActiveTexture(GL_TEXTURE0 + samplerUnit(program.programName, read.sampler));
      glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, read.bytes->data());
      glActiveTexture(GL_TEXTURE0);
      ZemShader_deactivate(read.shader, ZemMesh_IndividualTriangles, context);
    }
  });
  // Byte 3 is the alpha of the first texel, where the permutation value is kept; the colour bytes
  // hold the gradient.
  EXPECT_EQ(perlin[3], 17) << "P[P[0]] = P[151]";
  std::set<int> alphas;
  for (size_t i = 0; i < perlin.size(); i += 4) {
    // Components are stored as 0, 64 or 128, with 64 standing for zero and the others for the two
    // signs.
    for (int c = 0; c < 3; ++c) ASSERT_TRUE(perlin[i + c] == 0 || perlin[i + c] == 64 || perlin[i + c] == 128) << i;
    alphas.insert(perlin[i + 3]);
    int zeros = 0;
    for (int c = 0; c < 4; ++c) {
      ASSERT_TRUE(gradients[i + c] == 0 || gradients[i + c] == 64 || gradients[i + c] == 128) << i;
      // Adds the comparison as 0 or 1, counting the zero components among the four.
      zeros += gradients[i + c] == 64;
    }
    ASSERT_EQ(zeros, 1) << "each gradient has exactly one zero component";
  }
  // As many different values as a byte can hold, so none is missing.
  EXPECT_EQ(alphas.size(), 256u) << "a permutation of all 256 values";
  ZemShader_release(glass);
  ZemShader_release(withGradients);
}

// A client-owned texture whose owner deletes it in the GL context: the last
// release of its image enters a perform.
ZemImage ownedImage() {
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage without contents is enough, as the test never looks at the pixels.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  return ZemImage_makeClientOwned(
      texture, GL_RGBA, 2, 2,
      zem::test::deleteOwnedTexture, nullptr);
}

TEST(ShaderActivation, ReplacingAnImageWhileAnotherThreadDrawsTheShaderNeverDeadlocks) {
  // The drawer holds the GL context and waits for the shader; the setter must
  // not hold the shader while its release waits for the GL context.
  ZemShader shader = ZemShader_makeUnlitImageShader(ownedImage(), 1);
  ZemShader_retain(shader);
  std::atomic<bool> stop{false};
  // Enters and leaves the perform on each round, which gives the setter's releases a chance at the
  // GL context in between.
  std::thread drawer([&] {
    while (!stop) {
      ZemGlContext_perform([&](ZemGlContextRef context) {
        ZemGlProgram program{0, nullptr};
        // Here the thread holds the GL context and asks for the shader's lock, one half of the
        // possible deadlock.
        if (ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program)) {
          ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
        }
      });
    }
  });
  auto setter = std::async(std::launch::async, [&] {
    // Each replacement drops the last reference to the previous image, whose callback then needs
    // the GL context: the other half. Many rounds make it likely that the two threads meet at the
    // critical moment.
    for (int i = 0; i < 200; ++i) ZemShader_setUniform_ZemImage(shader, "texture", ownedImage());
  });
  if (setter.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    ADD_FAILURE() << "the setter and the drawer wait for each other";
    // A regular return is impossible after a deadlock: destroying the future and joining the
    // drawer would both wait forever. Leaving the process at once turns a hang into a failure.
    std::_Exit(1);
  }
  // The setter has finished by now; the drawer ends after its current round. The final release
  // comes after the join, since the drawer uses the shader until then.
  stop = true;
  drawer.join();
  ZemShader_release(shader);
}

}  // namespace
