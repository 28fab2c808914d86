#pragma once
// Points and rectangles: plain values of 32-bit floats, passed by value.

typedef struct ZemPoint2d {
  float x, y;
} ZemPoint2d;

typedef struct ZemPoint3d {
  float x, y, z;
} ZemPoint3d;

// Also a quaternion (x, y, z, w), w the scalar part, and every vertex of a mesh.
typedef struct ZemPoint4d {
  float x, y, z, w;
} ZemPoint4d;

// Centre x, centre y, width, height.
typedef struct ZemRectangle {
  ZemPoint2d center;
  ZemPoint2d size;
} ZemRectangle;
