// Drawing with shaders: what activation, the uniforms and deactivation cost
// per drawn object, side by side with the bare GL calls they come down to;
// and what a fresh built-in shader's first activation costs against a second.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "framework/gl_context.h"
#include "library/mesh.h"
#include "library/shader.h"

namespace {

// Runs during static initialisation, before main, so the variable is in place before a benchmark
// can ask for a GL context. The final 0 tells setenv not to overwrite, so a platform chosen in the
// caller's environment still wins. The constant exists only to make the call happen.
[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 0);

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Halves x and y and keeps z and w: with identity for the other two matrices, a corner at (1, 1)
// lands at (0.5, 0.5). Both matrices are diagonal, so row or column order makes no difference.
const float kModelview[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A small target and the shared quad's vertex array, in the shared context.
struct Target {
  GLuint framebuffer = 0, renderbuffer = 0, vertexArray = 0;
  ZemMesh quad = ZemMesh_makeQuadWithoutNormals();

  // Records the vertex layout once, so that draw() only has to bind the vertex array. The shader
  // must have both attributes, because a location left at -1 would become a huge index that GL
  // rejects. Attribute locations belong to a program, so draw with the shader given here.
  explicit Target(ZemShader shader) {
    ZemGlContext_perform([&](ZemGlContextRef context) {
      int position = -1, textureCoordinate = -1;
      ZemShader_getAttributeLocations(shader, ZemMesh_IndividualTriangles, context, &position, nullptr, nullptr,
                                      nullptr, &textureCoordinate);
      glGenFramebuffers(1, &framebuffer);
      glGenRenderbuffers(1, &renderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 64);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      const ZemSubmesh &submesh = quad->submeshes[0];
      glGenVertexArrays(1, &vertexArray);
      glBindVertexArray(vertexArray);
      // glVertexAttribPointer captures whichever buffer is bound here at the time of the call, so
      // this has to come before both pointer calls.
      glBindBuffer(GL_ARRAY_BUFFER, submesh.gpuUpload.combinedBuffer);
      auto stride = static_cast<GLsizei>(ZemSubmesh_getStride(submesh));
      glEnableVertexAttribArray(static_cast<GLuint>(position));
      glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, stride, nullptr);
      glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
      glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 4, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void *>(submesh.gpuUpload.textureCoordinateOffset));
      // The element buffer binding is part of the vertex array's own state. It must be made while
      // the array is bound, and must not be cleared before the array is unbound, or draw() would
      // have no indices.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, submesh.gpuUpload.elementBuffer);
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
    });
  }
  // Deleting GL names needs the context current, hence the perform call here too.
  ~Target() {
    ZemGlContext_perform([&](ZemGlContextRef) {
      glDeleteVertexArrays(1, &vertexArray);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteRenderbuffers(1, &renderbuffer);
    });
  }
  void draw() const {
    glBindVertexArray(vertexArray);
    // Six 32-bit indices make the quad's two triangles. The null pointer is an offset of 0 into
    // the element buffer recorded in the vertex array.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
  }
};

ZemImage makeImage() {
  // 64 * 64 pixels of 4 bytes is 16384 zeroed bytes, all transparent black. The buffer goes to the
  // image along with the function that frees it, so the caller must not free it.
  auto *bytes = static_cast<unsigned char *>(calloc(64 * 64, 4));
  return ZemImage_makeFromBuffer(bytes, GL_BGRA, 64, 64, ZemImageColorDepth_8, [](void *pixels) { free(pixels); });
}

// One drawn object as the scene renderer draws it: activation, the
// renderer's per-draw matrices, the draw, deactivation.
void BM_ShaderActivationPerObject(benchmark::State &state) {
  // With 0 only the state changes are timed; with 1 the draw call is added, so the difference
  // between the two runs is the draw's share.
  bool drawing = state.range(0) != 0;
  ZemImage image = makeImage();
  ZemShader shader = ZemShader_makeUnlitImageShader(image, 1);
  ZemShader_retain(shader);
  Target target(shader);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, 64, 64);
    for (auto _ : state) {
      ZemGlProgram program{0, nullptr};
      ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program);
      // glUniform calls write to the program in use, so they must follow the activation. The
      // lookups by name stay inside the loop on purpose: they count towards the per-object cost.
      glUniformMatrix4fv(ZemGlProgram_getUniformLocation(program.programName, program.handle, "projectionMatrix"), 1,
                         GL_FALSE, kIdentity);
      glUniformMatrix4fv(ZemGlProgram_getUniformLocation(program.programName, program.handle, "cameraMatrixInverse"),
                         1, GL_FALSE, kIdentity);
      glUniformMatrix4fv(ZemGlProgram_getUniformLocation(program.programName, program.handle, "modelviewMatrix"), 1,
                         GL_FALSE, kModelview);
      if (drawing) target.draw();
      ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
    }
    // Timing stops when the loop ends, so waiting here for queued work adds nothing to the figure.
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  });
  ZemShader_release(shader);
}
BENCHMARK(BM_ShaderActivationPerObject)->Arg(0)->Arg(1)->ArgName("draw");

// The same object with the bare GL sequence: the program, the texture, the
// shader's two values and the renderer's matrices, locations looked up once.
void BM_BareGlPerObject(benchmark::State &state) {
  bool drawing = state.range(0) != 0;
  ZemImage image = makeImage();
  // The loop reads the image's texture name directly, so this function holds its own reference
  // until the end.
  ZemImage_retain(image);
  ZemShader shader = ZemShader_makeUnlitImageShader(image, 1);
  ZemShader_retain(shader);
  Target target(shader);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    ZemGlProgram program{0, nullptr};
    // One activation supplies the program's name, which the bare calls below then use.
    ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program);
    ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
    ZemShader_resetContext(context);
    GLuint name = program.programName;
    // A name the program lacks gives -1, and glUniform calls silently ignore that location.
    // Renaming a uniform would therefore make this loop cheaper without an error.
    GLint texture = glGetUniformLocation(name, "texture"), alpha = glGetUniformLocation(name, "alpha");
    GLint projection = glGetUniformLocation(name, "projectionMatrix");
    GLint camera = glGetUniformLocation(name, "cameraMatrixInverse");
    GLint modelview = glGetUniformLocation(name, "modelviewMatrix");
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, 64, 64);
    for (auto _ : state) {
      glUseProgram(name);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, image->glTextureName);
      // A sampler takes the number of a texture unit, not a texture name: 0 matches GL_TEXTURE0
      // above.
      glUniform1i(texture, 0);
      glUniform1f(alpha, 1);
      glUniformMatrix4fv(projection, 1, GL_FALSE, kIdentity);
      glUniformMatrix4fv(camera, 1, GL_FALSE, kIdentity);
      glUniformMatrix4fv(modelview, 1, GL_FALSE, kModelview);
      if (drawing) target.draw();
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glFinish();
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  });
  ZemShader_release(shader);
  ZemImage_release(image);
}
BENCHMARK(BM_BareGlPerObject)->Arg(0)->Arg(1)->ArgName("draw");

// Layers make a new shader whenever their content changes: its first
// activation compiles nothing new (equal sources share GL objects) but
// expands its stages' includes and finds the shared program.
void BM_FreshShaderFirstActivation(benchmark::State &state) {
  ZemImage image = makeImage();
  // Each pass releases its shader, so this reference keeps the image for the next one.
  ZemImage_retain(image);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    for (auto _ : state) {
      ZemShader shader = ZemShader_makeUnlitImageShader(image, 1);
      ZemShader_retain(shader);
      // Only the activation and deactivation lie between the two clock readings; making and
      // releasing the shader stay outside.
      auto start = std::chrono::steady_clock::now();
      ZemGlProgram program{0, nullptr};
      ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program);
      ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
      auto end = std::chrono::steady_clock::now();
      ZemShader_release(shader);
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
  });
  ZemImage_release(image);
}
// Manual time makes the benchmark report the values given to SetIterationTime instead of the whole
// loop body.
BENCHMARK(BM_FreshShaderFirstActivation)->UseManualTime();

// The activation before the loop takes the first-time cost, so each timed one is a repeat on the
// same shader. The clock is read exactly as in the fresh-shader benchmark, so its overhead falls
// on both figures alike.
void BM_ShaderSecondActivation(benchmark::State &state) {
  ZemImage image = makeImage();
  ZemShader shader = ZemShader_makeUnlitImageShader(image, 1);
  ZemShader_retain(shader);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    ZemGlProgram program{0, nullptr};
    ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program);
    ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program);
      ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
      auto end = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
  });
  ZemShader_release(shader);
}
BENCHMARK(BM_ShaderSecondActivation)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
