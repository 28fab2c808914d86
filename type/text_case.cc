// Case changes of texts, and the two small enumerations that belong to text:
// the case styles and the control codes.

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "type/contract.h"
#include "type/text.h"
#include "type/text_unicode.h"

// Recases texts and converts control codes to and from their keywords, display names and
// characters. A text to recase takes either a byte-wise ASCII route or a longer one: decoded to
// UTF-16, changed by ICU under its process-wide default locale, and encoded into a new text.
// Sentence style adds a step, looking for boundaries in an uppercased shadow copy and applying
// them to the lowercased text. The control code functions look values up in one constant table,
// with a separate array for menu order. Nothing here keeps mutable state between calls, so the
// functions need no particular order.
ZEM_MODULE_DETAILS(ZemTextCase, R"({"title":"Text Case","description":"Describes text casing styles.",)"
                                R"("keywords":["lowercase","uppercase","capitalize"],"version":"1.0.0",)"
                                R"("dependencies":["ZemText"]})")
ZEM_MODULE_DETAILS(ZemControlCode,
                   R"({"title":"Control Code","description":"Special characters like spaces, returns, and tab.",)"
                   R"("keywords":["newline","linefeed","carriage return","tab","space"],"version":"1.0.0",)"
                   R"("dependencies":["ZemText"]})")

namespace {

// Turkic locales map the ASCII letters i and I to dotted and dotless forms
// when changing case, so their ASCII text cannot skip ICU.
bool asciiMapsPlainly(const icu::Locale &locale) {
  // This is the bare language code, so a locale such as tr_TR is caught by "tr" as well.
  const char *language = locale.getLanguage();
  return std::strcmp(language, "tr") != 0 && std::strcmp(language, "az") != 0;
}

// Shifts the bytes within from..to and copies the rest: with 'a', 'z' and a shift of -32, "a1"
// becomes "A1". The byte count never changes.
ZemText mapAscii(std::string_view bytes, char from, char to, int shift) {
  std::string mapped(bytes);
  for (char &c : mapped)
    if (c >= from && c <= to) c = static_cast<char>(c + shift);
  return zem::text::makeText(std::string_view(mapped));
}

// A copy with every character uppercased by its one-to-one mapping, so that
// positions in it are positions in the original. It only serves to find
// sentences: the sentence rules see no sentence start before a lowercase word.
icu::UnicodeString uppercaseInPlace(const icu::UnicodeString &text) {
  icu::UnicodeString upper;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    const UChar32 mapped = u_toupper(c);
    // A mapping that needs a different number of UTF-16 units is dropped in favour of the original
    // character; otherwise every later boundary would be off by the difference.
    upper.append(U16_LENGTH(mapped) == U16_LENGTH(c) ? mapped : c);
  }
  return upper;
}

void sentenceCase(icu::UnicodeString &text, const icu::Locale &locale) {
  // Lowercasing comes before the shadow copy because it can change the length, and the boundaries
  // must fit the text that is edited below.
  text.toLower(locale);
  const icu::UnicodeString upper = uppercaseInPlace(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> sentences(icu::BreakIterator::createSentenceInstance(locale, status));
  // Without an iterator the text stays entirely lowercase.
  if (U_FAILURE(status) || !sentences) return;
  sentences->setText(upper);
  std::vector<int32_t> starts;
  // Each pair of neighbouring boundaries is one sentence. "hello. bye" has boundaries 0, 7 and 10,
  // which gives starts 0 and 7; an empty text gives none, so char32At below is never asked for a
  // missing character.
  for (int32_t start = sentences->first(), end = sentences->next(); end != icu::BreakIterator::DONE;
       start = end, end = sentences->next()) {
    if (end > start) starts.push_back(start);
  }
  // From the last sentence back, so that a capital of another length (the
  // title case of ß is Ss) leaves the earlier positions in place.
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    // Only the very first character of a sentence is considered, so a text that opens with a digit
    // gets no capital.
    const UChar32 first = text.char32At(*it);
    icu::UnicodeString capital(first);
    capital.toTitle(nullptr, locale, U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE);
    // In "ßa. b" the starts are 0 and 4. The b is replaced first; had ß grown to Ss before it, b
    // would sit at 5 and the stored 4 would be wrong.
    text.replace(*it, U16_LENGTH(first), capital);
  }
}

constexpr zem::type::EnumerationValue<ZemTextCase> kTextCases[] = {
    {ZemTextCase_LowercaseAll, "lower", "Lowercase all"},
    {ZemTextCase_UppercaseAll, "upper", "Uppercase all"},
    {ZemTextCase_UppercaseFirstLetterWord, "word", "Uppercase first letter of each word"},
    {ZemTextCase_UppercaseFirstLetterSentence, "sentence", "Uppercase first letter of each sentence"},
};
// The macro call for ZemTextCase further down repeats this row's keyword and title as literals, so
// a new default has to be changed there too.
constexpr ZemTextCase kDefaultTextCase = ZemTextCase_UppercaseFirstLetterSentence;

struct ControlCode {
  ZemControlCode value;
  const char *json;
  const char *name;
  const char *text;
};

// The first row is the fallback for unknown values in getJson and getSummary. Keep the Unix line
// break there, since makeFromJson names that code directly as its own fallback.
constexpr ControlCode kControlCodes[] = {
    {ZemControlCode_NewLineUnix, "newline-unix", "New Line (Unix + macOS)", "\n"},
    {ZemControlCode_NewLineWindows, "newline-windows", "New Line (Windows)", "\r\n"},
    {ZemControlCode_NewLineMacOS9, "newline-macos9", "New Line (Mac OS 9)", "\r"},
    {ZemControlCode_Tab, "tab", "Tab", "\t"},
    {ZemControlCode_Space, "space", "Space", " "},
    {ZemControlCode_EmSpace, "em-space", "Em Space", "\xe2\x80\x83"},
    {ZemControlCode_EnSpace, "en-space", "En Space", "\xe2\x80\x82"},
};
// A new control code needs an entry here as well as in the table above, or it will work but not be
// listed among the allowed values.
constexpr ZemControlCode kControlCodeMenu[] = {
    ZemControlCode_NewLineUnix, ZemControlCode_NewLineWindows, ZemControlCode_NewLineMacOS9, ZemControlCode_Space,
    ZemControlCode_EnSpace,     ZemControlCode_EmSpace,        ZemControlCode_Tab,
};

// The type check matters because json-c would serialize a number or object into a string too. The
// pointer belongs to the JSON object and must not be freed or outlive it.
const char *jsonString(json_object *json) {
  return json && json_object_get_type(json) == json_type_string ? json_object_get_string(json) : nullptr;
}

// Null means the value is outside the table; each caller picks its own fallback.
const ControlCode *findControlCode(ZemControlCode value) {
  for (const ControlCode &code : kControlCodes)
    if (code.value == value) return &code;
  return nullptr;
}

}  // namespace

extern "C" {

ZemText ZemText_changeCase(const ZemText text, ZemTextCase textCase) {
  if (!text) return nullptr;
  // The locale is read on every call: the user may change it while running.
  const icu::Locale &locale = icu::Locale::getDefault();
  const std::string_view bytes(text);
  if (zem::text::isAscii(bytes)) {
    if (textCase == ZemTextCase_LowercaseAll) return mapAscii(bytes, 'A', 'Z', 'a' - 'A');
    if (textCase == ZemTextCase_UppercaseAll && asciiMapsPlainly(locale)) return mapAscii(bytes, 'a', 'z', 'A' - 'a');
  }
  std::u16string units;
  // Invalid UTF-8 yields a new empty text, not null.
  if (!zem::text::decode(bytes, units)) return zem::text::makeText(std::string_view());
  icu::UnicodeString string(reinterpret_cast<const UChar *>(units.data()), static_cast<int32_t>(units.size()));
  switch (textCase) {
    case ZemTextCase_LowercaseAll:
      string.toLower(locale);
      break;
    case ZemTextCase_UppercaseAll:
      string.toUpper(locale);
      break;
    case ZemTextCase_UppercaseFirstLetterWord:
      // The first cased letter of each word, as in "3Rd".
      string.toTitle(nullptr, locale, U_TITLECASE_ADJUST_TO_CASED);
      break;
    case ZemTextCase_UppercaseFirstLetterSentence:
      sentenceCase(string, locale);
      break;
    // An unknown style leaves the characters as they are, and the caller still gets a new text.
    default:
      break;
  }
  // The length is passed along because ICU's buffer need not be NUL-terminated.
  return zem::text::makeText(std::u16string_view(reinterpret_cast<const char16_t *>(string.getBuffer()),
                                                 static_cast<size_t>(string.length())));
}

// ---- ZemTextCase ------------------------------------------------------------------

ZemTextCase ZemTextCase_makeFromJson(json_object *json) {
  return zem::type::enumerationFromJson(json, kTextCases, kDefaultTextCase);
}
ZEM_ENUMERATION_DEFINE(ZemTextCase, kTextCases, "sentence", "Uppercase first letter of each sentence")

// ---- ZemControlCode -----------------------------------------------------------

ZemControlCode ZemControlCode_makeFromJson(json_object *json) {
  if (const char *keyword = jsonString(json)) {
    for (const ControlCode &code : kControlCodes)
      if (std::strcmp(code.json, keyword) == 0) return code.value;
  }
  // Reached for null, for JSON that is not a string and for unknown keywords; the match is exact,
  // so "Tab" ends up here too.
  return ZemControlCode_NewLineUnix;
}

json_object *ZemControlCode_getJson(const ZemControlCode value) {
  const ControlCode *code = findControlCode(value);
  // An unknown value such as 9 is written as "newline-unix" and therefore reads back as the Unix
  // line break.
  return json_object_new_string(code ? code->json : kControlCodes[0].json);
}

char *ZemControlCode_getSummary(const ZemControlCode value) {
  const ControlCode *code = findControlCode(value);
  return zem::type::copySummary(code ? code->name : kControlCodes[0].name);
}

ZemControlCode ZemControlCode_makeFromString(const char *jsonText) {
  return zem::type::makeFromString(jsonText, ZemControlCode_makeFromJson);
}

char *ZemControlCode_getString(const ZemControlCode value) {
  return zem::type::getString(value, ZemControlCode_getJson);
}

ZemList_ZemControlCode ZemControlCode_getAllowedValues(void) {
  ZemList_ZemControlCode list = ZemListCreate_ZemControlCode();
  for (ZemControlCode value : kControlCodeMenu) ZemListAppendValue_ZemControlCode(list, value);
  return list;
}

ZEM_ENUMERATION_DEFINE_ORDER(ZemControlCode)

void ZemControlCode_retain(ZemControlCode) {}

// Control codes are plain integers with nothing to count, so retain and release are empty.
void ZemControlCode_release(ZemControlCode) {}

ZemText ZemControlCode_makeText(ZemControlCode value) {
  const ControlCode *code = findControlCode(value);
  // Unlike the JSON and summary functions, an unknown code does not fall back to the first row
  // here, so no stray line break gets inserted.
  return ZemText_make(code ? code->text : "");
}

}  // extern "C"
