// Status texts: known codes, four-character codes and plain numbers.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include "library/os_status.h"

namespace {

// The parameter is a reference to an array of five, so the argument must be a literal of exactly
// four characters plus its terminator; other lengths don't compile. The first character lands in
// the top byte: "fmt " gives 0x666D7420.
int32_t fourCharacters(const char (&c)[5]) {
  // Each character goes through unsigned char first, because a byte above 0x7F in a signed char
  // would spread its sign bits over the other bytes.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
                              static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
                              static_cast<uint32_t>(static_cast<unsigned char>(c[3])));
}

// The codes 0x61620963 and 0x61627F63 each have one unprintable byte and so print as numbers.
// INT_MIN has no positive counterpart, so negating it before printing would overflow.
TEST(OsStatus, Texts) {
  struct Case {
    int32_t code;
    const char *expected;
  } cases[] = {
      {0, "(no error)"},
      {-43, "File not found"},
      {-44, "-44"},
      {-10666, "The app needs garbage collection, which is no longer supported"},
      {-6661, "At least one of the arguments passed in is not valid. Either out of range or the wrong type."},
      {fourCharacters("fmt "), "'fmt '"},
      // In the table: its text, not the quoted characters.
      {fourCharacters("run "), "The function call requires that the hardware be stopped but it isn't."},
      {fourCharacters("who?"), "The object doesn't know about the property at the given address."},
      // A control byte or a byte above 0x7E: decimal.
      {fourCharacters("ab\tc"), "1633814883"},
      {fourCharacters("ab\x7f" "c"), "1633845091"},
      {static_cast<int32_t>(0x80616263), "-2141101469"},
      {INT_MIN, "-2147483648"},
      {INT_MAX, "2147483647"},
      {-50, "-50"},
  };
  for (const Case &c : cases) {
    // The text belongs to the caller and comes from malloc, so each row frees its own, the numeric
    // ones included.
    char *text = ZemOsStatus_getText(c.code);
    EXPECT_STREQ(text, c.expected) << c.code;
    free(text);
  }
}

}  // namespace
