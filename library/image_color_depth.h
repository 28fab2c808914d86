#pragma once
// The GL side of ZemImageColorDepth: the enumeration itself is a plain type
// (type/image_color_depth.h), which lists and descriptors use without GL.

#include <stdint.h>

#include "type/image_color_depth.h"

#ifdef __cplusplus
extern "C" {
#endif

// The texture internal format for pixels of a GL base format at a colour
// depth (8-bit for any depth not listed); an unknown base format is logged
// and gives GL_RGB.
uint32_t ZemImageColorDepth_getGlInternalFormat(uint32_t baseFormat, ZemImageColorDepth imageColorDepth);

#ifdef __cplusplus
}
#endif
