// The image renderer, copies, the shared form and the filters, each beside
// bare GL doing the same work in the same shared context: a framebuffer and
// one triangle, a read-back and an upload, a plain copy.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/first_use.h"
#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/heap.h"
#include "library/image.h"
#include "library/image_copy.h"
#include "library/image_filter.h"
#include "library/image_renderer.h"
#include "library/shader.h"

namespace {

// Times drawing, copying, a JSON round trip and filtering, each pass ending in glFinish so that
// the time covers completed GPU work, not just the queuing of commands. Library benchmarks make a
// new image per pass and drop it through finishAndDrop; the bare ones reuse one target made before
// the loop. Sources come from heldImage with one hold, which the benchmark gives back. The
// platform variable is set while globals are initialized, and a value already in the environment
// wins.
[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 0);

constexpr uint32_t kWide = 1920, kHigh = 1080;

void finish() {
  ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
}

// Waits for the drawing of a new image, then lets it go back to the pool.
void finishAndDrop(ZemImage image) {
  // The wait comes first, so the pass includes the drawing. A new image comes without a hold, so
  // the retain and release take its count up to one and back to zero, which drops it.
  finish();
  ZemImage_retain(image);
  ZemImage_release(image);
}

// Makes a source image with varied pixels and one hold, which the caller must give back with
// ZemImage_release.
ZemImage heldImage(uint32_t width, uint32_t height) {
  auto *bytes = static_cast<unsigned char *>(malloc(size_t{width} * height * 4));
  // Since 31 is odd, the bytes run through all 256 values before repeating: index 8 gives 248,
  // index 9 gives 279, stored as 23.
  for (size_t i = 0; i < size_t{width} * height * 4; ++i) bytes[i] = static_cast<unsigned char>(i * 31);
  // The image takes the buffer over along with the callback that frees it, so nothing here may
  // free the bytes.
  ZemImage image = ZemImage_makeFromBuffer(bytes, GL_BGRA, width, height, ZemImageColorDepth_8,
                                           [](void *pixels) { free(pixels); });
  ZemImage_retain(image);
  return image;
}

// ---- The baseline: a framebuffer, a program and one triangle ------------------------------------

const char kRawVertex[] = R"(#version 120
attribute vec4 position;
varying vec2 uv;
void main()
{
  uv = position.xy * 0.5 + 0.5;
  gl_Position = position;
}
)";
const char kRawColor[] = "#version 120\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";
// The sampler uniform is never set, so it keeps its initial 0 and reads texture unit 0; draw
// relies on that unit being active when it binds the source.
const char kRawSample[] =
    "#version 120\nuniform sampler2D texture;\nvarying vec2 uv;\nvoid main() { gl_FragColor = texture2D(texture, uv); }\n";

// Holds the GL objects of one bare draw. The constructor makes them once, so that draw repeats
// only the work of a frame, and the destructor deletes them after the timed loop.
struct RawDraw {
  GLuint program = 0, framebuffer = 0, texture = 0, vertexArray = 0, buffer = 0;

  RawDraw(const char *fragment, uint32_t width, uint32_t height) {
    ZemGlContext_perform([&](ZemGlContextRef) {
      auto compile = [](GLenum type, const char *source) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
      };
      program = glCreateProgram();
      glAttachShader(program, compile(GL_VERTEX_SHADER, kRawVertex));
      glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
      // A location binding takes effect only at the next link, so it must precede glLinkProgram;
      // the attribute setup below relies on position being 0.
      glBindAttribLocation(program, 0, "position");
      glLinkProgram(program);
      // Corners as x, y, z, w: (-1,-1), (3,-1) and (-1,3). The long edge passes through (1,1), so
      // one triangle covers the whole viewport, and uv, which reaches 2 at the far corners, spans
      // 0 to 1 inside it.
      const float triangle[12] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
      glGenVertexArrays(1, &vertexArray);
      glBindVertexArray(vertexArray);
      glGenBuffers(1, &buffer);
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
      glEnableVertexAttribArray(0);
      // Records the currently bound buffer in the vertex array, so the buffer must still be bound
      // here and may be unbound afterwards. The stride of 16 bytes is four floats.
      glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_BGRA,
                   GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
      glGenFramebuffers(1, &framebuffer);
    });
  }

  // Draws into the held texture and waits for the result. Width and height should be those given
  // to the constructor, since they set the viewport; source is the texture to sample, or 0 for a
  // program that samples none.
  void draw(uint32_t width, uint32_t height, GLuint source) {
    ZemGlContext_perform([&](ZemGlContextRef context) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glUseProgram(program);
      glBindTexture(GL_TEXTURE_2D, source);
      glBindVertexArray(vertexArray);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindVertexArray(0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glUseProgram(0);
      // Shader activation keeps track of the current program.
      ZemShader_resetContext(context);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glFinish();
    });
  }

  ~RawDraw() {
    ZemGlContext_perform([&](ZemGlContextRef) {
      glDeleteProgram(program);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteTextures(1, &texture);
      glDeleteVertexArrays(1, &vertexArray);
      glDeleteBuffers(1, &buffer);
    });
  }
};

// ---- Rendering and copying at 1920 × 1080 ----------------------------------------------------------

void BM_Render(benchmark::State &state) {
  ZemShader shader = ZemShader_makeUnlitColorShader(ZemColor_makeWithRGBA(1, 0, 0, 1));
  ZemShader_retain(shader);
  for (auto _ : state) {
    // Each pass gets a new image, whereas the bare version draws into the same texture again, so
    // the difference includes making and dropping the image.
    ZemImage image = ZemImageRenderer_render(shader, kWide, kHigh, ZemImageColorDepth_8);
    finishAndDrop(image);
  }
  ZemShader_release(shader);
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

void BM_RawRender(benchmark::State &state) {
  RawDraw raw(kRawColor, kWide, kHigh);
  for (auto _ : state) raw.draw(kWide, kHigh, 0);
}
BENCHMARK(BM_RawRender)->Unit(benchmark::kMillisecond);

void BM_Copy(benchmark::State &state) {
  ZemImage source = heldImage(kWide, kHigh);
  for (auto _ : state) {
    ZemImage copy = ZemImage_makeCopy(source, false);
    finishAndDrop(copy);
  }
  ZemImage_release(source);
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

void BM_RawCopy(benchmark::State &state) {
  ZemImage source = heldImage(kWide, kHigh);
  RawDraw raw(kRawSample, kWide, kHigh);
  // Source and target have the same size, so each pixel samples the centre of its own texel: the
  // leftmost reads at 0.5 / 1920.
  for (auto _ : state) raw.draw(kWide, kHigh, source->glTextureName);
  ZemImage_release(source);
}
BENCHMARK(BM_RawCopy)->Unit(benchmark::kMillisecond);

// ---- The shared form: written, then read back ---------------------------------------------------

void BM_ShareWriteAndRead(benchmark::State &state) {
  ZemImage source = heldImage(kWide, kHigh);
  for (auto _ : state) {
    json_object *js = ZemImage_getInterprocessJson(source);
    ZemImage read = ZemImage_makeFromJson(js);
    finishAndDrop(read);
    json_object_put(js);
  }
  ZemImage_release(source);
  // Starting from int64_t keeps the whole product 64 bits wide; at 8,294,400 bytes per pass, 32
  // bits would wrap at pass 518.
  state.SetBytesProcessed(int64_t(state.iterations()) * kWide * kHigh * 4);
}
BENCHMARK(BM_ShareWriteAndRead)->Unit(benchmark::kMillisecond);

void BM_RawShareWriteAndRead(benchmark::State &state) {
  ZemImage source = heldImage(kWide, kHigh);
  size_t bytes = size_t{kWide} * kHigh * 4;
  std::vector<unsigned char> readBack(bytes), shared(bytes);
  GLuint target = 0;
  ZemGlContext_perform([&](ZemGlContextRef) {
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWide, kHigh, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  for (auto _ : state) {
    ZemGlContext_perform([&](ZemGlContextRef) {
      glBindTexture(GL_TEXTURE_2D, source->glTextureName);
      // At four bytes per pixel, rows need no padding under GL's default pack alignment of 4, so
      // the image fills readBack exactly.
      glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, readBack.data());
      memcpy(shared.data(), readBack.data(), bytes);
      glBindTexture(GL_TEXTURE_2D, target);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWide, kHigh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, shared.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      glFinish();
    });
  }
  ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &target); });
  ZemImage_release(source);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWide * kHigh * 4);
}
BENCHMARK(BM_RawShareWriteAndRead)->Unit(benchmark::kMillisecond);

// ---- Filters on 512 × 512 ----------------------------------------------------------------------

void BM_GaussianBlur(benchmark::State &state) {
  ZemImage source = heldImage(512, 512);
  ZemImageBlur blur = ZemImageBlur_make();
  ZemRetain(blur);
  for (auto _ : state) {
    ZemImage blurred = ZemImageBlur_blur(blur, source, nullptr, ZemImageBlurShape_Gaussian, false,
                                         static_cast<double>(state.range(0)), 1);
    finishAndDrop(blurred);
  }
  ZemRelease(blur);
  ZemImage_release(source);
}
BENCHMARK(BM_GaussianBlur)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_MapColors(benchmark::State &state) {
  ZemImage source = heldImage(512, 512);
  ZemList_ZemColor colors = ZemListCreate_ZemColor();
  ZemList_ZemColor_retain(colors);
  ZemListAppendValue_ZemColor(colors, ZemColor_makeWithRGBA(0, 0, 0, 1));
  ZemListAppendValue_ZemColor(colors, ZemColor_makeWithRGBA(1, 0.5, 0, 1));
  for (auto _ : state) {
    ZemImage mapped = ZemImage_mapColors(source, colors, 1);
    finishAndDrop(mapped);
  }
  ZemList_ZemColor_release(colors);
  ZemImage_release(source);
}
BENCHMARK(BM_MapColors)->Unit(benchmark::kMillisecond);

// The copy at the filters' size, a yardstick for how much of a filter's time goes to producing any
// new image of 512 by 512.
void BM_PlainCopy512(benchmark::State &state) {
  ZemImage source = heldImage(512, 512);
  for (auto _ : state) {
    ZemImage copy = ZemImage_makeCopy(source, false);
    finishAndDrop(copy);
  }
  ZemImage_release(source);
}
BENCHMARK(BM_PlainCopy512)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return runBenchmarksAfterFirstUse(argc, argv); }
