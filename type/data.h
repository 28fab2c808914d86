#pragma once
// ZemData: a blob of bytes, a record passed by value whose byte storage is
// registered with the heap service (retain and release act on it alone).
// The bytes are never changed once the value is made and need not end with a
// NUL. Its JSON form is the Base64 text of the bytes.
//
// ZemBase64: the standard Base64 alphabet of RFC 4648 with "=" padding.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/integer.h"
#include "type/text.h"

typedef struct ZemData {
  ZemInteger size;      // the number of bytes
  unsigned char *data;  // registered with the heap service; null means no data
  uint8_t reserved[8];  // zeroed by the constructors; nothing reads it
} ZemData;

#ifdef __cplusplus
extern "C" {
#endif

// Takes over `bytes` (from malloc, or null): a non-null pointer is registered
// with `free` as its deallocator; nothing is copied.
ZemData ZemData_make(ZemInteger size, unsigned char *bytes);
// A copy of the text's bytes without its NUL; a null text gives no data.
ZemData ZemData_makeFromText(ZemText text);
// The bytes followed by a NUL, in a plain allocation the caller frees;
// a value without data gives "".
char *ZemData_copyToString(ZemData value);

// A JSON string is Base64-decoded; anything else gives size 0 and no data.
ZemData ZemData_makeFromJson(json_object *js);
// The Base64 text as a JSON string; JSON null for a value without data.
json_object *ZemData_getJson(ZemData value);
// "<size> bytes of data", or "no data".
char *ZemData_getSummary(ZemData value);
ZemData ZemData_makeFromString(const char *text);
char *ZemData_getString(ZemData value);
void ZemData_retain(ZemData value);
void ZemData_release(ZemData value);
// Same size and the same bytes (two values without data are equal).
bool ZemData_areEqual(ZemData a, ZemData b);
// Byte order over the shorter of the two sizes (so a prefix is neither less
// nor greater); values without data sort after every value with data.
bool ZemData_isLessThan(ZemData a, ZemData b);

// The Base64 text of `size` bytes, without line breaks, in a plain allocation
// the caller frees.
char *ZemBase64_encode(uint64_t size, const unsigned char *bytes);
// The bytes of Base64 text in a plain allocation of exactly their number
// (never null, also for none), which the caller frees or registers; *size
// receives the number. Line feeds and backslashes are skipped, decoding ends
// at the first "=", and a single character left over gives no byte. A
// character outside the alphabet also ends decoding, with a warning: the
// bytes decoded before it are the result.
unsigned char *ZemBase64_decode(const char *text, uint64_t *size);

#ifdef __cplusplus
}
#endif
