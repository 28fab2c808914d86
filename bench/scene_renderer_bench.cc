// Rendering a scene like the viewer's (40 text objects, 8 coloured quads and
// one image at 1280 × 720) through the scene renderer: the same tree every
// frame, a new tree every frame, and a frame handed to shared memory; each
// without multisampling and at 4×. Beside them, raw GL drawing the same 49
// textured quads into a kept target, and at 4× once with a kept
// multisampled renderbuffer and once making it every frame. Every iteration
// ends in glFinish, so a figure is a whole frame. Last, a new line: four
// texts whose images are made for the frame, and the same by hand; and a long
// line of thousands of texts handed again, whose cost per text must not grow.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/process_counts.h"
#include "framework/gl_context.h"
#include "framework/heap.h"
#include "library/image_text.h"
#include "library/scene_renderer.h"
#include "platform/surface/surface.h"

namespace {

// The software rasteriser's thread count decides its speed: fixed (unless
// the caller fixes it) and printed with the results.
[[maybe_unused]] const int environment = setenv("EGL_PLATFORM", "surfaceless", 0) +
                                          setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0) +
                                          setenv("LP_NUM_THREADS", "4", 0);

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr int kTexts = 40, kColors = 8;

ZemFont font() {
  static ZemText name = [] {
    ZemText text = ZemText_make("DejaVu Sans");
    ZemText_retain(text);
    return text;
  }();
  return ZemFont_make(name, 18, false, {1, 1, 1, 1}, ZemHorizontalAlignment_Left, 1, 1);
}

std::string phrase(int i) { return "phrase " + std::to_string(i) + " of the line"; }

// Where object i sits, in layer coordinates (x from −1 to 1).
ZemPoint3d placeOf(int i, int count) {
  const int columns = 5;
  return {-0.8f + 1.6f * static_cast<float>(i % columns) / (columns - 1),
          -0.45f + 0.9f * static_cast<float>(i / columns) / static_cast<float>((count + columns - 1) / columns), 0};
}

ZemImage makePicture() {
  const uint32_t side = 256;
  auto *bytes = static_cast<unsigned char *>(malloc(side * side * 4));
  for (uint32_t i = 0; i < side * side; ++i) {
    bytes[4 * i] = static_cast<unsigned char>(i);
    bytes[4 * i + 1] = static_cast<unsigned char>(i / side);
    bytes[4 * i + 2] = 128;
    bytes[4 * i + 3] = 255;
  }
  return ZemImage_makeFromBuffer(bytes, GL_BGRA, side, side, ZemImageColorDepth_8, [](void *pixels) { free(pixels); });
}

ZemImage picture() {
  static ZemImage image = [] {
    ZemImage made = makePicture();
    ZemImage_retain(made);
    return made;
  }();
  return image;
}

// The viewer's kind of tree: coloured quads behind, the image, the texts.
ZemSceneObject makeScene() {
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  for (int i = 0; i < kColors; ++i) {
    ZemColor color = ZemColor_makeWithRGBA(0.1 * i, 0.5, 1 - 0.1 * i, 0.8);
    ZemListAppendValue_ZemSceneObject(children, ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(color),
                                                                        placeOf(i, kColors), {0, 0, 0}, 0.35, 0.2));
  }
  ZemListAppendValue_ZemSceneObject(children, ZemSceneObject_makeImage(picture(), {-0.7f, 0.3f, 0}, {0, 0, 0}, 0.4, 1));
  for (int i = 0; i < kTexts; ++i) {
    ZemText text = ZemText_make(phrase(i).c_str());
    ZemSceneObject object = ZemSceneText_make(text, font(), ZemAnchor_makeCentered());
    object.transform = ZemTransform_makeEuler(placeOf(i, kTexts), {0, 0, 0}, {1, 1, 1});
    ZemListAppendValue_ZemSceneObject(children, object);
  }
  return ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity());
}

void finish() {
  ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
}

enum Mode { kSameTree, kNewTree, kSharedMemory };

void BM_SceneRenderer(benchmark::State &state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const auto samples = static_cast<ZemMultisample>(state.range(1));
  ZemSceneRenderer renderer = ZemSceneRenderer_make(1);
  ZemRetain(renderer);
  ZemSceneRenderer_regenerateProjectionMatrix(renderer, kWidth, kHeight);
  ZemSceneRenderer_setRootSceneObject(renderer, makeScene());
  auto frame = [&] {
    if (mode == kNewTree) ZemSceneRenderer_setRootSceneObject(renderer, makeScene());
    if (mode == kSharedMemory) {
      ZemIoSurface surface = ZemSceneRenderer_renderToIOSurface(renderer, ZemImageColorDepth_8, samples, false);
      ZemIoSurfacePool_getId(surface);  // stores the frame into the shared memory
      ZemIoSurfacePool_signal(ZemIoSurfacePool_getIOSurfaceRef(surface));
      ZemIoSurfacePool_disuse(surface);
    } else {
      ZemImage image = nullptr;
      ZemSceneRenderer_renderToImage(renderer, &image, ZemImageColorDepth_8, samples, nullptr);
      ZemImage_retain(image);
      ZemImage_release(image);
    }
    finish();
  };
  frame();  // the first frame builds the GPU copy and the text images
  for (auto _ : state) frame();
  ZemRelease(renderer);
}
BENCHMARK(BM_SceneRenderer)
    ->ArgNames({"mode", "samples"})
    ->ArgsProduct({{kSameTree, kNewTree, kSharedMemory}, {0, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The baseline: the same quads with raw GL ---------------------------------------------------------

const char kVertex[] = R"(#version 120
attribute vec4 position;
attribute vec4 textureCoordinate;
uniform mat4 matrix;
varying vec2 uv;
void main()
{
  uv = textureCoordinate.xy;
  gl_Position = matrix * position;
}
)";
const char kFragment[] = R"(#version 120
uniform sampler2D texture;
varying vec2 uv;
void main()
{
  gl_FragColor = texture2D(texture, uv);
}
)";

struct RawScene {
  GLuint program = 0, vertexArray = 0, target = 0, framebuffers[2] = {0, 0}, renderbuffer = 0;
  GLint matrixLocation = -1;
  std::vector<GLuint> textures;
  std::vector<std::vector<float>> matrices;
  std::vector<ZemImage> images;  // held, so their textures stay

  RawScene() {
    // The same textures the renderer draws: the text images, the picture and
    // one texel per colour.
    for (int i = 0; i < kTexts; ++i) {
      ZemImage image = ZemImage_makeText(phrase(i).c_str(), font(), 1);
      ZemImage_retain(image);
      images.push_back(image);
    }
    images.push_back(picture());
    ZemImage_retain(picture());
    ZemGlContext_perform([&](ZemGlContextRef context) {
      GLuint vertex = glCreateShader(GL_VERTEX_SHADER), fragment = glCreateShader(GL_FRAGMENT_SHADER);
      const char *sources[2] = {kVertex, kFragment};
      glShaderSource(vertex, 1, &sources[0], nullptr);
      glShaderSource(fragment, 1, &sources[1], nullptr);
      glCompileShader(vertex);
      glCompileShader(fragment);
      program = glCreateProgram();
      glAttachShader(program, vertex);
      glAttachShader(program, fragment);
      glBindAttribLocation(program, 0, "position");
      glBindAttribLocation(program, 1, "textureCoordinate");
      glLinkProgram(program);
      matrixLocation = glGetUniformLocation(program, "matrix");

      const ZemSubmesh &quad = ZemMesh_makeQuadWithoutNormals()->submeshes[0];
      glGenVertexArrays(1, &vertexArray);
      glBindVertexArray(vertexArray);
      glBindBuffer(GL_ARRAY_BUFFER, quad.gpuUpload.combinedBuffer);
      const auto stride = static_cast<GLsizei>(ZemSubmesh_getStride(quad));
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
      glEnableVertexAttribArray(1);
      glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void *>(quad.gpuUpload.textureCoordinateOffset));
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad.gpuUpload.elementBuffer);
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);

      for (int i = 0; i < kColors; ++i) {
        GLuint texture = 0;
        const unsigned char texel[4] = {static_cast<unsigned char>(25 * i), 128, 200, 204};
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, texel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        textures.push_back(texture);
        matrices.push_back(placement(placeOf(i, kColors), 0.35f, 0.2f));
      }
      textures.push_back(picture()->glTextureName);
      matrices.push_back(placement({-0.7f, 0.3f, 0}, 0.4f, 0.4f));
      for (int i = 0; i < kTexts; ++i) {
        textures.push_back(images[static_cast<size_t>(i)]->glTextureName);
        matrices.push_back(placement(placeOf(i, kTexts), 2.f * static_cast<float>(images[static_cast<size_t>(i)]->pixelsWide) / kWidth,
                                     2.f * static_cast<float>(images[static_cast<size_t>(i)]->pixelsHigh) / kWidth));
      }
      glBindTexture(GL_TEXTURE_2D, 0);

      target = ZemGlTexturePool_use(context, GL_RGBA, kWidth, kHeight, GL_BGRA);
      glGenFramebuffers(2, framebuffers);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
  }
  ~RawScene() {
    ZemGlContext_perform([&](ZemGlContextRef) {
      glDeleteProgram(program);
      glDeleteVertexArrays(1, &vertexArray);
      glDeleteTextures(kColors, textures.data());
      glDeleteFramebuffers(2, framebuffers);
      glDeleteRenderbuffers(1, &renderbuffer);
    });
    for (ZemImage image : images) ZemImage_release(image);
  }

  // Layer coordinates (y scaled by the width) to clip space.
  static std::vector<float> placement(ZemPoint3d center, float width, float height) {
    const float aspect = static_cast<float>(kWidth) / kHeight;
    return {width, 0, 0, 0, 0, height * aspect, 0, 0, 0, 0, 1, 0, center.x, center.y * aspect, 0, 1};
  }

  void makeRenderbuffer() {
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA, kWidth, kHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }

  // Into the bound framebuffer: cleared, then each texture on its quad.
  void drawQuads(const std::vector<GLuint> &quadTextures, const std::vector<std::vector<float>> &quadMatrices) {
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glBindVertexArray(vertexArray);
    glActiveTexture(GL_TEXTURE0);
    for (size_t i = 0; i < quadTextures.size(); ++i) {
      glUniformMatrix4fv(matrixLocation, 1, GL_FALSE, quadMatrices[i].data());
      glBindTexture(GL_TEXTURE_2D, quadTextures[i]);
      glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
  }

  // The images as phrases of a line, into the cleared texture.
  void drawTexts(const std::vector<ZemImage> &texts) {
    std::vector<GLuint> names;
    std::vector<std::vector<float>> placements;
    const int count = static_cast<int>(texts.size());
    for (int i = 0; i < count; ++i) {
      const ZemImage image = texts[static_cast<size_t>(i)];
      names.push_back(image->glTextureName);
      placements.push_back(placement(placeOf(i, count), 2.f * static_cast<float>(image->pixelsWide) / kWidth,
                                     2.f * static_cast<float>(image->pixelsHigh) / kWidth));
    }
    ZemGlContext_perform([&](ZemGlContextRef) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
      drawQuads(names, placements);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glFinish();
    });
  }

  // samples 0: into the texture; otherwise into the renderbuffer, resolved
  // into the texture, the renderbuffer kept or made anew.
  void frame(int samples, bool keepRenderbuffer) {
    ZemGlContext_perform([&](ZemGlContextRef) {
      if (samples) {
        if (!keepRenderbuffer || !renderbuffer) {
          glDeleteRenderbuffers(1, &renderbuffer);
          makeRenderbuffer();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
      } else {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
      }
      drawQuads(textures, matrices);
      if (samples) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
        glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glFinish();
    });
  }
};

void BM_RawGl(benchmark::State &state) {
  const int samples = static_cast<int>(state.range(0));
  const bool keep = state.range(1) != 0;
  RawScene scene;
  scene.frame(samples, keep);
  for (auto _ : state) scene.frame(samples, keep);
}
BENCHMARK(BM_RawGl)
    ->ArgNames({"samples", "keepRenderbuffer"})
    ->Args({0, 1})
    ->Args({4, 1})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- A new line: texts never drawn before ------------------------------------------------------------

// Each line change renders phrases whose text images don't exist yet. Lines
// A and B alternate, with the text images forgotten before each render, so
// every frame makes its four images (laid out, drawn, uploaded) and renders
// them. The baseline makes the same images with the same call and draws them
// with raw GL into a cleared target.
constexpr int kLinePhrases = 4;

std::string linePhrase(int line, int i) { return std::string(line ? "B" : "A") + " phrase " + std::to_string(i); }

ZemSceneObject makeLine(int line) {
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  for (int i = 0; i < kLinePhrases; ++i) {
    ZemText text = ZemText_make(linePhrase(line, i).c_str());
    ZemSceneObject object = ZemSceneText_make(text, font(), ZemAnchor_makeCentered());
    object.transform = ZemTransform_makeEuler(placeOf(i, kLinePhrases), {0, 0, 0}, {1, 1, 1});
    ZemListAppendValue_ZemSceneObject(children, object);
  }
  return ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity());
}

void forgetTextImages(benchmark::State &state) {
  state.PauseTiming();
  ZemImageTextCache_fini();
  finish();
  state.ResumeTiming();
}

void BM_NewLineSceneRenderer(benchmark::State &state) {
  ZemSceneRenderer renderer = ZemSceneRenderer_make(1);
  ZemRetain(renderer);
  ZemSceneRenderer_regenerateProjectionMatrix(renderer, kWidth, kHeight);
  int line = 0;
  const ProcessCounts before = ProcessCounts::now();
  for (auto _ : state) {
    forgetTextImages(state);
    line = 1 - line;
    ZemSceneRenderer_setRootSceneObject(renderer, makeLine(line));
    ZemImage image = nullptr;
    ZemSceneRenderer_renderToImage(renderer, &image, ZemImageColorDepth_8, ZemMultisample_Off, nullptr);
    ZemImage_retain(image);
    ZemImage_release(image);
    finish();
  }
  // The rasteriser's threads included: a clear they do costs the process, not the caller.
  (ProcessCounts::now() - before).report(state);
  ZemRelease(renderer);
}
BENCHMARK(BM_NewLineSceneRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NewLineRawGl(benchmark::State &state) {
  RawScene scene;
  int line = 0;
  const ProcessCounts before = ProcessCounts::now();
  for (auto _ : state) {
    forgetTextImages(state);
    line = 1 - line;
    std::vector<ZemImage> images;
    for (int i = 0; i < kLinePhrases; ++i) {
      ZemImage image = ZemImage_makeText(linePhrase(line, i).c_str(), font(), 1);
      ZemImage_retain(image);
      images.push_back(image);
    }
    scene.drawTexts(images);
    for (ZemImage image : images) ZemImage_release(image);
  }
  (ProcessCounts::now() - before).report(state);
}
BENCHMARK(BM_NewLineRawGl)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A long line: thousands of texts, each already drawn ----------------------------------------------

// A line of many one-word phrases reaches the renderer as one tree after
// another while the picture settles, each holding the same texts. Taking
// such a tree finds every text's image shader again; that must cost the same
// per text however long the line is. Each iteration hands a new tree of the
// same texts (made with the clock paused) and prepares it; the short line is
// the baseline, and "per_text" is the figure to compare across lengths.
ZemSceneObject makeLongLine(int count) {
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  for (int i = 0; i < count; ++i) {
    char word[16];
    snprintf(word, sizeof word, "w%d", i);
    ZemSceneObject object = ZemSceneText_make(ZemText_make(word), font(), ZemAnchor_makeCentered());
    object.transform = ZemTransform_makeEuler(placeOf(i, count), {0, 0, 0}, {1, 1, 1});
    ZemListAppendValue_ZemSceneObject(children, object);
  }
  return ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity());
}

void BM_LongLineTakeTree(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  ZemSceneRenderer renderer = ZemSceneRenderer_make(1);
  ZemRetain(renderer);
  ZemSceneRenderer_regenerateProjectionMatrix(renderer, kWidth, kHeight);
  ZemSceneRenderer_setRootSceneObject(renderer, makeLongLine(count));
  ZemSceneRenderer_prepare(renderer);  // makes the text images once
  for (auto _ : state) {
    state.PauseTiming();
    ZemSceneRenderer_setRootSceneObject(renderer, makeLongLine(count));
    state.ResumeTiming();
    ZemSceneRenderer_prepare(renderer);
  }
  state.counters["per_text"] = benchmark::Counter(static_cast<double>(count),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  ZemRelease(renderer);
  ZemImageTextCache_fini();
}
BENCHMARK(BM_LongLineTakeTree)->ArgName("texts")->Arg(64)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("LP_NUM_THREADS", getenv("LP_NUM_THREADS"));
  ZemGlContext_perform([](ZemGlContextRef) {
    benchmark::AddCustomContext("GL_RENDERER", reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
  });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ZemImageTextCache_fini();
  return 0;
}
