/*
 * Decodes the 128-byte base block of a monitor's EDID and turns it into text for people. parseEdid
 * extracts the raw fields; displayName packs them into one label, turning the maker id into three
 * letters and those into a vendor name, or keeping the letters when the vendor is unknown. The
 * vendor table is read from disk once, on the first lookup, and shared from then on.
 * ZemPnpId_getString gives C callers the same lookup and fallback.
 */
#include "platform/display/edid.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <mutex>
#include <unordered_map>

extern "C" const char *const ZemPnpId__moduleDetails =
    R"({"title":"Plug and Play IDs","dependencies":["ZemText"]})";

namespace zem::display {
namespace {

constexpr size_t kBlockSize = 128;
constexpr uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
constexpr size_t kFirstDescriptor = 54;
constexpr size_t kDescriptorSize = 18;
constexpr size_t kDescriptorTextSize = 13;
constexpr uint8_t kProductNameTag = 0xfc;

// Descriptor text: up to 13 bytes, ended by a line feed and padded with
// blanks by convention; bytes that are not printable ASCII become '?'.
std::string descriptorText(const uint8_t *text) {
  std::string result;
  for (size_t i = 0; i < kDescriptorTextSize; ++i) {
    uint8_t c = text[i];
    if (c == 0x0a) break;
    result += (c >= 0x20 && c <= 0x7e) ? static_cast<char>(c) : '?';
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

// Code → vendor, from the first registry file found.
const std::unordered_map<std::string, std::string> &registry() {
  // Never freed, so the pointers vendorName hands out stay valid until the process ends.
  static std::unordered_map<std::string, std::string> *names = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    names = new std::unordered_map<std::string, std::string>;
    for (const char *path : {"/usr/share/hwdata/pnp.ids", "/usr/share/misc/pnp.ids"}) {
      std::ifstream file(path);
      if (!file) continue;
      std::string line;
      while (std::getline(file, line)) {
        // "ABC<tab>Vendor name"; anything else (comments, damage) is skipped.
        if (line.size() < 5 || line[3] != '\t') continue;
        std::string name = line.substr(4);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
        // emplace keeps the first entry when a code appears twice.
        if (!name.empty()) names->emplace(line.substr(0, 3), std::move(name));
      }
      // The first file that opens ends the search, even if it held no usable line. If none opens,
      // the table stays empty and lookups find nothing.
      return;
    }
  });
  return *names;
}

}  // namespace

std::optional<Edid> parseEdid(const uint8_t *bytes, size_t length) {
  if (!bytes || length < kBlockSize || memcmp(bytes, kHeader, sizeof kHeader) != 0) return std::nullopt;
  Edid edid;
  // Big-endian, unlike the serial below: bytes 0x04 0x43 give 0x0443.
  edid.manufacturerId = static_cast<uint16_t>(bytes[8] << 8 | bytes[9]);
  // Widened before shifting, since a top byte of 0x80 or more would not fit a signed int after <<
  // 24.
  edid.serial = static_cast<uint32_t>(bytes[12]) | static_cast<uint32_t>(bytes[13]) << 8 |
                static_cast<uint32_t>(bytes[14]) << 16 | static_cast<uint32_t>(bytes[15]) << 24;
  edid.week = bytes[16];
  edid.year = static_cast<uint16_t>(1990 + bytes[17]);
  // Visits offsets 54, 72, 90 and 108; the last descriptor ends at 126, inside the block.
  for (size_t offset = kFirstDescriptor; offset + kDescriptorSize <= kBlockSize; offset += kDescriptorSize) {
    const uint8_t *descriptor = bytes + offset;
    // A display descriptor starts with a zero pixel clock and a zero byte.
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0) continue;
    if (descriptor[3] != kProductNameTag) continue;
    edid.productName = descriptorText(descriptor + 5);
    break;
  }
  return edid;
}

// Three 5-bit letters, first one highest, with 1 for 'A': 0x0443 splits into 1, 2, 3 and gives
// "ABC". Bit 15 is ignored, and 0 or 27 to 31 give characters outside A to Z.
std::string pnpLetters(uint16_t id) {
  std::string letters(3, '@');
  letters[0] = static_cast<char>(0x40 + ((id >> 10) & 0x1f));
  letters[1] = static_cast<char>(0x40 + ((id >> 5) & 0x1f));
  letters[2] = static_cast<char>(0x40 + (id & 0x1f));
  return letters;
}

// Null for an unknown code. The string belongs to the registry, so callers must not free it.
const char *vendorName(const std::string &letters) {
  const auto &names = registry();
  auto found = names.find(letters);
  return found == names.end() ? nullptr : found->second.c_str();
}

std::string displayName(const std::optional<Edid> &edid) {
  if (!edid) return "";
  std::string manufacturer;
  if (const char *vendor = vendorName(pnpLetters(edid->manufacturerId))) {
    manufacturer = vendor;
  } else {
    manufacturer = pnpLetters(edid->manufacturerId);
  }
  std::string name = edid->productName.empty() ? manufacturer : manufacturer + ": " + edid->productName;

  char date[24];
  snprintf(date, sizeof date, "%u-W%02u", static_cast<unsigned>(edid->year), static_cast<unsigned>(edid->week));
  // The year of an EDID is never 0 (1990 at least), so a block without a
  // serial shows its date alone.
  if (edid->serial && edid->year) return name + " (" + std::to_string(edid->serial) + ", " + date + ")";
  if (edid->serial) return name + " (" + std::to_string(edid->serial) + ")";
  if (edid->year) return name + " (" + date + ")";
  return name;
}

}  // namespace zem::display

char *ZemPnpId_getString(uint16_t manufacturerId) {
  std::string letters = zem::display::pnpLetters(manufacturerId);
  const char *vendor = zem::display::vendorName(letters);
  // Copied because `letters` dies on return and the registry keeps its own string; the caller
  // frees the result.
  return strdup(vendor ? vendor : letters.c_str());
}
