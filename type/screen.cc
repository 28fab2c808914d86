/*
 * Reads, writes, summarizes and compares screen descriptions. Reading JSON gives an unrealized
 * description whose measurements are zero; other code fills those in and sets isRealized, which
 * switches the summary from how the screen is found to what was measured. Writing keeps only the
 * type and the one member that type searches by. The name is the only field that retain and
 * release act on.
 */
#include "type/screen.h"

#include <stdlib.h>
#include <string.h>

#include "framework/heap.h"
#include "type/contract.h"
#include "type/integer.h"

ZEM_MODULE_DETAILS(ZemScreen, R"({"title":"Screen","description":"Information about a display screen.",)"
                              R"("keywords":["display","monitor"],"version":"1.0.0",)"
                              R"("dependencies":["ZemText","ZemPoint2d","ZemScreenCommon"]})")

namespace {

using zem::type::EnumerationValue;

// The summary texts are empty because ZemScreen_getSummary builds its own sentence for each type.
constexpr EnumerationValue<ZemScreenType> kScreenTypes[] = {
    {ZemScreenType_Active, "active", ""},       {ZemScreenType_Primary, "primary", ""},
    {ZemScreenType_Secondary, "secondary", ""}, {ZemScreenType_MatchId, "match-id", ""},
    {ZemScreenType_MatchName, "match-name", ""},
};

// The name of a description read without one. Every such read (each read of
// an empty list of screens among them) shares this one text, which is never
// freed, so reads that nobody releases leak nothing.
ZemText defaultName() {
  static const char empty[] = "";
  // The initializer of a function-level static runs once, even with several threads, so the text
  // is registered exactly once and before any caller receives it.
  static const bool registered = [] {
    ZemRegisterSingleton(empty);
    return true;
  }();
  (void)registered;
  return empty;
}

}  // namespace

extern "C" {

ZemScreen ZemScreen_makeFromJson(json_object *js) {
  // Zeroes the measurements and clears isRealized; the fields where 0 could be a real value are
  // then set to -1.
  ZemScreen screen = {};
  screen.type = ZemScreenType_Active;
  screen.id = -1;
  screen.glDisplayMask = -1;
  json_object *member = nullptr;
  if (zem::type::readMember(js, "type", &member)) {
    screen.type = zem::type::enumerationFromJson(member, kScreenTypes, ZemScreenType_Active);
  }
  if (zem::type::readMember(js, "id", &member)) screen.id = ZemInteger_makeFromJson(member);
  if (zem::type::readMember(js, "name", &member)) {
    screen.name = ZemText_makeFromJson(member);
  } else {
    // A missing name becomes the shared empty text, not null.
    screen.name = defaultName();
  }
  return screen;
}

json_object *ZemScreen_getJson(ZemScreen value) {
  json_object *object = json_object_new_object();
  zem::type::addMember(object, "type", zem::type::enumerationGetJson(value.type, kScreenTypes, "active"));
  // Members the type does not use are dropped: an active screen with id 5 is written with its type
  // alone, and reading that back gives id -1.
  if (value.type == ZemScreenType_MatchName) {
    zem::type::addMember(object, "name", ZemText_getJson(value.name));
  } else if (value.type == ZemScreenType_MatchId) {
    zem::type::addMember(object, "id", ZemInteger_getJson(value.id));
  }
  return object;
}

char *ZemScreen_getSummary(ZemScreen value) {
  // A record that was not read from JSON may hold a null name, which must not reach %s.
  const char *name = value.name ? value.name : "";
  // Checked before the type, so a realized screen shows its measurements however it was found.
  if (value.isRealized) {
    return zem::type::formatSummary("Screen \"%s\"<br>%lld x %lld points<br>%lld x %lld DPI", name,
                                    static_cast<long long>(value.width), static_cast<long long>(value.height),
                                    static_cast<long long>(value.dpiHorizontal),
                                    static_cast<long long>(value.dpiVertical));
  }
  switch (value.type) {
    case ZemScreenType_Active: return zem::type::copySummary("The screen with the active window.");
    case ZemScreenType_Primary: return zem::type::copySummary("The primary screen (with the menu bar).");
    case ZemScreenType_Secondary: return zem::type::copySummary("A secondary screen.");
    case ZemScreenType_MatchName:
      return zem::type::formatSummary("The first screen whose name contains \"%s\"", name);
    case ZemScreenType_MatchId: return zem::type::formatSummary("Screen #%lld", static_cast<long long>(value.id));
  }
  // Reached only when the type holds a number outside the enumeration.
  return zem::type::copySummary("(unknown)");
}

ZemScreen ZemScreen_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemScreen_makeFromJson); }

char *ZemScreen_getString(ZemScreen value) { return zem::type::getString(value, ZemScreen_getJson); }

void ZemScreen_retain(ZemScreen value) { ZemRetain(value.name); }
void ZemScreen_release(ZemScreen value) { ZemRelease(value.name); }

// The origin is compared with the 2D point's tolerance, the sizes and resolutions exactly.
// Descriptions read from {"type":"active"} and {"type":"primary"} are equal, as both have id -1,
// the empty name and zero measurements.
bool ZemScreen_areEqual(ZemScreen a, ZemScreen b) {
  return a.id == b.id && ZemText_areEqual(a.name, b.name) && a.isRealized == b.isRealized &&
         ZemPoint2d_areEqual(a.origin, b.origin) && a.width == b.width && a.height == b.height &&
         a.dpiHorizontal == b.dpiHorizontal && a.dpiVertical == b.dpiVertical;
}

}  // extern "C"
