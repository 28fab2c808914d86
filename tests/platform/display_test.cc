// EDID blocks, Plug and Play vendor ids and the display names made of them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/display/edid.h"

namespace {

using zem::display::parseEdid;

// A base block with the header, the manufacturer, serial and date, and an
// optional product-name descriptor in the second descriptor slot.
std::vector<uint8_t> edidBlock(const char letters[3], uint32_t serial, uint8_t week, uint8_t yearSince1990,
                               const std::string &product, bool withProduct = true) {
  std::vector<uint8_t> bytes(128, 0);
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(header, header + 8, bytes.begin());
  uint16_t id = static_cast<uint16_t>((letters[0] - 0x40) << 10 | (letters[1] - 0x40) << 5 | (letters[2] - 0x40));
  bytes[8] = static_cast<uint8_t>(id >> 8);
  bytes[9] = static_cast<uint8_t>(id);
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<uint8_t>(serial >> (8 * i));
  bytes[16] = week;
  bytes[17] = yearSince1990;
  // Slot one: a timing descriptor (non-zero clock) that must not be read as text.
  bytes[54] = 0x01;
  bytes[55] = 0x1d;
  if (withProduct) {
    uint8_t *descriptor = &bytes[72];
    descriptor[3] = 0xfc;
    for (size_t i = 0; i < 13; ++i) descriptor[5 + i] = i < product.size() ? product[i] : (i == product.size() ? 0x0a : 0x20);
  }
  return bytes;
}

std::string nameOf(const std::vector<uint8_t> &bytes) {
  return zem::display::displayName(parseEdid(bytes.data(), bytes.size()));
}

char *pnp(uint16_t id) { return ZemPnpId_getString(id); }

TEST(PnpId, LettersAndVendorNames) {
  struct Case {
    uint16_t id;
    const char *expected;
  } cases[] = {
      {0x1234, "DQT"},                  // not in the registry: its letters
      {0x0000, "@@@"},                  // a letter value 0 is "@"
      {0x8000 | 0x1234, "DQT"},         // bit 15 is ignored
      {0x7fff, "___"},                  // 31 is "_"
      {0x10ac, "Dell Inc."},            // "DEL" from the system's registry
  };
  for (const Case &c : cases) {
    char *text = pnp(c.id);
    EXPECT_STREQ(text, c.expected) << std::hex << c.id;
    free(text);
  }
}

TEST(Edid, DisplayNamesInEveryForm) {
  struct Case {
    std::vector<uint8_t> edid;
    const char *expected;
  } cases[] = {
      {edidBlock("DEL", 123456, 7, 25, "U2415"), "Dell Inc.: U2415 (123456, 2015-W07)"},
      // An unsigned serial, never a negative number.
      {edidBlock("DEL", 0x80000001u, 1, 30, "P"), "Dell Inc.: P (2147483649, 2020-W01)"},
      // Empty product and serial 0: the vendor and the date.
      {edidBlock("DEL", 0, 45, 22, "", false), "Dell Inc. (2012-W45)"},
      {edidBlock("DEL", 0, 45, 22, ""), "Dell Inc. (2012-W45)"},
      {edidBlock("DEL", 0, 0, 22, "X"), "Dell Inc.: X (2012-W00)"},
      // A vendor missing from the registry shows its letters.
      {edidBlock("DQT", 5, 3, 0, "Panel"), "DQT: Panel (5, 1990-W03)"},
      // Descriptor text is 13 bytes without a terminator; other bytes become '?'.
      {edidBlock("DEL", 0, 1, 1, "ABCDEFGHIJKLM"), "Dell Inc.: ABCDEFGHIJKLM (1991-W01)"},
  };
  for (const Case &c : cases) EXPECT_EQ(nameOf(c.edid), c.expected);

  std::vector<uint8_t> odd = edidBlock("DEL", 0, 1, 1, "");
  odd[72 + 5] = 0xc3;
  odd[72 + 6] = 0x07;
  odd[72 + 7] = 'Z';
  odd[72 + 8] = 0x0a;
  EXPECT_EQ(nameOf(odd), "Dell Inc.: ??Z (1991-W01)");
}

TEST(Edid, BytesThatAreNoEdid) {
  std::vector<uint8_t> good = edidBlock("DEL", 1, 1, 1, "A");
  EXPECT_TRUE(parseEdid(good.data(), good.size()));
  EXPECT_FALSE(parseEdid(good.data(), 127));
  EXPECT_FALSE(parseEdid(nullptr, 128));
  std::vector<uint8_t> badHeader = good;
  badHeader[7] = 0xff;
  EXPECT_FALSE(parseEdid(badHeader.data(), badHeader.size()));
  EXPECT_EQ(zem::display::displayName(std::nullopt), "");
  // Extension blocks do not matter.
  good.resize(256, 0xee);
  EXPECT_EQ(nameOf(good), "Dell Inc.: A (1, 1991-W01)");
}

}  // namespace
