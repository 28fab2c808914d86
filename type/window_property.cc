/*
 * Turns a window setting between its JSON form, its text form and a readable summary, and manages
 * the heap values it holds. The type member steers everything: reading JSON picks it from the
 * first member found, and writing JSON and summarising then switch on it to choose the fields that
 * matter. The text functions pass the JSON functions to shared helpers. A record is passed by
 * value, so retain and release act on the heap values its copies share.
 */
#include "type/window_property.h"

#include <stdlib.h>

#include <string>

#include "framework/heap.h"

#include "type/contract.h"
#include "type/integer.h"

// The adjacent raw strings join into one JSON object, so the comma that ends each of the first two
// pieces is part of the JSON and must stay.
ZEM_MODULE_DETAILS(ZemWindowProperty,
                   R"({"title":"Window Property","description":"A window setting, such as its title, or whether it is full-screen.",)"
                   R"("keywords":["window","title","full screen","size","position","cursor"],"version":"1.0.0",)"
                   R"("dependencies":["ZemText","ZemBoolean","ZemScreen","ZemCoordinateUnit","ZemCursor"]})")

namespace {

using zem::type::addMember;
using zem::type::readMember;

// Takes ownership of a malloc'd summary: the text is copied before it is freed, and null becomes
// an empty string. Callers can then use c_str() within a formatSummary call, as the temporary
// lives until that full expression ends.
std::string summaryOf(char *text) {
  std::string result = text ? text : "";
  free(text);
  return result;
}

}  // namespace

extern "C" {

ZemWindowProperty ZemWindowProperty_makeFromJson(json_object *js) {
  ZemWindowProperty property = {};
  // Needed because the zeroed record would otherwise have type 0, which is Title. The zeroing
  // itself matters too: members that the JSON lacks stay 0 or null, and release later reads title
  // and screen whatever the type.
  property.type = ZemWindowProperty_None;
  json_object *member = nullptr;
  // Stands outside the chain because position and size both use it.
  if (readMember(js, "unit", &member)) property.unit = ZemCoordinateUnit_makeFromJson(member);
  // The order of the chain decides when several settings are present: {"left":10,"width":300}
  // becomes a position with left 10 and top 0, and the width is dropped.
  if (readMember(js, "title", &member)) {
    property.type = ZemWindowProperty_Title;
    property.title = ZemText_makeFromJson(member);
  } else if (readMember(js, "fullScreen", &member)) {
    property.type = ZemWindowProperty_FullScreen;
    property.fullScreen = ZemBoolean_makeFromJson(member);
    if (readMember(js, "screen", &member)) property.screen = ZemScreen_makeFromJson(member);
  } else if (readMember(js, "left", &member)) {
    property.type = ZemWindowProperty_Position;
    property.left = ZemInteger_makeFromJson(member);
    if (readMember(js, "top", &member)) property.top = ZemInteger_makeFromJson(member);
  } else if (readMember(js, "width", &member)) {
    property.type = ZemWindowProperty_Size;
    property.width = ZemInteger_makeFromJson(member);
    if (readMember(js, "height", &member)) property.height = ZemInteger_makeFromJson(member);
  } else if (readMember(js, "aspectRatio", &member)) {
    property.type = ZemWindowProperty_AspectRatio;
    property.aspectRatio = ZemReal_makeFromJson(member);
  } else if (readMember(js, "aspectRatioReset", &member)) {
    // Presence alone selects the reset; the member's value is not read.
    property.type = ZemWindowProperty_AspectRatioReset;
  } else if (readMember(js, "resizable", &member)) {
    property.type = ZemWindowProperty_Resizable;
    property.resizable = ZemBoolean_makeFromJson(member);
  } else if (readMember(js, "cursor", &member)) {
    property.type = ZemWindowProperty_Cursor;
    property.cursor = ZemCursor_makeFromJson(member);
  }
  return property;
}

json_object *ZemWindowProperty_getJson(ZemWindowProperty value) {
  // The caller owns the new object. A type without a case leaves it empty, and an empty object
  // reads back as None.
  json_object *object = json_object_new_object();
  switch (value.type) {
    case ZemWindowProperty_Title: addMember(object, "title", ZemText_getJson(value.title)); break;
    case ZemWindowProperty_FullScreen:
      addMember(object, "fullScreen", ZemBoolean_getJson(value.fullScreen));
      addMember(object, "screen", ZemScreen_getJson(value.screen));
      break;
    case ZemWindowProperty_Position:
      addMember(object, "left", ZemInteger_getJson(value.left));
      addMember(object, "top", ZemInteger_getJson(value.top));
      addMember(object, "unit", ZemCoordinateUnit_getJson(value.unit));
      break;
    case ZemWindowProperty_Size:
      addMember(object, "width", ZemInteger_getJson(value.width));
      addMember(object, "height", ZemInteger_getJson(value.height));
      addMember(object, "unit", ZemCoordinateUnit_getJson(value.unit));
      break;
    case ZemWindowProperty_AspectRatio: addMember(object, "aspectRatio", ZemReal_getJson(value.aspectRatio)); break;
    // A placeholder value, since the reader looks only for the key.
    case ZemWindowProperty_AspectRatioReset: addMember(object, "aspectRatioReset", json_object_new_boolean(1)); break;
    case ZemWindowProperty_Resizable: addMember(object, "resizable", ZemBoolean_getJson(value.resizable)); break;
    case ZemWindowProperty_Cursor: addMember(object, "cursor", ZemCursor_getJson(value.cursor)); break;
    default: break;
  }
  return object;
}

char *ZemWindowProperty_getSummary(ZemWindowProperty value) {
  using zem::type::formatSummary;
  switch (value.type) {
    case ZemWindowProperty_Title:
      // A null title must not reach %s, so it is shown as empty quotes.
      return formatSummary("Change Window Title: \"%s\"", value.title ? value.title : "");
    case ZemWindowProperty_FullScreen:
      // Leaving full screen names no screen, although the JSON form still writes one.
      if (!value.fullScreen) return zem::type::copySummary("Change to Windowed");
      return formatSummary("Change to Fullscreen<br>%s", summaryOf(ZemScreen_getSummary(value.screen)).c_str());
    case ZemWindowProperty_Position:
      // The casts match %lld on platforms where int64_t is long rather than long long.
      return formatSummary("Change Window Position: (%lld, %lld) %s", static_cast<long long>(value.left),
                           static_cast<long long>(value.top),
                           summaryOf(ZemCoordinateUnit_getSummary(value.unit)).c_str());
    case ZemWindowProperty_Size:
      return formatSummary("Change Window Size: %lldx%lld %s", static_cast<long long>(value.width),
                           static_cast<long long>(value.height),
                           summaryOf(ZemCoordinateUnit_getSummary(value.unit)).c_str());
    case ZemWindowProperty_AspectRatio: {
      std::string ratio = summaryOf(zem::type::realSummary(value.aspectRatio));
      return formatSummary("Change Window Aspect Ratio: %s", ratio.c_str());
    }
    case ZemWindowProperty_AspectRatioReset: return zem::type::copySummary("Reset Window Aspect Ratio");
    case ZemWindowProperty_Resizable:
      return zem::type::copySummary(value.resizable ? "Enable Window Resizing" : "Disable Window Resizing");
    case ZemWindowProperty_Cursor:
      return formatSummary("Change mouse cursor to %s", summaryOf(ZemCursor_getSummary(value.cursor)).c_str());
    default: break;
  }
  // Reached by None and by any number outside the enumeration, so the caller still gets a text.
  return zem::type::copySummary("(unknown window property)");
}

ZemWindowProperty ZemWindowProperty_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemWindowProperty_makeFromJson);
}

char *ZemWindowProperty_getString(ZemWindowProperty value) {
  return zem::type::getString(value, ZemWindowProperty_getJson);
}

void ZemWindowProperty_retain(ZemWindowProperty value) {
  // Title and screen are retained without looking at the type. Release must cover exactly the same
  // members, so a new heap member has to be added to both.
  ZemRetain(value.title);
  ZemScreen_retain(value.screen);
}

void ZemWindowProperty_release(ZemWindowProperty value) {
  ZemRelease(value.title);
  ZemScreen_release(value.screen);
}

}  // extern "C"
