#pragma once
// Reading rendered images back pixel by pixel, and a shader of one fragment
// stage, for the image renderer, copy and filter tests (surfaceless EGL and
// the software rasteriser through shader_fixture.h).

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/heap.h"
#include "library/image.h"
#include "library/shader.h"
#include "tests/library/shader_fixture.h"

namespace zem::test {

// Holds a heap value (image, shader, blur object) for the length of a test.
template <typename T>
struct Held {
  T value;
  explicit Held(T made) : value(made) { ZemRetain(value); }
  ~Held() { ZemRelease(value); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  T operator->() const { return value; }
  operator T() const { return value; }
};

// The id of the surface that an image's shared JSON form names.
inline uint32_t surfaceIdOf(json_object *shared) {
  json_object *member = nullptr;
  json_object_object_get_ex(shared, "ioSurface", &member);
  return static_cast<uint32_t>(json_object_get_int64(member));
}

// Pixel (x, y) of the image's BGRA copy, row 0 at the bottom.
inline Pixel pixelAt(ZemImage image, uint32_t x, uint32_t y) {
  const unsigned char *bytes = ZemImage_getBuffer(image, GL_BGRA);
  if (!bytes) return {-1, -1, -1, -1};
  const unsigned char *p = bytes + 4 * (static_cast<size_t>(y) * image->pixelsWide + x);
  return {p[2], p[1], p[0], p[3]};
}

inline std::vector<Pixel> pixelsOf(ZemImage image) {
  std::vector<Pixel> pixels;
  for (uint32_t y = 0; y < image->pixelsHigh; ++y) {
    for (uint32_t x = 0; x < image->pixelsWide; ++x) pixels.push_back(pixelAt(image, x, y));
  }
  return pixels;
}

inline bool operator==(Pixel p, Pixel q) { return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a; }

// A shader of the default vertex stage and this fragment stage, for triangles.
inline ZemShader fragmentShader(const char *fragment) {
  ZemShader shader = ZemShader_make("test fragment");
  ZemShader_addSource(shader, ZemMesh_IndividualTriangles, nullptr, nullptr, fragment);
  return shader;
}

// How many times the process maps the shared surface of that id.
inline int surfaceMappings(uint32_t id) {
  char name[32];
  snprintf(name, sizeof name, "zem-surface-%08x", id);
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace zem::test
