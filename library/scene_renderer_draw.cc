// The scene renderer's draw: takes a newly handed tree, walks the drawn tree
// depth first and draws each object with its shader, the camera, the lights
// and the blend mode's GL state, then puts the GL state back.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "framework/render_counters.h"
#include "library/scene_renderer.h"

#define SCENE_RENDERER_LOG(...) ZemLog("ZemSceneRenderer.cc", __LINE__, __func__, __VA_ARGS__)

namespace {

constexpr int kMaximumLights = 20;  // the size of the light arrays of the lighting include

const ZemSceneRendererGlState kInitialGlState = {
    true,  false, true, GL_BACK, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD,
    GL_FUNC_ADD, false, false};

struct BlendState {
  bool depthTest;
  GLenum function[4];  // colour source, colour destination, alpha source, alpha destination
  GLenum equation[2];  // colour, alpha
};

// Every mode has a state of its own, so that no object inherits the blending
// of the one drawn before it; modes without a GL form of their own blend as
// the normal mode does, over what is there.
BlendState blendStateOf(ZemBlendMode mode) {
  switch (mode) {
    case ZemBlendMode_Normal:
      return {true, {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_FUNC_ADD, GL_FUNC_ADD}};
    case ZemBlendMode_Multiply:
      return {false, {GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_FUNC_ADD, GL_FUNC_ADD}};
    case ZemBlendMode_DarkerComponents:
      return {false, {GL_ONE, GL_ONE, GL_ONE, GL_ONE}, {GL_MIN, GL_FUNC_ADD}};
    case ZemBlendMode_LighterComponents:
      return {false, {GL_ZERO, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_MAX, GL_FUNC_ADD}};
    case ZemBlendMode_LinearDodge:
      return {false, {GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_FUNC_ADD, GL_FUNC_ADD}};
    case ZemBlendMode_Subtract:
      return {false, {GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD}};
    default:
      return {false, {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_FUNC_ADD, GL_FUNC_ADD}};
  }
}

void setCapability(GLenum capability, bool enabled) {
  if (enabled)
    glEnable(capability);
  else
    glDisable(capability);
}

// The uniform names of the light values, built once: "pointLights[3].range".
enum LightMember { kColor, kBrightness, kPosition, kDirection, kCone, kRange, kSharpness, kLightMemberCount };
struct LightUniformNames {
  char point[kMaximumLights][kLightMemberCount][32];
  char spot[kMaximumLights][kLightMemberCount][32];
};
const LightUniformNames &lightUniformNames() {
  static LightUniformNames names;
  static std::once_flag once;
  std::call_once(once, [] {
    static const char *const suffixes[kLightMemberCount] = {"].color", "].brightness", "].position", "].direction",
                                                            "].cone",  "].range",      "].sharpness"};
    for (int i = 0; i < kMaximumLights; ++i) {
      for (int member = 0; member < kLightMemberCount; ++member) {
        strcpy(names.point[i][member], "pointLights[");
        ZemSceneRenderer_addUniformSuffix(names.point[i][member] + strlen("pointLights["), i, suffixes[member]);
        strcpy(names.spot[i][member], "spotLights[");
        ZemSceneRenderer_addUniformSuffix(names.spot[i][member] + strlen("spotLights["), i, suffixes[member]);
      }
    }
  });
  return names;
}

// A light's values as the shaders take them.
struct LightValues {
  float color[4];  // premultiplied
  float brightness;
  ZemPoint3d position;
  ZemPoint3d direction;
  float cone, range, sharpness;
};

void premultiplied(ZemColor color, float *out) {
  out[0] = color.r * color.a;
  out[1] = color.g * color.a;
  out[2] = color.b * color.a;
  out[3] = color.a;
}

// What every object of one draw receives alike.
struct DrawValues {
  bool fisheye;
  float aspectRatio;
  float viewportSize[2];
  ZemPoint3d cameraPosition;
  float ambientColor[4];
  uint64_t pointLightCount, spotLightCount;
  std::array<LightValues, kMaximumLights> pointLights, spotLights;
};

uint64_t gatherLights(ZemList_ZemSceneObject lights, std::array<LightValues, kMaximumLights> &out) {
  const uint64_t count = ZemListGetCount_ZemSceneObject(lights);
  const ZemSceneObject *objects = ZemListGetData_ZemSceneObject(lights);
  for (uint64_t i = 0; i < std::min<uint64_t>(count, kMaximumLights); ++i) {
    const ZemSceneObject &light = objects[i];
    LightValues &values = out[i];
    premultiplied(light.lightColor, values.color);
    values.brightness = light.lightBrightness;
    values.position = light.transform.translation;
    values.direction = ZemTransform_getDirection(light.transform);
    values.cone = light.lightCone;
    values.range = light.lightRange;
    values.sharpness = light.lightSharpness;
  }
  return count;
}

void setLightUniforms(const ZemGlProgram &program, const char *countName, uint64_t count,
                      const std::array<LightValues, kMaximumLights> &lights, const char (*names)[kLightMemberCount][32],
                      bool spot) {
  const GLint countLocation = ZemGlProgram_getUniformLocation(program.programName, program.handle, countName);
  if (countLocation == -1) return;
  glUniform1i(countLocation, static_cast<GLint>(std::min<uint64_t>(count, INT32_MAX)));
  auto location = [&](int i, LightMember member) {
    return ZemGlProgram_getUniformLocation(program.programName, program.handle, names[i][member]);
  };
  for (int i = 0; i < static_cast<int>(std::min<uint64_t>(count, kMaximumLights)); ++i) {
    const LightValues &light = lights[static_cast<size_t>(i)];
    glUniform4fv(location(i, kColor), 1, light.color);
    glUniform1f(location(i, kBrightness), light.brightness);
    glUniform3f(location(i, kPosition), light.position.x, light.position.y, light.position.z);
    if (spot) {
      glUniform3f(location(i, kDirection), light.direction.x, light.direction.y, light.direction.z);
      glUniform1f(location(i, kCone), light.cone);
    }
    glUniform1f(location(i, kRange), light.range);
    glUniform1f(location(i, kSharpness), light.sharpness);
  }
}

using MeshShaderKey = std::pair<void *, void *>;

std::pair<uint32_t, uint32_t> buffersOf(ZemMesh mesh) {
  const ZemSubmeshGpuUpload &upload = mesh->submeshes[0].gpuUpload;
  return {upload.combinedBuffer, upload.elementBuffer};
}

// The GPU copy of one object of a new tree: what the tree before had for the
// same mesh and shader, or the same text in the same font, is taken over;
// the rest is made. `used` gets the vertex arrays the tree draws with.
void uploadKeepingCopies(ZemSceneRenderer renderer, ZemSceneObject object, ZemSceneRendererInternal_object *record,
                         ZemGlContextRef context, std::set<MeshShaderKey> &used) {
  *record = {};
  bool kept = false;
  if (object.type == ZemSceneObjectSubType_Text && !ZemText_isEmpty(object.text)) {
    zem::scene_renderer::TextShaderCache::Entry *hit = renderer->textShaders.find(object.text, object.font);
    if (hit) {
      // The same image shader: only its vertex array is looked up.
      ZemSceneObject drawn = object;
      drawn.type = ZemSceneObjectSubType_Mesh;
      drawn.shader = hit->shader;
      drawn.text = nullptr;
      ZemSceneRenderer_uploadSceneObject(renderer, drawn, record, context, true);
      record->isRealSize = 1;
      record->shader = hit->shader;
      ZemShader_retain(hit->shader);
      hit->used = true;
      kept = true;
    } else {
      ZemSceneRenderer_uploadSceneObject(renderer, object, record, context, true);
      if (record->shader) {
        ZemRetain(object.text);
        ZemRetain(object.font.fontName);
        ZemShader_retain(record->shader);
        renderer->textShaders.add({object.text, object.font, record->shader, true});
      }
    }
  } else {
    if (object.mesh && object.mesh->submeshCount && object.shader)
      kept = renderer->meshShaderItems.count({object.mesh, object.shader}) != 0;
    ZemSceneRenderer_uploadSceneObject(renderer, object, record, context, true);
  }
  if (record->vertexArray || record->shader)
    zem::countRender(kept ? &zem::RenderCounters::objectsKept : &zem::RenderCounters::objectUploads);
  if (record->vertexArray) {
    const MeshShaderKey key{object.mesh, record->shader ? record->shader : object.shader};
    used.insert(key);
    renderer->meshShaderBuffers.emplace(key, buffersOf(object.mesh));
  }

  if (!ZemSceneRenderer_makeChildRecords(object, record)) return;
  const ZemSceneObject *children = ZemListGetData_ZemSceneObject(object.childObjects);
  for (uint64_t i = 0; i < record->childObjectCount; ++i)
    uploadKeepingCopies(renderer, children[i], &record->childObjects[i], context, used);
}

// Whether every fragment the shader makes is discarded: an image shader
// whose alpha leaves no sample visible (a fully transparent image layer),
// which neither blends nor writes depth, whatever the blend mode.
bool drawsNothing(ZemShader shader) {
  if (!shader->name || (strcmp(shader->name, "Image Shader (Unlit)") != 0 &&
                        strcmp(shader->name, "Image Shader (GL_TEXTURE_RECTANGLE)") != 0))
    return false;
  ZemReal alpha = 1;
  // The shaders discard what is below half a step of 8-bit alpha; a sample
  // has at most alpha 1, so the uniform alone decides.
  return ZemShader_getUniform_ZemReal(shader, "alpha", &alpha) && static_cast<float>(alpha) < 0.5f / 255.f;
}

// Takes the handed tree: builds its copy from what the previous one had and
// what is new, then lets go of the previous copy and what only it used.
// The previous tree is held until then, so no mesh or shader of it can be
// freed and its address taken by a new one while the caches name it.
void takePendingTree(ZemSceneRenderer renderer, ZemGlContextRef context) {
  // A cached vertex array draws from the buffers its mesh had then.
  for (auto it = renderer->meshShaderItems.begin(); it != renderer->meshShaderItems.end();) {
    auto made = renderer->meshShaderBuffers.find(it->first);
    if (made == renderer->meshShaderBuffers.end() || made->second != buffersOf(static_cast<ZemMesh>(it->first.first))) {
      glDeleteVertexArrays(1, &it->second);
      if (made != renderer->meshShaderBuffers.end()) renderer->meshShaderBuffers.erase(made);
      it = renderer->meshShaderItems.erase(it);
    } else {
      ++it;
    }
  }
  for (auto &entry : renderer->textShaders.entries) entry.used = false;

  const bool hadTree = renderer->rootSceneObjectValid;
  const ZemSceneObject previous = renderer->rootSceneObject;
  ZemSceneRendererInternal_object previousGpu = renderer->rootSceneObjectGpu;
  ZemList_ZemSceneObject previousPointLights = renderer->pointLights, previousSpotLights = renderer->spotLights;

  renderer->rootSceneObject = renderer->pendingRootSceneObject;
  ZemSceneObject_retain(renderer->rootSceneObject);
  std::set<MeshShaderKey> used;
  uploadKeepingCopies(renderer, renderer->rootSceneObject, &renderer->rootSceneObjectGpu, context, used);

  // What the new tree does not draw with goes.
  for (auto it = renderer->meshShaderItems.begin(); it != renderer->meshShaderItems.end();) {
    if (used.count(it->first)) {
      ++it;
      continue;
    }
    glDeleteVertexArrays(1, &it->second);
    renderer->meshShaderBuffers.erase(it->first);
    it = renderer->meshShaderItems.erase(it);
  }
  std::vector<zem::scene_renderer::TextShaderCache::Entry> unused;
  renderer->textShaders.takeUnused(unused);
  if (hadTree) {
    ZemSceneRenderer_cleanupSceneObjectsRecursively(previous, &previousGpu, context);
    // Inside the GL context, whose lock is recursive, so a last release that
    // deletes textures does not wait for anyone.
    ZemSceneObject_release(previous);
    ZemRelease(previousPointLights);
    ZemRelease(previousSpotLights);
  }
  for (auto &entry : unused) {
    ZemShader_release(entry.shader);
    ZemRelease(entry.font.fontName);
    ZemRelease(entry.text);
  }
  ZemSceneObject_findLights(renderer->rootSceneObject, &renderer->ambientColor, &renderer->ambientBrightness,
                            &renderer->pointLights, &renderer->spotLights);
  ZemRetain(renderer->pointLights);
  ZemRetain(renderer->spotLights);
  renderer->rootSceneObjectValid = true;
  renderer->cameraChanged = true;
  renderer->pendingRootSceneObjectChanged = false;
}

// The values every object's program takes: matrices, camera, viewport,
// ambient light and lights. A real-size object is placed by its `image`.
void setObjectUniforms(ZemSceneRenderer renderer, const ZemGlProgram &program, const DrawValues &values,
                       const ZemSceneObject &object, const ZemSubmesh &submesh, ZemImage image,
                       const float *objectMatrix) {
  auto location = [&](const char *name) {
    return ZemGlProgram_getUniformLocation(program.programName, program.handle, name);
  };
  GLint found;
  glUniformMatrix4fv(location("projectionMatrix"), 1, GL_FALSE, renderer->projectionMatrix);
  if ((found = location("useFisheyeProjection")) != -1) glUniform1i(found, values.fisheye ? 1 : 0);
  if (image) {
    // A submesh that lives only on the GPU has no first position to read:
    // it is taken as centred, as the unit quads are.
    const double firstVertexX = submesh.positions && submesh.vertexCount ? submesh.positions[0].x : -0.5;
    float billboard[16];
    ZemTransform_getBillboardMatrix(image->pixelsWide, image->pixelsHigh, image->scaleFactor,
                                    object.preservePhysicalSize, objectMatrix[12], objectMatrix[13],
                                    renderer->viewportWidth, renderer->viewportHeight, renderer->backingScaleFactor,
                                    firstVertexX, billboard);
    glUniformMatrix4fv(location("modelviewMatrix"), 1, GL_FALSE, billboard);
  } else {
    glUniformMatrix4fv(location("modelviewMatrix"), 1, GL_FALSE, objectMatrix);
  }
  if ((found = location("cameraMatrixInverse")) != -1)
    glUniformMatrix4fv(found, 1, GL_FALSE, renderer->cameraMatrixInverse);
  if ((found = location("cameraPosition")) != -1)
    glUniform3f(found, values.cameraPosition.x, values.cameraPosition.y, values.cameraPosition.z);
  if ((found = location("aspectRatio")) != -1) glUniform1f(found, values.aspectRatio);
  if ((found = location("viewportSize")) != -1) glUniform2f(found, values.viewportSize[0], values.viewportSize[1]);
  if ((found = location("ambientColor")) != -1) glUniform4fv(found, 1, values.ambientColor);
  if ((found = location("ambientBrightness")) != -1) glUniform1f(found, renderer->ambientBrightness);
  const LightUniformNames &names = lightUniformNames();
  setLightUniforms(program, "pointLightCount", values.pointLightCount, values.pointLights, names.point, false);
  setLightUniforms(program, "spotLightCount", values.spotLightCount, values.spotLights, names.spot, true);
}

// Depth writes, alpha to coverage and the blend mode's state, each changed
// only when the object before left it otherwise.
void applyBlendState(ZemSceneRendererGlState &state, ZemShader shader, ZemBlendMode blendMode) {
  const bool depthMask = !shader->isTransparent;
  if (state.depthMask != depthMask) {
    glDepthMask(depthMask ? GL_TRUE : GL_FALSE);
    state.depthMask = depthMask;
  }
  const bool coverage = shader->useAlphaAsCoverage;
  if (state.sampleAlphaToCoverage != coverage) {
    setCapability(GL_SAMPLE_ALPHA_TO_COVERAGE, coverage);
    state.sampleAlphaToCoverage = coverage;
  }
  if (state.sampleAlphaToOne != coverage) {
    setCapability(GL_SAMPLE_ALPHA_TO_ONE, coverage);
    state.sampleAlphaToOne = coverage;
  }

  const BlendState blend = blendStateOf(blendMode);
  if (state.depthTest != blend.depthTest) {
    setCapability(GL_DEPTH_TEST, blend.depthTest);
    state.depthTest = blend.depthTest;
  }
  if (state.blendSourceRGB != blend.function[0] || state.blendDestinationRGB != blend.function[1] ||
      state.blendSourceAlpha != blend.function[2] || state.blendDestinationAlpha != blend.function[3]) {
    glBlendFuncSeparate(blend.function[0], blend.function[1], blend.function[2], blend.function[3]);
    state.blendSourceRGB = blend.function[0];
    state.blendDestinationRGB = blend.function[1];
    state.blendSourceAlpha = blend.function[2];
    state.blendDestinationAlpha = blend.function[3];
  }
  if (state.blendEquationRGB != blend.equation[0] || state.blendEquationAlpha != blend.equation[1]) {
    glBlendEquationSeparate(blend.equation[0], blend.equation[1]);
    state.blendEquationRGB = blend.equation[0];
    state.blendEquationAlpha = blend.equation[1];
  }
}

// Draws the submesh from its vertex array, with its own values and face
// culling.
void drawSubmesh(ZemSceneRendererGlState &state, const ZemGlProgram &program, ZemShader shader,
                 const ZemSubmesh &submesh, GLuint vertexArray, ZemGlContextRef context, bool debug,
                 int positionLocation) {
  glBindVertexArray(vertexArray);
  const GLenum mode = ZemSubmesh_getGlMode(submesh);
  GLint found;
  if ((found = ZemGlProgram_getUniformLocation(program.programName, program.handle, "hasTextureCoordinates")) != -1)
    glUniform1i(found, submesh.gpuUpload.textureCoordinateOffset ? 1 : 0);
  if ((found = ZemGlProgram_getUniformLocation(program.programName, program.handle, "primitiveHalfSize")) != -1)
    glUniform1f(found, static_cast<float>(submesh.primitiveSize * 0.5));

  const bool culling = submesh.faceCullingMode != 0 && !shader->isTransparent;
  if (state.culling != culling) {
    setCapability(GL_CULL_FACE, culling);
    state.culling = culling;
  }
  if (culling && state.cullFace != submesh.faceCullingMode) {
    glCullFace(submesh.faceCullingMode);
    state.cullFace = submesh.faceCullingMode;
  }

  if (debug) {
    _VGL(context, "ZemSceneRenderer.cc", __LINE__, "ZemSceneRenderer_drawSceneObject");
    ZemSceneRenderer_checkDataBounds(context, submesh, positionLocation);
  }

  const unsigned long count = ZemSubmesh_getCompleteElementCount(submesh);
  if (submesh.elementCount)
    glDrawElements(mode, static_cast<GLsizei>(count), GL_UNSIGNED_INT, nullptr);
  else if (submesh.vertexCount)
    glDrawArrays(mode, 0, static_cast<GLsizei>(count));
  zem::countRender(&zem::RenderCounters::drawCalls);
  glBindVertexArray(0);
}

void drawSceneObject(ZemSceneRenderer renderer, ZemGlContextRef context, const DrawValues &values,
                     const ZemSceneObject &object, const ZemSceneRendererInternal_object &gpu,
                     const float *objectMatrix, bool debug) {
  ZemMesh mesh = object.mesh;
  ZemShader shader = gpu.shader ? gpu.shader : object.shader;
  const bool realSize = gpu.isRealSize || object.isRealSize;
  // Without a vertex array (a mesh not on the GPU) there is nothing to draw from.
  if (!mesh || mesh->submeshCount == 0 || !shader || !gpu.vertexArray) return;
  if (drawsNothing(shader)) {
    zem::countRender(&zem::RenderCounters::objectsSkipped);
    return;
  }
  const ZemSubmesh &submesh = mesh->submeshes[0];

  // Only a real-size object needs its image, to size itself by.
  ZemImage image = realSize ? ZemShader_getUniform_ZemImage(shader, "texture") : nullptr;
  if (realSize && !image) return;

  int positionLocation = 0;
  if (debug)
    ZemShader_getAttributeLocations(shader, submesh.elementAssemblyMethod, context, &positionLocation, nullptr,
                                    nullptr, nullptr, nullptr);

  ZemGlProgram program{0, nullptr};
  if (!ZemShader_activate(shader, submesh.elementAssemblyMethod, context, &program)) {
    ZemLog("ZemSceneRenderer.cc", __LINE__, "ZemSceneRenderer_drawSceneObject", "Shader activation failed.");
    ZemImage_release(image);
    return;
  }
  setObjectUniforms(renderer, program, values, object, submesh, image, objectMatrix);
  applyBlendState(renderer->glState, shader, object.blendMode);
  drawSubmesh(renderer->glState, program, shader, submesh, gpu.vertexArray, context, debug, positionLocation);
  ZemShader_deactivate(shader, submesh.elementAssemblyMethod, context);
  ZemImage_release(image);
}

// Puts back every state the draw changed, in the order of the state record.
void restoreGlState(ZemSceneRendererGlState &state) {
  const ZemSceneRendererGlState &initial = kInitialGlState;
  if (state.depthMask != initial.depthMask) glDepthMask(initial.depthMask ? GL_TRUE : GL_FALSE);
  if (state.depthTest != initial.depthTest) setCapability(GL_DEPTH_TEST, initial.depthTest);
  if (state.culling != initial.culling) setCapability(GL_CULL_FACE, initial.culling);
  if (state.cullFace != initial.cullFace) glCullFace(initial.cullFace);
  if (state.blendSourceRGB != initial.blendSourceRGB || state.blendDestinationRGB != initial.blendDestinationRGB ||
      state.blendSourceAlpha != initial.blendSourceAlpha ||
      state.blendDestinationAlpha != initial.blendDestinationAlpha)
    glBlendFuncSeparate(initial.blendSourceRGB, initial.blendDestinationRGB, initial.blendSourceAlpha,
                        initial.blendDestinationAlpha);
  if (state.blendEquationRGB != initial.blendEquationRGB || state.blendEquationAlpha != initial.blendEquationAlpha)
    glBlendEquationSeparate(initial.blendEquationRGB, initial.blendEquationAlpha);
  if (state.sampleAlphaToCoverage != initial.sampleAlphaToCoverage)
    setCapability(GL_SAMPLE_ALPHA_TO_COVERAGE, initial.sampleAlphaToCoverage);
  if (state.sampleAlphaToOne != initial.sampleAlphaToOne)
    setCapability(GL_SAMPLE_ALPHA_TO_ONE, initial.sampleAlphaToOne);
  state = initial;
}

}  // namespace

size_t zem::scene_renderer::TextShaderCache::KeyHash::operator()(const Key &key) const {
  size_t hash = std::hash<std::string_view>()(key.text);
  hash ^= (static_cast<size_t>(key.alignment) * 2 + (key.underline ? 1 : 0)) * 0x9e3779b97f4a7c15ull;
  return hash;
}

zem::scene_renderer::TextShaderCache::Key zem::scene_renderer::TextShaderCache::keyOf(ZemText text, ZemFont font) {
  return {std::string_view(text), font.underline, font.alignment};
}

void zem::scene_renderer::TextShaderCache::index(size_t position) {
  const Entry &entry = entries[position];
  byKey[keyOf(entry.text, entry.font)].push_back(position);
}

zem::scene_renderer::TextShaderCache::Entry *zem::scene_renderer::TextShaderCache::find(ZemText text, ZemFont font) {
  auto found = byKey.find(keyOf(text, font));
  if (found == byKey.end()) return nullptr;
  for (size_t position : found->second) {
    zem::countRender(&zem::RenderCounters::textFontsCompared);
    if (ZemFont_areEqual(entries[position].font, font)) return &entries[position];
  }
  return nullptr;
}

void zem::scene_renderer::TextShaderCache::add(const Entry &entry) {
  entries.push_back(entry);
  index(entries.size() - 1);
}

void zem::scene_renderer::TextShaderCache::takeUnused(std::vector<Entry> &unused) {
  auto kept = std::stable_partition(entries.begin(), entries.end(), [](const Entry &entry) { return entry.used; });
  if (kept == entries.end()) return;
  unused.insert(unused.end(), kept, entries.end());
  entries.erase(kept, entries.end());
  // Positions moved and keys may name texts just let go: index afresh.
  byKey.clear();
  for (size_t position = 0; position < entries.size(); ++position) index(position);
}

void zem::scene_renderer::TextShaderCache::clear() {
  byKey.clear();
  std::vector<Entry> gone;
  gone.swap(entries);
  for (auto &entry : gone) {
    ZemShader_release(entry.shader);
    ZemRelease(entry.font.fontName);
    ZemRelease(entry.text);
  }
}

void ZemSceneRenderer_addUniformSuffix(char *position, int32_t lightIndex, const char *suffix) {
  // Light indices run from 0 to 19; larger ones are written in full too.
  const int written = snprintf(position, 12, "%d", lightIndex);
  strcpy(position + written, suffix);
}

void ZemSceneRenderer_prepare(ZemSceneRenderer renderer) {
  if (!renderer || !renderer->pendingRootSceneObjectChanged ||
      (!renderer->pendingRootSceneObjectValid && !renderer->rootSceneObjectValid))
    return;
  ZemGlContext_perform([renderer](ZemGlContextRef context) {
    // What the uploads bind is put back: the caller may have bound its target.
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    takePendingTree(renderer, context);
    ZemSceneRenderer_regenerateProjectionMatrixInternal(renderer);
    renderer->cameraChanged = false;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  });
}

void ZemSceneRenderer_draw(ZemSceneRenderer renderer) {
  if (!renderer || (!renderer->pendingRootSceneObjectValid && !renderer->rootSceneObjectValid)) return;
  ZemSceneRenderer_prepare(renderer);
  ZemGlContext_perform([renderer](ZemGlContextRef context) {
    if (renderer->cameraChanged) ZemSceneRenderer_regenerateProjectionMatrixInternal(renderer);
    renderer->cameraChanged = false;
    renderer->glState = kInitialGlState;
    const bool debug = ZemIsDebugEnabled();

    DrawValues values;
    values.fisheye = renderer->camera.type == ZemSceneObjectSubType_FisheyeCamera;
    values.aspectRatio = static_cast<float>(renderer->viewportWidth) / static_cast<float>(renderer->viewportHeight);
    values.viewportSize[0] = static_cast<float>(renderer->viewportWidth);
    values.viewportSize[1] = static_cast<float>(renderer->viewportHeight);
    values.cameraPosition = renderer->camera.transform.translation;
    premultiplied(renderer->ambientColor, values.ambientColor);
    values.pointLightCount = gatherLights(renderer->pointLights, values.pointLights);
    values.spotLightCount = gatherLights(renderer->spotLights, values.spotLights);

    std::vector<ZemSceneRenderer_treeRenderState> &stack = renderer->traversal;
    stack.clear();
    stack.push_back({&renderer->rootSceneObject, &renderer->rootSceneObjectGpu, {}});
    ZemTransform_getMatrix(ZemTransform_makeIdentity(), stack.back().modelviewMatrix);
    while (!stack.empty()) {
      const ZemSceneRenderer_treeRenderState entry = stack.back();
      stack.pop_back();
      const ZemSceneObject &object = *entry.sceneObject;
      float own[16], matrix[16];
      ZemTransform_getMatrix(object.transform, own);
      ZemTransform_multiplyMatrices4x4(own, entry.modelviewMatrix, matrix);  // parent × own
      drawSceneObject(renderer, context, values, object, *entry.sceneObjectGpu, matrix, debug);

      // Children last to first, so that the first is drawn next and each
      // subtree is finished before its next sibling.
      ZemSceneObject *children = const_cast<ZemSceneObject *>(ZemListGetData_ZemSceneObject(object.childObjects));
      const uint64_t count =
          std::min<uint64_t>(entry.sceneObjectGpu->childObjectCount, ZemListGetCount_ZemSceneObject(object.childObjects));
      for (uint64_t i = count; i-- > 0;) {
        stack.push_back({&children[i], &entry.sceneObjectGpu->childObjects[i], {}});
        memcpy(stack.back().modelviewMatrix, matrix, sizeof matrix);
      }
    }

    restoreGlState(renderer->glState);
    if (values.fisheye) ZemSceneRendererTessil_drawVignette(renderer, context);
    glFlush();

    if (debug) {
      const int32_t id = zem::scene_renderer::rendererId();
      if (id != renderer->glRendererId) {
        SCENE_RENDERER_LOG("OpenGL context %p's renderer changed to %s", static_cast<void *>(context),
                           reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
        renderer->glRendererId = id;
      }
    }
  });
}
