#pragma once
// ZemSceneRenderer: draws a tree of scene objects with OpenGL into an image,
// a pooled shared surface, or its own buffer for a window to resolve.
//
// A caller makes one renderer per surface it draws, hands it trees
// (setRootSceneObject), tells it the target's size in pixels
// (regenerateProjectionMatrix) and renders as often as it likes. A handed
// tree is taken at the next draw: the renderer then builds its GPU copy (a
// vertex array per mesh and shader, an image quad per text object), taking
// over what the tree before had for the same mesh and shader or the same
// text and font, and keeps its lights and camera, so a frame of an unchanged
// tree costs one shader activation, one set of uniforms and one draw call
// per drawn object (none for a fully transparent image).
//
// A reference-counted heap value: made with count 0, the caller retains it;
// the heap service calls ZemSceneRenderer_destroy when the count reaches 0.
//
// Locking: `lock` guards the record. A render enters the GL context first
// and then takes `lock` for the whole of its work; nothing here waits for the
// GL context while holding `lock`, and no tree, camera or name is released
// with `lock` held outside the GL context (a last release may free meshes,
// which enters the GL context). A shader's own lock comes after `lock`.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "library/image.h"
#include "library/image_color_depth.h"
#include "library/scene_object.h"
#include "library/scene_text.h"
#include "library/shader.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/enumerations.h"

// The GPU copy of one scene object.
typedef struct ZemSceneRendererInternal_object {
  uint32_t vertexArray;  // 0: the object has no mesh with a submesh, or no shader
  uint32_t isRealSize;   // 1 for a text object with text
  ZemShader shader;      // retained; replaces the object's shader (a text object's image shader)
  uint64_t childObjectCount;
  struct ZemSceneRendererInternal_object *childObjects;  // in the order of the object's child list
} ZemSceneRendererInternal_object;

// The GL state a draw believes current.
typedef struct ZemSceneRendererGlState {
  bool depthMask;
  bool depthTest;
  bool culling;
  uint32_t cullFace;
  uint32_t blendSourceRGB;
  uint32_t blendDestinationRGB;
  uint32_t blendSourceAlpha;
  uint32_t blendDestinationAlpha;
  uint32_t blendEquationRGB;
  uint32_t blendEquationAlpha;
  bool sampleAlphaToCoverage;
  bool sampleAlphaToOne;
} ZemSceneRendererGlState;

// One entry of the draw's traversal stack.
typedef struct ZemSceneRenderer_treeRenderState {
  ZemSceneObject *sceneObject;
  ZemSceneRendererInternal_object *sceneObjectGpu;
  float modelviewMatrix[16];  // the parent's accumulated matrix
} ZemSceneRenderer_treeRenderState;

// The multisampled renderbuffers a renderer keeps between renders of the
// same size, sample count and formats (remaking them every frame costs more
// than the frame itself on a software rasteriser).
typedef struct ZemSceneRendererMultisampleBuffers {
  uint32_t colorRenderbuffer;
  uint32_t depthRenderbuffer;  // 0 when the last render had no depth
  uint32_t width;
  uint32_t height;
  int samples;
  uint32_t colorFormat;
  uint32_t depthFormat;
} ZemSceneRendererMultisampleBuffers;

namespace zem::scene_renderer {
// The image shaders of the drawn tree's text objects by text and font
// (each retained, the font's name too), kept for the trees that follow.
// A tree may hold thousands of texts, so a lookup goes through an index by
// the text's bytes and the font's exact members (underline, alignment); the
// name and the reals are compared within tolerance, so they can't be hashed
// and are checked on the few candidates. `entries` changes only through
// these members, which keep the index in step.
struct TextShaderCache {
  struct Entry {
    ZemText text;
    ZemFont font;
    ZemShader shader;
    bool used;
  };
  std::vector<Entry> entries;
  TextShaderCache() = default;
  TextShaderCache(const TextShaderCache &) = delete;
  TextShaderCache &operator=(const TextShaderCache &) = delete;
  // The earliest entry for this text whose font is equal, or null.
  Entry *find(ZemText text, ZemFont font);
  // Takes the entry (already retained) as the newest.
  void add(const Entry &entry);
  // Moves the entries not marked used to `unused`, the rest keeping their order.
  void takeUnused(std::vector<Entry> &unused);
  // Lets go of every entry (a last release may enter the GL context).
  void clear();
  ~TextShaderCache() { clear(); }

 private:
  struct Key {
    std::string_view text;  // the bytes of a retained entry's text
    ZemBoolean underline;
    ZemHorizontalAlignment alignment;
    bool operator==(const Key &) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key &key) const;
  };
  static Key keyOf(ZemText text, ZemFont font);
  void index(size_t position);
  // Positions in `entries`, ascending, of the entries with each key.
  std::unordered_map<Key, std::vector<size_t>, KeyHash> byKey;
};
}  // namespace zem::scene_renderer

struct ZemSceneRendererInternal {
  std::mutex lock;
  bool cameraChanged;
  uint32_t viewportWidth;   // 0 until the first regenerateProjectionMatrix
  uint32_t viewportHeight;
  float backingScaleFactor;
  ZemSceneObject pendingRootSceneObject;  // retained
  bool pendingRootSceneObjectValid;
  bool pendingRootSceneObjectChanged;
  ZemSceneObject rootSceneObject;  // retained
  bool rootSceneObjectValid;
  ZemSceneRendererInternal_object rootSceneObjectGpu;
  std::map<std::pair<void *, void *>, uint32_t> meshShaderItems;  // (mesh, shader) → vertex array
  ZemShader vignetteShader;                                        // retained
  uint32_t vignetteVertexArray;  // the shared unit quad, position at attribute 0
  float projectionMatrix[16];
  float cameraMatrixInverse[16];
  ZemText cameraName;  // retained; null: any camera
  ZemSceneObject camera;  // retained
  ZemBoolean leftEye;
  ZemColor ambientColor;
  float ambientBrightness;
  ZemList_ZemSceneObject pointLights;  // retained
  ZemList_ZemSceneObject spotLights;   // retained
  int32_t glRendererId;
  ZemSceneRendererGlState glState;

  ZemSceneRendererMultisampleBuffers multisampleBuffers;
  std::vector<ZemSceneRenderer_treeRenderState> traversal;  // reused by every draw

  // GPU copies kept from one tree to the next while their objects are the
  // same: the mesh buffers each cached vertex array was made from (a mesh
  // uploaded again gets a new one), and the text objects' image shaders.
  std::map<std::pair<void *, void *>, std::pair<uint32_t, uint32_t>> meshShaderBuffers;
  zem::scene_renderer::TextShaderCache textShaders;
};
typedef struct ZemSceneRendererInternal *ZemSceneRenderer;

extern "C" {

// ---- Lifecycle, camera and projection --------------------------------------------------------

ZemSceneRenderer ZemSceneRenderer_make(float backingScaleFactor);
// The heap service's deallocator; never called directly.
void ZemSceneRenderer_destroy(void *renderer);
// Retains `root` and lets go of the tree handed before; the next draw takes it.
void ZemSceneRenderer_setRootSceneObject(ZemSceneRenderer renderer, ZemSceneObject root);
// The tree last drawn (not retained), and whether there is one: a tree handed
// but not yet drawn is not returned.
ZemSceneObject ZemSceneRenderer_getRootSceneObject(ZemSceneRenderer renderer, bool *isValid);
// The camera to use is the first whose name contains `cameraName` (any camera
// for null); chosen again at the next draw.
void ZemSceneRenderer_setCameraName(ZemSceneRenderer renderer, ZemText cameraName, ZemBoolean leftEye);
void ZemSceneRenderer_regenerateProjectionMatrix(ZemSceneRenderer renderer, uint32_t width, uint32_t height);
// Chooses the camera and fills projectionMatrix and cameraMatrixInverse. The
// caller holds `lock` inside the GL context.
void ZemSceneRenderer_regenerateProjectionMatrixInternal(ZemSceneRenderer renderer);

// ---- GPU copies of the scene (inside the GL context, `lock` held) ------------------------------

void ZemSceneRenderer_uploadSceneObject(ZemSceneRenderer renderer, ZemSceneObject object,
                                        ZemSceneRendererInternal_object *record, ZemGlContextRef context,
                                        bool cacheVertexArray);
void ZemSceneRenderer_uploadSceneObjectsRecursively(ZemSceneRenderer renderer, ZemSceneObject object,
                                                    ZemSceneRendererInternal_object *record,
                                                    ZemGlContextRef context);
// Gives `record` an array of zeroed copies for the object's children (one
// even for an empty child list) and their count; false, after logging, when
// the object has no child list or no memory could be had.
bool ZemSceneRenderer_makeChildRecords(ZemSceneObject object, ZemSceneRendererInternal_object *record);
// Frees the copy of the object and its descendants, but not the vertex arrays.
void ZemSceneRenderer_cleanupSceneObjectsRecursively(ZemSceneObject object, ZemSceneRendererInternal_object *record,
                                                     ZemGlContextRef context);
void ZemSceneRenderer_cleanupMeshShaderItems(ZemSceneRenderer renderer, ZemGlContextRef context);
// Logs what is wrong with the bound vertex array and the submesh's buffers.
void ZemSceneRenderer_checkDataBounds(ZemGlContextRef context, ZemSubmesh submesh, int position);

// ---- Drawing -------------------------------------------------------------------------------------

// Takes a tree handed over since the last draw: its text images, textures
// and buffers are made. A software driver rasterises whatever is queued
// before it writes a texture, so a render does this before it clears its
// target, which is then filled in one pass instead of two. The caller holds
// `lock`.
void ZemSceneRenderer_prepare(ZemSceneRenderer renderer);
// Draws the tree into the bound framebuffer (preparing it first if that was
// not done). The caller holds `lock`.
void ZemSceneRenderer_draw(ZemSceneRenderer renderer);
// Writes the light index in decimal and then the suffix, with its NUL.
void ZemSceneRenderer_addUniformSuffix(char *position, int32_t lightIndex, const char *suffix);

// ---- Render targets ----------------------------------------------------------------------------

// Inside the GL context, without `lock` (taken here). `colour` 0 asks for a
// pooled texture; `depth` null asks for no depth. True when the scene was
// drawn; on false no texture the render took is left to the caller.
bool ZemSceneRenderer_renderInternal(ZemSceneRenderer renderer, ZemGlContextRef context, GLuint *colour,
                                     GLenum target, GLenum internalFormat, ZemMultisample multisample,
                                     GLuint *depth);
// A new image of the viewport size, and a depth image when `depthImage` is
// not null; both null when the render fails.
void ZemSceneRenderer_renderToImage(ZemSceneRenderer renderer, ZemImage *image, ZemImageColorDepth colorDepth,
                                    ZemMultisample multisample, ZemImage *depthImage);
// A new image of `root` at the size whose pixels are drawn only when first
// used (by a renderer of its own), for renders that are mostly measured, not
// looked at; null when no render of the size could be made.
ZemImage ZemSceneRenderer_renderToImageOnFirstUse(ZemSceneObject root, uint32_t width, uint32_t height,
                                                  ZemImageColorDepth colorDepth, ZemMultisample multisample);
// The pooled surface drawn into, or null.
ZemIoSurface ZemSceneRenderer_renderToIOSurface(ZemSceneRenderer renderer, ZemImageColorDepth colorDepth,
                                                ZemMultisample multisample, bool includeDepth);

// Draws the tree into the renderer's own colour buffer of the viewport size
// (multisampled when asked, without depth) and leaves it there for a window
// to resolve straight into itself: *renderbuffer is a renderbuffer of the
// shared context, valid until the next render of another size or format, or
// the renderer's end. False when nothing was drawn.
bool ZemSceneRenderer_renderToWindowBuffer(ZemSceneRenderer renderer, ZemImageColorDepth colorDepth,
                                           ZemMultisample multisample, uint32_t *renderbuffer, uint32_t *width,
                                           uint32_t *height);

// ---- Fisheye lens -------------------------------------------------------------------------------

void ZemSceneRendererTessil_init(ZemSceneRenderer renderer, ZemGlContextRef context);
void ZemSceneRendererTessil_generateFisheyeProjectionMatrix(ZemSceneRenderer renderer, ZemSceneObject camera,
                                                             float aspectRatio);
void ZemSceneRendererTessil_drawVignette(ZemSceneRenderer renderer, ZemGlContextRef context);

}  // extern "C"

namespace zem::scene_renderer {

// Stands in for the platform's renderer id inside the GL context: the same
// driver string gives the same id.
int32_t rendererId();

// Graphics memory a render needs: the target, its depth buffer, and 2.5
// times that per sample for the multisampled copy.
uint64_t graphicsMemoryNeed(uint32_t width, uint32_t height, unsigned bytesPerPixel, unsigned depthBytesPerPixel,
                            int samples);
// Whether depth textures attach as 2D textures whatever the colour target:
// the preference when there is one, otherwise true but for two GPUs whose
// drivers want them on the colour texture's target.
bool decideForce2DDepth(const int *preference, const char *glRenderer);
// The integer "force2DDepth" of the group [Preferences] in the key file at
// `path`; false when the file, the group or the key is missing or the value is
// not an integer.
bool readForce2DDepthPreference(const char *path, int *value);
// Where the editor's preferences live: preferences.ini in the "zem-editor"
// folder of the user's configuration folder. The caller frees it with g_free.
char *preferencesPath();
// The process-wide decision, made once at the first render.
bool force2DDepth();
// Replaces the graphics memory the device reports (0: ask the device). For tests.
void setMaximumTextureBytesForTesting(unsigned long bytes);

}  // namespace zem::scene_renderer
