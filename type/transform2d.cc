/*
 * Makes planar transforms, reads them from JSON and writes them as JSON or a readable summary.
 * Reading starts from the identity and replaces the members it finds, while writing collapses a
 * value close to the identity into a single word. Angles are kept in radians, and only the summary
 * shows degrees.
 */
#include "type/transform2d.h"

#include <math.h>

#include "type/contract.h"
#include "type/real.h"

ZEM_MODULE_DETAILS(ZemTransform2d, R"({"title":"2D Transform","description":"A translation, rotation and scale in 2D.",)"
                                   R"("keywords":["translation","rotation","scale","move","turn","2D"],)"
                                   R"("version":"1.0.0","dependencies":["ZemPoint2d","ZemReal","json-c"]})")

namespace {

// The comparisons are strict, so NaN counts as a change. The rotation is compared as a plain
// number, so a full turn of 2π is not the identity.
bool isIdentity(const ZemTransform2d &t) {
  const double epsilon = 0.00001f;
  return fabs(t.translation.x) < epsilon && fabs(t.translation.y) < epsilon && fabs(t.scale.x - 1.0) < epsilon &&
         fabs(t.scale.y - 1.0) < epsilon && fabs(t.rotation) < epsilon;
}

// Two numbers from an array; anything else reads as an empty array.
ZemPoint2d readPoint(json_object *js) {
  bool array = json_object_is_type(js, json_type_array);
  auto element = [&](size_t i) {
    return static_cast<float>(ZemReal_makeFromJson(array ? json_object_array_get_idx(js, i) : nullptr));
  };
  return {element(0), element(1)};
}

json_object *writePoint(ZemPoint2d p) {
  json_object *array = json_object_new_array();
  // The array takes over each number, so the caller releases only the array.
  json_object_array_add(array, ZemReal_getJson(p.x));
  json_object_array_add(array, ZemReal_getJson(p.y));
  return array;
}

}  // namespace

ZemTransform2d ZemTransform2d_makeIdentity(void) { return {{0, 0}, 0, {1, 1}}; }

ZemTransform2d ZemTransform2d_make(ZemPoint2d translation, double rotation, ZemPoint2d scale) {
  return {translation, rotation, scale};
}

ZemTransform2d ZemTransform2d_makeFromJson(json_object *js) {
  ZemTransform2d t = ZemTransform2d_makeIdentity();
  json_object *member = nullptr;
  if (zem::type::readMember(js, "rotation", &member)) t.rotation = ZemReal_makeFromJson(member);
  if (zem::type::readMember(js, "translation", &member)) t.translation = readPoint(member);
  // A member that is present replaces both numbers: an element missing from its array is read from
  // null, not kept from the identity.
  if (zem::type::readMember(js, "scale", &member)) t.scale = readPoint(member);
  return t;
}

ZemTransform2d ZemTransform2d_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemTransform2d_makeFromJson);
}

json_object *ZemTransform2d_getJson(ZemTransform2d t) {
  if (isIdentity(t)) return json_object_new_string("identity");
  json_object *js = json_object_new_object();
  zem::type::addMember(js, "translation", writePoint(t.translation));
  zem::type::addMember(js, "rotation", ZemReal_getJson(t.rotation));
  zem::type::addMember(js, "scale", writePoint(t.scale));
  return js;
}

char *ZemTransform2d_getString(ZemTransform2d t) { return zem::type::getString(t, ZemTransform2d_getJson); }

char *ZemTransform2d_getSummary(ZemTransform2d t) {
  if (isIdentity(t)) return zem::type::copySummary("identity transform (no change)");
  // Converts radians for display, so π/2 is shown as 90°.
  return zem::type::formatSummary("translation (%g, %g)<br>rotation %g°<br>scale (%g, %g)", t.translation.x,
                                  t.translation.y, t.rotation * 180 / M_PI, t.scale.x, t.scale.y);
}

// The value owns no memory, so there is nothing to count or free.
void ZemTransform2d_retain(ZemTransform2d) {}

void ZemTransform2d_release(ZemTransform2d) {}
