#include "library/image_copy.h"

#include <stdlib.h>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/heap.h"
#include "library/image_renderer.h"
#include "library/shader.h"
#include "platform/surface/surface.h"
#include "type/contract.h"
#include "type/real.h"

// Messages name the module as its users know it.
#define IMAGE_LOG(...) ZemLog("ZemImage.c", __LINE__, __func__, __VA_ARGS__)

namespace {

uint32_t sideOf(uint64_t pixels) { return static_cast<uint32_t>(pixels); }

// Renders a shader that the caller made for this drawing alone, then lets it go.
ZemImage renderOnce(ZemShader shader, uint32_t pixelsWide, uint32_t pixelsHigh, ZemImageColorDepth depth) {
  ZemShader_retain(shader);
  ZemImage image = ZemImageRenderer_render(shader, pixelsWide, pixelsHigh, depth);
  ZemShader_release(shader);
  return image;
}

// The shader that reads the image as it is, for its texture target; null
// (logged) for a target we can't sample.
ZemShader passthroughShaderFor(ZemImage image, bool flipVertically) {
  switch (image->glTextureTarget) {
    case GL_TEXTURE_2D: return ZemShader_makeUnlitAlphaPassthruImageShader(image, flipVertically);
    case GL_TEXTURE_RECTANGLE: return ZemShader_makeGlTextureRectangleAlphaPassthruShader(image, flipVertically);
    default: {
      char *name = ZemGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
      IMAGE_LOG("Error: Unknown glTextureTarget %s", name);
      free(name);
      return nullptr;
    }
  }
}

// A side of the drawn forms: false for one that is absent or 0 (no image),
// and for one no image can have (logged).
bool readSide(json_object *js, const char *key, uint32_t *side, bool quiet) {
  json_object *member = nullptr;
  *side = 0;
  if (!zem::type::readMember(js, key, &member)) return false;
  int64_t value = json_object_get_int64(member);
  if (value == 0) return false;
  if (value < 0 || value > UINT32_MAX) {
    if (!quiet) IMAGE_LOG("Error: An image can't be %lld pixels on a side (\"%s\").", static_cast<long long>(value), key);
    return false;
  }
  *side = static_cast<uint32_t>(value);
  return true;
}

// The surface id of the shared form, or 0 when it names none: ids are
// 32-bit, and a larger number must not name another surface by truncation.
uint32_t surfaceIdIn(json_object *js, int64_t *given) {
  json_object *member = nullptr;
  *given = 0;
  if (!zem::type::readMember(js, "ioSurface", &member)) return 0;
  *given = json_object_get_int64(member);
  return *given > 0 && *given <= UINT32_MAX ? static_cast<uint32_t>(*given) : 0;
}

// Inside a perform, with `texture` bound to GL_TEXTURE_RECTANGLE: opens the
// surface and copies its pixels into the texture. Null (logged, nothing left
// open) when there is no such surface, its size is not the one the JSON
// gives, or GL can't take the pixels.
zem::surface::Surface *loadSurface(uint32_t id, int64_t given, uint32_t pixelsWide, uint32_t pixelsHigh) {
  zem::surface::Surface *surface = id ? zem::surface::open(id) : nullptr;
  if (!surface) {
    IMAGE_LOG("Error: IOSurfaceLookup(%lld) failed.", static_cast<long long>(given));
    return nullptr;
  }
  // The upload reads as many pixels as the JSON says: never more than the
  // surface holds.
  uint32_t width = zem::surface::width(surface), height = zem::surface::height(surface);
  if (width != pixelsWide || height != pixelsHigh) {
    IMAGE_LOG("Error: The shared surface %lld is %ux%u pixels, not the %ux%u its JSON gives.",
              static_cast<long long>(given), width, height, pixelsWide, pixelsHigh);
    zem::surface::destroy(surface);
    return nullptr;
  }
  GLint alignment = 4, rowLength = 0, unpackBuffer = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  while (glGetError() != GL_NO_ERROR) {
  }
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
               GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, zem::surface::pixels(static_cast<const zem::surface::Surface *>(surface)));
  GLenum error = glGetError();
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  if (error != GL_NO_ERROR) {
    char *name = ZemGl_stringForConstant(error);
    IMAGE_LOG("Error in CGLTexImageIOSurface2D(): %s", name);
    free(name);
    zem::surface::destroy(surface);
    return nullptr;
  }
  return surface;
}

// The reader is done with the pixels: the writer may use the surface again.
void finishReading(zem::surface::Surface *surface) {
  ZemIoSurfacePool_signal(surface);
  zem::surface::destroy(surface);
}

ZemImage imageFromSurface(json_object *js, uint32_t pixelsWide, uint32_t pixelsHigh, float scaleFactor) {
  int64_t given = 0;
  uint32_t id = surfaceIdIn(js, &given);
  GLuint texture = 0;
  zem::surface::Surface *surface = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    surface = loadSurface(id, given, pixelsWide, pixelsHigh);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    if (!surface) {
      glDeleteTextures(1, &texture);
      texture = 0;
      return;
    }
    glFlush();
  });
  if (!surface) return nullptr;
  finishReading(surface);

  ZemImage wrapper = ZemImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, pixelsWide, pixelsHigh,
                                                                ZemImage_deleteImage, nullptr);
  ZemImage_retain(wrapper);
  ZemImage image = renderOnce(ZemShader_makeGlTextureRectangleShader(wrapper, 1), pixelsWide, pixelsHigh,
                              ZemImage_getColorDepth(wrapper));
  ZemImage_release(wrapper);
  if (image) image->scaleFactor = scaleFactor;
  return image;
}

}  // namespace

ZemImage ZemImage_makeColorImage(uint32_t pixelsWide, uint32_t pixelsHigh, ZemColor color) {
  if (pixelsWide == 0 || pixelsHigh == 0) return nullptr;
  return renderOnce(ZemShader_makeUnlitColorShader(color), pixelsWide, pixelsHigh, ZemImageColorDepth_8);
}

ZemImage ZemImage_makeCopy(ZemImage image, bool flipVertically) {
  if (!image) return nullptr;
  ZemShader shader = passthroughShaderFor(image, flipVertically);
  if (!shader) return nullptr;
  return renderOnce(shader, sideOf(image->pixelsWide), sideOf(image->pixelsHigh), ZemImage_getColorDepth(image));
}

ZemImage ZemImage_makeGlTextureRectangleCopy(ZemImage image) {
  if (!image) return nullptr;
  // A rectangle source is read by the rectangle shader: the 2D one would
  // sample nothing from it.
  ZemShader shader = image->glTextureTarget == GL_TEXTURE_RECTANGLE
                         ? ZemShader_makeGlTextureRectangleShader(image, 1)
                         : ZemShader_makeUnlitImageShader(image, 1);
  ZemImageColorDepth depth = ZemImage_getColorDepth(image);
  uint32_t width = sideOf(image->pixelsWide), height = sideOf(image->pixelsHigh);
  ZemShader_retain(shader);
  GLuint texture = ZemImageRenderer_draw_internal(shader, width, height, depth, false, true, 0);
  ZemShader_release(shader);
  if (!texture) return nullptr;
  // Described by what the texture is: the drawing makes RGBA of the depth.
  return ZemImage_makeClientOwnedGlTextureRectangle(texture, ZemImageColorDepth_getGlInternalFormat(GL_BGRA, depth),
                                                    width, height, ZemImage_deleteImage, nullptr);
}

void ZemImage_deleteImage(ZemGlTextureFreeRecord *texture) {
  if (!texture) return;
  GLuint name = texture->glTextureName;
  ZemGlContext_perform([name](ZemGlContextRef) { glDeleteTextures(1, &name); });
}

json_object *ZemImage_getInterprocessJson(ZemImage image) {
  if (!image) return nullptr;
  ZemShader shader = passthroughShaderFor(image, false);
  if (!shader) return nullptr;
  ZemShader_retain(shader);
  uint32_t id = ZemImageRenderer_draw_internal(shader, sideOf(image->pixelsWide), sideOf(image->pixelsHigh),
                                               ZemImageColorDepth_8, true, false, 0);
  ZemShader_release(shader);
  if (!id) {
    IMAGE_LOG("Error: Couldn't draw the %lux%lu image into a shared surface.",
              static_cast<unsigned long>(image->pixelsWide), static_cast<unsigned long>(image->pixelsHigh));
    return nullptr;
  }
  json_object *js = json_object_new_object();
  zem::type::addMember(js, "ioSurface", json_object_new_int64(id));
  zem::type::addMember(js, "pixelsWide", json_object_new_int64(static_cast<int64_t>(image->pixelsWide)));
  zem::type::addMember(js, "pixelsHigh", json_object_new_int64(static_cast<int64_t>(image->pixelsHigh)));
  zem::type::addMember(js, "scaleFactor", ZemReal_getJson(image->scaleFactor));
  return js;
}

char *ZemImage_getInterprocessString(ZemImage image) {
  return zem::type::getString(image, ZemImage_getInterprocessJson);
}

GLuint ZemImage_resolveInterprocessJsonUsingTextureProvider(json_object *js, const ZemImageTextureProvider &provider,
                                                            uint32_t *outPixelsWide, uint32_t *outPixelsHigh,
                                                            zem::surface::Surface **outSurface) {
  uint32_t width = 0, height = 0;
  readSide(js, "pixelsWide", &width, true);
  readSide(js, "pixelsHigh", &height, true);
  if (outPixelsWide) *outPixelsWide = width;
  if (outPixelsHigh) *outPixelsHigh = height;
  if (outSurface) *outSurface = nullptr;
  GLuint texture = provider ? provider(width, height) : 0;
  if (!texture) return 0;
  int64_t given = 0;
  uint32_t id = surfaceIdIn(js, &given);
  zem::surface::Surface *surface = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef) {
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    surface = loadSurface(id, given, width, height);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    if (surface) glFlush();
  });
  if (!surface) return 0;
  if (outSurface) {
    *outSurface = surface;
  } else {
    finishReading(surface);
  }
  return texture;
}

ZemImage zem::image::makeFromDrawnJson(json_object *js) {
  uint32_t pixelsWide = 0, pixelsHigh = 0;
  bool hasWidth = readSide(js, "pixelsWide", &pixelsWide, false);
  bool hasHeight = readSide(js, "pixelsHigh", &pixelsHigh, false);
  if (!hasWidth || !hasHeight) return nullptr;
  json_object *member = nullptr;
  if (zem::type::readMember(js, "color", &member)) {
    return ZemImage_makeColorImage(pixelsWide, pixelsHigh, ZemColor_makeFromJson(member));
  }
  if (!zem::type::readMember(js, "ioSurface", &member)) return nullptr;
  float scaleFactor = 1;
  if (zem::type::readMember(js, "scaleFactor", &member) && member) scaleFactor = static_cast<float>(zem::type::jsonDouble(member));
  return imageFromSurface(js, pixelsWide, pixelsHigh, scaleFactor);
}

// The image type reads its drawn forms through this library. Every program
// that links the library has the reader: the library's link interface names
// this symbol (library/CMakeLists.txt), which brings this file in.
extern "C" const bool zemImageDrawnJsonReaderRegistered = [] {
  zem::image::setDrawnJsonReader(&zem::image::makeFromDrawnJson);
  return true;
}();
