#pragma once
// ZemImageColorDepth: the bits per channel of an image's texture, a 32-bit
// enumeration.

#include <stdint.h>

typedef enum
#ifdef __cplusplus
    : int32_t  // every 32-bit value is a value of the type, known or not
#endif
{
  ZemImageColorDepth_8 = 0,
  ZemImageColorDepth_16 = 1,
  ZemImageColorDepth_32 = 2,
} ZemImageColorDepth;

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
