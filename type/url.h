#pragma once
// ZemUrl: a text holding a URL (the representation of ZemText: reference
// counted, NUL-terminated UTF-8), and the URL utilities: parts, POSIX paths,
// escaping, percent-decoding and normalisation, which turns what a user typed
// (a web address, an absolute, home-relative or relative path) into one
// absolute, escaped URL.
//
// Every text that a function returns, as its result or through an
// out-parameter, is new, registered with the heap service and holds no
// reference: the caller owns it.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/integer.h"
#include "type/list/list.h"
#include "type/text.h"

typedef const char *ZemUrl;
ZEM_LIST_DECLARE(ZemUrl)
ZEM_LIST_DECLARE_ORDER(ZemUrl)

#ifdef __cplusplus
extern "C" {
#endif

extern const char *const ZemUrl_fileScheme;  // "file://"
extern const char *const ZemUrl_httpScheme;  // "http://"
// The bytes a POSIX path escapes: U+0001 to U+001F, then " $ & + , : ; = ? @ #,
// space and %.
extern const char ZemUrl_reservedCharacters[];

// Normalisation flags.
enum {
  // A relative path inside an application bundle goes to the user's Desktop
  // folder instead of the bundle's resources.
  ZemUrlNormalize_ForSaving = 1,
  // Text without a scheme that is no absolute or home-relative path is a web
  // address and gets "http://".
  ZemUrlNormalize_AssumeHttp = 2,
};

// ---- Type functions ---------------------------------------------------------

// A JSON string gives a URL of its characters; anything else the empty URL
// (never null).
ZemUrl ZemUrl_makeFromJson(json_object *js);
// The URL as a JSON string; a null URL gives "".
json_object *ZemUrl_getJson(ZemUrl url);
// The URL cut to 1024 UTF-16 units with "…" at the end, neither escaped nor
// tagged; null gives "".
char *ZemUrl_getSummary(ZemUrl url);
ZemUrl ZemUrl_makeFromString(const char *text);
char *ZemUrl_getString(ZemUrl url);
void ZemUrl_retain(ZemUrl url);
void ZemUrl_release(ZemUrl url);
// As texts (ZemText_areEqual, ZemText_isLessThan), not normalised first.
bool ZemUrl_areEqual(ZemUrl a, ZemUrl b);
bool ZemUrl_isLessThan(ZemUrl a, ZemUrl b);

// ---- Utilities --------------------------------------------------------------

// Splits a URL into its parts as written (undecoded); a part it lacks gives
// null. The port is the URL's, else 80 for "http", 443 for "https" and 0
// otherwise. A "data:" URL gives the scheme "data" and nothing else. Null,
// empty and unparseable URLs give false. Every out-parameter may be null.
bool ZemUrl_getParts(ZemUrl url, ZemText *scheme, ZemText *user, ZemText *host, ZemInteger *port, ZemText *path,
                     ZemText *query, ZemText *fragment);
// The POSIX path of a file URL and its folder (up to and with the last "/",
// or null), file name and extension (after the last ".", or null). False,
// with nothing written, for a null or empty URL; false with a null path for
// a URL that is not a file URL.
bool ZemUrl_getFileParts(ZemUrl url, ZemText *path, ZemText *folder, ZemText *fileName, ZemText *extension);
// The percent-decoded path after "file://", every colon (plain or %3A)
// turned into U+A789 MODIFIER LETTER COLON; null for a URL that is not a
// file URL, and for one whose path holds an escaped zero byte (%00), which
// no file's path can.
ZemText ZemUrl_getPosixPath(ZemUrl url);
// Not empty (in UTF-16 units, so bytes that are not UTF-8 count as empty), no
// scheme, and beginning neither with "/" nor with "~".
bool ZemUrl_isRelativePath(ZemUrl url);
// Every reserved byte as %XX, U+A789 as %3A; other bytes unchanged.
ZemText ZemUrl_escapePosixPath(const char *path);
// Every byte of 0x80 and above as %XX.
ZemText ZemUrl_escapeUTF8(const char *text);
// One absolute URL for a URL or path (see the flags above); null gives null.
// "~" and "~/..." name the home folder and paths in it, and so does "~name"
// ("~name" is "~/name"). A relative path is taken in the working directory
// of the runtime running the calling composition (the one a host gave it,
// else the process's), or, when that is "/" (a program started from the
// desktop), in the folder "Resources" beside the executable's folder when
// there is one.
ZemUrl ZemUrl_normalize(const char *urlOrPath, int flags);
// "%XX" escapes decoded (a non-digit counts as 0); an incomplete escape at
// the end, and a decoded zero byte, end the text. "+" stays.
ZemText ZemUrl_decodeRFC3986(const char *text);
// Whether the file URL names an application bundle: a folder whose name ends
// in ".app" holding a "Resources" folder beside another folder that holds an
// executable file (the layout in which normalisation finds the resources).
// Logs an error when the item cannot be examined.
bool ZemUrl_isBundle(ZemUrl url);
// The URL itself (a copy) when its extension, lowercased, is one of the
// given ones; else the URL with "." and the first given extension appended.
ZemUrl ZemUrl_appendFileExtension(ZemUrl url, const char *const *extensions, uint64_t count);

#ifdef __cplusplus
}
#endif
