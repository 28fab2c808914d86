#pragma once
// Images that are drawn: a solid colour, a copy (optionally flipped), a copy
// into a rectangle texture, and the form that carries an image to another
// process of ours through a shared surface, with its readers.
//
// A reader of the shared form gets the pixels as they were when the writer
// handed the surface out: the reader copies them into its own texture and
// tells the writer it is done, so the image it makes is not a live view of
// the writer's surface.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "framework/gl_pool.h"
#include "library/image.h"
#include "type/color.h"

#ifdef __cplusplus
#include <functional>

namespace zem::surface {
class Surface;
}

// Gives the caller's GL_TEXTURE_RECTANGLE texture for an image of that size
// (0 for none).
typedef std::function<GLuint(uint32_t pixelsWide, uint32_t pixelsHigh)> ZemImageTextureProvider;

extern "C" {

// A new 8-bit image of one colour; null when a size is 0 or too large.
ZemImage ZemImage_makeColorImage(uint32_t pixelsWide, uint32_t pixelsHigh, ZemColor color);
// A new 2D image of the image's size and colour depth with the same pixels
// (rows in reverse order when flipped), scale factor 1; null for a null
// image or a texture target other than 2D and rectangle (logged).
ZemImage ZemImage_makeCopy(ZemImage image, bool flipVertically);
// A new image of a GL_TEXTURE_RECTANGLE texture of its own with the image's
// pixels; the texture is deleted with the image.
ZemImage ZemImage_makeGlTextureRectangleCopy(ZemImage image);
// The free callback of rectangle copies: deletes the texture.
void ZemImage_deleteImage(ZemGlTextureFreeRecord *texture);

// {"ioSurface": id, "pixelsWide", "pixelsHigh", "scaleFactor"}: the image
// drawn into a pooled shared surface that stays in use until the reader
// signals it. JSON null for a null image, or when the drawing fails (logged).
json_object *ZemImage_getInterprocessJson(ZemImage image);
// That JSON as compact text ("null" for a null image); the caller frees it.
char *ZemImage_getInterprocessString(ZemImage image);
// Reads the size and surface of the shared form into the provider's texture
// and returns the texture's name; on success *outSurface holds the opened
// surface, which the caller signals (ZemIoSurfacePool_signal) and closes
// (zem::surface::destroy). 0, with *outSurface null, when the provider gives
// no texture or the surface can't be opened or doesn't have the JSON's size
// (logged); the provider's texture stays the caller's either way.
GLuint ZemImage_resolveInterprocessJsonUsingTextureProvider(json_object *js, const ZemImageTextureProvider &provider,
                                                            uint32_t *outPixelsWide, uint32_t *outPixelsHigh,
                                                            zem::surface::Surface **outSurface);

}  // extern "C"

namespace zem::image {
// The image of the colour form {"pixelsWide", "pixelsHigh", "color"} or the
// shared form {"ioSurface", "pixelsWide", "pixelsHigh", "scaleFactor"}; null
// for anything else, for a size of 0, and for sizes or surfaces that can't be
// read (logged). ZemImage_makeFromJson hands JSON without "pointer" here.
ZemImage makeFromDrawnJson(json_object *js);
}  // namespace zem::image
#endif
