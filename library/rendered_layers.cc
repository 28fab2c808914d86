// Rendered layers: the record, the search for a named layer, and the type
// functions. The geometry is in rendered_layers_geometry.cc.

#include "library/rendered_layers.h"

#include <stdlib.h>

#include "framework/app.h"
#include "framework/heap.h"
#include "type/contract.h"
#include "type/integer.h"
#include "type/live_values.h"
#include "type/real.h"

// The three raw strings join into one JSON object, so the commas at the ends of the first two
// pieces are part of the JSON.
ZEM_MODULE_DETAILS(ZemRenderedLayers,
                   R"({"title":"Rendered Layers","description":"Where layers were drawn in the last rendering.",)"
                   R"("keywords":["layer","bounds","hit test","window"],"version":"1.0.0",)"
                   R"("dependencies":["ZemSceneObject","ZemWindowReference","json-c"]})")

// ---- The record ----------------------------------------------------------------------------------

ZemRenderedLayers ZemRenderedLayers_make(ZemSceneObject rootSceneObject, uint64_t pixelsWide, uint64_t pixelsHigh,
                                         float backingScaleFactor) {
  return ZemRenderedLayers_makeWithWindow(rootSceneObject, pixelsWide, pixelsHigh, backingScaleFactor, nullptr);
}

ZemRenderedLayers ZemRenderedLayers_makeWithWindow(ZemSceneObject rootSceneObject, uint64_t pixelsWide,
                                                   uint64_t pixelsHigh, float backingScaleFactor,
                                                   ZemWindowReference window) {
  // The values follow the order of the struct's members. Width and height have the same type, so
  // swapping them would still compile.
  return ZemRenderedLayers{rootSceneObject, pixelsWide, pixelsHigh, backingScaleFactor, window};
}

ZemRenderedLayers ZemRenderedLayers_makeEmpty(void) {
  // With 0 pixels each way, ZemRenderedLayers_getTextSize returns (0, 0) early and doesn't divide
  // by the width.
  return ZemRenderedLayers_make(ZemSceneObject_makeEmpty(), 0, 0, 1.0);
}

bool ZemRenderedLayers_findLayer(ZemRenderedLayers renderedLayers, ZemText layerName,
                                 ZemList_ZemSceneObject ancestors, ZemSceneObject *foundObject) {
  // Only the tree is searched; the target's size, scale factor and window play no part.
  return ZemSceneObject_find(renderedLayers.rootSceneObject, layerName, ancestors, foundObject);
}

// ---- Type functions -----------------------------------------------------------------------------

ZemRenderedLayers ZemRenderedLayers_makeFromJson(json_object *js) {
  // Each successful readMember points this at another member, so it has to be used before the next
  // read.
  json_object *member = nullptr;
  ZemSceneObject root = zem::type::readMember(js, "rootSceneObject", &member) ? ZemSceneObject_makeFromJson(member)
                                                                              : ZemSceneObject_makeEmpty();
  uint64_t pixelsWide = 0, pixelsHigh = 0;
  if (zem::type::readMember(js, "pixelsWide", &member)) pixelsWide = static_cast<uint64_t>(ZemInteger_makeFromJson(member));
  if (zem::type::readMember(js, "pixelsHigh", &member)) pixelsHigh = static_cast<uint64_t>(ZemInteger_makeFromJson(member));
  ZemWindowReference window = zem::type::readMember(js, "window", &member) ? ZemWindowReference_makeFromJson(member) : nullptr;
  // The default is 1 and not 0 because text sizes are multiplied by it. A text 100 wide on a 400
  // pixel target is 100 * 1 / 400 * 2 = 0.5 units wide; a factor of 0 would leave it no extent.
  float backingScaleFactor = 1;
  if (zem::type::readMember(js, "backingScaleFactor", &member)) {
    backingScaleFactor = static_cast<float>(ZemReal_makeFromJson(member));
  }
  return ZemRenderedLayers_makeWithWindow(root, pixelsWide, pixelsHigh, backingScaleFactor, window);
}

json_object *ZemRenderedLayers_getJson(ZemRenderedLayers renderedLayers) {
  json_object *js = json_object_new_object();
  // The keys here and in ZemRenderedLayers_makeFromJson must stay the same: a key renamed on one
  // side only would be read back as its default without an error.
  zem::type::addMember(js, "rootSceneObject", ZemSceneObject_getJson(renderedLayers.rootSceneObject));
  // json-c takes a signed number here, so sizes up to 9223372036854775807 keep their value.
  zem::type::addMember(js, "pixelsWide", json_object_new_int64(static_cast<int64_t>(renderedLayers.pixelsWide)));
  zem::type::addMember(js, "pixelsHigh", json_object_new_int64(static_cast<int64_t>(renderedLayers.pixelsHigh)));
  zem::type::addMember(js, "window", ZemWindowReference_getJson(renderedLayers.window));
  zem::type::addMember(js, "backingScaleFactor", ZemReal_getJson(renderedLayers.backingScaleFactor));
  return js;
}

char *ZemRenderedLayers_getSummary(ZemRenderedLayers renderedLayers) {
  char *window = ZemWindowReference_getSummary(renderedLayers.window);
  char *root = ZemSceneObject_getSummary(renderedLayers.rootSceneObject);
  // The casts match %lu, since uint64_t isn't unsigned long on every platform. A 1920 by 1080
  // target starts the summary with "1920x1080", followed by the window and then the root.
  char *summary = zem::type::formatSummary("%lux%lu<br>%s<br>%s", static_cast<unsigned long>(renderedLayers.pixelsWide),
                                           static_cast<unsigned long>(renderedLayers.pixelsHigh), window, root);
  // Both partial summaries belong to this function and are freed only after the format has read
  // them.
  free(window);
  free(root);
  return summary;
}

ZemRenderedLayers ZemRenderedLayers_makeFromString(const char *text) {
  // The string form is the JSON form, so defaults for missing members apply here too.
  return zem::type::makeFromString(text, ZemRenderedLayers_makeFromJson);
}

char *ZemRenderedLayers_getString(ZemRenderedLayers renderedLayers) {
  return zem::type::getString(renderedLayers, ZemRenderedLayers_getJson);
}

// The record has no count of its own: this retains what its root and window refer to, and the
// numbers need nothing.
void ZemRenderedLayers_retain(ZemRenderedLayers renderedLayers) {
  ZemSceneObject_retain(renderedLayers.rootSceneObject);
  ZemRetain(renderedLayers.window);
}

// Balances one ZemRenderedLayers_retain and must cover the same two members. The record comes by
// value, so the caller's copy isn't cleared and must not be used once its references are gone.
void ZemRenderedLayers_release(ZemRenderedLayers renderedLayers) {
  ZemSceneObject_release(renderedLayers.rootSceneObject);
  ZemRelease(renderedLayers.window);
}
