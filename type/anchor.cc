// Anchors: a horizontal and a vertical alignment packed into one integer.

#include "type/anchor.h"

#include <stdlib.h>

#include <initializer_list>

#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemAnchor, R"({"title":"Anchor","description":"Horizontal + Vertical alignment.",)"
                              R"("keywords":["align","position"],"version":"1.0.0",)"
                              R"("dependencies":["ZemHorizontalAlignment","ZemVerticalAlignment"]})")

extern "C" {

// A member that is missing leaves its axis centred, so an object with only "verticalAlignment"
// still gives a complete anchor.
ZemAnchor ZemAnchor_makeFromJson(json_object *js) {
  ZemHorizontalAlignment horizontal = ZemHorizontalAlignment_Center;
  ZemVerticalAlignment vertical = ZemVerticalAlignment_Center;
  json_object *member = nullptr;
  if (zem::type::readMember(js, "horizontalAlignment", &member))
    horizontal = ZemHorizontalAlignment_makeFromJson(member);
  if (zem::type::readMember(js, "verticalAlignment", &member)) vertical = ZemVerticalAlignment_makeFromJson(member);
  return ZemAnchor_make(horizontal, vertical);
}

json_object *ZemAnchor_getJson(ZemAnchor anchor) {
  json_object *object = json_object_new_object();
  zem::type::addMember(object, "horizontalAlignment", ZemHorizontalAlignment_getJson(ZemAnchor_getHorizontal(anchor)));
  zem::type::addMember(object, "verticalAlignment", ZemVerticalAlignment_getJson(ZemAnchor_getVertical(anchor)));
  return object;
}

// A fully centred anchor gets a single word, because the general path below would describe each
// axis separately.
char *ZemAnchor_getSummary(ZemAnchor anchor) {
  if (ZemAnchor_areEqual(anchor, ZemAnchor_makeCentered())) return zem::type::copySummary("Center");
  char *vertical = ZemVerticalAlignment_getSummary(ZemAnchor_getVertical(anchor));
  char *horizontal = ZemHorizontalAlignment_getSummary(ZemAnchor_getHorizontal(anchor));
  // Vertical comes first, the reverse of the argument order of ZemAnchor_make. Both pieces are
  // heap texts owned here and can be freed only after they have been formatted.
  char *summary = zem::type::formatSummary("%s %s", vertical, horizontal);
  free(vertical);
  free(horizontal);
  return summary;
}

ZemAnchor ZemAnchor_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemAnchor_makeFromJson); }

char *ZemAnchor_getString(ZemAnchor anchor) { return zem::type::getString(anchor, ZemAnchor_getJson); }

// Gives the nine combinations row by row: the three top anchors from left to right, then the
// centre row, then the bottom. The list is returned without a retain, which is left to the caller.
ZemList_ZemAnchor ZemAnchor_getAllowedValues(void) {
  ZemList_ZemAnchor list = ZemListCreate_ZemAnchor();
  for (ZemVerticalAlignment vertical :
       {ZemVerticalAlignment_Top, ZemVerticalAlignment_Center, ZemVerticalAlignment_Bottom}) {
    for (ZemHorizontalAlignment horizontal :
         {ZemHorizontalAlignment_Left, ZemHorizontalAlignment_Center, ZemHorizontalAlignment_Right})
      ZemListAppendValue_ZemAnchor(list, ZemAnchor_make(horizontal, vertical));
  }
  return list;
}

// An anchor is a plain number that owns no heap memory, so there is nothing to count or free.
void ZemAnchor_retain(ZemAnchor) {}
void ZemAnchor_release(ZemAnchor) {}

}  // extern "C"
