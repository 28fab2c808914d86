#pragma once
// ZemImageColorDepth: the bits per channel of an image's texture, a 32-bit
// enumeration. Its GL internal formats are library/image_color_depth.h's.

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
