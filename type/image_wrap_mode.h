#pragma once
// ZemImageWrapMode: what an image's texture shows outside its edges, a 32-bit
// enumeration.

#include <stdint.h>

typedef enum
#ifdef __cplusplus
    : int32_t  // every 32-bit value is a value of the type, known or not
#endif
{
  ZemImageWrapMode_None = 0,
  ZemImageWrapMode_ClampEdgePixels = 1,
  ZemImageWrapMode_Repeat = 2,
  ZemImageWrapMode_MirroredRepeat = 3,
} ZemImageWrapMode;
