/*
 * Exercises the reference-counted scene object record end to end: building it, copying and storing
 * it, walking and searching trees of it, reading and writing it as JSON, summarising it and
 * flattening it into one mesh. Small builders compose trees out of records that nobody holds yet;
 * a test then retains the root, which holds everything below it, works on the tree and releases
 * the root again. Where a HeapCheck is present it comes before the allocations it is to count, and
 * its leaked() is read after the last release. The fixture makes the shared meshes and the default
 * shader beforehand, so that tests can compare them by address and leave them out of the leak
 * counts.
 */
#include "library/scene_object.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "framework/heap.h"
#include "library/mesh.h"
#include "library/scene_text.h"
#include "tests/support/comma_locale.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/skip.h"
#include "tests/type/type_contract_harness.h"

namespace {

// Runs while the program's static objects are initialised, so the variable is in the environment
// before main starts any test. The last argument, 1, overwrites a value that is already set.
[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 1);

using zem::test::HeapCheck;
using zem::test::takeText;

ZemPoint3d point(float x, float y, float z) { return ZemPoint3d_make(x, y, z); }

// The rotation is zero and the scale is the same on all three axes; tests that need uneven scale
// or a rotation call ZemTransform_makeEuler themselves.
ZemTransform placedAt(float x, float y, float z, float scale = 1) {
  return ZemTransform_makeEuler(point(x, y, z), point(0, 0, 0), point(scale, scale, scale));
}

// Writes into its own by-value copy, so only the returned record carries the name. Nothing is
// retained or released here: a name already in the record would be replaced without being given
// back, so pass records whose name is null.
ZemSceneObject named(ZemSceneObject object, const char *name) {
  object.name = ZemText_make(name);
  return object;
}

// The list takes a reference to each child as it is appended, but the group itself comes back with
// no holder: the caller must retain and release it, or put it into another group. An empty vector
// gives an empty list, not a null one.
ZemSceneObject group(const char *name, std::vector<ZemSceneObject> children, ZemTransform transform) {
  ZemList_ZemSceneObject list = ZemListCreate_ZemSceneObject();
  for (const ZemSceneObject &child : children) ZemListAppendValue_ZemSceneObject(list, child);
  return named(ZemSceneObject_makeGroup(list, transform), name);
}

ZemSceneObject group(const char *name, std::vector<ZemSceneObject> children) {
  return group(name, std::move(children), ZemTransform_makeIdentity());
}

ZemSceneObject leaf(const char *name) { return named(ZemSceneObject_makeEmpty(), name); }

// R{A{A1, A2}, B{B1}}, retained by the caller's holder.
struct Tree {
  // Six objects on three levels. Both inner groups have children, and A has one more than B, so
  // that the orders in which a tree can be walked give different results.
  ZemSceneObject root;
  Tree() : root(group("R", {group("A", {leaf("A1"), leaf("A2")}), group("B", {leaf("B1")})})) {
    // One retain on the root is enough to keep the five objects below it; the destructor pairs it
    // with one release.
    ZemSceneObject_retain(root);
  }
  ~Tree() { ZemSceneObject_release(root); }
};

std::string jsonOf(ZemSceneObject object) { return takeText(ZemSceneObject_getString(object)); }

// Reads, holds and drops an object, giving its JSON text.
std::string roundTrip(const char *json) {
  // The record arrives without a holder. Retaining it first and releasing it after the text is
  // taken is what frees whatever the reader allocated for it.
  ZemSceneObject object = ZemSceneObject_makeFromString(json);
  ZemSceneObject_retain(object);
  std::string text = jsonOf(object);
  ZemSceneObject_release(object);
  return text;
}

std::vector<std::string> namesOf(ZemList_ZemSceneObject list) {
  std::vector<std::string> names;
  // Lists count from 1, so the loop runs up to and including the count. An empty list skips the
  // loop and gives an empty vector.
  for (uint64_t i = 1; i <= ZemListGetCount_ZemSceneObject(list); ++i) {
    ZemText name = ZemListGetValue_ZemSceneObject(list, i).name;
    // A std::string can't be built from a null pointer, so an object without a name is shown by a
    // visible marker.
    names.push_back(name ? name : "(null)");
  }
  return names;
}

// Compares each axis on its own. The default tolerance absorbs the rounding of float trigonometry
// and matrix products; a tolerance of 0 asks for exactly equal values, which suits a check that
// nothing was touched.
void expectPoint(ZemPoint3d actual, ZemPoint3d expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Texts and the mesh copies the makers and readers make count; the shared
// meshes and the default shader are made once, before any check.
class SceneObject : public testing::Test {
 protected:
  // Runs once, before the first test of the fixture. The results are dropped on purpose: calling
  // these makers again gives the same mesh or shader, which is what the address comparisons
  // further down rely on.
  static void SetUpTestSuite() {
    ZemMesh_makeQuad();
    ZemMesh_makeQuadWithoutNormals();
    ZemMesh_makeCube();
    ZemShader_makeDefaultShader();
  }
};

// ---- Record and makers ---------------------------------------------------------------------

TEST_F(SceneObject, TheEmptyObjectIsZeroButForItsIdentityTransform) {
  ZemSceneObject empty = ZemSceneObject_makeEmpty();
  EXPECT_EQ(empty.type, ZemSceneObjectSubType_Empty);
  EXPECT_EQ(empty.name, nullptr);
  EXPECT_EQ(empty.mesh, nullptr);
  EXPECT_EQ(empty.shader, nullptr);
  EXPECT_EQ(empty.childObjects, nullptr);
  EXPECT_EQ(empty.text, nullptr);
  EXPECT_TRUE(ZemTransform_isIdentity(empty.transform));
  EXPECT_FALSE(empty.isRealSize);
  EXPECT_EQ(empty.blendMode, ZemBlendMode_Normal);
  EXPECT_EQ(empty.font.fontName, nullptr);
  EXPECT_EQ(empty.font.pointSize, 0);
  EXPECT_EQ(empty.font.color.a, 0);
  // Camera and light fields are zero in every record, not left undefined.
  for (float field : {empty.cameraFieldOfView, empty.cameraWidth, empty.cameraDistanceMin, empty.cameraDistanceMax,
                      empty.cameraConfocalDistance, empty.cameraIntraocularDistance, empty.cameraVignetteWidth,
                      empty.cameraVignetteSharpness, empty.lightColor.r, empty.lightColor.a, empty.lightBrightness,
                      empty.lightRange, empty.lightCone, empty.lightSharpness}) {
    EXPECT_EQ(field, 0);
  }
  // A record from another maker shows that the zeroed fields are not special to the empty one.
  // Unlike the empty record it owns a name, so it has to be released.
  ZemSceneObject light = ZemSceneObject_makePointLight(ZemColor_makeWithRGBA(1, 1, 1, 1), 1, point(0, 0, 0), 1, 1);
  EXPECT_EQ(light.cameraFieldOfView, 0);
  ZemSceneObject_release(light);
}

TEST_F(SceneObject, MakersBuildQuadsImagesAndMeshesOnTheSharedMeshes) {
  HeapCheck heap;
  ZemShader shader = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 1));
  // The test holds the shader itself because several records below are made with it and never
  // retained. The release near the end is then the one that frees it.
  ZemShader_retain(shader);
  // Makers of quads take the rotation in degrees and store radians: 90 becomes π/2, about
  // 1.5707964. Width and height become the x and y scale, with z left at 1.
  ZemSceneObject quad = ZemSceneObject_makeQuad(shader, point(1, 2, 3), point(0, 0, 90), 4, 5);
  EXPECT_EQ(quad.type, ZemSceneObjectSubType_Mesh);
  EXPECT_EQ(quad.mesh, ZemMesh_makeQuadWithoutNormals());
  EXPECT_EQ(quad.shader, shader);
  EXPECT_FLOAT_EQ(quad.transform.eulerRotation.z, 1.5707964f);
  expectPoint(quad.transform.scale, point(4, 5, 1));
  expectPoint(quad.transform.translation, point(1, 2, 3));
  EXPECT_EQ(ZemSceneObject_makeQuadWithNormals(shader, point(0, 0, 0), point(0, 0, 0), 1, 1).mesh, ZemMesh_makeQuad());

  // The default shader fills in only when there is a mesh to draw. Without a mesh the shader stays
  // null, though the record is still of the mesh kind.
  EXPECT_EQ(ZemSceneObject_make(ZemMesh_makeQuad(), nullptr, ZemTransform_makeIdentity(), nullptr).shader,
            ZemShader_makeDefaultShader());
  ZemSceneObject bare = ZemSceneObject_make(nullptr, nullptr, ZemTransform_makeIdentity(), nullptr);
  EXPECT_EQ(bare.shader, nullptr) << "no mesh, no default shader";
  EXPECT_EQ(bare.type, ZemSceneObjectSubType_Mesh);

  // 200 × 100 pixels of four one-byte channels, 80,000 zero bytes. The image is given a callback
  // that frees the buffer, so the test must not free it as well.
  auto *bytes = static_cast<unsigned char *>(calloc(200 * 100, 4));
  ZemImage image = ZemImage_makeFromBuffer(bytes, GL_BGRA, 200, 100, ZemImageColorDepth_8, [](void *p) { free(p); });
  ZemImage_retain(image);
  ZemSceneObject picture = ZemSceneObject_makeImage(image, point(0, 0, 0), point(0, 0, 0), 2, 0.5);
  ZemSceneObject_retain(picture);
  // Only a width is given; the height follows from the image's proportions. A width of 2 for a 200
  // × 100 image gives 2 × 100 / 200 = 1, and the lit image of width 4 below gets a height of 2.
  expectPoint(picture.transform.scale, point(2, 1, 1));
  EXPECT_STREQ(picture.shader->name, "Image Shader (Unlit)");
  EXPECT_EQ(picture.mesh, ZemMesh_makeQuadWithoutNormals());
  ZemSceneObject lit = ZemSceneObject_makeLitImage(image, point(0, 0, 0), point(0, 0, 0), 4, 1,
                                                   ZemColor_makeWithRGBA(1, 1, 1, 1), 0.5);
  ZemSceneObject_retain(lit);
  // The lit image needs a quad with normals, while the unlit one above does with the quad that has
  // none.
  EXPECT_EQ(lit.mesh, ZemMesh_makeQuad());
  EXPECT_STREQ(lit.shader->name, "Image Shader (Lit)");
  expectPoint(lit.transform.scale, point(4, 2, 1));
  ZemSceneObject_release(picture);
  ZemSceneObject_release(lit);
  // Both pictures have been released by now, so this drops the last reference and the pixel buffer
  // goes with the image.
  ZemImage_release(image);

  // Without an image the makers give an empty record and ignore the placement: the position (1, 1,
  // 1) passed here must not show up in the transform.
  for (ZemSceneObject none : {ZemSceneObject_makeImage(nullptr, point(1, 1, 1), point(0, 0, 0), 2, 1),
                              ZemSceneObject_makeLitImage(nullptr, point(1, 1, 1), point(0, 0, 0), 2, 1,
                                                          ZemColor_makeWithRGBA(1, 1, 1, 1), 0.5)}) {
    EXPECT_EQ(none.type, ZemSceneObjectSubType_Empty);
    EXPECT_TRUE(ZemTransform_isIdentity(none.transform));
  }
  // This maker uses one shared cube mesh with a single shader, unlike ZemSceneObject_makeCube,
  // which builds six child faces that can each have their own.
  ZemSceneObject cube1 = ZemSceneObject_makeCube1(placedAt(1, 0, 0), shader);
  EXPECT_EQ(cube1.mesh, ZemMesh_makeCube());
  ZemShader_release(shader);
  EXPECT_EQ(heap.leaked(), 0);
}

// A line change makes dozens of text objects: each anchor's quad is made
// and uploaded once, and its corners stay where the anchor puts them.
TEST_F(SceneObject, TextObjectsShareTheQuadOfTheirAnchor) {
  HeapCheck heap;
  const struct {
    ZemHorizontalAlignment horizontal;
    ZemVerticalAlignment vertical;
    // The x of the quad's left edge and the y of its bottom edge, with the anchor at the origin
    // and sides of length 1. Right and Top give -1 and -1: the quad spans -1 to 0 on both axes, so
    // its top right corner lies on the anchor.
    float left, bottom;
  } cases[] = {
      {ZemHorizontalAlignment_Left, ZemVerticalAlignment_Top, 0, -1},
      {ZemHorizontalAlignment_Left, ZemVerticalAlignment_Center, 0, -0.5f},
      {ZemHorizontalAlignment_Left, ZemVerticalAlignment_Bottom, 0, 0},
      {ZemHorizontalAlignment_Center, ZemVerticalAlignment_Top, -0.5f, -1},
      {ZemHorizontalAlignment_Center, ZemVerticalAlignment_Center, -0.5f, -0.5f},
      {ZemHorizontalAlignment_Center, ZemVerticalAlignment_Bottom, -0.5f, 0},
      {ZemHorizontalAlignment_Right, ZemVerticalAlignment_Top, -1, -1},
      {ZemHorizontalAlignment_Right, ZemVerticalAlignment_Center, -1, -0.5f},
      {ZemHorizontalAlignment_Right, ZemVerticalAlignment_Bottom, -1, 0},
  };
  ZemText text = ZemText_make("phrase");
  // The loop releases eighteen text objects made from this text. The test's own reference keeps it
  // alive between them.
  ZemText_retain(text);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "anchor " << c.horizontal << " " << c.vertical);
    const ZemAnchor anchor = ZemAnchor_make(c.horizontal, c.vertical);
    ZemSceneObject first = ZemSceneText_make(text, ZemFont_makeFromJson(nullptr), anchor);
    // The first object stays held while the second is made. Equal mesh addresses therefore mean
    // sharing, not memory that was freed and handed out again.
    ZemSceneObject_retain(first);
    ZemSceneObject second = ZemSceneText_make(text, ZemFont_makeFromJson(nullptr), anchor);
    ZemSceneObject_retain(second);
    EXPECT_EQ(first.mesh, second.mesh);
    const ZemSubmesh &quad = first.mesh->submeshes[0];
    // An assertion rather than an expectation, because the loops below read four vertices and six
    // elements and must not run on smaller buffers.
    ASSERT_EQ(quad.vertexCount, 4u);
    ASSERT_EQ(quad.elementCount, 6u);
    // Two triangles that share the diagonal between corners 1 and 2, both wound counter-clockwise:
    // top left, bottom left, bottom right, then bottom right, top right, top left.
    const unsigned int elements[6] = {2, 0, 1, 1, 3, 2};
    for (unsigned int i = 0; i < 4; ++i) {
      // Bit 0 of the vertex number picks left or right and bit 1 bottom or top. Vertex 2 gives u =
      // 0 and v = 1, the top left corner; for the Left and Top anchor it lies at (0, -1 + 1) = (0,
      // 0).
      const float u = static_cast<float>(i & 1), v = static_cast<float>(i >> 1);
      const ZemPoint4d &at = quad.positions[i], &uv = quad.textureCoordinates[i];
      EXPECT_FLOAT_EQ(at.x, c.left + u);
      EXPECT_FLOAT_EQ(at.y, c.bottom + v);
      EXPECT_FLOAT_EQ(at.z, 0);
      EXPECT_FLOAT_EQ(at.w, 1);
      EXPECT_FLOAT_EQ(uv.x, u);
      EXPECT_FLOAT_EQ(uv.y, v);
    }
    for (unsigned int i = 0; i < 6; ++i) EXPECT_EQ(quad.elements[i], elements[i]);
    EXPECT_EQ(quad.normals, nullptr);
    EXPECT_EQ(quad.elementAssemblyMethod, ZemMesh_IndividualTriangles);
    ZemSceneObject_release(first);
    ZemSceneObject_release(second);
  }
  ZemText_release(text);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, ACubeIsAMeshObjectOfSixFacesSharingOneQuad) {
  HeapCheck heap;
  ZemShader front = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 1));
  // Only the front face gets a shader. The five nulls let the loop below check that each remaining
  // face falls back to the default shader.
  ZemSceneObject cube = ZemSceneObject_makeCube(placedAt(0, 1, 0), front, nullptr, nullptr, nullptr, nullptr, nullptr);
  ZemSceneObject_retain(cube);
  EXPECT_EQ(cube.type, ZemSceneObjectSubType_Mesh);
  // The parent has neither mesh nor shader although its type says mesh. The geometry lives
  // entirely in the six children, so code that handles mesh objects has to cope with a null mesh.
  EXPECT_EQ(cube.mesh, nullptr);
  EXPECT_EQ(cube.shader, nullptr);
  ASSERT_EQ(ZemListGetCount_ZemSceneObject(cube.childObjects), 6u);
  const struct {
    // Where the face's middle lies, its rotation in radians, and the direction its front must look
    // after that rotation.
    ZemPoint3d center, rotation, facing;
  } faces[6] = {
      {{0, 0, 0.5f}, {0, 0, 0}, {0, 0, 1}},          {{-0.5f, 0, 0}, {0, -1.5707964f, 0}, {-1, 0, 0}},
      {{0.5f, 0, 0}, {0, 1.5707964f, 0}, {1, 0, 0}}, {{0, 0, -0.5f}, {0, 3.1415927f, 0}, {0, 0, -1}},
      {{0, 0.5f, 0}, {-1.5707964f, 0, 0}, {0, 1, 0}}, {{0, -0.5f, 0}, {1.5707964f, 0, 0}, {0, -1, 0}},
  };
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    // Lists count from 1 while the table counts from 0.
    ZemSceneObject face = ZemListGetValue_ZemSceneObject(cube.childObjects, static_cast<uint64_t>(f + 1));
    EXPECT_EQ(face.mesh, ZemMesh_makeQuad());
    EXPECT_EQ(face.shader, f == 0 ? front : ZemShader_makeDefaultShader());
    expectPoint(face.transform.translation, faces[f].center);
    expectPoint(face.transform.eulerRotation, faces[f].rotation);
    float matrix[16];
    ZemTransform_getMatrix(face.transform, matrix);
    // The quad looks along +z before it is placed, so turning that vector shows where the face
    // looks. The second face turns by -π/2 about y, which takes (0, 0, 1) to (-1, 0, 0), away from
    // the cube's middle.
    expectPoint(ZemTransform_transformVector(matrix, point(0, 0, 1)), faces[f].facing);
  }
  // The cube's own translation counts in its bounds: six unit faces around the origin, moved up by
  // 1, give the centre (0, 1, 0).
  ZemBox bounds = ZemSceneObject_bounds(cube);
  expectPoint(bounds.center, point(0, 1, 0));
  expectPoint(bounds.size, point(1, 1, 1));
  ZemSceneObject_release(cube);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, CamerasAndLightsKeepTheirFields) {
  HeapCheck heap;
  ZemColor white = ZemColor_makeWithRGBA(1, 1, 1, 1);
  struct Case {
    // Sharpness is kept within 0 to 1, so -1 becomes 0 and 1.5 becomes 1. NaN must become 1; if it
    // were stored as it is, the equality check would fail, because NaN equals nothing.
    float given, stored;
  } sharpness[] = {{-1, 0}, {1.5f, 1}, {0.25f, 0.25f}, {NAN, 1}};
  for (const Case &c : sharpness) {
    ZemSceneObject pointLight = ZemSceneObject_makePointLight(white, 1, point(1, 2, 3), 4, c.given);
    ZemSceneObject spot = ZemSceneObject_makeSpotlight(white, 1, placedAt(0, 0, 0), 0.5f, 4, c.given);
    EXPECT_EQ(pointLight.lightSharpness, c.stored) << c.given;
    EXPECT_EQ(spot.lightSharpness, c.stored) << c.given;
    EXPECT_STREQ(pointLight.name, "Point Light");
    EXPECT_STREQ(spot.name, "Spot Light");
    expectPoint(pointLight.transform.translation, point(1, 2, 3));
    // The lights were never retained. Releasing a record without a holder frees what it owns, here
    // the name its maker gave it.
    ZemSceneObject_release(pointLight);
    ZemSceneObject_release(spot);
  }
  ZemSceneObject fisheye = ZemSceneObject_makeFisheyeCamera(nullptr, placedAt(0, 0, 0), 120, 0.5, 0.25);
  // This maker takes no depth range; it fills in 0 and 1000 itself.
  EXPECT_EQ(fisheye.cameraDistanceMin, 0);
  EXPECT_EQ(fisheye.cameraDistanceMax, 1000);
  EXPECT_EQ(fisheye.cameraVignetteSharpness, 0.25f);
  ZemSceneObject camera = ZemSceneObject_makeDefaultCamera();
  EXPECT_STREQ(camera.name, "default camera");
  EXPECT_EQ(camera.type, ZemSceneObjectSubType_PerspectiveCamera);
  expectPoint(camera.transform.translation, point(0, 0, 1));
  EXPECT_EQ(camera.cameraFieldOfView, 90);
  // The f suffix matters: the field holds the float nearest to 0.1, which is not equal to the
  // double 0.1.
  EXPECT_EQ(camera.cameraDistanceMin, 0.1f);
  EXPECT_EQ(camera.cameraDistanceMax, 10);
  ZemSceneObject_release(camera);
  ZemSceneObject ambient = ZemSceneObject_makeAmbientLight(white, 0.5f);
  EXPECT_STREQ(ambient.name, "Ambient Light");
  ZemSceneObject_release(ambient);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, CopiesAreDeepButForShadersTextsAndFonts) {
  HeapCheck heap;
  ZemShader shader = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 1));
  ZemSceneObject quad = named(ZemSceneObject_make(ZemMesh_makeQuad(), shader, placedAt(1, 0, 0), nullptr), "quad");
  // The second child has no name and no mesh, so the copy also passes over null members.
  ZemSceneObject original = group("top", {quad, ZemSceneObject_makeEmpty()});
  ZemSceneObject_retain(original);
  // The copy has a child list, names and meshes of its own but takes a further reference to each
  // shader. Like a made record it starts without a holder and must be retained.
  ZemSceneObject copy = ZemSceneObject_copy(original);
  ZemSceneObject_retain(copy);
  EXPECT_NE(copy.childObjects, original.childObjects);
  EXPECT_NE(copy.name, original.name);
  EXPECT_STREQ(copy.name, "top");
  // A plain record read out of the list, with no reference of its own. It can be used only as long
  // as the copy holds its list.
  ZemSceneObject copiedQuad = ZemListGetValue_ZemSceneObject(copy.childObjects, 1);
  EXPECT_NE(copiedQuad.mesh, quad.mesh);
  EXPECT_EQ(copiedQuad.mesh->submeshes[0].vertexCount, 4u);
  EXPECT_EQ(copiedQuad.shader, shader);
  EXPECT_STREQ(ZemListGetValue_ZemSceneObject(copy.childObjects, 2).name, "") << "a null name copies as empty";
  // Releasing the original first proves that the copy stands by itself. If the copy had not taken
  // its own reference to the shader, reading the shader's name on the next line would touch freed
  // memory.
  ZemSceneObject_release(original);
  EXPECT_STREQ(copiedQuad.shader->name, "Color Shader (Unlit)") << "the copy holds the shared shader";
  ZemSceneObject_release(copy);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, ListsHoldReferencesToTheirObjects) {
  HeapCheck heap;
  ZemList_ZemSceneObject list = ZemListCreate_ZemSceneObject();
  ZemList_ZemSceneObject_retain(list);
  ZemSceneObject object = leaf("held");
  ZemListAppendValue_ZemSceneObject(list, object);
  // There is no direct way used here to read a count, so the test retains, making it 2, and looks
  // at what the release returns: the 1 that the list contributes.
  ZemRetain(object.name);
  EXPECT_EQ(ZemRelease(object.name), 1) << "the list's reference";
  // Reading from a null list gives the empty record, so the caller gets a usable value without
  // checking first.
  EXPECT_EQ(ZemListGetValue_ZemSceneObject(nullptr, 1).type, ZemSceneObjectSubType_Empty);
  std::string json = takeText(ZemList_ZemSceneObject_getString(list));
  EXPECT_EQ(json, R"([{"type":"empty","name":"held","transform":"identity"}])");
  // The records read back are new ones held only by the new list, which is why the two lists are
  // released separately.
  ZemList_ZemSceneObject read = ZemList_ZemSceneObject_makeFromString(json.c_str());
  ZemList_ZemSceneObject_retain(read);
  EXPECT_EQ(ZemListGetCount_ZemSceneObject(read), 1u);
  ZemList_ZemSceneObject_release(read);
  ZemList_ZemSceneObject_release(list);
  EXPECT_EQ(heap.leaked(), 0);
}

// A record replacing another where it is stored: a value the old record alone
// held is freed, one both hold keeps its count, and one that moves to another
// member must not be freed on the way (released as the old name before it is
// retained as the new text).
TEST_F(SceneObject, ReplacingFreesOnlyWhatTheOldRecordAloneHeld) {
  HeapCheck heap;
  ZemText moved = ZemText_make("moved");
  ZemText dropped = ZemText_make("dropped");
  ZemText added = ZemText_make("added");
  ZemText shared = ZemText_make("shared");
  ZemSceneObject before = ZemSceneObject_makeEmpty();
  before.name = moved;
  before.text = dropped;
  before.font.fontName = shared;
  // Starts as a plain copy, so the font name is the same text in both records. Then the old name
  // moves to the text member, the old text disappears and a new name comes in: one case for each
  // thing that can happen to a value.
  ZemSceneObject now = before;
  now.name = added;
  now.text = moved;
  // Stands for the record already stored: the moved, dropped and shared texts now have one
  // reference each, while the added text still has none.
  ZemSceneObject_retainAt(&before);
  ZemRetain(shared);  // another holder

  // Passes the old record's references on to the new one. From here on only the new record may be
  // released; releasing the old one as well would give back references it no longer has.
  ZemSceneObject_retainReplacing(&now, &before);
  // Four texts were made. The moved, added and shared ones are left.
  EXPECT_EQ(heap.leaked(), 3) << "the dropped text is freed";
  for (auto [text, count] : {std::pair{moved, 1}, {added, 1}, {shared, 2}}) {
    // Retaining returns the new count, so a text held once answers 2. The release after it puts
    // the count back before the next check.
    EXPECT_EQ(ZemRetain(text), count + 1) << text;
    ZemRelease(text);
  }

  // Frees the moved and added texts and takes the shared one from 2 to 1. The extra holder's
  // release then frees that one too.
  ZemSceneObject_releaseAt(&now);
  ZemRelease(shared);
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Traversal and queries ------------------------------------------------------------------

TEST_F(SceneObject, TheWalkVisitsEachRangeOfSiblingsWholeAndStopsWhenAsked) {
  Tree tree;
  std::vector<std::string> visited;
  ZemSceneObject_visit(tree.root, [&](ZemSceneObject *object, float *) {
    visited.push_back(object->name);
    return true;
  });
  // Siblings come together before any of their children, and the range met last is opened first. R
  // leads to A and B; then B's child B1 is visited, and only after it A's children A1 and A2.
  EXPECT_EQ(visited, (std::vector<std::string>{"R", "A", "B", "B1", "A1", "A2"}));
  visited.clear();
  ZemSceneObject_visit(tree.root, [&](ZemSceneObject *object, float *) {
    visited.push_back(object->name);
    // Returning false ends the whole walk, not just the branch below B: A's children, still
    // waiting at that point, are not visited either.
    return strcmp(object->name, "B") != 0;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"R", "A", "B"}));

  // World matrices: each object's own transform first, then its parent's.
  ZemSceneObject placed =
      group("outer", {group("inner", {leaf("leaf")}, placedAt(1, 0, 0, 2))}, placedAt(0, 0, 5, 3));
  ZemSceneObject_retain(placed);
  ZemPoint3d leafOrigin = point(0, 0, 0);
  ZemSceneObject_visit(placed, [&](ZemSceneObject *object, float *world) {
    // Traced for the point (1, 0, 0): the leaf leaves it alone, inner doubles it and adds 1 to
    // give x = 3, and outer triples that and adds 5 along z to give (9, 0, 5). Applying the parent
    // first would give a different point.
    if (strcmp(object->name, "leaf") == 0) leafOrigin = ZemTransform_transformPoint(world, point(1, 0, 0));
    return true;
  });
  expectPoint(leafOrigin, point(9, 0, 5));
  ZemSceneObject_release(placed);
}

TEST_F(SceneObject, SearchesFindTheFirstMatchWithItsAncestors) {
  Tree tree;
  // Declared after the tree on purpose: the tree is still alive when leaked() is read, so its
  // allocations have to lie outside the count.
  HeapCheck heap;
  ZemList_ZemSceneObject ancestors = ZemListCreate_ZemSceneObject();
  ZemList_ZemSceneObject_retain(ancestors);
  ZemSceneObject found = ZemSceneObject_makeEmpty();
  ZemText a1 = ZemText_make("A1");
  // The search text is only borrowed by the search. The test holds it and releases it at the end.
  ZemText_retain(a1);
  EXPECT_TRUE(ZemSceneObject_find(tree.root, a1, ancestors, &found));
  EXPECT_STREQ(found.name, "A1");
  // Ancestors are listed from the root down and don't include the match itself.
  EXPECT_EQ(namesOf(ancestors), (std::vector<std::string>{"R", "A"}));
  ZemText absent = ZemText_make("Z");
  ZemText_retain(absent);
  EXPECT_FALSE(ZemSceneObject_find(tree.root, absent, ancestors, &found));
  EXPECT_EQ(namesOf(ancestors), (std::vector<std::string>{"R", "A"})) << "left as it was";
  ZemListRemoveAll_ZemSceneObject(ancestors);
  EXPECT_TRUE(ZemSceneObject_findWithType(tree.root, ZemSceneObjectSubType_Empty, ancestors, &found));
  // Searches go down into the first child before looking at its sibling, so A1 is the first empty
  // object. The visiting walk would reach B1 before it, so the two orders can't be swapped for
  // each other.
  EXPECT_STREQ(found.name, "A1");

  ZemSceneObject unnamed = group("R", {leaf("A"), ZemSceneObject_makeEmpty()});
  ZemSceneObject_retain(unnamed);
  // Puts a known name into the result, so that the null checked below must have been written by
  // the search and is not left over from the start.
  found = leaf("marker");
  ZemText marker = found.name;
  EXPECT_TRUE(ZemSceneObject_find(unnamed, nullptr, ancestors, &found));
  EXPECT_EQ(found.name, nullptr) << "a null name finds the first object without one";
  // The search overwrites the result without releasing what was in it, so the marker's name has to
  // be freed through the pointer kept above.
  ZemRelease(marker);
  ZemSceneObject_release(unnamed);
  ZemText_release(a1);
  ZemText_release(absent);
  ZemList_ZemSceneObject_release(ancestors);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, CameraSearchMatchesPartOfTheNameAndGivesTheWorldPlacement) {
  ZemSceneObject camera = ZemSceneObject_makePerspectiveCamera(ZemText_make("main Camera"), placedAt(1, 0, 0), 60,
                                                               0.1f, 100);
  // The camera sits inside a group that is itself moved, so its own translation differs from its
  // place in the world.
  ZemSceneObject scene = group("scene", {leaf("x"), group("rig", {camera}, placedAt(0, 0, 5))});
  ZemSceneObject_retain(scene);
  struct Case {
    const char *part;
    // The part may occur anywhere in the name, but upper and lower case must agree: "in Cam" is
    // found in "main Camera" while "camera" is not. A null or empty part accepts any camera.
    bool found;
  } cases[] = {{"Camera", true}, {"in Cam", true}, {"camera", false}, {nullptr, true}, {"", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.part ? c.part : "(null)");
    ZemText part = c.part ? ZemText_make(c.part) : nullptr;
    ZemSceneObject found = ZemSceneObject_makeEmpty();
    EXPECT_EQ(ZemSceneObject_findCamera(scene, part, &found), c.found);
    if (c.found) {
      EXPECT_EQ(found.transform.type, ZemTransformType_Quaternion);
      // The camera's (1, 0, 0) plus the rig's (0, 0, 5). The result carries the world placement,
      // given as a quaternion even though the camera was placed with Euler angles.
      expectPoint(found.transform.translation, point(1, 0, 5));
      EXPECT_EQ(found.cameraFieldOfView, 60);
    } else {
      EXPECT_EQ(found.type, ZemSceneObjectSubType_Empty) << "not written";
    }
    // The text has no holder yet, so this pair of calls is what frees it. Both also accept the
    // null part of the fourth case.
    ZemRetain(part);
    ZemRelease(part);
  }
  ZemSceneObject none = ZemSceneObject_makeEmpty();
  EXPECT_FALSE(ZemSceneObject_findCamera(leaf("alone"), nullptr, &none));
  ZemSceneObject_release(scene);
}

TEST_F(SceneObject, LightsAreCollectedWithDefaultsForAnUnlitScene) {
  HeapCheck heap;
  struct Case {
    const char *name;
    std::vector<ZemSceneObject> lights;
    ZemColor ambient;
    // Brightnesses of several ambient lights add up, 0.3 + 0.2 = 0.5, while their colours are
    // averaged without weights: red and blue give (0.5, 0, 0.5), where weighting by brightness
    // would give 0.6 and 0.4.
    float brightness;
    size_t points, spots;
  };
  ZemColor white = ZemColor_makeWithRGBA(1, 1, 1, 1);
  // Three outcomes: a scene without lights gets a white ambient light and three point lights, a
  // scene with any light of its own gets no additions, and several ambient lights merge into one
  // colour and brightness.
  std::vector<Case> cases = {
      {"none", {}, white, 0.05f, 3, 0},
      {"one spotlight", {ZemSceneObject_makeSpotlight(white, 1, placedAt(0, 0, 0), 1, 5, 0)},
       ZemColor_makeWithRGBA(0, 0, 0, 0), 0, 0, 1},
      {"two ambient lights",
       {ZemSceneObject_makeAmbientLight(ZemColor_makeWithRGBA(1, 0, 0, 1), 0.3f),
        ZemSceneObject_makeAmbientLight(ZemColor_makeWithRGBA(0, 0, 1, 1), 0.2f)},
       ZemColor_makeWithRGBA(0.5, 0, 0.5, 1), 0.5f, 0, 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each scene an object that must not be counted, and keeps the first scene from being an
    // empty group.
    c.lights.push_back(leaf("not a light"));
    ZemSceneObject scene = group("scene", c.lights, placedAt(0, 0, 2));
    ZemSceneObject_retain(scene);
    ZemColor ambient;
    // No case expects -1, so the value would show if the call left the brightness unwritten.
    float brightness = -1;
    ZemList_ZemSceneObject points = nullptr, spots = nullptr;
    ZemSceneObject_findLights(scene, &ambient, &brightness, &points, &spots);
    // The lists come back without a holder; the test takes them over and frees them at the end of
    // the round.
    ZemList_ZemSceneObject_retain(points);
    ZemList_ZemSceneObject_retain(spots);
    EXPECT_TRUE(ZemColor_areEqual(ambient, c.ambient));
    EXPECT_FLOAT_EQ(brightness, c.brightness);
    EXPECT_EQ(ZemListGetCount_ZemSceneObject(points), c.points);
    EXPECT_EQ(ZemListGetCount_ZemSceneObject(spots), c.spots);
    // The spotlight was placed at the origin, so (0, 0, 2) comes from the scene group: collected
    // lights are given in world coordinates.
    if (c.spots) expectPoint(ZemListGetValue_ZemSceneObject(spots, 1).transform.translation, point(0, 0, 2));
    if (c.points == 3) {
      ZemSceneObject first = ZemListGetValue_ZemSceneObject(points, 1);
      // The scene group is moved by 2 along z, yet the default light stays at (-1, 1, 1): defaults
      // are placed in the world, not relative to the scene.
      expectPoint(first.transform.translation, point(-1, 1, 1));
      EXPECT_FLOAT_EQ(first.lightBrightness, 0.7f);
      EXPECT_FLOAT_EQ(first.lightSharpness, 0.5f);
    }
    ZemList_ZemSceneObject_release(points);
    ZemList_ZemSceneObject_release(spots);
    ZemSceneObject_release(scene);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, PopulatedMeansSomethingBesidesEmptyObjects) {
  struct Case {
    const char *name;
    ZemSceneObject object;
    // An object of the group kind counts as populated even with no children at all. An object of
    // the empty kind does not, and empty children below it don't change that.
    bool populated;
  } cases[] = {
      {"empty", ZemSceneObject_makeEmpty(), false},
      {"empty with empty children",
       [] {
         // Built by hand because the group helper would set the group kind, and this case needs
         // children under an object of the empty kind.
         ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
         ZemListAppendValue_ZemSceneObject(children, ZemSceneObject_makeEmpty());
         ZemSceneObject object = ZemSceneObject_makeEmpty();
         object.childObjects = children;
         return object;
       }(),
       false},
      {"group without children", ZemSceneObject_makeGroup(nullptr, ZemTransform_makeIdentity()), true},
      {"empty over a group", group("g", {}), true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZemSceneObject_isPopulated(c.object), c.populated) << c.name;
    // Retaining and releasing frees the lists and names that were made for the table.
    ZemSceneObject_retain(c.object);
    ZemSceneObject_release(c.object);
  }
}

TEST_F(SceneObject, BoundsCoverTheMeshesInTheParentsCoordinates) {
  ZemShader circle = ZemShader_makeUnlitCircleShader(ZemColor_makeWithRGBA(1, 1, 1, 1), 1);
  struct Case {
    const char *name;
    ZemSceneObject object;
    // The quads at x = -1 and x = 2 cover -1.5 to -0.5 and 1.5 to 2.5, together 4 wide around 0.5.
    // Their depths 0 and 1 give size 1 around 0.5, and the group lifts the middle to y = 10.
    ZemPoint3d center, size;
  } cases[] = {
      {"quad 2 × 1", ZemSceneObject_makeQuad(nullptr, point(0, 0, 0), point(0, 0, 0), 2, 1), {0, 0, 0}, {2, 1, 0}},
      {"real size at (3, 4, 0)",
       [] {
         ZemSceneObject object = ZemSceneObject_makeQuad(nullptr, point(3, 4, 0), point(0, 0, 0), 2, 1);
         // A real-size object adds only its position to the bounds: the 2 × 1 scale is ignored and
         // the size is zero.
         object.isRealSize = true;
         return object;
       }(),
       {3, 4, 0},
       {0, 0, 0}},
      {"no vertices", group("g", {leaf("a")}, placedAt(5, 5, 5)), {0, 0, 0}, {0, 0, 0}},
      {"circle covers half its quad", ZemSceneObject_makeQuad(circle, point(1, 0, 0), point(0, 0, 0), 2, 2),
       {1, 0, 0}, {1, 1, 0}},
      {"two quads under a moved group",
       group("g",
             {ZemSceneObject_makeQuad(nullptr, point(-1, 0, 0), point(0, 0, 0), 1, 1),
              ZemSceneObject_makeQuad(nullptr, point(2, 0, 1), point(0, 0, 0), 1, 1)},
             placedAt(0, 10, 0)),
       {0.5f, 10, 0.5f},
       {4, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZemSceneObject_retain(c.object);
    // Includes the object's own transform. A tree without vertices gives a zero box at the origin,
    // even where the group has been moved to (5, 5, 5).
    ZemBox bounds = ZemSceneObject_bounds(c.object);
    expectPoint(bounds.center, c.center);
    expectPoint(bounds.size, c.size);
    ZemSceneObject_release(c.object);
  }
}

TEST_F(SceneObject, CentringAndNormalisingMoveAndScaleByTheBounds) {
  ZemSceneObject box = ZemSceneObject_makeCube1(
      ZemTransform_makeEuler(point(2, 2, 2), point(0, 0, 0), point(4, 2, 1)), nullptr);
  // Divides by the longest side of the bounds, here 4, so the scale (4, 2, 1) becomes (1, 0.5,
  // 0.25). The translation shrinks along with it, from 2 to 0.5, so normalising alone does not
  // centre the object.
  ZemSceneObject_normalize(&box);
  expectPoint(box.transform.scale, point(1, 0.5f, 0.25f));
  expectPoint(box.transform.translation, point(0.5f, 0.5f, 0.5f));
  // Moves the object so that the middle of its bounds reaches the origin; the scale is not
  // involved.
  ZemSceneObject_center(&box);
  expectPoint(ZemSceneObject_bounds(box).center, point(0, 0, 0));

  ZemSceneObject tiny = ZemSceneObject_makeCube1(
      ZemTransform_makeEuler(point(1, 0, 0), point(0, 0, 0), point(1e-6f, 1e-6f, 1e-6f)), nullptr);
  // With sides of only 0.000001 the object is left exactly as it is, not blown up a million times.
  // The zero tolerance below makes sure that not even rounding touches it.
  ZemSceneObject_normalize(&tiny);
  expectPoint(tiny.transform.scale, point(1e-6f, 1e-6f, 1e-6f), 0);
  expectPoint(tiny.transform.translation, point(1, 0, 0), 0);
}

TEST_F(SceneObject, ApplyChangesEveryObjectOfTheTreeInPlace) {
  Tree tree;
  HeapCheck heap;
  ZemSceneObject_setBlendMode(&tree.root, ZemBlendMode_Multiply);
  int multiplied = 0;
  ZemSceneObject_visit(tree.root, [&](ZemSceneObject *object, float *) {
    // The comparison gives 0 or 1, so the sum counts the matching objects: the root, two groups
    // and three leaves make 6.
    multiplied += object->blendMode == ZemBlendMode_Multiply;
    return true;
  });
  EXPECT_EQ(multiplied, 6);

  // The culling mode is written into the mesh itself. Working on a copy keeps the shared quad,
  // which other tests use, unchanged.
  ZemMesh mesh = ZemMesh_copy(ZemMesh_makeQuad());
  ZemSceneObject quad = ZemSceneObject_make(mesh, nullptr, ZemTransform_makeIdentity(), nullptr);
  ZemSceneObject holder = group("holder", {quad});
  ZemSceneObject_retain(holder);
  ZemSceneObject_setFaceCullingMode(&holder, GL_FRONT);
  // Read through the test's own pointer, so it must happen before the holder is released, since
  // that frees the copied mesh.
  EXPECT_EQ(mesh->submeshes[0].faceCullingMode, static_cast<uint32_t>(GL_FRONT));
  ZemSceneObject_release(holder);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, TheDumpShowsTheTreeIndented) {
  Tree tree;
  testing::internal::CaptureStderr();
  ZemSceneObject_dump(tree.root);
  // One line for each object with its kind and one tab for each level. Names are not printed, and
  // each branch is finished before the next sibling, so A's two leaves come before the group B.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "group: \n\tgroup: \n\t\tempty: \n\t\tempty: \n\tgroup: \n\t\tempty: \n");
}

// ---- JSON and summary ------------------------------------------------------------------------

TEST_F(SceneObject, JsonReadsEachKindWithItsMakerAndWritesTheKeysOfItsKind) {
  HeapCheck heap;
  struct Case {
    // The expected text is also the list of what a kind keeps. An unknown type becomes empty and
    // loses its name, a point light keeps its position but not its scale, a spotlight keeps both,
    // an ambient light keeps no transform, and a sharpness of 3 is stored as 1.
    const char *json, *expected;
  } cases[] = {
      {"null", R"({"type":"empty","transform":"identity"})"},
      {"{}", R"({"type":"empty","transform":"identity"})"},
      {R"({"type":"sphere","name":"n"})", R"({"type":"empty","transform":"identity"})"},
      {R"({"type":"group"})", R"({"type":"group","isRealSize":false,"preservePhysicalSize":false,"transform":"identity"})"},
      // The JSON's name, text and font of a group are not kept.
      {R"({"type":"group","name":"g","text":"t","font":{"fontName":"F"},"childObjects":[{"type":"empty"}]})",
       R"({"type":"group","isRealSize":false,"preservePhysicalSize":false,"childObjects":[{"type":"empty","transform":"identity"}],"transform":"identity"})"},
      {R"({"type":"mesh","name":"m","blendMode":"multiply","isRealSize":true})",
       R"({"type":"mesh","isRealSize":true,"preservePhysicalSize":false,"blendMode":"multiply","name":"m","transform":"identity"})"},
      {R"({"type":"camera-fisheye","cameraFieldOfView":120,"cameraDistanceMin":5,"name":"f"})",
       R"({"type":"camera-fisheye","cameraFieldOfView":120,"cameraVignetteWidth":0,"cameraVignetteSharpness":0,"name":"f","transform":"identity"})"},
      {R"({"type":"camera-perspective","cameraFieldOfView":"45"})",
       R"({"type":"camera-perspective","cameraDistanceMin":0,"cameraDistanceMax":0,"cameraFieldOfView":45,"transform":"identity"})"},
      {R"({"type":"camera-stereo","cameraConfocalDistance":2,"cameraIntraocularDistance":0.5})",
       R"({"type":"camera-stereo","cameraDistanceMin":0,"cameraDistanceMax":0,"cameraFieldOfView":0,"cameraConfocalDistance":2,"cameraIntraocularDistance":0.5,"transform":"identity"})"},
      {R"({"type":"camera-orthographic","cameraWidth":2,"childObjects":[{"type":"group","name":"lost"}]})",
       R"({"type":"camera-orthographic","cameraDistanceMin":0,"cameraDistanceMax":0,"cameraWidth":2,"transform":"identity"})"},
      {R"({"type":"light-ambient","lightColor":"#ff0000","lightBrightness":0.5,"name":"x","transform":{"translation":[1,2,3]}})",
       R"({"type":"light-ambient","lightColor":{"r":1,"g":0,"b":0,"a":1},"lightBrightness":0.5,"name":"Ambient Light"})"},
      {R"({"type":"light-point","name":"x","lightRange":2,"lightSharpness":3,"transform":{"translation":[1,2,3],"scale":[5,5,5]}})",
       R"({"type":"light-point","lightColor":{"r":0,"g":0,"b":0,"a":0},"lightBrightness":0,"lightRange":2,"lightSharpness":1,"name":"Point Light","transform":{"translation":[1,2,3],"eulerRotation":[0,0,0],"scale":[1,1,1]}})"},
      {R"({"type":"light-spot","lightCone":0.5,"transform":{"translation":[0,1,0],"scale":[2,2,2]}})",
       R"({"type":"light-spot","lightColor":{"r":0,"g":0,"b":0,"a":0},"lightBrightness":0,"lightRange":0,"lightSharpness":0,"lightCone":0.5,"name":"Spot Light","transform":{"translation":[0,1,0],"eulerRotation":[0,0,0],"scale":[2,2,2]}})"},
      {R"({"type":"text","text":"hi","name":"dropped","transform":{"translation":[0,1,0]}})",
       R"({"type":"text","text":"hi","font":{"fontName":null,"pointSize":0,"underline":false,"color":{"r":1,"g":1,"b":1,"a":1},"alignment":"left","characterSpacing":1,"lineSpacing":1},"transform":{"translation":[0,1,0],"eulerRotation":[0,0,0],"scale":[1,1,1]}})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    // The whole text is compared, so the order of the keys counts as well as their values. A
    // number given as text, such as "45", is written back as a plain number.
    EXPECT_EQ(roundTrip(c.json), c.expected);
  }
  EXPECT_EQ(heap.leaked(), 0) << "whatever a kind does not keep is freed";
}

TEST_F(SceneObject, JsonNumbersGivenAsTextReadTheSameUnderADecimalCommaLocale) {
  zem::test::CommaLocale comma;
  // The test can't say anything without such a locale, so it is skipped on machines that have
  // none.
  if (!comma.isSet()) ZEM_TEST_SKIP("no locale with a decimal comma is installed");
  ZemSceneObject light = ZemSceneObject_makeFromString(R"({"type":"light-ambient","lightBrightness":"1.5"})");
  // C number parsing follows the locale. Where the comma is the decimal mark it would stop at the
  // point and give 1, so the reader must not depend on the current locale.
  EXPECT_EQ(light.lightBrightness, 1.5f);
  ZemSceneObject_retain(light);
  ZemSceneObject_release(light);
}

TEST_F(SceneObject, JsonRoundTripsKeepMeshesShadersAndChildren) {
  HeapCheck heap;
  ZemShader shader = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(0, 1, 0, 1));
  ZemSceneObject mesh = named(ZemSceneObject_make(ZemMesh_makeQuad(), shader, placedAt(1, 2, 3), nullptr), "m");
  mesh.blendMode = ZemBlendMode_Screen;
  ZemSceneObject scene = group("dropped", {mesh}, placedAt(0, 0, 1));
  ZemSceneObject_retain(scene);
  // The JSON refers to the mesh and shader by pointer and does not contain their data. The scene
  // therefore has to stay held until the text has been read back.
  std::string json = jsonOf(scene);
  ZemSceneObject read = ZemSceneObject_makeFromString(json.c_str());
  ZemSceneObject_retain(read);
  EXPECT_EQ(read.name, nullptr) << "a group's name does not survive";
  expectPoint(read.transform.translation, point(0, 0, 1));
  ZemSceneObject child = ZemListGetValue_ZemSceneObject(read.childObjects, 1);
  EXPECT_STREQ(child.name, "m");
  EXPECT_EQ(child.blendMode, ZemBlendMode_Screen);
  // The same mesh object comes back, not a copy with equal contents.
  EXPECT_EQ(child.mesh, ZemMesh_makeQuad());
  EXPECT_EQ(child.shader, shader);
  // Comparing the JSON of both records covers the name, blend mode, transform, mesh and shader in
  // one step.
  EXPECT_EQ(jsonOf(child), jsonOf(mesh));

  // A mesh without a shader in the JSON gets the default one; a dead mesh is refused.
  ZemSceneObject defaulted = ZemSceneObject_makeFromString(
      (R"({"type":"mesh","mesh":)" + takeText(ZemMesh_getString(ZemMesh_makeQuad())) + "}").c_str());
  EXPECT_EQ(defaulted.shader, ZemShader_makeDefaultShader());
  zem::test::LogCapture log;
  // No live mesh or shader is at these two addresses. The reader has to reject them without
  // following the pointers, leaving both members null and logging one error for each.
  ZemSceneObject refused = ZemSceneObject_makeFromString(R"({"type":"mesh","mesh":{"pointer":8},"shader":{"pointer":16}})");
  EXPECT_EQ(refused.mesh, nullptr);
  EXPECT_EQ(refused.shader, nullptr);
  EXPECT_EQ(log.errors().size(), 2u);
  ZemSceneObject_release(read);
  ZemSceneObject_release(scene);
  EXPECT_EQ(heap.leaked(), 0);
}

// JSON may name a mesh and a shader for a kind that keeps neither (or only
// the mesh): what the reader took for them is given back, so hostile JSON
// sent again and again pins no mesh or shader for ever.
TEST_F(SceneObject, JsonNamingAMeshOrShaderTheKindDoesNotKeepLeavesThemAlone) {
  HeapCheck heap;
  ZemMesh mesh = ZemMesh_make(1);
  // The test holds the mesh and the shader throughout, so the pointers in the JSON stay valid for
  // each type tried.
  ZemMesh_retain(mesh);
  ZemShader shader = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(0, 1, 0, 1));
  ZemShader_retain(shader);
  std::string members =
      R"("mesh":)" + takeText(ZemMesh_getString(mesh)) + R"(,"shader":)" + takeText(ZemShader_getString(shader));
  // The mesh kind is included as the one that uses both values, so the release is also tested
  // where the references are really kept.
  for (const char *type : {"empty", "group", "camera-perspective", "light-point", "text", "mesh"}) {
    SCOPED_TRACE(type);
    ZemSceneObject read =
        ZemSceneObject_makeFromString((R"({"type":")" + std::string(type) + "\"," + members + "}").c_str());
    ZemSceneObject_retain(read);
    ZemSceneObject_release(read);
  }
  ZemMesh_release(mesh);
  ZemShader_release(shader);
  // A reference the reader took and did not give back would keep the mesh or shader alive past the
  // test's own release, and would show up here.
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, TypeKeywordsMapBothWays) {
  // Each of the eleven kinds, 0 to 10, must survive the trip through its keyword. A new kind needs
  // this bound raised, and also the out-of-range value 11 used below.
  for (int kind = 0; kind <= 10; ++kind) {
    auto type = static_cast<ZemSceneObjectSubType>(kind);
    EXPECT_EQ(ZemSceneObject_typeFromCString(ZemSceneObject_cStringForType(type)), type);
  }
  EXPECT_STREQ(ZemSceneObject_cStringForType(ZemSceneObjectSubType_Spotlight), "light-spot");
  EXPECT_STREQ(ZemSceneObject_cStringForType(static_cast<ZemSceneObjectSubType>(11)), "empty");
  // Keywords are matched with their exact case, so "Group" is unknown. Unknown and null keywords
  // both fall back to the empty kind.
  EXPECT_EQ(ZemSceneObject_typeFromCString("Group"), ZemSceneObjectSubType_Empty);
  EXPECT_EQ(ZemSceneObject_typeFromCString(nullptr), ZemSceneObjectSubType_Empty);
  auto type = ZEM_TYPE_CONTRACT(ZemSceneObject);
  zem::test::expectDefault(type, R"({"type":"empty","transform":"identity"})");
}

TEST_F(SceneObject, SummariesCountChildrenDescendantsAndShaders) {
  ZemShader red = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 1));
  ZemShader circle = ZemShader_makeUnlitCircleShader(ZemColor_makeWithRGBA(1, 0, 0, 1), 1);
  ZemSceneObject quad = [](ZemShader shader) {
    return ZemSceneObject_makeQuad(shader, point(0, 0, 0), point(0, 0, 0), 1, 1);
  }(red);
  ZemSceneObject scene = group(
      "top", {group("middle", {quad, ZemSceneObject_makeQuad(circle, point(0, 0, 0), point(0, 0, 0), 1, 1),
                               ZemSceneObject_makeQuad(red, point(0, 0, 0), point(0, 0, 0), 1, 1)})});
  ZemSceneObject_retain(scene);
  // The descendants are the middle group and its three quads. Three quads of 4 vertices and 6
  // elements give 12 and 18, and the red shader is listed once although two quads use it.
  EXPECT_EQ(takeText(ZemSceneObject_getSummary(scene)),
            "object named \"top\"<br>0 vertices, 0 elements<br><br>identity transform (no change)<br><br>1 child "
            "object<br>4 descendants<br><br>total, including descendants:<br>12 vertices, 18 elements<br><br>"
            "shaders:<ul><li>Color Shader (Unlit)</li><li>Circle Shader</li></ul>");
  ZemSceneObject single = group("one", {leaf("only")});
  ZemSceneObject_retain(single);
  // A count of one takes the singular form, while the empty object below, with none, says "0 child
  // objects" and has no section of totals.
  EXPECT_NE(takeText(ZemSceneObject_getSummary(single)).find("1 child object<br>1 descendant<br>"), std::string::npos);
  EXPECT_EQ(takeText(ZemSceneObject_getSummary(ZemSceneObject_makeEmpty())),
            "object named \"\"<br>0 vertices, 0 elements<br><br>identity transform (no change)<br><br>0 child objects");
  uint64_t descendants = 0, vertices = 0, elements = 0;
  ZemSceneObject_getStatistics(scene, &descendants, &vertices, &elements);
  EXPECT_EQ(descendants, 4u);
  EXPECT_EQ(vertices, 12u);
  ZemSceneObject_release(single);
  ZemSceneObject_release(scene);
}

TEST_F(SceneObject, CameraLightAndTextSummariesDescribeTheirKind) {
  ZemColor white = ZemColor_makeWithRGBA(1, 1, 1, 1);
  ZemSceneObject camera = ZemSceneObject_makePerspectiveCamera(
      ZemText_make("cam"), ZemTransform_makeEuler(point(0, 0, 1), point(0, 0, 1.5707964f), point(1, 1, 1)), 90, 0.1f,
      10);
  // The angles are printed in degrees with their sign turned round, so a stored π/2 about z shows
  // as -90 and the zeros as -0.
  EXPECT_EQ(takeText(ZemSceneObject_getSummary(camera)),
            "camera-perspective named \"cam\"<br>at (0, 0, 1)<br>rotated (-0, -0, -90)<br>90° field of view<br>"
            "shows objects between depth 0.1 and 10");
  ZemSceneObject targeted = ZemSceneObject_makeOrthographicCamera(
      nullptr, ZemTransform_makeFromTarget(point(0, 0, 1), point(0, 0, 0), point(0, 1, 0)), 2, 0, 5);
  // A transform made from a target is described by the point it looks at, not by angles.
  EXPECT_NE(takeText(ZemSceneObject_getSummary(targeted)).find("named \"\"<br>at (0, 0, 1)<br>target (0, 0, 0)<br>2 unit width"),
            std::string::npos);
  ZemSceneObject found = ZemSceneObject_makeEmpty();
  // The camera itself is the root of the searched tree. The search turns its transform into a
  // quaternion, and the summary must still arrive at the same angles as for the Euler form above.
  ASSERT_TRUE(ZemSceneObject_findCamera(camera, nullptr, &found));
  std::string foundSummary = takeText(ZemSceneObject_getSummary(found));
  EXPECT_NE(foundSummary.find("rotated (-0, -0, -90)"), std::string::npos)
      << "a camera found in a tree shows its orientation too: " << foundSummary;
  ZemSceneObject_release(camera);

  ZemSceneObject spot = ZemSceneObject_makeSpotlight(white, 0.5f, placedAt(1, 2, 3), static_cast<float>(M_PI / 2), 4, 0.5f);
  std::string summary = takeText(ZemSceneObject_getSummary(spot));
  char *color = ZemColor_getShortSummary(white);
  // The cone is stored in radians and shown in degrees, so π/2 reads 90°. Without any rotation the
  // spotlight points along +x.
  EXPECT_EQ(summary, std::string("light-spot<br>color ") + color +
                         "<br>brightness 0.5<br>position (1, 2, 3)<br>range 4 units (0.5 sharpness)"
                         "<br>direction (1, 0, 0)<br>cone 90°");
  // The summary comes back as an allocated C string that the caller frees, after the comparison
  // has used it.
  free(color);
  ZemSceneObject_release(spot);

  ZemFont font = ZemFont_makeFromJson(nullptr);
  ZemSceneObject text = ZemSceneObject_makeText(ZemText_make("hello"), font);
  // The maker takes no transform, so it is set afterwards. The summary shows only x and y of the
  // position.
  text.transform = placedAt(0.5f, -1, 0);
  char *fontSummary = ZemFont_getSummary(font);
  EXPECT_EQ(takeText(ZemSceneObject_getSummary(text)), std::string("\"hello\"<br>") + fontSummary + "at (0.5,-1)");
  free(fontSummary);
  ZemSceneObject_release(text);
}

// ---- Flattening ----------------------------------------------------------------------------

// A mesh object of one CPU-only submesh with positions (x, y, 0, 1) and,
// when asked for, normals.
ZemSceneObject meshObject(ZemMesh_ElementAssemblyMethod method, std::vector<ZemPoint3d> positions,
                          std::vector<unsigned int> elements, std::vector<ZemPoint3d> normals = {},
                          ZemTransform transform = ZemTransform_makeIdentity()) {
  auto vertexCount = static_cast<unsigned int>(positions.size());
  // The buffers come from malloc because the submesh takes them over and they are freed with the
  // mesh.
  auto *p = static_cast<ZemPoint4d *>(malloc(sizeof(ZemPoint4d) * vertexCount));
  for (unsigned int i = 0; i < vertexCount; ++i) p[i] = {positions[i].x, positions[i].y, positions[i].z, 1};
  ZemPoint4d *n = nullptr;
  // When normals are given there must be as many as positions, because the copy loop runs over the
  // vertex count. Without them the pointer stays null, which marks the mesh as having none.
  if (!normals.empty()) {
    n = static_cast<ZemPoint4d *>(malloc(sizeof(ZemPoint4d) * vertexCount));
    for (unsigned int i = 0; i < vertexCount; ++i) n[i] = {normals[i].x, normals[i].y, normals[i].z, 1};
  }
  unsigned int *e = nullptr;
  // No elements means a null pointer and a count of 0, which describes a mesh whose vertices are
  // used in the order they are stored.
  if (!elements.empty()) {
    e = static_cast<unsigned int *>(malloc(sizeof(unsigned int) * elements.size()));
    memcpy(e, elements.data(), sizeof(unsigned int) * elements.size());
  }
  ZemMesh mesh = ZemMesh_make(1);
  mesh->submeshes[0] = ZemSubmesh_makeFromBuffers(vertexCount, p, n, nullptr, nullptr, nullptr,
                                                  static_cast<unsigned int>(elements.size()), e, method);
  return ZemSceneObject_make(mesh, nullptr, transform, nullptr);
}

// A zigzag: (0, 0), (1, 1), (2, 0), (3, 1) and so on. No three neighbouring points lie on one
// line, so triangles built from them have an area.
std::vector<ZemPoint3d> line(int count) {
  std::vector<ZemPoint3d> points;
  for (int i = 0; i < count; ++i) points.push_back(point(static_cast<float>(i), static_cast<float>(i % 2), 0));
  return points;
}

// Takes over an unheld tree, keeps only its flattened form and releases that in the destructor.
struct Flattened {
  ZemSceneObject object;
  explicit Flattened(ZemSceneObject tree, bool tangents = false) {
    ZemSceneObject_retain(tree);
    // The tree must be held while it is flattened and is dropped only once the result is held. The
    // checks then run on a result whose source is gone, so anything it still borrowed from the
    // tree would show.
    object = ZemSceneObject_flatten(tree, tangents);
    ZemSceneObject_retain(object);
    ZemSceneObject_release(tree);
  }
  ~Flattened() { ZemSceneObject_release(object); }
  // Only for results that have a mesh. Flattening a tree without primitives gives an empty object
  // whose mesh is null, and those tests look at the object directly.
  const ZemSubmesh &submesh() const { return object.mesh->submeshes[0]; }
  std::vector<unsigned int> elements() const {
    // Two pointers in braces select the constructor that copies a range, giving the elements as a
    // vector that can be compared whole.
    return {submesh().elements, submesh().elements + submesh().elementCount};
  }
};

TEST_F(SceneObject, FlatteningPlacesEveryVertexInTheWorld) {
  HeapCheck heap;
  {
    // The inner scope releases the flattened object before leaked() is read at the end of the
    // test.
    Flattened flat(ZemSceneObject_makeQuadWithNormals(nullptr, point(1, 0, 0), point(0, 0, 0), 2, 1));
    ASSERT_EQ(flat.object.type, ZemSceneObjectSubType_Mesh);
    EXPECT_EQ(flat.object.shader, ZemShader_makeDefaultShader());
    EXPECT_TRUE(ZemTransform_isIdentity(flat.object.transform));
    EXPECT_EQ(flat.object.name, nullptr);
    const ZemSubmesh &submesh = flat.submesh();
    ASSERT_EQ(submesh.vertexCount, 4u);
    EXPECT_EQ(submesh.elementAssemblyMethod, ZemMesh_IndividualTriangles);
    EXPECT_EQ(flat.elements(), (std::vector<unsigned int>{2, 0, 1, 1, 3, 2}));
    // The transform has been worked into the vertices: corner 0 at (-0.5, -0.5) is doubled in x
    // and moved by 1, giving (0, -0.5), and corner 3 becomes (2, 0.5). The result's own transform
    // is therefore the identity.
    expectPoint({submesh.positions[0].x, submesh.positions[0].y, submesh.positions[0].z}, point(0, -0.5f, 0));
    expectPoint({submesh.positions[3].x, submesh.positions[3].y, submesh.positions[3].z}, point(2, 0.5f, 0));
    for (unsigned int v = 0; v < 4; ++v) {
      EXPECT_EQ(submesh.normals[v].z, 1);
      EXPECT_EQ(submesh.normals[v].w, 1);
      // The tangents are there to be read even when they were not asked for, and hold zeros.
      EXPECT_EQ(submesh.tangents[v].x, 0) << "not computed";
    }
    EXPECT_EQ(submesh.textureCoordinates[3].x, 1);
    EXPECT_EQ(submesh.gpuUpload.combinedBuffer, 0u) << "not uploaded";
  }
  {
    Flattened flat(group("pair", {ZemSceneObject_makeQuad(nullptr, point(-1, 0, 0), point(0, 0, 0), 1, 1),
                                  ZemSceneObject_makeQuadWithNormals(nullptr, point(1, 0, 0), point(0, 0, 0), 1, 1)}));
    EXPECT_EQ(flat.submesh().vertexCount, 8u);
    // The second quad's vertices follow the first one's four, so its elements are the same six
    // raised by 4.
    EXPECT_EQ(flat.elements(), (std::vector<unsigned int>{2, 0, 1, 1, 3, 2, 6, 4, 5, 5, 7, 6}));
    EXPECT_EQ(flat.submesh().normals[0].z, 0) << "a source without normals leaves zeros";
    EXPECT_EQ(flat.submesh().normals[0].w, 0);
    // Vertex 4 is the first one of the second quad, which does have normals. Sources with and
    // without them can be mixed because the result has normals for all its vertices.
    EXPECT_EQ(flat.submesh().normals[4].z, 1);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, FlatteningSplitsStripsAndFansIntoIndividualPrimitives) {
  struct Case {
    const char *name;
    ZemMesh_ElementAssemblyMethod method;
    std::vector<unsigned int> elements;
    ZemMesh_ElementAssemblyMethod flattened;
    // In a strip the second triangle is written 2, 1, 3, not 1, 2, 3, so that its winding matches
    // its neighbours. Elements that don't fill a primitive are dropped: seven elements make two
    // triangles, and three make one line.
    std::vector<unsigned int> expected;
  } cases[] = {
      {"strip", ZemMesh_TriangleStrip, {0, 1, 2, 3, 4}, ZemMesh_IndividualTriangles, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {"fan", ZemMesh_TriangleFan, {0, 1, 2, 3, 4}, ZemMesh_IndividualTriangles, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"seven triangle elements", ZemMesh_IndividualTriangles, {0, 1, 2, 2, 3, 4, 4},
       ZemMesh_IndividualTriangles, {0, 1, 2, 2, 3, 4}},
      {"line strip", ZemMesh_LineStrip, {0, 1, 2}, ZemMesh_IndividualLines, {0, 1, 1, 2}},
      {"odd lines", ZemMesh_IndividualLines, {0, 1, 2}, ZemMesh_IndividualLines, {0, 1}},
      {"points", ZemMesh_Points, {4, 0}, ZemMesh_Points, {4, 0}},
      {"strip without elements", ZemMesh_TriangleStrip, {}, ZemMesh_IndividualTriangles,
       {0, 1, 2, 2, 1, 3, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Behind another mesh of the same class, so every index is raised by 3.
    ZemSceneObject first = meshObject(c.method, line(3), {});
    unsigned long perPrimitive = c.flattened == ZemMesh_Points ? 1 : c.flattened == ZemMesh_IndividualLines ? 2 : 3;
    // Counts the elements the first mesh will take up: its three vertices make one triangle (3
    // elements), two lines of a strip (4), one single line (2) or three points (3). It must be
    // read before the tree is handed over, because Flattened releases it.
    unsigned long firstCount = ZemSubmesh_getSplitPrimitiveCount(first.mesh->submeshes[0]) * perPrimitive;
    Flattened flat(group("g", {first, meshObject(c.method, line(5), c.elements)}));
    EXPECT_EQ(flat.submesh().elementAssemblyMethod, c.flattened);
    std::vector<unsigned int> elements = flat.elements();
    // Stops before the iterator below could be moved past the end of a result that is too short.
    ASSERT_GE(elements.size(), firstCount);
    std::vector<unsigned int> second(elements.begin() + firstCount, elements.end());
    // Takes away the first mesh's three vertices, so the numbers can be compared with the table.
    // An element that was not raised would wrap round to a huge value and fail the comparison.
    for (unsigned int &index : second) index -= 3;
    EXPECT_EQ(second, c.expected);
    EXPECT_EQ(flat.submesh().vertexCount, 8u);
  }
}

TEST_F(SceneObject, FlatteningKeepsOneClassOfPrimitives) {
  HeapCheck heap;
  ZemColor white = ZemColor_makeWithRGBA(1, 1, 1, 1);
  {
    Flattened flat(group("mixed", {meshObject(ZemMesh_IndividualLines, line(2), {0, 1}),
                                   meshObject(ZemMesh_Points, line(1), {0}),
                                   meshObject(ZemMesh_TriangleStrip, line(3), {})}));
    // Triangles win although lines come first in the tree, so the class does not depend on the
    // order of the children. Only the strip's three vertices remain.
    EXPECT_EQ(flat.submesh().elementAssemblyMethod, ZemMesh_IndividualTriangles);
    EXPECT_EQ(flat.submesh().vertexCount, 3u) << "lines and points dropped";
  }
  {
    // Asks for tangents on purpose. A tree with nothing but points keeps them as points, and the
    // request has no effect.
    Flattened flat(group("points", {meshObject(ZemMesh_Points, line(2), {}), leaf("nothing")}), true);
    EXPECT_EQ(flat.submesh().elementAssemblyMethod, ZemMesh_Points);
    EXPECT_EQ(flat.elements(), (std::vector<unsigned int>{0, 1}));
    EXPECT_EQ(flat.submesh().tangents[0].w, 0) << "tangents only for triangles";
  }
  {
    Flattened flat(group("no geometry", {ZemSceneObject_makeDefaultCamera(),
                                         ZemSceneObject_makeAmbientLight(white, 1), group("empty group", {}),
                                         meshObject(ZemMesh_TriangleStrip, line(2), {})}));
    // The strip has a mesh but only two vertices, one too few for a triangle. Like the cameras,
    // lights and empty groups it contributes nothing, and the result is an empty object instead of
    // a mesh without elements.
    EXPECT_EQ(flat.object.type, ZemSceneObjectSubType_Empty);
    EXPECT_EQ(flat.object.mesh, nullptr);
  }
  {
    Flattened flat(ZemSceneObject_makeQuadWithNormals(nullptr, point(0, 0, 0), point(0, 0, 0), 1, 1), true);
    // On this quad u grows along x and v along y, so the tangent is +x and the bitangent +y.
    EXPECT_NEAR(flat.submesh().tangents[0].x, 1, 1e-6);
    EXPECT_NEAR(flat.submesh().bitangents[0].y, 1, 1e-6);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(SceneObject, FlattenedNormalsStayPerpendicularUnderUnevenScale) {
  float s = static_cast<float>(M_SQRT1_2);
  // The plane x + y = 1, its normal (1, 1, 0) / √2, stretched twice along x:
  // the plane becomes x / 2 + y = 1, whose normal leans towards y.
  ZemSceneObject slanted = meshObject(ZemMesh_IndividualTriangles, {point(1, 0, 0), point(0, 1, 0), point(1, 0, 1)},
                                      {0, 1, 2}, {point(s, s, 0), point(s, s, 0), point(s, s, 0)},
                                      ZemTransform_makeEuler(point(0, 0, 0), point(0, 0, 0), point(2, 1, 1)));
  auto flatTriangle = [](ZemPoint3d scale) {
    return meshObject(ZemMesh_IndividualTriangles, {point(0, 0, 0), point(1, 0, 0), point(0, 1, 0)}, {0, 1, 2},
                      {point(0, 0, 1), point(0, 0, 1), point(0, 0, 1)},
                      ZemTransform_makeEuler(point(0, 0, 0), point(0, 0, 0), scale));
  };
  // The three triangles have three vertices each, so their normals start at 0, 3 and 6. A z scale
  // of 0 has no inverse, yet the squashed triangle must still get a proper normal.
  Flattened flat(group("g", {slanted, flatTriangle(point(-1, 1, 1)), flatTriangle(point(1, 1, 0))}));
  const ZemPoint4d &n = flat.submesh().normals[0];
  // Dividing the normal (1, 1, 0) by the scale (2, 1, 1) gives (0.5, 1, 0), which at length 1 is
  // (1, 2, 0) / √5. Multiplying by the scale, as for a position, would give (2, 1, 0) and lean the
  // wrong way.
  EXPECT_NEAR(n.x, 1 / sqrtf(5), 1e-5);
  EXPECT_NEAR(n.y, 2 / sqrtf(5), 1e-5);
  EXPECT_EQ(n.w, 1);
  EXPECT_NEAR(flat.submesh().normals[3].z, 1, 1e-6) << "mirrored in x";
  EXPECT_NEAR(flat.submesh().normals[6].z, 1, 1e-6) << "squashed flat along z";
}

TEST_F(SceneObject, FlatteningNeverIndexesPastTheVerticesOfASource) {
  // Must be in place before the flattening below, which is what logs the warning.
  zem::test::LogCapture log;
  Flattened flat(meshObject(ZemMesh_IndividualTriangles, line(3), {0, 1, 2, 1, 2, 9}));
  // The source has three vertices, so element 9 points past them. Its whole triangle collapses to
  // 0, 0, 0, which keeps the number of elements at six and draws nothing, while the valid triangle
  // before it is unchanged.
  EXPECT_EQ(flat.elements(), (std::vector<unsigned int>{0, 1, 2, 0, 0, 0}));
  EXPECT_EQ(log.warnings().size(), 1u);
}

}  // namespace
