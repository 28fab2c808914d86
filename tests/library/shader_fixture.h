/*
 * Renders a mesh's first submesh off-screen and returns the result as integer RGBA pixels, so
 * tests compare colours instead of GL calls. A test fills in a request; draw() clears the target,
 * activates the shader, sets uniforms, draws, resolves into a single-sample buffer and reads that
 * back. The sequence runs inside one ZemGlContext_perform, and clearing comes before activation
 * because a shader may copy what lies behind it at that moment. References stay with the caller:
 * draw() neither retains nor releases the shader or the mesh. The image helpers produce inputs
 * whose memory or texture is freed through a callback.
 */
#pragma once
// Drawing one submesh with a shader into a small off-screen framebuffer, the
// way the renderers do: attribute locations first, then activation, the
// renderer's own uniforms (identity projection and camera), the draw and
// deactivation. Surfaceless EGL and the software rasteriser, so expected
// pixels do not depend on the machine.

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <vector>

#include "framework/gl_context.h"
#include "library/mesh.h"
#include "library/shader.h"

namespace zem::test {

// Runs during static initialisation, so both variables are in place before a test body first asks
// for a GL context. The stored sum is 0 when both calls succeed.
[[maybe_unused]] inline const int kShaderFixtureEnvironment =
    setenv("EGL_PLATFORM", "surfaceless", 1) + setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

// Tests also write 64 directly in probe positions and fragment sources (gl_FragCoord.xy / 64.0),
// so a new size means changing those too.
constexpr int kTargetSize = 64;

struct Pixel {
  int r, g, b, a;
};

// Compares channel by channel, bounds included: with tolerance 2, 126 matches 128 and 125 does
// not; 0 demands equality.
inline bool near(Pixel p, Pixel q, int tolerance = 2) {
  return abs(p.r - q.r) <= tolerance && abs(p.g - q.g) <= tolerance && abs(p.b - q.b) <= tolerance &&
         abs(p.a - q.a) <= tolerance;
}

inline std::ostream &operator<<(std::ostream &out, Pixel p) {
  return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// A column-major scale-and-translate matrix.
inline std::vector<float> placement(float scaleX, float scaleY, float x = 0, float y = 0) {
  // The offset sits in elements 12 and 13, as uploading without transposition needs. placement(2,
  // 2) sends the quad corner (0.5, 0.5) to (1, 1), the corner of clip space.
  return {scaleX, 0, 0, 0, 0, scaleY, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
}

// The mesh is dereferenced unchecked and must be set; a null shader merely leaves the result
// unactivated.
struct DrawRequest {
  ZemShader shader = nullptr;
  ZemMesh mesh = nullptr;
  // The shared quad spans −0.5 to 0.5: scaled by 2 it fills the target.
  std::vector<float> modelview = placement(2, 2);
  float primitiveHalfSize = 0;
  Pixel clear = {0, 0, 0, 0};
  int samples = 0;        // multisampled target when above 0
  bool depth = false;     // with a 24-bit depth buffer cleared to `clearDepth`
  float clearDepth = 1;
  // The renderer's further per-draw uniforms (lights and so on), after activation.
  std::function<void(GLuint program)> uniforms;
  // Runs after activation, before the draw (inspects GL state).
  std::function<void(GLuint program)> inspect;
};

struct DrawResult {
  bool activated = false;
  GLenum error = GL_NO_ERROR;  // the first GL error the draw left
  std::vector<Pixel> pixels;   // row 0 at the bottom

  // x must stay within 0 to 63: the vector checks the combined index alone, so at(64, 0) reads the
  // same pixel as at(0, 1).
  Pixel at(int x, int y) const { return pixels.at(static_cast<size_t>(y * kTargetSize + x)); }
};

inline DrawResult draw(const DrawRequest &request) {
  DrawResult result;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    // Errors left by earlier work would otherwise be reported as this draw's.
    while (glGetError() != GL_NO_ERROR) {
    }
    const ZemSubmesh &submesh = request.mesh->submeshes[0];
    int locations[5] = {-1, -1, -1, -1, -1};
    // Fails for a missing or uncompilable program; activation is then skipped and the target keeps
    // its clear colour.
    bool hasProgram = ZemShader_getAttributeLocations(request.shader, submesh.elementAssemblyMethod, context,
                                                      &locations[0], &locations[1], &locations[2], &locations[3],
                                                      &locations[4]);

    GLuint framebuffers[2] = {0, 0}, color = 0, resolved = 0, depth = 0;
    glGenFramebuffers(2, framebuffers);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    // Zero samples asks for ordinary storage, so one call serves both kinds. Colour and depth must
    // agree in sample count for the framebuffer to be complete.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, request.samples, GL_RGBA8, kTargetSize, kTargetSize);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    if (request.depth) {
      glGenRenderbuffers(1, &depth);
      glBindRenderbuffer(GL_RENDERBUFFER, depth);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, request.samples, GL_DEPTH_COMPONENT24, kTargetSize,
                                       kTargetSize);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    glViewport(0, 0, kTargetSize, kTargetSize);
    glClearColor(request.clear.r / 255.f, request.clear.g / 255.f, request.clear.b / 255.f, request.clear.a / 255.f);
    glClearDepth(request.clearDepth);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    ZemGlProgram program{0, nullptr};
    result.activated = hasProgram && ZemShader_activate(request.shader, submesh.elementAssemblyMethod, context, &program);
    if (result.activated) {
      const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      GLuint name = program.programName;
      // Names the program does not use give location −1, which glUniform ignores, so one list
      // serves shaders of different kinds.
      glUniformMatrix4fv(ZemGlProgram_getUniformLocation(name, program.handle, "projectionMatrix"), 1, GL_FALSE,
                         identity);
      glUniformMatrix4fv(ZemGlProgram_getUniformLocation(name, program.handle, "cameraMatrixInverse"), 1,
                         GL_FALSE, identity);
      glUniformMatrix4fv(ZemGlProgram_getUniformLocation(name, program.handle, "modelviewMatrix"), 1, GL_FALSE,
                         request.modelview.data());
      glUniform1f(ZemGlProgram_getUniformLocation(name, program.handle, "primitiveHalfSize"),
                  request.primitiveHalfSize);
      glUniform2f(ZemGlProgram_getUniformLocation(name, program.handle, "viewportSize"), kTargetSize, kTargetSize);
      glUniform1f(ZemGlProgram_getUniformLocation(name, program.handle, "aspectRatio"), 1);
      if (request.uniforms) request.uniforms(name);
      if (request.inspect) request.inspect(name);

      GLuint vertexArray = 0;
      glGenVertexArrays(1, &vertexArray);
      glBindVertexArray(vertexArray);
      const ZemSubmeshGpuUpload &upload = submesh.gpuUpload;
      glBindBuffer(GL_ARRAY_BUFFER, upload.combinedBuffer);
      auto stride = static_cast<GLsizei>(ZemSubmesh_getStride(submesh));
      const unsigned long offsets[5] = {0, upload.normalOffset, upload.tangentOffset, upload.bitangentOffset,
                                        upload.textureCoordinateOffset};
      for (int a = 0; a < 5; ++a) {
        // Position alone may start at offset 0; for the others 0 means that the mesh lacks the
        // attribute.
        if (locations[a] < 0 || (a > 0 && !offsets[a])) continue;
        glEnableVertexAttribArray(static_cast<GLuint>(locations[a]));
        glVertexAttribPointer(static_cast<GLuint>(locations[a]), 4, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void *>(offsets[a]));
      }
      // The vertex array records this binding, so it has to be made while that array is bound.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, upload.elementBuffer);
      glDrawElements(ZemSubmesh_getGlMode(submesh), static_cast<GLsizei>(submesh.elementCount), GL_UNSIGNED_INT,
                     nullptr);
      glBindVertexArray(0);
      glDeleteVertexArrays(1, &vertexArray);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      // Lets go of the shader's lock, which activation took; without it a later setter would keep
      // waiting.
      ZemShader_deactivate(request.shader, submesh.elementAssemblyMethod, context);
    }
    result.error = glGetError();

    // Resolve (or copy) into a single-sample target to read it.
    glGenRenderbuffers(1, &resolved);
    glBindRenderbuffer(GL_RENDERBUFFER, resolved);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kTargetSize, kTargetSize);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolved);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
    // glReadPixels cannot read a multisampled buffer; this blit between equal rectangles merges
    // its samples into one per pixel.
    glBlitFramebuffer(0, 0, kTargetSize, kTargetSize, 0, 0, kTargetSize, kTargetSize, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
    std::vector<unsigned char> bytes(kTargetSize * kTargetSize * 4);
    glReadPixels(0, 0, kTargetSize, kTargetSize, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    for (size_t i = 0; i < bytes.size(); i += 4) result.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glDeleteFramebuffers(2, framebuffers);
    GLuint renderbuffers[3] = {color, resolved, depth};
    // Depth stands last so that a count of 2 leaves it out when none was made.
    glDeleteRenderbuffers(depth ? 3 : 2, renderbuffers);
  });
  return result;
}

// The free callback of a client-owned texture that the test made: deleted
// in the GL context, as an owner would.
inline void deleteOwnedTexture(ZemGlTextureFreeRecord *record) {
  // Copied out first, so the closure holds the plain name and not the record.
  GLuint name = record->glTextureName;
  ZemGlContext_perform([name](ZemGlContextRef) { glDeleteTextures(1, &name); });
}

// Premultiplied BGRA pixels, filled by `pixel(x, y)` (RGBA), as an image.
inline ZemImage makeImage(uint32_t width, uint32_t height, const std::function<Pixel(uint32_t, uint32_t)> &pixel) {
  auto *bytes = static_cast<unsigned char *>(malloc(4 * width * height));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      Pixel p = pixel(x, y);
      unsigned char *texel = bytes + 4 * (y * width + x);
      texel[0] = static_cast<unsigned char>(p.b);
      texel[1] = static_cast<unsigned char>(p.g);
      texel[2] = static_cast<unsigned char>(p.r);
      texel[3] = static_cast<unsigned char>(p.a);
    }
  }
  // The image takes over the malloc'd buffer and frees it through this callback.
  return ZemImage_makeFromBuffer(bytes, GL_BGRA, width, height, ZemImageColorDepth_8,
                                 [](void *pixels) { free(pixels); });
}

}  // namespace zem::test
