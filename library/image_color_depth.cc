/*
 * Picks the OpenGL internal format of a texture from the layout of its pixels and the wanted
 * depth. Integer formats serve 8 bits and float formats serve 16 and 32, so GL_BGRA at
 * ZemImageColorDepth_16 gives GL_RGBA16F_ARB.
 */
#include "library/image_color_depth.h"

#include <epoxy/gl.h>
#include <stdlib.h>

#include "framework/app.h"
#include "framework/gl_pool.h"

uint32_t ZemImageColorDepth_getGlInternalFormat(uint32_t baseFormat, ZemImageColorDepth imageColorDepth) {
  auto byDepth = [imageColorDepth](uint32_t eight, uint32_t sixteen, uint32_t thirtyTwo) {
    return imageColorDepth == ZemImageColorDepth_16 ? sixteen : imageColorDepth == ZemImageColorDepth_32 ? thirtyTwo : eight;
  };
  switch (baseFormat) {
    case GL_RGB:
    case GL_BGR:
    // YCbCr pixels carry no alpha, so they share the three-channel formats.
    case GL_YCBCR_422_APPLE:
      return byDepth(GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB);
    case GL_RGBA:
    case GL_BGRA:
      return byDepth(GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB);
    case GL_LUMINANCE:
      return byDepth(GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB);
    case GL_LUMINANCE_ALPHA:
      return byDepth(GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB);
    default: {
      // The name is a heap string that belongs to this function, so it is freed once logged.
      char *name = ZemGl_stringForConstant(baseFormat);
      // The place names the module as its log lines always have, so that
      // filters written against them keep matching.
      ZemLog("ZemImageColorDepth.c", 88, "ZemImageColorDepth_getGlInternalFormat", "Error: Unknown baseFormat %x (%s)",
             baseFormat, name);
      free(name);
      return GL_RGB;
    }
  }
}
