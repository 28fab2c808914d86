// Recycling through the GL pool once it has seen many distinct sizes (text
// images and meshes bring a new size per content), beside the same round
// trip through a pool that has seen none, in the same run and context.
//
// A round trip takes an object of one size from the pool, holds it and gives
// it back. "After" lines run after 10,000 other sizes were pooled and are
// still waiting there; the goal is within 2× of the fresh pool.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "framework/gl_context.h"
#include "framework/gl_pool.h"

namespace {

[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 0);

void textureRoundTrip(ZemGlContextRef context) {
  GLuint texture = ZemGlTexturePool_use(context, GL_RGBA8, 64, 64, GL_BGRA);
  ZemGlTexture_retain(texture, nullptr, nullptr);
  ZemGlTexture_release(GL_RGBA8, 64, 64, texture, GL_TEXTURE_2D);
}

void bufferRoundTrip(ZemGlContextRef context) {
  GLuint buffer = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, 4096);
  ZemGlPool_retain(buffer);
  ZemGlPool_release(context, ZemGlPool_ArrayBuffer, 4096, buffer);
}

// Leaves 10,000 textures and buffers of distinct sizes idle in the pool.
void poolManySizes() {
  static bool pooled = false;
  if (pooled) return;
  pooled = true;
  ZemGlContext_perform([](ZemGlContextRef context) {
    for (unsigned short width = 1; width <= 100; ++width) {
      for (unsigned short height = 1; height <= 100; ++height) {
        GLuint texture = ZemGlTexturePool_use(context, GL_RGBA8, width, height, GL_BGRA);
        ZemGlTexture_retain(texture, nullptr, nullptr);
        ZemGlTexture_release(GL_RGBA8, width, height, texture, GL_TEXTURE_2D);
        unsigned long size = 8192ul + width * 100ul + height;
        GLuint buffer = ZemGlPool_use(context, ZemGlPool_ElementArrayBuffer, size);
        ZemGlPool_retain(buffer);
        ZemGlPool_release(context, ZemGlPool_ElementArrayBuffer, size, buffer);
      }
    }
  });
}

template <void (*RoundTrip)(ZemGlContextRef)>
void run(benchmark::State &state) {
  ZemGlContext_perform([&](ZemGlContextRef context) {
    RoundTrip(context);  // the one object the loop recycles
    for (auto _ : state) RoundTrip(context);
  });
}

void BM_TextureRoundTripFreshPool(benchmark::State &state) { run<textureRoundTrip>(state); }
void BM_BufferRoundTripFreshPool(benchmark::State &state) { run<bufferRoundTrip>(state); }

void BM_TextureRoundTripAfter10kSizes(benchmark::State &state) {
  poolManySizes();
  run<textureRoundTrip>(state);
}

void BM_BufferRoundTripAfter10kSizes(benchmark::State &state) {
  poolManySizes();
  run<bufferRoundTrip>(state);
}

// The fresh pool runs first: what the others leave behind would fill it.
BENCHMARK(BM_TextureRoundTripFreshPool);
BENCHMARK(BM_BufferRoundTripFreshPool);
BENCHMARK(BM_TextureRoundTripAfter10kSizes);
BENCHMARK(BM_BufferRoundTripAfter10kSizes);

}  // namespace

BENCHMARK_MAIN();
