// The layer classes and the render classes called directly, without a
// display: surfaceless GL and the software rasteriser. The window class runs
// without its window here; its callbacks are called as the window's view
// would call them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/heap.h"
#include "framework/render_counters.h"
#include "node/button.h"
#include "node/layer.h"
#include "node/render.h"
#include "tests/library/layer_fixture.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using namespace zem;
using zem::test::HeldLayer;

// A list of layers, held by the test.
struct HeldList {
  ZemList_ZemLayer list;
  explicit HeldList(std::initializer_list<ZemLayer> layers) : list(ZemListCreate_ZemLayer()) {
    for (const ZemLayer &layer : layers) ZemListAppendValue_ZemLayer(list, layer);
    ZemList_ZemLayer_retain(list);
  }
  ~HeldList() { ZemList_ZemLayer_release(list); }
};

struct HeldRendered {
  ZemRenderedLayers value{};
  ~HeldRendered() { ZemRenderedLayers_release(value); }
  // Stores an output as the engine would: the new value retained, the old released.
  ZemRenderedLayers *cell() {
    ZemRenderedLayers_release(value);
    value = ZemRenderedLayers_makeEmpty();
    return &value;
  }
};

ZemLayer colorLayer(const char *name, ZemColor color, ZemPoint2d center, double width, double height) {
  return ZemLayer_makeColor(ZemText_make(name), color, center, 0, width, height);
}

struct Bounds {
  ZemPoint2d center = ZemPoint2d_make(-7, -7);
  ZemReal width = -7, height = -7;
  ZemInteger pixelsWide = -7, pixelsHigh = -7;
  void measure(ZemRenderedLayers rendered, const char *name, bool includeChildren = true) {
    ZemText layerName = ZemText_make(name);
    ZemRetain(layerName);
    zem_layer_bounds_rendered__nodeEvent(rendered, layerName, includeChildren, &center, &width, &height, &pixelsWide,
                                         &pixelsHigh);
    ZemRelease(layerName);
  }
};

TEST(LayerNodes, DescriptorsFitTheirEntryPoints) {
  const zem::test::ClassRecord classes[] = {
      {&node::kLayerMakeColor},
      {&node::kLayerMakeText},
      {&node::kLayerCombine},
      {&node::kLayerBoundsRendered},
      {&node::kLayerRenderWindow},
      {&node::kLayerRenderImage},
      {&node::kButtonAction},
  };
  for (const zem::test::ClassRecord &record : classes) zem::test::expectClass(record);
}

TEST(LayerNodes, ColorLayerIsPlacedByItsAnchor) {
  const ZemColor plum = {0.3215f, 0.0590f, 0.2849f, 1};
  ZemLayer made{};
  // The application's rule: the full width, 0.005 high, 0.05 below the centre.
  zem_layer_make_color__nodeEvent(nullptr, plum, ZemAnchor_makeCentered(), ZemPoint2d_make(0, -0.05f), 0, 2, 0.005,
                                  &made);
  HeldLayer rule(made);
  ZemRectangle bounds = ZemLayer_getBoundingRectangle(rule.layer, 1024, 768, 1);
  EXPECT_NEAR(bounds.center.x, 0, 1e-6);
  EXPECT_NEAR(bounds.center.y, -0.05, 1e-6);
  EXPECT_NEAR(bounds.size.x, 2, 1e-6);
  EXPECT_NEAR(bounds.size.y, 0.005, 1e-6);
  // A centred anchor gives the layer exactly as made: no group around it.
  EXPECT_EQ(ZemListGetCount_ZemSceneObject(rule.object().childObjects), 0u);

  // Top left: the layer's top-left corner lies at the centre point.
  zem_layer_make_color__nodeEvent(ZemText_make("Box"), plum,
                                  ZemAnchor_make(ZemHorizontalAlignment_Left, ZemVerticalAlignment_Top),
                                  ZemPoint2d_make(0.2f, 0.1f), 0, 0.5, 0.25, &made);
  HeldLayer box(made);
  Bounds drawn;
  drawn.measure(ZemRenderedLayers_make(box.object(), 1024, 768, 1), "Box (Child)");
  EXPECT_NEAR(drawn.center.x - drawn.width / 2, 0.2, 1e-6);
  EXPECT_NEAR(drawn.center.y + drawn.height / 2, 0.1, 1e-6);
  EXPECT_NEAR(drawn.width, 0.5, 1e-6);
}

TEST(LayerNodes, TextLayerSitsAtItsCentreUnturnedAndUnscaled) {
  ZemLayer made{};
  zem_layer_make_text__nodeEvent(ZemText_make("Hello"), zem::test::dejaVu(),
                                 ZemAnchor_make(ZemHorizontalAlignment_Left, ZemVerticalAlignment_Top),
                                 ZemPoint2d_make(0.25f, -0.5f), &made);
  HeldLayer text(made);
  const ZemTransform &transform = text.object().transform;
  EXPECT_EQ(transform.translation.x, 0.25f);
  EXPECT_EQ(transform.translation.y, -0.5f);
  EXPECT_EQ(transform.translation.z, 0);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(transform.rotation[i], identity[i]) << i;
  EXPECT_EQ(transform.scale.x, 1);
  EXPECT_EQ(transform.scale.y, 1);
  EXPECT_EQ(transform.scale.z, 1);
  EXPECT_STREQ(text.object().text, "Hello");
  EXPECT_NE(text.object().mesh, nullptr);
}

TEST(LayerNodes, CombineGroupsTheLayersUnderTheTransform) {
  HeldList layers({colorLayer("A", {1, 0, 0, 1}, ZemPoint2d_make(0, 0), 0.1, 0.1),
                   colorLayer("B", {0, 1, 0, 1}, ZemPoint2d_make(0.5f, 0), 0.1, 0.1)});
  ZemLayer made{};
  zem_layer_combine__nodeEvent(ZemTransform2d_make(ZemPoint2d_make(0, 0.4f), 0, ZemPoint2d_make(1, 1)), layers.list,
                               &made);
  HeldLayer group(made);
  ASSERT_EQ(ZemListGetCount_ZemSceneObject(group.object().childObjects), 2u);
  EXPECT_STREQ(ZemListGetValue_ZemSceneObject(group.object().childObjects, 1).name, "A");
  EXPECT_STREQ(ZemListGetValue_ZemSceneObject(group.object().childObjects, 2).name, "B");
  ZemRenderedLayers rendered = ZemRenderedLayers_make(group.object(), 1024, 768, 1);
  Bounds a, b;
  a.measure(rendered, "A");
  b.measure(rendered, "B");
  EXPECT_NEAR(a.center.y, 0.4, 1e-6) << "every child moves up by 0.4";
  EXPECT_NEAR(b.center.x, 0.5, 1e-6);
  EXPECT_NEAR(b.center.y, 0.4, 1e-6);

  zem_layer_combine__nodeEvent(ZemTransform2d_makeIdentity(), nullptr, &made);
  HeldLayer empty(made);
  EXPECT_EQ(ZemListGetCount_ZemSceneObject(empty.object().childObjects), 0u);
}

TEST(LayerNodes, PixelsAreTruncatedNaNIsZeroAndHugeValuesSaturate) {
  const struct {
    uint64_t pixelsWide;
    double size;
    ZemInteger pixels;
  } cases[] = {
      {1024, 0.5, 256},
      {1024, 0.1, 51},  // 51.2
      {1024, -0.1, -51},
      {1024, 0, 0},
      {1024, std::nan(""), 0},
      {1024, 1e30, INT64_MAX},
      {1024, -1e30, INT64_MIN},
      {1024, std::numeric_limits<double>::infinity(), INT64_MAX},
      {0, 0.5, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(node::layerPixels(c.pixelsWide, c.size), c.pixels) << c.pixelsWide << " x " << c.size;
}

TEST(LayerNodes, BoundsMeasureTheFirstLayerOfTheNameThroughItsAncestors) {
  HeldList inner({colorLayer("Phrase", {1, 1, 1, 1}, ZemPoint2d_make(0.2f, 0.1f), 0.5, 0.1),
                  colorLayer("Phrase", {1, 1, 1, 1}, ZemPoint2d_make(-0.5f, 0), 0.2, 0.2)});
  HeldList outer({ZemLayer_makeGroup(inner.list, ZemTransform2d_make(ZemPoint2d_make(0, 0.3f), 0, ZemPoint2d_make(1, 1)))});
  HeldLayer root(ZemLayer_makeGroup(outer.list, ZemTransform2d_makeIdentity()));
  ZemRenderedLayers rendered = ZemRenderedLayers_make(root.object(), 1024, 768, 1);

  Bounds bounds;
  bounds.measure(rendered, "Phrase");
  EXPECT_NEAR(bounds.center.x, 0.2, 1e-6);
  EXPECT_NEAR(bounds.center.y, 0.4, 1e-6) << "the group's translation applies";
  EXPECT_NEAR(bounds.width, 0.5, 1e-6);
  EXPECT_NEAR(bounds.height, 0.1, 1e-6);
  EXPECT_EQ(bounds.pixelsWide, 256);
  EXPECT_EQ(bounds.pixelsHigh, 51);

  // No layer of the name: every output keeps its value.
  Bounds untouched;
  untouched.measure(rendered, "Nowhere");
  EXPECT_EQ(untouched.center.x, -7);
  EXPECT_EQ(untouched.width, -7);
  EXPECT_EQ(untouched.height, -7);
  EXPECT_EQ(untouched.pixelsWide, -7);
  EXPECT_EQ(untouched.pixelsHigh, -7);
}

TEST(LayerNodes, ALayerWithoutExtentMeasuresZeroAndKeepsItsCentre) {
  ZemLayer empty = ZemLayer_makeEmpty();
  empty.sceneObject.name = ZemText_make("Empty");
  HeldList layers({empty});
  HeldLayer root(ZemLayer_makeGroup(layers.list, ZemTransform2d_makeIdentity()));
  ZemRenderedLayers rendered = ZemRenderedLayers_make(root.object(), 1024, 768, 1);
  Bounds bounds;
  bounds.measure(rendered, "Empty");
  EXPECT_EQ(bounds.center.x, -7);
  EXPECT_EQ(bounds.width, 0);
  EXPECT_EQ(bounds.height, 0);
  EXPECT_EQ(bounds.pixelsWide, 0);
  EXPECT_EQ(bounds.pixelsHigh, 0);
}

// ---- Render to image ------------------------------------------------------------------------

// The BGRA bytes of an image's pixel (row 0 at the bottom).
struct Bgra {
  uint8_t b, g, r, a;
};
Bgra pixelAt(ZemImage image, uint32_t x, uint32_t y) {
  const auto *bytes = ZemImage_getBuffer(image, GL_BGRA);
  const unsigned char *p = bytes + (static_cast<size_t>(y) * image->pixelsWide + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(RenderImageNode, RendersTheLayersAtTheGivenSizeAndDescribesThem) {
  zem::test::HeapCheck heap;
  {
    zem::test::Instance instance(zem_layer_render_image__nodeInstanceInit(), zem_layer_render_image__nodeInstanceFini);
    // The left half red.
    HeldList layers({colorLayer("Left", {1, 0, 0, 1}, ZemPoint2d_make(-0.5f, 0), 1, 2)});
    ZemImage image = nullptr;
    HeldRendered rendered;
    zem_layer_render_image__nodeInstanceEvent(instance.slot(), layers.list, 64, 48, ZemImageColorDepth_8,
                                              ZemMultisample_Off, &image, rendered.cell());
    ZemRetain(image);
    ZemRenderedLayers_retain(rendered.value);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelsWide, 64u);
    EXPECT_EQ(image->pixelsHigh, 48u);
    Bgra left = pixelAt(image, 10, 24), right = pixelAt(image, 54, 24);
    EXPECT_EQ(left.r, 255);
    EXPECT_EQ(left.a, 255);
    EXPECT_EQ(right.a, 0);
    EXPECT_EQ(rendered.value.pixelsWide, 64u);
    EXPECT_EQ(rendered.value.pixelsHigh, 48u);
    EXPECT_EQ(rendered.value.backingScaleFactor, 1.0f);
    EXPECT_EQ(rendered.value.window, nullptr);

    // What was rendered measures as drawn: half the width.
    Bounds bounds;
    bounds.measure(rendered.value, "Left");
    EXPECT_EQ(bounds.pixelsWide, 32);

    // A negative size renders nothing (no image) instead of a huge one.
    ZemImage none = image;
    zem_layer_render_image__nodeInstanceEvent(instance.slot(), layers.list, -5, 48, ZemImageColorDepth_8,
                                              ZemMultisample_Off, &none, rendered.cell());
    ZemRenderedLayers_retain(rendered.value);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(rendered.value.pixelsWide, 0u);
    ZemRelease(image);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// The image node's image of the layers at the size, held by the caller.
ZemImage renderedImage(zem::test::Instance &instance, const HeldList &layers, ZemInteger width, ZemInteger height) {
  ZemImage image = nullptr;
  HeldRendered rendered;
  zem_layer_render_image__nodeInstanceEvent(instance.slot(), layers.list, width, height, ZemImageColorDepth_8,
                                            ZemMultisample_Off, &image, rendered.cell());
  ZemRetain(image);
  ZemRenderedLayers_retain(rendered.value);
  return image;
}

// Images are drawn when first used: each must still show the layers of its
// own event after the node has rendered others, whichever thread (or how many
// at once) first reads it, and one never read must let go of what it holds.
TEST(RenderImageNode, AnImageReadLaterShowsTheLayersOfItsOwnEvent) {
  zem::test::HeapCheck heap;
  {
    zem::test::Instance instance(zem_layer_render_image__nodeInstanceInit(), zem_layer_render_image__nodeInstanceFini);
    auto renderOnce = [&](ZemColor color, ZemPoint2d center) {
      HeldList layers({colorLayer("Half", color, center, 1, 2)});
      return renderedImage(instance, layers, 64, 48);
    };
    ZemImage redLeft = renderOnce({1, 0, 0, 1}, ZemPoint2d_make(-0.5f, 0));
    ZemImage greenRight = renderOnce({0, 1, 0, 1}, ZemPoint2d_make(0.5f, 0));
    ZemImage neverRead = renderOnce({0, 0, 1, 1}, ZemPoint2d_make(0, 0));
    ASSERT_NE(redLeft, nullptr);
    ASSERT_NE(greenRight, nullptr);
    ASSERT_NE(neverRead, nullptr);

    // The later image first, from two threads at once.
    std::array<Bgra, 2> seen{};
    std::thread other([&] { seen[0] = pixelAt(greenRight, 54, 24); });
    seen[1] = pixelAt(greenRight, 54, 24);
    other.join();
    for (const Bgra &pixel : seen) {
      EXPECT_EQ(pixel.g, 255);
      EXPECT_EQ(pixel.r, 0);
    }
    EXPECT_EQ(pixelAt(greenRight, 10, 24).a, 0);
    const uint32_t texture = ZemImage_getGlTextureName(greenRight);
    EXPECT_NE(texture, 0u);
    EXPECT_EQ(ZemImage_getGlTextureName(greenRight), texture);

    Bgra left = pixelAt(redLeft, 10, 24), right = pixelAt(redLeft, 54, 24);
    EXPECT_EQ(left.r, 255);
    EXPECT_EQ(left.g, 0);
    EXPECT_EQ(right.a, 0);
    EXPECT_FALSE(ZemImage_areEqual(redLeft, greenRight));

    // A summary names the texture, so it is a read too.
    ZemImage summarised = renderOnce({0, 0, 1, 1}, ZemPoint2d_make(0, 0));
    char *summary = ZemImage_getSummary(summarised);
    EXPECT_EQ(std::string(summary).find("(ID 0)"), std::string::npos) << summary;
    free(summary);
    ZemRelease(summarised);

    ZemRelease(neverRead);
    ZemRelease(greenRight);
    ZemRelease(redLeft);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// An image drawn on first use inside another render (as a layer's picture)
// leaves that render as it found it: the layers after it still land in it.
TEST(RenderImageNode, AnImageFirstDrawnInsideAnotherRenderLeavesThatRenderWhole) {
  zem::test::HeapCheck heap;
  {
    zem::test::Instance instance(zem_layer_render_image__nodeInstanceInit(), zem_layer_render_image__nodeInstanceFini);
    HeldList inner({colorLayer("Green", {0, 1, 0, 1}, ZemPoint2d_make(0, 0), 2, 2)});
    ZemImage green = renderedImage(instance, inner, 32, 32);
    ASSERT_NE(green, nullptr);
    HeldList outer({colorLayer("Red", {1, 0, 0, 1}, ZemPoint2d_make(-0.75f, 0), 0.5, 2),
                    ZemLayer_make(ZemText_make("Picture"), green, ZemPoint2d_make(0, 0), 0, 0.5, 1),
                    colorLayer("Blue", {0, 0, 1, 1}, ZemPoint2d_make(0.75f, 0), 0.5, 2)});
    ZemImage both = renderedImage(instance, outer, 64, 48);
    ASSERT_NE(both, nullptr);

    const Bgra red = pixelAt(both, 8, 24), picture = pixelAt(both, 32, 24), blue = pixelAt(both, 56, 24);
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.a, 255);
    EXPECT_EQ(picture.g, 255);
    EXPECT_EQ(picture.r, 0);
    EXPECT_EQ(blue.b, 255);
    EXPECT_EQ(blue.a, 255);
    EXPECT_EQ(pixelAt(green, 16, 16).g, 255);
    ZemRelease(both);
    ZemRelease(green);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Render to window, without its window -------------------------------------------------------

// A window node's instance as its init leaves it without a display (no window,
// no renderer), held as the engine holds it; `withRenderer` then runs the init
// callback as the window's creation would.
struct WindowNode {
  zem::test::Instance instance{zem_layer_render_window__nodeInstanceInit(), zem_layer_render_window__nodeInstanceFini};
  node::RenderWindowContext *context() { return static_cast<node::RenderWindowContext *>(*instance.slot()); }
  void withRenderer(float scale) {
    ZemGlContext_perform([&](ZemGlContextRef) { zem_layer_render_window_init(context(), scale); });
  }
  void event(ZemList_ZemLayer layers, HeldRendered &rendered) {
    zem_layer_render_window__nodeInstanceEvent(instance.slot(), layers, ZemMultisample_Off, nullptr, false, nullptr,
                                               nullptr, rendered.cell());
    ZemRenderedLayers_retain(rendered.value);
  }
  void updateBacking(float scale) {
    // The view calls it inside the GL context.
    ZemGlContext_perform([&](ZemGlContextRef) { zem_layer_render_window_updateBacking(context(), scale); });
  }
  void drawAt(uint32_t width, uint32_t height) {
    zem_layer_render_window_resize(context(), width, height);
    ZemIoSurface surface = zem_layer_render_window_draw(context());
    ASSERT_NE(surface, nullptr);
    ZemIoSurfacePool_disuse(surface);
  }
  // The names of the children of the root the renderer last drew.
  std::vector<std::string> drawnNames() {
    bool valid = false;
    ZemSceneObject root = ZemSceneRenderer_getRootSceneObject(context()->sceneRenderer, &valid);
    std::vector<std::string> names;
    if (!valid) return names;
    for (uint64_t i = 1; i <= ZemListGetCount_ZemSceneObject(root.childObjects); ++i) {
      const char *name = ZemListGetValue_ZemSceneObject(root.childObjects, i).name;
      names.push_back(name ? name : "");
    }
    return names;
  }
};

TEST(RenderWindowNode, WithoutAWindowEventsDescribeTheLayersAndSaySoOnce) {
  zem::test::HeapCheck heap;
  {
    zem::test::LogCapture log;
    WindowNode node;
    EXPECT_EQ(node.context()->window, nullptr);
    EXPECT_EQ(node.context()->sceneRenderer, nullptr);
    HeldList layers({colorLayer("A", {1, 0, 0, 1}, ZemPoint2d_make(0, 0), 0.5, 0.5)});
    HeldRendered rendered;
    node.event(layers.list, rendered);
    node.event(layers.list, rendered);
    EXPECT_EQ(log.count("not drawn"), 1u) << "said once";
    EXPECT_EQ(rendered.value.window, nullptr);
    ASSERT_EQ(ZemListGetCount_ZemSceneObject(rendered.value.rootSceneObject.childObjects), 1u);
    EXPECT_STREQ(ZemListGetValue_ZemSceneObject(rendered.value.rootSceneObject.childObjects, 1).name, "A");
    // Start and stop have no window to drive.
    zem_layer_render_window__nodeInstanceTriggerStart(node.instance.slot(), nullptr, nullptr);
    zem_layer_render_window__nodeInstanceTriggerStop(node.instance.slot());
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(RenderWindowNode, EntryPointsWithAnEmptySlotDoNothing) {
  void *empty = nullptr;
  HeldRendered rendered;
  zem_layer_render_window__nodeInstanceTriggerStart(&empty, nullptr, nullptr);
  zem_layer_render_window__nodeInstanceEvent(&empty, nullptr, ZemMultisample_Off, nullptr, true, nullptr, nullptr,
                                             rendered.cell());
  zem_layer_render_window__nodeInstanceTriggerStop(&empty);
  zem_layer_render_window__nodeInstanceFini(&empty);
  zem_layer_render_image__nodeInstanceEvent(&empty, nullptr, 8, 8, ZemImageColorDepth_8, ZemMultisample_Off, nullptr,
                                            rendered.cell());
  zem_layer_render_image__nodeInstanceFini(&empty);
  EXPECT_EQ(rendered.value.pixelsWide, 0u);
}

// A tree that draws what the last one did asks for no frame; anything else
// does, a change of multisampling too. Either way the tree is handed over.
TEST(RenderWindowNode, OnlyATreeThatDrawsSomethingElseAsksForAFrame) {
  zem::RenderCounters &counters = zem::renderCounters();
  WindowNode node;
  node.withRenderer(1);
  ZemLayer a = colorLayer("A", {1, 0, 0, 1}, ZemPoint2d_make(0, 0), 0.5, 0.5);
  ZemLayer moved = a;
  moved.sceneObject.transform = ZemTransform_makeEuler({0.25f, 0, 0}, {0, 0, 0}, {0.5f, 0.5f, 1});
  HeldList first({a}), again({a}), elsewhere({moved});
  HeldRendered rendered;
  auto event = [&](ZemList_ZemLayer layers, ZemMultisample multisample) {
    zem_layer_render_window__nodeInstanceEvent(node.instance.slot(), layers, multisample, nullptr, false, nullptr,
                                               nullptr, rendered.cell());
    ZemRenderedLayers_retain(rendered.value);
  };
  struct Case {
    ZemList_ZemLayer layers;
    ZemMultisample multisample;
    bool asksForAFrame;
  } cases[] = {
      {first.list, ZemMultisample_Off, true},
      {again.list, ZemMultisample_Off, false},  // a new list and root, the same picture
      {elsewhere.list, ZemMultisample_Off, true},
      {elsewhere.list, ZemMultisample_4, true},
      {first.list, ZemMultisample_4, true},
      {again.list, ZemMultisample_4, false},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(index++);
    const uint64_t changes = counters.changes.load(), same = counters.sameTrees.load();
    event(c.layers, c.multisample);
    EXPECT_EQ(counters.changes.load() - changes, c.asksForAFrame ? 1u : 0u);
    EXPECT_EQ(counters.sameTrees.load() - same, c.asksForAFrame ? 0u : 1u);
  }
  node.drawAt(32, 24);
  EXPECT_EQ(node.drawnNames(), std::vector<std::string>{"A"});
}

// A backing-scale change makes a new renderer, which must get the layers last
// handed over, drawn yet or not: otherwise the screen lags behind the rendered
// layers that hit tests already use.
TEST(RenderWindowNode, ANewBackingScaleKeepsTheRootLastHandedOver) {
  zem::test::HeapCheck heap;
  {
    WindowNode node;
    node.withRenderer(1);
    HeldList first({colorLayer("First", {1, 0, 0, 1}, ZemPoint2d_make(0, 0), 0.5, 0.5)});
    HeldList second({colorLayer("Second", {0, 0, 1, 1}, ZemPoint2d_make(0, 0), 0.5, 0.5)});
    HeldRendered rendered;
    node.event(first.list, rendered);
    node.drawAt(64, 48);
    EXPECT_EQ(node.drawnNames(), std::vector<std::string>{"First"});
    node.event(second.list, rendered);  // handed over, not drawn
    node.updateBacking(2);
    node.drawAt(128, 96);
    EXPECT_EQ(node.drawnNames(), std::vector<std::string>{"Second"});
    EXPECT_EQ(node.context()->sceneRenderer->backingScaleFactor, 2.0f);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// The view calls update-backing inside the GL context and draws outside it;
// events hand roots over from worker threads. With a lock order of its own on
// either path, the three deadlock within a few rounds.
TEST(RenderWindowNode, BackingChangesDrawsAndEventsNeverWaitForEachOther) {
  WindowNode node;
  node.withRenderer(1);
  HeldList layers({colorLayer("A", {1, 0, 0, 1}, ZemPoint2d_make(0, 0), 0.5, 0.5)});
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    if (!zem::test::waitUntil([&] { return done.load(); }, std::chrono::seconds(60), std::chrono::milliseconds(100))) {
      fprintf(stderr, "The window node's callbacks and events deadlocked.\n");
      abort();
    }
  });
  std::thread view([&] {
    for (int i = 0; i < 150; ++i) {
      node.updateBacking(i % 2 ? 2.0f : 1.0f);
      node.drawAt(32, 24);
    }
  });
  std::thread events([&] {
    for (int i = 0; i < 300; ++i) {
      HeldRendered rendered;
      node.event(layers.list, rendered);
    }
  });
  view.join();
  events.join();
  done = true;
  watchdog.join();
  node.drawAt(32, 24);
  EXPECT_EQ(node.drawnNames(), std::vector<std::string>{"A"});
}

// ---- The button's layer ----------------------------------------------------------------------

// An image of w x h opaque white pixels, held by the test.
struct HeldImage {
  ZemImage image;
  HeldImage(uint32_t w, uint32_t h) {
    auto *pixels = static_cast<uint8_t *>(malloc(size_t{w} * h * 4));
    memset(pixels, 255, size_t{w} * h * 4);
    image = ZemImage_makeFromBuffer(pixels, GL_BGRA, w, h, ZemImageColorDepth_8, [](void *p) { free(p); });
    ZemRetain(image);
  }
  ~HeldImage() { ZemRelease(image); }
};

// A button's stored inputs as the application gives them: no label, an
// icon on the left, 0.1 square at (-0.95, 0), transparent black.
node::ButtonContext applicationButton(ZemImage icon) {
  node::ButtonContext context{};
  context.uniqueID = ZemText_make("0xbutton");
  context.icon = icon;
  context.iconPosition = ZemIconPosition_Left;
  context.center = ZemPoint2d_make(-0.95f, 0);
  context.width = context.height = 0.1;
  return context;
}

ZemSceneObject child(const HeldLayer &group, uint64_t index) {
  return ZemListGetValue_ZemSceneObject(group.object().childObjects, index);
}

TEST(ButtonLayer, TheApplicationsButtonHasItsIconLeftOfCentreFittedToItsBox) {
  HeldImage icon(64, 64);
  ZemRetain(icon.image);  // the context's own
  node::ButtonContext context = applicationButton(icon.image);
  ZemRetain(context.uniqueID);
  HeldLayer button(node::buttonLayer(context));
  EXPECT_EQ(button.object().transform.translation.x, -0.95f);
  ASSERT_EQ(ZemListGetCount_ZemSceneObject(button.object().childObjects), 2u) << "background and icon";
  EXPECT_STREQ(child(button, 1).name, "0xbutton");
  ZemSceneObject image = child(button, 2);
  EXPECT_STREQ(image.name, "");
  // Margin 0.025, content 0.05 square, icon box 0.0166667 x 0.05, centre a
  // third of the content width left of the button's.
  EXPECT_NEAR(image.transform.translation.x, -0.0166667, 1e-6);
  EXPECT_NEAR(image.transform.translation.y, 0, 1e-6);
  EXPECT_NEAR(image.transform.scale.x, 0.0166667, 1e-6);

  // The background is what hit tests find: the rounded corner counts.
  ZemRenderedLayers rendered = ZemRenderedLayers_make(button.object(), 1024, 768, 1);
  EXPECT_TRUE(ZemRenderedLayers_isPointInLayer(context.uniqueID, ZemPoint2d_make(-0.995f, 0.045f), rendered));
  EXPECT_FALSE(ZemRenderedLayers_isPointInLayer(context.uniqueID, ZemPoint2d_make(-0.85f, 0), rendered));
  ZemRelease(context.uniqueID);
  ZemRelease(icon.image);
}

TEST(ButtonLayer, IconPlacementAndFitFollowTheIconPosition) {
  HeldImage wide(200, 20), tall(20, 200);
  const struct {
    ZemIconPosition position;
    ZemImage icon;
    float iconX, iconY, iconWidth, labelX, labelY;
  } cases[] = {
      // 0.4 x 0.1: margin 0.025, content 0.35 x 0.05.
      {ZemIconPosition_Left, wide.image, -0.35f / 3, 0, 0.35f / 3, 0.35f / 6, 0},
      {ZemIconPosition_Right, wide.image, 0.35f / 3, 0, 0.35f / 3, -0.35f / 6, 0},
      // Box 0.35 x 0.05/3: the wide icon is fitted to the box's height.
      {ZemIconPosition_Above, wide.image, 0, 0.05f / 3, 0.05f / 3 * 10, 0, -0.05f / 6},
      {ZemIconPosition_Below, wide.image, 0, -0.05f / 3, 0.05f / 3 * 10, 0, 0.05f / 6},
      // The whole content: a tall icon fits its height, 0.05, so 0.005 wide.
      {ZemIconPosition_Behind, tall.image, 0, 0, 0.005f, 0, 0},
      {ZemIconPosition(9), tall.image, 0, 0, 0.005f, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.position));
    node::ButtonContext context{};
    context.uniqueID = ZemText_make("b");
    ZemRetain(context.uniqueID);
    context.label = ZemText_make("Play");
    context.font = zem::test::dejaVu();
    context.icon = c.icon;
    context.iconPosition = c.position;
    context.width = 0.4;
    context.height = 0.1;
    HeldLayer button(node::buttonLayer(context));
    ASSERT_EQ(ZemListGetCount_ZemSceneObject(button.object().childObjects), 3u);
    ZemSceneObject icon = child(button, 2), label = child(button, 3);
    EXPECT_NEAR(icon.transform.translation.x, c.iconX, 1e-6);
    EXPECT_NEAR(icon.transform.translation.y, c.iconY, 1e-6);
    EXPECT_NEAR(icon.transform.scale.x, c.iconWidth, 1e-6);
    EXPECT_STREQ(label.text, "Play");
    EXPECT_EQ(label.mesh, ZemMesh_makeQuadWithoutNormals());
    EXPECT_NEAR(label.transform.translation.x, c.labelX, 1e-6);
    EXPECT_NEAR(label.transform.translation.y, c.labelY, 1e-6);
    ZemRelease(context.uniqueID);
  }
}

TEST(ButtonLayer, WithoutIconOrLabelOnlyTheBackgroundIsLeft) {
  node::ButtonContext context{};
  context.uniqueID = ZemText_make("b");
  ZemRetain(context.uniqueID);
  context.width = context.height = 0.1;
  HeldLayer bare(node::buttonLayer(context));
  EXPECT_EQ(ZemListGetCount_ZemSceneObject(bare.object().childObjects), 1u);
  context.label = ZemText_make("");  // empty: no label either
  HeldLayer empty(node::buttonLayer(context));
  EXPECT_EQ(ZemListGetCount_ZemSceneObject(empty.object().childObjects), 1u);
  context.label = ZemText_make("Go");
  context.font = zem::test::dejaVu();
  HeldLayer labelled(node::buttonLayer(context));
  ASSERT_EQ(ZemListGetCount_ZemSceneObject(labelled.object().childObjects), 2u);
  EXPECT_EQ(child(labelled, 2).transform.translation.x, 0) << "centred without an icon";
  ZemRelease(context.uniqueID);
}

TEST(ButtonLayer, StateColoursFollowBothFlagsAndClamp) {
  auto hsla = [](ZemColor color) {
    double h, s, l, a;
    ZemColor_getHSLA(color, &h, &s, &l, &a);
    return std::array<double, 4>{h, s, l, a};
  };
  const struct {
    ZemColor color;
    bool hovered, pressed;
    double lightness, alpha;
  } cases[] = {
      // The application's transparent black.
      {{0, 0, 0, 0}, false, false, 0, 0},
      {{0, 0, 0, 0}, true, false, 0.02, 0.02},
      {{0, 0, 0, 0}, true, true, 0, 0.05},
      {{0, 0, 0, 0}, false, true, 0, 0},  // held, dragged off: plain
      {ZemColor_makeWithHSLA(0.5, 0.5, 0.03, 0.5), true, true, 0, 0.55},
      {ZemColor_makeWithHSLA(0.5, 0.5, 0.5, 0.99), true, false, 0.52, 1},
  };
  for (const auto &c : cases) {
    node::ButtonContext context{};
    context.color = c.color;
    context.isHovered = c.hovered;
    context.isPressed = c.pressed;
    std::array<double, 4> got = hsla(node::buttonColor(context));
    EXPECT_NEAR(got[2], c.lightness, 1e-5) << c.hovered << c.pressed;
    EXPECT_NEAR(got[3], c.alpha, 1e-5) << c.hovered << c.pressed;
  }
}

}  // namespace
