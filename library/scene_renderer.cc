// The scene renderer's record, its lifecycle, the choice of camera and the
// projection, and the GPU copies of the drawn tree.

#include "library/scene_renderer.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/image_text.h"

// Keeps the record that a scene is drawn from: the tree handed over, the chosen camera with its
// matrices, and the vertex arrays and text shaders made for the tree. The setters swap a value
// under the renderer's lock, raise a flag for the next draw and let go of the old value after
// unlocking. Uploading walks the tree and a parallel tree of GPU records in step, sharing one
// vertex array among objects with the same mesh and shader. Cleanup repeats that walk, so it has
// to run while the tree it was built from is still retained.
#define SCENE_RENDERER_LOG(...) ZemLog("ZemSceneRenderer.cc", __LINE__, __func__, __VA_ARGS__)

namespace {

// Chooses the camera and fills the matrices. Values the record lets go of
// are added to `released` for the caller to release once it may.
void regenerateProjection(ZemSceneRenderer renderer, std::vector<ZemSceneObject> &released) {
  // Stays zeroed unless a search succeeds; without a tree or any camera in it the default camera
  // is used, so the code below has a camera to work with.
  ZemSceneObject camera{};
  bool found = false;
  if (renderer->rootSceneObjectValid) {
    found = ZemSceneObject_findCamera(renderer->rootSceneObject, renderer->cameraName, &camera);
    // A name no camera bears gives the first camera of any name.
    if (!found && !ZemText_isEmpty(renderer->cameraName))
      found = ZemSceneObject_findCamera(renderer->rootSceneObject, nullptr, &camera);
  }
  if (!found) camera = ZemSceneObject_makeDefaultCamera();

  float *m = renderer->projectionMatrix;
  // The casts keep the fraction: 1920 by 1080 gives about 1.78, where integer division would give
  // 1.
  const float a = static_cast<float>(renderer->viewportWidth) / static_cast<float>(renderer->viewportHeight);
  const float n = camera.cameraDistanceMin, f = camera.cameraDistanceMax;
  // Degrees become radians and are halved: a field of view of 90 gives tan(45°) = 1. It is a
  // lambda so that only the cameras with a field of view evaluate it.
  auto halfAngleTangent = [&] { return tanf(camera.cameraFieldOfView * 3.1415927f / 180.f * 0.5f); };
  switch (camera.type) {
    case ZemSceneObjectSubType_PerspectiveCamera: {
      // The field of view is horizontal: x is scaled by 1/t and y by a/t, so a wider viewport
      // shows less height, not more width. The matrix is column-major, and m[11] = -1 puts -z into
      // w for the perspective divide. With n = 1 and f = 3, m[10] is -2 and m[14] is -3: z = -1
      // gives -1/1 = -1 and z = -3 gives 3/3 = 1, the ends of GL's depth range.
      const float t = halfAngleTangent();
      memset(m, 0, sizeof renderer->projectionMatrix);
      m[0] = 1 / t;
      m[5] = a / t;
      m[10] = (f + n) / (n - f);
      m[11] = -1;
      m[14] = f * 2 * n / (n - f);
      break;
    }
    case ZemSceneObjectSubType_StereoCamera: {
      const float t = halfAngleTangent();
      const float d = camera.cameraIntraocularDistance, c = camera.cameraConfocalDistance;
      const float e = renderer->leftEye ? 1.f : -1.f;
      // Half the eye distance, scaled down from the confocal distance to the near plane by similar
      // triangles. With d = 2, c = 10 and n = 1 it is 0.1 for the left eye and -0.1 for the right.
      const float s = e * n * (d * 0.5f) / c;
      memset(m, 0, sizeof renderer->projectionMatrix);
      m[0] = 1 / t;
      m[5] = a / t;
      m[8] = (s + s) / (a * (n * t));
      m[10] = (f + n) / (n - f);
      m[11] = -1;
      // Moves the scene sideways by half the eye distance, against the eye's own offset: with d =
      // 2, +1 for the left eye and -1 for the right.
      m[12] = d * e * 0.5f;
      m[14] = f * 2 * n / (n - f);
      break;
    }
    case ZemSceneObjectSubType_OrthographicCamera: {
      // Half the visible width, so a camera width of 4 maps x = 2 to 1. Depth is linear here and w
      // stays 1: with n = 1 and f = 3, z = -1 gives 1 - 2 = -1 and z = -3 gives 3 - 2 = 1.
      const float h = camera.cameraWidth * 0.5f;
      memset(m, 0, sizeof renderer->projectionMatrix);
      m[0] = 1 / h;
      m[5] = a / h;
      m[10] = -2 / (f - n);
      m[14] = -(f + n) / (f - n);
      m[15] = 1;
      break;
    }
    case ZemSceneObjectSubType_FisheyeCamera:
      memset(m, 0, sizeof renderer->projectionMatrix);
      // The camera is passed along because renderer->camera still holds the previous one until the
      // end of this function.
      ZemSceneRendererTessil_generateFisheyeProjectionMatrix(renderer, camera, a);
      break;
    default:
      // The projection matrix keeps its earlier contents, while the camera and its inverse matrix
      // are still replaced below.
      SCENE_RENDERER_LOG("Unknown type %d", static_cast<int>(camera.type));
      break;
  }

  float cameraMatrix[16];
  // The inverse of the camera's placement takes world coordinates to camera coordinates.
  ZemTransform_getMatrix(camera.transform, cameraMatrix);
  ZemTransform_invertMatrix4x4(cameraMatrix, renderer->cameraMatrixInverse);

  // The record owns a reference to its camera. The new one is retained before the old one can be
  // released, so choosing the same camera again can't drop its last reference.
  ZemSceneObject_retain(camera);
  released.push_back(renderer->camera);
  renderer->camera = camera;
}

void releaseAll(const std::vector<ZemSceneObject> &objects) {
  for (const ZemSceneObject &object : objects) ZemSceneObject_release(object);
}

}  // namespace

// Needs a current GL context, since glGetString has no string to give without one. The hash is
// narrowed to 32 bits.
int32_t zem::scene_renderer::rendererId() {
  return static_cast<int32_t>(ZemRuntimeUtilities::hash(reinterpret_cast<const char *>(glGetString(GL_RENDERER))));
}

// ---- Lifecycle ------------------------------------------------------------------------------------

ZemSceneRenderer ZemSceneRenderer_make(float backingScaleFactor) {
  // The braces zero the plain members. Destruction relies on this: a false flag or a GL name of 0
  // marks what was never made.
  auto *renderer = new ZemSceneRendererInternal{};
  ZemRegisterF(renderer, ZemSceneRenderer_destroy, "ZemSceneRenderer.cc", __LINE__, __func__, "sceneRenderer");
  renderer->camera = ZemSceneObject_makeDefaultCamera();
  // Retained like any later camera, so replacing it and destroying the renderer need no special
  // case for the first one.
  ZemSceneObject_retain(renderer->camera);
  renderer->backingScaleFactor = backingScaleFactor;
  // GL calls need the context. The lock isn't taken, as nobody else has the renderer yet.
  ZemGlContext_perform([renderer](ZemGlContextRef context) {
    renderer->vignetteShader = nullptr;
    ZemSceneRendererTessil_init(renderer, context);
    renderer->glRendererId = zem::scene_renderer::rendererId();
  });
  return renderer;
}

void ZemSceneRenderer_destroy(void *record) {
  auto *renderer = static_cast<ZemSceneRendererInternal *>(record);
  // The GL context first, then the lock, as a render takes them; nobody else
  // holds the renderer any more, so neither is waited for long.
  ZemGlContext_perform([renderer](ZemGlContextRef context) {
    std::lock_guard<std::mutex> guard(renderer->lock);
    if (renderer->rootSceneObjectValid) {
      // Walks the tree's child lists, so it must come before the root is released further down.
      ZemSceneRenderer_cleanupSceneObjectsRecursively(renderer->rootSceneObject, &renderer->rootSceneObjectGpu,
                                                      context);
      // The records only borrow their vertex arrays from this map, so the arrays are deleted here,
      // once each, and not during the walk.
      ZemSceneRenderer_cleanupMeshShaderItems(renderer, context);
    }
    if (renderer->vignetteVertexArray) glDeleteVertexArrays(1, &renderer->vignetteVertexArray);
    ZemSceneRendererMultisampleBuffers &buffers = renderer->multisampleBuffers;
    GLuint renderbuffers[2] = {buffers.colorRenderbuffer, buffers.depthRenderbuffer};
    // GL ignores the name 0, so buffers that were never made need no check.
    glDeleteRenderbuffers(2, renderbuffers);
  });
  if (renderer->pendingRootSceneObjectValid) ZemSceneObject_release(renderer->pendingRootSceneObject);
  if (renderer->rootSceneObjectValid) {
    ZemSceneObject_release(renderer->rootSceneObject);
    ZemRelease(renderer->pointLights);
    ZemRelease(renderer->spotLights);
  }
  ZemRelease(renderer->cameraName);
  ZemSceneObject_release(renderer->camera);
  ZemShader_release(renderer->vignetteShader);
  // The guard ended with the lambda, so the mutex is unlocked when it is destroyed. Deleting also
  // runs the destructor of textShaders, which lets go of the cached text shaders.
  delete renderer;
}

void ZemSceneRenderer_setRootSceneObject(ZemSceneRenderer renderer, ZemSceneObject root) {
  if (!renderer) return;
  // Retained before the previous tree is released, so handing over the same tree twice doesn't
  // free it in between.
  ZemSceneObject_retain(root);
  ZemSceneObject previous{};
  bool hadPrevious;
  {
    std::lock_guard<std::mutex> guard(renderer->lock);
    // Only the pending slot changes; the tree being drawn and its GPU records stay as they are
    // until a draw. If A and then B are handed over between two draws, A is released without being
    // drawn.
    previous = renderer->pendingRootSceneObject;
    hadPrevious = renderer->pendingRootSceneObjectValid;
    renderer->pendingRootSceneObject = root;
    renderer->pendingRootSceneObjectValid = true;
    renderer->pendingRootSceneObjectChanged = true;
  }
  // Outside the lock: a last release may delete textures in the GL
  // context, which a render on another thread holds while it waits for the
  // lock.
  if (hadPrevious) ZemSceneObject_release(previous);
}

// The lock covers only the copying. The result carries no reference of its own, so a caller that
// keeps it past a later draw must retain it. Without a renderer or a drawn tree the result is
// zeroed, and `isValid` may be null.
ZemSceneObject ZemSceneRenderer_getRootSceneObject(ZemSceneRenderer renderer, bool *isValid) {
  ZemSceneObject root{};
  bool valid = false;
  if (renderer) {
    std::lock_guard<std::mutex> guard(renderer->lock);
    valid = renderer->rootSceneObjectValid;
    if (valid) root = renderer->rootSceneObject;
  }
  if (isValid) *isValid = valid;
  return root;
}

void ZemSceneRenderer_setCameraName(ZemSceneRenderer renderer, ZemText cameraName, ZemBoolean leftEye) {
  if (!renderer) return;
  ZemRetain(cameraName);
  ZemText previous;
  {
    // Swaps the name and eye together, so a render can't see one without the other. The matrices
    // aren't touched here; the flag leaves that to the next draw.
    std::lock_guard<std::mutex> guard(renderer->lock);
    previous = renderer->cameraName;
    renderer->cameraName = cameraName;
    renderer->leftEye = leftEye;
    renderer->cameraChanged = true;
  }
  // Released after unlocking, and after the new name was retained, so passing the current name
  // again is harmless.
  ZemRelease(previous);
}

void ZemSceneRenderer_regenerateProjectionMatrix(ZemSceneRenderer renderer, uint32_t width, uint32_t height) {
  if (!renderer) return;
  // Declared outside the locked block so that the old camera outlives the lock. This entry point
  // may run outside the GL context, where a last release under the lock could deadlock with a
  // render.
  std::vector<ZemSceneObject> released;
  {
    std::lock_guard<std::mutex> guard(renderer->lock);
    renderer->viewportWidth = width;
    renderer->viewportHeight = height;
    regenerateProjection(renderer, released);
  }
  releaseAll(released);
}

// Takes no lock because the caller already holds it, and the mutex can't be locked twice by one
// thread. Releasing under the lock is allowed here because the caller is already inside the GL
// context.
void ZemSceneRenderer_regenerateProjectionMatrixInternal(ZemSceneRenderer renderer) {
  std::vector<ZemSceneObject> released;
  regenerateProjection(renderer, released);
  releaseAll(released);
}

// ---- GPU copies ------------------------------------------------------------------------------------

void ZemSceneRenderer_uploadSceneObject(ZemSceneRenderer renderer, ZemSceneObject object,
                                        ZemSceneRendererInternal_object *record, ZemGlContextRef context,
                                        bool cacheVertexArray) {
  // vertexArray is not reset: the early returns below leave it as found, so the record should
  // arrive zeroed, as the recursive upload makes it.
  record->isRealSize = 0;
  record->shader = nullptr;
  if (object.type == ZemSceneObjectSubType_Text && !ZemText_isEmpty(object.text)) {
    record->isRealSize = 1;
    // One image per text and face, whatever its colour: the rows of a line
    // show one phrase in several colours.
    ZemPoint4d tint;
    ZemImage image = ZemImage_makeTextForTint(object.text, object.font, renderer->backingScaleFactor, &tint);
    record->shader = ZemShader_makeUnlitTintedImageShader(image, tint);
    // The record's own reference, given back by ZemSceneRenderer_cleanupSceneObjectsRecursively.
    ZemShader_retain(record->shader);
    // `object` is a copy, so the tree's own object keeps its shader.
    object.shader = record->shader;
  }

  ZemMesh mesh = object.mesh;
  ZemShader shader = object.shader;
  if (!mesh || mesh->submeshCount == 0 || !shader) return;

  // Attribute locations depend on the shader and buffers on the mesh, so a vertex array fits
  // exactly one pair. The key holds bare addresses without references, so an entry has meaning
  // only while both are alive.
  const std::pair<void *, void *> key{mesh, shader};
  if (cacheVertexArray) {
    auto found = renderer->meshShaderItems.find(key);
    if (found != renderer->meshShaderItems.end()) {
      record->vertexArray = found->second;
      return;
    }
  }

  // Only a mesh's first submesh is uploaded and drawn.
  const ZemSubmesh &submesh = mesh->submeshes[0];
  // The vertex array draws from the mesh's own GL buffers. A mesh that never
  // reached the GPU (a flattened tree) has none: name 0 would make GL read
  // its vertices and indices from client memory at address 0.
  const bool onGpu = submesh.gpuUpload.combinedBuffer && (!submesh.elementCount || submesh.gpuUpload.elementBuffer);
  if (!onGpu) {
    if (submesh.vertexCount)
      SCENE_RENDERER_LOG("Warning: A mesh of %u vertices that isn't uploaded is not drawn.", submesh.vertexCount);
    return;
  }
  int locations[5] = {-1, -1, -1, -1, -1};  // position, normal, tangent, bitangent, texture coordinate
  // A location still at -1 means the shader has no such attribute, which the loop below skips.
  ZemShader_getAttributeLocations(shader, submesh.elementAssemblyMethod, context, &locations[0], &locations[1],
                                  &locations[2], &locations[3], &locations[4]);

  GLuint vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  const ZemSubmeshGpuUpload &upload = submesh.gpuUpload;
  glBindBuffer(GL_ARRAY_BUFFER, upload.combinedBuffer);
  const auto stride = static_cast<GLsizei>(ZemSubmesh_getStride(submesh));
  // "position" is always enabled: a shader without it raises a GL error that
  // only the debug checks report.
  const GLuint position = static_cast<GLuint>(locations[0]);
  glEnableVertexAttribArray(position);
  glVertexAttribPointer(position, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
  const unsigned long offsets[4] = {upload.normalOffset, upload.tangentOffset, upload.bitangentOffset,
                                    upload.textureCoordinateOffset};
  for (int i = 0; i < 4; ++i) {
    // Position sits at offset 0, so 0 here means the mesh lacks the attribute. Position was
    // handled above, hence the shift by one: i = 3 pairs the texture coordinate offset with
    // locations[4].
    if (!offsets[i] || locations[i + 1] < 0) continue;
    const auto location = static_cast<GLuint>(locations[i + 1]);
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(offsets[i]));
  }
  // The element buffer binding is stored in the vertex array, so it is made while that is bound.
  if (submesh.elementCount) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, upload.elementBuffer);
  // The vertex array is unbound first, so later element buffer bindings can't alter it. The array
  // buffer can go afterwards, since each attribute pointer has already captured its buffer.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  record->vertexArray = vertexArray;
  // An uncached array is known only to the record, so deleting it falls to the caller.
  if (cacheVertexArray) renderer->meshShaderItems.emplace(key, vertexArray);
}

bool ZemSceneRenderer_makeChildRecords(ZemSceneObject object, ZemSceneRendererInternal_object *record) {
  if (!object.childObjects) return false;
  const uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  // An existing but empty child list still gets an array of its own.
  record->childObjects = static_cast<ZemSceneRendererInternal_object *>(
      calloc(count ? count : 1, sizeof(ZemSceneRendererInternal_object)));
  if (!record->childObjects) {
    SCENE_RENDERER_LOG("Error: Couldn't allocate the GPU copies of %llu child objects.",
                       static_cast<unsigned long long>(count));
    return false;
  }
  // Set only once the array exists. After a failure a zeroed record still counts 0 children, so
  // cleanup walks none.
  record->childObjectCount = count;
  return true;
}

void ZemSceneRenderer_uploadSceneObjectsRecursively(ZemSceneRenderer renderer, ZemSceneObject object,
                                                    ZemSceneRendererInternal_object *record,
                                                    ZemGlContextRef context) {
  *record = {};
  // The record was overwritten just before without freeing anything, so an old copy must be
  // cleaned up first. An object without a mesh gets no vertex array, but its children are still
  // visited.
  ZemSceneRenderer_uploadSceneObject(renderer, object, record, context, true);
  if (!ZemSceneRenderer_makeChildRecords(object, record)) return;
  const ZemSceneObject *children = ZemListGetData_ZemSceneObject(object.childObjects);
  for (uint64_t i = 0; i < record->childObjectCount; ++i)
    ZemSceneRenderer_uploadSceneObjectsRecursively(renderer, children[i], &record->childObjects[i], context);
}

void ZemSceneRenderer_cleanupSceneObjectsRecursively(ZemSceneObject object, ZemSceneRendererInternal_object *record,
                                                     ZemGlContextRef context) {
  // The object must be the one the record was uploaded from: the record's count drives the loop,
  // and index i must mean the same child in both.
  const ZemSceneObject *children = ZemListGetData_ZemSceneObject(object.childObjects);
  for (uint64_t i = 0; i < record->childObjectCount; ++i)
    ZemSceneRenderer_cleanupSceneObjectsRecursively(children[i], &record->childObjects[i], context);
  // Set only for text objects. The children were cleaned up before their array is freed.
  ZemShader_release(record->shader);
  free(record->childObjects);
  *record = {};
}

void ZemSceneRenderer_cleanupMeshShaderItems(ZemSceneRenderer renderer, ZemGlContextRef context) {
  // Records still hold these names afterwards, so they must not be drawn until they are uploaded
  // again.
  for (auto &[key, vertexArray] : renderer->meshShaderItems) glDeleteVertexArrays(1, &vertexArray);
  renderer->meshShaderItems.clear();
}

void ZemSceneRenderer_checkDataBounds(ZemGlContextRef context, ZemSubmesh submesh, int position) {
  // A shader without a position gives -1; attribute 0 is inspected instead.
  if (position < 0) position = 0;
  const auto attribute = static_cast<GLuint>(position);
  const ZemSubmeshGpuUpload &upload = submesh.gpuUpload;
  GLint enabled = 0;
  // Reads the state of the vertex array bound now, so the one to be checked must be bound on
  // entry. A disabled attribute or an unknown type ends the check; other findings are logged and
  // it goes on.
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  if (enabled != 1) {
    SCENE_RENDERER_LOG("Error: Vertex attrib array isn't enabled.");
    return;
  }
  GLint binding = 0;
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &binding);
  if (static_cast<GLuint>(binding) != upload.combinedBuffer)
    SCENE_RENDERER_LOG("Error: GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING (%d) doesn't match submesh's VBO (%d).", binding,
                       upload.combinedBuffer);
  GLint arrayBinding = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBinding);
  if (arrayBinding)
    SCENE_RENDERER_LOG("Error: GL_ARRAY_BUFFER_BINDING is %d (it should probably be 0, since we're using a VAO).",
                       arrayBinding);
  GLint elementBinding = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBinding);
  if (!elementBinding && submesh.elementCount)
    SCENE_RENDERER_LOG("Error: GL_ELEMENT_ARRAY_BUFFER_BINDING is 0 (it should be nonzero, since we're trying to "
                       "draw elements).");
  GLint bufferSize = 0;
  // The size can only be asked of a bound buffer. Binding GL_ARRAY_BUFFER doesn't change the
  // vertex array.
  glBindBuffer(GL_ARRAY_BUFFER, upload.combinedBuffer);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bufferSize);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (bufferSize < 4) SCENE_RENDERER_LOG("Error: combinedBuffer is unrealistically small (%d bytes).", bufferSize);

  GLint stride = 0, components = 0, type = 0;
  void *pointer = nullptr;
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_SIZE, &components);
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
  glGetVertexAttribPointerv(attribute, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
  // Both accepted types take 4 bytes, which componentBytes below relies on.
  if (type != GL_FLOAT && type != GL_UNSIGNED_INT) {
    char *name = ZemGl_stringForConstant(static_cast<GLenum>(type));
    SCENE_RENDERER_LOG("Error: Unknown combinedBuffer type %s.", name);
    free(name);
    return;
  }
  const int64_t componentBytes = 4;
  // GL reads a stride of 0 as tightly packed: 4 components make 16 bytes.
  if (stride == 0) stride = static_cast<GLint>(components * componentBytes);
  // Indices are 32 bits wide, so 6 elements need 24 bytes. The product is taken in 64 bits so that
  // it can't wrap.
  if (static_cast<uint64_t>(upload.elementBufferSize) != uint64_t{submesh.elementCount} * 4)
    SCENE_RENDERER_LOG("Error: elementBufferSize doesn't match elementCount.");

  // Without elements, the vertices 0 to vertexCount - 1 are drawn in order.
  int64_t smallest = 0, largest = static_cast<int64_t>(submesh.vertexCount) - 1;
  if (submesh.elementCount) {
    // The smaller of the two counts, so a wrong elementCount can't make the read run past the
    // recorded buffer size.
    const uint64_t available = std::min<uint64_t>(submesh.elementCount, upload.elementBufferSize / 4);
    std::vector<GLuint> indices(available);
    if (available) {
      // The copy target leaves the vertex array's element buffer binding undisturbed.
      glBindBuffer(GL_COPY_READ_BUFFER, upload.elementBuffer);
      glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(available * 4), indices.data());
      glBindBuffer(GL_COPY_READ_BUFFER, 0);
      smallest = INT64_MAX;
      largest = INT64_MIN;
      for (GLuint index : indices) {
        smallest = std::min<int64_t>(smallest, index);
        largest = std::max<int64_t>(largest, index);
      }
    }
  }
  // With a buffer bound, the attribute pointer is really a byte offset into it.
  const auto offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
  const int64_t start = offset + smallest * stride;
  // The end of the last vertex's attribute, not of its whole stride. With offset 16, stride 48, 4
  // components and indices 0 to 3, start is 16 and end is 16 + 144 + 16 = 176, so the buffer needs
  // at least 176 bytes.
  const int64_t end = offset + largest * stride + components * componentBytes;
  if (start < 0) SCENE_RENDERER_LOG("Error: start < 0");
  if (end < 0) SCENE_RENDERER_LOG("Error: end < 0");
  if (start > end) SCENE_RENDERER_LOG("Error: start > end");
  if (end > bufferSize) SCENE_RENDERER_LOG("Error: end > combinedBufferSize");
  _VGL(context, "ZemSceneRenderer.cc", __LINE__, "ZemSceneRenderer_checkDataBounds");
}
