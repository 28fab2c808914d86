#pragma once
// Render node classes; ports after "refresh":
//
//   zem.layer.render.window   layers, multisampling, setWindowProperties;
//                             showedWindow, requestedFrame (triggers); renderedLayers
//   zem.layer.render.image    layers, width, height, colorDepth, multisampling; image, renderedLayers
//
// The window class opens the application's window at instance init and
// hands every new layer list, grouped as one root, to the scene renderer the
// window's view draws at the display's pace. Its rendered-layers output
// describes the new root at once, with the window's current size, so hit
// tests see new layers before they are on screen.
//
// Locks, one order everywhere: the GL context first, then the renderer
// queue, then the renderer's own lock. The view calls update-backing inside
// the GL context, so the draw, resize and event paths enter the GL context
// before they take the queue. Nothing holds the queue or the GL context while
// it waits for the main thread (window properties are applied before either
// is taken).
//
// The node keeps the root it last handed over (retained): a renderer made for
// a new backing scale gets that root, drawn or not, in the same queue block
// that makes it, so the screen and the hit tests never disagree.
//
// Without a display or GL there is no window or no renderer: the node says so
// once at init, and its events still output rendered layers (of no window).
// A null back end's window has a renderer but no view to draw it: each
// event also shows its layers to the window, outside both locks
// (ZemGraphicsWindow::showLayers), where a headless test watches them
// (library/graphics_window_null.h).
//
// The image class renders each event's layers off screen into a new image of
// the given size with its own renderer (backing scale factor 1).

#include <stdbool.h>
#include <stdint.h>

#include <atomic>


#include "descriptor/node_class.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/image.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/real.h"
#include "descriptor/type/rendered_layers.h"
#include "descriptor/type/window_property.h"
#include "descriptor/type/window_reference.h"
#include "library/scene_renderer.h"
#include "library/window.h"
#include "platform/dispatch/dispatch.h"

namespace zem::node {

// The window class's instance data, also the userData of its window's four
// callbacks.
struct RenderWindowContext {
  ZemWindowOpenGl window;           // retained; also the node's ZemWindowReference
  ZemSceneRenderer sceneRenderer;   // retained; replaced on a backing-scale change
  std::atomic<int32_t> multisampling;  // ZemMultisample; read by the draw callback
  dispatch::Queue *rendererQueue;   // serialises every use and replacement of sceneRenderer
  ZemSceneObject lastRoot;          // retained once hasLastRoot; guarded by rendererQueue
  bool hasLastRoot;
  bool warnedNothingDrawn;          // events only
};

// The image class's instance data: none of its own, since each image holds
// what it draws.
struct RenderImageContext {
  char unused;
};

}  // namespace zem::node

extern "C" {
void *zem_layer_render_window__nodeInstanceInit(void);
void zem_layer_render_window__nodeInstanceTriggerStart(void **instance,
                                                       void (*showedWindow)(ZemWindowReference),
                                                       void (*requestedFrame)(ZemReal));
void zem_layer_render_window__nodeInstanceEvent(void **instance, ZemList_ZemLayer layers, ZemMultisample multisampling,
                                                ZemList_ZemWindowProperty setWindowProperties,
                                                bool setWindowPropertiesEvent,
                                                void (*showedWindow)(ZemWindowReference),
                                                void (*requestedFrame)(ZemReal), ZemRenderedLayers *renderedLayers);
void zem_layer_render_window__nodeInstanceTriggerStop(void **instance);
void zem_layer_render_window__nodeInstanceFini(void **instance);
// The window's callbacks: init inside the window's creation (GL context
// held), update-backing inside the GL context on the view's draw queue,
// resize and draw on the view's draw queue.
void zem_layer_render_window_init(void *context, float backingScaleFactor);
void zem_layer_render_window_updateBacking(void *context, float backingScaleFactor);
void zem_layer_render_window_resize(void *context, uint32_t pixelsWide, uint32_t pixelsHigh);
ZemIoSurface zem_layer_render_window_draw(void *context);
// Renders a frame into the renderer's own buffer for the window to resolve straight
// into itself (ZemGraphicsWindow::DirectDrawCallback).
bool zem_layer_render_window_drawDirect(void *context, uint32_t *renderbuffer, uint32_t *width, uint32_t *height);
extern const char *const zem_layer_render_window__moduleDetails;

void *zem_layer_render_image__nodeInstanceInit(void);
void zem_layer_render_image__nodeInstanceEvent(void **instance, ZemList_ZemLayer layers, ZemInteger width,
                                               ZemInteger height, ZemImageColorDepth colorDepth,
                                               ZemMultisample multisampling, ZemImage *image,
                                               ZemRenderedLayers *renderedLayers);
void zem_layer_render_image__nodeInstanceFini(void **instance);
extern const char *const zem_layer_render_image__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kRenderWindowPorts[] = {
    input("layers", types::ZemList_ZemLayer),
    input("multisampling", types::ZemMultisample),
    input("setWindowProperties", types::ZemList_ZemWindowProperty),
    triggerOutput("showedWindow", types::ZemWindowReference),
    triggerOutput("requestedFrame", types::ZemReal),
    output("renderedLayers", types::ZemRenderedLayers),
};
inline constexpr PortDescriptor kRenderImagePorts[] = {
    input("layers", types::ZemList_ZemLayer),
    input("width", types::ZemInteger),
    input("height", types::ZemInteger),
    input("colorDepth", types::ZemImageColorDepth),
    input("multisampling", types::ZemMultisample),
    output("image", types::ZemImage),
    output("renderedLayers", types::ZemRenderedLayers),
};
}  // namespace detail

// The event takes the trigger functions before the output.
inline constexpr engine::NodeClassDescriptor kLayerRenderWindow = {
    .identifier = "zem.layer.render.window",
    .ports = detail::kRenderWindowPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_layer_render_window__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::in(2), engine::in(3), engine::inEvent(3), engine::trigger(4),
                             engine::trigger(5), engine::out(6)>,
    .init = engine::adapter<&zem_layer_render_window__nodeInstanceInit>,
    .fini = engine::adapter<&zem_layer_render_window__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&zem_layer_render_window__nodeInstanceTriggerStart, engine::slot,
                                    engine::trigger(4), engine::trigger(5)>,
    .triggerStop = engine::adapter<&zem_layer_render_window__nodeInstanceTriggerStop, engine::slot>,
    .warmUp = &ZemWindowOpenGl_warmUp,
};
inline constexpr engine::NodeClassDescriptor kLayerRenderImage = {
    .identifier = "zem.layer.render.image",
    .ports = detail::kRenderImagePorts,
    .isStateful = true,
    .event = engine::adapter<&zem_layer_render_image__nodeInstanceEvent, engine::slot, engine::in(1), engine::in(2),
                             engine::in(3), engine::in(4), engine::in(5), engine::out(6), engine::out(7)>,
    .init = engine::adapter<&zem_layer_render_image__nodeInstanceInit>,
    .fini = engine::adapter<&zem_layer_render_image__nodeInstanceFini, engine::slot>,
};

}  // namespace zem::node
