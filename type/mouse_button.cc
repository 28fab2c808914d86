/*
 * Ties the four mouse button values to their JSON keywords and summary texts through one table,
 * shared by the JSON reader, which falls back to left, and the functions the enumeration macro
 * defines.
 */
#include "type/mouse_button.h"

#include "type/contract.h"

namespace {

constexpr zem::type::EnumerationValue<ZemMouseButton> kMouseButtons[] = {
    {ZemMouseButton_Left, "left", "Left"},
    {ZemMouseButton_Middle, "middle", "Middle"},
    {ZemMouseButton_Right, "right", "Right"},
    {ZemMouseButton_Any, "any", "Any"},
};

}  // namespace

ZEM_MODULE_DETAILS(ZemMouseButton, "{\"title\":\"Mouse Button\",\"description\":\"A button of the mouse.\","
                                   "\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"ZemText\"]}")

extern "C" {

ZemMouseButton ZemMouseButton_makeFromJson(json_object *js) {
  return zem::type::enumerationFromJson(js, kMouseButtons, ZemMouseButton_Left);
}
ZEM_ENUMERATION_DEFINE(ZemMouseButton, kMouseButtons, "", "")

}  // extern "C"
