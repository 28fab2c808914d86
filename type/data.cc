/*
 * Builds, compares and converts byte blobs, and holds the Base64 codec behind their JSON form.
 * Reading JSON decodes the string into a malloc block that ZemData_make registers with the heap
 * service; writing encodes the bytes into a temporary text that is copied into the JSON string. A
 * null pointer means no data, which is distinct from an empty blob, whose storage is one unused
 * byte. The codec itself hands out plain allocations and registers nothing.
 */
#include "type/data.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "framework/app.h"
#include "framework/heap.h"
#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemData, R"({"title":"Binary Data","description":"A blob of 8-bit binary data.",)"
                            R"("keywords":["bytes","blob","binary","raw"],"version":"1.0.0",)"
                            R"("dependencies":["ZemBase64","ZemInteger","ZemText"]})")
ZEM_MODULE_DETAILS(ZemBase64, R"({"title":"ZemBase64","description":"Base64 encoding and decoding.",)"
                              R"("keywords":[],"version":"1.0.0","dependencies":[]})")

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each alphabet character, -1 for every other byte.
struct DecodingTable {
  signed char values[256];
  // The -1 fill must come first, since the second loop overwrites just the 64 alphabet entries:
  // 'A' gets 0 and '/' gets 63.
  constexpr DecodingTable() : values() {
    for (int i = 0; i < 256; ++i) values[i] = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DecodingTable kDecoding;

// A plain allocation of at least one byte, so that an empty blob still has
// storage (and so data), as the empty JSON string asks.
unsigned char *allocate(uint64_t size) { return static_cast<unsigned char *>(malloc(size ? size : 1)); }

bool hasData(const ZemData &value) { return value.data != nullptr; }

}  // namespace

extern "C" {

ZemData ZemData_make(ZemInteger size, unsigned char *bytes) {
  ZemData value = {};
  value.size = size;
  value.data = bytes;
  // Once registered, the block belongs to the heap service, so the caller must not free it
  // directly.
  if (bytes) ZemRegister(value.data, free);
  return value;
}

ZemData ZemData_makeFromText(ZemText text) {
  // Null text gives no data, while "" goes on to give a blob of size 0 with storage; they become
  // JSON null and "" respectively.
  if (!text) return ZemData_make(0, nullptr);
  size_t size = strlen(text);
  unsigned char *bytes = allocate(size);
  if (!bytes) {
    ZEM_LOG("Error: Couldn't allocate %zu bytes for binary data.", size);
    return ZemData_make(0, nullptr);
  }
  memcpy(bytes, text, size);
  return ZemData_make(static_cast<ZemInteger>(size), bytes);
}

char *ZemData_copyToString(ZemData value) {
  // A missing pointer or a size of 0 or less copies nothing, so the result is just the NUL. Bytes
  // of value 0 are copied too, and C string functions will stop at the first one.
  size_t size = hasData(value) && value.size > 0 ? static_cast<size_t>(value.size) : 0;
  char *text = static_cast<char *>(malloc(size + 1));
  if (!text) return nullptr;
  if (size) memcpy(text, value.data, size);
  text[size] = 0;
  return text;
}

ZemData ZemData_makeFromJson(json_object *js) {
  if (!json_object_is_type(js, json_type_string)) return ZemData_make(0, nullptr);
  uint64_t size = 0;
  unsigned char *bytes = ZemBase64_decode(json_object_get_string(js), &size);
  // A failed allocation in the decoder returns null, and the size is then forced to 0 to match.
  return ZemData_make(bytes ? static_cast<ZemInteger>(size) : 0, bytes);
}

json_object *ZemData_getJson(ZemData value) {
  if (!hasData(value)) return nullptr;
  // A negative size is raised to 0 first, as the cast to unsigned would turn it into a huge count.
  char *text = ZemBase64_encode(static_cast<uint64_t>(std::max<ZemInteger>(value.size, 0)), value.data);
  if (!text) return nullptr;
  json_object *json = json_object_new_string(text);
  // json-c has made its own copy of the text, so the buffer can go.
  free(text);
  return json;
}

char *ZemData_getSummary(ZemData value) {
  if (!hasData(value)) return zem::type::copySummary("no data");
  return zem::type::formatSummary("%lld bytes of data", static_cast<long long>(value.size));
}

ZemData ZemData_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemData_makeFromJson); }

char *ZemData_getString(ZemData value) { return zem::type::getString(value, ZemData_getJson); }

void ZemData_retain(ZemData value) { ZemRetain(value.data); }
void ZemData_release(ZemData value) { ZemRelease(value.data); }

bool ZemData_areEqual(ZemData a, ZemData b) {
  if (a.size != b.size) return false;
  if (hasData(a) != hasData(b)) return false;
  // Sizes are equal by now, so memcmp reads the same length from both blobs; sizes of 0 or less
  // count as equal without reading.
  return !hasData(a) || a.size <= 0 || memcmp(a.data, b.data, static_cast<size_t>(a.size)) == 0;
}

bool ZemData_isLessThan(ZemData a, ZemData b) {
  if (hasData(a) && hasData(b)) {
    // Limiting the comparison to the shorter size keeps memcmp inside both blobs, and the floor of
    // 0 keeps a negative size from becoming a huge length.
    ZemInteger shorter = std::max<ZemInteger>(std::min(a.size, b.size), 0);
    return memcmp(a.data, b.data, static_cast<size_t>(shorter)) < 0;
  }
  return hasData(a) && !hasData(b);
}

char *ZemBase64_encode(uint64_t size, const unsigned char *bytes) {
  // Above this bound the text length computed next would overflow 64 bits.
  if (size > (UINT64_MAX - 1) / 4 * 3) return nullptr;
  // Four characters for every started group of three bytes, plus the NUL: 5 bytes need 2 * 4 + 1 =
  // 9.
  char *text = static_cast<char *>(malloc((size + 2) / 3 * 4 + 1));
  if (!text) {
    ZEM_LOG("Error: Couldn't allocate the Base64 text of %llu bytes.", static_cast<unsigned long long>(size));
    return nullptr;
  }
  char *out = text;
  uint64_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46 and so "TWFu".
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = kAlphabet[group & 63];
  }
  if (uint64_t rest = size - i) {
    // The absent bytes count as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    uint32_t group = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = 0;
  return text;
}

unsigned char *ZemBase64_decode(const char *text, uint64_t *size) {
  const size_t length = text ? strlen(text) : 0;
  // The extra 2 covers an incomplete last group: 7 characters give at most 3 + 2 = 5 bytes, and 7
  // / 4 * 3 + 2 is 5.
  unsigned char *bytes = allocate(length / 4 * 3 + 2);
  if (!bytes) {
    ZEM_LOG("Error: Couldn't allocate the bytes of %zu characters of Base64 text.", length);
    *size = 0;
    return nullptr;
  }
  uint64_t count = 0;
  uint32_t group = 0;
  int accepted = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Line-wrapped Base64, and Base64 whose slashes were escaped for JSON.
    if (c == '\n' || c == '\\') continue;
    if (c == '=') break;
    int value = kDecoding.values[c];
    if (value < 0) {
      // The logged count includes bytes still pending in the group: 2 accepted characters hold 1
      // whole byte, 3 hold 2. They are written after the loop, which the break still reaches.
      ZEM_LOG("Warning: Base64 text has a character outside the alphabet (byte 0x%02x at position %zu); "
              "decoded only the %llu bytes before it.",
              c, i + 1, static_cast<unsigned long long>(count + (accepted * 6) / 8));
      break;
    }
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++accepted == 4) {
      bytes[count++] = static_cast<unsigned char>(group >> 16);
      bytes[count++] = static_cast<unsigned char>(group >> 8);
      bytes[count++] = static_cast<unsigned char>(group);
      group = 0;
      accepted = 0;
    }
  }
  // Two or three characters left give one or two bytes; one gives none.
  if (accepted == 2) {
    // Two characters carry 12 bits, of which the low 4 are dropped: "TQ" is 19 * 64 + 16 = 1232,
    // and 1232 >> 4 is 77, 'M'.
    bytes[count++] = static_cast<unsigned char>(group >> 4);
  } else if (accepted == 3) {
    // Three characters carry 18 bits: two bytes and 2 low bits that are dropped.
    bytes[count++] = static_cast<unsigned char>(group >> 10);
    bytes[count++] = static_cast<unsigned char>(group >> 2);
  }
  // If shrinking fails, the old block is still valid and is returned instead. Asking for at least
  // 1 byte avoids a realloc to size 0, which may free the block and return null.
  if (unsigned char *exact = static_cast<unsigned char *>(realloc(bytes, count ? count : 1))) bytes = exact;
  *size = count;
  return bytes;
}

}  // extern "C"
