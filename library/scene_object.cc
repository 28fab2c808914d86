// Scene objects: the record, its makers, the deep copy and retain/release.

#include "library/scene_object.h"

#include <string.h>

#include "framework/heap.h"
#include "type/contract.h"

// Builds scene object records by value and keeps the reference counts of the heap values they
// point to. The makers start from one zeroed record, set its type and fill in only the fields
// their kind needs; the result is not retained, so a caller that stores it must do that. Copying
// goes down through the child lists, while retain, release and replace touch only the six heap
// pointers of the record itself. Those three share one snapshot type, which fixes the order in
// which the pointers are compared and counted.
ZEM_MODULE_DETAILS(ZemSceneObject,
                   R"({"title":"3D Object","description":"A node of a scene: a group, mesh, camera, light or text.",)"
                   R"("keywords":["scene","graph","3D","object","mesh","camera","light"],"version":"1.0.0",)"
                   R"("dependencies":["ZemMesh","ZemShader","ZemTransform","ZemFont","ZemColor","json-c"]})")

namespace {

// Degrees to radians, as a float.
constexpr float kRadiansPerDegree = 0.017453292f;

// ZemTransform_makeEuler is given radians throughout. The quad makers take degrees and convert
// here, while makeCube writes its angles in radians already. 90 becomes about 1.5708.
ZemPoint3d toRadians(ZemPoint3d degrees) { return ZemPoint3d_multiply(degrees, kRadiansPerDegree); }

// The way each comparison is written decides the NaN case, because a comparison with NaN is false.
// 1.5 gives 1, -0.5 gives 0 and 0.25 stays. Turning the first test into "sharpness > 1 ? 1 :
// sharpness" would pass NaN on to the second, which would make it 0.
float clampSharpness(float sharpness) {
  float m = sharpness < 1 ? sharpness : 1;  // NaN gives 1
  return m > 0 ? m : 0;
}

// Starting from the empty record gives every kind the identity transform and normal blending, so a
// maker sets only what differs.
ZemSceneObject makeOfType(ZemSceneObjectSubType type) {
  ZemSceneObject object = ZemSceneObject_makeEmpty();
  object.type = type;
  return object;
}

// Width and height become the x and y scale of a unit quad. The z scale stays 1, as a zero there
// would make the matrix singular.
ZemSceneObject makeQuadFrom(ZemMesh quad, ZemShader shader, ZemPoint3d center, ZemPoint3d rotation, ZemReal width,
                            ZemReal height) {
  ZemTransform transform = ZemTransform_makeEuler(
      center, toRadians(rotation), ZemPoint3d_make(static_cast<float>(width), static_cast<float>(height), 1));
  return ZemSceneObject_make(quad, shader, transform, nullptr);
}

// Keeps the aspect ratio: an image of 400 by 200 pixels at width 2 gives 200 * 2 / 400 = 1. The
// casts avoid integer division. The image is read without a null check, so callers test it first.
ZemReal heightOf(ZemImage image, ZemReal width) {
  return static_cast<double>(image->pixelsHigh) * width / static_cast<double>(image->pixelsWide);
}

// Sets what the four camera kinds have in common. Lens and distance fields stay zero until the
// calling maker fills them.
ZemSceneObject makeCamera(ZemSceneObjectSubType type, ZemText name, ZemTransform transform) {
  ZemSceneObject camera = makeOfType(type);
  camera.name = name;
  camera.transform = transform;
  return camera;
}

// The name is a new text made from the C string. The transform stays the identity unless the
// calling maker replaces it.
ZemSceneObject makeLight(ZemSceneObjectSubType type, const char *name, ZemColor color, float brightness) {
  ZemSceneObject light = makeOfType(type);
  light.name = ZemText_make(name);
  light.lightColor = color;
  light.lightBrightness = brightness;
  return light;
}

}  // namespace

ZemSceneObject ZemSceneObject_makeEmpty(void) {
  // Every field starts at zero, the camera and light fields of the kinds that
  // don't use them included, so that a record never carries stray bytes.
  ZemSceneObject object;
  // Clearing the whole record also covers padding between members, which assigning them one by one
  // would not.
  memset(&object, 0, sizeof object);
  object.type = ZemSceneObjectSubType_Empty;
  object.transform = ZemTransform_makeIdentity();
  object.blendMode = ZemBlendMode_Normal;
  return object;
}

ZemSceneObject ZemSceneObject_makeGroup(ZemList_ZemSceneObject childObjects, ZemTransform transform) {
  ZemSceneObject group = makeOfType(ZemSceneObjectSubType_Group);
  group.childObjects = childObjects;
  // Moves all children together, because a walk multiplies each child's own matrix by its parent's
  // world matrix.
  group.transform = transform;
  return group;
}

ZemSceneObject ZemSceneObject_make(ZemMesh mesh, ZemShader shader, ZemTransform transform,
                                   ZemList_ZemSceneObject childObjects) {
  ZemSceneObject object = makeOfType(ZemSceneObjectSubType_Mesh);
  object.mesh = mesh;
  // A given shader is kept. A null one becomes the default only when there is a mesh to draw;
  // without a mesh it stays null, as for the parent object in makeCube.
  object.shader = shader || !mesh ? shader : ZemShader_makeDefaultShader();
  object.transform = transform;
  object.childObjects = childObjects;
  return object;
}

// For shaders that need no normals: makeImage builds on this one with the unlit shader,
// makeLitImage on the variant with normals.
ZemSceneObject ZemSceneObject_makeQuad(ZemShader shader, ZemPoint3d center, ZemPoint3d rotation, ZemReal width,
                                       ZemReal height) {
  return makeQuadFrom(ZemMesh_makeQuadWithoutNormals(), shader, center, rotation, width, height);
}

ZemSceneObject ZemSceneObject_makeQuadWithNormals(ZemShader shader, ZemPoint3d center, ZemPoint3d rotation,
                                                  ZemReal width, ZemReal height) {
  return makeQuadFrom(ZemMesh_makeQuad(), shader, center, rotation, width, height);
}

ZemSceneObject ZemSceneObject_makeImage(ZemImage image, ZemPoint3d center, ZemPoint3d rotation, ZemReal width,
                                        ZemReal alpha) {
  // Must come before heightOf, which reads the image's pixel size.
  if (!image) return ZemSceneObject_makeEmpty();
  return ZemSceneObject_makeQuad(ZemShader_makeUnlitImageShader(image, alpha), center, rotation, width,
                                 heightOf(image, width));
}

ZemSceneObject ZemSceneObject_makeLitImage(ZemImage image, ZemPoint3d center, ZemPoint3d rotation, ZemReal width,
                                           ZemReal alpha, ZemColor highlightColor, ZemReal shininess) {
  if (!image) return ZemSceneObject_makeEmpty();
  return ZemSceneObject_makeQuadWithNormals(ZemShader_makeLitImageShader(image, alpha, highlightColor, shininess),
                                            center, rotation, width, heightOf(image, width));
}

// Each face is the same unit quad, moved half a unit from the centre and turned to look outward.
// The quad faces +z, so the front needs no turn; a quarter turn about y points it to +x for the
// right side, and a negative quarter turn about x points it to +y for the top.
ZemSceneObject ZemSceneObject_makeCube(ZemTransform transform, ZemShader frontShader, ZemShader leftShader,
                                       ZemShader rightShader, ZemShader backShader, ZemShader topShader,
                                       ZemShader bottomShader) {
  const float quarter = 1.5707964f, half = 3.1415927f;
  const struct {
    ZemShader shader;
    ZemPoint3d center;
    ZemPoint3d rotation;
  } faces[6] = {
      {frontShader, {0, 0, 0.5f}, {0, 0, 0}},         {leftShader, {-0.5f, 0, 0}, {0, -quarter, 0}},
      {rightShader, {0.5f, 0, 0}, {0, quarter, 0}},   {backShader, {0, 0, -0.5f}, {0, half, 0}},
      {topShader, {0, 0.5f, 0}, {-quarter, 0, 0}},    {bottomShader, {0, -0.5f, 0}, {quarter, 0, 0}},
  };
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  // Made once and used by all six faces, which differ only in shader and transform.
  ZemMesh quad = ZemMesh_makeQuad();
  for (const auto &face : faces) {
    // Going through ZemSceneObject_make means that a null face shader is replaced by the default
    // one.
    ZemListAppendValue_ZemSceneObject(
        children, ZemSceneObject_make(quad, face.shader,
                                      ZemTransform_makeEuler(face.center, face.rotation, ZemPoint3d_make(1, 1, 1)),
                                      nullptr));
  }
  // The caller's transform sits on the parent alone, so moving or scaling it carries the six faces
  // along.
  return ZemSceneObject_make(nullptr, nullptr, transform, children);
}

// A single mesh object instead of a parent with six children, for a cube whose sides share one
// shader.
ZemSceneObject ZemSceneObject_makeCube1(ZemTransform transform, ZemShader shader) {
  return ZemSceneObject_make(ZemMesh_makeCube(), shader, transform, nullptr);
}

// The object sits at the identity transform; a caller that wants it elsewhere sets the transform
// on the returned record. The font is stored by value, but its name is a heap value that retain
// and release count.
ZemSceneObject ZemSceneObject_makeText(ZemText text, ZemFont font) {
  ZemSceneObject object = makeOfType(ZemSceneObjectSubType_Text);
  object.text = text;
  object.font = font;
  return object;
}

// The field of view stays in degrees in the record, unlike the rotation of a quad, which is
// converted.
ZemSceneObject ZemSceneObject_makePerspectiveCamera(ZemText name, ZemTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax) {
  ZemSceneObject camera = makeCamera(ZemSceneObjectSubType_PerspectiveCamera, name, transform);
  camera.cameraFieldOfView = fieldOfView;
  camera.cameraDistanceMin = distanceMin;
  camera.cameraDistanceMax = distanceMax;
  return camera;
}

ZemSceneObject ZemSceneObject_makeStereoCamera(ZemText name, ZemTransform transform, ZemReal fieldOfView,
                                               ZemReal distanceMin, ZemReal distanceMax, ZemReal confocalDistance,
                                               ZemReal intraocularDistance) {
  ZemSceneObject camera = makeCamera(ZemSceneObjectSubType_StereoCamera, name, transform);
  // The record holds floats, so the ZemReal arguments are converted here.
  camera.cameraFieldOfView = static_cast<float>(fieldOfView);
  camera.cameraDistanceMin = static_cast<float>(distanceMin);
  camera.cameraDistanceMax = static_cast<float>(distanceMax);
  camera.cameraConfocalDistance = static_cast<float>(confocalDistance);
  camera.cameraIntraocularDistance = static_cast<float>(intraocularDistance);
  return camera;
}

ZemSceneObject ZemSceneObject_makeOrthographicCamera(ZemText name, ZemTransform transform, float width,
                                                     float distanceMin, float distanceMax) {
  ZemSceneObject camera = makeCamera(ZemSceneObjectSubType_OrthographicCamera, name, transform);
  // This kind is described by a width instead of an angle, so its field of view stays zero.
  camera.cameraWidth = width;
  camera.cameraDistanceMin = distanceMin;
  camera.cameraDistanceMax = distanceMax;
  return camera;
}

ZemSceneObject ZemSceneObject_makeFisheyeCamera(ZemText name, ZemTransform transform, ZemReal fieldOfView,
                                                ZemReal vignetteWidth, ZemReal vignetteSharpness) {
  ZemSceneObject camera = makeCamera(ZemSceneObjectSubType_FisheyeCamera, name, transform);
  camera.cameraFieldOfView = static_cast<float>(fieldOfView);
  camera.cameraVignetteWidth = static_cast<float>(vignetteWidth);
  camera.cameraVignetteSharpness = static_cast<float>(vignetteSharpness);
  // The caller has no say in the distances; another range has to be set on the returned record.
  camera.cameraDistanceMin = 0;
  camera.cameraDistanceMax = 1000;
  return camera;
}

// The origin lies one unit from the camera, and at that distance a 90 degree view is 2 * tan(45°)
// = 2 units wide.
ZemSceneObject ZemSceneObject_makeDefaultCamera(void) {
  return ZemSceneObject_makePerspectiveCamera(
      ZemText_make("default camera"),
      ZemTransform_makeEuler(ZemPoint3d_make(0, 0, 1), ZemPoint3d_make(0, 0, 0), ZemPoint3d_make(1, 1, 1)), 90, 0.1f,
      10);
}

ZemSceneObject ZemSceneObject_makeAmbientLight(ZemColor color, float brightness) {
  return makeLight(ZemSceneObjectSubType_AmbientLight, "Ambient Light", color, brightness);
}

ZemSceneObject ZemSceneObject_makePointLight(ZemColor color, float brightness, ZemPoint3d position, float range,
                                             float sharpness) {
  ZemSceneObject light = makeLight(ZemSceneObjectSubType_PointLight, "Point Light", color, brightness);
  light.lightRange = range;
  light.lightSharpness = clampSharpness(sharpness);
  // The position is kept as a transform, so that the transforms of parent objects move the light
  // too. The cone field stays zero.
  light.transform = ZemTransform_makeEuler(position, ZemPoint3d_make(0, 0, 0), ZemPoint3d_make(1, 1, 1));
  return light;
}

ZemSceneObject ZemSceneObject_makeSpotlight(ZemColor color, float brightness, ZemTransform transform, float cone,
                                            float range, float sharpness) {
  ZemSceneObject light = makeLight(ZemSceneObjectSubType_Spotlight, "Spot Light", color, brightness);
  // Stored unchanged, in radians.
  light.lightCone = cone;
  light.lightRange = range;
  light.lightSharpness = clampSharpness(sharpness);
  light.transform = transform;
  return light;
}

// The assignment shares every pointer; the mesh, child list and name are then replaced by new
// ones. A null child list stays null, and an empty one becomes a new empty list. Meshes are copied
// once per object, so copying the result of makeCube turns its one shared quad into six. The
// result is not retained.
ZemSceneObject ZemSceneObject_copy(ZemSceneObject object) {
  ZemSceneObject copy = object;
  copy.mesh = ZemMesh_copy(object.mesh);
  if (object.childObjects) {
    copy.childObjects = ZemListCreate_ZemSceneObject();
    uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
    // List positions count from 1, so the last one is count itself.
    for (uint64_t i = 1; i <= count; ++i) {
      ZemListAppendValue_ZemSceneObject(copy.childObjects,
                                        ZemSceneObject_copy(ZemListGetValue_ZemSceneObject(object.childObjects, i)));
    }
  }
  copy.name = ZemText_make(object.name);
  return copy;
}

// The parameter is a copy of the record but holds the same pointers, so the caller's heap values
// are the ones counted.
void ZemSceneObject_retain(ZemSceneObject object) { ZemSceneObject_retainAt(&object); }

void ZemSceneObject_release(ZemSceneObject object) { ZemSceneObject_releaseAt(&object); }

namespace {

// The heap values of a record, read at once: a release may run a deallocator,
// which must not find the record half read. Most kinds leave half of them
// null, and skipping those saves a call each on every store of a layer.
struct Members {
  explicit Members(const ZemSceneObject *object)
      : values{object->name, object->mesh, object->shader, object->childObjects, object->text,
               object->font.fontName} {}
  // A heap member added to ZemSceneObject must be listed here, with the 6 raised here and in the
  // loops of retainReplacing; left out, it would not be counted. The order matters only in that
  // both snapshots use the same one.
  const void *values[6];
};

}  // namespace

// Goes one level deep: the child list is retained as one value, and the records in it are not
// visited.
void ZemSceneObject_retainAt(const ZemSceneObject *object) {
  Members members(object);
#pragma GCC unroll 6
  for (const void *value : members.values)
    if (value) ZemRetain(value);
}

// The pointers in the record are not cleared, so after this call they may be used only if someone
// else still holds the values.
void ZemSceneObject_releaseAt(const ZemSceneObject *object) {
  // The record is not read again after this line, so its own storage may go away during a release.
  Members members(object);
#pragma GCC unroll 6
  for (const void *value : members.values)
    if (value) ZemRelease(value);
}

// Every retain comes before any release, as retaining one record and then
// releasing the other would: a value may move from one member to another.
// A member both hold keeps its count throughout, so it is left alone.
void ZemSceneObject_retainReplacing(const ZemSceneObject *now, const ZemSceneObject *before) {
  // Members are compared slot by slot. If a text moves from name to text, both slots differ: it is
  // retained for the new slot, then released for the old one, and its count never drops in
  // between. Passing the same record twice changes nothing.
  Members added(now), dropped(before);
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i)
    if (added.values[i] != dropped.values[i] && added.values[i]) ZemRetain(added.values[i]);
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i)
    if (added.values[i] != dropped.values[i] && dropped.values[i]) ZemRelease(dropped.values[i]);
}
