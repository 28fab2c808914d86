// Image files as a URL delivers their bytes: decoded from memory and
// converted to the layout the upload takes, without GL. Every pixel of the
// result is read, so a size, stride or layout that disagrees with the
// buffer shows as an out-of-bounds read. A PNG file read without the image
// library must give what the image library gives for it, byte for byte.

#include <string.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "library/image_get.h"

ZEM_FUZZ_QUIET_SETUP()

namespace {

// Small enough that the largest conversion (four floats a pixel) stays far
// below the fuzzer's memory limit, large enough for every reader's paths.
constexpr uint32_t kMaxSide = 1024;

unsigned channels(uint32_t format) {
  switch (format) {
    case GL_LUMINANCE: return 1;
    case GL_BGR: case GL_RGB: return 3;
    default: return 4;
  }
}

// Sets every chunk's checksum right: a mutation then reaches the readers
// behind the check, which refuses nearly every changed image chunk.
void setChunkChecksums(std::vector<unsigned char> &png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || memcmp(png.data(), kSignature, 8) != 0) return;
  for (size_t at = 8; png.size() - at >= 12;) {
    size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
    if (length > png.size() - at - 12) return;
    uint32_t crc = 0xffffffffu;
    for (size_t i = at + 4; i < at + 8 + length; ++i) {
      crc ^= png[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

size_t rowBytes(const zem::image::DecodedFile &decoded) {
  return channels(decoded.format) * (decoded.depth == ZemImageColorDepth_8 ? 1 : 4) * size_t{decoded.width};
}

// Read without the image library (it owns no bitmap): the image library
// reads the same bytes to the same layout and pixels.
void compareWithImageLibrary(std::vector<unsigned char> &bytes, const zem::image::DecodedFile &plain) {
  zem::image::DecodedFile library;
  if (!zem::image::decodeFileWithImageLibrary(bytes.data(), bytes.size(), "fuzz", kMaxSide, library)) abort();
  if (library.format != plain.format || library.depth != plain.depth || library.width != plain.width ||
      library.height != plain.height) {
    abort();
  }
  for (uint32_t y = 0; y < plain.height; ++y) {
    if (memcmp(static_cast<const unsigned char *>(plain.pixels) + size_t{y} * plain.bytesPerRow,
               static_cast<const unsigned char *>(library.pixels) + size_t{y} * library.bytesPerRow,
               rowBytes(plain)) != 0) {
      abort();
    }
  }
  zem::image::releaseDecoded(library);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The decoder may read its buffer as writable; the fuzzer's is not.
  std::vector<unsigned char> bytes(data, data + size);
  // Half the inputs (by the length's last bit) keep their checksums as
  // they are, for the readers' own handling of wrong ones.
  if (size % 2) setChunkChecksums(bytes);
  zem::image::DecodedFile decoded;
  if (!zem::image::decodeFile(bytes.data(), bytes.size(), "fuzz", kMaxSide, decoded)) return 0;
  if (!decoded.pixels || decoded.width == 0 || decoded.height == 0 || decoded.width > kMaxSide ||
      decoded.height > kMaxSide) {
    abort();
  }
  size_t row = rowBytes(decoded);
  if (decoded.bytesPerRow < row) abort();
  const auto *pixels = static_cast<const unsigned char *>(decoded.pixels);
  unsigned sum = 0;
  for (uint32_t y = 0; y < decoded.height; ++y) {
    const unsigned char *line = pixels + static_cast<size_t>(y) * decoded.bytesPerRow;
    for (size_t x = 0; x < row; ++x) sum += line[x];
  }
  // Keeps the reads.
  volatile unsigned sink = sum;
  (void)sink;
  if (!decoded.bitmap) compareWithImageLibrary(bytes, decoded);
  zem::image::releaseDecoded(decoded);
  return 0;
}
