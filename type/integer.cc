#include "type/integer.h"

#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemInteger, R"({"title":"Integer","description":"A signed 64-bit integer.",)"
                               R"("keywords":["number","whole","signed","int"],"version":"1.0.0",)"
                               R"("dependencies":["json-c"]})")

namespace {

ZemInteger truncateToInteger(long double value) {
  if (std::isnan(value)) return 0;
  // Beyond the 64-bit range the nearest representable integer is given.
  if (value >= 9223372036854775807.0L) return std::numeric_limits<ZemInteger>::max();
  if (value <= -9223372036854775808.0L) return std::numeric_limits<ZemInteger>::min();
  return static_cast<ZemInteger>(value);
}

// Uniform in [0, n) from arc4random, without modulo bias: draws below
// 2^32 mod n are rejected.
uint32_t arc4randomUniform(uint32_t n) {
  if (n < 2) return 0;
  uint32_t minimum = static_cast<uint32_t>(-n) % n;
  uint32_t r;
  do {
    r = arc4random();
  } while (r < minimum);
  return r % n;
}

// Uniform in [0, span) for spans that the 31-bit rejection limit cannot
// cover (above 2^31, or 2^64 wrapped to 0): 64 bits from two draws.
uint64_t wideRandomWithState(unsigned short state[3], uint64_t span) {
  auto draw = [&] {
    uint64_t high = static_cast<uint32_t>(jrand48(state));
    return (high << 32) | static_cast<uint32_t>(jrand48(state));
  };
  if (span == 0) return draw();
  uint64_t minimum = (0 - span) % span;
  uint64_t r;
  do {
    r = draw();
  } while (r < minimum);
  return r % span;
}

constexpr std::array<uint8_t, 256> kHexDigitValues = [] {
  std::array<uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  return table;
}();

}  // namespace

extern "C" {

ZemInteger ZemInteger_makeFromJson(json_object *js) {
  switch (json_object_get_type(js)) {
    case json_type_int:
      return json_object_get_int64(js);
    case json_type_double:
    case json_type_string:
      // A real is read from its written form, as a string is.
      return truncateToInteger(zem::type::parseLongDouble(json_object_get_string(js)));
    default:
      // null, booleans, objects and arrays: their written forms hold no number.
      return 0;
  }
}

json_object *ZemInteger_getJson(ZemInteger value) { return json_object_new_int64(value); }

char *ZemInteger_getSummary(ZemInteger value) {
  return zem::type::formatSummary("%lld", static_cast<long long>(value));
}

ZemInteger ZemInteger_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemInteger_makeFromJson);
}

char *ZemInteger_getString(ZemInteger value) { return zem::type::getString(value, ZemInteger_getJson); }

void ZemInteger_retain(ZemInteger) {}
void ZemInteger_release(ZemInteger) {}

ZemInteger ZemInteger_min(const ZemInteger *values, uint64_t count, uint64_t *index) {
  return zem::type::extremeOf(values, count, index, std::numeric_limits<ZemInteger>::max(), std::less<ZemInteger>());
}

ZemInteger ZemInteger_max(const ZemInteger *values, uint64_t count, uint64_t *index) {
  return zem::type::extremeOf(values, count, index, std::numeric_limits<ZemInteger>::min(), std::greater<ZemInteger>());
}

ZemInteger ZemInteger_wrap(ZemInteger value, ZemInteger limitA, ZemInteger limitB) {
  // 128-bit arithmetic: the span of the widest range is 2^64.
  __int128 lo = limitA < limitB ? limitA : limitB;
  __int128 hi = limitA < limitB ? limitB : limitA;
  __int128 span = hi - lo + 1;
  __int128 v = value;
  if (v > hi) return static_cast<ZemInteger>(lo + (v - hi - 1) % span);
  if (v < lo) return static_cast<ZemInteger>(hi + (v - lo + 1) % span);
  return value;
}

ZemInteger ZemInteger_random(ZemInteger limitA, ZemInteger limitB) {
  if (limitA == limitB) return limitA;
  ZemInteger lo = limitA < limitB ? limitA : limitB;
  ZemInteger hi = limitA < limitB ? limitB : limitA;
  uint32_t span = static_cast<uint32_t>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1);
  return static_cast<ZemInteger>(static_cast<uint64_t>(lo) + arc4randomUniform(span));
}

void ZemInteger_setRandomState(unsigned short state[3], uint64_t seed) {
  state[0] = static_cast<unsigned short>(seed);
  state[1] = static_cast<unsigned short>(seed >> 16);
  state[2] = static_cast<unsigned short>(seed >> 32);
}

ZemInteger ZemInteger_randomWithState(unsigned short state[3], ZemInteger limitA, ZemInteger limitB) {
  if (limitA == limitB) return limitA;
  ZemInteger lo = limitA < limitB ? limitA : limitB;
  ZemInteger hi = limitA < limitB ? limitB : limitA;
  uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
  constexpr uint64_t kDrawRange = uint64_t{1} << 31;
  if (span == 0 || span > kDrawRange) {
    return static_cast<ZemInteger>(static_cast<uint64_t>(lo) + wideRandomWithState(state, span));
  }
  // Negative draws and draws at or above the last whole multiple of the span
  // are rejected, so every value is equally likely.
  int64_t limit = static_cast<int64_t>((kDrawRange / span) * span);
  int64_t r;
  do {
    r = jrand48(state);
  } while (r < 0 || r >= limit);
  return static_cast<ZemInteger>(static_cast<uint64_t>(lo) + static_cast<uint64_t>(r) % span);
}

ZemInteger ZemInteger_makeFromHexByte(char character) {
  return kHexDigitValues[static_cast<unsigned char>(character)];
}

}  // extern "C"
