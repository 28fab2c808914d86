// Uploading and reading back a 1024×768 RGBA image through the image type,
// side by side with the bare GL calls it wraps, in the same shared context.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "bench/first_use.h"
#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "library/image.h"

namespace {

// Times four loops over one 3 MB block of pixels: upload and read-back through ZemImage, and the
// same two by direct GL calls. The GL calls run inside ZemGlContext_perform, and what a loop
// reuses (the pixels, a texture name) is set up before it and so stays out of the timing. Both
// upload loops end each round with glFinish, so their figures cover the finished transfer and not
// only its queuing.
constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;

// Runs during static initialisation, so the variable is in place before main first touches GL. The
// last argument, 0, keeps a value that the environment already holds.
[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 0);

// Filled on the first call, which comes before a timed loop. Byte i holds i * 31 modulo 256, so
// byte 9 is 279 - 256 = 23.
std::vector<unsigned char> &sourcePixels() {
  static std::vector<unsigned char> pixels = [] {
    std::vector<unsigned char> p(size_t{kWidth} * kHeight * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i * 31);
    return p;
  }();
  return pixels;
}

// The source stays the benchmark's: the image "frees" it by doing nothing.
const ZemImageFreeBlock keepPixels = [](void *) {};

void BM_ImageUpload(benchmark::State &state) {
  unsigned char *pixels = sourcePixels().data();
  for (auto _ : state) {
    ZemImage image = ZemImage_makeFromBuffer(pixels, GL_RGBA, kWidth, kHeight, ZemImageColorDepth_8, keepPixels);
    ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
    ZemImage_retain(image);
    ZemImage_release(image);
  }
  // The cast comes first so that the product is computed in 64 bits: at 3,145,728 bytes a round,
  // 683 rounds already pass the range of a signed 32-bit integer.
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_ImageUpload)->Unit(benchmark::kMillisecond);

void BM_RawUpload(benchmark::State &state) {
  unsigned char *pixels = sourcePixels().data();
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef) { glGenTextures(1, &texture); });
  for (auto _ : state) {
    ZemGlContext_perform([&](ZemGlContextRef) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
      glBindTexture(GL_TEXTURE_2D, 0);
      glFinish();
    });
  }
  ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &texture); });
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_RawUpload)->Unit(benchmark::kMillisecond);

// The caller owns the returned texture and deletes it in the shared context.
GLuint uploadedTexture() {
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, sourcePixels().data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  return texture;
}

void BM_ImageReadBack(benchmark::State &state) {
  GLuint texture = uploadedTexture();
  for (auto _ : state) {
    // A new wrapper each time, so that the read is not served from its cache.
    ZemImage image = ZemImage_makeClientOwned(texture, GL_RGBA, kWidth, kHeight, [](ZemGlTextureFreeRecord *) {}, nullptr);
    ZemImage_retain(image);
    benchmark::DoNotOptimize(ZemImage_getBuffer(image, GL_RGBA));
    ZemImage_release(image);
  }
  ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &texture); });
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_ImageReadBack)->Unit(benchmark::kMillisecond);

void BM_RawReadBack(benchmark::State &state) {
  GLuint texture = uploadedTexture();
  for (auto _ : state) {
    auto *buffer = static_cast<unsigned char *>(malloc(size_t{kWidth} * kHeight * 4));
    ZemGlContext_perform([&](ZemGlContextRef) {
      glBindTexture(GL_TEXTURE_2D, texture);
      // Returns once the pixels are in client memory, so no glFinish is needed here.
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
      glBindTexture(GL_TEXTURE_2D, 0);
    });
    benchmark::DoNotOptimize(buffer);
    free(buffer);
  }
  ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &texture); });
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_RawReadBack)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return runBenchmarksAfterFirstUse(argc, argv); }
