#pragma once
// Display identification data: the vendor, product, serial and date a display
// reports in its EDID block, the vendor names of Plug and Play ids, and the
// readable display name built from them.
//
// EDID bytes come from the display (through the X server), so they are outside
// input: anything shorter than one 128-byte block or without the fixed header
// is no EDID, and descriptor text is copied by its 13-byte length with
// anything but printable ASCII replaced.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <optional>
#include <string>

namespace zem::display {

struct Edid {
  uint16_t manufacturerId = 0;  // bytes 8-9, byte 8 most significant
  uint32_t serial = 0;          // bytes 12-15, byte 12 least significant
  uint8_t week = 0;             // byte 16
  uint16_t year = 0;            // 1990 + byte 17
  std::string productName;      // the 0xFC display descriptor; empty without one
};

// The identification of a base EDID block, or nothing for bytes that are no
// EDID (null, shorter than 128 bytes, or without the 00 FF FF FF FF FF FF 00
// header). Extension blocks after the first are ignored.
std::optional<Edid> parseEdid(const uint8_t *bytes, size_t length);

// The three characters of a Plug and Play id: bit 15 ignored, then three
// 5-bit letters from the top, each 0x40 plus its value ("@" for 0).
std::string pnpLetters(uint16_t id);

// The vendor name of a three-character code from the system's PNP ID
// registry (hwdata's pnp.ids), or null when the registry lacks it or is not
// installed. The registry is read once; the names stay for the process.
const char *vendorName(const std::string &letters);

// The name a display is shown under: "Vendor: Product (serial, YYYY-WNN)"
// with the parts it has (see the cases in edid.cc); "" without EDID.
std::string displayName(const std::optional<Edid> &edid);

}  // namespace zem::display

extern "C" {
#endif

// A new text with the vendor's name for a Plug and Play manufacturer id, or
// its three characters when the registry has no name for it; the caller frees
// it with free().
char *ZemPnpId_getString(uint16_t manufacturerId);

#ifdef __cplusplus
}
#endif
