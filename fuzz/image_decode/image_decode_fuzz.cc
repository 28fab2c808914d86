// Image files as a URL delivers their bytes: decoded from memory and
// converted to the layout the upload takes, without GL. Every pixel of the
// result is read, so a size, stride or layout that disagrees with the
// buffer shows as an out-of-bounds read.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The decoder may read its buffer as writable; the fuzzer's is not.
  std::vector<unsigned char> bytes(data, data + size);
  zem::image::DecodedFile decoded;
  if (!zem::image::decodeFile(bytes.data(), bytes.size(), "fuzz", kMaxSide, decoded)) return 0;
  if (!decoded.pixels || decoded.width == 0 || decoded.height == 0 || decoded.width > kMaxSide ||
      decoded.height > kMaxSide) {
    abort();
  }
  size_t bytesPerPixel = channels(decoded.format) * (decoded.depth == ZemImageColorDepth_8 ? 1 : 4);
  size_t row = bytesPerPixel * decoded.width;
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
  zem::image::releaseDecoded(decoded);
  return 0;
}
