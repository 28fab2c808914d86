#pragma once
// Images from URLs: the bytes are fetched (type/url_fetch.h), decoded from
// memory with FreeImage (plain 8-bit PNG files with Cairo's reader), converted to a layout GL takes directly (8-bit
// luminance, BGR or premultiplied BGRA; float luminance, RGB or
// premultiplied RGBA for deeper images) and uploaded as a new image whose
// scale factor comes from an "@Nx" marker before the file's extension.
//
// PNG, JPEG, GIF, BMP, WebP and TIFF files are read; JPEG images are turned
// upright by their EXIF orientation. Images wider or taller than the GL
// maximum texture size, or whose decoded pixels would take more than 128 MB,
// are refused, where the format allows from the header alone, before any
// pixel is decoded.

#include "library/image.h"
#include "type/text.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new image (not retained), or null after logging why.
ZemImage ZemImage_get(const char *url);
// Image pixels per point for the file a URL names: N for a name ending in
// "@Nx" (N from 1 to 9) before its extension, else 1.
float ZemImage_getScaleFactor(const char *url);

#ifdef __cplusplus
}

#include <string>

namespace zem::image {
// An image file's pixels, decoded and converted as ZemImage_get uploads
// them, rows bottom first; `bitmap` (the image library's) or `surface`
// (Cairo's) owns them (releaseDecoded frees it).
struct DecodedFile {
  void *pixels = nullptr;
  uint32_t format = 0;  // GL_LUMINANCE, GL_BGR, GL_BGRA, GL_RGB or GL_RGBA
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerRow = 0;
  ZemImageColorDepth depth = ZemImageColorDepth_8;
  void *bitmap = nullptr;
  void *surface = nullptr;
};
// Decodes `size` bytes of a file named `name` (already quoted for the log)
// in memory, refusing images wider or taller than `maxSide` or too large
// decoded; false after logging why. The bytes stay the caller's.
bool decodeFile(unsigned char *data, uint64_t size, const std::string &name, uint32_t maxSide, DecodedFile &decoded);
// The same with the image library for every file, plain 8-bit PNG files
// too (which decodeFile reads without loading it, to the same pixels).
bool decodeFileWithImageLibrary(unsigned char *data, uint64_t size, const std::string &name, uint32_t maxSide,
                                DecodedFile &decoded);
void releaseDecoded(DecodedFile &decoded);
}  // namespace zem::image
#endif
