// Layers: the makers, shadows, groups, placement by an anchor, bounding
// rectangles and the type functions.

#include "library/layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/image_text.h"
#include "library/shader.h"
#include "tests/library/image_fixture.h"
#include "tests/library/layer_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::close;
using zem::test::HeldLayer;
using zem::test::named;
using zem::test::Pixel;

constexpr ZemColor kRed = {1, 0, 0, 1};

// Measures against a target 480 pixels high, and 640 wide at scale 1 unless told otherwise. Those
// defaults matter only to layers sized in pixels.
ZemRectangle bounds(const ZemLayer &layer, uint64_t pixelsWide = 640, float backingScaleFactor = 1) {
  return ZemLayer_getBoundingRectangle(layer, pixelsWide, 480, backingScaleFactor);
}

// Compares centre and size, not corners, each number within 1e-5; `what` only labels a failure.
void expectRectangle(ZemRectangle r, float x, float y, float width, float height, const char *what = "") {
  EXPECT_TRUE(close(r.center.x, x) && close(r.center.y, y) && close(r.size.x, width) && close(r.size.y, height))
      << what << ": centre (" << r.center.x << ", " << r.center.y << "), size (" << r.size.x << ", " << r.size.y
      << ")";
}

ZemImage halfHigh(Pixel pixel) {
  return zem::test::makeImage(4, 2, [=](uint32_t, uint32_t) { return pixel; });
}

// The uniform is handed over with a reference, which is given back at once. The returned image is
// therefore borrowed and good only while the object's shader lives.
ZemImage textureOf(const ZemSceneObject &object) {
  ZemImage image = ZemShader_getUniform_ZemImage(object.shader, "texture");
  ZemImage_release(image);  // the shader holds it
  return image;
}

// Wraps the object without retaining it, so the result must not outlive the object's holder nor be
// released.
ZemLayer layerOf(ZemSceneObject object) { return ZemLayer{object}; }

// Counts from 0 because it indexes the list's storage directly, while ZemListGetValue_ZemLayer
// counts from 1. The reference is into that storage and lasts as long as the list.
const ZemSceneObject &childOf(const ZemSceneObject &object, uint64_t index) {
  return ZemListGetData_ZemSceneObject(object.childObjects)[index];
}

TEST(Layer, ImageLayersAreQuadsAsHighAsTheirImagesAspect) {
  zem::test::HeapCheck heap;
  {
    // The inner block ends before the leak count is read, so the held layers have given up their
    // references by then. The height expected here is the width times the aspect: 1 x 2 / 4 = 0.5.
    HeldLayer layer(ZemLayer_make(named("photo"), halfHigh({255, 0, 0, 255}), ZemPoint2d_make(0.5f, 0.25f), 0, 1, 0.5));
    EXPECT_STREQ(layer.object().name, "photo");
    EXPECT_EQ(layer.object().type, ZemSceneObjectSubType_Mesh);
    // Compares mesh pointers, not vertices: separate calls to the quad maker must return the same
    // mesh for this to hold.
    EXPECT_EQ(layer.object().mesh, ZemMesh_makeQuadWithoutNormals());
    EXPECT_STREQ(layer.object().shader->name, "Image Shader (Unlit)");
    expectRectangle(bounds(layer.layer), 0.5f, 0.25f, 1, 0.5f);

    // A transform takes its angle in radians, unlike the makers with a rotation argument, which
    // take degrees. Its scale is used as given: y stays 0.5 and is not multiplied by the image's
    // aspect, which would make it 0.25.
    HeldLayer placed(ZemLayer_makeWithTransform(
        named("placed"), halfHigh({255, 0, 0, 255}), 1,
        ZemTransform2d_make(ZemPoint2d_make(0.2f, 0.3f), M_PI / 2, ZemPoint2d_make(1, 0.5f))));
    ZemTransform t = placed.object().transform;
    EXPECT_TRUE(close(t.translation.x, 0.2f) && close(t.translation.y, 0.3f));
    EXPECT_TRUE(close(t.scale.x, 1) && close(t.scale.y, 0.5f) && close(t.scale.z, 1));
    EXPECT_TRUE(close(ZemTransform_getEuler(t).z, static_cast<float>(M_PI / 2), 1e-5f));
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// The two makers differ on a null image: the plain one returns an empty object that still carries
// the name, the shadowed one an empty object with neither name nor children.
TEST(Layer, WithoutAnImageAPlainLayerKeepsItsNameAndAShadowedOneIsEmpty) {
  ZemLayer plain = ZemLayer_make(named("missing"), nullptr, ZemPoint2d_make(0, 0), 0, 1, 1);
  EXPECT_EQ(plain.sceneObject.type, ZemSceneObjectSubType_Empty);
  EXPECT_STREQ(plain.sceneObject.name, "missing");
  ZemLayer_release(plain);
  ZemLayer shadowed = ZemLayer_makeWithShadow(named("missing"), nullptr, ZemPoint2d_make(0, 0), 0, 1, 1, kRed, 2,
                                              0, 0.1);
  EXPECT_EQ(shadowed.sceneObject.type, ZemSceneObjectSubType_Empty);
  EXPECT_EQ(shadowed.sceneObject.name, nullptr);
  EXPECT_EQ(shadowed.sceneObject.childObjects, nullptr);
  ZemLayer empty = ZemLayer_makeEmpty();
  EXPECT_FALSE(ZemLayer_isPopulated(empty));
  EXPECT_EQ(empty.sceneObject.name, nullptr);
}

TEST(LayerShadow, AShadowIsTheTintedBlurredImageBehindTheNamedLayer) {
  zem::test::HeapCheck heap;
  {
    ZemImage image = halfHigh({255, 255, 255, 255});
    ZemColor shade = {0, 0, 0, 0.5};
    // The last three arguments are the blur radius, the angle and the distance. With width 2 and
    // distance 0.1 at angle 0, the shadow should move 2 x 0.1 = 0.2 to the right.
    HeldLayer layer(ZemLayer_makeWithShadow(named("photo"), image, ZemPoint2d_make(0, 0), 0, 2, 1, shade, 0, 0, 0.1));
    const ZemSceneObject &group = layer.object();
    EXPECT_EQ(group.type, ZemSceneObjectSubType_Group);
    EXPECT_EQ(group.name, nullptr);
    ASSERT_EQ(ZemListGetCount_ZemSceneObject(group.childObjects), 2u);
    // Child order is drawing order here: the shadow comes first so that the picture covers it.
    // Only the picture carries the name; the group and the shadow have none.
    const ZemSceneObject &shadow = childOf(group, 0), &front = childOf(group, 1);
    EXPECT_EQ(shadow.name, nullptr);
    EXPECT_STREQ(front.name, "photo");
    // The front layer uses the caller's image itself, so tinting must have worked on a copy.
    EXPECT_EQ(textureOf(front), image);
    // Radius 0: the shadow's image is the tinted one, at the layer's width.
    ZemImage tinted = textureOf(shadow);
    EXPECT_EQ(tinted->pixelsWide, 4u);
    EXPECT_EQ(zem::test::pixelAt(tinted, 1, 1), (Pixel{0, 0, 0, 127}));  // alpha 0.5 cut to a byte
    EXPECT_FLOAT_EQ(shadow.transform.scale.x, front.transform.scale.x);
    // Offset by the distance in units of the width, along the angle.
    EXPECT_TRUE(close(shadow.transform.translation.x, 0.2f)) << shadow.transform.translation.x;
    EXPECT_TRUE(close(shadow.transform.translation.y, 0)) << shadow.transform.translation.y;
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(LayerShadow, TheOffsetTurnsWithTheLayerAndTheBlurGrowsTheShadow) {
  struct Case {
    double rotation, angle, radius;
    bool realSize;
    float x, y;          // shadow centre
    uint64_t wide;       // of the shadow image
  } cases[] = {
      {90, 0, 0, false, 0, 0.2f, 4},
      {0, 90, 0, false, 0, 0.2f, 4},
      {0, 0, 3, false, 0.2f, 0, 4 + 2 * 7},  // 8 Gaussian weights
      {0, 0, 0, true, 0.1f, 0, 4},  // real size: width 1
  };
  // Rotation and angle add up: 90 and 0 gives the same upward offset as 0 and 90. The blurred row
  // grows the image from 4 to 4 + 2 x 7 = 18 pixels, and the real-size row moves by 1 x 0.1, not 2
  // x 0.1.
  for (const Case &c : cases) {
    ZemImage image = halfHigh({255, 255, 255, 255});
    // The real-size maker takes no rotation, so a row's rotation reaches only the ordinary maker.
    // A new real-size row with a rotation other than 0 would not test it.
    HeldLayer layer(c.realSize ? ZemLayer_makeRealSizeWithShadow(named("r"), image, ZemPoint2d_make(0, 0), 1, false,
                                                                  kRed, c.radius, c.angle, 0.1)
                               : ZemLayer_makeWithShadow(named("r"), image, ZemPoint2d_make(0, 0), c.rotation, 2, 1,
                                                         kRed, c.radius, c.angle, 0.1));
    const ZemSceneObject &shadow = childOf(layer.object(), 0), &front = childOf(layer.object(), 1);
    EXPECT_TRUE(close(shadow.transform.translation.x, c.x) && close(shadow.transform.translation.y, c.y))
        << c.rotation << "/" << c.angle << ": (" << shadow.transform.translation.x << ", "
        << shadow.transform.translation.y << ")";
    ZemImage blurred = textureOf(shadow);
    EXPECT_EQ(blurred->pixelsWide, c.wide);
    // The blur's margin keeps the image's scale.
    double width = c.realSize ? 1 : 2;
    // The quad must widen with the image or the picture in it would shrink. For the blurred row
    // that is 2 x 18 / 4 = 9, so each pixel still covers 0.5 units.
    EXPECT_FLOAT_EQ(shadow.transform.scale.x, static_cast<float>(width * c.wide / 4));
    EXPECT_EQ(shadow.isRealSize, c.realSize);
    EXPECT_EQ(front.isRealSize, c.realSize);
  }
}

// The oval and the rounded rectangle sit on quads of 0.8 x 0.4, twice the size asked for, and
// their shaders fill only part of it. The bounds must still be 0.4 x 0.2 for every row, so they
// cannot be read straight off the transform's scale.
TEST(Layer, ShapesAreQuadsThatTheirShadersCoverAsWideAsAsked) {
  ZemList_ZemColor colors = ZemListCreate_ZemColor();
  ZemListAppendValue_ZemColor(colors, kRed);
  // Both gradients are made from this one list, so the test keeps its own reference until the loop
  // is over.
  ZemList_ZemColor_retain(colors);
  struct Case {
    const char *name;
    ZemLayer layer;
    const char *shader;
    float quadWidth, quadHeight;
  } cases[] = {
      {"colour", ZemLayer_makeColor(named("c"), kRed, ZemPoint2d_make(0.1f, 0), 0, 0.4, 0.2), "Color Shader (Unlit)",
       0.4f, 0.2f},
      {"oval", ZemLayer_makeOval(named("o"), kRed, ZemPoint2d_make(0.1f, 0), 0, 0.4, 0.2, 1), "Circle Shader", 0.8f,
       0.4f},
      {"rounded", ZemLayer_makeRoundedRectangle(named("r"), kRed, ZemPoint2d_make(0.1f, 0), 0, 0.4, 0.2, 1, 0.5),
       "Rounded Rectangle Shader", 0.8f, 0.4f},
      {"linear", ZemLayer_makeLinearGradient(named("l"), colors, ZemPoint2d_make(-1, 0), ZemPoint2d_make(1, 0),
                                             ZemPoint2d_make(0.1f, 0), 0, 0.4, 0.2, 0),
       "Linear Gradient Shader", 0.4f, 0.2f},
      {"radial", ZemLayer_makeRadialGradient(named("g"), colors, ZemPoint2d_make(0, 0), 1, ZemPoint2d_make(0.1f, 0), 0,
                                             0.4, 0.2, 0),
       "Radial Gradient Shader", 0.4f, 0.2f},
  };
  for (Case &c : cases) {
    // The table's layers are made unheld; each gets its reference here and gives it up at the end
    // of its turn.
    HeldLayer layer(c.layer);
    EXPECT_STREQ(layer.object().shader->name, c.shader) << c.name;
    EXPECT_TRUE(close(layer.object().transform.scale.x, c.quadWidth)) << c.name;
    EXPECT_TRUE(close(layer.object().transform.scale.y, c.quadHeight)) << c.name;
    expectRectangle(bounds(layer.layer), 0.1f, 0, 0.4f, 0.2f, c.name);
    // Turned a quarter, the box turns with it.
    HeldLayer turned(ZemLayer_makeColor(named("t"), kRed, ZemPoint2d_make(0, 0), 90, 0.4, 0.2));
    expectRectangle(bounds(turned.layer), 0, 0, 0.2f, 0.4f, "turned");
  }
  ZemList_ZemColor_release(colors);
}

// A group's rectangle is stretched to include the group's own origin, even where no child reaches
// it.
TEST(Layer, GroupsHoldTheirChildrenInOrderAndTheirBoundsTheirOrigin) {
  zem::test::HeapCheck heap;
  {
    ZemList_ZemLayer children = ZemListCreate_ZemLayer();
    ZemList_ZemLayer_retain(children);
    ZemListAppendValue_ZemLayer(children, ZemLayer_makeColor(named("a"), kRed, ZemPoint2d_make(1, 1), 0, 0.2, 0.2));
    HeldLayer group(ZemLayer_makeGroup(children, ZemTransform2d_makeIdentity()));
    // The child covers 0.9 to 1.1 on both axes. Taking in the origin makes that 0 to 1.1, hence
    // size 1.1 and centre 0.55; without the origin it would be size 0.2 around (1, 1).
    expectRectangle(bounds(group.layer), 0.55f, 0.55f, 1.1f, 1.1f, "one child at (1, 1)");

    ZemListAppendValue_ZemLayer(children, ZemLayer_makeColor(named("b"), kRed, ZemPoint2d_make(-1, 0), 0, 0.2, 0.2));
    HeldLayer two(ZemLayer_makeGroup(children, ZemTransform2d_make(ZemPoint2d_make(0.5f, 0), 0, ZemPoint2d_make(2, 2))));
    ASSERT_EQ(ZemListGetCount_ZemSceneObject(two.object().childObjects), 2u);
    EXPECT_STREQ(childOf(two.object(), 0).name, "a");
    EXPECT_STREQ(childOf(two.object(), 1).name, "b");
    // x from -1.1 to 1.1 and y from -0.1 to 1.1, doubled and moved by 0.5.
    expectRectangle(bounds(two.layer), 0.5f, 1, 4.4f, 2.4f, "two children, scaled");

    // The child layers come back in the group's order, and the second one has the very shader
    // pointer of the group's child, so shaders are shared rather than remade.
    ZemList_ZemLayer layers = ZemLayer_getChildLayers(two.layer);
    ZemList_ZemLayer_retain(layers);
    ASSERT_EQ(ZemListGetCount_ZemLayer(layers), 2u);
    EXPECT_STREQ(ZemListGetValue_ZemLayer(layers, 1).sceneObject.name, "a");
    EXPECT_EQ(ZemListGetValue_ZemLayer(layers, 2).sceneObject.shader, childOf(two.object(), 1).shader);
    ZemList_ZemLayer_release(layers);
    // A layer that is no group gives a null list, not an empty one, so callers have to allow for
    // null.
    EXPECT_EQ(ZemLayer_getChildLayers(ZemListGetValue_ZemLayer(children, 1)), nullptr);
    ZemList_ZemLayer_release(children);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(LayerAnchor, TheAnchorsPointOfTheLayerSitsAtItsPosition) {
  struct Case {
    ZemHorizontalAlignment horizontal;
    ZemVerticalAlignment vertical;
    float x, y;  // centre of the placed layer
  } cases[] = {
      {ZemHorizontalAlignment_Left, ZemVerticalAlignment_Center, 0.55f, 0.1f},
      {ZemHorizontalAlignment_Right, ZemVerticalAlignment_Center, 0.05f, 0.1f},
      {ZemHorizontalAlignment_Left, ZemVerticalAlignment_Top, 0.55f, 0},
      {ZemHorizontalAlignment_Center, ZemVerticalAlignment_Bottom, 0.3f, 0.2f},
  };
  // The position stays at (0.3, 0.1) and the layer of 0.5 x 0.2 shifts by half its size. Left puts
  // the centre at 0.3 + 0.25 = 0.55, right at 0.3 - 0.25 = 0.05, top at 0.1 - 0.1 = 0 and bottom
  // at 0.1 + 0.1 = 0.2.
  for (const Case &c : cases) {
    HeldLayer layer(ZemLayer_makeColor(named("box"), kRed, ZemPoint2d_make(0.3f, 0.1f), 0, 0.5, 0.2));
    // The expected places follow from the layer's own position and size alone, so they must hold
    // even with these extreme target sizes and a negative scale.
    HeldLayer placed(ZemLayer_setAnchor(layer.layer, ZemAnchor_make(c.horizontal, c.vertical), UINT64_MAX, UINT64_MAX,
                                        -1));
    // Where the child lands in the group (the group's own rectangle would
    // also hold the origin).
    const ZemSceneObject &group = placed.object();
    float matrix[16];
    ZemTransform_getMatrix(group.transform, matrix);
    expectRectangle(ZemTransform_transformRectangle(matrix, bounds(layerOf(childOf(group, 0)))), c.x, c.y, 0.5f, 0.2f,
                    "placed");
    EXPECT_EQ(group.name, nullptr);
    // The group takes over the layer's position and size, leaving the child a unit quad that only
    // needs shifting inside it.
    EXPECT_TRUE(close(group.transform.translation.x, 0.3f) && close(group.transform.translation.y, 0.1f));
    EXPECT_TRUE(close(group.transform.scale.x, 0.5f) && close(group.transform.scale.y, 0.2f));
    EXPECT_STREQ(childOf(group, 0).name, "box (Child)");
  }
  // The left-centre example: the child moves half a unit right.
  HeldLayer layer(ZemLayer_makeColor(named("box"), kRed, ZemPoint2d_make(0.3f, 0.1f), 0, 0.5, 0.2));
  HeldLayer placed(ZemLayer_setAnchor(layer.layer, ZemAnchor_make(ZemHorizontalAlignment_Left, ZemVerticalAlignment_Center),
                                      UINT64_MAX, UINT64_MAX, -1));
  const ZemSceneObject &child = childOf(placed.object(), 0);
  // The shift is in the group's units: 0.5 there, times the group's width of 0.5, gives the 0.25
  // seen in the table's first row.
  EXPECT_TRUE(close(child.transform.translation.x, 0.5f) && close(child.transform.translation.y, 0));
  EXPECT_TRUE(close(child.transform.scale.x, 1) && close(child.transform.scale.y, 1));
  // The centred anchor leaves the layer as it is.
  ZemLayer same = ZemLayer_setAnchor(layer.layer, ZemAnchor_makeCentered(), 640, 480, 1);
  // Compares name pointers, not text: the centred anchor returns the same object with no group
  // around it, and so no changed name.
  EXPECT_EQ(same.sceneObject.name, layer.object().name);
  EXPECT_EQ(same.sceneObject.type, ZemSceneObjectSubType_Mesh);
}

// A null name counts as empty text when the child's suffix is added, which is why the result
// starts with a space.
TEST(LayerAnchor, AnUnnamedLayersChildIsNamedWithoutAName) {
  HeldLayer layer(ZemLayer_makeColor(nullptr, kRed, ZemPoint2d_make(0, 0), 0, 1, 1));
  HeldLayer placed(ZemLayer_setAnchor(layer.layer, ZemAnchor_make(ZemHorizontalAlignment_Left, ZemVerticalAlignment_Top),
                                      640, 480, 1));
  EXPECT_STREQ(childOf(placed.object(), 0).name, " (Child)");
}

TEST(LayerBounds, TextIsMeasuredByItsImageAndTheTargetsWidth) {
  ZemSceneObject text = ZemSceneObject_makeText(named("Versions"), zem::test::dejaVu());
  ZemSceneObject_retain(text);
  ZemRectangle image = ZemImage_getTextRectangle("Versions", zem::test::dejaVu(), true);
  // Without this check a font that measured nothing would let the comparison below pass as zero
  // against zero.
  ASSERT_GT(image.size.x, 0);
  ZemRectangle r = ZemLayer_getBoundingRectangleWithSceneObject(text, 800, 600, 2);
  // The target is 2 units wide whatever its pixels, so one of 800 pixels is 2 / 800 = 0.0025
  // units. Scale 2 doubles that to 0.005, and the height uses the same factor, not one from the
  // 600.
  expectRectangle(r, 0, 0, image.size.x * 0.005f, image.size.y * 0.005f, "800 pixels at scale 2");
  ZemSceneObject_release(text);
}

TEST(LayerBounds, RealSizeImagesAreMeasuredOnePixelPerPixelAndNeverReadAMissingMesh) {
  ZemImage image = zem::test::makeImage(64, 32, [](uint32_t, uint32_t) { return Pixel{255, 0, 0, 255}; });
  HeldLayer layer(ZemLayer_makeRealSize(named("icon"), image, ZemPoint2d_make(0.5f, 0), 1, false));
  EXPECT_TRUE(layer.object().isRealSize);
  // 64 pixels of 640 across 2 units is 0.2, and 32 pixels by the same measure 0.1.
  expectRectangle(bounds(layer.layer, 640), 0.5f, 0, 0.2f, 0.1f, "64 x 32 in 640");
  // Changes the image that the first layer shares, so that layer has to be measured before this.
  // At factor 2 the 64 pixels count as 32, which halves both sides.
  image->scaleFactor = 2;
  HeldLayer physical(ZemLayer_makeRealSize(named("icon"), image, ZemPoint2d_make(0.5f, 0), 1, true));
  expectRectangle(bounds(physical.layer, 640), 0.5f, 0, 0.1f, 0.05f, "at scale factor 2");

  // Without the quad to place it by, it is measured as an ordinary quad.
  ZemSceneObject bare = layer.object();
  bare.mesh = nullptr;
  expectRectangle(ZemLayer_getBoundingRectangleWithSceneObject(bare, 640, 480, 1), 0.5f, 0, 0, 0, "no mesh");
  // The second way to lack a quad: a mesh that exists but has no vertices to read. As with a null
  // mesh, the centre stays at the layer's position and the size is zero.
  ZemMesh empty = ZemMesh_make(1);
  ZemRetain(empty);
  bare.mesh = empty;
  expectRectangle(ZemLayer_getBoundingRectangleWithSceneObject(bare, 640, 480, 1), 0.5f, 0, 0, 0, "no vertices");
  ZemRelease(empty);
}

TEST(Layer, TheTypeFunctionsAreTheSceneObjects) {
  HeldLayer layer(ZemLayer_makeColor(named("c"), kRed, ZemPoint2d_make(0.1f, 0.2f), 30, 0.4, 0.2));
  char *text = ZemLayer_getString(layer.layer);
  char *objectText = ZemSceneObject_getString(layer.object());
  EXPECT_STREQ(text, objectText);
  // Reads the text back and writes it again. Comparing the two texts checks the whole round trip,
  // including the 30 degree rotation, without comparing fields one by one.
  HeldLayer read(ZemLayer_makeFromString(text));
  char *again = ZemLayer_getString(read.layer);
  EXPECT_STREQ(again, text);
  char *summary = ZemLayer_getSummary(layer.layer), *objectSummary = ZemSceneObject_getSummary(layer.object());
  EXPECT_STREQ(summary, objectSummary);
  // Each string belongs to the caller and is given back with free, not with a heap release.
  for (char *p : {text, objectText, again, summary, objectSummary}) free(p);
  // Null JSON gives the empty layer instead of failing.
  ZemLayer fromNothing = ZemLayer_makeFromJson(nullptr);
  EXPECT_EQ(fromNothing.sceneObject.type, ZemSceneObjectSubType_Empty);
  // A list read past its end or empty gives that layer too.
  EXPECT_EQ(ZemListGetValue_ZemLayer(nullptr, 1).sceneObject.type, ZemSceneObjectSubType_Empty);
}

}  // namespace
