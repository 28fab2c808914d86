#include "library/image_renderer.h"

#include <stdlib.h>

#include <mutex>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/gl_pool.h"

// Messages name the module as its users know it.
#define RENDERER_LOG(...) ZemLog("ZemImageRenderer.cc", __LINE__, __func__, __VA_ARGS__)

namespace {

// One triangle that covers the clip square from -1 to 1 and maps it to
// texture coordinates 0 to 1: positions (x, y, z, w), then texture
// coordinates (s, t, r, q).
const float triData[24] = {
    -1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1,  //
    0,  0,  0, 0, 2, 0,  0, 0, 0,  2, 0, 0,
};
constexpr unsigned long kVertexBufferSize = sizeof triData;
static_assert(kVertexBufferSize == 96, "three positions and three texture coordinates of four floats");

const float unityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The process-wide GL objects. Touched only inside performs, which the GL
// context service runs one at a time; `ready` is false before the first
// drawing and again after ZemImageRenderer_fini.
struct ZemImageRendererGlobal {
  GLuint glFramebuffer = 0;
  GLuint glVertexArray = 0;
  GLuint glVertexBuffer = 0;
  bool ready = false;
} global;

// Inside a perform.
void init(ZemGlContextRef context) {
  if (global.ready) return;
  GLint boundVertexArray = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &boundVertexArray);
  glGenVertexArrays(1, &global.glVertexArray);
  glBindVertexArray(global.glVertexArray);
  global.glVertexBuffer = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, kVertexBufferSize);
  ZemGlPool_retainF(global.glVertexBuffer, "ZemImageRenderer.cc", 99, __func__);
  glBindBuffer(GL_ARRAY_BUFFER, global.glVertexBuffer);
  glBufferSubData(GL_ARRAY_BUFFER, 0, kVertexBufferSize, triData);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(static_cast<GLuint>(boundVertexArray));
  glFlush();
  glGenFramebuffers(1, &global.glFramebuffer);
  global.ready = true;
}

// The callback is registered once per process, outside any perform: the
// runtime calls its callbacks while it holds their list, so registering
// while holding the GL context could wait for a callback that waits for it.
void registerFini() {
  static std::once_flag once;
  std::call_once(once, [] { ZemAddCompositionFiniCallback(ZemImageRenderer_fini); });
}

// What the drawing renders into, and how to give it back on failure.
enum class Output { Surface, Named, Rectangle, Pooled };

// A caller drawing into its own framebuffer gets it back as it was.
struct SavedFramebuffer {
  GLint draw = 0, read = 0, viewport[4] = {0, 0, 0, 0};
  SavedFramebuffer() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_VIEWPORT, viewport);
  }
  void restore() const {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  }
};

// The texture a drawing renders into.
struct Target {
  Output output;
  GLenum target;
  GLenum internalFormat;
  GLsizei w, h;
  GLuint texture = 0;
  ZemIoSurface surface = nullptr;
};

// Inside a perform: the target asked for, its texture 0 when none could be
// had.
Target makeTarget(ZemGlContextRef context, GLsizei w, GLsizei h, ZemImageColorDepth imageColorDepth,
                  bool outputToIOSurface, bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture) {
  GLenum target = outputToIOSurface || outputToGlTextureRectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
  GLenum internalFormat = ZemImageColorDepth_getGlInternalFormat(GL_BGRA, imageColorDepth);
  Target made{Output::Pooled, target, internalFormat, w, h};
  if (outputToIOSurface) {
    made.output = Output::Surface;
    made.surface = ZemIoSurfacePool_use(context, static_cast<unsigned short>(w), static_cast<unsigned short>(h),
                                        &made.texture);
  } else if (outputToSpecifiedTexture) {
    made.output = Output::Named;
    made.texture = outputToSpecifiedTexture;
  } else if (outputToGlTextureRectangle) {
    made.output = Output::Rectangle;
    glGenTextures(1, &made.texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, made.texture);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  } else {
    made.texture = ZemGlTexturePool_use(context, internalFormat, static_cast<unsigned short>(w),
                                        static_cast<unsigned short>(h), GL_BGRA);
  }
  return made;
}

// After a failure: the framebuffer as the caller had it, and the target
// given back to where it came from.
void giveBack(Target &made, const SavedFramebuffer &saved) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, made.target, 0, 0);
  saved.restore();
  switch (made.output) {
    case Output::Surface: ZemIoSurfacePool_disuse(made.surface); break;
    case Output::Named: break;
    case Output::Rectangle: glDeleteTextures(1, &made.texture); break;
    case Output::Pooled:
      ZemGlTexture_retain(made.texture, nullptr, nullptr);
      ZemGlTexture_release(made.internalFormat, static_cast<unsigned short>(made.w),
                           static_cast<unsigned short>(made.h), made.texture, GL_TEXTURE_2D);
      break;
  }
}

// Draws the covering triangle with the activated `program` into the bound
// framebuffer of w × h pixels.
void drawTriangle(const ZemGlProgram &program, int position, int textureCoordinate, GLsizei w, GLsizei h) {
  GLint savedVertexArray = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedVertexArray);
  glBindVertexArray(global.glVertexArray);
  GLuint name = program.programName;
  void *handle = program.handle;
  glUniformMatrix4fv(ZemGlProgram_getUniformLocation(name, handle, "projectionMatrix"), 1, GL_FALSE, unityMatrix);
  glUniformMatrix4fv(ZemGlProgram_getUniformLocation(name, handle, "cameraMatrixInverse"), 1, GL_FALSE, unityMatrix);
  glUniformMatrix4fv(ZemGlProgram_getUniformLocation(name, handle, "modelviewMatrix"), 1, GL_FALSE, unityMatrix);
  glUniform1i(ZemGlProgram_getUniformLocation(name, handle, "useFisheyeProjection"), 0);
  GLint aspectRatio = ZemGlProgram_getUniformLocation(name, handle, "aspectRatio");
  if (aspectRatio != -1) glUniform1f(aspectRatio, static_cast<float>(w) / static_cast<float>(h));
  GLint viewportSize = ZemGlProgram_getUniformLocation(name, handle, "viewportSize");
  if (viewportSize != -1) glUniform2f(viewportSize, static_cast<float>(w), static_cast<float>(h));

  glBindBuffer(GL_ARRAY_BUFFER, global.glVertexBuffer);
  if (position != -1) {
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
  }
  if (textureCoordinate != -1) {
    glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
    glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 4, GL_FLOAT, GL_FALSE, 16,
                          reinterpret_cast<const void *>(48));
  }

  glDrawArrays(GL_TRIANGLE_STRIP, 0, 3);

  if (textureCoordinate != -1) glDisableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
  if (position != -1) glDisableVertexAttribArray(static_cast<GLuint>(position));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(static_cast<GLuint>(savedVertexArray));
}

// Inside a perform: draws the shader into `made`, attached to the bound
// framebuffer (`complete` when it can be drawn into); false, with the
// target given back, when it can't.
bool drawInto(ZemGlContextRef context, ZemShader shader, Target &made, const SavedFramebuffer &saved,
              bool complete) {
  // A recycled texture that can't be drawn into would be handed out with
  // the pixels of its last use.
  if (!complete) {
    char *format = ZemGl_stringForConstant(made.internalFormat);
    RENDERER_LOG("Error: Can't render into a %dx%d texture of format %s.", made.w, made.h, format);
    free(format);
    giveBack(made, saved);
    return false;
  }
  int position = -1, textureCoordinate = -1;
  if (!ZemShader_getAttributeLocations(shader, ZemMesh_IndividualTriangles, context, &position, nullptr, nullptr,
                                       nullptr, &textureCoordinate)) {
    RENDERER_LOG("Error: Failed to get attribute locations.");
    giveBack(made, saved);
    return false;
  }
  ZemGlProgram program{0, nullptr};
  if (!ZemShader_activate(shader, ZemMesh_IndividualTriangles, context, &program)) {
    RENDERER_LOG("Shader activation failed.");
    giveBack(made, saved);
    return false;
  }
  drawTriangle(program, position, textureCoordinate, made.w, made.h);
  ZemShader_deactivate(shader, ZemMesh_IndividualTriangles, context);
  return true;
}

}  // namespace

ZemImage ZemImageRenderer_render(ZemShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 ZemImageColorDepth imageColorDepth) {
  if (pixelsWide == 0 || pixelsHigh == 0) return nullptr;
  uint32_t texture = ZemImageRenderer_draw_internal(shader, pixelsWide, pixelsHigh, imageColorDepth, false, false, 0);
  if (!texture) return nullptr;
  return ZemImage_make(texture, ZemImageColorDepth_getGlInternalFormat(GL_BGRA, imageColorDepth), pixelsWide,
                       pixelsHigh);
}

ZemImageRenderer ZemImageRenderer_make(void) { return nullptr; }

ZemImage ZemImageRenderer_draw(ZemImageRenderer imageRenderer, ZemShader shader, uint32_t pixelsWide,
                               uint32_t pixelsHigh, ZemImageColorDepth imageColorDepth) {
  return ZemImageRenderer_render(shader, pixelsWide, pixelsHigh, imageColorDepth);
}

uint32_t ZemImageRenderer_draw_internal(ZemShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                        ZemImageColorDepth imageColorDepth, bool outputToIOSurface,
                                        bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture) {
  if (pixelsWide == 0 || pixelsHigh == 0) return 0;
  // Textures and surfaces are sized in 16 bits, and GL makes a texture
  // beyond its maximum without storage: either way the image would not be
  // the size it says.
  uint32_t maxSide = zem::image::maxTextureSize();
  if (pixelsWide > maxSide || pixelsHigh > maxSide) {
    RENDERER_LOG("Error: Can't render a %ux%u image: images are at most %u pixels on a side.", pixelsWide,
                 pixelsHigh, maxSide);
    return 0;
  }
  registerFini();

  const auto w = static_cast<GLsizei>(pixelsWide), h = static_cast<GLsizei>(pixelsHigh);
  uint32_t result = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    init(context);
    const SavedFramebuffer saved;
    glViewport(0, 0, w, h);
    Target made = makeTarget(context, w, h, imageColorDepth, outputToIOSurface, outputToGlTextureRectangle,
                             outputToSpecifiedTexture);
    if (!made.texture) {
      if (made.surface) ZemIoSurfacePool_disuse(made.surface);
      saved.restore();
      return;
    }

    glBindFramebuffer(GL_FRAMEBUFFER, global.glFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, made.target, made.texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!drawInto(context, shader, made, saved, complete)) return;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, made.target, 0, 0);
    saved.restore();

    if (made.output == Output::Surface) {
      result = ZemIoSurfacePool_getId(made.surface);
      ZemIoSurfacePool_disuse(made.surface);
    } else {
      result = made.texture;
    }
    glFlush();
  });
  return result;
}

void ZemImageRenderer_fini(void) {
  ZemGlContext_perform([](ZemGlContextRef context) {
    if (!global.ready) return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ZemGlPool_releaseF(context, ZemGlPool_ArrayBuffer, kVertexBufferSize, global.glVertexBuffer,
                       "ZemImageRenderer.cc", 354, __func__);
    glDeleteVertexArrays(1, &global.glVertexArray);
    glDeleteFramebuffers(1, &global.glFramebuffer);
    global = ZemImageRendererGlobal{};
  });
}
