// Font descriptions.

#include "type/font.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "framework/app.h"
#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemFont,
                   R"({"title":"Font","description":"A font description: family, style, point size, underline.",)"
                   R"("keywords":["text","typeface","family","style","size"],"version":"1.0.0",)"
                   R"("dependencies":["ZemText","ZemReal","ZemBoolean","ZemColor","ZemHorizontalAlignment"]})")

namespace {

// The font reads and writes its own alignment keywords.
const char *const kAlignmentKeywords[] = {"left", "center", "right"};

// The keyword array is indexed by value, so its order must follow the enumerators: left 0, center
// 1, right 2. The range check comes before the index; a value such as 3 or -1 is written as
// "left".
const char *alignmentKeyword(ZemHorizontalAlignment alignment) {
  return alignment >= 0 && alignment <= 2 ? kAlignmentKeywords[alignment] : kAlignmentKeywords[0];
}

// The reverse of alignmentKeyword: the index of the matching keyword is the value. The match is
// exact, so "Left" with a capital is logged and gives left only through the fallback. The null
// test keeps strcmp from being handed a null pointer.
ZemHorizontalAlignment getAlignmentForString(const char *text) {
  for (int i = 0; i < 3; ++i) {
    if (text && strcmp(text, kAlignmentKeywords[i]) == 0) return static_cast<ZemHorizontalAlignment>(i);
  }
  // The text comes from outside: cut short and with control characters
  // escaped, it can neither flood the log nor forge lines in it.
  ZemLog("ZemFont.c", 80, "getAlignmentForString", "no alignment for [%s]", ZemLog_quote(text).c_str());
  return ZemHorizontalAlignment_Left;
}

}  // namespace

extern "C" {

// Stores the name pointer as given, without retaining it; a caller that keeps the font does so
// through ZemFont_retain.
ZemFont ZemFont_make(ZemText fontName, ZemReal pointSize, ZemBoolean underline, ZemColor color,
                     ZemHorizontalAlignment alignment, ZemReal characterSpacing, ZemReal lineSpacing) {
  ZemFont font;
  font.fontName = fontName;
  font.pointSize = pointSize;
  font.underline = underline;
  font.color = color;
  font.alignment = alignment;
  font.characterSpacing = characterSpacing;
  font.lineSpacing = lineSpacing;
  return font;
}

ZemFont ZemFont_makeFromJson(json_object *js) {
  // These values stand for each member the JSON lacks: no name, size 0, opaque white,
  // left-aligned, and 1 for both spacings. Anything but a JSON object returns them unchanged.
  ZemFont font = ZemFont_make(nullptr, 0, false, ZemColor_makeWithRGBA(1, 1, 1, 1), ZemHorizontalAlignment_Left, 1, 1);
  if (!json_object_is_type(js, json_type_object)) return font;
  json_object *member = nullptr;
  if (zem::type::readMember(js, "fontName", &member)) font.fontName = ZemText_makeFromJson(member);
  if (zem::type::readMember(js, "pointSize", &member)) font.pointSize = ZemReal_makeFromJson(member);
  if (zem::type::readMember(js, "underline", &member)) font.underline = ZemBoolean_makeFromJson(member);
  if (zem::type::readMember(js, "color", &member)) font.color = ZemColor_makeFromJson(member);
  // json_object_get_string also gives text for a member that isn't a string: the number 1 becomes
  // "1", matches no keyword and reads as left. The text belongs to the JSON object, so it isn't
  // freed here.
  if (zem::type::readMember(js, "alignment", &member))
    font.alignment = getAlignmentForString(json_object_get_string(member));
  if (zem::type::readMember(js, "characterSpacing", &member)) font.characterSpacing = ZemReal_makeFromJson(member);
  if (zem::type::readMember(js, "lineSpacing", &member)) font.lineSpacing = ZemReal_makeFromJson(member);
  return font;
}

json_object *ZemFont_getJson(ZemFont font) {
  json_object *object = json_object_new_object();
  zem::type::addMember(object, "fontName", ZemText_getJson(font.fontName));
  zem::type::addMember(object, "pointSize", ZemReal_getJson(font.pointSize));
  zem::type::addMember(object, "underline", ZemBoolean_getJson(font.underline));
  zem::type::addMember(object, "color", ZemColor_getJson(font.color));
  // Uses this file's keywords, the ones makeFromJson reads back.
  zem::type::addMember(object, "alignment", json_object_new_string(alignmentKeyword(font.alignment)));
  zem::type::addMember(object, "characterSpacing", ZemReal_getJson(font.characterSpacing));
  zem::type::addMember(object, "lineSpacing", ZemReal_getJson(font.lineSpacing));
  return object;
}

char *ZemFont_getSummary(ZemFont font) {
  // Numbers as "%g" writes them, whatever the process locale.
  char *size = zem::type::realSummary(font.pointSize);
  char *color = ZemColor_getShortSummary(font.color);
  char *characterSpacing = zem::type::realSummary(font.characterSpacing);
  char *lineSpacing = zem::type::realSummary(font.lineSpacing);
  // The name is text, not markup.
  std::string name;
  // The string must outlive the formatSummary call, which reads its buffer through c_str().
  zem::type::appendHtmlText(name, font.fontName ? font.fontName : "(no font)");
  char *summary = zem::type::formatSummary(
      "%s %spt<ul><li>color %s</li>%s<li>%s-aligned</li><li>character spacing: %s</li><li>line spacing: %s</li></ul>",
      name.c_str(), size, color, font.underline ? "<li>underlined</li>" : "",
      alignmentKeyword(font.alignment), characterSpacing, lineSpacing);
  // The four partial summaries are heap strings of their own, needed only until the result has
  // been formatted.
  free(size);
  free(color);
  free(characterSpacing);
  free(lineSpacing);
  return summary;
}

ZemFont ZemFont_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemFont_makeFromJson); }

char *ZemFont_getString(ZemFont font) { return zem::type::getString(font, ZemFont_getJson); }

void ZemFont_retain(ZemFont font) { ZemText_retain(font.fontName); }
void ZemFont_release(ZemFont font) { ZemText_release(font.fontName); }

// Fonts made one after another from the same name input share it: a port
// replacing one by the next need not count the name up and down again.
void ZemFont_retainReplacing(const ZemFont *now, const ZemFont *before) {
  // Compares pointers, not text: an equal name held at another address still takes the retain and
  // release below.
  if (now->fontName == before->fontName) return;
  ZemText_retain(now->fontName);
  ZemText_release(before->fontName);
}

bool ZemFont_areEqual(ZemFont a, ZemFont b) {
  return ZemText_areEqual(a.fontName, b.fontName) && ZemReal_areEqual(a.pointSize, b.pointSize) &&
         a.underline == b.underline && ZemColor_areEqual(a.color, b.color) && a.alignment == b.alignment &&
         ZemReal_areEqual(a.characterSpacing, b.characterSpacing) && ZemReal_areEqual(a.lineSpacing, b.lineSpacing);
}

// Compares field by field, going on to the next only on a tie: name, size, underline, color,
// alignment, then the two spacings.
bool ZemFont_isLessThan(ZemFont a, ZemFont b) {
  // True when exactly one name is null, and that font sorts first. Past this line both names are
  // null or neither is, so testing one is enough before strcmp.
  if (!a.fontName != !b.fontName) return !a.fontName;
  if (a.fontName) {
    // Byte order, so capitals come first: "Zed" sorts before "arial".
    int order = strcmp(a.fontName, b.fontName);
    if (order) return order < 0;
  }
  if (a.pointSize < b.pointSize) return true;
  if (a.pointSize > b.pointSize) return false;
  // A font without underline sorts before an underlined one.
  if (a.underline < b.underline) return true;
  if (a.underline > b.underline) return false;
  if (ZemColor_isLessThan(a.color, b.color)) return true;
  if (ZemColor_isLessThan(b.color, a.color)) return false;
  // The casts make the order unsigned: an alignment of -1 becomes 4294967295 and sorts after
  // right.
  if (static_cast<uint32_t>(a.alignment) < static_cast<uint32_t>(b.alignment)) return true;
  if (static_cast<uint32_t>(a.alignment) > static_cast<uint32_t>(b.alignment)) return false;
  if (a.characterSpacing < b.characterSpacing) return true;
  if (a.characterSpacing > b.characterSpacing) return false;
  // Fonts tied in every field give false here, so no font is less than itself.
  return a.lineSpacing < b.lineSpacing;
}

}  // extern "C"
