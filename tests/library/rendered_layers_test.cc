// Rendered layers: the record and its forms, the search for a named layer,
// and the bounds and hit tests recomputed from it.

#include "library/rendered_layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/image_text.h"
#include "tests/library/image_fixture.h"
#include "tests/library/layer_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "type/live_values.h"

namespace {

using zem::test::close;
using zem::test::HeldLayer;
using zem::test::named;

constexpr ZemColor kRed = {1, 0, 0, 1};

// An unnamed group of the layers, as a render node makes its root (under
// the identity transform); nobody holds it yet.
ZemSceneObject groupOf(std::vector<ZemLayer> layers, ZemTransform2d transform = ZemTransform2d_makeIdentity()) {
  ZemList_ZemLayer list = ZemListCreate_ZemLayer();
  ZemList_ZemLayer_retain(list);
  for (const ZemLayer &layer : layers) ZemListAppendValue_ZemLayer(list, layer);
  ZemSceneObject group = ZemLayer_makeGroup(list, transform).sceneObject;
  ZemList_ZemLayer_release(list);
  return group;
}

// A layer wraps a single scene object, so this lets a group built by groupOf go into the layer
// list of another group.
ZemLayer layerOf(ZemSceneObject object) { return ZemLayer{object}; }

// A record that holds its tree for the test's length.
struct Rendered {
  // The constructor retains the record and the destructor releases it, so the tree stays valid for
  // every lookup in the test's scope.
  ZemRenderedLayers record;
  Rendered(ZemSceneObject root, uint64_t wide, uint64_t high, float scale = 1)
      : record(ZemRenderedLayers_make(root, wide, high, scale)) {
    ZemRenderedLayers_retain(record);
  }
  ~Rendered() { ZemRenderedLayers_release(record); }
  // A copy would release the record a second time without having retained it, so copying is ruled
  // out.
  Rendered(const Rendered &) = delete;
  Rendered &operator=(const Rendered &) = delete;
};

// Takes over a malloc'd text: it copies and then frees it, so callers can pass a getter's result
// straight in. Null becomes "(null)", since a std::string can't be built from a null pointer.
std::string stringOf(char *text) {
  std::string copy = text ? text : "(null)";
  free(text);
  return copy;
}

// The named layer's corners (in order) through the record, or nothing.
struct Found {
  // Stays false when the name isn't found or the object has no extent; the box then keeps its
  // zeros and must not be read as a result.
  bool ok = false;
  ZemPoint2d center{}, corners[4]{};
  ZemRectangle box{};
};

// Works in two steps: findLayer fills the ancestor list and the object, then getTransformedLayer
// applies the transforms of those ancestors to the object's corners. The list is retained across
// both steps because the second reads what the first wrote.
Found locate(const ZemRenderedLayers &rendered, const char *name, bool includeChildren) {
  Found found;
  ZemList_ZemSceneObject ancestors = ZemListCreate_ZemSceneObject();
  ZemList_ZemSceneObject_retain(ancestors);
  ZemText text = ZemText_make(name);
  ZemRetain(text);
  // Left unset on purpose of the order below: it is read after findLayer has returned true and
  // filled it.
  ZemSceneObject object;
  if (ZemRenderedLayers_findLayer(rendered, text, ancestors, &object)) {
    found.ok = ZemRenderedLayers_getTransformedLayer(ancestors, &found.center, found.corners, includeChildren,
                                                     rendered, object);
    // The box is derived from the corners, so it is computed after they are known to be valid.
    if (found.ok) found.box = ZemRenderedLayers_getBoundingBox(found.corners);
  }
  ZemRelease(text);
  ZemList_ZemSceneObject_release(ancestors);
  return found;
}

// The ASSERT leaves just this helper when nothing was found; the calling test goes on with its
// next check.
void expectBox(const Found &found, float x, float y, float width, float height, float tolerance = 1e-5f) {
  ASSERT_TRUE(found.ok);
  EXPECT_TRUE(close(found.box.center.x, x, tolerance) && close(found.box.center.y, y, tolerance) &&
              close(found.box.size.x, width, tolerance) && close(found.box.size.y, height, tolerance))
      << "centre (" << found.box.center.x << ", " << found.box.center.y << "), size (" << found.box.size.x << ", "
      << found.box.size.y << ")";
}

// A null name is handed on as null, which selects the unnamed root. The point is in the target's
// coordinates, where x runs from -1 to 1 and y from -high/wide to high/wide.
bool hits(const ZemRenderedLayers &rendered, const char *name, float x, float y) {
  ZemText text = name ? ZemText_make(name) : nullptr;
  ZemRetain(text);
  bool hit = ZemRenderedLayers_isPointInLayer(text, ZemPoint2d_make(x, y), rendered);
  ZemRelease(text);
  return hit;
}

// ---- The record ----------------------------------------------------------------------------------

TEST(RenderedLayers, AnEmptyRecordHasNoTreeSizeOrWindow) {
  ZemRenderedLayers empty = ZemRenderedLayers_makeEmpty();
  EXPECT_EQ(empty.rootSceneObject.type, ZemSceneObjectSubType_Empty);
  EXPECT_EQ(empty.pixelsWide, 0u);
  EXPECT_EQ(empty.pixelsHigh, 0u);
  EXPECT_EQ(empty.backingScaleFactor, 1);
  EXPECT_EQ(empty.window, nullptr);
  // The root's own summary is taken separately, so the next check pins the record's part of the
  // text and not how an empty object is described.
  std::string root = stringOf(ZemSceneObject_getSummary(empty.rootSceneObject));
  EXPECT_EQ(stringOf(ZemRenderedLayers_getSummary(empty)), "0x0<br>(no window)<br>" + root);
  // Retaining passes the missing window to the heap as null.
  zem::test::LogCapture log;
  ZemRenderedLayers_retain(empty);
  ZemRenderedLayers_release(empty);
  EXPECT_TRUE(log.errors().empty());
}

TEST(RenderedLayers, TheJsonFormHasItsMembersInOrderAndReadsBackEqual) {
  // The check starts before the record is built, and the inner block ends the record's life before
  // the count is read; otherwise the tree still held would show up as leaked.
  zem::test::HeapCheck heap;
  {
    Rendered rendered(groupOf({ZemLayer_makeColor(named("a"), kRed, ZemPoint2d_make(0.5f, 0), 0, 0.4, 0.2)}), 1024,
                      768);
    std::string text = stringOf(ZemRenderedLayers_getString(rendered.record));
    // The expected text embeds the root's own JSON, so this test fixes the order and form of the
    // record's members while the form of a scene object may change.
    std::string root = stringOf(ZemSceneObject_getString(rendered.record.rootSceneObject));
    EXPECT_EQ(text, R"({"rootSceneObject":)" + root +
                        R"(,"pixelsWide":1024,"pixelsHigh":768,"window":null,"backingScaleFactor":1})");
    // The JSON refers to meshes and shaders by address, so the original record must still be alive
    // here. That is also why the shader read back is the same pointer and not an equal copy.
    ZemRenderedLayers read = ZemRenderedLayers_makeFromString(text.c_str());
    ZemRenderedLayers_retain(read);
    EXPECT_EQ(stringOf(ZemRenderedLayers_getString(read)), text);
    EXPECT_EQ(read.rootSceneObject.shader, rendered.record.rootSceneObject.shader);
    ZemRenderedLayers_release(read);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// Each row leaves out some members or isn't an object at all. A missing size reads as 0 but a
// missing scale as 1, and null, an array and an empty text give the same values as an empty
// record.
TEST(RenderedLayers, MissingMembersTakeTheirDefaults) {
  struct Case {
    const char *json;
    uint64_t wide, high;
    float scale;
  } cases[] = {
      {R"({"pixelsWide":640})", 640, 0, 1},
      {R"({"pixelsHigh":5,"backingScaleFactor":2})", 0, 5, 2},
      {"null", 0, 0, 1},
      {"[1,2]", 0, 0, 1},
      {"", 0, 0, 1},
  };
  for (const Case &c : cases) {
    ZemRenderedLayers read = ZemRenderedLayers_makeFromString(c.json);
    EXPECT_EQ(read.rootSceneObject.type, ZemSceneObjectSubType_Empty) << c.json;
    EXPECT_EQ(read.pixelsWide, c.wide) << c.json;
    EXPECT_EQ(read.pixelsHigh, c.high) << c.json;
    EXPECT_EQ(read.backingScaleFactor, c.scale) << c.json;
    EXPECT_EQ(read.window, nullptr) << c.json;
  }
}

TEST(RenderedLayers, JsonNamesOnlyLiveValuesOfThisProcess) {
  // Any other address would be retained and released as a window, mesh or shader.
  zem::test::LogCapture log;
  ZemRenderedLayers read = ZemRenderedLayers_makeFromString(
      R"({"window":{"pointer":4660},"rootSceneObject":{"type":"mesh","mesh":{"pointer":4661},"shader":{"pointer":4662}}})");
  EXPECT_EQ(read.window, nullptr);
  EXPECT_EQ(read.rootSceneObject.mesh, nullptr);
  EXPECT_EQ(read.rootSceneObject.shader, nullptr);
  // One error for each of the three refused addresses: window, mesh and shader. Each is replaced
  // by null and reading carries on with the rest.
  EXPECT_EQ(log.errors().size(), 3u);
  EXPECT_EQ(log.count("Error: 4660 is not a window of this process; ignoring it."), 1u);

  // A window the window module lists goes through, and the record holds it.
  ZemText window = ZemText_make("a window");
  // A retained text plays the part of the window: it is a reference-counted heap value whose
  // contents can be read later to show that it is still alive.
  ZemRetain(window);
  zem::type::liveWindows().add(window);
  ZemRenderedLayers made = ZemRenderedLayers_makeWithWindow(ZemSceneObject_makeEmpty(), 8, 6, 2, reinterpret_cast<ZemWindowReference>(const_cast<char *>(window)));
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The window's address follows the prefix and differs between runs.
  EXPECT_EQ(stringOf(ZemRenderedLayers_getSummary(made)).rfind("8x6<br>window ID 0x", 0), 0u);
  std::string text = stringOf(ZemRenderedLayers_getString(made));
  ZemRenderedLayers again = ZemRenderedLayers_makeFromString(text.c_str());
  EXPECT_EQ(static_cast<const void *>(again.window), static_cast<const void *>(window));
  // Counting starts when the window already exists, so freeing it shows as -1. The references go
  // from 1 (the test) to 2 (the record retained), to 1 (the test lets go), to 0 when the record is
  // released.
  zem::test::HeapCheck heap;
  ZemRenderedLayers_retain(again);
  ZemRelease(window);
  EXPECT_STREQ(window, "a window");  // still held by the record
  ZemRenderedLayers_release(again);
  EXPECT_EQ(heap.leaked(), -1);
  // The address must leave the list of live windows, because the text behind it has been freed and
  // later tests share that list.
  zem::type::liveWindows().remove(window);
}

TEST(RenderedLayers, FindingANameFillsTheAncestorsDepthFirst) {
  ZemSceneObject inner = groupOf({ZemLayer_makeColor(named("deep"), kRed, ZemPoint2d_make(0, 0), 0, 1, 1),
                                 ZemLayer_makeColor(named("twin"), kRed, ZemPoint2d_make(0.3f, 0), 0, 1, 1)});
  ZemLayer innerGroup = layerOf(inner);
  // The name is set on this copy of the object, so it must be in place before the copy goes into
  // the root's list.
  innerGroup.sceneObject.name = named("inner");
  Rendered rendered(groupOf({ZemLayer_makeColor(named("top"), kRed, ZemPoint2d_make(0, 0), 0, 1, 1), innerGroup,
                            ZemLayer_makeColor(named("twin"), kRed, ZemPoint2d_make(-0.3f, 0), 0, 1, 1)}),
                    640, 480);
  struct Case {
    const char *name;
    bool found;
    std::vector<const char *> ancestors;  // "" for the unnamed root
    float x;                              // of the found object
  } cases[] = {
      {"top", true, {""}, 0},
      {"deep", true, {"", "inner"}, 0},
      {"twin", true, {"", "inner"}, 0.3f},  // the first in depth-first order
      {"absent", false, {}, 0},
      {nullptr, true, {}, 0},  // no name: the unnamed root itself
  };
  for (const Case &c : cases) {
    ZemList_ZemSceneObject ancestors = ZemListCreate_ZemSceneObject();
    ZemList_ZemSceneObject_retain(ancestors);
    ZemText name = c.name ? ZemText_make(c.name) : nullptr;
    ZemRetain(name);
    ZemSceneObject object = ZemSceneObject_makeEmpty();
    EXPECT_EQ(ZemRenderedLayers_findLayer(rendered.record, name, ancestors, &object), c.found) << c.name;
    // The list holds the path from the root down to the parent and not the object itself. For
    // "absent" it must be empty again, though the search went down into "inner" on the way.
    ASSERT_EQ(ZemListGetCount_ZemSceneObject(ancestors), c.ancestors.size()) << c.name;
    for (size_t i = 0; i < c.ancestors.size(); ++i) {
      // List positions start at 1, hence the i + 1.
      const char *ancestor = ZemListGetValue_ZemSceneObject(ancestors, i + 1).name;
      EXPECT_STREQ(ancestor ? ancestor : "", c.ancestors[i]) << c.name;
    }
    if (c.found && c.name) {
      EXPECT_TRUE(close(object.transform.translation.x, c.x)) << c.name;
    }
    ZemRelease(name);
    ZemList_ZemSceneObject_release(ancestors);
  }
}

// ---- Bounds ------------------------------------------------------------------------------------

TEST(RenderedLayerBounds, ALayersCornersAndBoxFollowItsTransforms) {
  // All three layers have the same centre and size, 0.4 by 0.2. The oval's bounds are those of the
  // quad it is drawn on, and the quarter turn, given in degrees, swaps width and height to 0.2 by
  // 0.4.
  ZemLayer oval = ZemLayer_makeOval(named("oval"), kRed, ZemPoint2d_make(0.5f, 0), 0, 0.4, 0.2, 1);
  ZemLayer turned = ZemLayer_makeColor(named("turned"), kRed, ZemPoint2d_make(0.5f, 0), 90, 0.4, 0.2);
  Rendered rendered(groupOf({ZemLayer_makeColor(named("box"), kRed, ZemPoint2d_make(0.5f, 0), 0, 0.4, 0.2), oval, turned}),
                    640, 480);
  Found box = locate(rendered.record, "box", false);
  ASSERT_TRUE(box.ok);
  // The corner order is lower left, lower right, upper left, upper right: 0.5 ± 0.2 across and 0 ±
  // 0.1 up. Code that reads corners by index relies on it.
  const ZemPoint2d corners[4] = {{0.3f, -0.1f}, {0.7f, -0.1f}, {0.3f, 0.1f}, {0.7f, 0.1f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(close(box.corners[i].x, corners[i].x) && close(box.corners[i].y, corners[i].y)) << i;
  }
  EXPECT_TRUE(close(box.center.x, 0.5f) && close(box.center.y, 0));
  expectBox(box, 0.5f, 0, 0.4f, 0.2f);
  expectBox(locate(rendered.record, "box", true), 0.5f, 0, 0.4f, 0.2f);
  expectBox(locate(rendered.record, "oval", false), 0.5f, 0, 0.4f, 0.2f);
  expectBox(locate(rendered.record, "oval", true), 0.5f, 0, 0.4f, 0.2f);
  expectBox(locate(rendered.record, "turned", false), 0.5f, 0, 0.2f, 0.4f);
}

TEST(RenderedLayerBounds, AGroupHasNoExtentOfItsOwnButItsChildrens) {
  // "a" covers 0.4 to 0.6 both ways, "b" 0.8 to 1 across and 0.3 to 0.7 up. Together they are
  // centred at (0.7, 0.5), which the group's shift of -0.5 moves to (0.2, 0.5).
  ZemSceneObject group = groupOf({ZemLayer_makeColor(named("a"), kRed, ZemPoint2d_make(0.5f, 0.5f), 0, 0.2, 0.2),
                                 ZemLayer_makeColor(named("b"), kRed, ZemPoint2d_make(0.9f, 0.5f), 0, 0.2, 0.4)},
                                ZemTransform2d_make(ZemPoint2d_make(-0.5f, 0), 0, ZemPoint2d_make(1, 1)));
  group.name = named("pair");
  Rendered rendered(groupOf({layerOf(group)}), 640, 480);
  // Without its children a group has no quad to measure, so the call reports failure instead of an
  // empty box.
  EXPECT_FALSE(locate(rendered.record, "pair", false).ok);
  // x from 0.4 to 1 and y from 0.3 to 0.7, moved by the group; its own origin is not added.
  expectBox(locate(rendered.record, "pair", true), 0.2f, 0.5f, 0.6f, 0.4f);
}

TEST(RenderedLayerBounds, TextIsUprightAtTheSizeOfItsImageWhateverItsTransform) {
  ZemFont font = zem::test::dejaVu();
  ZemRectangle image = ZemImage_getTextRectangle("Phrase", font, true);
  // Stops the test before the division by this width below.
  ASSERT_GT(image.size.x, 0);
  ZemSceneObject text = zem::test::textObject("Phrase");
  text.name = named("phrase");
  // A quarter turn and a scale of 3 are set here so that they would show in the box if they were
  // applied; the position (0.2, 0.1) is the one part that may count.
  text.transform = ZemTransform_makeEuler(ZemPoint3d_make(0.2f, 0.1f, 0), ZemPoint3d_make(0, 0, 1.5707964f),
                                          ZemPoint3d_make(3, 3, 1));
  ZemSceneObject left = zem::test::textObject("Phrase", ZemAnchor_make(ZemHorizontalAlignment_Left, ZemVerticalAlignment_Center));
  left.name = named("left");
  Rendered rendered(groupOf({layerOf(text), layerOf(left)}), 800, 600, 2);
  // The target is 2 units wide over 800 pixels, and the backing scale of 2 doubles the image's
  // pixels. An image 100 wide would come out as 2 * 100 * 2 / 800 = 0.5; the height keeps the
  // image's proportions.
  float width = 2 * image.size.x * 2 / 800, height = width * image.size.y / image.size.x;
  expectBox(locate(rendered.record, "phrase", true), 0.2f, 0.1f, width, height);
  expectBox(locate(rendered.record, "phrase", false), 0.2f, 0.1f, width, height);
  // Anchored at its left edge, it extends to the right of its position.
  expectBox(locate(rendered.record, "left", true), width / 2, 0, width, height);

  // The size query and the layer bounds must agree, since both describe the same drawn text.
  ZemPoint2d size = ZemRenderedLayers_getTextSize(rendered.record, text.text, font, true);
  EXPECT_TRUE(close(size.x, width) && close(size.y, height));
  // No pixels, or no text: no size, never 0 / 0.
  struct Case {
    uint64_t wide, high;
    const char *text;
  } cases[] = {{0, 600, "Phrase"}, {800, 0, "Phrase"}, {800, 600, ""}, {800, 600, nullptr}};
  // A width of 0 would divide by zero, and an empty text has no image to take proportions from;
  // each such row must give exactly 0 by 0.
  for (const Case &c : cases) {
    ZemRenderedLayers target = ZemRenderedLayers_make(ZemSceneObject_makeEmpty(), c.wide, c.high, 2);
    ZemPoint2d none = ZemRenderedLayers_getTextSize(target, c.text, font, true);
    EXPECT_EQ(none.x, 0) << c.wide << "x" << c.high;
    EXPECT_EQ(none.y, 0) << c.wide << "x" << c.high;
  }
}

TEST(RenderedLayerBounds, RealSizeImagesTakeOnePixelPerPixel) {
  // At scale 1 on a 640 pixel target, 64 pixels are 64 * 2 / 640 = 0.2 wide and 32 pixels 0.1
  // high. The height is divided by the target's width too, so pixels stay square.
  ZemImage image = zem::test::makeImage(64, 32, [](uint32_t, uint32_t) { return zem::test::Pixel{255, 0, 0, 255}; });
  Rendered rendered(groupOf({ZemLayer_makeRealSize(named("icon"), image, ZemPoint2d_make(0.5f, 0), 1, false)}), 640, 480);
  expectBox(locate(rendered.record, "icon", false), 0.5f, 0, 0.2f, 0.1f);
  expectBox(locate(rendered.record, "icon", true), 0.5f, 0, 0.2f, 0.1f);
}

TEST(RenderedLayerBounds, CornersNeedAQuadOfFourVertices) {
  ZemPoint3d corners[4];
  ZemSceneObject object = ZemLayer_makeColor(named("c"), kRed, ZemPoint2d_make(0, 0), 0, 1, 1).sceneObject;
  // The variants below are plain struct copies that share this object's references, so this one
  // retain and its release cover them as well.
  ZemSceneObject_retain(object);
  EXPECT_TRUE(ZemRenderedLayers_getLayerCorners(object, corners));
  EXPECT_TRUE(close(corners[3].x, 0.5f) && close(corners[3].y, 0.5f));
  ZemSceneObject triangle = object;
  // A mesh with three vertices can't fill four corners, so it is refused before a fourth is read.
  triangle.mesh = ZemMesh_makeEquilateralTriangle();
  EXPECT_FALSE(ZemRenderedLayers_getLayerCorners(triangle, corners));
  ZemSceneObject bare = object;
  bare.mesh = nullptr;
  EXPECT_FALSE(ZemRenderedLayers_getLayerCorners(bare, corners));
  ZemRenderedLayers rendered = ZemRenderedLayers_make(triangle, 640, 480, 1);
  // The null name finds the root, which is the triangle itself; it misses because it has no quad,
  // even though the point is at its origin.
  EXPECT_FALSE(ZemRenderedLayers_isPointInLayer(nullptr, ZemPoint2d_make(0, 0), rendered));
  EXPECT_FALSE(ZemRenderedLayers_getTransformedLayer2(
      std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}.data(), nullptr, nullptr, rendered, triangle));
  // A bare text object has no quad either. Its font's name is the shared
  // one other tests measure with: the object holds it only once retained.
  ZemSceneObject text = ZemSceneObject_makeText(named("t"), zem::test::dejaVu());
  ZemSceneObject_retain(text);
  EXPECT_FALSE(ZemRenderedLayers_getLayerCorners(text, corners));
  ZemSceneObject_release(text);
  ZemSceneObject_release(object);
  // ZemRetain returns the new count, so at least 2 means that somebody besides this line still
  // holds the name. The release below gives back just the reference taken here.
  int sharedName = ZemRetain(text.font.fontName);
  EXPECT_GE(sharedName, 2) << "the shared font name lost a reference it never gave";
  if (sharedName > 0) ZemRelease(text.font.fontName);
}

// ---- Hit tests -------------------------------------------------------------------------------

TEST(RenderedLayerHits, PointsInAQuadIncludeItsEdgesAndSharedDiagonal) {
  // Corners 1 and 2, lower right and upper left, are the ends of the diagonal both triangles
  // share. The points (0.25, -0.25) and (-0.25, 0.25) lie on it and must not fall between the two.
  const ZemPoint2d unit[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  // All four corners coincide, so every edge has length zero and a test that merely accepts points
  // on an edge would report a hit.
  const ZemPoint2d point[4] = {{0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, 0.2f}};
  struct Case {
    const ZemPoint2d *quad;
    float x, y;
    bool inside;
  } cases[] = {
      {unit, 0, 0, true},  // on the diagonal both triangles share
      {unit, 0.5f, 0.5f, true},   {unit, -0.5f, -0.5f, true}, {unit, 0.5f, 0, true},
      {unit, 0.25f, -0.25f, true}, {unit, -0.25f, 0.25f, true},
      {unit, 0.5001f, 0, false},  {unit, 0, -0.5001f, false}, {unit, NAN, 0, false},
      {point, 0.2f, 0.2f, false},  // no area, no point
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZemRenderedLayers_isPointInQuad(c.quad, ZemPoint2d_make(c.x, c.y)), c.inside) << c.x << ", " << c.y;
  }
}

TEST(RenderedLayerHits, PointsOutsideTheTargetMissAndItsBorderIsTested) {
  // The layer reaches to ±2, well past the target, so a miss below is due to the target's limits.
  // For 100 by 50 pixels these are x ±1 and y ±50/100 = ±0.5, borders included.
  Rendered rendered(groupOf({ZemLayer_makeColor(named("wide"), kRed, ZemPoint2d_make(0, 0), 0, 4, 4)}), 100, 50);
  struct Case {
    float x, y;
    bool hit;
  } cases[] = {{1, 0, true},        {-1, 0, true},     {1.0001f, 0, false}, {-1.0001f, 0, false},
               {0, 0.5f, true},     {0, -0.5f, true},  {0, 0.5001f, false}, {0, -0.5001f, false}};
  for (const Case &c : cases) EXPECT_EQ(hits(rendered.record, "wide", c.x, c.y), c.hit) << c.x << ", " << c.y;
  EXPECT_FALSE(hits(rendered.record, "absent", 0, 0));
}

TEST(RenderedLayerHits, ALayerIsHitThroughItsChildrenButNotItsSiblings) {
  // "left" covers x from -0.6 to -0.4 and "right" from 0.4 to 0.6, both with y within ±0.1, which
  // leaves a gap around the origin.
  ZemSceneObject pair = groupOf({ZemLayer_makeColor(named("left"), kRed, ZemPoint2d_make(-0.5f, 0), 0, 0.2, 0.2),
                                ZemLayer_makeColor(named("right"), kRed, ZemPoint2d_make(0.5f, 0), 0, 0.2, 0.2)});
  pair.name = named("pair");
  Rendered rendered(groupOf({layerOf(pair),
                            ZemLayer_makeColor(named("turned"), kRed, ZemPoint2d_make(0, 0.3f), 90, 0.4, 0.1)}),
                    640, 480);
  EXPECT_TRUE(hits(rendered.record, "pair", -0.5f, 0));
  EXPECT_TRUE(hits(rendered.record, "pair", 0.55f, 0.05f));
  // The origin is inside the group's bounding box but in neither child's quad, so the hit test
  // must try the children one by one and not use the box.
  EXPECT_FALSE(hits(rendered.record, "pair", 0, 0));
  EXPECT_TRUE(hits(rendered.record, "left", -0.45f, 0));
  EXPECT_FALSE(hits(rendered.record, "left", 0.5f, 0));
  // Turned a quarter: 0.1 wide and 0.4 high.
  EXPECT_TRUE(hits(rendered.record, "turned", 0.04f, 0.45f));
  // The turned layer is 0.05 wide on either side of its centre, so 0.1 misses. Without the turn it
  // would reach 0.2 and be hit.
  EXPECT_FALSE(hits(rendered.record, "turned", 0.1f, 0.3f));
  // The unnamed root holds every layer.
  EXPECT_TRUE(hits(rendered.record, nullptr, 0.5f, 0));
}

TEST(RenderedLayerHits, NamesMatchAsTextsDo) {
  // Decomposed and fullwidth forms name the layers; composed and narrow ones find them.
  Rendered rendered(groupOf({ZemLayer_makeColor(named("Cafe\xcc\x81"), kRed, ZemPoint2d_make(-0.5f, 0), 0, 0.2, 0.2),
                             ZemLayer_makeColor(named("\xef\xbc\xa1"), kRed, ZemPoint2d_make(0.5f, 0), 0, 0.2, 0.2),
                             ZemLayer_makeColor(named("Ab"), kRed, ZemPoint2d_make(0, 0.3f), 0, 0.2, 0.2)}),
                    640, 480);
  // A precondition of the lookups below: the text comparison itself must treat the fullwidth
  // letter and "A" as equal.
  ASSERT_TRUE(ZemText_areEqual("\xef\xbc\xa1", "A"));
  EXPECT_TRUE(hits(rendered.record, "Caf\xc3\xa9", -0.5f, 0));
  EXPECT_TRUE(hits(rendered.record, "A", 0.5f, 0));
  // "A" must not find "Ab", nor "Abc" find it below: names are compared whole, not by prefix. In
  // the same way "Cafe" without its accent finds nothing.
  EXPECT_FALSE(hits(rendered.record, "A", 0, 0.3f));
  EXPECT_TRUE(hits(rendered.record, "Ab", 0, 0.3f));
  EXPECT_FALSE(hits(rendered.record, "Abc", 0, 0.3f));
  EXPECT_FALSE(hits(rendered.record, "Cafe", -0.5f, 0));
}

TEST(RenderedLayerHits, TheInverseOfAForwardPointIsThePoint) {
  // Runs for both shapes, because each has to undo whatever its own mesh and transform add to the
  // point.
  for (bool oval : {false, true}) {
    ZemLayer layer = oval ? ZemLayer_makeOval(named("l"), kRed, ZemPoint2d_make(0.1f, 0.2f), 10, 0.3, 0.4, 1)
                          : ZemLayer_makeColor(named("l"), kRed, ZemPoint2d_make(0.1f, 0.2f), 10, 0.3, 0.4);
    // The group's angle is in radians while the layer's 10 is in degrees. Two nested rotations
    // make the order of the transforms matter, so an inverse applied in the wrong order gives
    // another point.
    ZemSceneObject placed = groupOf({layer}, ZemTransform2d_make(ZemPoint2d_make(0.5f, 0), M_PI / 2, ZemPoint2d_make(1, 1)));
    placed.name = named("placed");
    Rendered rendered(groupOf({layerOf(placed)}), 640, 480);
    ZemList_ZemSceneObject ancestors = ZemListCreate_ZemSceneObject();
    ZemList_ZemSceneObject_retain(ancestors);
    ZemSceneObject object;
    ZemText name = named("l");
    ZemRetain(name);
    ASSERT_TRUE(ZemRenderedLayers_findLayer(rendered.record, name, ancestors, &object));
    // The root and "placed"; both transforms have to be part of the forward and inverse mapping.
    ASSERT_EQ(ZemListGetCount_ZemSceneObject(ancestors), 2u);
    ZemPoint2d forward, back;
    ASSERT_TRUE(ZemRenderedLayers_getTransformedPoint(ancestors, ZemPoint2d_make(0.2f, 0.1f), &forward,
                                                      rendered.record, object));
    // The quad's corner (0.5, 0.5) lands where the layer's corner is drawn.
    ZemPoint2d corner;
    ZemRenderedLayers_getTransformedPoint(ancestors, ZemPoint2d_make(0.5f, 0.5f), &corner, rendered.record, object);
    // The corner is pulled a thousandth of the way towards an inner point, so rounding can't put
    // it just outside the quad.
    EXPECT_TRUE(hits(rendered.record, "l", corner.x * 0.999f + forward.x * 0.001f, corner.y * 0.999f + forward.y * 0.001f));
    EXPECT_TRUE(ZemRenderedLayers_getInverseTransformedPoint(ancestors, forward, &back, rendered.record, object));
    EXPECT_TRUE(close(back.x, 0.2f, 1e-5f) && close(back.y, 0.1f, 1e-5f)) << oval << ": " << back.x << ", " << back.y;
    ZemRelease(name);
    ZemList_ZemSceneObject_release(ancestors);
  }
  ZemSceneObject group = ZemSceneObject_makeEmpty();
  ZemPoint2d out;
  // An object without a mesh has no point to map, so the call fails, here with no ancestor list at
  // all.
  EXPECT_FALSE(ZemRenderedLayers_getTransformedPoint(nullptr, ZemPoint2d_make(0, 0), &out,
                                                     ZemRenderedLayers_makeEmpty(), group));
}

}  // namespace
