/*
 * Builds drag event records, turns them into JSON, text and a summary, and compares, retains and
 * releases them. Text in both directions passes through the JSON form, because makeFromString and
 * getString hand the JSON functions to shared helpers. Retain and release act on the URL list
 * alone, and the constructor leaves its count as it was.
 */
#include "type/drag_event.h"

#include <stdlib.h>

#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemDragEvent, R"({"title":"Drag Event",)"
                                 R"("description":"Information about an in-progress or completed file drag.",)"
                                 R"("keywords":["drag","drop","file","mouse"],"version":"1.0.0",)"
                                 R"("dependencies":["ZemPoint2d","ZemList_ZemUrl"]})")

extern "C" {

ZemDragEvent ZemDragEvent_make(ZemPoint2d position, ZemList_ZemUrl urls) {
  // The empty initialiser also zeroes the reserved bytes, which no later line sets.
  ZemDragEvent event = {};
  event.position = position;
  event.urls = urls;
  return event;
}

ZemDragEvent ZemDragEvent_makeFromJson(json_object *js) {
  json_object *member = nullptr;
  ZemPoint2d position = ZemPoint2d_make(0, 0);
  ZemList_ZemUrl urls = nullptr;
  if (zem::type::readMember(js, "position", &member)) position = ZemPoint2d_makeFromJson(member);
  if (zem::type::readMember(js, "urls", &member)) urls = ZemList_ZemUrl_makeFromJson(member);
  return ZemDragEvent_make(position, urls);
}

json_object *ZemDragEvent_getJson(ZemDragEvent value) {
  json_object *object = json_object_new_object();
  zem::type::addMember(object, "position", ZemPoint2d_getJson(value.position));
  // Leaving the member out keeps a null list null on the way back, since makeFromJson starts from
  // null.
  if (value.urls) zem::type::addMember(object, "urls", ZemList_ZemUrl_getJson(value.urls));
  return object;
}

char *ZemDragEvent_getSummary(ZemDragEvent value) {
  // A separate heap string, freed once formatSummary has used it.
  char *urls = ZemList_ZemUrl_getSummary(value.urls);
  char *summary = zem::type::formatSummary("%g,%g<br>%s", value.position.x, value.position.y, urls);
  free(urls);
  return summary;
}

ZemDragEvent ZemDragEvent_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemDragEvent_makeFromJson);
}

char *ZemDragEvent_getString(ZemDragEvent value) { return zem::type::getString(value, ZemDragEvent_getJson); }

void ZemDragEvent_retain(ZemDragEvent value) { ZemList_ZemUrl_retain(value.urls); }
void ZemDragEvent_release(ZemDragEvent value) { ZemList_ZemUrl_release(value.urls); }

bool ZemDragEvent_areEqual(ZemDragEvent a, ZemDragEvent b) {
  return ZemPoint2d_areEqual(a.position, b.position) && ZemList_ZemUrl_areEqual(a.urls, b.urls);
}

// Each coordinate is tested both ways, so a later field counts only on a tie: (1, 5) comes before
// (2, 0) and before (1, 7).
bool ZemDragEvent_isLessThan(ZemDragEvent a, ZemDragEvent b) {
  if (a.position.x < b.position.x) return true;
  if (b.position.x < a.position.x) return false;
  if (a.position.y < b.position.y) return true;
  if (b.position.y < a.position.y) return false;
  return ZemList_ZemUrl_isLessThan(a.urls, b.urls);
}

}  // extern "C"
