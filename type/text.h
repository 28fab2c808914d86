#pragma once
// The text type: a reference-counted, immutable, NUL-terminated UTF-8 string,
// with the Unicode utilities that every other module uses.
//
// Lengths and positions count UTF-16 code units (a character outside the
// Basic Multilingual Plane counts 2) and are 1-based, except where a function
// says it counts bytes. Text that is not valid UTF-8 reads as the empty text
// in every operation that works on characters. A null text means "no text":
// every function accepts it and states what it gives for it.
//
// Texts made here are new, registered with the heap service and hold no
// reference: a holder retains them. Functions returning `char *` hand out
// plain allocations that the caller frees with free().

#include <json-c/json.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "type/integer.h"
#include "type/list/list.h"

typedef const char *ZemText;
ZEM_LIST_DECLARE(ZemText)
ZEM_LIST_DECLARE_ORDER(ZemText)

// The enumerations are 32-bit integers that may carry any value (values
// outside the table have stated results), so C++ gets them with a fixed
// underlying type.
#ifdef __cplusplus
#define ZEM_TEXT_ENUM : int32_t
#else
#define ZEM_TEXT_ENUM
#endif

typedef enum ZEM_TEXT_ENUM {
  ZemTextCase_LowercaseAll = 0,
  ZemTextCase_UppercaseAll = 1,
  ZemTextCase_UppercaseFirstLetterWord = 2,
  ZemTextCase_UppercaseFirstLetterSentence = 3,
} ZemTextCase;
ZEM_LIST_DECLARE(ZemTextCase)

typedef enum ZEM_TEXT_ENUM {
  ZemControlCode_NewLineUnix = 0,
  ZemControlCode_NewLineWindows = 1,
  ZemControlCode_NewLineMacOS9 = 2,
  ZemControlCode_Tab = 3,
  ZemControlCode_Space = 4,
  ZemControlCode_EmSpace = 5,
  ZemControlCode_EnSpace = 6,
} ZemControlCode;
ZEM_LIST_DECLARE(ZemControlCode)
ZEM_LIST_DECLARE_ORDER(ZemControlCode)

#ifdef __cplusplus
extern "C" {
#endif

// ---- Type functions ---------------------------------------------------------

// A copy of the string; null gives the empty text (not null).
ZemText ZemText_make(const char *string);
// A JSON string gives a new text; every other JSON value gives null.
ZemText ZemText_makeFromJson(json_object *json);
// A JSON string holding the text; a null text gives JSON null (a null pointer).
json_object *ZemText_getJson(const ZemText text);
// Parses JSON text and reads it as above: an unquoted word gives null.
ZemText ZemText_makeFromString(const char *jsonText);
// Compact JSON text: a quoted, escaped string, or "null".
char *ZemText_getString(const ZemText text);
// An HTML fragment for display: at most 1024 UTF-16 units of the text inside
// <code>…</code>, with "&" and "<" escaped.
char *ZemText_getSummary(const ZemText text);
void ZemText_retain(ZemText text);
void ZemText_release(ZemText text);
// Unicode equality: canonically equivalent texts that differ only in character
// width are equal. Two nulls are equal; null equals no text; a text that is
// not valid UTF-8 equals nothing, not even itself.
bool ZemText_areEqual(const ZemText a, const ZemText b);
// Unicode order without locale; null sorts before every text.
bool ZemText_isLessThan(const ZemText a, const ZemText b);

// ---- Making texts -----------------------------------------------------------

// At most `size` bytes, ending early at a NUL; null or size 0 give the empty text.
ZemText ZemText_makeWithMaxLength(const void *bytes, size_t size);
// The bytes up to the first NUL when the `size` bytes pass the UTF-8
// validator; null for size 0, null bytes or invalid bytes.
ZemText ZemText_makeFromData(const unsigned char *bytes, uint64_t size);
// `count` 32-bit code points (a 0 ends the text); invalid code points or no
// characters give the empty text.
ZemText ZemText_makeFromUtf32(const uint32_t *values, uint64_t count);
// NUL-terminated MacRoman bytes; null gives null.
ZemText ZemText_makeFromMacRoman(const char *bytes);
// printf into a new allocation of exactly the needed size; not registered
// with the heap service (the caller frees it).
char *ZemText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Measuring --------------------------------------------------------------

// UTF-16 units; null or invalid UTF-8 gives 0.
uint64_t ZemText_length(const ZemText text);
// Bytes before the NUL; null gives 0.
uint64_t ZemText_byteCount(const ZemText text);
// True for null and for "".
bool ZemText_isEmpty(const ZemText text);

// ---- Cutting, joining and editing (UTF-16 units, 1-based) -------------------

// Clamped to the text: a start below 1 shortens the count by the missing
// positions; never null.
ZemText ZemText_substring(const ZemText text, int32_t startIndex, int32_t length);
// The text itself when it is at most `maxLength` units long; else a new text
// of `maxLength` units with "…" at the end (position 1) or the beginning
// (position 0). Null gives a new empty text.
ZemText ZemText_truncateWithEllipsis(const ZemText text, int32_t maxLength, int32_t ellipsisPosition);
// The texts joined in order; null and invalid entries are skipped.
ZemText ZemText_append(const ZemText *texts, uint64_t count);
// `insertion` placed before unit `position` (after the end when past it).
// A null insertion returns the text itself; a null text returns the insertion.
ZemText ZemText_insert(const ZemText text, int32_t position, const ZemText insertion);
// Without `count` units from `startIndex`; nothing to remove gives a copy.
ZemText ZemText_removeAt(const ZemText text, int32_t startIndex, int32_t count);
// Every occurrence of `search` (canonically equivalent pieces match) replaced,
// without overlaps, from the start; a null replacement removes them. A null
// text gives null; a null or undecodable search or replacement returns the
// text itself.
ZemText ZemText_replace(const ZemText text, const ZemText search, const ZemText replacement);
// Without leading and trailing ASCII white space; null gives null.
ZemText ZemText_trim(const ZemText text);
// The parts between exact occurrences of `separator` (every UTF-16 unit for
// the empty separator) in a new array of new texts that the caller frees with
// free(); null when the text or separator is null or invalid, and the count is
// then left alone.
ZemText *ZemText_split(const ZemText text, const ZemText separator, bool includeEmptyParts, uint64_t *partCount);

// ---- Finding and comparing --------------------------------------------------

// 1-based position of the first piece from `startIndex` on that equals
// `search` (ZemText_areEqual), or 0; an empty or null search gives 1.
uint64_t ZemText_findFirstOccurrence(const ZemText text, const ZemText search, uint64_t startIndex);
// The last such position, or 0; an empty or null search gives length + 1.
uint64_t ZemText_findLastOccurrence(const ZemText text, const ZemText search);
// Every position, overlapping ones included, in a new list; null for a null
// or empty text or search.
ZemList_ZemInteger ZemText_findOccurrences(const ZemText text, const ZemText search);
bool ZemText_isLessThanCaseInsensitive(const ZemText a, const ZemText b);
// Both read as reals from their JSON text; null counts as 0.
bool ZemText_isLessThanNumeric(const ZemText a, const ZemText b);

typedef enum ZEM_TEXT_ENUM {
  ZemTextComparison_Equals = 0,
  ZemTextComparison_Contains = 1,
  ZemTextComparison_BeginsWith = 2,
  ZemTextComparison_EndsWith = 3,
} ZemTextComparisonType;

typedef struct {
  ZemTextComparisonType type;
  bool isCaseSensitive;
} ZemTextComparison;

bool ZemText_compare(const ZemText a, const ZemText b, ZemTextComparison comparison);

// ---- Conversions out --------------------------------------------------------

// The code points in host byte order in a new allocation (the caller frees
// it); null and count 0 for a null, invalid or empty text.
uint32_t *ZemText_getUtf32Values(const ZemText text, size_t *count);

// ---- Case -------------------------------------------------------------------

// The text in the given case under the current locale; null gives null.
ZemText ZemText_changeCase(const ZemText text, ZemTextCase textCase);

ZemTextCase ZemTextCase_makeFromJson(json_object *json);
json_object *ZemTextCase_getJson(const ZemTextCase value);
char *ZemTextCase_getSummary(const ZemTextCase value);
ZemTextCase ZemTextCase_makeFromString(const char *jsonText);
char *ZemTextCase_getString(const ZemTextCase value);
ZemList_ZemTextCase ZemTextCase_getAllowedValues(void);
void ZemTextCase_retain(ZemTextCase value);
void ZemTextCase_release(ZemTextCase value);

// ---- Control codes ----------------------------------------------------------

ZemControlCode ZemControlCode_makeFromJson(json_object *json);
json_object *ZemControlCode_getJson(const ZemControlCode value);
char *ZemControlCode_getSummary(const ZemControlCode value);
ZemControlCode ZemControlCode_makeFromString(const char *jsonText);
char *ZemControlCode_getString(const ZemControlCode value);
// Menu order: the line breaks, space, en space, em space, tab.
ZemList_ZemControlCode ZemControlCode_getAllowedValues(void);
bool ZemControlCode_areEqual(const ZemControlCode a, const ZemControlCode b);
bool ZemControlCode_isLessThan(const ZemControlCode a, const ZemControlCode b);
void ZemControlCode_retain(ZemControlCode value);
void ZemControlCode_release(ZemControlCode value);
// The characters of the code as a new text; an unknown code gives "".
ZemText ZemControlCode_makeText(ZemControlCode value);

// ---- HTML -------------------------------------------------------------------

// The plain text of an HTML fragment, with style and script elements and
// their content removed. Text without "&" and "<" comes back as a copy,
// unparsed. Null gives null, and so does a fragment the parser cannot read.
ZemText ZemText_removeHtml(const ZemText html);

#ifdef __cplusplus
}
#endif

#undef ZEM_TEXT_ENUM
