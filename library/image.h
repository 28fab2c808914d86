#pragma once
// ZemImage: a reference-counted handle to one GL texture of the shared
// context, with its target, internal format, size in pixels and scale factor
// (image pixels per point).
//
// Textures come from the GL pool and go back to it when the image is freed;
// a client-owned texture goes back to its owner's free callback instead. An
// image keeps the CPU copies of its pixels it has been asked for, one per
// pixel format, read back once and freed with it. An image is immutable once
// made, but for its scale factor (set by its maker), its wrap mode and that
// cache.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "framework/gl_pool.h"
#include "library/image_color_depth.h"
#include "type/image_wrap_mode.h"
#include "type/list/list.h"
#include "type/point.h"

#ifdef __cplusplus
#include <functional>
#endif

typedef struct ZemImageRecord {
  uint32_t glTextureName;
  uint32_t glInternalFormat;
  uint64_t glTextureTarget;  // GL_TEXTURE_2D, or GL_TEXTURE_RECTANGLE for client-owned rectangles
  uint64_t pixelsWide;       // never 0
  uint64_t pixelsHigh;       // never 0
  float scaleFactor;
  void *freeCallbackContext;  // a client-owned texture's owner context
  // The CPU-copy cache, made on first use: a serial queue guarding a JSON
  // object with one member per pixel format read.
  int64_t cpuQueueInitialized;
  void *cpuQueue;
  json_object *cpuData;
  // Contents drawn on first use (ZemImage_makeDrawnOnFirstUse), or null.
  // Until they are drawn glTextureName is 0: read it through
  // ZemImage_getGlTextureName.
  void *pendingContents;
} *ZemImage;
ZEM_LIST_DECLARE(ZemImage)

#ifdef __cplusplus
// Takes the pixels handed to ZemImage_makeFromBuffer… back and frees them.
typedef std::function<void(void *pixels)> ZemImageFreeBlock;

extern "C" {

// ---- Makers (each returns a new image nobody holds yet, or null) -------------------

// Wraps a pooled texture; null when either size is 0.
ZemImage ZemImage_make(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide, uint64_t pixelsHigh);
// Wraps a texture its owner takes back through `freeCallback` once the last
// holder lets go; a null callback is an error.
ZemImage ZemImage_makeClientOwned(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide,
                                  uint64_t pixelsHigh, ZemGlTextureFreeCallback freeCallback,
                                  void *freeCallbackContext);
ZemImage ZemImage_makeClientOwnedGlTextureRectangle(uint32_t glTextureName, uint32_t glInternalFormat,
                                                    uint64_t pixelsWide, uint64_t pixelsHigh,
                                                    ZemGlTextureFreeCallback freeCallback,
                                                    void *freeCallbackContext);
// Uploads client pixels of a GL pixel format (8-bit bytes, or 32-bit floats
// for 16- and 32-bit depths) and takes them over: they become the image's
// CPU copy in that format, freed by `freeCallback` with the image. On failure
// the pixels stay the caller's. Sides are at most the GL context's maximum
// texture size (zem::image::maxTextureSize).
ZemImage ZemImage_makeFromBuffer(void *pixels, uint32_t format, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 ZemImageColorDepth imageColorDepth, const ZemImageFreeBlock &freeCallback);
// `bytesPerRow` 0 means packed rows; rows padded to a multiple of 4 bytes
// (as image decoders lay them out) and rows of whole pixels longer than the
// image are taken too.
ZemImage ZemImage_makeFromBufferWithStride(void *pixels, uint32_t format, uint32_t pixelsWide, uint32_t pixelsHigh,
                                           uint32_t bytesPerRow, ZemImageColorDepth imageColorDepth,
                                           const ZemImageFreeBlock &freeCallback);

// An image whose texture is drawn only when something first uses it (its
// texture name, pixels or wrap mode), for renders whose pixels are seldom
// read. `draw` runs once, inside the shared GL context, and returns a pooled
// texture of the format and size with the contents (0 on failure, logged);
// `freeContext` lets go of `context` once it has run, or with the image if it
// never does. Null when either size is 0.
ZemImage ZemImage_makeDrawnOnFirstUse(uint32_t glInternalFormat, uint64_t pixelsWide, uint64_t pixelsHigh,
                                      uint32_t (*draw)(void *context), void (*freeContext)(void *context),
                                      void *context);

// ---- Queries and settings ---------------------------------------------------------------

// The image's texture, drawn first if its contents are still to be drawn;
// 0 for no image or when they could not be drawn.
uint32_t ZemImage_getGlTextureName(ZemImage image);
// Whether the image's contents are still to be drawn on first use.
bool ZemImage_isStillToBeDrawn(ZemImage image);

// The image's CPU copy in a pixel format (GL_BGRA, GL_RGBA, GL_LUMINANCE,
// GL_LUMINANCE_ALPHA, GL_R16, GL_RGBA16I_EXT, GL_RGBA16F_ARB, GL_RGBA32F_ARB,
// GL_DEPTH_COMPONENT16), owned by the image; null on failure (logged).
const unsigned char *ZemImage_getBuffer(ZemImage image, uint32_t requestedFormat);
ZemImageWrapMode ZemImage_getWrapMode(ZemImage image);
void ZemImage_setWrapMode(ZemImage image, ZemImageWrapMode wrapMode);
ZemImageColorDepth ZemImage_getColorDepth(ZemImage image);
// Byte by byte within the tolerance; a 4-channel image and a 1-channel one
// compare each colour channel with the intensity.
bool ZemImage_areEqualWithinTolerance(ZemImage a, ZemImage b, unsigned char tolerance);
bool ZemImage_areEqual(ZemImage a, ZemImage b);
bool ZemImage_isEmpty(ZemImage image);
bool ZemImage_isPopulated(ZemImage image);
// Centred at the origin, 2 wide, as high as the image's aspect says.
ZemRectangle ZemImage_getRectangle(ZemImage image);

// ---- Type functions -------------------------------------------------------------------------

// {"pointer": handle}: the handle this process gave the image in its JSON
// form (never an address, and never given twice), so only a live image of
// this process is read; any other handle is logged and gives null. The image
// read is lent to the calling thread (framework/heap.h): it reads as a new
// value that nobody holds, retained to keep it and released to drop it, and no
// other thread's release frees it before then.
ZemImage ZemImage_makeFromJson(json_object *js);
json_object *ZemImage_getJson(ZemImage image);
ZemImage ZemImage_makeFromString(const char *text);
char *ZemImage_getString(ZemImage image);
char *ZemImage_getSummary(ZemImage image);
void ZemImage_retain(ZemImage image);
void ZemImage_release(ZemImage image);

// The heap service's deallocator of an image; never called directly.
void ZemImage_free(ZemImage image);

}  // extern "C"

namespace zem::image {
// GL_MAX_TEXTURE_SIZE of the shared context, asked once; 65535 (the most the
// texture pool sizes) when there is no GL to ask.
uint32_t maxTextureSize();

// Reads the drawn forms of an image's JSON (a colour, a shared surface),
// which take GL: the image library registers its reader, so that this type
// builds and runs without GL. Until one is registered those forms read as
// null.
using DrawnJsonReader = ZemImage (*)(json_object *js);
void setDrawnJsonReader(DrawnJsonReader reader);
}  // namespace zem::image
#endif
