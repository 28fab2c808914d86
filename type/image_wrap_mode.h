#pragma once
// ZemImageWrapMode: what an image's texture shows outside its edges, a 32-bit
// enumeration.

typedef enum {
  ZemImageWrapMode_None = 0,
  ZemImageWrapMode_ClampEdgePixels = 1,
  ZemImageWrapMode_Repeat = 2,
  ZemImageWrapMode_MirroredRepeat = 3,
} ZemImageWrapMode;
