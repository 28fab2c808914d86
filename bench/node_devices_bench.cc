// The render and button node classes beside the raw work they wrap, in the
// same run, surfaceless with the software rasteriser:
//
// - a layer event of the window node and the frame its draw callback renders,
//   against handing the same root to a scene renderer and rendering it into a
//   shared surface;
// - an event of the image node, against the same root set and rendered into
//   an image;
// - a move over the button that changes nothing, against the hit test alone.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/heap.h"
#include "library/scene_renderer.h"
#include "node/button.h"
#include "node/render.h"
#include "type/transform2d.h"

namespace {

[[maybe_unused]] const int environment = setenv("EGL_PLATFORM", "surfaceless", 0) +
                                          setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0) +
                                          setenv("LP_NUM_THREADS", "4", 0);

constexpr uint32_t kWidth = 1024, kHeight = 768;

// Ten coloured rules and rectangles, held for the run.
ZemList_ZemLayer layers() {
  static ZemList_ZemLayer list = [] {
    ZemList_ZemLayer made = ZemListCreate_ZemLayer();
    for (int i = 0; i < 10; ++i) {
      ZemListAppendValue_ZemLayer(made, ZemLayer_makeColor(ZemText_make("rule"), {0.3f, 0.1f, 0.3f, 1},
                                                           ZemPoint2d_make(0, -0.5f + 0.1f * i), 0, 1.8, 0.05));
    }
    ZemList_ZemLayer_retain(made);
    return made;
  }();
  return list;
}

ZemSceneObject rootOf(ZemList_ZemLayer list) {
  return ZemLayer_makeGroup(list, ZemTransform2d_makeIdentity()).sceneObject;
}

void WindowNodeEventToFrame(benchmark::State &state) {
  void *slot = zem_layer_render_window__nodeInstanceInit();  // no display: no window
  ZemRetain(slot);
  auto *context = static_cast<zem::node::RenderWindowContext *>(slot);
  ZemGlContext_perform([&](ZemGlContextRef) { zem_layer_render_window_init(context, 1); });
  zem_layer_render_window_resize(context, kWidth, kHeight);
  ZemRenderedLayers rendered{};
  for (auto _ : state) {
    zem_layer_render_window__nodeInstanceEvent(&slot, layers(), ZemMultisample_Off, nullptr, false, nullptr, nullptr,
                                               &rendered);
    ZemRenderedLayers_retain(rendered);
    ZemIoSurface surface = zem_layer_render_window_draw(context);
    ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
    ZemIoSurfacePool_disuse(surface);
    ZemRenderedLayers_release(rendered);
  }
  zem_layer_render_window__nodeInstanceFini(&slot);
  ZemRelease(slot);
}
BENCHMARK(WindowNodeEventToFrame)->Unit(benchmark::kMillisecond);

void RawSetRootAndRenderToSurface(benchmark::State &state) {
  ZemSceneRenderer renderer = ZemSceneRenderer_make(1);
  ZemRetain(renderer);
  ZemSceneRenderer_regenerateProjectionMatrix(renderer, kWidth, kHeight);
  for (auto _ : state) {
    ZemSceneRenderer_setRootSceneObject(renderer, rootOf(layers()));
    ZemIoSurface surface = ZemSceneRenderer_renderToIOSurface(renderer, ZemImageColorDepth_8, ZemMultisample_Off, false);
    ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
    ZemIoSurfacePool_disuse(surface);
  }
  ZemRelease(renderer);
}
BENCHMARK(RawSetRootAndRenderToSurface)->Unit(benchmark::kMillisecond);

void ImageNodeEvent(benchmark::State &state) {
  void *slot = zem_layer_render_image__nodeInstanceInit();
  ZemRetain(slot);
  ZemImage image = nullptr;
  ZemRenderedLayers rendered{};
  for (auto _ : state) {
    zem_layer_render_image__nodeInstanceEvent(&slot, layers(), kWidth, kHeight, ZemImageColorDepth_8,
                                              ZemMultisample_Off, &image, &rendered);
    ZemRetain(image);
    ZemRenderedLayers_retain(rendered);
    ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
    ZemRelease(image);
    ZemRenderedLayers_release(rendered);
  }
  zem_layer_render_image__nodeInstanceFini(&slot);
  ZemRelease(slot);
}
BENCHMARK(ImageNodeEvent)->Unit(benchmark::kMillisecond);

void RawSetRootAndRenderToImage(benchmark::State &state) {
  ZemSceneRenderer renderer = ZemSceneRenderer_make(1);
  ZemRetain(renderer);
  for (auto _ : state) {
    ZemSceneObject root = rootOf(layers());
    ZemSceneRenderer_setRootSceneObject(renderer, root);
    ZemSceneRenderer_regenerateProjectionMatrix(renderer, kWidth, kHeight);
    ZemImage image = nullptr;
    ZemSceneRenderer_renderToImage(renderer, &image, ZemImageColorDepth_8, ZemMultisample_Off, nullptr);
    ZemRetain(image);
    ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
    ZemRelease(image);
  }
  ZemRelease(renderer);
}
BENCHMARK(RawSetRootAndRenderToImage)->Unit(benchmark::kMillisecond);

// The application's button, drawn into rendered layers among the rules.
struct Button {
  void *slot = zem_ui_button_action__nodeInstanceInit();
  zem::node::ButtonContext *context = static_cast<zem::node::ButtonContext *>(slot);
  ZemRenderedLayers rendered{};
  static void drop(ZemLayer) {}
  Button() {
    ZemRetain(slot);
    // Started by hand: the record's inputs and a running flag, without
    // listeners (there is no display to listen to).
    context->width = context->height = 0.1;
    context->center = ZemPoint2d_make(-0.95f, 0);
    context->running = true;
    ZemList_ZemLayer list = ZemListCopy_ZemLayer(layers());
    ZemList_ZemLayer_retain(list);
    ZemListAppendValue_ZemLayer(list, zem::node::buttonLayer(*context));
    rendered = ZemRenderedLayers_make(rootOf(list), kWidth, kHeight, 1);
    ZemRenderedLayers_retain(rendered);
    ZemList_ZemLayer_release(list);
    context->renderedLayers = rendered;
    ZemRenderedLayers_retain(rendered);
    context->updatedLayer = drop;
  }
  ~Button() {
    ZemRenderedLayers_release(rendered);
    zem_ui_button_action__nodeInstanceTriggerStop(&slot);  // lets go of its rendered layers
    zem_ui_button_action__nodeInstanceFini(&slot);
    ZemRelease(slot);
  }
};

void ButtonHoverWithoutChange(benchmark::State &state) {
  Button button;
  ZemPoint2d over = ZemPoint2d_make(-0.95f, 0.01f);
  zem::node::buttonMouseMoved(button.context, over);  // hovered from here on
  for (auto _ : state) zem::node::buttonMouseMoved(button.context, over);
}
BENCHMARK(ButtonHoverWithoutChange);

void RawHitTest(benchmark::State &state) {
  Button button;
  ZemPoint2d over = ZemPoint2d_make(-0.95f, 0.01f);
  for (auto _ : state)
    benchmark::DoNotOptimize(ZemRenderedLayers_isPointInLayer(button.context->uniqueID, over, button.rendered));
}
BENCHMARK(RawHitTest);

}  // namespace

BENCHMARK_MAIN();
