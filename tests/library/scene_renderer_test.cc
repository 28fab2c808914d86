/*
 * Hands trees of scene objects to a scene renderer, renders them and checks the pixels, the
 * renderer's own copy of the tree, its projection matrix, the process-wide counters and the log. A
 * handed tree stays pending until the next render takes it up, so the tests render before they
 * look at `rootSceneObjectGpu`, `meshShaderItems` or the chosen camera. Images of text live in a
 * cache that outlasts a renderer, which is why the leak tests that draw text empty it before the
 * heap check begins and again before they ask for leaks. The last tests hand over trees while
 * another thread renders, to show that the GL context and the renderer's lock don't block each
 * other.
 */
#include "library/scene_renderer.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "framework/render_counters.h"
#include "library/image_text.h"
#include "tests/library/scene_renderer_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using zem::test::color;
using zem::test::colorQuad;
using zem::test::countOf;
using zem::test::group;
using zem::test::HeapCheck;
using zem::test::LogCapture;
using zem::test::Pixel;
using zem::test::render;
using zem::test::Renderer;

ZemText text(const char *string) { return ZemText_make(string); }

// ---- Text objects ---------------------------------------------------------------------------------

TEST(SceneText, TheQuadIsMovedSoThatTheAnchorLiesAtTheOrigin) {
  // `minX` and `minY` are the expected lower left corner of the moved quad. Left and top put the
  // anchor at (0, 1) of the unit quad, so the quad moves by (0, -1) and covers y from -1 to 0;
  // right and bottom put it at (1, 0), which moves the quad by (-1, 0).
  struct Case {
    ZemHorizontalAlignment horizontal;
    ZemVerticalAlignment vertical;
    float minX, minY;  // the quad is 1 × 1
  } cases[] = {
      {ZemHorizontalAlignment_Center, ZemVerticalAlignment_Center, -0.5f, -0.5f},
      {ZemHorizontalAlignment_Left, ZemVerticalAlignment_Top, 0, -1},
      {ZemHorizontalAlignment_Right, ZemVerticalAlignment_Bottom, -1, 0},
      {ZemHorizontalAlignment_Left, ZemVerticalAlignment_Bottom, 0, 0},
      {ZemHorizontalAlignment_Right, ZemVerticalAlignment_Center, -1, -0.5f},
  };
  // Begins before the first object is made, so what any pass of the loop leaves behind is counted.
  HeapCheck heap;
  for (const Case &c : cases) {
    ZemSceneObject object = ZemSceneText_make(text("Hello"), ZemFont_makeFromJson(nullptr),
                                              ZemAnchor_make(c.horizontal, c.vertical));
    // Pairs with the release at the end of the pass; the leak check after the loop relies on that
    // release letting go of the mesh and text of each anchor.
    ZemSceneObject_retain(object);
    SCOPED_TRACE(testing::Message() << "anchor " << c.horizontal << ", " << c.vertical);
    EXPECT_EQ(object.type, ZemSceneObjectSubType_Text);
    EXPECT_STREQ(object.text, "Hello");
    EXPECT_EQ(object.shader, nullptr);
    EXPECT_TRUE(ZemTransform_isIdentity(object.transform));
    ASSERT_NE(object.mesh, nullptr);
    ASSERT_EQ(object.mesh->submeshCount, 1u);
    const ZemSubmesh &quad = object.mesh->submeshes[0];
    EXPECT_NE(quad.gpuUpload.combinedBuffer, 0u) << "uploaded at once";
    // The texture coordinates share one buffer with the other vertex data, so an offset of 0 would
    // mean that they are absent or lie on top of it.
    EXPECT_NE(quad.gpuUpload.textureCoordinateOffset, 0u);
    EXPECT_EQ(quad.normals, nullptr);
    EXPECT_EQ(quad.elementAssemblyMethod, ZemMesh_IndividualTriangles);
    ASSERT_EQ(quad.vertexCount, 4u);
    ASSERT_EQ(quad.elementCount, 6u);
    // The triangles 2-0-1 and 1-3-2 share the diagonal from corner 1 to corner 2. Both run
    // anticlockwise with y pointing up, so a changed order could turn one half of the quad away
    // from the viewer.
    const unsigned int elements[6] = {2, 0, 1, 1, 3, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(quad.elements[i], elements[i]);
    for (unsigned int i = 0; i < 4; ++i) {
      // Bit 0 of the index is u and bit 1 is v: corner 2 is (0, 1), corner 3 is (1, 1). For the
      // left and top anchor corner 2 therefore lies at (0, -1 + 1) = (0, 0), which is the anchor
      // itself.
      const float u = static_cast<float>(i & 1), v = static_cast<float>(i >> 1);
      EXPECT_FLOAT_EQ(quad.positions[i].x, c.minX + u) << i;
      EXPECT_FLOAT_EQ(quad.positions[i].y, c.minY + v) << i;
      EXPECT_EQ(quad.positions[i].z, 0);
      EXPECT_EQ(quad.positions[i].w, 1);
      EXPECT_EQ(quad.textureCoordinates[i].x, u);
      EXPECT_EQ(quad.textureCoordinates[i].y, v);
    }
    ZemSceneObject_release(object);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Lifecycle -------------------------------------------------------------------------------------

TEST(SceneRendererLifecycle, ARendererWithoutATreeClearsItsTarget) {
  Renderer renderer(16, 8);
  auto rendered = render(renderer);
  ASSERT_NE(rendered.image, nullptr);
  EXPECT_EQ(rendered.width, 16u);
  EXPECT_EQ(rendered.height, 8u);
  // ASSERT rather than EXPECT ends the test at the first wrong pixel instead of reporting up to
  // 128 of them.
  for (const Pixel &p : rendered.pixels) ASSERT_TRUE(zem::test::near(p, {0, 0, 0, 0}, 0)) << p;
  // Starts as true, so the check below also fails if the call leaves it untouched.
  bool valid = true;
  ZemSceneRenderer_getRootSceneObject(renderer, &valid);
  EXPECT_FALSE(valid);
}

TEST(SceneRendererLifecycle, ATreeHandedTwiceBeforeARenderIsReleasedAndNeverUploaded) {
  Renderer renderer(8, 8);
  ZemSceneObject first = colorQuad(color(255, 0, 0), 0, 0, 2, 2);
  ZemSceneObject second = colorQuad(color(0, 255, 0), 0, 0, 2, 2);
  // The test keeps a reference to both trees, so their shaders can still be counted after the
  // renderer has let go of them.
  ZemSceneObject_retain(first);
  ZemSceneObject_retain(second);

  ZemSceneRenderer_setRootSceneObject(renderer, first);
  // One reference is the test's own, the other belongs to the renderer's pending tree.
  EXPECT_EQ(countOf(first.shader), 2);
  ZemSceneRenderer_setRootSceneObject(renderer, second);
  EXPECT_EQ(countOf(first.shader), 1) << "released at the second hand-over";
  bool valid = true;
  ZemSceneRenderer_getRootSceneObject(renderer, &valid);
  EXPECT_FALSE(valid) << "a handed tree is not the drawn one before a render";

  auto rendered = render(renderer);
  EXPECT_TRUE(zem::test::near(rendered.at(4, 4), {0, 255, 0, 255}, 0)) << rendered.at(4, 4);
  ASSERT_EQ(renderer->meshShaderItems.size(), 1u);
  // The key is a pair whose second part is the shader; a single entry with this shader means that
  // the first tree left no GPU copy.
  EXPECT_EQ(renderer->meshShaderItems.begin()->first.second, second.shader) << "only the second was uploaded";
  ZemSceneObject drawn = ZemSceneRenderer_getRootSceneObject(renderer, &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(drawn.shader, second.shader);
  // The test's own reference is the third one.
  EXPECT_EQ(countOf(second.shader), 3) << "held as the pending and as the drawn tree";
  ZemSceneObject_release(first);
  ZemSceneObject_release(second);
}

TEST(SceneRendererLifecycle, DestroyingARendererLeavesNoHeapValues) {
  // Lies outside the inner block, so the renderer is destroyed before the leaks are counted.
  HeapCheck heap;
  {
    Renderer renderer(8, 8);
    ZemSceneObject camera = ZemSceneObject_makePerspectiveCamera(text("eye"), ZemTransform_makeIdentity(), 60, 0.1f, 10);
    ZemSceneRenderer_setCameraName(renderer, text("eye"), true);
    render(renderer, group({colorQuad(color(1, 2, 3), 0, 0, 1, 1), camera,
                            ZemSceneObject_makePointLight(color(255, 255, 255), 1, {0, 0, 1}, 5, 0.5f)}));
    // A second tree with its own mesh replaces the first at the next render.
    render(renderer, zem::test::ownQuad(color(4, 5, 6), 0, 0, 1, 1), ZemMultisample_4, true);
    // This tree is not rendered, so the destructor has to release a pending tree that differs from
    // the drawn one.
    ZemSceneRenderer_setRootSceneObject(renderer, colorQuad(color(7, 8, 9), 0, 0, 1, 1));
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(SceneRendererLifecycle, ObjectsWithTheSameMeshAndShaderShareOneVertexArray) {
  Renderer renderer(8, 8);
  // Both quads take this shader and differ only in their transform, which is not part of the key.
  // With the third quad's own shader that gives two entries for three quads.
  ZemShader shared = ZemShader_makeUnlitColorShader(color(255, 255, 255));
  ZemSceneObject a = ZemSceneObject_makeQuad(shared, {0, 0, 0}, {0, 0, 0}, 1, 1);
  ZemSceneObject b = ZemSceneObject_makeQuad(shared, {0.5f, 0, 0}, {0, 0, 0}, 1, 1);
  ZemSceneObject other = colorQuad(color(1, 1, 1), 0, 0, 1, 1);
  ZemSceneObject emptyChildren = ZemSceneObject_makeGroup(ZemListCreate_ZemSceneObject(), ZemTransform_makeIdentity());
  render(renderer, group({a, group({b, other}), emptyChildren}));

  ASSERT_EQ(renderer->meshShaderItems.size(), 2u);
  // A reference into the renderer, valid for this tree only: the next render replaces what it
  // refers to.
  const ZemSceneRendererInternal_object &root = renderer->rootSceneObjectGpu;
  EXPECT_EQ(root.vertexArray, 0u) << "a group has nothing to draw";
  ASSERT_EQ(root.childObjectCount, 3u);
  const ZemSceneRendererInternal_object &inner = root.childObjects[1];
  ASSERT_EQ(inner.childObjectCount, 2u);
  // Copied by value because the name of the vertex array is still needed after the next render has
  // replaced the tree.
  GLuint sharedArray = root.childObjects[0].vertexArray;
  EXPECT_NE(sharedArray, 0u);
  EXPECT_EQ(inner.childObjects[0].vertexArray, sharedArray);
  EXPECT_NE(inner.childObjects[1].vertexArray, sharedArray);
  EXPECT_EQ(root.childObjects[2].childObjectCount, 0u);
  EXPECT_NE(root.childObjects[2].childObjects, nullptr) << "an empty child list gets an empty array";
  EXPECT_EQ(inner.childObjects[0].childObjects, nullptr) << "no child list, no array";

  // The next tree deletes the vertex arrays of the previous one.
  render(renderer, colorQuad(color(1, 1, 1), 0, 0, 1, 1));
  GLboolean stillThere = GL_TRUE;
  // GL names can only be queried with a context current, hence the detour through the context.
  // `stillThere` starts as true so that only the query's answer can make the test pass.
  ZemGlContext_perform([&](ZemGlContextRef) { stillThere = glIsVertexArray(sharedArray); });
  EXPECT_FALSE(stillThere);
}

TEST(SceneRendererLifecycle, ATextObjectGetsAnImageShaderAndOnlyWithText) {
  Renderer renderer(32, 32);
  ZemFont font = zem::test::dejaVu();
  ZemSceneObject withText = ZemSceneText_make(text("A"), font, ZemAnchor_makeCentered());
  ZemSceneObject empty = ZemSceneText_make(text(""), font, ZemAnchor_makeCentered());
  render(renderer, group({withText, empty}));
  const ZemSceneRendererInternal_object &root = renderer->rootSceneObjectGpu;
  ASSERT_EQ(root.childObjectCount, 2u);
  // Text with content is drawn at the size of its image, so this flag and the image shader go
  // together; the empty text gets neither, nor a vertex array.
  EXPECT_EQ(root.childObjects[0].isRealSize, 1u);
  ASSERT_NE(root.childObjects[0].shader, nullptr);
  ZemImage image = ZemShader_getUniform_ZemImage(root.childObjects[0].shader, "texture");
  EXPECT_NE(image, nullptr);
  // The getter hands out a reference that the caller must release.
  ZemImage_release(image);
  EXPECT_NE(root.childObjects[0].vertexArray, 0u);
  EXPECT_EQ(root.childObjects[1].isRealSize, 0u);
  EXPECT_EQ(root.childObjects[1].shader, nullptr);
  EXPECT_EQ(root.childObjects[1].vertexArray, 0u);
}

// Compares exactly, channel by channel, and stops at the first difference. Only the number of
// pixels is checked, not width and height, so it is meant for two renders of the same size.
bool samePixels(const zem::test::Rendered &a, const zem::test::Rendered &b) {
  if (a.pixels.size() != b.pixels.size()) return false;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const Pixel &p = a.pixels[i], &q = b.pixels[i];
    if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) return false;
  }
  return true;
}

TEST(SceneRendererLifecycle, ANewTreeKeepsTheCopiesOfWhatItSharesWithTheLastAndDrawsTheSame) {
  ZemFont font = zem::test::dejaVu();  // its name lives for the whole run
  ZemImageTextCache_fini();            // text images earlier tests left in the cache
  // The font and the emptied cache come first, so that neither shows up as a leak of this test.
  HeapCheck heap;
  zem::RenderCounters &counters = zem::renderCounters();
  {
    Renderer renderer(64, 64);
    ZemShader shared = ZemShader_makeUnlitColorShader(color(40, 200, 90));
    auto first = group({ZemSceneObject_makeQuad(shared, {-0.3f, 0, 0}, {0, 0, 0}, 0.8, 0.8),
                        ZemSceneText_make(text("Ab"), font, ZemAnchor_makeCentered())});
    render(renderer, first);
    const ZemSceneRendererInternal_object &before = renderer->rootSceneObjectGpu;
    ASSERT_EQ(before.childObjectCount, 2u);
    // The array and the text shader are saved as plain values, since `before` refers to memory
    // that the second render rewrites.
    const GLuint quadArray = before.childObjects[0].vertexArray;
    const ZemShader textShader = before.childObjects[1].shader;
    ASSERT_NE(textShader, nullptr);

    // The same mesh and shader moved, the same text made again, and one new
    // quad: two copies kept, one made.
    const uint64_t kept = counters.objectsKept.load(), made = counters.objectUploads.load();
    const uint64_t textures = counters.textureUploads.load();
    // Builds a new tree at each call, so that the text object is a different one with equal
    // content and each renderer gets a tree of its own. Reuse must therefore go by text and font,
    // not by the object.
    auto second = [&] {
      return group({ZemSceneObject_makeQuad(shared, {0.3f, 0.1f, 0}, {0, 0, 20}, 0.8, 0.8),
                    ZemSceneText_make(text("Ab"), font, ZemAnchor_makeCentered()),
                    colorQuad(color(200, 30, 30, 128), 0, -0.5f, 0.5f, 0.3f)});
    };
    auto rendered = render(renderer, second(), ZemMultisample_4);
    EXPECT_EQ(counters.objectsKept.load() - kept, 2u);
    EXPECT_EQ(counters.objectUploads.load() - made, 1u);
    EXPECT_EQ(counters.textureUploads.load(), textures) << "the text image was not made again";
    const ZemSceneRendererInternal_object &after = renderer->rootSceneObjectGpu;
    ASSERT_EQ(after.childObjectCount, 3u);
    EXPECT_EQ(after.childObjects[0].vertexArray, quadArray);
    EXPECT_EQ(after.childObjects[1].shader, textShader);
    // One entry each for the shared quad, the text and the new translucent quad.
    EXPECT_EQ(renderer->meshShaderItems.size(), 3u);

    // A renderer that never saw the first tree draws the same pixels.
    Renderer fresh(64, 64);
    auto expected = render(fresh, second(), ZemMultisample_4);
    EXPECT_TRUE(samePixels(rendered, expected));

    // A tree without them lets go of the copies (the heap check sees the rest).
    render(renderer, colorQuad(color(1, 1, 1), 0, 0, 1, 1));
    // Only the new quad is left; the copies for the shared quad and the text are gone with the
    // tree that used them.
    EXPECT_EQ(renderer->meshShaderItems.size(), 1u);
    EXPECT_TRUE(renderer->textShaders.entries.empty());
    GLboolean stillThere = GL_TRUE;
    ZemGlContext_perform([&](ZemGlContextRef) { stillThere = glIsVertexArray(quadArray); });
    EXPECT_FALSE(stillThere);
  }
  ZemImageTextCache_fini();  // the process-wide text images
  EXPECT_EQ(heap.leaked(), 0);
}

// Texts that stay, come back, vanish or differ only in their font across
// trees: each shader is found again after those before it in the cache went.
TEST(SceneRendererLifecycle, TextsThatRepeatChangeAndVanishKeepExactlyTheirShaders) {
  ZemFont font = zem::test::dejaVu();
  // Same family and style with twice the point size, so a cache that looked at the text alone
  // would confuse the two.
  ZemFont larger = font;
  larger.pointSize = font.pointSize * 2;
  ZemImageTextCache_fini();
  HeapCheck heap;
  {
    Renderer renderer(64, 64);
    struct Item {
      const char *text;
      bool larger;
    };
    // Children are appended in the order of the list, so an index into the result of `shaders()`
    // is the position of the text in the braces.
    auto tree = [&](std::initializer_list<Item> items) {
      ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
      for (const Item &item : items)
        ZemListAppendValue_ZemSceneObject(
            children, ZemSceneText_make(text(item.text), item.larger ? larger : font, ZemAnchor_makeCentered()));
      return ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity());
    };
    // Collects the shader of each child in drawing order. The tests compare these as pointers: an
    // equal pointer in a later tree means that the cached shader was found again.
    auto shaders = [&] {
      std::vector<ZemShader> drawn;
      const ZemSceneRendererInternal_object &root = renderer->rootSceneObjectGpu;
      for (uint64_t i = 0; i < root.childObjectCount; ++i) drawn.push_back(root.childObjects[i].shader);
      return drawn;
    };
    render(renderer, tree({{"a", false}, {"b", false}, {"c", false}, {"a", false}}));
    const std::vector<ZemShader> first = shaders();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[3], first[0]) << "the same text twice in one tree shares one shader";
    EXPECT_EQ(renderer->textShaders.entries.size(), 3u);

    // "a" goes, so "b" and "c" move in the cache; a larger "b" is another text.
    render(renderer, tree({{"c", false}, {"b", true}, {"b", false}, {"d", false}}));
    // In order: "c" must have the shader it had at position 2 of the first tree, the larger "b" a
    // new one, the smaller "b" the one from position 1, and "d" a new one. That makes four
    // entries, with "a" gone.
    const std::vector<ZemShader> second = shaders();
    EXPECT_EQ(second[0], first[2]);
    EXPECT_EQ(second[2], first[1]);
    EXPECT_NE(second[1], first[1]);
    EXPECT_EQ(renderer->textShaders.entries.size(), 4u) << "a is let go with the tree that drops it";

    render(renderer, tree({{"d", false}, {"b", true}, {"a", false}}));
    // "d" and the larger "b" are kept, while "a" has to be made again because the second tree
    // dropped it. Its shader isn't compared with the earlier one, as new memory may happen to get
    // the old address.
    const std::vector<ZemShader> third = shaders();
    EXPECT_EQ(third[0], second[3]);
    EXPECT_EQ(third[1], second[1]);
    EXPECT_EQ(renderer->textShaders.entries.size(), 3u);
    // Entries are looked at by content because their order is no promise. "c" must be gone
    // altogether, "b" only in the smaller size.
    for (const auto &entry : renderer->textShaders.entries)
      EXPECT_TRUE(strcmp(entry.text, "c") != 0 && !(strcmp(entry.text, "b") == 0 && entry.font.pointSize == font.pointSize))
          << entry.text << " is still cached";
  }
  ZemImageTextCache_fini();
  EXPECT_EQ(heap.leaked(), 0);
}

// A long line of distinct texts handed again finds each text's shader by
// looking at that text's own entry only, not at every text cached before it.
TEST(SceneRendererLifecycle, ALongLineHandedAgainLooksAtOneCachedTextPerText) {
  // Searching from the start of the cache would compare 1 + 2 + ... + 600 = 180300 fonts for the
  // second line; looking only at a text's own entry compares 600.
  constexpr int kTexts = 600;
  ZemFont font = zem::test::dejaVu();
  ZemImageTextCache_fini();
  HeapCheck heap;
  {
    Renderer renderer(64, 64);
    auto line = [&] {
      ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
      for (int i = 0; i < kTexts; ++i) {
        char word[16];
        snprintf(word, sizeof word, "w%d", i);
        ZemListAppendValue_ZemSceneObject(children, ZemSceneText_make(text(word), font, ZemAnchor_makeCentered()));
      }
      return ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity());
    };
    std::atomic<uint64_t> &compared = zem::renderCounters().textFontsCompared;
    // Taken once for both renders: the first must add nothing, so the 600 comparisons checked at
    // the end all belong to the second.
    const uint64_t before = compared.load();
    render(renderer, line());
    EXPECT_EQ(compared.load() - before, 0u) << "no text was cached yet";
    const uint64_t kept = zem::renderCounters().objectsKept.load();
    render(renderer, line());
    EXPECT_EQ(zem::renderCounters().objectsKept.load() - kept, static_cast<uint64_t>(kTexts));
    EXPECT_EQ(compared.load() - before, static_cast<uint64_t>(kTexts));
  }
  ZemImageTextCache_fini();
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(SceneRendererDraw, AFullyTransparentImageLayerIsSkippedAndTheRestDrawnTheSame) {
  zem::RenderCounters &counters = zem::renderCounters();
  ZemImage image = zem::test::makeImage(4, 4, [](uint32_t, uint32_t) { return Pixel{255, 255, 255, 255}; });
  // Held by the test across the loop, since the image goes into several trees, each of which is
  // let go when the next one replaces it.
  ZemImage_retain(image);
  // The image is the last child and lies on top of the blue quad. Without it `alpha` has no
  // effect, so the picture of `plain` serves as the reference for each invisible alpha.
  auto scene = [&](double alpha, bool withImage) {
    if (!withImage) return group({colorQuad(color(20, 40, 220), 0, 0, 1.5f, 1.5f)});
    return group({colorQuad(color(20, 40, 220), 0, 0, 1.5f, 1.5f),
                  ZemSceneObject_makeImage(image, {0.1f, 0, 0}, {0, 0, 10}, 1, alpha)});
  };
  Renderer renderer(48, 48), plain(48, 48);
  auto without = render(plain, scene(0, false), ZemMultisample_4);
  // Invisible whatever the alpha below half a step of 8 bits, or negative.
  for (double alpha : {0.0, -1.0, 0.0015}) {
    SCOPED_TRACE(alpha);
    // 0.0015 × 255 is about 0.38, which rounds to 0 in 8 bits, so the layer could not change a
    // pixel. The counter tells skipping apart from drawing something invisible, which the pixels
    // alone can't show.
    const uint64_t skipped = counters.objectsSkipped.load();
    auto rendered = render(renderer, scene(alpha, true), ZemMultisample_4);
    EXPECT_EQ(counters.objectsSkipped.load() - skipped, 1u);
    EXPECT_TRUE(samePixels(rendered, without));
  }
  // Any visible alpha is drawn.
  const uint64_t skipped = counters.objectsSkipped.load();
  // 0.01 × 255 is about 2.6 steps: white at this alpha lifts the red channel from 20 by about 2,
  // enough for the exact comparison to notice.
  auto faint = render(renderer, scene(0.01, true), ZemMultisample_4);
  EXPECT_EQ(counters.objectsSkipped.load(), skipped);
  EXPECT_FALSE(samePixels(faint, without));
  ZemImage_release(image);
}

// ---- Camera and projection --------------------------------------------------------------------------

void expectMatrix(const float *actual, std::initializer_list<std::pair<int, float>> nonZero) {
  // Entries that aren't listed are expected to be 0, so a stray value anywhere in the matrix fails
  // too. The tolerance is 1e-5 up to a magnitude of 1 and grows with the value beyond that: an
  // expected 20 may be off by 2e-4.
  float expected[16] = {};
  for (auto [index, value] : nonZero) expected[index] = value;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f * std::max(1.f, fabsf(expected[i]))) << "m[" << i << "]";
}

TEST(SceneRendererProjection, EachCameraKindFillsItsMatrix) {
  const float a = 2;  // 128 × 64
  // The tangent of half the 60° field of view, about 0.577. The field of view is horizontal: [0]
  // is 1 / t, and the aspect ratio goes into [5].
  const float t = tanf(60 * 3.1415927f / 180 * 0.5f);
  struct Case {
    const char *name;
    ZemSceneObject camera;
    bool leftEye;
    std::initializer_list<std::pair<int, float>> expected;
  };
  const float n = 0.5f, f = 20, d = 0.2f, c = 4;
  // Each eye stands half of d off the middle, and its frustum is shifted by s in the near plane so
  // that both meet at distance c: 0.5 × 0.1 / 4 = 0.0125. The two eyes differ in the signs of [8]
  // and [12] only.
  const float s = n * (d * 0.5f) / c;
  // Indices run down the columns, so [8] is column 2, row 0 and [12] to [14] hold the translation.
  // In the orthographic case a width of 4 gives [0] = 2 / 4 = 0.5, and the height of 4 / 2 = 2
  // gives [5] = 1.
  const Case cases[] = {
      {"perspective", ZemSceneObject_makePerspectiveCamera(text("p"), ZemTransform_makeIdentity(), 60, n, f), false,
       {{0, 1 / t}, {5, a / t}, {10, (f + n) / (n - f)}, {11, -1}, {14, f * 2 * n / (n - f)}}},
      {"left eye", ZemSceneObject_makeStereoCamera(text("s"), ZemTransform_makeIdentity(), 60, n, f, c, d), true,
       {{0, 1 / t}, {5, a / t}, {8, 2 * s / (a * n * t)}, {10, (f + n) / (n - f)}, {11, -1}, {12, d / 2},
        {14, f * 2 * n / (n - f)}}},
      {"right eye", ZemSceneObject_makeStereoCamera(text("s"), ZemTransform_makeIdentity(), 60, n, f, c, d), false,
       {{0, 1 / t}, {5, a / t}, {8, -2 * s / (a * n * t)}, {10, (f + n) / (n - f)}, {11, -1}, {12, -d / 2},
        {14, f * 2 * n / (n - f)}}},
      {"orthographic", ZemSceneObject_makeOrthographicCamera(text("o"), ZemTransform_makeIdentity(), 4, n, f), false,
       {{0, 0.5f}, {5, a / 2}, {10, -2 / (f - n)}, {14, -(f + n) / (f - n)}, {15, 1}}},
      // The fisheye shaders take the angle's scale from [0][0] and [1][1] and
      // the depth from [2][2] and [3][2]: half the field of view reaches the sides.
      {"fisheye", ZemSceneObject_makeFisheyeCamera(text("f"), ZemTransform_makeIdentity(), 180, 0.2, 0.5), false,
       {{0, 2 / 3.1415927f}, {5, a * 2 / 3.1415927f}, {10, 2 / 1000.f}, {14, -1}}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    Renderer renderer(128, 64);
    // Without a name the renderer takes whichever camera the tree has, here the root itself. The
    // eye must be chosen before the render, which computes the matrix.
    ZemSceneRenderer_setCameraName(renderer, nullptr, test.leftEye);
    render(renderer, test.camera);
    expectMatrix(renderer->projectionMatrix, test.expected);
  }
}

TEST(SceneRendererProjection, TheCameraIsFoundByNameThenAnyCameraThenTheDefaultOne) {
  // The x position marks each camera, so the matrix shows which one was used independently of its
  // name.
  auto camera = [](const char *name, float x) {
    return ZemSceneObject_makePerspectiveCamera(text(name), ZemTransform_makeEuler({x, 0, 0}, {0, 0, 0}, {1, 1, 1}),
                                                90, 0.1f, 10);
  };
  struct Case {
    const char *cameraName;
    bool withCameras;
    float expectedX;  // of the chosen camera; the default one stands at (0, 0, 1)
    const char *expectedName;
  } cases[] = {
      {"back", true, 2, "back camera"},  // a part of the name
      {"none such", true, 1, "front camera"},
      {nullptr, true, 1, "front camera"},
      {"", true, 1, "front camera"},
      {"back", false, 0, "default camera"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cameraName ? c.cameraName : "(null)");
    Renderer renderer(8, 8);
    ZemSceneRenderer_setCameraName(renderer, c.cameraName ? text(c.cameraName) : nullptr, false);
    // The cameras sit in a nested group after a quad, so finding them takes a search through the
    // whole tree. Where both would do, the front camera wins because it comes first.
    ZemSceneObject tree = c.withCameras ? group({colorQuad(color(9, 9, 9), 0, 0, 1, 1),
                                                 group({camera("front camera", 1), camera("back camera", 2)})})
                                        : colorQuad(color(9, 9, 9), 0, 0, 1, 1);
    render(renderer, tree);
    EXPECT_STREQ(renderer->camera.name, c.expectedName);
    // The inverse of a pure translation is the negated translation: the back camera at x = 2 gives
    // -2 in [12], the default camera at z = 1 gives -1 in [14].
    EXPECT_FLOAT_EQ(renderer->cameraMatrixInverse[12], -c.expectedX);
    EXPECT_FLOAT_EQ(renderer->cameraMatrixInverse[14], c.withCameras ? 0.f : -1.f);
  }
}

TEST(SceneRendererProjection, BeforeTheFirstDrawTheDefaultCameraProjectsAndTheDrawChoosesAgain) {
  Renderer renderer(0, 0);
  ZemSceneRenderer_setRootSceneObject(
      renderer, ZemSceneObject_makeOrthographicCamera(text("flat"), ZemTransform_makeIdentity(), 2, 0, 10));
  // The orthographic camera is still part of a pending tree here, so the call can't choose it yet.
  // The size given in this call stays in force for the render below.
  ZemSceneRenderer_regenerateProjectionMatrix(renderer, 40, 20);
  EXPECT_STREQ(renderer->camera.name, "default camera");
  // A 90° field of view: 1 / tan(45°) = 1. The -1 in [11] is the mark of a perspective matrix; an
  // orthographic one has 0 there.
  EXPECT_FLOAT_EQ(renderer->projectionMatrix[0], 1 / tanf(3.1415927f / 4));
  EXPECT_FLOAT_EQ(renderer->projectionMatrix[11], -1);
  render(renderer);
  EXPECT_STREQ(renderer->camera.name, "flat");
  // 2 / width = 2 / 2 = 1, the same as the default camera's value, so [5] and [11] are what tell
  // the two apart. At 40 × 20 the view is 2 / 2 = 1 high, which makes [5] = 2 / 1 = 2.
  EXPECT_FLOAT_EQ(renderer->projectionMatrix[0], 1);
  EXPECT_FLOAT_EQ(renderer->projectionMatrix[5], 2);
  EXPECT_FLOAT_EQ(renderer->projectionMatrix[11], 0);
}

// ---- Render targets: sizes and memory --------------------------------------------------------------

TEST(SceneRendererTargets, GraphicsMemoryCountsTheMultisampledCopyTwoAndAHalfTimesPerSample) {
  // The need is width × height × (bytes + depthBytes) × (1 + 2.5 × samples). For the first case
  // 1920 × 1080 × 4 = 8294400, and four samples add ten times that, 82944000, for a sum of
  // 91238400. The last case is 268435456 × 18 × 21.
  struct Case {
    uint32_t width, height;
    unsigned bytes, depthBytes;
    int samples;
    uint64_t need;
  } cases[] = {
      {1920, 1080, 4, 0, 4, 91238400},  // 87 MB
      {1920, 1080, 4, 0, 0, 8294400},
      {100, 100, 4, 0, 1, 140000},  // one sample still pays the surcharge
      {100, 100, 4, 2, 0, 60000},
      {16384, 16384, 16, 2, 8, 101468602368},  // beyond 32 bits
  };
  for (const auto &c : cases) {
    EXPECT_EQ(zem::scene_renderer::graphicsMemoryNeed(c.width, c.height, c.bytes, c.depthBytes, c.samples), c.need)
        << c.width << "x" << c.height << " " << c.samples;
  }
}

TEST(SceneRendererTargets, ARenderThatDoesNotFitInGraphicsMemoryFailsWithItsNeed) {
  LogCapture log;
  Renderer renderer(1920, 1080);
  // 80 MB are 83886080 bytes, less than the 91238400 that four samples need but far more than the
  // 8294400 of a plain render, so it is the multisampled copy that doesn't fit.
  zem::scene_renderer::setMaximumTextureBytesForTesting(80ul << 20);
  auto rendered = render(renderer, ZemMultisample_4);
  // Put back straight after the render, because the limit isn't tied to this renderer and a
  // failing ASSERT below would leave the test with it still in force.
  zem::scene_renderer::setMaximumTextureBytesForTesting(0);
  EXPECT_EQ(rendered.image, nullptr);
  int samples = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) { samples = ZemGlContext_getMaximumSupportedMultisampling(context); });
  // The expected message names 4 samples, which holds only where the driver offers that many.
  ASSERT_GE(samples, 4);
  EXPECT_TRUE(log.contains("Not enough graphics memory for a 1920x1080 (4 bytes/pixel * 4 sample) render.  "
                           "Requires 87 MB, have 80 MB."))
      << testing::PrintToString(log.messages());
}

TEST(SceneRendererTargets, SizesOutsideTheGlLimitsAreRefused) {
  struct Case {
    // Covers both sides being zero, only one being zero, a side too large for a texture, and 2^31,
    // which no longer fits the signed size that GL takes.
    uint32_t width, height;
  } cases[] = {{0, 0}, {0, 8}, {70000, 8}, {8, 1u << 31}};
  for (const auto &c : cases) {
    // Made anew for each size, so the count of errors below belongs to this pass alone.
    LogCapture log;
    Renderer renderer(c.width, c.height);
    // Placeholders that point to no image: finding null afterwards shows that the renderer wrote
    // both results even though it refused to draw.
    ZemImage depth = reinterpret_cast<ZemImage>(1);
    ZemImage image = reinterpret_cast<ZemImage>(1);
    ZemSceneRenderer_renderToImage(renderer, &image, ZemImageColorDepth_8, ZemMultisample_Off, &depth);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(depth, nullptr);
    EXPECT_EQ(ZemSceneRenderer_renderToIOSurface(renderer, ZemImageColorDepth_8, ZemMultisample_Off, false), nullptr);
    // One error for each of the two calls, the image and the surface.
    ASSERT_EQ(log.errors().size(), 2u) << testing::PrintToString(log.messages());
    EXPECT_NE(log.errors()[0].find("Error: Can't render a " + std::to_string(c.width) + "x" +
                                   std::to_string(c.height) + " scene"),
              std::string::npos)
        << log.errors()[0];
  }
}

// Many window-size layers make little to bin but much to rasterise, so
// renders handed over back to back would all be queued long before the
// driver had drawn the first. It keeps a drawn batch, and every texture the
// batch drew into, until that batch's slot is used again; the slots it added
// for a queue that long would hold a frame each for good.
TEST(SceneRendererTargets, ABurstOfRendersLeavesAboutOneFrameHeldOnceDrawn) {
  constexpr int kLayers = 100, kRenders = 24;
  constexpr uint32_t kSide = 512;  // 1 MB a frame
  Renderer renderer(kSide, kSide);
  ZemList_ZemSceneObject list = ZemListCreate_ZemSceneObject();
  for (int i = 0; i < kLayers; ++i)
    ZemListAppendValue_ZemSceneObject(list, colorQuad(color(i, 2 * i, 3 * i, 128), 0, 0, 2, 2));
  ZemSceneRenderer_setRootSceneObject(renderer, ZemSceneObject_makeGroup(list, ZemTransform_makeIdentity()));
  // Compiles, pools and reads back: nothing is in flight. The driver's first
  // frame of a state may round a level apart from the ones after it.
  render(renderer);
  auto warm = render(renderer);
  ASSERT_NE(warm.image, nullptr);
  // Converted to double before any subtraction, so that having less in use than before gives a
  // negative number rather than a huge unsigned one.
  auto inUse = [] { return static_cast<double>(zem::test::heapBytesInUse()) / (1 << 20); };
  const double before = inUse();

  // Each render keeps its image until the burst is over, so each draws into
  // a texture of its own; letting go of them all returns one to the pool and
  // deletes the rest.
  std::vector<ZemImage> images;
  for (int i = 0; i < kRenders; ++i) {
    ZemImage image = nullptr;
    ZemSceneRenderer_renderToImage(renderer, &image, ZemImageColorDepth_8, ZemMultisample_Off, nullptr);
    ASSERT_NE(image, nullptr);
    ZemImage_retain(image);
    images.push_back(image);
  }
  for (ZemImage image : images) ZemImage_release(image);
  {
    // The inner block frees this picture before memory is measured. `warm` is alive at both
    // measurements and cancels out.
    auto last = render(renderer);  // its read-back waits until every queued render is drawn
    ASSERT_NE(last.image, nullptr);
    EXPECT_TRUE(samePixels(last, warm));
  }
  // If each of the 24 frames of 512 × 512 × 4 bytes = 1 MB were held, this would be about 24; the
  // bound leaves room for the pooled texture and some rounding.
  EXPECT_LT(inUse() - before, 4.0) << "MB still in use after " << kRenders << " renders of " << kSide << "x" << kSide;
}

// ---- The depth attachment preference ----------------------------------------------------------------

TEST(SceneRendererForce2DDepth, ThePreferenceDecidesAndOtherwiseOnlyTwoGpusSayNo) {
  const int zero = 0, one = 1, seven = 7;
  // A null `preference` means that none is set, and then the GPU's name decides, with an unknown
  // name counting as yes. A preference beats the name in both directions, and any value other than
  // 0 means yes, as 7 shows.
  struct Case {
    const int *preference;
    const char *renderer;
    bool force;
  } cases[] = {
      {nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {nullptr, nullptr, true},
      {nullptr, "NVIDIA GeForce GT 650M OpenGL Engine", false},
      {nullptr, "NVIDIA GeForce 9400M OpenGL Engine", false},
      {&zero, "llvmpipe", false},
      {&one, "NVIDIA GeForce 9400M OpenGL Engine", true},
      {&seven, "llvmpipe", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(zem::scene_renderer::decideForce2DDepth(c.preference, c.renderer), c.force)
        << (c.preference ? *c.preference : -1) << " " << (c.renderer ? c.renderer : "(null)");
}

// A temporary configuration folder with the editor's preference file.
struct ConfigFolder {
  // mkdtemp replaces the X's in place and creates the folder, so the pattern must be a writable
  // array and not a string literal. No preference file exists until `write` is called.
  ConfigFolder() {
    char pattern[] = "/tmp/zem-config-XXXXXX";
    root = mkdtemp(pattern);
    folder = root + "/zem-editor";
    mkdir(folder.c_str(), 0700);
    path = folder + "/preferences.ini";
  }
  ~ConfigFolder() { remove(); }
  // Works from the inside out, since rmdir removes only empty folders. A missing file or a second
  // call merely makes these calls fail, which is ignored; the destructor runs this again after an
  // explicit call.
  void remove() const {
    unlink(path.c_str());
    rmdir(folder.c_str());
    rmdir(root.c_str());
  }
  void write(const char *contents) const {
    FILE *file = fopen(path.c_str(), "w");
    fputs(contents, file);
    fclose(file);
  }
  // `root` stands in for the user's configuration folder, `folder` is the editor's own folder in
  // it, and `path` is the preference file.
  std::string root, folder, path;
};

TEST(SceneRendererForce2DDepth, OnlyAnIntegerInThePreferencesGroupIsAPreference) {
  struct Case {
    const char *contents;  // null: no file
    bool found;
    int value;
  } cases[] = {
      {"[Preferences]\nforce2DDepth=0\n", true, 0},
      {"[Preferences]\nforce2DDepth=1\n", true, 1},
      {"[Preferences]\nother=3\nforce2DDepth=-2\n", true, -2},
      {"[Preferences]\nforce2DDepth=yes\n", false, 0},
      {"[Preferences]\nforce2DDepth=\n", false, 0},
      {"[Other]\nforce2DDepth=0\n", false, 0},
      {"[Preferences]\n", false, 0},
      {"not a key file \x01\n", false, 0},
      {nullptr, false, 0},
  };
  for (const Case &c : cases) {
    // A new folder for each case, so the case without a file can't find the one written before it.
    ConfigFolder config;
    if (c.contents) config.write(c.contents);
    // An unlikely start value, so a reader that reports success without storing the number is
    // noticed. Negative numbers come back as they are: -2 is not turned into 1.
    int value = 12345;
    SCOPED_TRACE(c.contents ? c.contents : "(no file)");
    EXPECT_EQ(zem::scene_renderer::readForce2DDepthPreference(config.path.c_str(), &value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(SceneRendererForce2DDepth, TheProcessReadsTheEditorsPreferencesFromTheUsersConfigFolder) {
  // The configuration folder is fixed once per process, so a fresh one reads it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ConfigFolder config;
  config.write("[Preferences]\nforce2DDepth=0\n");
  // Must come before the statement under test, because GLib looks at the variable when it first
  // determines the folder.
  setenv("XDG_CONFIG_HOME", config.root.c_str(), 1);
  // The child reports through its exit code: 0 only if the path is the expected one and the 0 in
  // the file turned the forcing off. With a wrong path the preference isn't read at all.
  EXPECT_EXIT(
      {
        char *path = zem::scene_renderer::preferencesPath();
        const bool pathRight = strcmp(path, config.path.c_str()) == 0;
        g_free(path);
        const bool read = pathRight && !zem::scene_renderer::force2DDepth();
        // The child ran the test from its start and made a folder of its
        // own; exit() skips the destructor that would remove it.
        config.remove();
        exit(read ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // Later tests in this process must not be pointed to a folder that is about to be deleted.
  unsetenv("XDG_CONFIG_HOME");
}

// ---- Threads ----------------------------------------------------------------------------------------

// Fails the whole run (a deadlock can't be undone) when the test takes longer.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The condition is checked before the first wait and after each wake-up, so a test that
          // finishes before this thread gets here isn't missed and a spurious wake-up does no
          // harm. The result is false only when the limit has passed with `finished_` still unset.
          if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            fprintf(stderr, "Deadlocked: the test did not finish within %lld s.\n",
                    static_cast<long long>(limit.count()));
            abort();
          }
        }) {}
  // The lock is given up before the join, since the waiting thread needs the mutex to return from
  // its wait; joining with it held would hang. Without the join the destructor of a running
  // std::thread would end the program.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  // Declared last because members are constructed in this order, and the thread uses the other
  // three as soon as it starts.
  std::thread thread_;
};

// A render holds the GL context and then waits for the renderer; the tree a
// hand-over replaces frees its mesh inside the GL context. The hand-over
// must not hold the renderer while it does.
TEST(SceneRendererThreads, AHandOverReleasesTheTreeItReplacesOutsideTheRenderersLock) {
  Renderer renderer(16, 16);
  ZemSceneRenderer_setRootSceneObject(renderer, zem::test::ownQuad(color(1, 2, 3), 0, 0, 1, 1));
  std::atomic<bool> inContext{false};
  std::thread renderThread([&] {
    ZemGlContext_perform([&](ZemGlContextRef context) {
      // Set only once the context is held, so the main thread hands over its tree at the moment
      // when freeing a mesh has to wait for this thread.
      inContext = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the hand-over comes meanwhile
      GLuint colour = 0;
      EXPECT_TRUE(ZemSceneRenderer_renderInternal(renderer, context, &colour, GL_TEXTURE_2D, GL_RGBA,
                                                  ZemMultisample_Off, nullptr));
      // Wrapping the texture in an image and releasing that gives the texture back; the size has
      // to match the renderer's 16 × 16.
      ZemImage_release(ZemImage_make(colour, GL_RGBA, 16, 16));
    });
  });
  while (!inContext.load()) std::this_thread::yield();
  // Guards the hand-over and the join. It is started after the wait above, so the limit covers
  // only the part that could deadlock.
  Watchdog watchdog(std::chrono::seconds(20));
  // The replaced quad has a mesh of its own, so letting go of it really frees GL buffers; a shared
  // mesh would not need the context here.
  ZemSceneRenderer_setRootSceneObject(renderer, zem::test::ownQuad(color(4, 5, 6), 0, 0, 1, 1));
  renderThread.join();
}

// Trees handed on one thread while another renders: each tree has meshes of
// its own, so the release of the one it replaces frees them inside the GL
// context, which the rendering thread holds while it waits for the renderer.
TEST(SceneRendererThreads, TreesHandedWhileAnotherThreadRendersNeitherRaceNorDeadlock) {
  ZemImageTextCache_fini();  // text images earlier tests left in the cache
  zem::test::dejaVu();       // its name lives for the whole run
  HeapCheck heap;
  {
    Renderer renderer(32, 32);
    std::atomic<bool> done{false};
    std::atomic<int> renders{0};
    std::thread renderThread([&] {
      while (!done.load()) {
        auto rendered = render(renderer);
        EXPECT_NE(rendered.image, nullptr);
        ++renders;
      }
    });
    // Adds a third party that changes the camera name and asks for the projection and the root
    // while the others work. The trees hold no cameras, so the names match nothing; the answers
    // are ignored, as only the concurrent access matters.
    std::thread cameraThread([&] {
      for (int i = 0; i < 50 && !done.load(); ++i) {
        ZemSceneRenderer_setCameraName(renderer, text(i % 2 ? "a" : "b"), i % 2);
        ZemSceneRenderer_regenerateProjectionMatrix(renderer, 32, 32);
        bool valid;
        ZemSceneRenderer_getRootSceneObject(renderer, &valid);
      }
    });
    for (int i = 0; i < 200; ++i) {
      ZemSceneObject quad = zem::test::ownQuad(color(i % 256, 0, 0), 0, 0, 1, 1);
      ZemSceneObject label = ZemSceneText_make(text("x"), zem::test::dejaVu(), ZemAnchor_makeCentered());
      ZemSceneRenderer_setRootSceneObject(renderer, group({quad, label}));
      // Four short pauses, at 0, 50, 100 and 150, let the other threads in, so that the hand-overs
      // don't all happen before the first render.
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The hand-overs may be over before the render thread has done much, so the test waits for at
    // least three renders before it stops the loop.
    EXPECT_TRUE(zem::test::waitUntil([&] { return renders.load() >= 3; })) << renders.load() << " renders";
    done = true;
    // Both threads use the renderer and the local atomics, so they must end before this block
    // does.
    renderThread.join();
    cameraThread.join();
  }
  ZemImageTextCache_fini();
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
