// The JSON, text and summary forms of scene objects.

#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "framework/heap.h"
#include "library/scene_object.h"
#include "type/boolean.h"
#include "type/contract.h"

namespace {

// Turns scene objects into JSON, text and readable summaries, and JSON or text back into objects.
// ZemSceneObject_getJson writes a keyword from this table and then the fields of that kind;
// ZemSceneObject_makeFromJson looks the keyword up, reads the members and hands them to the kind's
// maker. Child lists go through the list type's own JSON functions. ZemSceneObject_getSummary
// picks a helper by kind and returns a heap string. A keyword's place in the table is its
// ZemSceneObjectSubType value, so table and enum must keep the same order.
const char *const kKeywords[] = {"empty",
                                 "group",
                                 "mesh",
                                 "camera-perspective",
                                 "camera-stereo",
                                 "camera-orthographic",
                                 "camera-fisheye",
                                 "light-ambient",
                                 "light-point",
                                 "light-spot",
                                 "text"};
// Taken from the table, so the bounds checks in both lookups follow when a keyword is added.
constexpr int kKindCount = sizeof kKeywords / sizeof kKeywords[0];

// Relies on the camera kinds being neighbours in the enum; their keywords stand at 3 to 6. A kind
// inserted between them would be summarized as a camera.
bool isCamera(ZemSceneObjectSubType type) {
  return type >= ZemSceneObjectSubType_PerspectiveCamera && type <= ZemSceneObjectSubType_FisheyeCamera;
}

// Relies on the enum order in the same way, with the light keywords at 7 to 9.
bool isLight(ZemSceneObjectSubType type) {
  return type >= ZemSceneObjectSubType_AmbientLight && type <= ZemSceneObjectSubType_Spotlight;
}

// The result stays null unless readMember sets it, so the readers in ZemSceneObject_makeFromJson
// are handed null for an absent key and must cope with it.
json_object *member(json_object *js, const char *key) {
  json_object *value = nullptr;
  zem::type::readMember(js, key, &value);
  return value;
}

// A missing key reads as JSON null: 0.
float floatMember(json_object *js, const char *key) { return static_cast<float>(zem::type::jsonDouble(member(js, key))); }

void addFloat(json_object *js, const char *key, float value) { zem::type::addMember(js, key, ZemReal_getJson(value)); }

// What the JSON gave that the kind's maker did not keep is dropped here, so
// that nothing made for the read is left behind.
void releaseUnlessKept(const void *read, std::initializer_list<const void *> kept) {
  if (!read) return;
  // Values are compared by address: one that the maker replaced with an equal copy counts as not
  // kept.
  for (const void *value : kept) {
    if (value == read) return;
  }
  // A release alone would take off a count that was never added here. The pair leaves the count of
  // a value with other holders as it was, and frees one that nobody holds.
  ZemRetain(read);
  ZemRelease(read);
}

char *pointSummary(ZemPoint3d point) { return ZemPoint3d_getSummary(point); }

// The camera's orientation: Euler angles in degrees with the sign reversed,
// or the point it looks at.
void cameraOrientation(const ZemTransform &transform, const char **word, char **value) {
  // The word is a string literal, while the value is a heap string that the caller frees. An Euler
  // angle of 0.5 radians comes out as about -28.65 degrees.
  if (transform.type == ZemTransformType_Targeted) {
    *word = "target";
    *value = pointSummary(transform.target);
    return;
  }
  *word = "rotated";
  *value = pointSummary(ZemPoint3d_multiply(ZemTransform_getEuler(transform), -57.29578f));
}

char *cameraSummary(const ZemSceneObject &object) {
  char *position = pointSummary(object.transform.translation);
  const char *orientationWord;
  char *orientation;
  cameraOrientation(object.transform, &orientationWord, &orientation);
  // The field of view is printed as stored, without conversion. For an orthographic camera both
  // the number and its unit are replaced below, since its view is given by a width.
  float angle = object.cameraFieldOfView;
  const char *unit = "° field of view";
  if (object.type == ZemSceneObjectSubType_StereoCamera) unit = "° field of view (stereoscopic)";
  if (object.type == ZemSceneObjectSubType_FisheyeCamera) unit = "° field of view (fisheye)";
  if (object.type == ZemSceneObjectSubType_OrthographicCamera) {
    angle = object.cameraWidth;
    unit = " unit width";
  }
  char *summary = zem::type::formatSummary(
      "%s named \"%s\"<br>at (%s)<br>%s (%s)<br>%g%s<br>shows objects between depth %g and %g",
      ZemSceneObject_cStringForType(object.type), object.name ? object.name : "", position, orientationWord,
      orientation, angle, unit, object.cameraDistanceMin, object.cameraDistanceMax);
  // The formatted summary holds its own copy of these texts, so they can go now.
  free(position);
  free(orientation);
  return summary;
}

char *lightSummary(const ZemSceneObject &object) {
  // Both parts stay empty for an ambient light, a point light fills the placement, and a spotlight
  // fills both. The final format can therefore print the two unconditionally.
  std::string placement, direction;
  if (object.type == ZemSceneObjectSubType_PointLight || object.type == ZemSceneObjectSubType_Spotlight) {
    // The formatted text is copied into the std::string, so both heap strings are freed before
    // leaving the block.
    char *position = pointSummary(object.transform.translation);
    char *text = zem::type::formatSummary("<br>position (%s)<br>range %g units (%g sharpness)", position,
                                          object.lightRange, object.lightSharpness);
    placement = text;
    free(position);
    free(text);
  }
  if (object.type == ZemSceneObjectSubType_Spotlight) {
    char *towards = pointSummary(ZemTransform_getDirection(object.transform));
    // The cone is stored in radians and shown in degrees: 0.5 is printed as 28.6479.
    char *text = zem::type::formatSummary("<br>direction (%s)<br>cone %g°", towards,
                                          object.lightCone * 180 / 3.141592653589793);
    direction = text;
    free(towards);
    free(text);
  }
  char *color = ZemColor_getShortSummary(object.lightColor);
  char *summary = zem::type::formatSummary("%s<br>color %s<br>brightness %g%s%s",
                                           ZemSceneObject_cStringForType(object.type), color, object.lightBrightness,
                                           placement.c_str(), direction.c_str());
  free(color);
  return summary;
}

char *textSummary(const ZemSceneObject &object) {
  char *font = ZemFont_getSummary(object.font);
  char *summary = zem::type::formatSummary("\"%s\"<br>%sat (%g,%g)", object.text ? object.text : "", font,
                                           object.transform.translation.x, object.transform.translation.y);
  // Only the font's text is a heap string made here; object.text still belongs to the object.
  free(font);
  return summary;
}

char *objectSummary(const ZemSceneObject &object) {
  // Direct children only; the total over the whole tree comes from ZemSceneObject_getStatistics.
  uint64_t children = ZemListGetCount_ZemSceneObject(object.childObjects);
  std::string descendants;
  if (children) {
    // The counters must start at 0, because ZemSceneObject_getStatistics adds to what it finds in
    // them. The vertex and element totals include this object, the descendant count does not.
    uint64_t descendantCount = 0, vertices = 0, elements = 0;
    ZemSceneObject_getStatistics(object, &descendantCount, &vertices, &elements);
    char *text = zem::type::formatSummary(
        "<br>%ld descendant%s<br><br>total, including descendants:<br>%ld vertices, %ld elements",
        static_cast<long>(descendantCount), descendantCount == 1 ? "" : "s", static_cast<long>(vertices),
        static_cast<long>(elements));
    descendants = text;
    free(text);
  }
  std::string shaders;
  ZemList_ZemText names = ZemSceneObject_findShaderNames(object);
  // The list arrives without a retain of ours; holding it keeps it valid until its names have been
  // copied into the string.
  ZemRetain(names);
  uint64_t nameCount = ZemListGetCount_ZemText(names);
  if (nameCount) {
    shaders = "<br><br>shaders:<ul>";
    // List positions run from 1 to the count, not from 0.
    for (uint64_t i = 1; i <= nameCount; ++i) {
      shaders += "<li>";
      shaders += ZemListGetValue_ZemText(names, i);
      shaders += "</li>";
    }
    shaders += "</ul>";
  }
  ZemRelease(names);
  char *transform = ZemTransform_getSummary(object.transform);
  // The casts to long match the %ld conversions, which would misread a uint64_t on platforms where
  // the two differ in size. Plural endings depend on the count being exactly 1, so 0 gives "0
  // child objects".
  char *summary = zem::type::formatSummary(
      "object named \"%s\"<br>%ld vertices, %ld elements<br><br>%s<br><br>%ld child object%s%s%s",
      object.name ? object.name : "", static_cast<long>(ZemSceneObject_getVertexCount(object)),
      static_cast<long>(ZemSceneObject_getElementCount(object)), transform, static_cast<long>(children),
      children == 1 ? "" : "s", descendants.c_str(), shaders.c_str());
  free(transform);
  return summary;
}

}  // namespace

// The match is exact, including case. A null or unknown string gives the empty kind, so a JSON
// object with a misspelt type is read as an empty object instead of failing.
ZemSceneObjectSubType ZemSceneObject_typeFromCString(const char *typeString) {
  for (int i = 0; typeString && i < kKindCount; ++i) {
    if (strcmp(typeString, kKeywords[i]) == 0) return static_cast<ZemSceneObjectSubType>(i);
  }
  return ZemSceneObjectSubType_Empty;
}

const char *ZemSceneObject_cStringForType(ZemSceneObjectSubType type) {
  int index = static_cast<int>(type);
  // The range is checked because the kind may be a number without a keyword; such a kind is
  // written as "empty".
  return index >= 0 && index < kKindCount ? kKeywords[index] : "empty";
}

// All members that may allocate are read first, whatever the kind; the kind's maker then takes
// those it uses, and the rest are released at the end. Plain numbers own nothing and are read only
// in the case that needs them.
ZemSceneObject ZemSceneObject_makeFromJson(json_object *js) {
  json_object *typeJson = member(js, "type");
  ZemSceneObjectSubType type = ZemSceneObjectSubType_Empty;
  // A missing or non-string type fails this test, since json-c reports a null pointer as the null
  // type, and the kind stays empty.
  if (json_object_is_type(typeJson, json_type_string)) type = ZemSceneObject_typeFromCString(json_object_get_string(typeJson));

  ZemMesh mesh = ZemMesh_makeFromJson(member(js, "mesh"));
  ZemShader shader = ZemShader_makeFromJson(member(js, "shader"));
  bool isRealSize = ZemBoolean_makeFromJson(member(js, "isRealSize")) != 0;
  bool preservePhysicalSize = ZemBoolean_makeFromJson(member(js, "preservePhysicalSize")) != 0;
  ZemBlendMode blendMode = ZemBlendMode_makeFromJson(member(js, "blendMode"));
  json_object *childJson = nullptr;
  // Without the key the list stays null instead of becoming an empty list. ZemSceneObject_getJson
  // makes the same distinction and writes the key only for a list that is not null.
  ZemList_ZemSceneObject childObjects =
      zem::type::readMember(js, "childObjects", &childJson) ? ZemList_ZemSceneObject_makeFromJson(childJson) : nullptr;
  // Camera and light values that the JSON lacks are 0, the light colour
  // transparent black and the font the font reader's default.
  ZemColor lightColor = ZemColor_makeFromJson(member(js, "lightColor"));
  ZemText name = ZemText_makeFromJson(member(js, "name"));
  ZemTransform transform = ZemTransform_makeFromJson(member(js, "transform"));
  ZemText text = ZemText_makeFromJson(member(js, "text"));
  ZemFont font = ZemFont_makeFromJson(member(js, "font"));

  // Left unset here, so each case, the default included, has to assign it before the releases
  // below read its fields.
  ZemSceneObject object;
  switch (type) {
    case ZemSceneObjectSubType_Group:
      object = ZemSceneObject_makeGroup(childObjects, transform);
      break;
    case ZemSceneObjectSubType_Mesh:
      object = ZemSceneObject_make(mesh, shader, transform, childObjects);
      // ZemSceneObject_make has no parameters for these four fields, so they are filled in
      // afterwards. The name must be stored before the releases below, or it would be dropped as
      // unused.
      object.isRealSize = isRealSize;
      object.preservePhysicalSize = preservePhysicalSize;
      object.blendMode = blendMode;
      object.name = name;
      break;
    case ZemSceneObjectSubType_PerspectiveCamera:
      object = ZemSceneObject_makePerspectiveCamera(name, transform, floatMember(js, "cameraFieldOfView"),
                                                    floatMember(js, "cameraDistanceMin"),
                                                    floatMember(js, "cameraDistanceMax"));
      break;
    case ZemSceneObjectSubType_StereoCamera:
      object = ZemSceneObject_makeStereoCamera(
          name, transform, floatMember(js, "cameraFieldOfView"), floatMember(js, "cameraDistanceMin"),
          floatMember(js, "cameraDistanceMax"), floatMember(js, "cameraConfocalDistance"),
          floatMember(js, "cameraIntraocularDistance"));
      break;
    case ZemSceneObjectSubType_OrthographicCamera:
      object = ZemSceneObject_makeOrthographicCamera(name, transform, floatMember(js, "cameraWidth"),
                                                     floatMember(js, "cameraDistanceMin"),
                                                     floatMember(js, "cameraDistanceMax"));
      break;
    case ZemSceneObjectSubType_FisheyeCamera:
      object = ZemSceneObject_makeFisheyeCamera(name, transform, floatMember(js, "cameraFieldOfView"),
                                                floatMember(js, "cameraVignetteWidth"),
                                                floatMember(js, "cameraVignetteSharpness"));
      break;
    case ZemSceneObjectSubType_AmbientLight:
      object = ZemSceneObject_makeAmbientLight(lightColor, floatMember(js, "lightBrightness"));
      break;
    case ZemSceneObjectSubType_PointLight:
      // A point light takes only the translation; rotation and scale in the JSON have no effect on
      // it. A spotlight is given the whole transform.
      object = ZemSceneObject_makePointLight(lightColor, floatMember(js, "lightBrightness"), transform.translation,
                                             floatMember(js, "lightRange"), floatMember(js, "lightSharpness"));
      break;
    case ZemSceneObjectSubType_Spotlight:
      object = ZemSceneObject_makeSpotlight(lightColor, floatMember(js, "lightBrightness"), transform,
                                            floatMember(js, "lightCone"), floatMember(js, "lightRange"),
                                            floatMember(js, "lightSharpness"));
      break;
    case ZemSceneObjectSubType_Text:
      object = ZemSceneObject_makeText(text, font);
      // ZemSceneObject_makeText takes neither a transform nor a mesh. Storing the mesh here also
      // keeps the releases below from dropping it.
      object.transform = transform;
      object.mesh = mesh;
      break;
    default:
      object = ZemSceneObject_makeEmpty();
      break;
  }
  // This must come after the last assignment to the object's fields, as they decide what is kept.
  // For instance, a "mesh" given for a light whose maker leaves object.mesh null is released here.
  releaseUnlessKept(mesh, {object.mesh});
  releaseUnlessKept(shader, {object.shader});
  releaseUnlessKept(name, {object.name});
  releaseUnlessKept(childObjects, {object.childObjects});
  releaseUnlessKept(text, {object.text});
  // The font is a plain struct; its name is the part that is released separately.
  releaseUnlessKept(font.fontName, {object.font.fontName});
  return object;
}

json_object *ZemSceneObject_getJson(ZemSceneObject object) {
  json_object *js = json_object_new_object();
  zem::type::addMember(js, "type", json_object_new_string(ZemSceneObject_cStringForType(object.type)));
  switch (object.type) {
    case ZemSceneObjectSubType_Group:
    case ZemSceneObjectSubType_Mesh:
      // Null pointers are left out instead of being written as JSON null; on reading, an absent
      // key gives the same null through member.
      if (object.mesh) zem::type::addMember(js, "mesh", ZemMesh_getJson(object.mesh));
      if (object.shader) zem::type::addMember(js, "shader", ZemShader_getJson(object.shader));
      zem::type::addMember(js, "isRealSize", ZemBoolean_getJson(object.isRealSize));
      zem::type::addMember(js, "preservePhysicalSize", ZemBoolean_getJson(object.preservePhysicalSize));
      // The normal mode is left out to keep the output short, so ZemBlendMode_makeFromJson must
      // read an absent key as normal for the mode to survive a round trip.
      if (object.blendMode != ZemBlendMode_Normal)
        zem::type::addMember(js, "blendMode", ZemBlendMode_getJson(object.blendMode));
      if (object.childObjects)
        zem::type::addMember(js, "childObjects", ZemList_ZemSceneObject_getJson(object.childObjects));
      break;
    case ZemSceneObjectSubType_PerspectiveCamera:
    case ZemSceneObjectSubType_StereoCamera:
    case ZemSceneObjectSubType_OrthographicCamera:
      addFloat(js, "cameraDistanceMin", object.cameraDistanceMin);
      addFloat(js, "cameraDistanceMax", object.cameraDistanceMax);
      // Perspective and stereo cameras are built from an angle and orthographic ones from a width,
      // so each writes the value that its maker reads back.
      if (object.type != ZemSceneObjectSubType_OrthographicCamera)
        addFloat(js, "cameraFieldOfView", object.cameraFieldOfView);
      if (object.type == ZemSceneObjectSubType_StereoCamera) {
        addFloat(js, "cameraConfocalDistance", object.cameraConfocalDistance);
        addFloat(js, "cameraIntraocularDistance", object.cameraIntraocularDistance);
      }
      if (object.type == ZemSceneObjectSubType_OrthographicCamera) addFloat(js, "cameraWidth", object.cameraWidth);
      break;
    // Kept apart from the other cameras because its maker takes vignette values in place of the
    // depth range.
    case ZemSceneObjectSubType_FisheyeCamera:
      addFloat(js, "cameraFieldOfView", object.cameraFieldOfView);
      addFloat(js, "cameraVignetteWidth", object.cameraVignetteWidth);
      addFloat(js, "cameraVignetteSharpness", object.cameraVignetteSharpness);
      break;
    case ZemSceneObjectSubType_AmbientLight:
    case ZemSceneObjectSubType_PointLight:
    case ZemSceneObjectSubType_Spotlight:
      zem::type::addMember(js, "lightColor", ZemColor_getJson(object.lightColor));
      addFloat(js, "lightBrightness", object.lightBrightness);
      // An ambient light has neither range nor sharpness; its maker takes just a color and a
      // brightness.
      if (object.type != ZemSceneObjectSubType_AmbientLight) {
        addFloat(js, "lightRange", object.lightRange);
        addFloat(js, "lightSharpness", object.lightSharpness);
      }
      if (object.type == ZemSceneObjectSubType_Spotlight) addFloat(js, "lightCone", object.lightCone);
      break;
    case ZemSceneObjectSubType_Text:
      if (object.text) zem::type::addMember(js, "text", ZemText_getJson(object.text));
      zem::type::addMember(js, "font", ZemFont_getJson(object.font));
      if (object.mesh) zem::type::addMember(js, "mesh", ZemMesh_getJson(object.mesh));
      break;
    default:
      break;
  }
  if (object.name) zem::type::addMember(js, "name", ZemText_getJson(object.name));
  // ZemSceneObject_makeAmbientLight takes no transform, so one written here would be ignored on
  // reading.
  if (object.type != ZemSceneObjectSubType_AmbientLight)
    zem::type::addMember(js, "transform", ZemTransform_getJson(object.transform));
  return js;
}

// Parsing is left to the shared helper, so the fallbacks of ZemSceneObject_makeFromJson hold for
// text as well.
ZemSceneObject ZemSceneObject_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemSceneObject_makeFromJson);
}

char *ZemSceneObject_getString(ZemSceneObject object) {
  return zem::type::getString(object, ZemSceneObject_getJson);
}

// Groups, meshes and the empty kind all end in objectSummary. The caller owns the returned string
// and frees it with free.
char *ZemSceneObject_getSummary(ZemSceneObject object) {
  if (object.type == ZemSceneObjectSubType_Text) return textSummary(object);
  if (isCamera(object.type)) return cameraSummary(object);
  if (isLight(object.type)) return lightSummary(object);
  return objectSummary(object);
}

// Adds to the three counters without clearing them, which is what lets the recursion share them;
// the outermost caller sets them to 0. A root with 2 children, one of which has 3 of its own, adds
// 2 + 3 = 5 descendants.
void ZemSceneObject_getStatistics(ZemSceneObject object, uint64_t *descendantCount, uint64_t *totalVertexCount,
                                  uint64_t *totalElementCount) {
  uint64_t children = ZemListGetCount_ZemSceneObject(object.childObjects);
  *descendantCount += children;
  *totalVertexCount += ZemSceneObject_getVertexCount(object);
  *totalElementCount += ZemSceneObject_getElementCount(object);
  for (uint64_t i = 1; i <= children; ++i) {
    ZemSceneObject_getStatistics(ZemListGetValue_ZemSceneObject(object.childObjects, i), descendantCount,
                                 totalVertexCount, totalElementCount);
  }
}

// Names come in the order the walk first meets them, without duplicates: shaders a, b, a give a,
// b. The set answers whether a name is new, and the vector keeps the order, which the set does
// not.
ZemList_ZemText ZemSceneObject_findShaderNames(ZemSceneObject object) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  zem::scene::walk(&object, [&](ZemSceneObject *current, float *) {
    if (current->shader) {
      // A shader without a name is listed as an empty string; an object without a shader adds
      // nothing.
      std::string name = current->shader->name ? current->shader->name : "";
      if (seen.insert(name).second) names.push_back(name);
    }
    return true;
  });
  // The list is returned without a retain, so a caller that uses it retains and releases it, as
  // objectSummary does.
  ZemList_ZemText list = ZemListCreate_ZemText();
  for (const std::string &name : names) ZemListAppendValue_ZemText(list, ZemText_make(name.c_str()));
  return list;
}
