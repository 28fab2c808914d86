#include "node/render.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/heap.h"
#include "framework/render_counters.h"
#include "type/contract.h"
#include "type/transform2d.h"

using zem::node::RenderImageContext;
using zem::node::RenderWindowContext;

namespace {

RenderWindowContext *windowContext(void *context) { return static_cast<RenderWindowContext *>(context); }

// The root a layer list is drawn as: one group, unmoved.
ZemSceneObject rootOf(ZemList_ZemLayer layers) {
  return ZemLayer_makeGroup(layers, ZemTransform2d_makeIdentity()).sceneObject;
}

// Runs `work` on the renderer queue inside the GL context, in that order.
// Without GL at all the perform runs nothing; `work` then runs on the queue
// alone (there is no renderer then, so nothing it does needs the context).
template <typename Work>
void onRendererQueue(RenderWindowContext *context, const Work &work) {
  bool ran = false;
  ZemGlContext_perform([&](ZemGlContextRef) {
    ran = true;
    zem::dispatch::sync(context->rendererQueue, work);
  });
  if (!ran) zem::dispatch::sync(context->rendererQueue, work);
}

bool sameText(ZemText a, ZemText b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return strcmp(a, b) == 0;
}

// Whether two trees draw the same picture: the same kinds, placements,
// meshes, shaders, texts and fonts, cameras and lights, all the way down.
// Meshes and shaders are compared by identity: nothing changes them once
// they are in a tree, and the older tree is still held, so a new one can't
// have taken a freed one's address.
bool drawsTheSame(const ZemSceneObject &a, const ZemSceneObject &b) {
  if (a.type != b.type || a.mesh != b.mesh || a.shader != b.shader || a.isRealSize != b.isRealSize ||
      a.preservePhysicalSize != b.preservePhysicalSize || a.blendMode != b.blendMode)
    return false;
  float ma[16], mb[16];
  ZemTransform_getMatrix(a.transform, ma);
  ZemTransform_getMatrix(b.transform, mb);
  if (memcmp(ma, mb, sizeof ma) != 0) return false;
  // Cameras and lights: every field from the field of view to the light's sharpness.
  const auto *from = reinterpret_cast<const char *>(&a.cameraFieldOfView);
  const auto *to = reinterpret_cast<const char *>(&a.lightSharpness) + sizeof a.lightSharpness;
  if (memcmp(from, &b.cameraFieldOfView, static_cast<size_t>(to - from)) != 0) return false;
  if (!sameText(a.name, b.name)) return false;
  if (a.type == ZemSceneObjectSubType_Text && (!sameText(a.text, b.text) || !ZemFont_areEqual(a.font, b.font)))
    return false;
  const uint64_t count = ZemListGetCount_ZemSceneObject(a.childObjects);
  if (count != ZemListGetCount_ZemSceneObject(b.childObjects) || !a.childObjects != !b.childObjects) return false;
  const ZemSceneObject *ca = ZemListGetData_ZemSceneObject(a.childObjects);
  const ZemSceneObject *cb = ZemListGetData_ZemSceneObject(b.childObjects);
  for (uint64_t i = 0; i < count; ++i)
    if (!drawsTheSame(ca[i], cb[i])) return false;
  return true;
}

uint32_t pixelCount(ZemInteger pixels) {
  return static_cast<uint32_t>(std::clamp<ZemInteger>(pixels, 0, UINT32_MAX));
}

}  // namespace

extern "C" {

// ---- zem.layer.render.window --------------------------------------------------------------------

void zem_layer_render_window_init(void *userData, float backingScaleFactor) {
  RenderWindowContext *context = windowContext(userData);
  context->sceneRenderer = ZemSceneRenderer_make(backingScaleFactor);
  ZemRetain(context->sceneRenderer);
}

void zem_layer_render_window_updateBacking(void *userData, float backingScaleFactor) {
  RenderWindowContext *context = windowContext(userData);
  ZemSceneRenderer old = nullptr;
  onRendererQueue(context, [&] {
    old = context->sceneRenderer;
    context->sceneRenderer = ZemSceneRenderer_make(backingScaleFactor);
    ZemRetain(context->sceneRenderer);
    if (context->hasLastRoot) ZemSceneRenderer_setRootSceneObject(context->sceneRenderer, context->lastRoot);
  });
  ZemRelease(old);
}

void zem_layer_render_window_resize(void *userData, uint32_t pixelsWide, uint32_t pixelsHigh) {
  RenderWindowContext *context = windowContext(userData);
  onRendererQueue(context, [&] {
    if (context->sceneRenderer)
      ZemSceneRenderer_regenerateProjectionMatrix(context->sceneRenderer, pixelsWide, pixelsHigh);
  });
}

ZemIoSurface zem_layer_render_window_draw(void *userData) {
  RenderWindowContext *context = windowContext(userData);
  ZemIoSurface surface = nullptr;
  onRendererQueue(context, [&] {
    if (!context->sceneRenderer) return;
    auto multisampling = static_cast<ZemMultisample>(context->multisampling.load(std::memory_order_relaxed));
    surface = ZemSceneRenderer_renderToIOSurface(context->sceneRenderer, ZemImageColorDepth_8, multisampling, false);
  });
  return surface;
}

bool zem_layer_render_window_drawDirect(void *userData, uint32_t *renderbuffer, uint32_t *width, uint32_t *height) {
  RenderWindowContext *context = windowContext(userData);
  bool drawn = false;
  onRendererQueue(context, [&] {
    if (!context->sceneRenderer) return;
    auto multisampling = static_cast<ZemMultisample>(context->multisampling.load(std::memory_order_relaxed));
    drawn = ZemSceneRenderer_renderToWindowBuffer(context->sceneRenderer, ZemImageColorDepth_8, multisampling,
                                                  renderbuffer, width, height);
  });
  return drawn;
}

void *zem_layer_render_window__nodeInstanceInit(void) {
  auto *context = new (calloc(1, sizeof(RenderWindowContext))) RenderWindowContext{};
  ZemRegisterF(context, free, "zem.layer.render.window", 100, "nodeInstanceInit", "context");
  context->rendererQueue = zem::dispatch::queueCreate("org.zem.layer.render.window.sceneRenderer",
                                                      ZemEventLoop_getDispatchInteractiveAttribute());
  context->window = ZemWindowOpenGl_make(zem_layer_render_window_init, zem_layer_render_window_updateBacking,
                                         zem_layer_render_window_resize, zem_layer_render_window_draw, context);
  ZemRetain(context->window);
  // Frames go straight into the window while nothing else reads them.
  ZemWindowOpenGl_setDirectDrawCallback(context->window, zem_layer_render_window_drawDirect);
  return context;
}

void zem_layer_render_window__nodeInstanceTriggerStart(void **instance, void (*showedWindow)(ZemWindowReference),
                                                       void (*requestedFrame)(ZemReal)) {
  auto *context = static_cast<RenderWindowContext *>(*instance);
  if (!context) return;
  ZemWindowOpenGl_enableTriggers(context->window, showedWindow, requestedFrame);
}

void zem_layer_render_window__nodeInstanceEvent(void **instance, ZemList_ZemLayer layers, ZemMultisample multisampling,
                                                ZemList_ZemWindowProperty setWindowProperties,
                                                bool setWindowPropertiesEvent, void (*)(ZemWindowReference),
                                                void (*)(ZemReal), ZemRenderedLayers *renderedLayers) {
  auto *context = static_cast<RenderWindowContext *>(*instance);
  if (!context) return;
  const bool multisamplingChanged =
      context->multisampling.exchange(multisampling, std::memory_order_relaxed) != multisampling;
  // Waits for the main thread: before the GL context or the queue is taken.
  if (setWindowPropertiesEvent) ZemWindowOpenGl_setProperties(context->window, setWindowProperties);

  ZemSceneObject root = rootOf(layers);
  ZemSceneObject_retain(root);
  ZemSceneObject old{};
  bool hadOld = false, drawn = false, same = false;
  onRendererQueue(context, [&] {
    old = context->lastRoot;
    hadOld = context->hasLastRoot;
    same = hadOld && drawsTheSame(old, root);
    context->lastRoot = root;
    context->hasLastRoot = true;
    if (context->sceneRenderer) {
      ZemSceneRenderer_setRootSceneObject(context->sceneRenderer, root);
      drawn = true;
    }
  });
  if (hadOld) ZemSceneObject_release(old);
  if (drawn && same && !multisamplingChanged) {
    // The picture shown already: no frame (the tree is still handed over,
    // and taken with its copies kept when something else changes).
    zem::countRender(&zem::RenderCounters::sameTrees);
  } else if (drawn) {
    zem::countRender(&zem::RenderCounters::changes);
    ZemWindowOpenGl_redraw(context->window);
  } else if (!context->warnedNothingDrawn) {
    context->warnedNothingDrawn = true;
    ZEM_LOG("Warning: There is no window or no OpenGL to render layers into; they are not drawn.");
  }
  // A window that can't draw what its renderer holds (the null back end's)
  // is shown the layers here instead, with the GL context and the queue let
  // go of, since whoever watches it may take its time.
  if (context->window) context->window->showLayers(layers);

  int64_t pixelsWide = 0, pixelsHigh = 0;
  float backingScaleFactor = 0;
  ZemWindowReference window = ZemWindowReference_make(context->window);
  ZemWindowReference_getContentSize(window, &pixelsWide, &pixelsHigh, &backingScaleFactor);
  *renderedLayers = ZemRenderedLayers_makeWithWindow(root, static_cast<uint64_t>(std::max<int64_t>(pixelsWide, 0)),
                                                     static_cast<uint64_t>(std::max<int64_t>(pixelsHigh, 0)),
                                                     backingScaleFactor, window);
}

void zem_layer_render_window__nodeInstanceTriggerStop(void **instance) {
  auto *context = static_cast<RenderWindowContext *>(*instance);
  if (!context) return;
  ZemWindowOpenGl_disableTriggers(context->window);
}

void zem_layer_render_window__nodeInstanceFini(void **instance) {
  auto *context = static_cast<RenderWindowContext *>(*instance);
  if (!context) return;
  ZemWindowOpenGl_close(context->window);
  ZemRelease(context->sceneRenderer);
  context->sceneRenderer = nullptr;
  ZemRelease(context->window);
  context->window = nullptr;
  zem::dispatch::release(context->rendererQueue);
  context->rendererQueue = nullptr;
  if (context->hasLastRoot) ZemSceneObject_release(context->lastRoot);
  context->hasLastRoot = false;
}

// ---- zem.layer.render.image ---------------------------------------------------------------------

void *zem_layer_render_image__nodeInstanceInit(void) {
  auto *context = static_cast<RenderImageContext *>(calloc(1, sizeof(RenderImageContext)));
  ZemRegisterF(context, free, "zem.layer.render.image", 45, "nodeInstanceInit", "context");
  return context;
}

void zem_layer_render_image__nodeInstanceEvent(void **instance, ZemList_ZemLayer layers, ZemInteger width,
                                               ZemInteger height, ZemImageColorDepth colorDepth,
                                               ZemMultisample multisampling, ZemImage *image,
                                               ZemRenderedLayers *renderedLayers) {
  auto *context = static_cast<RenderImageContext *>(*instance);
  if (!context) return;
  uint32_t pixelsWide = pixelCount(width), pixelsHigh = pixelCount(height);
  ZemSceneObject root = rootOf(layers);
  // Most renders are only measured (through the rendered layers, which need
  // no pixels): the image is drawn when someone first uses it.
  *image = ZemSceneRenderer_renderToImageOnFirstUse(root, pixelsWide, pixelsHigh, colorDepth, multisampling);
  *renderedLayers = ZemRenderedLayers_make(root, pixelsWide, pixelsHigh, 1.0f);
}

void zem_layer_render_image__nodeInstanceFini(void **) {}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_layer_render_window,
                   R"({"title":"Render Layers to Window","keywords":["draw","graphics","display","view","screen",)"
                   R"("full screen","fullscreen"],"version":"2.4.0","dependencies":["ZemSceneRenderer","ZemWindow"],)"
                   R"("node":{"isInterface":true}})")
ZEM_MODULE_DETAILS(zem_layer_render_image,
                   R"({"title":"Render Layers to Image","keywords":["draw","opengl","scenegraph","graphics"],)"
                   R"("version":"1.2.0","dependencies":["ZemSceneRenderer"]})")
